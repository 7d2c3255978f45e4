#include <gtest/gtest.h>

#include "output/screen_placement.h"

using Screens = std::vector<std::string>;

TEST(ScreenPlacement, TheMenuItemPrefersAnotherScreen) {
  EXPECT_EQ(placementForMenu({"eDP-1", "HDMI-1"}, 0), (OutputPlacement{true, 1}));
  EXPECT_EQ(placementForMenu({"eDP-1", "HDMI-1"}, 1), (OutputPlacement{true, 0}));
  EXPECT_EQ(placementForMenu({"eDP-1", "HDMI-1", "DP-2"}, 1), (OutputPlacement{true, 0}));
  EXPECT_EQ(placementForMenu({"eDP-1"}, 0), (OutputPlacement{false, 0}));
  // The main window's screen unknown: counted as the first.
  EXPECT_EQ(placementForMenu({"eDP-1", "HDMI-1"}, -1), (OutputPlacement{true, 1}));
  EXPECT_EQ(placementForMenu({}, 0), (OutputPlacement{false, 0}));
}

TEST(ScreenPlacement, AMissingScreenNumberNamesTheScreens) {
  EXPECT_EQ(outputScreenError({"eDP-1", "HDMI-1"}, 1), "");
  EXPECT_EQ(outputScreenError({"eDP-1", "HDMI-1"}, 2),
            "--output-screen 2: there is no such screen; the screens are 0 \"eDP-1\", 1 \"HDMI-1\"");
  EXPECT_EQ(outputScreenError({}, 0), "--output-screen 0: there is no such screen; there are no screens");
}

// An HDMI dropout and its return, then the same with the screens renumbered.
TEST(ScreenPlacement, TheFollowerGoesBackWhenTheScreenReturns) {
  ScreenFollower f;
  f.wantFullScreen("HDMI-1", 1);
  struct Step {
    Screens screens;
    int main;
    OutputPlacement expected;
  } steps[] = {
      {{"eDP-1", "HDMI-1"}, 0, {true, 1}},
      {{"eDP-1"}, 0, {false, 0}},                    // unplugged: a window on the main window's screen
      {{"eDP-1", "DP-2"}, 0, {false, 0}},            // another screen is not it
      {{"DP-2", "eDP-1"}, 1, {false, 1}},            // still a window, on the main window's screen
      {{"DP-2", "eDP-1", "HDMI-1"}, 1, {true, 2}},   // back, wherever it is in the list
      {{"HDMI-1", "eDP-1"}, 1, {true, 0}},
  };
  for (const Step& s : steps) EXPECT_EQ(f.place(s.screens, s.main), s.expected) << ::testing::PrintToString(s.screens);
  f.wantWindow();
  EXPECT_EQ(f.place({"eDP-1", "HDMI-1"}, 0), (OutputPlacement{false, 0}));
}

// X servers with several screens name each by its one output: the place it
// was chosen at decides, while that place still has the name.
TEST(ScreenPlacement, ScreensThatShareAName) {
  ScreenFollower f;
  f.wantFullScreen("screen", 1);
  EXPECT_EQ(f.place({"screen", "screen"}, 0), (OutputPlacement{true, 1}));
  EXPECT_EQ(f.place({"screen"}, 0), (OutputPlacement{true, 0}));
  EXPECT_EQ(f.place({"other", "x"}, 0), (OutputPlacement{false, 0}));
}
