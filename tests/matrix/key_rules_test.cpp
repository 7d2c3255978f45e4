/*
 * Plays scripts of key events into a ClipMatrix and checks what ends up on its three channels, in
 * its effect list and in its blend, mix and blackout state. In a script "d16" presses scan 16,
 * "u16" releases it and "b5" switches to bank 5. A press in rows 0 to 2 puts the clip on the
 * channel of that row and marks the slot with a tag of bank and scan, which a later release must
 * match to take the clip off. Watched slots log the play states applied to them, so tests can
 * check the path as well as the result.
 */
#include <gtest/gtest.h>

#include "matrix_fixture.h"

namespace {

// Scan codes, one or more from each row: Key1 is in row 0, Q, W and E in row 1, KeyA in row 2 and
// KeyZ in row 3. The row is also the channel number, so Q plays on channel 1.
constexpr int Q = 16, W = 17, E = 18, Key1 = 2, KeyA = 30, KeyZ = 44;

bool playing(const ClipMatrix& m, int channel, const ClipSlot& slot) {
  return m.channelClip[static_cast<size_t>(channel)] == &slot;
}

}  // namespace

// After each step of a script, whether the clip is on its channel and whether
// its key is latched.
TEST(KeyRules, LatchingTable) {
  // The loop reads after[i] for each step, so both lists need the same length. A latching key runs
  // through four steps: the first release sets the latch, the next press stops the clip, and only
  // the release after that clears the latch.
  struct Case {
    const char* name;
    bool loops;
    std::vector<std::string> steps;
    std::vector<std::pair<bool, bool>> after;  // (on channel, latched) after each step
  };
  const Case cases[] = {
      {"plain key plays while held", false, {"d16", "u16", "d16", "u16"},
       {{true, false}, {false, false}, {true, false}, {false, false}}},
      {"latching key: press starts, release keeps, press stops, release rearms", true,
       {"d16", "u16", "d16", "u16", "d16"},
       {{true, false}, {true, true}, {false, true}, {false, false}, {true, false}}},
      {"lost release: a second press restarts the clip", false, {"d16", "d16", "u16"},
       {{true, false}, {true, false}, {false, false}}},
  };
  for (const Case& c : cases) {
    MatrixFixture f;
    // The matrix is new for each case, so no latch or channel carries over from the one before.
    WatchedSlot& q = f.placeClip(0, Q, c.loops);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      f.play({c.steps[i]});
      EXPECT_EQ(playing(f.matrix, 1, q), c.after[i].first) << c.name << " step " << i;
      EXPECT_EQ(q.latched, c.after[i].second) << c.name << " step " << i;
      EXPECT_EQ(q.playState, c.after[i].first ? PlayState::Playing : PlayState::Stopped);
      // The tag lives exactly as long as the clip is on the channel; 0 means not playing, which no
      // real key's tag can equal because its scan is not 0.
      EXPECT_EQ(q.keyTag, c.after[i].first ? keyTagOf(0, Q) : 0u);
    }
  }
}

TEST(KeyRules, SecondPressOfAPlayingKeyStopsAndRestartsIt) {
  MatrixFixture f;
  WatchedSlot& q = f.placeClip(0, Q);
  f.play({"d16", "d16"});
  // The Stopped in the middle matters: the second press takes the clip off and starts it anew
  // instead of being ignored as a repeat.
  EXPECT_EQ(q.applied, (std::vector<PlayState>{PlayState::Playing, PlayState::Stopped, PlayState::Playing}));
}

TEST(KeyRules, AnotherKeyOfTheRowTakesTheChannel) {
  MatrixFixture f;
  WatchedSlot& q = f.placeClip(0, Q);
  WatchedSlot& w = f.placeClip(0, W);
  f.play({"d16", "d17"});
  EXPECT_TRUE(playing(f.matrix, 1, w));
  EXPECT_EQ(q.playState, PlayState::Stopped);
  EXPECT_EQ(q.keyTag, 0u);
  EXPECT_EQ(w.keyTag, keyTagOf(0, W));
  // Highlights are given by key index, not scan: Q's 16 is index 10 and W's 17 is index 11. The
  // old key goes dark before the new one lights.
  EXPECT_EQ(f.highlights.calls,
            (std::vector<std::pair<unsigned, bool>>{{10, true}, {10, false}, {11, true}}));
  // Q's release no longer owns the channel.
  f.play({"u16"});
  EXPECT_TRUE(playing(f.matrix, 1, w));
  // Still three calls: a release that does not own the channel must not touch the highlights
  // either, or W's key would go dark while its clip plays.
  EXPECT_EQ(f.highlights.calls.size(), 3u);
  f.play({"u17"});
  EXPECT_EQ(f.matrix.channelClip[1], nullptr);
  EXPECT_EQ(f.highlights.calls.back(), (std::pair<unsigned, bool>{11, false}));
}

TEST(KeyRules, RowsPlayOnTheirOwnChannelsAndRowThreeDoesNothing) {
  MatrixFixture f;
  WatchedSlot& one = f.placeClip(0, Key1);
  WatchedSlot& q = f.placeClip(0, Q);
  WatchedSlot& a = f.placeClip(0, KeyA);
  WatchedSlot& z = f.placeClip(0, KeyZ);
  // Scan 44 belongs to row 3, which has no channel, so the slot is never asked to change state
  // although it holds a clip.
  f.play({"d2", "d16", "d30", "d44"});
  EXPECT_TRUE(playing(f.matrix, 0, one));
  EXPECT_TRUE(playing(f.matrix, 1, q));
  EXPECT_TRUE(playing(f.matrix, 2, a));
  EXPECT_TRUE(z.applied.empty());
  EXPECT_EQ(z.playState, PlayState::Stopped);
  f.play({"u44"});
  EXPECT_TRUE(playing(f.matrix, 0, one) && playing(f.matrix, 1, q) && playing(f.matrix, 2, a));
}

TEST(KeyRules, EmptyKeysAndScanZeroChangeNothing) {
  MatrixFixture f;
  f.placeClip(3, Q);  // the key holds a clip in another bank only
  EXPECT_EQ(f.matrix.keyDown(0), 0);
  EXPECT_EQ(f.matrix.keyUp(0), 0);
  // With no clip in bank 0, the row keys find nothing to play, and the presses of 59 and 58 must
  // not disturb the mix or the channels either.
  f.play({"d16", "u16", "d2", "d59", "u59", "d58"});
  EXPECT_EQ(f.matrix.channelClip, (std::array<ClipSlot*, 3>{}));
  EXPECT_EQ(f.matrix.blendMode, 768);
  EXPECT_EQ(f.matrix.mixLevel, 15);
  EXPECT_EQ(f.matrix.effectCount, 0);
  EXPECT_TRUE(f.highlights.calls.empty());
}

// The release rule checks the bank in the channel's tag.
TEST(KeyRules, ReleaseAfterABankChange) {
  struct Case {
    const char* name;
    bool slotInNewBank;
    bool newSlotLoops;
    bool clipKeepsPlaying;
    bool newSlotLatched;
  };
  const Case cases[] = {
      {"no slot in the new bank", false, false, true, false},
      {"a plain slot in the new bank", true, false, true, false},
      {"a latching slot in the new bank flips its latch", true, true, true, true},
  };
  for (const Case& c : cases) {
    MatrixFixture f;
    WatchedSlot& q0 = f.placeClip(0, Q);
    WatchedSlot* q5 = c.slotInNewBank ? &f.placeClip(5, Q, c.newSlotLoops) : nullptr;
    // The release is looked up in bank 5 while channel 1 still carries bank 0's tag, so the tags
    // differ and the clip plays on. A looping slot in bank 5 has its latch flipped all the same,
    // though it never played.
    f.play({"d16", "b5", "u16"});
    EXPECT_EQ(playing(f.matrix, 1, q0), c.clipKeepsPlaying) << c.name;
    EXPECT_EQ(q0.playState, PlayState::Playing) << c.name;
    if (q5) {
      EXPECT_EQ(q5->latched, c.newSlotLatched) << c.name;
      EXPECT_TRUE(q5->applied.empty()) << c.name;
    }
  }
}

TEST(KeyRules, BankChangeKeepsClipsAndHeldKeys) {
  MatrixFixture f;
  WatchedSlot& q = f.placeClip(0, Q);
  // Tab (15) and ctrl (29) are still down when the bank changes, so their blend mode and effect
  // must outlast the switch.
  f.play({"d16", "d15", "d29", "b5"});
  EXPECT_TRUE(playing(f.matrix, 1, q));
  EXPECT_EQ(f.matrix.blendMode, 1280);
  EXPECT_EQ(f.effectList(), (std::vector<int>{29}));
}

// Losing the channel does not clear a latch, and a latched key takes its next press as a stop.
// That press and its release are spent on clearing the latch before the clip can start.
TEST(KeyRules, LatchedKeyWhoseClipWasReplacedNeedsTwoPressesToStartAgain) {
  MatrixFixture f;
  WatchedSlot& q = f.placeClip(0, Q, true);
  WatchedSlot& w = f.placeClip(0, W);
  f.play({"d16", "u16", "d17"});  // Q latched, then W takes the channel
  ASSERT_TRUE(playing(f.matrix, 1, w));
  f.play({"d16"});  // goes to the stop action, which finds W's tag
  EXPECT_TRUE(playing(f.matrix, 1, w));
  f.play({"u16"});  // clears the latch
  EXPECT_FALSE(q.latched);
  f.play({"d16"});
  EXPECT_TRUE(playing(f.matrix, 1, q));
}

TEST(KeyRules, EffectListStaysPackedInPressOrder) {
  // The list holds scan codes without gaps: releasing 57 from {29, 57, 14} moves 14 down and
  // leaves {29, 14}.
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<int> list;
  };
  const Case cases[] = {
      {"ctrl, space, ctrl up", {"d29", "d57", "u29"}, {57}},
      {"both ctrl keys hold two invert entries", {"d29", "d157"}, {29, 157}},
      {"middle of three released", {"d29", "d57", "d14", "u57"}, {29, 14}},
      {"first of three released, then the rest", {"d14", "d29", "d57", "u14", "u57"}, {29}},
      {"all released in reverse", {"d29", "d57", "d14", "u14", "u57", "u29"}, {}},
      {"release whose press was never seen", {"d29", "u57"}, {29}},
      {"release of a key that was already released", {"d29", "d57", "u29", "u29"}, {57}},
      {"pressed in bank 0, released in bank 5", {"d29", "d57", "b5", "u29"}, {57}},
      {"two keys across banks released in press order", {"d29", "b2", "d57", "b7", "u29", "u57"}, {}},
  };
  for (const Case& c : cases) {
    MatrixFixture f;
    f.play(c.steps);
    EXPECT_EQ(f.effectList(), c.list) << c.name;
    // Places past the count must be zeroed, so a removal may not leave a copy of the last entry
    // behind.
    for (size_t i = c.list.size(); i < 32; ++i) ASSERT_EQ(f.matrix.effectKeys[i], 0) << c.name;
  }
}

TEST(KeyRules, EffectPositionsFollowTheCompaction) {
  MatrixFixture f;
  f.play({"d29", "d57", "d14", "u29"});
  // Before ctrl's release, 57 stood at position 1 and 14 at 2. Closing the gap has to lower the
  // positions stored in the slots too.
  EXPECT_EQ(f.matrix.slotAt(0, 57)->effectPosition, 0);
  EXPECT_EQ(f.matrix.slotAt(0, 14)->effectPosition, 1);
  // The effect of a key released in another bank goes, however stale the
  // positions of that bank's slots are.
  f.play({"b4", "u14", "u57"});
  EXPECT_EQ(f.matrix.effectCount, 0);
}

TEST(KeyRules, FullEffectListTakesNoMoreAndStaysIntact) {
  MatrixFixture f;
  // 32 presses without releases (the source lost them), alternating two keys.
  for (int i = 0; i < 32; ++i) f.matrix.keyDown(i % 2 ? 57 : 29);
  ASSERT_EQ(f.matrix.effectCount, 32);
  f.matrix.keyDown(14);
  EXPECT_EQ(f.matrix.effectCount, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(f.matrix.effectKeys[static_cast<size_t>(i)], i % 2 ? 57 : 29);
  f.matrix.keyUp(14);  // its press was dropped, so its release finds nothing
  EXPECT_EQ(f.matrix.effectCount, 32);
  // Ctrl has sixteen entries here, and one release takes out just one of them; the freed last
  // place is cleared.
  f.matrix.keyUp(29);
  EXPECT_EQ(f.matrix.effectCount, 31);
  EXPECT_EQ(f.matrix.effectKeys[31], 0);
}

TEST(KeyRules, BlendKeysInAnyOrder) {
  // There is no stack of held blend keys: a press overwrites the mode, so 1280 followed by 1536
  // leaves 1536, and a release does not bring the earlier one back.
  struct Case {
    std::vector<std::string> steps;
    int32_t mode;
  };
  const Case cases[] = {
      {{"d15"}, 1280},
      {{"d42"}, 1536},
      {{"d54"}, 1536},
      {{"d28"}, 256},
      {{"d15", "d42"}, 1536},
      {{"d15", "d42", "u15"}, 768},  // any blend release returns to 768
      {{"d15", "d42", "u15", "u42"}, 768},
      {{"d15", "d42", "u42"}, 768},
      {{"d28", "d29", "u29"}, 256},  // effects and blends are independent
  };
  for (const Case& c : cases) {
    MatrixFixture f;
    f.play(c.steps);
    EXPECT_EQ(f.matrix.blendMode, c.mode) << ::testing::PrintToString(c.steps);
  }
}

TEST(KeyRules, MixLevelMovesOnPressesWithinItsRange) {
  MatrixFixture f;
  // The level starts at 15, so sixteen presses reach 31 and the last four of the twenty change
  // nothing.
  for (int i = 0; i < 20; ++i) f.play({"d200", "u200"});
  EXPECT_EQ(f.matrix.mixLevel, 31);
  // Without releases between them, repeated presses still count one step each: 31 of them reach 0
  // and the other nine stay there.
  for (int i = 0; i < 40; ++i) f.play({"d208"});
  EXPECT_EQ(f.matrix.mixLevel, 0);
  f.play({"u208", "d200"});
  EXPECT_EQ(f.matrix.mixLevel, 1);
}

TEST(KeyRules, ArrowsActOnlyOnClipsOnTheChannelsAtThatMoment) {
  MatrixFixture f;
  WatchedSlot& one = f.placeClip(0, Key1);
  WatchedSlot& a = f.placeClip(0, KeyA);
  WatchedSlot& q = f.placeClip(0, Q);
  f.play({"d2", "d30", "d203"});
  EXPECT_EQ(one.playState, PlayState::Reverse);
  EXPECT_EQ(a.playState, PlayState::Reverse);
  // A clip started while left is held plays forward, and right leaves reversed clips reversed.
  f.play({"d16", "d205"});
  // Right speeds up only clips that play forward, and each arrow's release restores only the state
  // that arrow gave: letting go of left leaves this clip at Fast.
  EXPECT_EQ(q.playState, PlayState::Fast);
  EXPECT_EQ(one.playState, PlayState::Reverse);
  f.play({"u203"});
  EXPECT_EQ(one.playState, PlayState::Playing);
  EXPECT_EQ(a.playState, PlayState::Playing);
  EXPECT_EQ(q.playState, PlayState::Fast);
  f.play({"u205"});
  EXPECT_EQ(q.playState, PlayState::Playing);
  EXPECT_EQ(one.applied, (std::vector<PlayState>{PlayState::Playing, PlayState::Reverse, PlayState::Playing}));
}

TEST(KeyRules, StoppedClipIsNotTouchedByArrowRelease) {
  MatrixFixture f;
  WatchedSlot& q = f.placeClip(0, Q);
  f.play({"d16", "d203", "u16", "u203"});
  EXPECT_EQ(q.playState, PlayState::Stopped);
  // No Playing follows Stopped: the clip had left its channel, so the late arrow release had
  // nothing to restore.
  EXPECT_EQ(q.applied, (std::vector<PlayState>{PlayState::Playing, PlayState::Reverse, PlayState::Stopped}));
}

TEST(KeyRules, CapsLockOnlyFlipsItsLatch) {
  MatrixFixture f;
  ClipSlot* caps = f.matrix.slotAt(0, 58);
  // The press alone is not enough; as with a looping clip key, the latch flips on the release,
  // here without any channel involved.
  f.play({"d58", "u58"});
  EXPECT_TRUE(caps->latched);
  f.play({"d58", "u58"});
  EXPECT_FALSE(caps->latched);
  EXPECT_EQ(f.matrix.blendMode, 768);
  EXPECT_EQ(f.matrix.effectCount, 0);
}

TEST(ChannelLists, LayersStackFromTheHighestChannel) {
  MatrixFixture f;
  WatchedSlot& one = f.placeClip(0, Key1);
  WatchedSlot& a = f.placeClip(0, KeyA);
  f.play({"d2", "d30"});
  std::array<ClipSlot*, 3> list{};
  // Channel 1 is empty and skipped, so channel 2's clip comes first and channel 0's second.
  // layerChannel leads from list place to channel; layerPosition leads from channel to place,
  // counted from 1 with 0 for an empty channel, hence {2, 0, 1}.
  ASSERT_EQ(f.matrix.collectChannels(list), 2);
  EXPECT_EQ(list[0], &a);
  EXPECT_EQ(list[1], &one);
  EXPECT_EQ(f.matrix.layerChannel[0], 2);
  EXPECT_EQ(f.matrix.layerChannel[1], 0);
  EXPECT_EQ(f.matrix.layerPosition, (std::array<int32_t, 3>{2, 0, 1}));
  f.play({"u30"});
  ASSERT_EQ(f.matrix.collectChannels(list), 1);
  EXPECT_EQ(f.matrix.layerPosition, (std::array<int32_t, 3>{1, 0, 0}));
}

TEST(ChannelLists, EffectsComeAsCodesInPressOrder) {
  MatrixFixture f;
  f.play({"d14", "d29", "d57", "d157"});
  std::array<int32_t, 32> codes{};
  ASSERT_EQ(f.matrix.collectEffects(codes), 4);
  // The codes are the fixed keys' modifier values, not their scans. Both ctrl keys give 1, and the
  // duplicate is kept.
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 4), (std::vector<int32_t>{6, 1, 4, 1}));
}

// The panic key: every channel stopped, whatever bank its clip came from and
// whether it was latched; the effect list emptied and the blend mode back to
// the one no key holds; the keys held at the panic let go, so their late
// releases neither latch a looping key nor take off a clip pressed since.
TEST(Panic, StopsEverythingAndLetsEveryHeldKeyGo) {
  MatrixFixture f;
  WatchedSlot& looping = f.placeClip(0, Key1, true);
  WatchedSlot& held = f.placeClip(0, Q);
  // The detour through bank 4 fills channel 2 from another bank, so the panic has to stop a clip
  // whose tag does not match the current bank.
  f.matrix.currentBank = 4;
  WatchedSlot& other = f.placeClip(4, KeyA);
  f.matrix.keyDown(KeyA);
  f.matrix.currentBank = 0;
  f.matrix.keyDown(Key1);  // held: its release would latch it
  f.matrix.keyDown(Q);
  f.matrix.keyDown(dik::Space);
  f.matrix.keyDown(dik::Tab);
  // Only space counts as an effect; tab sets the blend mode instead.
  ASSERT_EQ(f.matrix.effectCount, 1);

  f.matrix.keyDown(kPanicKey);
  EXPECT_EQ(f.matrix.channelClip, (std::array<ClipSlot*, 3>{}));
  EXPECT_EQ(looping.playState, PlayState::Stopped);
  EXPECT_EQ(held.playState, PlayState::Stopped);
  EXPECT_EQ(other.playState, PlayState::Stopped);
  EXPECT_EQ(f.matrix.effectCount, 0);
  EXPECT_EQ(f.matrix.blendMode, 768);

  // The late releases do nothing; pressed again, each key plays as it would
  // have before the panic.
  f.matrix.keyUp(kPanicKey);
  f.matrix.keyUp(dik::Space);
  f.matrix.keyUp(dik::Tab);
  f.matrix.keyUp(Q);
  f.matrix.keyUp(Key1);
  EXPECT_FALSE(looping.latched);
  EXPECT_EQ(f.matrix.channelClip[1], nullptr);
  f.matrix.keyDown(Key1);
  EXPECT_EQ(f.matrix.channelClip[0], &looping) << "not taken for the release of a latched key";
  // A fresh press ends the disregard for the key's late release, so this release counts again and
  // sets the latch.
  f.matrix.keyUp(Key1);
  EXPECT_TRUE(looping.latched);
  f.matrix.keyDown(Q);
  EXPECT_EQ(f.matrix.channelClip[1], &held);
  f.matrix.keyUp(Q);
  EXPECT_EQ(f.matrix.channelClip[1], nullptr);
}

// The state flips on the press only. If the release flipped it too, blackout would last just as
// long as the key was held.
TEST(Blackout, TheKeyTurnsItOnAndOffAPressAtATime) {
  MatrixFixture f;
  f.matrix.keyDown(kBlackoutKey);
  EXPECT_TRUE(f.matrix.blackout);
  f.matrix.keyUp(kBlackoutKey);
  EXPECT_TRUE(f.matrix.blackout);
  f.matrix.keyDown(kBlackoutKey);
  f.matrix.keyUp(kBlackoutKey);
  EXPECT_FALSE(f.matrix.blackout);
}
