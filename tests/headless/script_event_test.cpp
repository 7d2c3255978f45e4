/*
 * Tests the text form of a script: parseEvents turns lines of JSON into ScriptEvents,
 * readEventsFile does so from a path, and formatEvent writes an event back as one line. Parsing is
 * all or nothing: the first bad line gives an error that starts with the file's name and the
 * line's number, and the event list is empty. The round trips parse, format and parse again, since
 * an event must survive that with the same numbers and the same path bytes. Input paths are
 * expected as absolute ones, so several checks build on the current folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/absolute_path.h"
#include "headless/script_event.h"

namespace {
std::string cwd() { return std::filesystem::current_path().string(); }
}  // namespace

TEST(EventsFile, ReadsEveryKindInFileOrder) {
  // Comment lines, empty lines and lines of blanks give no event, so these fourteen lines hold
  // eleven. Events may share a time, and those that do keep their order in the file.
  const std::string text =
      "# a comment\n"
      "\n"
      "{\"t\":0,\"key\":57,\"down\":true}\n"
      "{\"t\":0,\"fkey\":3}\n"
      "   \n"
      "{\"t\":10,\"click\":[25,263]}\n"
      "{\"t\":10,\"drop\":[\"a.avi\",\"/abs/b.mov\"]}\n"
      "{\"t\":20,\"folder\":{\"row\":1,\"path\":\"clips/\"}}\n"
      "{\"t\":20,\"folder\":{\"row\":2,\"path\":null}}\n"
      "{\"t\":30,\"menu\":32780}\n"
      "{\"t\":30,\"paint\":true}\n"
      "{\"t\":40,\"shot\":\"out.png\"}\n"
      "{\"t\":40,\"preview\":\"out.raw\"}\n"
      "{\"t\":40,\"state\":\"out.json\"}\n";
  const EventsFile f = parseEvents(text, "set.events");
  ASSERT_TRUE(f.ok()) << f.error;
  ASSERT_EQ(f.events.size(), 11u);
  using K = ScriptEvent::Kind;
  const K kinds[] = {K::Key, K::FKey, K::Click, K::Drop, K::Folder, K::Folder, K::Menu, K::Paint, K::Shot, K::Preview, K::State};
  for (size_t i = 0; i < f.events.size(); ++i) EXPECT_EQ(f.events[i].kind, kinds[i]) << i;
  EXPECT_EQ(f.events[0].scan, 57);
  EXPECT_TRUE(f.events[0].down);
  EXPECT_EQ(f.events[1].fkey, 3);
  EXPECT_EQ(f.events[2].x, 25);
  EXPECT_EQ(f.events[2].y, 263);
  // A relative path is joined to the current folder while parsing; one that is already absolute
  // stays as it is.
  EXPECT_EQ(f.events[3].paths, (std::vector<std::string>{cwd() + "/a.avi", "/abs/b.mov"}));
  EXPECT_EQ(f.events[4].row, 1);
  EXPECT_EQ(f.events[4].folder, cwd() + "/clips");
  // A null path is a valid value that leaves the folder unset, unlike a missing path, which is an
  // error.
  EXPECT_FALSE(f.events[5].folder.has_value());
  EXPECT_EQ(f.events[6].menu, 32780);
  // Output paths stay as written: they are not joined to the current folder as dropped files and
  // folders are.
  EXPECT_EQ(f.events[8].output, "out.png");
  EXPECT_EQ(f.events[10].t, 40u);
}

TEST(EventsFile, MalformedLinesAreNamedByFileAndLine) {
  struct Case { const char* line; };
  // Each line breaks a rule of its kind: a missing, negative or fractional time, a wrong type or
  // count, two kinds at once, an unknown name, or a value out of range. For MIDI, 36 is no status
  // byte, which starts at 128, and 128 is no data byte, which ends at 127. The OSC number
  // 4294967296 is 2^32, too large for 32 bits. A tempo of 19.9 is refused, while 20 is read in a
  // later test.
  const Case cases[] = {
      {"not json"},
      {"[1,2]"},
      {"{\"key\":57,\"down\":true}"},
      {"{\"t\":-1,\"paint\":true}"},
      {"{\"t\":1.5,\"paint\":true}"},
      {"{\"t\":0,\"key\":57}"},
      {"{\"t\":0,\"key\":300,\"down\":true}"},
      {"{\"t\":0,\"key\":57,\"down\":1}"},
      {"{\"t\":0,\"fkey\":13}"},
      {"{\"t\":0,\"click\":[1]}"},
      {"{\"t\":0,\"click\":\"1,2\"}"},
      {"{\"t\":0,\"drop\":\"a.avi\"}"},
      {"{\"t\":0,\"drop\":[3]}"},
      {"{\"t\":0,\"folder\":{\"row\":3,\"path\":\"x\"}}"},
      {"{\"t\":0,\"folder\":{\"row\":1}}"},
      {"{\"t\":0,\"paint\":false}"},
      {"{\"t\":0,\"shot\":\"\"}"},
      {"{\"t\":0,\"paint\":true,\"menu\":105}"},
      {"{\"t\":0,\"dance\":true}"},
      {"{\"t\":0,\"paint\":true,\"extra\":1}"},
      {"{\"t\":0,\"midi\":[]}"},
      {"{\"t\":0,\"midi\":[36,100]}"},
      {"{\"t\":0,\"midi\":[144,128,1]}"},
      {"{\"t\":0,\"midi\":[144,36,100,1]}"},
      {"{\"t\":0,\"midi\":[144,36.5,100]}"},
      {"{\"t\":0,\"midi\":\"144 36 100\"}"},
      {"{\"t\":0,\"osc\":[]}"},
      {"{\"t\":0,\"osc\":[\"velmora/key\",2,1]}"},
      {"{\"t\":0,\"osc\":[\"/velmora/key\",\"2\",1]}"},
      {"{\"t\":0,\"osc\":[\"/velmora/key\",2.5,1]}"},
      {"{\"t\":0,\"osc\":[\"/velmora/key\",4294967296]}"},
      {"{\"t\":0,\"osc\":[2,1]}"},
      {"{\"t\":0,\"tempo\":{\"bpm\":19.9,\"beat\":0}}"},
      {"{\"t\":0,\"tempo\":{\"bpm\":1000,\"beat\":0}}"},
      {"{\"t\":0,\"tempo\":{\"bpm\":120}}"},
      {"{\"t\":0,\"tempo\":{\"bpm\":\"120\",\"beat\":0}}"},
      {"{\"t\":0,\"tempo\":{\"bpm\":120,\"beat\":0,\"source\":\"clock\"}}"},
      {"{\"t\":0,\"tempo\":{\"bpm\":120,\"beat\":0,\"phase\":1}}"},
      {"{\"t\":0,\"tempo\":{\"bpm\":120,\"beat\":1e300}}"},
      {"{\"t\":0,\"tempo\":120}"},
  };
  for (const Case& c : cases) {
    // The bad line comes third, after a good event and a comment. The number 3 in the error thus
    // shows that comment lines count, and the empty list shows that the good event is dropped too.
    const std::string text = "{\"t\":5,\"paint\":true}\n# fine so far\n" + std::string(c.line) + "\n";
    const EventsFile f = parseEvents(text, "bad.events");
    EXPECT_FALSE(f.ok()) << c.line;
    EXPECT_EQ(f.error.rfind("bad.events:3: ", 0), 0u) << c.line << " -> " << f.error;
    EXPECT_TRUE(f.events.empty());
  }
}

TEST(EventsFile, TimeNeverGoesBack) {
  // Equal times are fine elsewhere in these tests, but 9 after 10 is an error, reported on the
  // second line.
  const EventsFile f = parseEvents("{\"t\":10,\"paint\":true}\n{\"t\":9,\"paint\":true}\n", "x");
  EXPECT_EQ(f.error.rfind("x:2: ", 0), 0u) << f.error;
}

TEST(EventsFile, UnreadableFileIsAnError) {
  const EventsFile f = readEventsFile("/nonexistent/dir/set.events");
  EXPECT_FALSE(f.ok());
  EXPECT_NE(f.error.find("/nonexistent/dir/set.events"), std::string::npos);
}

// What is no events file, or one without end, is refused with a clear error
// instead of read as an empty script or until the memory runs out.
TEST(EventsFile, FoldersAndEndlessFilesAreRefused) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  const struct {
    std::string path, error;
  } cases[] = {
      {folder, folder + ":0: cannot be read"},
      {"/dev/zero", "/dev/zero:1: a line longer than 1 MB"},
      {"/dev/urandom", "/dev/urandom:0: longer than 64 MB"},
  };
  for (const auto& c : cases) {
    const EventsFile f = readEventsFile(c.path);
    EXPECT_EQ(f.error, c.error);
    EXPECT_TRUE(f.events.empty());
  }
}

TEST(EventsFile, FormattedEventsReadBackTheSame) {
  // The edges are here on purpose: a click left of the screen at -1, a path with a space and one
  // beyond ASCII, a MIDI message with a single data byte, and the lowest 32-bit integer.
  const std::string text =
      "{\"t\":0,\"key\":200,\"down\":false}\n{\"t\":3,\"fkey\":9}\n{\"t\":4,\"click\":[-1,395]}\n"
      "{\"t\":5,\"drop\":[\"/x/a b.avi\",\"/x/映像.mov\"]}\n{\"t\":6,\"folder\":{\"row\":0,\"path\":null}}\n"
      "{\"t\":7,\"menu\":105}\n{\"t\":8,\"paint\":true}\n"
      "{\"t\":9,\"midi\":[144,36,100]}\n{\"t\":9,\"midi\":[192,11]}\n"
      "{\"t\":9,\"osc\":[\"/velmora/key\",2,1]}\n{\"t\":9,\"osc\":[\"/velmora/anything\",-2147483648]}\n"
      "{\"t\":10,\"keymap\":\"/sets/show.kmp\"}\n";
  const EventsFile a = parseEvents(text, "a");
  ASSERT_TRUE(a.ok()) << a.error;
  std::string again;
  for (const ScriptEvent& e : a.events) again += formatEvent(e) + "\n";
  const EventsFile b = parseEvents(again, "b");
  ASSERT_TRUE(b.ok()) << b.error;
  ASSERT_EQ(b.events.size(), a.events.size());
  for (size_t i = 0; i < a.events.size(); ++i) {
    // Equal text alone would miss a field that formatEvent leaves out on both sides, so paths and
    // numbers are also compared directly.
    EXPECT_EQ(formatEvent(b.events[i]), formatEvent(a.events[i]));
    EXPECT_EQ(b.events[i].paths, a.events[i].paths);
    EXPECT_EQ(b.events[i].numbers, a.events[i].numbers);
  }
  ASSERT_EQ(a.events.size(), 12u);
  EXPECT_EQ(a.events[11].kind, ScriptEvent::Kind::KeyMap);
  EXPECT_EQ(formatEvent(a.events[11]), "{\"t\":10,\"keymap\":\"/sets/show.kmp\"}");
  EXPECT_EQ(a.events[7].kind, ScriptEvent::Kind::Midi);
  EXPECT_EQ(a.events[7].numbers, (std::vector<int>{144, 36, 100}));
  EXPECT_EQ(a.events[9].kind, ScriptEvent::Kind::Osc);
  EXPECT_EQ(a.events[9].address, "/velmora/key");
  EXPECT_EQ(a.events[9].numbers, (std::vector<int>{2, 1}));
  EXPECT_EQ(formatEvent(a.events[9]), "{\"t\":9,\"osc\":[\"/velmora/key\",2,1]}");
  EXPECT_EQ(formatEvent(a.events[8]), "{\"t\":9,\"midi\":[192,11]}");
}

// A tempo line is written so that it reads back as the very same numbers.
TEST(EventsFile, TempoLinesReadBackExactly) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Tempo;
  e.t = 2475;
  // Neither this nor the beat has an exact decimal form. The line must carry enough digits to give
  // back the same double, which is why the comparisons below use EXPECT_EQ with no tolerance.
  e.bpm = 60000.0 / 325.0;
  e.beat = 5.0 + 1.0 / 3.0;
  e.source = "tap";
  const std::string line = formatEvent(e);
  EXPECT_EQ(line, "{\"t\":2475,\"tempo\":{\"bpm\":184.6153846153846,\"beat\":5.333333333333333,\"source\":\"tap\"}}");
  const EventsFile f = parseEvents(line + "\n{\"t\":2475,\"tempo\":{\"bpm\":20,\"beat\":-3}}\n", "t");
  ASSERT_TRUE(f.ok()) << f.error;
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[0].bpm, e.bpm);
  EXPECT_EQ(f.events[0].beat, e.beat);
  EXPECT_EQ(f.events[0].source, "tap");
  EXPECT_EQ(f.events[1].bpm, 20.0);
  EXPECT_EQ(f.events[1].beat, -3.0);
  // A line without a source reads as an empty one, and an empty source is left out again when the
  // event is written.
  EXPECT_EQ(f.events[1].source, "");
  EXPECT_EQ(formatEvent(f.events[1]), "{\"t\":2475,\"tempo\":{\"bpm\":20,\"beat\":-3}}");
}

TEST(EventsFile, AbsolutePathsFoldDotsButKeepLinks) {
  // The dot goes, b is cancelled by the two dots after it, and the closing slash is dropped. The
  // root alone keeps its slash.
  EXPECT_EQ(absolutePathOf("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(absolutePathOf("/"), "/");
  EXPECT_EQ(absolutePathOf("rel"), cwd() + "/rel");
}

// Paths are bytes: one that is not valid UTF-8 is written as its bytes in
// hexadecimal and read back exactly, in every place a path goes.
TEST(EventsFile, PathsThatAreNotUtf8TravelAsTheirBytes) {
  const std::string odd = "/show/caf\xe9 \xff\xfe.avi";   // Latin-1 and stray bytes
  const std::string cut = "/show/\xe6\x98.mov";          // a UTF-8 sequence cut short
  ScriptEvent drop;
  drop.kind = ScriptEvent::Kind::Drop;
  drop.paths = {odd, "/show/plain.avi", cut};
  ScriptEvent folder;
  folder.kind = ScriptEvent::Kind::Folder;
  folder.row = 2;
  folder.folder = "/show/\xc0\xaf";  // an overlong slash
  ScriptEvent shot;
  shot.kind = ScriptEvent::Kind::Shot;
  shot.output = "/out/\x80.png";
  std::string text;
  for (const ScriptEvent& e : {drop, folder, shot}) text += formatEvent(e) + "\n";
  // Traced: 2f73686f772f is /show/, 636166 is caf, then come e9, 20 for the space, ff, fe, and
  // 2e617669 for .avi.
  EXPECT_NE(text.find("{\"hex\":\"2f73686f772f636166e920fffe2e617669\"}"), std::string::npos) << text;
  // The form is chosen for each path, so a valid one in the same drop stays a plain string.
  EXPECT_NE(text.find("\"/show/plain.avi\""), std::string::npos) << text;
  const EventsFile f = parseEvents(text, "x");
  ASSERT_TRUE(f.ok()) << f.error;
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[0].paths, drop.paths);
  EXPECT_EQ(f.events[1].folder, folder.folder);
  EXPECT_EQ(f.events[2].output, shot.output);
  // Upper-case digits read too; what is no whole byte string is an error.
  EXPECT_EQ(parseEvents("{\"t\":0,\"drop\":[{\"hex\":\"2F41\"}]}\n", "x").events.at(0).paths,
            std::vector<std::string>{"/A"});
  // In turn: an odd number of digits, letters that are no hex digits, no bytes at all, a zero
  // byte, which no path can hold, and an extra member beside hex.
  for (const char* bad : {"{\"t\":0,\"drop\":[{\"hex\":\"2f4\"}]}", "{\"t\":0,\"drop\":[{\"hex\":\"zz\"}]}",
                          "{\"t\":0,\"drop\":[{\"hex\":\"\"}]}", "{\"t\":0,\"drop\":[{\"hex\":\"2f00\"}]}",
                          "{\"t\":0,\"shot\":{\"hex\":\"41\",\"more\":1}}"})
    EXPECT_EQ(parseEvents(std::string(bad) + "\n", "x").error.rfind("x:1: ", 0), 0u) << bad;
}
