#include "output/screen_placement.h"

#include <algorithm>

namespace {

int validMain(const std::vector<std::string>& screens, int mainScreen) {
  return mainScreen >= 0 && static_cast<size_t>(mainScreen) < screens.size() ? mainScreen : 0;
}

}  // namespace

OutputPlacement placementForMenu(const std::vector<std::string>& screens, int mainScreen) {
  const int main = validMain(screens, mainScreen);
  for (size_t i = 0; i < screens.size(); ++i)
    if (static_cast<int>(i) != main) return OutputPlacement{true, static_cast<int>(i)};
  return OutputPlacement{false, main};
}

std::string outputScreenError(const std::vector<std::string>& screens, int n) {
  if (n >= 0 && static_cast<size_t>(n) < screens.size()) return "";
  std::string text = "--output-screen " + std::to_string(n) + ": there is no such screen; ";
  if (screens.empty()) return text + "there are no screens";
  text += "the screens are";
  for (size_t i = 0; i < screens.size(); ++i)
    text += (i ? ", " : " ") + std::to_string(i) + " \"" + screens[i] + "\"";
  return text;
}

// Design note: screens may share a name (an X server with several screens
// names each by its one output). The screen at the place it was chosen at
// counts when it has the name; otherwise the first of the name.
OutputPlacement ScreenFollower::place(const std::vector<std::string>& screens, int mainScreen) const {
  if (wanted_) {
    if (wantedIndex_ >= 0 && static_cast<size_t>(wantedIndex_) < screens.size() &&
        screens[static_cast<size_t>(wantedIndex_)] == *wanted_)
      return OutputPlacement{true, wantedIndex_};
    const auto it = std::find(screens.begin(), screens.end(), *wanted_);
    if (it != screens.end()) return OutputPlacement{true, static_cast<int>(it - screens.begin())};
  }
  return OutputPlacement{false, validMain(screens, mainScreen)};
}
