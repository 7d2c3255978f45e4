/*
 * Runs whole ticks of the application and checks that keys and commands act in the order they were
 * delivered, although they travel by separate ways. Bank changes are placed between key changes
 * because a key acts on the bank current at its turn, so a wrong order would start or stop a
 * different clip. Keyboard and controller keys are mixed, and more than twenty are sent to see
 * what a tick leaves for the next.
 */
#include <gtest/gtest.h>

#include "controller_app.h"

TEST(ControllerTick, KeysAndCommandsTakeEffectInTheOrderTheyCame) {
  ControllerApp r;
  SolidSlot& one = r.placeClip(2, 0x1111);
  // The same key has a clip in bank 0 and in bank 3, so the clip that plays tells which bank was
  // current at the press.
  SolidSlot& w0 = r.placeClip(17, 0x2222);
  SolidSlot& w3 = r.placeClip(17, 0x3333, 3);
  // One tick's worth: 1 down in bank 0, bank 3, W down (bank 3's), mix 2,
  // then the keyboard's own 1 up, which meets bank 3 where 1 holds nothing.
  r.input.deliver(ControllerAction::key(2, true));
  r.input.deliver(ControllerAction::bank(3));
  r.input.deliver(ControllerAction::key(17, true));
  r.input.deliver(ControllerAction::mix(2));
  r.app->matrix->keyboard->push({2, false});
  r.app->tick();
  EXPECT_EQ(r.matrix().channelClip[0], &one) << "1 was pressed in bank 0 and released in bank 3";
  EXPECT_EQ(r.matrix().channelClip[1], &w3);
  EXPECT_EQ(w0.playState, PlayState::Stopped);
  EXPECT_EQ(r.matrix().currentBank, 3);
  EXPECT_EQ(r.matrix().mixLevel, 2);

  // A command after twenty key changes waits for them all, read in one tick.
  r.input.deliver(ControllerAction::bank(0));
  for (int i = 0; i < 10; ++i) {
    r.input.deliver(ControllerAction::key(17, false));
    r.input.deliver(ControllerAction::key(17, true));
  }
  r.input.deliver(ControllerAction::mix(9));
  EXPECT_TRUE(r.input.deliver(ControllerAction::key(17, false))) << "beyond twenty it waits";
  EXPECT_TRUE(r.input.deliver(ControllerAction::bank(3)));
  r.app->tick();
  EXPECT_EQ(r.matrix().currentBank, 0);
  EXPECT_EQ(r.matrix().channelClip[1], &w0) << "W pressed again in bank 0";
  EXPECT_EQ(r.matrix().mixLevel, 9);
  // The tick refills the buffer after reading it, so the 21st change is already pending while the
  // bank behind it has not yet acted.
  EXPECT_EQ(r.pendingKeys(), 1) << "the waiting release, for the next tick";
  EXPECT_EQ(r.app->nextTickDueMs(0), 0u) << "which is due at once";
  r.app->tick();
  EXPECT_EQ(r.matrix().channelClip[1], nullptr) << "released in bank 0, before the bank that came after it";
  EXPECT_EQ(r.matrix().currentBank, 3);
  EXPECT_EQ(r.pendingKeys(), 0);
}

TEST(ControllerTick, ControllersPlayWhileTheWindowIsInTheBackground) {
  ControllerApp r;
  SolidSlot& one = r.placeClip(2, 0x1111);
  r.app->matrix->keyboard->setForeground(false);
  // Pushed in the background, so the keyboard's press is not heard and the channel stays empty;
  // the same key from a controller then starts the clip.
  r.app->matrix->keyboard->push({2, true});
  r.app->tick();
  EXPECT_EQ(r.matrix().channelClip[0], nullptr);
  r.input.deliver(ControllerAction::key(2, true));
  r.app->tick();
  EXPECT_EQ(r.matrix().channelClip[0], &one);
}
