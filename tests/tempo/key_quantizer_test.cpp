/*
 * Pins how KeyQuantizer delays key changes to beat and bar boundaries, a bar being four beats. The
 * tests queue changes with hold and drain them through the due helper, so a later call sees only
 * what earlier ones left. Others check the due time in milliseconds, a jump in phase and a full
 * queue.
 */
#include "tempo/key_quantizer.h"

#include <gtest/gtest.h>

namespace {

std::vector<HeldKey> due(KeyQuantizer& q, double beat) {
  std::vector<HeldKey> out;
  q.takeDue(beat, out);
  return out;
}

}  // namespace

TEST(KeyQuantizer, OffHoldsNothing) {
  KeyQuantizer q;
  EXPECT_FALSE(q.hold(2, true, QuantizeMode::Off, 0.3));
  EXPECT_EQ(q.held(), 0u);
}

TEST(KeyQuantizer, PressWaitsForTheNextBeatOrBar) {
  // A press at 4.0000000001 still counts as on the bar at 4, so rounding noise does not delay it
  // by a whole bar, while 4.01 waits for 8.
  struct Case {
    QuantizeMode mode;
    double at, boundary;
  } cases[] = {
      {QuantizeMode::Beat, 0.3, 1.0}, {QuantizeMode::Beat, 2.0, 2.0},  // on the beat: now
      {QuantizeMode::Bar, 0.3, 4.0},  {QuantizeMode::Bar, 4.0000000001, 4.0},
      {QuantizeMode::Bar, 4.01, 8.0},
  };
  for (const Case& c : cases) {
    KeyQuantizer q;
    ASSERT_TRUE(q.hold(17, true, c.mode, c.at));
    EXPECT_TRUE(due(q, c.boundary - 0.001).empty()) << c.at;
    const auto out = due(q, c.boundary);
    ASSERT_EQ(out.size(), 1u) << c.at;
    EXPECT_EQ(out[0].scan, 17);
    EXPECT_TRUE(out[0].down);
  }
}

// Without the extra unit, the press and release of key 2, both made before beat 1, would come out
// together and leave a press of no length.
TEST(KeyQuantizer, ReleaseComesAUnitAfterItsPressAndOrderIsKept) {
  KeyQuantizer q;
  q.hold(2, true, QuantizeMode::Beat, 0.2);   // press at 1
  q.hold(2, false, QuantizeMode::Beat, 0.4);  // release: at 2, not 1
  q.hold(3, true, QuantizeMode::Beat, 0.6);   // another press at 1
  auto first = due(q, 1.0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].scan, 2);
  EXPECT_EQ(first[1].scan, 3);
  auto second = due(q, 2.0);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].down);
  EXPECT_EQ(q.held(), 0u);
}

TEST(KeyQuantizer, NextDueIsTheBoundaryOnTheLineAndFollowsTheTempo) {
  KeyQuantizer q;
  EXPECT_EQ(q.nextDueMs({0, 0, 120}), KeyQuantizer::kNoneDue);
  q.hold(2, true, QuantizeMode::Bar, 0.5);
  // The bar boundary is beat 4 and a beat at 120 bpm lasts 500 ms, so 4 x 500 = 2000. Below, 1000
  // + (4 - 2) x 1000 = 3000, and 4 x 60000 / 133 = 1804.5 rounds up to 1805.
  EXPECT_EQ(q.nextDueMs({0, 0, 120}), 2000u);
  // The same boundary, beat 4, on a slower line.
  EXPECT_EQ(q.nextDueMs({1000, 2.0, 60}), 3000u);
  // A boundary between two milliseconds is due at the later one.
  EXPECT_EQ(q.nextDueMs({0, 0, 133}), 1805u);
}

TEST(KeyQuantizer, PhaseJumpBackBringsTheWaitingChangesToTheNextBoundary) {
  KeyQuantizer q;
  q.hold(2, true, QuantizeMode::Beat, 1000.5);
  q.hold(2, false, QuantizeMode::Beat, 1000.6);
  // The changes were waiting for beats 1001 and 1002; counted from 0.2 they move to 1 and 2, still
  // one beat apart.
  q.retarget(QuantizeMode::Beat, 0.2);  // a Start put beat 0 just before
  auto out = due(q, 1.0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].down);
  EXPECT_EQ(due(q, 2.0).size(), 1u);
}

TEST(KeyQuantizer, FullQueueLetsTheChangeThroughAtOnce) {
  KeyQuantizer q;
  for (size_t i = 0; i < KeyQuantizer::kMaxHeld; ++i) ASSERT_TRUE(q.hold(2, i % 2 == 0, QuantizeMode::Bar, 0.5));
  // False means the change was not queued, as with mode Off, and takeAll then returns just the
  // earlier ones without waiting for their boundary.
  EXPECT_FALSE(q.hold(3, true, QuantizeMode::Bar, 0.5));
  std::vector<HeldKey> all;
  q.takeAll(all);
  EXPECT_EQ(all.size(), KeyQuantizer::kMaxHeld);
  EXPECT_EQ(q.held(), 0u);
}

TEST(KeyQuantizer, ModeNames) {
  EXPECT_EQ(quantizeModeNamed("beat"), QuantizeMode::Beat);
  EXPECT_EQ(quantizeModeNamed("bar"), QuantizeMode::Bar);
  EXPECT_EQ(quantizeModeNamed("off"), QuantizeMode::Off);
  EXPECT_FALSE(quantizeModeNamed("Beat"));
  EXPECT_EQ(quantizeModeName(QuantizeMode::Bar), "bar");
}
