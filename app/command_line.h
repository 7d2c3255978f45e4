#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "pixels/pixel_layout.h"

// What the command line may ask for:
//   velmora [--pixel-layout 565|555] [--demo] [--folder-a DIR] [--folder-b DIR]
//           [--folder-c DIR] [--record FILE] [controllers] [PATH...]
//   controllers: [--midi [PORT]] [--midi-map FILE] [--osc PORT [--osc-any]]
//                [--osc-feedback HOST:PORT]; --midi-list lists the ports
//   velmora --headless --events FILE [--tick-ms N] [--answer ok|cancel]
//           [--pixel-layout 565|555] [--demo] [--folder-a DIR] ... [PATH...]
struct CommandLine {
  std::optional<PixelLayout> pixelLayout;          // none: the screen decides
  bool demo = false;                               // make and load the demo set
  std::array<std::optional<std::string>, 3> folders;  // --folder-a, -b, -c
  std::vector<std::string> paths;                  // offered as one drop
  bool headless = false;
  std::string events;        // the events file of a headless run
  int tickMs = 10;           // virtual milliseconds between headless ticks
  bool answerOk = true;      // how a headless run answers boxes with OK and Cancel
  std::optional<std::string> record;  // where a window run records its input
  std::optional<std::string> midi;    // --midi: a part of the port names, empty for all
  bool midiList = false;              // list the MIDI ports and exit
  std::optional<std::string> midiMap; // the MIDI map file instead of the default map
  std::optional<int> oscPort;         // --osc PORT
  bool oscAny = false;                // listen on every address, not only this machine's
  std::optional<std::string> oscFeedback;  // HOST:PORT
  std::string error;         // empty when the line was understood
};

// Reads the arguments (the program's name is not among them). Options take
// their value as the next argument or after '='; "--" ends the options, so
// paths that start with '-' can follow.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The layout of the run: the one asked for, else Rgb555 on a 15-bit screen
// and Rgb565 on any other.
PixelLayout chooseLayout(const CommandLine& line, int screenDepth);

inline constexpr const char* kUsage =
    "usage: velmora [--pixel-layout 565|555] [--demo] [--folder-a DIR] [--folder-b DIR] [--folder-c DIR]\n"
    "               [--record FILE] [--midi [PORT]] [--midi-map FILE] [--osc PORT [--osc-any]]\n"
    "               [--osc-feedback HOST:PORT] [PATH...]\n"
    "       velmora --midi-list\n"
    "       velmora --headless --events FILE [--tick-ms N] [--answer ok|cancel] [--pixel-layout 565|555]\n"
    "               [--demo] [--folder-a DIR] [--folder-b DIR] [--folder-c DIR] [--midi-map FILE] [PATH...]\n";
