#include "tempo/midi_clock.h"

#include <gtest/gtest.h>

#include <random>

#include "tempo/tempo_model.h"

namespace {

// Feeds clocks of a true tempo from startUs, each late or early by up to
// jitterUs, into the follower and the tempo; the published BPMs after the
// first beat.
std::vector<double> play(MidiClockFollower& f, Tempo& tempo, double bpm, int64_t startUs, int clocks,
                         int64_t jitterUs, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> jitter(-jitterUs, jitterUs);
  std::vector<double> shown;
  const double periodUs = 60e6 / (24.0 * bpm);
  for (int k = 0; k < clocks; ++k) {
    const int64_t at = startUs + static_cast<int64_t>(k * periodUs) + (jitterUs ? jitter(random) : 0);
    if (auto line = f.receive(MidiClockFollower::kClock, at, tempo.line())) {
      tempo.set(*line, TempoSource::Midi);
      if (k >= 24) shown.push_back(tempo.bpm());
    }
  }
  return shown;
}

}  // namespace

TEST(MidiClock, JitterOfTwoMillisecondsStaysWithinHalfABpm) {
  for (double bpm : {60.0, 120.0, 133.0, 174.0, 240.0}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      MidiClockFollower f;
      Tempo tempo;
      const auto shown = play(f, tempo, bpm, 1'000'000, 24 * 32, 2000, seed);
      ASSERT_FALSE(shown.empty());
      for (double b : shown) EXPECT_NEAR(b, bpm, 0.5) << "true " << bpm << " seed " << seed;
    }
  }
}

TEST(MidiClock, OneLateClockDoesNotJumpTheTempo) {
  MidiClockFollower f;
  Tempo tempo;
  play(f, tempo, 120, 0, 72, 0);
  const double periodUs = 60e6 / (24.0 * 120);
  // The 73rd clock is 10 ms late, right when a fit is made.
  auto line = f.receive(MidiClockFollower::kClock, static_cast<int64_t>(72 * periodUs) + 10000, tempo.line());
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->bpm, 120.0, 0.5);
}

TEST(MidiClock, StartPutsBeatZeroOnTheNextClockAndPhaseFollows) {
  MidiClockFollower f;
  Tempo tempo;
  tempo.set({0, 37.3, 90}, TempoSource::Tap);
  f.receive(MidiClockFollower::kStart, 999'000, tempo.line());
  auto first = f.receive(MidiClockFollower::kClock, 1'000'000, tempo.line());
  ASSERT_TRUE(first);
  tempo.set(*first, TempoSource::Midi);
  EXPECT_NEAR(tempo.beatAt(1000.0), 0.0, 1e-9);
  // Clocks at 150 BPM from there: after 4 beats the line puts beat 4 on the 97th clock.
  const double periodUs = 60e6 / (24.0 * 150);
  for (int k = 1; k <= 96; ++k)
    if (auto line = f.receive(MidiClockFollower::kClock, 1'000'000 + static_cast<int64_t>(k * periodUs), tempo.line()))
      tempo.set(*line, TempoSource::Midi);
  EXPECT_NEAR(tempo.bpm(), 150.0, 0.01);
  EXPECT_NEAR(tempo.beatAt(1000.0 + 96 * periodUs / 1000.0), 4.0, 0.001);
}

TEST(MidiClock, StopHoldsTheCountUntilContinue) {
  MidiClockFollower f;
  Tempo tempo;
  f.receive(MidiClockFollower::kStart, 0, tempo.line());
  const int64_t period = 20833;  // 120 BPM
  int64_t at = 0;
  for (int k = 0; k < 48; ++k, at += period)
    if (auto line = f.receive(MidiClockFollower::kClock, at, tempo.line())) tempo.set(*line, TempoSource::Midi);
  f.receive(MidiClockFollower::kStop, at, tempo.line());
  // Clocks while stopped are not counted.
  for (int k = 0; k < 100; ++k, at += period) EXPECT_FALSE(f.receive(MidiClockFollower::kClock, at, tempo.line()));
  f.receive(MidiClockFollower::kContinue, at, tempo.line());
  auto resumed = f.receive(MidiClockFollower::kClock, at, tempo.line());
  ASSERT_TRUE(resumed);
  // The 49th counted clock: beat 2.
  EXPECT_NEAR(resumed->beatAt(static_cast<double>(at) / 1000.0), 2.0, 1e-9);
}

TEST(MidiClock, LostClockIsToldOnceAndTheNextRunIsFittedAfresh) {
  MidiClockFollower f;
  Tempo tempo;
  play(f, tempo, 120, 0, 96, 0);
  const double before = tempo.bpm();
  EXPECT_NEAR(before, 120.0, 0.01);
  EXPECT_FALSE(f.checkLost(3'000'000));  // 2 s after the last clock at ~1.98 s: not yet
  EXPECT_TRUE(f.checkLost(4'100'000));
  EXPECT_FALSE(f.checkLost(4'200'000));
  EXPECT_FALSE(f.following());
  EXPECT_DOUBLE_EQ(tempo.bpm(), before);  // the tempo runs on
  // A clock at 90 BPM after the gap is not averaged with the old one.
  const auto shown = play(f, tempo, 90, 5'000'000, 96, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_NEAR(shown.front(), 90.0, 0.01);
}

TEST(MidiClock, TheSameClockThroughTwoPortsCountsOnce) {
  MidiClockFollower f;
  Tempo tempo;
  const int64_t period = 20833;  // 120 BPM
  for (int k = 0; k < 96; ++k)
    for (int64_t echo : {0, 150})
      if (auto line = f.receive(MidiClockFollower::kClock, k * period + echo, tempo.line()))
        tempo.set(*line, TempoSource::Midi);
  EXPECT_NEAR(tempo.bpm(), 120.0, 0.01);
}

TEST(MidiClock, OtherBytesAreNotClock) {
  EXPECT_TRUE(MidiClockFollower::isClockByte(0xF8));
  EXPECT_TRUE(MidiClockFollower::isClockByte(0xFC));
  EXPECT_FALSE(MidiClockFollower::isClockByte(0xF9));
  EXPECT_FALSE(MidiClockFollower::isClockByte(0xFE));
  EXPECT_FALSE(MidiClockFollower::isClockByte(0x90));
}
