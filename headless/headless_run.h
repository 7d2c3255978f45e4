#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/command_line.h"
#include "headless/script_event.h"

class AppState;
struct AppServices;

// The --headless mode: the program without its window, driven by an events
// file on a virtual clock. Reads the events file (exit code 2 with the file and
// line named when it cannot), makes the Qt application on the offscreen
// platform and runs the script; the program's exit code.
// With --save-keymap the same run has no events: the command line's clips are
// loaded and saved as a key-map file (0, or 1 when the file was not written
// or a clip was left out, said on standard error as the box would say it).
int runHeadless(const CommandLine& line, const char* programName);

// The --save-keymap run, once a Qt GUI application exists.
int buildKeyMap(const CommandLine& line, std::FILE* out);

// The run itself, once a Qt GUI application exists: the application object
// built as the window builds it, the command line's clips loaded, the events
// played, then the normal shutdown. Messages go to out. 0, or 1 when a dump
// could not be written, or 2 when the MIDI map file cannot be used.
// watch, when given, sees the application object around every tick (the
// soak and the fault tests change the world and check the show there).
struct RunWatch {
  // May replace parts of the services before the application object is built.
  std::function<void(AppServices& services)> adjustServices;
  std::function<void(uint32_t now, AppState& app)> beforeTick;
  std::function<void(uint32_t now, AppState& app)> afterTick;
};
int runScript(const CommandLine& line, const std::vector<ScriptEvent>& events, std::FILE* out,
              const RunWatch* watch = nullptr);
