#pragma once
#include <optional>
#include <string>
#include <vector>

#include "compositor/pixel_layout.h"

// What the command line may ask for: the 16-bit layout of every surface.
struct CommandLine {
  std::optional<PixelLayout> pixelLayout;  // none: the screen decides
  std::string error;                       // empty when the line was understood
};

// Reads "--pixel-layout 565|555" (also "--pixel-layout=555"); the program's
// name is not among the arguments. Anything else is an error.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The layout of the run: the one asked for, else Rgb555 on a 15-bit screen
// and Rgb565 on any other.
PixelLayout chooseLayout(const CommandLine& line, int screenDepth);
