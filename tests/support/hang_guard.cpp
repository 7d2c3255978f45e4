/*
 * Runs a background thread that waits out the grace period and then calls the rescue about every 5
 * ms until the destructor sets stop and joins it. The FIFO rescue frees a stuck reader by opening
 * the write end for a moment.
 */
#include "hang_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

struct HangGuard::State {
  std::function<bool()> rescue;
  int graceMs = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> rescued{false};
  std::thread thread;
};

HangGuard::HangGuard(std::function<bool()> rescue, int graceMs) : state_(std::make_unique<State>()) {
  state_->rescue = std::move(rescue);
  state_->graceMs = graceMs;
  State* s = state_.get();
  s->thread = std::thread([s] {
    const auto start = std::chrono::steady_clock::now();
    while (!s->stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(s->graceMs)) continue;
      if (s->rescue()) s->rescued = true;
    }
  });
}

HangGuard::~HangGuard() {
  state_->stop = true;
  // The thread works through a raw pointer to the State, so it has to end before state_ frees it.
  state_->thread.join();
}

bool HangGuard::rescued() const { return state_->rescued; }

void makeFifo(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
}

std::function<bool()> fifoRescue(const std::string& path) {
  return [path] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // no reader has it open
    struct stat st {};
    // A regular file at the path opens for writing too, so only a real FIFO counts as a rescue.
    const bool fifo = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    ::close(fd);
    return fifo;
  };
}
