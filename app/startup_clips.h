#pragma once
#include <string>

#include "app/command_line.h"

class AppState;

// Loads what the command line names, once the application object is built, in
// this order: the demo set (made first if it is missing) onto the three rows,
// the --keymap file, the folders of --folder-a, -b and -c onto theirs (bank 0
// first, then the banks --bank chose, in bank order), then the paths as one
// drop (so a .kmp first loads a key map).
//
// Design note: the key map comes before the folders, so that a set read at
// start can be extended or have a row replaced from the shell and saved again. False, with the reason in error, when the
// demo set cannot be had; everything else that cannot be loaded is handled as
// the loaders handle bad input.
bool loadStartupClips(AppState& app, const CommandLine& line, std::string& error);

// Makes what is missing of the demo set when the line asks for it, before
// anything is built; false, with the reason in error, when it cannot be had.
bool prepareStartupClips(const CommandLine& line, std::string& error);
