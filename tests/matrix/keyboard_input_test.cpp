/*
 * Tests the keyboard source, a queue of key changes that holds twenty and fills only while the
 * application has the foreground and the device is acquired, and then the matrix's poll, which
 * drains it and applies the events in order.
 */
#include <gtest/gtest.h>

#include "matrix_fixture.h"

namespace {

std::vector<KeyEvent> readAll(KeyboardInput& k, int max = 20) {
  std::vector<KeyEvent> out(static_cast<size_t>(std::max(max, 0)));
  // The returned count trims the vector to the events really read. With max 0 it has no elements,
  // so readEvents must write nothing.
  out.resize(static_cast<size_t>(k.readEvents(out.data(), max)));
  return out;
}

}  // namespace

TEST(KeyboardInput, HoldsTwentyChangesAndLosesTheSurplus) {
  KeyboardInput k;
  // Scans 1 to 30 are pushed; the first twenty stay and 21 to 30 are dropped, so the oldest
  // changes win.
  for (int i = 0; i < 30; ++i) k.push({static_cast<uint8_t>(i + 1), i % 2 == 0});
  EXPECT_TRUE(k.overflowed());
  const auto events = readAll(k);
  ASSERT_EQ(events.size(), 20u);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], (KeyEvent{static_cast<uint8_t>(i + 1), i % 2 == 0}));
  EXPECT_TRUE(readAll(k).empty());
}

TEST(KeyboardInput, ReadsAtMostMaxAndKeepsTheRestInOrder) {
  KeyboardInput k;
  for (uint8_t s : {2, 3, 4, 5}) k.push({s, true});
  EXPECT_EQ(readAll(k, 3).size(), 3u);
  EXPECT_EQ(readAll(k), (std::vector<KeyEvent>{{5, true}}));
  EXPECT_TRUE(readAll(k, 0).empty());
}

TEST(KeyboardInput, NothingWhileInTheBackgroundAndOneEmptyReadAfterComingBack) {
  KeyboardInput k;
  k.push({2, true});
  k.setForeground(false);
  k.push({3, true});
  // The press queued before leaving the foreground is gone as well, not just the one pushed
  // afterwards.
  EXPECT_TRUE(readAll(k).empty());
  EXPECT_TRUE(readAll(k).empty());
  k.setForeground(true);
  k.push({4, true});               // not acquired yet: lost
  EXPECT_TRUE(readAll(k).empty());  // this read acquires
  k.push({5, false});
  EXPECT_EQ(readAll(k), (std::vector<KeyEvent>{{5, false}}));
}

TEST(KeyboardInput, PollAppliesEventsInTheOrderTheyHappened) {
  MatrixFixture f;
  auto source = std::make_unique<KeyboardInput>();
  // The pointer is taken before the move; the matrix owns the source from then on.
  KeyboardInput* k = source.get();
  f.matrix.createKeyboard(std::move(source));
  WatchedSlot& q = f.placeClip(0, 16);
  // Press and release within one tick still starts and stops the clip.
  k->push({16, true});
  k->push({16, false});
  k->push({29, true});
  f.matrix.pollKeyboard();
  EXPECT_EQ(q.applied, (std::vector<PlayState>{PlayState::Playing, PlayState::Stopped}));
  EXPECT_EQ(f.effectList(), (std::vector<int>{29}));
}

TEST(KeyboardInput, MatrixWithoutSourcePollsNothing) {
  ClipMatrix m;
  EXPECT_EQ(m.pollKeyboard(), 1);
}
