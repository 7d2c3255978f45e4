#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "tempo/tempo_line.h"

// Tap tempo: the BPM from the median of the intervals between the last taps,
// so that one tap out of time does not move it. A tap more than 2 s after
// the one before starts a new run of taps.
//
// Design note: the taps also set the phase. The first tap of a run falls on
// the bar start nearest to it on the tempo in force (a performer starts
// tapping on the one), each later tap on the next beat, and the line is
// anchored at the latest tap.
class TapTempo {
 public:
  static constexpr uint32_t kRunGapMs = 2000;
  static constexpr int kKept = 8;

  // A tap at nowMs; the line from then on once a run holds two taps, none
  // for the first tap of a run (the tempo in force is `current`).
  std::optional<TempoLine> tap(uint32_t nowMs, const TempoLine& current);
  int tapsInRun() const { return count_; }

 private:
  std::array<uint32_t, kKept> taps_{};
  int count_ = 0;      // taps of this run kept, at most kKept
  int64_t beats_ = 0;  // the run's taps so far less one
  double firstBeat_ = 0.0;
};
