#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include "window/key_mapping.h"

TEST(DikOfNativeScanCode, EvdevPlusEight) {
  struct Case { uint32_t native; int dik; };
  const Case cases[] = {
      {10, 2},     // 1
      {19, 11},    // 0
      {24, 16},    // Q
      {47, 39},    // ;
      {61, 53},    // /
      {23, 15},    // Tab
      {65, 57},    // Space
      {36, 28},    // Return
      {22, 14},    // Backspace
      {37, 29},    // left Control
      {50, 42},    // left Shift
      {62, 54},    // right Shift
      {66, 58},    // CapsLock
      {67, 59},    // F1
      {75, 67},    // F9
      {95, 87},    // F11
      {96, 88},    // F12
      {105, 157},  // right Control
      {104, 156},  // keypad Enter
      {111, 200},  // Up
      {113, 203},  // Left
      {114, 205},  // Right
      {116, 208},  // Down
      {0, 0},      {8, 0},  {255, 0},  // none, below the offset, unknown
  };
  for (const Case& c : cases) EXPECT_EQ(dikOfNativeScanCode(c.native), c.dik) << c.native;
}

TEST(DikOfQtKey, FallbackWithoutScanCodes) {
  struct Case { int key; int dik; };
  const Case cases[] = {
      {Qt::Key_1, 2},          {Qt::Key_0, 11},         {Qt::Key_Q, 16},       {Qt::Key_P, 25},
      {Qt::Key_A, 30},         {Qt::Key_Semicolon, 39}, {Qt::Key_Z, 44},       {Qt::Key_Slash, 53},
      {Qt::Key_Tab, 15},       {Qt::Key_Backtab, 15},   {Qt::Key_Space, 57},   {Qt::Key_Return, 28},
      {Qt::Key_Enter, 156},    {Qt::Key_Backspace, 14}, {Qt::Key_Control, 29}, {Qt::Key_Shift, 42},
      {Qt::Key_CapsLock, 58},  {Qt::Key_F1, 59},        {Qt::Key_F10, 68},     {Qt::Key_F12, 88},
      {Qt::Key_Up, 200},       {Qt::Key_Left, 203},     {Qt::Key_Right, 205},  {Qt::Key_Down, 208},
      {Qt::Key_Exclam, 2},     {Qt::Key_Question, 53},  {Qt::Key_Colon, 39},   {Qt::Key_unknown, 0},
      {Qt::Key_Launch0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dikOfQtKey(c.key), c.dik) << c.key;
  // A native scan code decides when there is one.
  EXPECT_EQ(dikOfKey(10, Qt::Key_Q), 2);
  EXPECT_EQ(dikOfKey(0, Qt::Key_Q), 16);
}

TEST(KeyChangeFilter, OneChangePerPhysicalChange) {
  using S = KeyChangeFilter::Stage;
  using Out = std::vector<KeyEvent>;
  // Each step at the time stamp of its own: t.
  struct Step { S stage; int dik; bool repeat; uint64_t t; Out out; };
  const std::vector<std::vector<Step>> scripts = {
      // the shortcut check (seen at two widgets) and the press of one key press
      {{S::ShortcutCheck, 16, false, 5, Out{{16, true}}}, {S::ShortcutCheck, 16, false, 5, {}},
       {S::Press, 16, false, 5, {}}, {S::Release, 16, false, 9, Out{{16, false}}}},
      // the press passed on to another widget after its key press
      {{S::ShortcutCheck, 16, false, 5, Out{{16, true}}}, {S::Press, 16, false, 5, {}},
       {S::ShortcutCheck, 16, false, 5, {}}, {S::Press, 16, false, 5, {}}},
      // auto-repeat makes nothing, in either direction
      {{S::Press, 57, false, 1, Out{{57, true}}}, {S::Release, 57, true, 2, {}},
       {S::Press, 57, true, 2, {}}, {S::Release, 57, false, 3, Out{{57, false}}}},
      // a release with no press before it still goes through
      {{S::Release, 200, false, 1, Out{{200, false}}}},
      // press again after the release
      {{S::Press, 2, false, 1, Out{{2, true}}}, {S::Release, 2, false, 2, Out{{2, false}}},
       {S::ShortcutCheck, 2, false, 3, Out{{2, true}}}},
      // a shortcut took the press (a menu opened), its release was lost: the
      // next press of the key gives the lost release first
      {{S::ShortcutCheck, 33, false, 1, Out{{33, true}}}, {S::Release, 56, false, 2, Out{{56, false}}},
       {S::ShortcutCheck, 33, false, 7, Out{{33, false}, {33, true}}}, {S::Press, 33, false, 7, {}},
       {S::Release, 33, false, 8, Out{{33, false}}}},
      // a press seen without a check, its release lost
      {{S::Press, 1, false, 1, Out{{1, true}}}, {S::Press, 31, false, 2, Out{{31, true}}},
       {S::Press, 1, false, 3, Out{{1, false}, {1, true}}}},
      // keys we have no code for
      {{S::Press, 0, false, 1, {}}, {S::Release, 256, false, 2, {}}},
  };
  for (size_t i = 0; i < scripts.size(); ++i) {
    KeyChangeFilter f;
    for (size_t j = 0; j < scripts[i].size(); ++j) {
      const Step& s = scripts[i][j];
      EXPECT_EQ(f.accept(s.stage, s.dik, s.repeat, s.t), s.out) << "script " << i << " step " << j;
    }
  }
  KeyChangeFilter f;
  EXPECT_FALSE(f.accept(S::Press, 30, false, 1).empty());
  f.reset();  // the window lost the keyboard while A was held
  EXPECT_EQ(f.accept(S::Press, 30, false, 2), (std::vector<KeyEvent>{{30, true}}));
}

// An unflagged press of a held key is asked of the window system: held there
// it is a repeat and gives nothing; up there, or with no answer, it is the
// lost release and a new press. A key not held is never asked about.
TEST(KeyChangeFilter, AnUnflaggedRepeatOfAHeldKeyIsCheckedAgainstTheWindowSystem) {
  using S = KeyChangeFilter::Stage;
  using Out = std::vector<KeyEvent>;
  std::bitset<256> held;
  held.set(200);
  struct Case {
    std::optional<std::bitset<256>> there;
    Out again;
  } cases[] = {
      {held, {}},
      {std::bitset<256>{}, Out{{200, false}, {200, true}}},
      {std::nullopt, Out{{200, false}, {200, true}}},
  };
  for (const Case& c : cases) {
    KeyChangeFilter f;
    int asked = 0;
    const auto state = [&] {
      ++asked;
      return c.there;
    };
    EXPECT_EQ(f.accept(S::Press, 200, false, 1, state), (Out{{200, true}}));
    EXPECT_EQ(asked, 0) << "a first press is not asked about";
    // Three seconds of repeats, 25 a second.
    for (uint64_t t = 600; t < 3000; t += 40) {
      const Out out = f.accept(S::Press, 200, false, t, state);
      EXPECT_EQ(out, c.again) << t;
      if (!out.empty()) break;
    }
    EXPECT_GE(asked, 1);
    // Repeats that come as a release and a press: while the key is down
    // there, neither gives anything.
    if (c.there == held) {
      EXPECT_EQ(f.accept(S::Release, 200, false, 2990, state), Out{});
      EXPECT_EQ(f.accept(S::Press, 200, false, 2990, state), Out{});
      EXPECT_TRUE(f.held(200));
    }
    const auto upThere = [] { return std::optional<std::bitset<256>>(std::bitset<256>{}); };
    EXPECT_EQ(f.accept(S::Release, 200, false, 3000, upThere), (Out{{200, false}}));
  }
  // A key not held is never asked about, its release either.
  KeyChangeFilter f;
  int asked = 0;
  EXPECT_EQ(f.accept(S::Release, 30, false, 1, [&] {
    ++asked;
    return std::optional<std::bitset<256>>(held);
  }), (Out{{30, false}}));
  EXPECT_EQ(asked, 0);
}

TEST(DiksDownInKeymap, XKeycodesAsScanCodes) {
  std::array<uint8_t, 32> keymap{};
  const auto press = [&](int keycode) { keymap[keycode / 8] |= static_cast<uint8_t>(1u << (keycode % 8)); };
  EXPECT_TRUE(diksDownInKeymap(keymap).none());
  // Escape, A, right Control, Up; keycode 8 and 255 have no scan code of ours.
  for (int keycode : {9, 38, 105, 111, 8, 255}) press(keycode);
  const std::bitset<256> down = diksDownInKeymap(keymap);
  EXPECT_EQ(down.count(), 4u);
  for (int dik : {1, 30, 157, 200}) EXPECT_TRUE(down.test(static_cast<size_t>(dik))) << dik;
}

TEST(KeyChangeFilter, ReconcileReleasesWhatTheWindowSystemReportsUp) {
  using S = KeyChangeFilter::Stage;
  using Out = std::vector<KeyEvent>;
  struct Case {
    std::vector<int> held;    // pressed through the filter, in this order
    std::vector<int> downNow;  // what the window system reports down
    Out releases;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{}, {30}, {}},                                   // down there, never seen here: no press made up
      {{1}, {}, Out{{1, false}}},                        // Escape's lost release
      {{1}, {1}, {}},                                    // still held
      {{30, 1, 200}, {30}, Out{{1, false}, {200, false}}},  // A held across the menu stays down
      {{56, 33}, {}, Out{{33, false}, {56, false}}},      // in scan order
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    KeyChangeFilter f;
    uint64_t t = 1;
    for (int dik : c.held) ASSERT_FALSE(f.accept(S::Press, dik, false, t++).empty());
    std::bitset<256> downNow;
    for (int dik : c.downNow) downNow.set(static_cast<size_t>(dik));
    EXPECT_EQ(f.reconcile(downNow), c.releases) << "case " << i;
    EXPECT_TRUE(f.reconcile(downNow).empty()) << "case " << i << ": released twice";
    // The keys it let go are up: their next press is a plain press.
    for (const KeyEvent& r : c.releases)
      EXPECT_EQ(f.accept(S::Press, r.scan, false, t++), (Out{{r.scan, true}})) << "case " << i;
  }

  // The real release after a reconciled one is not delivered again; after a
  // new press it is, and a key the filter never held releases as before.
  KeyChangeFilter f;
  EXPECT_EQ(f.accept(S::Press, 1, false, 1), (Out{{1, true}}));
  EXPECT_EQ(f.reconcile({}), (Out{{1, false}}));
  EXPECT_TRUE(f.accept(S::Release, 1, false, 2).empty());
  EXPECT_EQ(f.accept(S::Release, 1, false, 3), (Out{{1, false}}));
  EXPECT_EQ(f.accept(S::Press, 1, false, 4), (Out{{1, true}}));
  EXPECT_EQ(f.reconcile({}), (Out{{1, false}}));
  EXPECT_EQ(f.accept(S::ShortcutCheck, 1, false, 5), (Out{{1, true}}));
  EXPECT_EQ(f.accept(S::Release, 1, false, 6), (Out{{1, false}}));
  // Losing the keyboard forgets a reconciled key too.
  EXPECT_EQ(f.accept(S::Press, 2, false, 7), (Out{{2, true}}));
  EXPECT_EQ(f.reconcile({}), (Out{{2, false}}));
  f.reset();
  EXPECT_EQ(f.accept(S::Release, 2, false, 8), (Out{{2, false}}));
}

TEST(BankOfKey, FunctionKeysOneToTwelve) {
  EXPECT_EQ(bankOfKey(59), 0);
  EXPECT_EQ(bankOfKey(61), 2);
  EXPECT_EQ(bankOfKey(67), 8);
  EXPECT_EQ(bankOfKey(68), 9);   // F10
  EXPECT_EQ(bankOfKey(87), 10);  // F11
  EXPECT_EQ(bankOfKey(88), 11);  // F12
  EXPECT_EQ(bankOfKey(58), std::nullopt);  // CAPSLOCK, before F1
  EXPECT_EQ(bankOfKey(69), std::nullopt);  // after F10
  EXPECT_EQ(bankOfKey(86), std::nullopt);  // before F11
  EXPECT_EQ(bankOfKey(2), std::nullopt);
}
