/*
 * Exercises the path from a text map or the built-in one to the controller action that a MIDI
 * message yields. Map text is parsed into bindings, raw bytes are decoded into a message, and the
 * map looks that message up to give a key, bank, mix or master action. Further tests write and
 * read maps on disk with files that must be refused, teach a translator new bindings, and have it
 * release held keys. The translator keeps state between calls, so the order of its calls matters
 * in those tests; the map lookups are independent of one another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>

#include "controllers/key_names.h"
#include "controllers/midi_map.h"
#include "controllers/midi_translator.h"
#include "file_size_limit.h"
#include "matrix/key_layout.h"

namespace {

using Kind = MidiTarget::Kind;

// Runs one raw message through decoding and then lookup. An empty result therefore has two causes:
// the bytes do not decode, or no binding in the map gives an action for them. Tests that expect an
// empty result rely on this.
std::optional<ControllerAction> play(const MidiMap& map, std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> b(bytes);
  const auto m = decodeMidi(b.data(), b.size());
  return m ? map.translate(*m) : std::nullopt;
}

}  // namespace

TEST(MidiMapFile, GoodLines) {
  struct Case {
    const char* line;
    MidiBinding binding;
  };
  // A binding reads source, number, channel, then target kind and value. Channels are written 1 to
  // 16 but held as 0 to 15, so "channel 10" becomes 9, and a line without a channel holds -1,
  // which stands for any channel. Words are matched whatever their case, and tabs, repeated spaces
  // and a trailing # comment are accepted.
  const Case cases[] = {
      {"note 36 1", {MidiSource::Note, 36, -1, {Kind::Key, 2}}},
      {"NOTE 40 q", {MidiSource::Note, 40, -1, {Kind::Key, 16}}},
      {"note 0 channel 1 ;", {MidiSource::Note, 0, 0, {Kind::Key, 39}}},
      {"note 127 channel 16 /", {MidiSource::Note, 127, 15, {Kind::Key, 53}}},
      {"cc 64 lshift", {MidiSource::Cc, 64, -1, {Kind::Key, dik::LShift}}},
      {"cc 7 channel 10 mix  # the fader", {MidiSource::Cc, 7, 9, {Kind::Mix, 0}}},
      {"cc 20 bank 11", {MidiSource::Cc, 20, -1, {Kind::Bank, 11}}},
      {"program 3 bank 3", {MidiSource::Program, 3, -1, {Kind::Bank, 3}}},
      {"note 90 scan 157", {MidiSource::Note, 90, -1, {Kind::Key, 157}}},
      {"\tnote   91\tRCTRL  ", {MidiSource::Note, 91, -1, {Kind::Key, dik::RControl}}},
      {"note 92 capslock", {MidiSource::Note, 92, -1, {Kind::Key, dik::Capital}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const MidiMapFile f = parseMidiMap(c.line, "m.txt");
    ASSERT_TRUE(f.ok()) << f.error;
    // The size is asserted before the first element is read, since indexing an empty vector would
    // be undefined.
    ASSERT_EQ(f.map.bindings().size(), 1u);
    EXPECT_EQ(f.map.bindings()[0], c.binding);
  }
}

TEST(MidiMapFile, BadLinesNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"pitch 3 1", "m.txt:1: a line starts with note, cc or program, not pitch"},
      {"note", "m.txt:1: note needs a number from 0 to 127"},
      {"note 128 1", "m.txt:1: note needs a number from 0 to 127"},
      {"note -1 1", "m.txt:1: note needs a number from 0 to 127"},
      {"note 3x 1", "m.txt:1: note needs a number from 0 to 127"},
      {"# ok\n\nnote 36 channel 0 1", "m.txt:3: channel needs a number from 1 to 16"},
      {"note 36 channel 17 1", "m.txt:1: channel needs a number from 1 to 16"},
      {"note 36", "m.txt:1: a key, scan N, mix, master or bank N must follow"},
      {"note 36 channel 2", "m.txt:1: a key, scan N, mix, master or bank N must follow"},
      {"note 36 mix", "m.txt:1: mix is for cc lines"},
      {"note 36 master", "m.txt:1: master is for cc lines"},
      {"program 3 master", "m.txt:1: master is for cc lines"},
      {"cc 1 bank 12", "m.txt:1: bank needs a number from 0 to 11"},
      {"cc 1 bank", "m.txt:1: bank needs a number from 0 to 11"},
      {"program 1 Q", "m.txt:1: program lines take only bank N"},
      {"note 36 scan 0", "m.txt:1: scan needs a number from 1 to 255"},
      {"note 36 scan 256", "m.txt:1: scan needs a number from 1 to 255"},
      {"note 36 F3", "m.txt:1: unknown key: F3"},
      {"note 36 Q W", "m.txt:1: unexpected words after the mapping: W"},
      {"note 36 mix2", "m.txt:1: unknown key: mix2"},
      {"note 36 Q\nnote 36 W", "m.txt:2: a second mapping of the same message"},
      {"cc 1 channel 3 mix\ncc 1 channel 3 Q", "m.txt:2: a second mapping of the same message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MidiMapFile f = parseMidiMap(c.text, "m.txt");
    EXPECT_EQ(f.error, c.error);
    // One bad line empties the whole map. In "note 36 Q\nnote 36 W" the first line is good by
    // itself, yet no binding is kept, so a caller cannot end up with half a map.
    EXPECT_TRUE(f.map.bindings().empty());
  }
}

// The low four bits of the status byte are the channel counted from 0, so 0x99 is a note on
// channel 10 and gets SPACE, while 0x90 and 0x9F fall back to the line without a channel and get
// Q. The specific binding wins although it stands second. The trailing \r\n shows that Windows
// line ends are accepted.
TEST(MidiMapFile, OneMessageOnItsOwnChannelAndOnAnyOther) {
  const MidiMapFile f = parseMidiMap("note 36 Q\nnote 36 channel 10 SPACE\r\n", "m.txt");
  ASSERT_TRUE(f.ok()) << f.error;
  EXPECT_EQ(play(f.map, {0x99, 36, 100}), ControllerAction::key(dik::Space, true));
  EXPECT_EQ(play(f.map, {0x90, 36, 100}), ControllerAction::key(16, true));
  EXPECT_EQ(play(f.map, {0x9F, 36, 100}), ControllerAction::key(16, true));
}

TEST(MidiMapFile, WrittenMapReadsBackTheSame) {
  MidiMap map = defaultMidiMap();
  map.bind({MidiSource::Note, 100, 4, {Kind::Key, 99}});  // a scan code without a name
  map.bind({MidiSource::Cc, 64, 0, {Kind::Key, dik::Back}});
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmora_midi_map_test.txt";
  std::string error;
  ASSERT_TRUE(writeMidiMapFile(map, path.string(), error)) << error;
  const MidiMapFile back = readMidiMapFile(path.string());
  // The file goes before the assertions, so a failed one, which leaves the test at once, does not
  // leave it behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(back.map.bindings(), map.bindings());

  EXPECT_EQ(readMidiMapFile("/nonexistent/velmora.map").error, "/nonexistent/velmora.map:0: cannot be read");
  EXPECT_FALSE(writeMidiMapFile(map, "/nonexistent/velmora.map", error));
  EXPECT_EQ(error, "/nonexistent/velmora.map: cannot be written");
}

// A write cut off on its way (a file-size limit stands in for a full disk)
// leaves the map that was at the path, whole, and no temporary beside it.
TEST(MidiMapFile, AWriteCutOffKeepsTheOldMap) {
  namespace fs = std::filesystem;
  // The process id keeps runs side by side out of each other's folder. The folder also has to be
  // this test's own, because the loop at the end takes anything in it besides the map for a
  // leftover.
  const fs::path dir = fs::temp_directory_path() / ("velmora_midi_map_cut_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "velmora.midimap").string();
  const std::string old = "note 36 1\n";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
  // the old map is on disk before the write that gets cut off.
  std::ofstream(path) << old;
  const MidiMap map = defaultMidiMap();
  // The new map must be longer than the 64-byte limit. A shorter one would be written in full and
  // the test would cut nothing off.
  ASSERT_GT(formatMidiMap(map).size(), 64u);

  std::string error;
  // Starts as true so that the later check passes only if the callback ran and the write itself
  // returned false.
  bool written = true;
  ASSERT_TRUE(testsupport::withFileSizeLimit(64, [&] { written = writeMidiMapFile(map, path, error); }));

  EXPECT_FALSE(written);
  EXPECT_EQ(error, path + ": cannot be written");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "velmora.midimap") << "left behind: " << e.path();
  fs::remove_all(dir);
}

// Only a regular file of bounded size is read, and nothing waits: a folder, a
// device, a FIFO with no writer, a file too long or a line too long are
// refused with the reason.
TEST(MidiMapFile, OnlyABoundedRegularFileIsRead) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("velmora_midi_map_bounds_" + std::to_string(::getpid()));
  // Creates the parent as well, and gives the folder a map-like name, so that it is refused for
  // what it is and not for how it is called.
  fs::create_directories(dir / "folder.map");
  const std::string fifo = (dir / "fifo.map").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir / "big.map").string();
  {
    std::ofstream out(big, std::ios::binary);
    const std::string line = "# " + std::string(1000, 'x') + "\n";
    // Writes one line more than the quotient, so the file ends up past the limit whatever the
    // remainder. Each line has 1003 bytes: a limit of 10000 would give a quotient of 9, hence 10
    // lines and 10030 bytes.
    for (size_t n = 0; n <= kMaxMidiMapBytes / line.size(); ++n) out << line;
  }
  const std::string longLine = (dir / "long-line.map").string();
  // The second line is two characters over the limit because of its "# ". It is a comment, so the
  // length rule covers lines that carry no mapping too, and the valid first line makes the
  // expected line number 2.
  std::ofstream(longLine, std::ios::binary) << "note 36 1\n# " << std::string(kMaxMidiMapLine, 'x') << "\n";
  const std::string folder = (dir / "folder.map").string();
  const struct {
    std::string path, error;
  } cases[] = {
      {folder, folder + ":0: cannot be read: a folder"},
      {"/dev/zero", "/dev/zero:0: cannot be read: not a regular file"},
      {fifo, fifo + ":0: cannot be read: not a regular file"},
      {big, big + ":0: longer than 4 MB"},
      {longLine, longLine + ":2: a line longer than 1 MB"},
  };
  for (const auto& c : cases) {
    // The read runs on a thread of its own so that one that blocks shows up as a timeout. A future
    // from std::async waits for its task in get() and in its destructor, so a read stuck on the
    // FIFO has to be released before the loop can go on.
    auto read = std::async(std::launch::async, [&] { return readMidiMapFile(c.path).error; });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": the read is still waiting";
      std::ofstream(fifo) << "";  // a writer that ends the wait
    }
    EXPECT_EQ(read.get(), c.error);
  }
  fs::remove_all(dir);
}

// Notes 36 to 75 play the forty keys, 76 to 83 the modifiers, 84 to 87 the arrows, 88 panic and 89
// blackout. Notes 35 and 90 lie just outside and must give nothing. The status bytes vary in their
// low four bits to show that the channel makes no difference.
TEST(DefaultMidiMap, PlaysTheFortyKeysModifiersArrowsMixAndBanksOnAnyChannel) {
  const MidiMap map = defaultMidiMap();
  for (int i = 0; i < 40; ++i) {
    const uint8_t note = static_cast<uint8_t>(36 + i);
    const int scan = scanOfKeyIndex(static_cast<unsigned>(i));
    EXPECT_EQ(play(map, {0x90, note, 100}), ControllerAction::key(scan, true)) << i;
    EXPECT_EQ(play(map, {0x80, note, 100}), ControllerAction::key(scan, false)) << i;
    EXPECT_EQ(play(map, {0x95, note, 0}), ControllerAction::key(scan, false)) << "velocity 0 releases";
  }
  // The position in the array is the note's offset from 76, so the order is part of what is
  // checked: Tab is note 76 and Back note 83.
  const int modifiers[] = {dik::Tab, dik::LShift, dik::RShift, dik::Return, dik::LControl, dik::RControl, dik::Space, dik::Back};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(play(map, {0x9A, static_cast<uint8_t>(76 + i), 1}), ControllerAction::key(modifiers[i], true));
  const int arrows[] = {dik::Left, dik::Right, dik::Up, dik::Down};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(play(map, {0x90, static_cast<uint8_t>(84 + i), 64}), ControllerAction::key(arrows[i], true));
  EXPECT_EQ(play(map, {0x90, 88, 100}), ControllerAction::key(kPanicKey, true));
  EXPECT_EQ(play(map, {0x90, 89, 100}), ControllerAction::key(kBlackoutKey, true));
  EXPECT_FALSE(play(map, {0x90, 35, 100}));
  EXPECT_FALSE(play(map, {0x90, 90, 100}));
  // CC 7 the master level, both ends reached.
  EXPECT_EQ(play(map, {0xB0, 7, 0}), ControllerAction::master(0));
  EXPECT_EQ(play(map, {0xB5, 7, 127}), ControllerAction::master(255));
  // Values 0 to 127 are stretched to 0 to 255 and rounded to the nearest: 64 * 255 / 127 is about
  // 128.5 and gives 129, where cutting off the fraction would give 128.
  EXPECT_EQ(play(map, {0xB0, 7, 64}), ControllerAction::master(129));

  EXPECT_EQ(play(map, {0xB0, 1, 0}), ControllerAction::mix(0));
  EXPECT_EQ(play(map, {0xB3, 1, 127}), ControllerAction::mix(31));
  // The same rounding on the 0 to 31 mix range: 64 * 31 / 127 is about 15.6 and gives 16.
  EXPECT_EQ(play(map, {0xB0, 1, 64}), ControllerAction::mix(16));
  EXPECT_FALSE(play(map, {0xB0, 2, 64}));

  // A program change carries a single data byte, the program number, which is the bank here.
  // Twelve banks exist, so program 12 is the first one without a binding.
  for (int bank = 0; bank < 12; ++bank) EXPECT_EQ(play(map, {0xC7, static_cast<uint8_t>(bank)}), ControllerAction::bank(bank));
  EXPECT_FALSE(play(map, {0xC0, 12}));
}

TEST(MidiDecoding, OnlyWholeChannelMessagesOfTheThreeKinds) {
  // In order: nothing at all, a note and a control change without their last byte, a program
  // change without its number, data with no status byte in front, pitch bend, a clock byte, a
  // system exclusive message, and polyphonic aftertouch. The first five are incomplete, the other
  // four are kinds the map has no use for.
  const std::vector<std::vector<uint8_t>> refused = {
      {}, {0x90, 36}, {0xB0, 1}, {0xC0}, {0x24, 100}, {0xE0, 0, 64}, {0xF8}, {0xF0, 1, 2, 0xF7}, {0xA0, 36, 5}};
  for (const auto& b : refused) EXPECT_FALSE(decodeMidi(b.data(), b.size())) << b.size();
  const uint8_t cc[] = {0xB4, 7, 99};
  const auto m = decodeMidi(cc, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->source, MidiSource::Cc);
  EXPECT_EQ(m->channel, 4);
  EXPECT_EQ(m->number, 7);
  EXPECT_EQ(m->value, 99);
}

// A control change has no separate release message, so its value decides: 64 and up counts as a
// press, 63 and below as a release. A bank target acts on the press alone, which is why value 0 on
// controller 11 yields no action.
TEST(MidiDecoding, ControlChangeOnAKeyPressesAtSixtyFourAndReleasesBelow) {
  const MidiMapFile f = parseMidiMap("cc 64 SPACE\nnote 10 bank 4\ncc 11 bank 5", "m");
  ASSERT_TRUE(f.ok()) << f.error;
  EXPECT_EQ(play(f.map, {0xB0, 64, 64}), ControllerAction::key(dik::Space, true));
  EXPECT_EQ(play(f.map, {0xB0, 64, 63}), ControllerAction::key(dik::Space, false));
  EXPECT_EQ(play(f.map, {0x90, 10, 1}), ControllerAction::bank(4));
  EXPECT_FALSE(play(f.map, {0x80, 10, 1})) << "a note off selects nothing";
  EXPECT_EQ(play(f.map, {0xB0, 11, 127}), ControllerAction::bank(5));
  EXPECT_FALSE(play(f.map, {0xB0, 11, 0}));
}

// Going from code to name and back also catches two codes that share a name, since the name could
// lead back to just one of them. Codes without a name are skipped.
TEST(KeyNames, EveryNamedKeyReadsBack) {
  for (int scan = 1; scan < 256; ++scan) {
    const std::string name = keyNameOfScan(scan);
    if (!name.empty()) {
      EXPECT_EQ(scanOfKeyName(name), scan) << name;
    }
  }
  EXPECT_EQ(keyNameOfScan(2), "1");
  EXPECT_EQ(keyNameOfScan(53), "/");
  EXPECT_EQ(scanOfKeyName("backspace"), dik::Back);
  EXPECT_FALSE(scanOfKeyName("-"));
  EXPECT_FALSE(scanOfKeyName(""));
}

// Learning takes two steps: a key press arms the key, then the next suitable message is bound to
// it and swallowed, which disarms it again. Sending the same message a second time therefore shows
// the new binding at work. Note 60 starts out as key index 24, as the default map begins at note
// 36.
TEST(MidiLearning, AKeyThenANoteBindsTheNoteInsteadOfPlayingIt) {
  MidiTranslator t;
  const uint8_t note60On[] = {0x93, 60, 90};
  const uint8_t note60Off[] = {0x83, 60, 0};
  EXPECT_EQ(t.translate(note60On, 3), ControllerAction::key(scanOfKeyIndex(24), true)) << "the default map first";

  t.keyPressed(dik::Space);
  EXPECT_EQ(t.armedKey(), 0) << "no arming while learning is off";
  t.setLearning(true);
  const uint8_t program[] = {0xC0, 2};
  t.keyPressed(dik::Space);
  EXPECT_EQ(t.translate(program, 2), ControllerAction::bank(2)) << "a program change teaches nothing";
  EXPECT_FALSE(t.translate(note60On, 3)) << "the teaching note is not played";
  EXPECT_EQ(t.learnedCount(), 1);
  EXPECT_EQ(t.armedKey(), 0);
  // The release already follows the new binding, although the teaching press gave no action.
  EXPECT_EQ(t.translate(note60Off, 3), ControllerAction::key(dik::Space, false));
  const uint8_t otherChannel[] = {0x9C, 60, 1};
  EXPECT_EQ(t.translate(otherChannel, 3), ControllerAction::key(dik::Space, true)) << "bound on any channel";

  // F-keys teach their bank, the mix keys a knob.
  t.keyPressed(dik::F1 + 4);
  const uint8_t note61[] = {0x90, 61, 100};
  EXPECT_FALSE(t.translate(note61, 3));
  EXPECT_EQ(t.translate(note61, 3), ControllerAction::bank(4));
  // An arrow key stands for the mix level here, so the control change taught to it gives a level
  // instead of a key press: 127 reaches the top, 31.
  t.keyPressed(dik::Up);
  const uint8_t knob[] = {0xB0, 21, 127};
  EXPECT_FALSE(t.translate(knob, 3));
  EXPECT_EQ(t.translate(knob, 3), ControllerAction::mix(31));
  // A channel-bound mapping of the message gives way to the learned one.
  t.setMap(parseMidiMap("note 70 channel 1 Q", "m").map);
  t.keyPressed(30);
  const uint8_t note70[] = {0x90, 70, 100};
  EXPECT_FALSE(t.translate(note70, 3));
  EXPECT_EQ(t.translate(note70, 3), ControllerAction::key(30, true));
  // One binding left means that the old one was replaced. Had the channel 1 line stayed, it would
  // win over the learned any-channel binding and note 70 on channel 1 would still play Q.
  EXPECT_EQ(t.map().bindings().size(), 1u);

  t.setLearning(false);
  t.keyPressed(16);
  // With learning off, the press of key 16 arms nothing, so the note plays what it was taught
  // before instead of being bound anew.
  EXPECT_EQ(t.translate(note70, 3), ControllerAction::key(30, true));
}

// All Notes Off and All Sound Off let go every key the channel's notes and
// controls hold, on that channel only, and then do what the map says.
TEST(MidiPanic, AllNotesOffAndAllSoundOffReleaseTheChannelsKeys) {
  // Controllers 123 and 120 are All Notes Off and All Sound Off. Each gets a fresh translator, so
  // that no key held in the first round can show up among the releases of the second.
  for (const uint8_t cc : {uint8_t{123}, uint8_t{120}}) {
    MidiTranslator t;
    using V = std::vector<ControllerAction>;
    const auto send = [&t](std::initializer_list<uint8_t> bytes) {
      const std::vector<uint8_t> b(bytes);
      // Returns a list, as one message can release several keys at once.
      return t.translateAll(b.data(), b.size());
    };
    EXPECT_EQ(send({0x90, 36, 100}), (V{ControllerAction::key(2, true)}));   // "1" on channel 1
    EXPECT_EQ(send({0x90, 46, 100}), (V{ControllerAction::key(16, true)}));  // "Q"
    EXPECT_EQ(send({0x80, 46, 0}), (V{ControllerAction::key(16, false)}));   // let go already
    EXPECT_EQ(send({0x90, 77, 100}), (V{ControllerAction::key(dik::LShift, true)}));
    EXPECT_EQ(send({0x91, 56, 100}), (V{ControllerAction::key(30, true)}));  // "A" on channel 2
    // Q is absent from the releases because its own note off came earlier. Key 30 is absent
    // because channel 2 holds it, and it goes only with the message sent on that channel.
    EXPECT_EQ(send({0xB0, cc, 0}), (V{ControllerAction::key(2, false), ControllerAction::key(dik::LShift, false)}))
        << int(cc);
    EXPECT_EQ(send({0xB0, cc, 0}), V{}) << "nothing is held any more";
    EXPECT_EQ(send({0xB1, cc, 0}), (V{ControllerAction::key(30, false)})) << int(cc);
    EXPECT_EQ(send({0x90, 36, 100}), (V{ControllerAction::key(2, true)})) << "it plays on afterwards";
  }
}

// An extension that was given stays, whichever it is, so show.txt does not become
// show.txt.midimap. Only the last part of the path decides whether there is one.
TEST(MidiMapFile, SavedWithItsExtensionWhenNoneIsGiven) {
  const struct {
    const char* given;
    const char* saved;
  } cases[] = {
      {"/maps/show", "/maps/show.midimap"},
      {"/maps/show.txt", "/maps/show.txt"},
      {"/maps/show.midimap", "/maps/show.midimap"},
      {"/maps.d/show", "/maps.d/show.midimap"},  // a dot in a folder's name is no extension
      {"/maps/.show", "/maps/.show.midimap"},    // nor a hidden file's leading dot
      {"show", "show.midimap"},
  };
  for (const auto& c : cases) EXPECT_EQ(midiMapPathFor(c.given), c.saved) << c.given;
}
