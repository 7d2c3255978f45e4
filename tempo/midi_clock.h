#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "tempo/tempo_line.h"

// Follows a MIDI clock (24 clocks to a quarter note; start, stop, continue).
// The tempo is the straight line fitted through the arrival times of the
// clocks of the last 2 s (48 at the least, two beats), so that a late clock
// byte moves it by a fraction of a BPM instead of jumping it, even at fast
// tempos where the same jitter is a larger part of a clock, and a change of
// tempo is followed within 2 s. Until the first fit the tempo in force runs
// on (after a Start, with beat 0 put on the first clock).
//
// Design note: Start puts beat 0 on the clock that follows it, as the MIDI
// clock says; clocks that arrive without a Start (a clock already running)
// count from the beat of the tempo in force nearest to the first of them.
// Stop holds the count: clocks until Continue or Start are not counted, and
// the tempo runs on at its last BPM, as it does when the clock is lost (no
// clock for 2 s). The clocks after a loss are fitted afresh.
class MidiClockFollower {
 public:
  static constexpr uint8_t kClock = 0xF8, kStart = 0xFA, kContinue = 0xFB, kStop = 0xFC;
  static constexpr int kRing = 1024;
  static constexpr int kMinFit = 48;
  static constexpr int64_t kFitUs = 2'000'000;
  static constexpr int64_t kFirstFitUs = 1'000'000;
  static constexpr int64_t kEchoUs = 1000;
  static constexpr int64_t kLostUs = 2'000'000;

  static bool isClockByte(uint8_t status) {
    return status == kClock || status == kStart || status == kContinue || status == kStop;
  }

  // One real-time byte arrived at atUs (microseconds of the run's clock);
  // the tempo to take from then on when it changes.
  std::optional<TempoLine> receive(uint8_t status, int64_t atUs, const TempoLine& current);
  // Asked on each tick: true once when the clock went quiet for 2 s while
  // it was being followed.
  bool checkLost(int64_t nowUs);
  bool following() const { return count_ > 0; }

 private:
  void restart();
  TempoLine fitted(int64_t atUs) const;

  std::array<int64_t, kRing> times_{};  // by clock number modulo the ring
  int64_t count_ = 0;                     // clocks counted since the base
  double baseBeat_ = 0.0;                 // the beat of clock 0
  bool started_ = false;                  // a Start was seen; the next clock is beat 0
  bool stopped_ = false;
  int64_t lastUs_ = 0;
  int64_t runStartUs_ = 0;  // the first clock's time since the count began
  bool fitting_ = false;    // the first fit was made
};
