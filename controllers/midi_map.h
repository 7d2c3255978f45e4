#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/controller_action.h"

// Which MIDI messages press which keys. A binding names a message (a note, a
// control change or a program change, by number, on one channel or any) and
// what it does: a key by scan code, the mix level, or a bank.
enum class MidiSource : uint8_t { Note, Cc, Program };

struct MidiTarget {
  enum class Kind : uint8_t { Key, Mix, Bank, Master };
  Kind kind = Kind::Key;
  int value = 0;  // scan code for Key, bank 0..11 for Bank
  bool operator==(const MidiTarget&) const = default;
};

struct MidiBinding {
  MidiSource source = MidiSource::Note;
  int number = 0;    // 0..127
  int channel = -1;  // 0..15, or -1 for any
  MidiTarget target;
  bool operator==(const MidiBinding&) const = default;
};

// One channel message as the translation sees it; none for a message that is
// not a note, control change or program change (or is cut short).
struct MidiMessage {
  MidiSource source = MidiSource::Note;
  int channel = 0;  // 0..15
  int number = 0;
  int value = 0;    // velocity or controller value; 0 for a note off
  bool noteOn() const { return source == MidiSource::Note && value > 0; }
};
std::optional<MidiMessage> decodeMidi(const uint8_t* bytes, size_t size);

class MidiMap {
 public:
  // The binding that a message meets: one for its own channel before one for
  // any channel; null when none.
  const MidiBinding* find(MidiSource source, int number, int channel) const;
  // Adds the binding, replacing one for the same message and channel.
  void bind(const MidiBinding& binding);
  // Removes the message's bindings on every channel.
  void unbind(MidiSource source, int number);
  // What a message does; none when nothing is bound to it or the message does
  // nothing there (a note off for a bank, say).
  std::optional<ControllerAction> translate(const MidiMessage& message) const;

  const std::vector<MidiBinding>& bindings() const { return bindings_; }

 private:
  std::vector<MidiBinding> bindings_;
};

// The map a pad controller plays out of the box: notes 36..75 the forty keys,
// 76..83 TAB, LSHIFT, RSHIFT, RETURN, LCTRL, RCTRL, SPACE, BACKSPACE, 84..87
// LEFT, RIGHT, UP, DOWN, 88 PANIC, 89 BLACKOUT, CC 1 the mix level, CC 7 the
// master level, program changes 0..11 the banks; any channel.
MidiMap defaultMidiMap();

// The map file: one binding a line, '#' to the end of a line a comment, blank
// lines skipped, words separated by blanks, case ignored:
//   note|cc|program NUMBER [channel 1..16] KEY | scan 1..255 | mix | master | bank 0..11
// KEY is a name of key_names.h (panic and blackout among them). mix and master
// are for cc lines; program lines take only a bank. A second line for the same message and channel is an error.
struct MidiMapFile {
  MidiMap map;
  std::string error;  // "NAME:LINE: what is wrong", empty when understood
  bool ok() const { return error.empty(); }
};
MidiMapFile parseMidiMap(std::string_view text, const std::string& name);
inline constexpr size_t kMaxMidiMapBytes = size_t{4} << 20;
inline constexpr size_t kMaxMidiMapLine = size_t{1} << 20;
// The same from a regular file of at most kMaxMidiMapBytes, lines of at most
// kMaxMidiMapLine; line 0 when it cannot be read.
MidiMapFile readMidiMapFile(const std::string& path);
// The map as a file that parseMidiMap reads back to the same bindings.
std::string formatMidiMap(const MidiMap& map);
// The path a map is saved to: as given, with ".midimap" added when its file
// name has no extension.
std::string midiMapPathFor(const std::string& path);
// Writes formatMidiMap in place of the file at path, whole or not at all;
// false with the reason in error.
bool writeMidiMapFile(const MidiMap& map, const std::string& path, std::string& error);
