/*
 * Reads the steady clock as time elapsed since construction and holds the pointer that decides
 * appClock's result.
 */
#include "clips/clock.h"

#include <chrono>

namespace {
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
Clock* installed = nullptr;
}  // namespace

MonotonicClock::MonotonicClock() : originNs_(nowNs()) {}

int64_t MonotonicClock::microseconds() const { return (nowNs() - originNs_) / 1000; }

uint32_t MonotonicClock::milliseconds() const {
  // Wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>((nowNs() - originNs_) / 1000000);
}

Clock& appClock() {
  // Built on the first call, which sets its zero.
  static MonotonicClock monotonic;
  return installed ? *installed : monotonic;
}

void setAppClock(Clock* clock) { installed = clock; }
