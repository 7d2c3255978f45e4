#include "tempo/clip_fit.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ClipFit, PowerOfTwoBeatsNearestTheClip) {
  struct Case {
    double seconds, bpm, beats;
  } cases[] = {
      {3.7, 120, 8},   // 7.4 beats: two bars, the 3.7 s clip plays at 0.925x
      {2.0, 120, 4},   // exactly a bar: its own rate
      {1.4, 120, 2},   // 2.8 beats: nearer 2 than 4 as a ratio
      {1.45, 120, 4},  // 2.9 beats: nearer 4
      {0.1, 120, 1},   // shorter than a beat: one beat, at no less than half its rate
      {60, 999, 1024},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(fittedClipBeats(c.seconds, c.bpm), c.beats) << c.seconds << " s at " << c.bpm;
    const double rate = fittedClipRate(c.seconds, c.bpm);
    EXPECT_GE(rate, 0.5);
    EXPECT_LE(rate, 2.0);
  }
  EXPECT_DOUBLE_EQ(fittedClipRate(3.7, 120), 0.925);
  EXPECT_DOUBLE_EQ(fittedClipRate(2.0, 120), 1.0);
}

TEST(ClipFit, NoLengthOrNoTempoKeepsTheOwnRate) {
  EXPECT_DOUBLE_EQ(fittedClipRate(0, 120), 1.0);
  EXPECT_DOUBLE_EQ(fittedClipRate(-3, 120), 1.0);
  EXPECT_DOUBLE_EQ(fittedClipRate(3, 0), 1.0);
  EXPECT_DOUBLE_EQ(fittedClipRate(INFINITY, 120), 1.0);
  EXPECT_DOUBLE_EQ(fittedClipRate(0.1, 120), 0.5);
}
