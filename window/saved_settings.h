#pragma once
#include <optional>
#include <string>
#include <vector>

#include "output/output_fit.h"

// What a performer sets once and finds again in the next run: the output
// window (its screen by name, fit, filter, whether it was open), the MIDI
// port, the OSC port and feedback target, and the key maps opened last. The
// MIDI map, learned bindings included, is kept beside them as a map file.
// Nothing here loads clips: every run still starts with empty keys.
struct SavedSettings {
  bool outputOpen = false;
  bool outputFullScreen = false;  // on the screen of this name, else a window
  std::string outputScreen;
  std::optional<OutputFit> fit;
  std::optional<OutputFilter> filter;
  std::optional<std::string> midiPort;  // the --midi filter; empty: every port
  std::optional<int> oscPort;
  std::optional<std::string> oscFeedback;
  std::vector<std::string> recentKeyMaps;  // the last opened first
};

inline constexpr size_t kRecentKeyMaps = 8;

// $XDG_CONFIG_HOME/velmora, else $HOME/.config/velmora; empty when neither
// variable gives a folder.
std::string settingsFolder();
// The settings file and the MIDI map file in that folder.
std::string settingsFile(const std::string& folder);
std::string savedMidiMapFile(const std::string& folder);

// The settings in the folder; defaults for what is missing or unreadable.
SavedSettings readSettings(const std::string& folder);
// Writes them (making the folder); false when they could not be written.
bool writeSettings(const std::string& folder, const SavedSettings& settings);

// The path first in the list, once, the list kept to kRecentKeyMaps.
void rememberKeyMap(std::vector<std::string>& recent, const std::string& path);
