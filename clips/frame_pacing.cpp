/*
 * Holds the process-wide frame counters and the loop's waker, which a mutex guards.
 */
#include "clips/frame_pacing.h"

#include <mutex>

namespace {

std::mutex& wakerLock() {
  static std::mutex m;
  return m;
}

std::function<void()>& waker() {
  static std::function<void()> w;
  return w;
}

}  // namespace

std::atomic<uint64_t>& lateFrameCount() {
  static std::atomic<uint64_t> count{0};
  return count;
}

std::atomic<uint64_t>& skippedFrameCount() {
  static std::atomic<uint64_t> count{0};
  return count;
}

void setLoopWaker(std::function<void()> w) {
  const std::lock_guard<std::mutex> hold(wakerLock());
  waker() = std::move(w);
}

void wakeLoop() {
  const std::lock_guard<std::mutex> hold(wakerLock());
  // Runs under the lock, so the waker must not call wakeLoop or setLoopWaker itself.
  if (waker()) waker()();
}
