/*
 * Turns tap times into a tempo line: a long gap ends the run, the new tap joins the last eight,
 * and the median of their intervals gives the BPM.
 */
#include "tempo/tap_tempo.h"

#include <algorithm>
#include <cmath>

std::optional<TempoLine> TapTempo::tap(uint32_t nowMs, const TempoLine& current) {
  // Unsigned subtraction keeps the gap right when the millisecond count wraps.
  if (count_ > 0 && nowMs - taps_[static_cast<size_t>(count_ - 1)] > kRunGapMs) count_ = 0;
  if (count_ == 0) {
    taps_[0] = nowMs;
    count_ = 1;
    beats_ = 0;
    // With a quantum of 4, beat 9.5 goes to 8 and beat 10.5 to 12.
    firstBeat_ = std::round(current.beatAt(nowMs) / kQuantum) * kQuantum;
    return std::nullopt;
  }
  // Dropping the oldest tap leaves beats_ alone, so the phase still counts from the run's first
  // tap.
  if (count_ == kKept) {
    std::copy(taps_.begin() + 1, taps_.end(), taps_.begin());
    --count_;
  }
  taps_[static_cast<size_t>(count_++)] = nowMs;
  ++beats_;
  // At most seven intervals: sorted in place by insertion.
  std::array<uint32_t, kKept> intervals{};
  const int n = count_ - 1;
  for (int i = 0; i < n; ++i) {
    const uint32_t interval = taps_[static_cast<size_t>(i + 1)] - taps_[static_cast<size_t>(i)];
    int j = i;
    for (; j > 0 && intervals[static_cast<size_t>(j - 1)] > interval; --j)
      intervals[static_cast<size_t>(j)] = intervals[static_cast<size_t>(j - 1)];
    intervals[static_cast<size_t>(j)] = interval;
  }
  const double median = n % 2 ? intervals[static_cast<size_t>(n / 2)]
                              : 0.5 * (intervals[static_cast<size_t>(n / 2 - 1)] + intervals[static_cast<size_t>(n / 2)]);
  // Two taps in the same millisecond tell no tempo.
  if (median <= 0.0) return std::nullopt;
  return TempoLine{nowMs, firstBeat_ + static_cast<double>(beats_), clampBpm(60000.0 / median)};
}
