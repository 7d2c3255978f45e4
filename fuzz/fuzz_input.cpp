/*
 * Keeps one file per suffix for the life of the process: the first input with a suffix fixes the
 * path, and later ones overwrite the contents. A returned path therefore names the latest input
 * only. A file that cannot be written in full stops the run.
 */
#include "fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace {

std::string scratchFolder() {
  struct stat st {};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Every file this process wrote, by suffix, removed at exit.
std::map<std::string, std::string>& written() {
  static std::map<std::string, std::string> files;
  return files;
}

void removeWritten() {
  for (const auto& [suffix, path] : written()) ::unlink(path.c_str());
}

}  // namespace

const std::string& writeFuzzInput(const uint8_t* data, size_t size, const char* suffix) {
  auto& files = written();
  auto it = files.find(suffix);
  if (it == files.end()) {
    // The map already exists when the handler is registered, so at exit the handler runs before
    // the map is destroyed.
    if (files.empty()) std::atexit(removeWritten);
    const std::string path =
        scratchFolder() + "/velmora-fuzz-" + std::to_string(::getpid()) + "-input" + suffix;
    it = files.emplace(suffix, path).first;
  }
  // Truncating keeps the tail of a longer earlier input out of this one.
  const int fd = ::open(it->second.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fuzzFailure("cannot write the input file");
  size_t done = 0;
  // write may take fewer bytes than asked; an empty input skips the loop and leaves an empty file.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) fuzzFailure("cannot write the input file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return it->second;
}

void fuzzFailure(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}
