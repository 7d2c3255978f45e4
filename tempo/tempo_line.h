#pragma once
#include <cmath>
#include <cstdint>

inline constexpr double kMinBpm = 20.0;
inline constexpr double kMaxBpm = 999.0;
// Beats to a bar: the quantum every source shares, Link's included.
inline constexpr int kQuantum = 4;

// The tempo as a straight line through time: at the anchor millisecond of the
// run's clock the beat position is `beat`, and it rises by bpm / 60000 a
// millisecond. The anchor is a whole millisecond so that a recording states
// the line exactly and a replay computes the same beats from it.
struct TempoLine {
  uint32_t anchorMs = 0;
  double beat = 0.0;
  double bpm = 120.0;

  double beatAt(double ms) const { return beat + (ms - static_cast<double>(anchorMs)) * bpm / 60000.0; }
  // The millisecond (not whole) at which the beat position is b.
  double msOfBeat(double b) const { return static_cast<double>(anchorMs) + (b - beat) * 60000.0 / bpm; }
  // The same line re-anchored at ms.
  TempoLine at(uint32_t ms) const { return {ms, beatAt(ms), bpm}; }
  // From ms on at another BPM, the beat position at ms kept.
  TempoLine withBpm(uint32_t ms, double newBpm) const { return {ms, beatAt(ms), newBpm}; }
  bool operator==(const TempoLine&) const = default;
};

inline double clampBpm(double bpm) {
  if (!std::isfinite(bpm)) return kMinBpm;
  return bpm < kMinBpm ? kMinBpm : bpm > kMaxBpm ? kMaxBpm : bpm;
}
