#include "app/run_stats.h"

#include <gtest/gtest.h>

#include <regex>

#include "clips/frame_pacing.h"

namespace {

using std::chrono::microseconds;

TEST(RunStats, TheLineHasItsFixedFormAndFigures) {
  RunStats stats;
  EXPECT_EQ(stats.tickPercentileMs(0.5), 0.0);  // no tick yet
  // 100 ticks of 0.1 .. 10.0 ms; every second one presented.
  for (int i = 1; i <= 100; ++i) stats.tickDone(microseconds(100 * i), i % 2 == 0);
  stats.countLate(2);
  countLateFrames(3);  // what the clips count joins it
  countSkippedFrames(4);
  EXPECT_EQ(stats.ticks(), 100u);
  EXPECT_EQ(stats.presented(), 50u);
  EXPECT_EQ(stats.late(), 5u);
  EXPECT_NEAR(stats.tickPercentileMs(0.5), 5.0, 0.011);
  EXPECT_NEAR(stats.tickPercentileMs(0.99), 9.9, 0.011);
  EXPECT_DOUBLE_EQ(stats.tickMaxMs(), 10.0);
  const std::string line = stats.line();
  EXPECT_TRUE(std::regex_match(line, std::regex("stats: ticks 100, presented 50, late 5, skipped 4, tick p50 5\\.0 ms, "
                                                "p99 9\\.9 ms, max 10\\.0 ms, cpu [0-9]+\\.[0-9] s, wall [0-9]+\\.[0-9] s")))
      << line;
}

TEST(RunStats, LongTicksKeepTheirMaximumAndCountedLateFramesStartAtZero) {
  countLateFrames(7);  // before this run's figures began
  countSkippedFrames(2);
  RunStats stats;
  EXPECT_EQ(stats.late(), 0u);
  EXPECT_EQ(stats.skipped(), 0u);
  stats.tickDone(std::chrono::milliseconds(750), true);  // beyond the histogram
  stats.tickDone(std::chrono::nanoseconds(-5), false);   // a clock step back counts as nothing
  EXPECT_DOUBLE_EQ(stats.tickMaxMs(), 750.0);
  EXPECT_DOUBLE_EQ(stats.tickPercentileMs(1.0), 750.0);
  EXPECT_NEAR(stats.tickPercentileMs(0.5), 0.0, 0.011);
}

TEST(RunStats, PressToShownTimesTheFirstChangeUntilThePaintAfterItsTick) {
  RunStats stats;
  const auto t0 = RunStats::Clock::now();
  stats.shown(t0);  // no press: nothing timed
  stats.keyArrived(t0);
  stats.keyArrived(t0 + microseconds(300));  // same batch: the first counts
  stats.shown(t0 + microseconds(400));      // a paint before the tick read it
  stats.keysApplied();
  stats.shown(t0 + microseconds(900));
  stats.shown(t0 + microseconds(2000));  // later paints are not presses
  stats.keysApplied();                   // a tick with nothing new
  ASSERT_EQ(stats.pressToShownNs().size(), 1u);
  EXPECT_EQ(stats.pressToShownNs()[0], 900'000);
}

}  // namespace
