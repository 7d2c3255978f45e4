/*
 * Checks how controller actions reach a tick. Key changes go through ControllerInput into the
 * KeyboardInput attached to it and share its buffer of 20 with the keyboard, while commands wait
 * in a queue of their own, stamped with the number of key changes that came before them. What
 * finds either one full goes to a backlog, which refill() moves on once a read has made room. The
 * tests call readEvents, takeCommands and refill themselves in place of a tick, first on one
 * thread and then with senders running beside the reader.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <chrono>
#include <thread>

#include "controllers/controller_input.h"
#include "matrix/keyboard_input.h"

namespace {

std::vector<KeyEvent> readAll(KeyboardInput& k) {
  // Room for a full buffer, then cut down to the number of events the read returned.
  std::vector<KeyEvent> out(20);
  out.resize(static_cast<size_t>(k.readEvents(out.data(), 20)));
  return out;
}

}  // namespace

TEST(ControllerKeys, ShareTheKeyboardsBufferAndOrderButNotItsForegroundRule) {
  KeyboardInput k;
  EXPECT_TRUE(k.push({2, true}));
  EXPECT_TRUE(k.pushFromController({3, true}));
  EXPECT_TRUE(k.push({4, true}));
  k.setForeground(false);
  EXPECT_FALSE(k.push({5, true})) << "the keyboard is not heard in the background";
  EXPECT_TRUE(k.pushFromController({6, true})) << "a controller is";
  // Of 2, 3 and 4 just the controller's 3 is left, with the 6 that came in the background behind
  // it.
  EXPECT_EQ(readAll(k), (std::vector<KeyEvent>{{3, true}, {6, true}})) << "the keyboard's changes were forgotten";
  EXPECT_TRUE(k.pushFromController({7, false}));
  EXPECT_EQ(readAll(k), (std::vector<KeyEvent>{{7, false}}));
  // Coming to the foreground is not enough for the keyboard: the next read has to take place
  // before push() accepts again, while controllers go on unhindered.
  k.setForeground(true);
  EXPECT_TRUE(k.pushFromController({8, true}));
  EXPECT_FALSE(k.push({9, true})) << "still to be acquired by the next read";
  EXPECT_EQ(readAll(k), (std::vector<KeyEvent>{{8, true}}));
  EXPECT_TRUE(k.push({10, true}));
  EXPECT_EQ(readAll(k), (std::vector<KeyEvent>{{10, true}}));
}

TEST(ControllerKeys, TwentyBetweenTwoReadsWhoeverSentThem) {
  KeyboardInput k;
  // Fifteen from the keyboard and five from a controller fill the 20 places; the next one is
  // refused from either side.
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(k.push({static_cast<uint8_t>(i + 1), true}));
  for (int i = 15; i < 20; ++i) EXPECT_TRUE(k.pushFromController({static_cast<uint8_t>(i + 1), true}));
  EXPECT_FALSE(k.pushFromController({99, true}));
  EXPECT_FALSE(k.push({98, true}));
  EXPECT_TRUE(k.overflowed());
  const auto events = readAll(k);
  ASSERT_EQ(events.size(), 20u);
  // Scans were pushed as 1 to 20, so the event at index 0 is 1 and the one at index 19 is 20,
  // across the change of sender at 15.
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(events[i].scan, i + 1);
}

TEST(ControllerInputTest, KeysIntoTheSourceCommandsQueuedForTheTick) {
  ControllerInput input;
  int wakes = 0;
  input.setWakeHook([&] { ++wakes; });
  EXPECT_FALSE(input.deliver(ControllerAction::key(2, true))) << "no source attached";
  EXPECT_FALSE(input.deliver(ControllerAction::bank(3)));
  // Without an attached source both kinds are counted as dropped and the wake hook stays silent.
  EXPECT_EQ(input.dropped(), 2u);
  EXPECT_EQ(wakes, 0);

  KeyboardInput k;
  input.attach(&k);
  EXPECT_TRUE(input.deliver(ControllerAction::key(2, true)));
  EXPECT_TRUE(input.deliver(ControllerAction::bank(3)));
  EXPECT_TRUE(input.deliver(ControllerAction::mix(9)));
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(readAll(k), (std::vector<KeyEvent>{{2, true}}));
  std::array<QueuedCommand, ControllerInput::kCommandQueue> out;
  // Two and not three: the key went to the keyboard buffer, and only the bank and the mix are
  // commands.
  ASSERT_EQ(input.takeCommands(out), 2);
  EXPECT_EQ(out[0].action, ControllerAction::bank(3));
  EXPECT_EQ(out[0].keysBefore, 1u) << "the key came before it";
  EXPECT_EQ(out[1].action, ControllerAction::mix(9));
  EXPECT_EQ(input.takeCommands(out), 0);

  for (int i = 0; i < ControllerInput::kCommandQueue; ++i) EXPECT_TRUE(input.deliver(ControllerAction::mix(i % 32)));
  EXPECT_TRUE(input.deliver(ControllerAction::clear())) << "behind the full queue it waits";
  // Taking empties the queue but does not reach into the backlog, so the clear shows in
  // hasCommands() and needs a refill() before it can be taken.
  EXPECT_EQ(input.takeCommands(out), ControllerInput::kCommandQueue);
  EXPECT_TRUE(input.hasCommands()) << "the clear still waits";
  input.refill();
  ASSERT_EQ(input.takeCommands(out), 1);
  EXPECT_EQ(out[0].action, ControllerAction::clear());
  // Three more than the queue holds, so that detaching has both a full queue and a backlog to
  // forget.
  for (int i = 0; i < ControllerInput::kCommandQueue + 3; ++i) EXPECT_TRUE(input.deliver(ControllerAction::mix(1)));
  input.attach(nullptr);
  EXPECT_EQ(input.takeCommands(out), 0) << "detaching forgets what waited";
  EXPECT_FALSE(input.hasCommands()) << "the backlog as well";
}

// Changes beyond the buffer of 20 wait behind it, and a command behind them
// waits its turn: read 20 a tick, everything arrives, in order, the command
// after the key changes that came before it.
TEST(ControllerInputTest, WhatFindsTheBufferFullWaitsInOrder) {
  KeyboardInput k;
  ControllerInput input;
  input.attach(&k);
  // Scans 2 and 3 go down, then both up, and so on: i = 0 is 2 down, 1 is 3 down, 2 is 2 up, 3 is
  // 3 up. The first 20 fill the buffer and 5 wait.
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(input.deliver(ControllerAction::key(2 + i % 2, i % 4 < 2)));
  EXPECT_TRUE(input.deliver(ControllerAction::bank(4)));
  EXPECT_TRUE(input.deliver(ControllerAction::key(9, true)));
  EXPECT_EQ(input.dropped(), 0u);
  std::array<QueuedCommand, ControllerInput::kCommandQueue> out;
  EXPECT_EQ(input.takeCommands(out), 0) << "the bank waits behind the keys";
  EXPECT_EQ(readAll(k).size(), 20u);
  // The read made room, so the five keys, the bank and the key 9 all move on, in that order.
  input.refill();
  ASSERT_EQ(input.takeCommands(out), 1);
  EXPECT_EQ(out[0].action, ControllerAction::bank(4));
  // The count runs on across reads: the 20 already read are included, which lets a tick place the
  // command among the keys.
  EXPECT_EQ(out[0].keysBefore, 25u) << "after all 25 key changes";
  const auto rest = readAll(k);
  // Five key changes that had waited and the key delivered after the bank.
  ASSERT_EQ(rest.size(), 6u);
  for (int i = 20; i < 25; ++i)
    EXPECT_EQ(rest[static_cast<size_t>(i - 20)], (KeyEvent{static_cast<uint8_t>(2 + i % 2), i % 4 < 2})) << i;
  EXPECT_EQ(rest[5], (KeyEvent{9, true}));
  EXPECT_FALSE(input.hasCommands());
}

// A flood of 20,000 notes from a controller thread while a tick reads 20 a
// millisecond: every change arrives in its order, so no key is left down.
TEST(ControllerInputTest, AFloodLeavesNoKeyDown) {
  for (int run = 0; run < 3; ++run) {
    KeyboardInput k;
    ControllerInput input;
    input.attach(&k);
    constexpr int kChanges = 20000;
    std::thread sender([&] {
      for (int i = 0; i < kChanges; ++i) {
        // Pairs of press and release over forty keys, 16 a millisecond.
        EXPECT_TRUE(input.deliver(ControllerAction::key(2 + (i / 2) % 40, i % 2 == 0)));
        if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // One bit for each value an 8-bit scan can have, set on press and cleared on release.
    std::bitset<256> down;
    int seen = 0;
    bool inOrder = true;
    // A time limit, so that a lost change ends in a failed count and not in an endless loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen < kChanges && std::chrono::steady_clock::now() < until) {
      std::array<KeyEvent, 20> events;
      const int n = k.readEvents(events.data(), 20);
      // Refilled after the read, since that is when the buffer has room for what waits.
      input.refill();
      for (int i = 0; i < n; ++i, ++seen) {
        const KeyEvent& e = events[static_cast<size_t>(i)];
        // The expected event follows from the running count alone: at seen = 81, 81 / 2 = 40 and
        // 40 % 40 = 0 give scan 2, and the odd number makes it a release.
        inOrder = inOrder && e == KeyEvent{static_cast<uint8_t>(2 + (seen / 2) % 40), seen % 2 == 0};
        down.set(e.scan, e.down);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender.join();
    EXPECT_EQ(seen, kChanges) << "run " << run;
    EXPECT_TRUE(inOrder) << "run " << run;
    EXPECT_TRUE(down.none()) << "run " << run;
    EXPECT_EQ(input.dropped(), 0u) << "run " << run;
  }
}

TEST(ControllerInputTest, ManyThreadsDeliverWhileTheTickReads) {
  // Run under ThreadSanitizer this shows the hand-over is race free; here it
  // shows nothing is lost or torn, the backlog refilled after each read.
  KeyboardInput k;
  ControllerInput input;
  input.attach(&k);
  // Holds the senders back until all three exist, so that their deliveries overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(input.deliver(ControllerAction::key(t + 2, i % 2 == 0)));
      }
    });
  }
  go = true;
  std::array<int, 3> seen{};
  // Each sender begins with a press, its i = 0, and then alternates, so one expected flag per
  // sender is enough to notice a lost or swapped change.
  std::array<bool, 3> nextDown{true, true, true};
  int total = 0;
  // Three senders with 2000 changes each; the loop ends once all of them have been read.
  while (total < 6000) {
    std::array<KeyEvent, 20> events;
    const int n = k.readEvents(events.data(), 20);
    input.refill();
    for (int i = 0; i < n; ++i) {
      // Sender t uses scan t + 2, so the scan tells whose event this is. How the three mix is left
      // open.
      const int t = events[static_cast<size_t>(i)].scan - 2;
      ASSERT_GE(t, 0);
      ASSERT_LT(t, 3);
      EXPECT_EQ(events[static_cast<size_t>(i)].down, nextDown[static_cast<size_t>(t)]) << "one sender's order kept";
      nextDown[static_cast<size_t>(t)] = !nextDown[static_cast<size_t>(t)];
      ++seen[static_cast<size_t>(t)];
    }
    total += n;
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(seen, (std::array<int, 3>{2000, 2000, 2000}));
}
