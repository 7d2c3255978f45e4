#include "tempo/midi_clock_inbox.h"

#include <gtest/gtest.h>

#include <thread>

// The inbox wakes the loop, and asks for a tick, on Start, Stop, Continue and
// every 24th clock, not on every clock; a take answers it.
TEST(MidiClockInbox, WakesOnceABeatAndOnTransport) {
  MidiClockInbox inbox;
  int wakes = 0;
  inbox.setWakeHook([&] { ++wakes; });
  inbox.push(0xFA, 0);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(inbox.wantsTake());
  std::vector<MidiClockInbox::Byte> out;
  inbox.take(out);
  EXPECT_FALSE(inbox.wantsTake());
  for (int k = 1; k <= 23; ++k) inbox.push(0xF8, k * 20833);
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(inbox.wantsTake()) << "a tick for every clock would be 48 a second at 120 BPM";
  inbox.push(0xF8, 24 * 20833);
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(inbox.wantsTake());
  inbox.take(out);
  ASSERT_EQ(out.size(), 25u);
  EXPECT_EQ(out.front().status, 0xFA);
  EXPECT_EQ(out.back().atUs, 24 * 20833);
}

TEST(MidiClockInbox, HoldsAtMostItsCapacityFromAnyThread) {
  MidiClockInbox inbox;
  std::thread a([&] {
    for (size_t k = 0; k < MidiClockInbox::kCapacity; ++k) inbox.push(0xF8, static_cast<int64_t>(k));
  });
  std::thread b([&] {
    for (size_t k = 0; k < MidiClockInbox::kCapacity; ++k) inbox.push(0xF8, static_cast<int64_t>(k));
  });
  a.join();
  b.join();
  std::vector<MidiClockInbox::Byte> out;
  inbox.take(out);
  EXPECT_EQ(out.size(), MidiClockInbox::kCapacity);
}
