/*
 * Keeps the table that turns MIDI messages into controller actions, and reads and writes it as
 * text. A message from decodeMidi is looked up by translate through find. A map file is read whole
 * by readMidiMapFile, cut into lines by parseMidiMap and handed as words to parseLine;
 * formatMidiMap puts the same grammar out again for writeMidiMapFile. Bindings are told apart by
 * source, number and channel, a negative channel standing for any channel.
 */
#include "controllers/midi_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "controllers/key_names.h"
#include "matrix/key_layout.h"
#include "matrix/whole_file.h"

// The first byte must be a status byte (high bit set), so data bytes alone give nothing, as does a
// message too short for its type. The low four bits are the channel: 0x91 0x3C 0x00 is note 60 on
// channel 1, counted from 0.
std::optional<MidiMessage> decodeMidi(const uint8_t* bytes, size_t size) {
  if (size == 0 || (bytes[0] & 0x80) == 0) return std::nullopt;
  const int type = bytes[0] & 0xF0;
  MidiMessage m;
  m.channel = bytes[0] & 0x0F;
  auto data = [&](size_t i) { return static_cast<int>(bytes[i] & 0x7F); };
  switch (type) {
    case 0x80:
    case 0x90:
      if (size < 3) return std::nullopt;
      m.source = MidiSource::Note;
      m.number = data(1);
      // A note-off's release velocity is discarded, so a note-off and a note-on of velocity 0 both
      // come out with value 0.
      m.value = type == 0x80 ? 0 : data(2);
      return m;
    case 0xB0:
      if (size < 3) return std::nullopt;
      m.source = MidiSource::Cc;
      m.number = data(1);
      m.value = data(2);
      return m;
    case 0xC0:
      if (size < 2) return std::nullopt;
      m.source = MidiSource::Program;
      m.number = data(1);
      return m;
    default:
      return std::nullopt;
  }
}

// A binding for the exact channel wins wherever it stands in the list; one for any channel is
// remembered and returned after the whole list has been searched. The pointer leads into
// bindings_, so it must be used before the next bind or unbind.
const MidiBinding* MidiMap::find(MidiSource source, int number, int channel) const {
  const MidiBinding* any = nullptr;
  for (const MidiBinding& b : bindings_) {
    if (b.source != source || b.number != number) continue;
    if (b.channel == channel) return &b;
    if (b.channel < 0) any = &b;
  }
  return any;
}

// The same source, number and channel replace the old target in place, so the binding keeps its
// position in the written file and find never has two equals to choose between.
void MidiMap::bind(const MidiBinding& binding) {
  for (MidiBinding& b : bindings_) {
    if (b.source == binding.source && b.number == binding.number && b.channel == binding.channel) {
      b = binding;
      return;
    }
  }
  bindings_.push_back(binding);
}

// Removes the bindings for this message on every channel, not just the one for any channel.
void MidiMap::unbind(MidiSource source, int number) {
  std::erase_if(bindings_, [&](const MidiBinding& b) { return b.source == source && b.number == number; });
}

std::optional<ControllerAction> MidiMap::translate(const MidiMessage& m) const {
  const MidiBinding* b = find(m.source, m.number, m.channel);
  if (!b) return std::nullopt;
  // Design note: a control change bound to a key presses it at 64 and above
  // and releases it below, as sustain pedals and pad buttons send 127 and 0.
  const bool on = m.source == MidiSource::Program || m.value >= 64 || m.noteOn();
  switch (b->target.kind) {
    case MidiTarget::Kind::Key:
      if (m.source == MidiSource::Note) return ControllerAction::key(b->target.value, m.noteOn());
      if (m.source == MidiSource::Cc) return ControllerAction::key(b->target.value, on);
      // A program change has no release to follow it, so a key pressed by one would stay down.
      return std::nullopt;
    // Adding 63, half of 127, before the division rounds to the nearest level: 64 gives (1984 +
    // 63) / 127 = 16, where plain division would give 15.
    case MidiTarget::Kind::Mix:
      if (m.source != MidiSource::Cc) return std::nullopt;
      // 0..127 onto 0..31, rounded, so that both ends are reached.
      return ControllerAction::mix((m.value * kMixLevelMax + 63) / 127);
    case MidiTarget::Kind::Master:
      if (m.source != MidiSource::Cc) return std::nullopt;
      // 0..127 onto 0..255, rounded, so that both ends are reached.
      return ControllerAction::master((m.value * kMasterLevelFull + 63) / 127);
    case MidiTarget::Kind::Bank:
      // A bank is chosen on the press alone: a note-off, or a control value below 64, yields no
      // action, so letting go of a pad does not choose the bank a second time.
      if (!on || (m.source == MidiSource::Note && !m.noteOn())) return std::nullopt;
      return ControllerAction::bank(b->target.value);
  }
  return std::nullopt;
}

MidiMap defaultMidiMap() {
  MidiMap map;
  auto key = [&](int note, int scan) { map.bind({MidiSource::Note, note, -1, {MidiTarget::Kind::Key, scan}}); };
  // The note ranges adjoin: forty performance keys take 36 to 75, the modifiers 76 to 83, the
  // arrows 84 to 87. If one range grew into the next, bind would replace the earlier mapping
  // without a word.
  for (int i = 0; i < kPerformanceKeys; ++i) key(36 + i, scanOfKeyIndex(static_cast<unsigned>(i)));
  constexpr int modifiers[] = {dik::Tab,      dik::LShift,   dik::RShift, dik::Return,
                               dik::LControl, dik::RControl, dik::Space,  dik::Back};
  for (int i = 0; i < 8; ++i) key(76 + i, modifiers[i]);
  constexpr int arrows[] = {dik::Left, dik::Right, dik::Up, dik::Down};
  for (int i = 0; i < 4; ++i) key(84 + i, arrows[i]);
  key(88, kPanicKey);
  key(89, kBlackoutKey);
  map.bind({MidiSource::Cc, 1, -1, {MidiTarget::Kind::Mix, 0}});
  map.bind({MidiSource::Cc, 7, -1, {MidiTarget::Kind::Master, 0}});
  for (int bank = 0; bank < kBanks; ++bank) map.bind({MidiSource::Program, bank, -1, {MidiTarget::Kind::Bank, bank}});
  return map;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The whole word must be the number: "12x" stops short of the end, "+5" is not accepted by
// from_chars, and a value too large for int comes back as an error.
std::optional<int> numberIn(const std::string& word, int lo, int hi) {
  int n = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size() || n < lo || n > hi) return std::nullopt;
  return n;
}

// Splitting at whitespace also drops the carriage return of a line ending in CR LF; a blank line
// gives an empty list.
std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  std::istringstream in{std::string(line)};
  while (in >> word) words.push_back(word);
  return words;
}

// One line's binding, or the reason it is not one.
std::optional<MidiBinding> parseLine(const std::vector<std::string>& w, std::string& error) {
  // w must hold at least one word; parseMidiMap skips lines without any. From here i is the next
  // word to read, and it is checked against the size before each use.
  MidiBinding b;
  const std::string kind = lower(w[0]);
  if (kind == "note") b.source = MidiSource::Note;
  else if (kind == "cc") b.source = MidiSource::Cc;
  else if (kind == "program") b.source = MidiSource::Program;
  else {
    error = "a line starts with note, cc or program, not " + w[0];
    return std::nullopt;
  }
  size_t i = 1;
  const auto number = i < w.size() ? numberIn(w[i], 0, 127) : std::nullopt;
  if (!number) {
    error = kind + " needs a number from 0 to 127";
    return std::nullopt;
  }
  b.number = *number;
  ++i;
  if (i < w.size() && lower(w[i]) == "channel") {
    const auto channel = i + 1 < w.size() ? numberIn(w[i + 1], 1, 16) : std::nullopt;
    if (!channel) {
      error = "channel needs a number from 1 to 16";
      return std::nullopt;
    }
    // Files count channels from 1 to 16, while bindings use 0 to 15 as decodeMidi does.
    b.channel = *channel - 1;
    i += 2;
  }
  if (i >= w.size()) {
    error = "a key, scan N, mix, master or bank N must follow";
    return std::nullopt;
  }
  const std::string target = lower(w[i]);
  // The number of words the target takes up: 1 for a bare word, 2 when a number follows it.
  size_t used = 1;
  if (target == "mix") {
    if (b.source != MidiSource::Cc) {
      error = "mix is for cc lines";
      return std::nullopt;
    }
    b.target = {MidiTarget::Kind::Mix, 0};
  } else if (target == "master") {
    if (b.source != MidiSource::Cc) {
      error = "master is for cc lines";
      return std::nullopt;
    }
    b.target = {MidiTarget::Kind::Master, 0};
  } else if (target == "bank") {
    const auto bank = i + 1 < w.size() ? numberIn(w[i + 1], 0, kBanks - 1) : std::nullopt;
    if (!bank) {
      error = "bank needs a number from 0 to 11";
      return std::nullopt;
    }
    b.target = {MidiTarget::Kind::Bank, *bank};
    used = 2;
  } else if (b.source == MidiSource::Program) {
    // This case stands after bank and ahead of scan and the key names, so a program line cannot be
    // bound to a key, which translate would ignore.
    error = "program lines take only bank N";
    return std::nullopt;
  } else if (target == "scan") {
    const auto scan = i + 1 < w.size() ? numberIn(w[i + 1], 1, 255) : std::nullopt;
    if (!scan) {
      error = "scan needs a number from 1 to 255";
      return std::nullopt;
    }
    b.target = {MidiTarget::Kind::Key, *scan};
    used = 2;
  } else if (const auto scan = scanOfKeyName(w[i])) {
    b.target = {MidiTarget::Kind::Key, *scan};
  } else {
    error = "unknown key: " + w[i];
    return std::nullopt;
  }
  // "cc 20 channel 3 bank 4" has six words: i is 4 at the target and used is 2, so nothing is left
  // over.
  if (i + used != w.size()) {
    error = "unexpected words after the mapping: " + w[i + used];
    return std::nullopt;
  }
  return b;
}

// These words must stay the ones parseLine accepts, or a written map could not be read again.
const char* sourceWord(MidiSource s) {
  switch (s) {
    case MidiSource::Note: return "note";
    case MidiSource::Cc: return "cc";
    case MidiSource::Program: return "program";
  }
  return "note";
}

}  // namespace

// All or nothing: the first bad line empties the map and ends the reading, with the name and the
// line number, counted from 1, in the error.
MidiMapFile parseMidiMap(std::string_view text, const std::string& name) {
  MidiMapFile file;
  int number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    // The last line may lack its newline: find then gives npos, which min brings down to the
    // text's size, and the loop ends after that line. Empty text makes one pass with no words.
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::vector<std::string> words = wordsOf(line);
    if (!words.empty()) {
      std::string error;
      const auto binding = parseLine(words, error);
      if (binding) {
        // find prefers the exact channel, so a match on another channel means none for this one.
        const MidiBinding* before = file.map.find(binding->source, binding->number, binding->channel);
        // A line for any channel and one for channel 2 may stand together, since their channels
        // differ. An exact repeat is refused here because bind would quietly let the later line
        // win.
        if (before && before->channel == binding->channel) error = "a second mapping of the same message";
      }
      if (!error.empty()) {
        file.map = MidiMap{};
        file.error = name + ":" + std::to_string(number) + ": " + error;
        return file;
      }
      file.map.bind(*binding);
    }
    if (end == text.size()) break;
  }
  return file;
}

// Design note: a MIDI map is a short text file, so only a regular file is
// read (opened without waiting, so a FIFO cannot hold start-up), at most
// kMaxMidiMapBytes in all and kMaxMidiMapLine a line; past either, or for a
// folder, a device or a pipe, the file is refused with a line-0 (or the long
// line's) error.
MidiMapFile readMidiMapFile(const std::string& path) {
  MidiMapFile f;
  auto fail = [&](int line, const char* what) {
    f.error = path + ":" + std::to_string(line) + ": " + what;
    return f;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(0, "cannot be read");
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so the file checked is the file
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // st starts zeroed, so if fstat itself fails the message is the one for a file that is not
    // regular.
    return fail(0, S_ISDIR(st.st_mode) ? "cannot be read: a folder" : "cannot be read: not a regular file");
  }
  std::string text;
  // lineStart and lines carry over from one read to the next, so a line spread over several
  // buffers is measured whole.
  size_t lineStart = 0;
  int lines = 1;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail(0, "cannot be read");
    }
    if (n == 0) break;
    const size_t from = text.size();
    text.append(buf, static_cast<size_t>(n));
    bool tooLong = false;
    for (size_t i = from; i < text.size(); ++i) {
      if (text[i] != '\n') continue;
      tooLong = i - lineStart > kMaxMidiMapLine;
      // Leaving before lines is raised keeps it at the number of the long line, which the error
      // then names.
      if (tooLong) break;
      lineStart = i + 1;
      ++lines;
    }
    // The second test covers the line still without its newline, so an endless line is refused
    // during the reading, not after it.
    if (tooLong || text.size() - lineStart > kMaxMidiMapLine) {
      ::close(fd);
      return fail(lines, "a line longer than 1 MB");
    }
    // Bytes read are counted rather than st_size, so a file that grows meanwhile is held to the
    // limit too; text passes it by at most one buffer.
    if (text.size() > kMaxMidiMapBytes) {
      ::close(fd);
      return fail(0, "longer than 4 MB");
    }
  }
  ::close(fd);
  return parseMidiMap(text, path);
}

std::string formatMidiMap(const MidiMap& map) {
  // The leading # makes parseMidiMap skip this line when the file is read back.
  std::string out = "# Velmora MIDI map: note|cc|program NUMBER [channel 1..16] KEY | scan N | mix | master | bank N\n";
  for (const MidiBinding& b : map.bindings()) {
    out += sourceWord(b.source);
    out += " " + std::to_string(b.number);
    if (b.channel >= 0) out += " channel " + std::to_string(b.channel + 1);
    switch (b.target.kind) {
      case MidiTarget::Kind::Key: {
        const std::string name = keyNameOfScan(b.target.value);
        // A scan code without a name goes out as scan N, the form parseLine takes for keys that
        // have no word.
        out += name.empty() ? " scan " + std::to_string(b.target.value) : " " + name;
        break;
      }
      case MidiTarget::Kind::Mix: out += " mix"; break;
      case MidiTarget::Kind::Master: out += " master"; break;
      case MidiTarget::Kind::Bank: out += " bank " + std::to_string(b.target.value); break;
    }
    out += "\n";
  }
  return out;
}

// A save cut off on its way (a full disk, the process killed at exit) leaves
// the map that was there, not the part written.
bool writeMidiMapFile(const MidiMap& map, const std::string& path, std::string& error) {
  // An empty result from replaceWholeFile counts as success; error is set on failure alone.
  if (replaceWholeFile(path, formatMidiMap(map)).empty()) return true;
  error = path + ": cannot be written";
  return false;
}

// Just the part after the last slash is searched for a dot, so one in a folder's name does not
// count: "a.b/show" becomes "a.b/show.midimap", "show.txt" stays as it is, and ".show" becomes
// ".show.midimap".
std::string midiMapPathFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A leading dot is a hidden file's name, not its extension.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) return path;
  return path + ".midimap";
}
