/*
 * Feeds tap times in milliseconds to a fresh TapTempo in each test, since a run of taps builds up
 * inside the object, and checks the line that the last tap returns.
 */
#include "tempo/tap_tempo.h"

#include <gtest/gtest.h>

namespace {

// The same current line goes in with every tap; results are not fed back, and only the last tap's
// is returned, empty if that tap told nothing.
std::optional<TempoLine> tapAll(TapTempo& taps, std::initializer_list<uint32_t> times, TempoLine current = {}) {
  std::optional<TempoLine> last;
  for (uint32_t t : times) last = taps.tap(t, current);
  return last;
}

}  // namespace

TEST(TapTempo, FirstTapTellsNothingAndTheSecondTellsTheInterval) {
  TapTempo taps;
  EXPECT_FALSE(taps.tap(1000, {}));
  const auto line = taps.tap(1500, {});
  ASSERT_TRUE(line);
  EXPECT_DOUBLE_EQ(line->bpm, 120.0);
  EXPECT_EQ(line->anchorMs, 1500u);
}

TEST(TapTempo, MedianOfIntervalsIgnoresOneTapOutOfTime) {
  TapTempo taps;
  // 600 ms apart (100 BPM), one tap 150 ms late: the intervals 600, 750, 450, 600.
  const auto line = tapAll(taps, {0, 600, 1350, 1800, 2400});
  ASSERT_TRUE(line);
  EXPECT_DOUBLE_EQ(line->bpm, 100.0);
}

TEST(TapTempo, ATapAfterTwoSecondsStartsAgain) {
  TapTempo taps;
  tapAll(taps, {0, 250, 500});  // 240 BPM
  // 2100 ms after the tap at 500, so this tap opens a new run and the 250 ms intervals no longer
  // count.
  EXPECT_FALSE(taps.tap(2600, {}));
  EXPECT_EQ(taps.tapsInRun(), 1);
  const auto line = taps.tap(3600, {});
  ASSERT_TRUE(line);
  EXPECT_DOUBLE_EQ(line->bpm, 60.0);
}

TEST(TapTempo, FirstTapFallsOnTheNearestBarStartAndEachTapOnTheNextBeat) {
  TapTempo taps;
  // The tempo in force puts beat 9.2 at 4600 ms: the nearest bar start is 8.
  const TempoLine current{0, 0, 120};
  const auto line = tapAll(taps, {4600, 5100, 5600}, current);
  ASSERT_TRUE(line);
  // Beat 8 at 4600, 9 at 5100, 10 at 5600.
  EXPECT_DOUBLE_EQ(line->beat, 10.0);
  EXPECT_DOUBLE_EQ(line->beatAt(6100), 11.0);
}

TEST(TapTempo, TempoIsHeldInRangeAndTwoTapsInOneMillisecondTellNothing) {
  TapTempo taps;
  // 30 ms apart would be 2000 BPM.
  EXPECT_DOUBLE_EQ(tapAll(taps, {0, 30})->bpm, 999.0);
  TapTempo same;
  EXPECT_FALSE(tapAll(same, {100, 100}));
  TapTempo slow;
  // A gap of exactly 2000 ms still belongs to the run.
  EXPECT_DOUBLE_EQ(tapAll(slow, {0, 2000})->bpm, 30.0);
}
