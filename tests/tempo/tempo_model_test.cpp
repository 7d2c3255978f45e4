/*
 * Checks the tempo model as a line between milliseconds and beats: the tests put a new line and
 * its source into a fresh Tempo, then read back beat, tempo and source.
 */
#include "tempo/tempo_model.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(TempoModel, StartsAt120WithBeatZeroAtTheStart) {
  Tempo t;
  EXPECT_EQ(t.source(), TempoSource::Start);
  EXPECT_DOUBLE_EQ(t.bpm(), 120.0);
  EXPECT_DOUBLE_EQ(t.beatAt(0), 0.0);
  EXPECT_DOUBLE_EQ(t.beatAt(500), 1.0);
  // The inverse direction: 120 BPM is 500 ms a beat, so beat 8 falls at 4000 ms.
  EXPECT_DOUBLE_EQ(t.line().msOfBeat(8.0), 4000.0);
}

TEST(TempoModel, BpmIsHeldWithinItsRange) {
  struct Case {
    double in, out;
  } cases[] = {{5, 20}, {20, 20}, {133.25, 133.25}, {999, 999}, {2000, 999}, {-1, 20}, {NAN, 20}};
  for (const Case& c : cases) {
    Tempo t;
    // NaN compares false with both limits, so a plain clamp would let it through; it must give 20.
    t.set({0, 0, c.in}, TempoSource::Osc);
    EXPECT_DOUBLE_EQ(t.bpm(), c.out) << c.in;
  }
}

TEST(TempoModel, SetBpmKeepsTheBeatOfNowAndTheLastSourceWins) {
  Tempo t;
  t.set({0, 0, 120}, TempoSource::Bpm);
  t.set(t.line().withBpm(1000, 60), TempoSource::Tap);  // beat 2 at 1 s
  EXPECT_EQ(t.source(), TempoSource::Tap);
  EXPECT_DOUBLE_EQ(t.beatAt(1000), 2.0);
  // From beat 2 at 1000 ms, one second at 60 BPM adds one beat, not two.
  EXPECT_DOUBLE_EQ(t.beatAt(2000), 3.0);
  const uint64_t before = t.changes();
  t.set({2000, 7.0, 90}, TempoSource::Midi);
  EXPECT_EQ(t.source(), TempoSource::Midi);
  EXPECT_GT(t.changes(), before);
}

TEST(TempoModel, SourceNamesRoundTripAndTitleHasOneDecimal) {
  for (TempoSource s : {TempoSource::Start, TempoSource::Bpm, TempoSource::Tap, TempoSource::Midi, TempoSource::Link,
                        TempoSource::Osc})
    EXPECT_EQ(tempoSourceNamed(tempoSourceName(s)), s);
  EXPECT_FALSE(tempoSourceNamed("clock"));
  EXPECT_EQ(tempoTitle(120), "120.0 BPM");
  EXPECT_EQ(tempoTitle(133.26), "133.3 BPM");
}
