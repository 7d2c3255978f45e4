#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One line of an events file: something that happens to the program at a
// virtual time, or a dump asked for after the tick at that time.
struct ScriptEvent {
  enum class Kind { Key, FKey, Click, Drop, Folder, Menu, Paint, Shot, Preview, Canvas, State, Midi, Osc, KeyMap, Tempo };

  uint32_t t = 0;  // virtual milliseconds
  Kind kind = Kind::Paint;
  int scan = 0;        // Key
  bool down = false;   // Key
  int fkey = 0;        // FKey: 1 for F1 ...
  int x = 0, y = 0;    // Click, client coordinates
  std::vector<std::string> paths;     // Drop, absolute; KeyMap: its one file
  int row = 0;                        // Folder
  std::optional<std::string> folder;  // Folder, absolute; none answers Cancel
  int menu = 0;                       // Menu command number
  std::string output;                 // Shot, Preview, Canvas, State: where to write
  std::vector<int> numbers;           // Midi: the message's bytes; Osc: its arguments
  std::string address;                // Osc
  double bpm = 0;                     // Tempo: from t on
  double beat = 0;                    // Tempo: the beat position at t
  std::string source;                 // Tempo: where it came from, empty for none said

  bool isDump() const { return kind == Kind::Shot || kind == Kind::Preview || kind == Kind::Canvas || kind == Kind::State; }
};

struct EventsFile {
  std::vector<ScriptEvent> events;
  std::string error;  // "FILE:LINE: what is wrong", empty when the file was read
  bool ok() const { return error.empty(); }
};

// The most an events file may hold, in all and on one line.
inline constexpr size_t kMaxEventsBytes = size_t{64} << 20;
inline constexpr size_t kMaxEventsLine = size_t{1} << 20;

// Reads an events file: one JSON object per line, blank lines and lines
// starting with '#' skipped, "t" never decreasing. Paths of drops and folders
// are made absolute against the current directory, without resolving links.
// A file that cannot be read (a folder included) is an error on line 0, as is
// one larger than kMaxEventsBytes; a line longer than kMaxEventsLine is an
// error on its line.
EventsFile readEventsFile(const std::string& path);
// The same, from text already read; name is used in messages.
EventsFile parseEvents(const std::string& text, const std::string& name);

// One event as a line of the same format (for recording).
std::string formatEvent(const ScriptEvent& event);
