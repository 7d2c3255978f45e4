#pragma once
#include <optional>
#include <string>
#include <vector>

// Where the output window goes, decided from the names of the screens in the
// window system's order and the main window's screen, with no window at hand.

struct OutputPlacement {
  bool fullScreen = false;
  int screen = 0;  // index into the screen list
  bool operator==(const OutputPlacement&) const = default;
};

// The menu item: full screen on the first screen that is not the main
// window's, or a window on the main window's screen when there is no other.
OutputPlacement placementForMenu(const std::vector<std::string>& screens, int mainScreen);

// Checks --output-screen N against the screens: empty when it exists, else a
// message that names the screens there are.
std::string outputScreenError(const std::vector<std::string>& screens, int n);

// Follows screens that come and go. The output remembers the name of the
// screen it was put on full screen; while no screen of that name is there it
// is a window on the main window's screen, and once one comes back it is full
// screen there again. Put in a window by the user, it stays one.
class ScreenFollower {
 public:
  // Full screen on the screen of this name, at this place in the list.
  void wantFullScreen(std::string screenName, int index = 0) {
    wanted_ = std::move(screenName);
    wantedIndex_ = index;
  }
  void wantWindow() { wanted_.reset(); }
  const std::optional<std::string>& wanted() const { return wanted_; }

  // Where the output belongs with these screens; a main screen outside the
  // list counts as the first screen.
  OutputPlacement place(const std::vector<std::string>& screens, int mainScreen) const;

 private:
  std::optional<std::string> wanted_;
  int wantedIndex_ = 0;
};
