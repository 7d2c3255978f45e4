#pragma once
#include <sys/resource.h>

#include <csignal>
#include <utility>

namespace testsupport {

// Runs fn with this process's files limited to bytes, the stand-in for a full
// disk on a regular file: a write past the limit fails (EFBIG) instead of
// stopping the process. False, with fn not run, when the limit cannot be set.
template <typename F>
bool withFileSizeLimit(rlim_t bytes, F&& fn) {
  rlimit was{};
  if (::getrlimit(RLIMIT_FSIZE, &was) != 0) return false;
  rlimit small = was;
  small.rlim_cur = bytes;
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
    std::signal(SIGXFSZ, previous);
    return false;
  }
  std::forward<F>(fn)();
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, previous);
  return true;
}

}  // namespace testsupport
