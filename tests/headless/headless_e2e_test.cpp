// The real program in its headless mode: scripts of key presses over solid
// colour clips, checked against the blend and effect formulas; bad scripts;
// refused files and unanswered browsers; and a live performance in a real
// window (its own Xvfb, keys typed through xdotool) recorded and replayed.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "media_writer.h"
#include "processes.h"
#include "scratch_folder.h"


namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// --- files and the program -------------------------------------------------

struct Scratch : ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("headless", name) {}
};

struct Rgb {
  uint8_t r, g, b;
};

// A 24-bit 320 x 240 AVI of one colour.
void writeSolidAvi(const std::string& path, Rgb c) {
  media_writer::RawAviSpec spec;
  spec.frames = 30;
  std::string error;
  ASSERT_TRUE(media_writer::writeRawAvi(
      path, spec,
      [c](int, const media_writer::Picture& p) {
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x) p.set(x, y, c.r, c.g, c.b);
      },
      &error))
      << error;
}

using testsupport::quoted;

struct Outcome {
  int exitCode = -1;
  std::string err;
  // The lines of the headless interface on standard error, in order.
  std::vector<std::string> reportLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("message: ", 0) == 0 || line.rfind("browse: ", 0) == 0) lines.push_back(line);
    return lines;
  }
};

// The program with these arguments, run in the scratch folder; no X server.
Outcome runVelmora(const Scratch& s, const std::string& args) {
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
  const std::string errFile = s.at("stderr.txt");
  const std::string command = "cd " + quoted(s.dir.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR " +
                              quoted(VELMORA_BINARY) + " " + args + " 2>" + quoted(errFile) + " >/dev/null";
  const int status = std::system(command.c_str());
  Outcome o;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  o.err = s.read("stderr.txt");
  return o;
}

QJsonObject readJson(const Scratch& s, const std::string& name) {
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(s.read(name)), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << name << ": " << err.errorString().toStdString();
  return doc.object();
}

// Pixels of a preview dump that differ from one value; -1 when its size is wrong.
long differingPixels(const std::string& raw, uint16_t expected) {
  if (raw.size() != 320u * 240u * 2u) return -1;
  long differing = 0;
  for (size_t i = 0; i < raw.size(); i += 2) {
    const uint16_t p = static_cast<uint16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
    differing += p != expected;
  }
  return differing;
}

// --- the formulas of the picture --------------------------------------------

enum class Layout { Rgb565, Rgb555 };

uint16_t pack(Rgb c, Layout l) {
  if (l == Layout::Rgb565) return static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
  return static_cast<uint16_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
}

struct Fields {
  int r, g, b;
};

Fields fieldsOf(uint16_t p, Layout l) {
  if (l == Layout::Rgb565) return {p >> 11 & 31, p >> 5 & 63, p & 31};
  return {p >> 10 & 31, p >> 5 & 31, p & 31};
}

uint16_t packFields(Fields f, Layout l) {
  if (l == Layout::Rgb565) return static_cast<uint16_t>(f.r << 11 | f.g << 5 | f.b);
  return static_cast<uint16_t>(f.r << 10 | f.g << 5 | f.b);
}

// Upper u cross-faded over lower w at level m: 5-bit fields (u*m + w*(31-m)) >> 5;
// the 565 green on its top five bits at twice the level.
uint16_t crossFade(uint16_t upper, uint16_t lower, int m, Layout l) {
  const Fields u = fieldsOf(upper, l), w = fieldsOf(lower, l);
  auto five = [m](int a, int b) { return (a * m + b * (31 - m)) >> 5; };
  Fields o{five(u.r, w.r), five(u.g, w.g), five(u.b, w.b)};
  if (l == Layout::Rgb565) o.g = (((u.g >> 1) * 2 * m + (w.g >> 1) * (63 - 2 * m)) >> 6) << 1;
  return packFields(o, l);
}

// Each field of the upper pixel weights itself: (u*u + w*(full-u)) >> bits.
uint16_t selfWeighted(uint16_t upper, uint16_t lower, Layout l) {
  const Fields u = fieldsOf(upper, l), w = fieldsOf(lower, l);
  auto five = [](int a, int b) { return (a * a + b * (31 - a)) >> 5; };
  Fields o{five(u.r, w.r), five(u.g, w.g), five(u.b, w.b)};
  if (l == Layout::Rgb565) o.g = (u.g * u.g + w.g * (63 - u.g)) >> 6;
  return packFields(o, l);
}

uint16_t inverted(uint16_t p) { return static_cast<uint16_t>(~p); }

constexpr Rgb kColourA{200, 100, 50};
constexpr Rgb kColourB{30, 180, 240};

}  // namespace

// Channel A over channel B, both solid: cross-faded with RETURN held at the
// start level, then at level 18 and inverted with CTRL, then self-weighted
// once the blend key is let go, then in turn with SHIFT (which shows that a
// tick runs every 10 ms between events); the state dumps say what the keys did.
TEST(HeadlessEndToEnd, TwoSolidClipsBlendedAsTheFormulasSay) {
  for (const Layout layout : {Layout::Rgb565, Layout::Rgb555}) {
    const bool is565 = layout == Layout::Rgb565;
    SCOPED_TRACE(is565 ? "565" : "555");
    Scratch s(is565 ? "blend565" : "blend555");
    fs::create_directories(s.at("a-dir"));
    fs::create_directories(s.at("b-dir"));
    writeSolidAvi(s.at("a-dir/a.avi"), kColourA);
    writeSolidAvi(s.at("b-dir/b.avi"), kColourB);
    s.write("set.events",
            "# two rows from their folders, then three keys\n"
            "{\"t\":0,\"folder\":{\"row\":0,\"path\":\"a-dir\"}}\n"
            "{\"t\":0,\"folder\":{\"row\":1,\"path\":\"b-dir/\"}}\n"
            "{\"t\":10,\"key\":28,\"down\":true}\n"
            "{\"t\":10,\"key\":2,\"down\":true}\n"
            "{\"t\":10,\"key\":16,\"down\":true}\n"
            "{\"t\":40,\"state\":\"mix15.json\"}\n"
            "{\"t\":40,\"preview\":\"mix15.raw\"}\n"
            "{\"t\":40,\"shot\":\"mix15.png\"}\n"
            "{\"t\":50,\"key\":200,\"down\":true}\n{\"t\":50,\"key\":200,\"down\":false}\n"
            "{\"t\":50,\"key\":200,\"down\":true}\n{\"t\":50,\"key\":200,\"down\":false}\n"
            "{\"t\":55,\"key\":200,\"down\":true}\n{\"t\":55,\"key\":200,\"down\":false}\n"
            "{\"t\":55,\"key\":29,\"down\":true}\n"
            "{\"t\":80,\"state\":\"inv18.json\"}\n"
            "{\"t\":80,\"preview\":\"inv18.raw\"}\n"
            "{\"t\":90,\"key\":29,\"down\":false}\n"
            "{\"t\":90,\"key\":28,\"down\":false}\n"
            "{\"t\":120,\"preview\":\"self.raw\"}\n"
            "# SHIFT: one channel per tick in turn, bottom first, on every tick\n"
            "{\"t\":140,\"key\":42,\"down\":true}\n"
            "{\"t\":200,\"preview\":\"alt200.raw\"}\n"
            "{\"t\":210,\"preview\":\"alt210.raw\"}\n"
            "{\"t\":220,\"key\":42,\"down\":false}\n"
            "{\"t\":230,\"key\":2,\"down\":false}\n"
            "{\"t\":230,\"key\":16,\"down\":false}\n"
            "{\"t\":250,\"state\":\"end.json\"}\n");
    const Outcome o = runVelmora(s, std::string("--headless --events set.events --pixel-layout ") + (is565 ? "565" : "555"));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(o.reportLines().empty()) << o.err;

    const uint16_t a = pack(kColourA, layout), b = pack(kColourB, layout);
    const uint16_t mix15 = crossFade(a, b, 15, layout);
    EXPECT_EQ(differingPixels(s.read("mix15.raw"), mix15), 0) << std::hex << mix15;
    EXPECT_EQ(differingPixels(s.read("inv18.raw"), inverted(crossFade(a, b, 18, layout))), 0);
    EXPECT_EQ(differingPixels(s.read("self.raw"), selfWeighted(a, b, layout)), 0);
    // Ticks 140 .. 190 showed B, A, B, A, B, A; tick 200 shows B again, 210 A.
    EXPECT_EQ(differingPixels(s.read("alt200.raw"), b), 0);
    EXPECT_EQ(differingPixels(s.read("alt210.raw"), a), 0);

    // The shot is the whole client area; its preview shows the same colour.
    const QImage shot(QString::fromStdString(s.at("mix15.png")));
    ASSERT_EQ(shot.size(), QSize(334, 396));
    const QImage one(reinterpret_cast<const uchar*>(&mix15), 1, 1, 2,
                     is565 ? QImage::Format_RGB16 : QImage::Format_RGB555);
    EXPECT_EQ(shot.pixel(7 + 160, 7 + 120), one.convertToFormat(QImage::Format_RGB888).pixel(0, 0));

    const QJsonObject m = readJson(s, "mix15.json");
    EXPECT_EQ(m["bank"].toInt(), 0);
    EXPECT_EQ(m["blendMode"].toInt(), 256);
    EXPECT_EQ(m["mixLevel"].toInt(), 15);
    EXPECT_EQ(m["effects"].toArray(), QJsonArray());
    EXPECT_EQ(m["layerCount"].toInt(), 2);
    const QJsonArray channels = m["channels"].toArray();
    ASSERT_EQ(channels.size(), 3);
    const QJsonObject chA = channels[0].toObject(), chB = channels[1].toObject();
    EXPECT_EQ(chA["bank"].toInt(), 0);
    EXPECT_EQ(chA["scan"].toInt(), 2);
    EXPECT_EQ(chA["playState"].toInt(), 1);
    EXPECT_EQ(chA["path"].toString().toStdString(), s.at("a-dir/a.avi"));
    EXPECT_EQ(chB["scan"].toInt(), 16);
    EXPECT_EQ(chB["path"].toString().toStdString(), s.at("b-dir/b.avi"));
    EXPECT_TRUE(channels[2].isNull());
    EXPECT_EQ(m["rowLabel"].toArray(), (QJsonArray{"a-dir/", "b-dir/", ""}));
    EXPECT_EQ(m["loopSwitch"].toArray(), (QJsonArray{0, 0, 0}));
    const QJsonArray slotList = m["slots"].toArray();
    ASSERT_EQ(slotList.size(), 2);
    EXPECT_EQ(slotList[0].toObject()["scan"].toInt(), 2);
    EXPECT_EQ(slotList[1].toObject()["scan"].toInt(), 16);
    EXPECT_TRUE(slotList[0].toObject()["thumbnail"].toBool());
    EXPECT_TRUE(slotList[1].toObject()["thumbnail"].toBool());

    const QJsonObject inv = readJson(s, "inv18.json");
    EXPECT_EQ(inv["mixLevel"].toInt(), 18);
    EXPECT_EQ(inv["effects"].toArray(), QJsonArray{29});
    EXPECT_EQ(inv["blendMode"].toInt(), 256);

    const QJsonObject end = readJson(s, "end.json");
    EXPECT_EQ(end["blendMode"].toInt(), 768);
    EXPECT_EQ(end["layerCount"].toInt(), 0);
    EXPECT_EQ(end["channels"].toArray(), (QJsonArray{QJsonValue(), QJsonValue(), QJsonValue()}));
  }
}

TEST(HeadlessEndToEnd, BadEventsFilesEndTheRunBeforeAnyTick) {
  struct Case {
    const char* what;
    const char* text;  // none: the file is missing
    const char* where;
  };
  const Case cases[] = {
      {"not JSON on line 3", "{\"t\":0,\"state\":\"s.json\"}\n# fine\nkey 57 down\n", "set.events:3: "},
      {"time going back on line 2", "{\"t\":0,\"state\":\"s.json\"}\n{\"t\":-5,\"paint\":true}\n", "set.events:2: "},
      {"an unknown kind on line 4",
       "{\"t\":0,\"state\":\"s.json\"}\n\n\n{\"t\":0,\"dance\":true}\n{\"t\":9,\"paint\":true}\n", "set.events:4: "},
      {"no file", nullptr, "set.events:0: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s("bad");
    if (c.text) s.write("set.events", c.text);
    const Outcome o = runVelmora(s, "--headless --events set.events");
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_NE(o.err.find("velmora: " + std::string(c.where)), std::string::npos) << o.err;
    // The dump asked for at time 0 shows whether a tick ran.
    EXPECT_FALSE(s.has("s.json"));
  }
}

TEST(HeadlessEndToEnd, ADumpThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
  Scratch s("dumps");
  s.write("set.events",
          "{\"t\":0,\"state\":\"nowhere/s.json\"}\n"
          "{\"t\":0,\"shot\":\"nowhere/s.png\"}\n"
          "{\"t\":20,\"preview\":\"p.raw\"}\n");
  const Outcome o = runVelmora(s, "--headless --events set.events");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("velmora: nowhere/s.json: cannot be written"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("velmora: nowhere/s.png: "), std::string::npos) << o.err;
  EXPECT_EQ(s.read("p.raw").size(), 153600u);
}

// A dump to a full device reports the failure; no dump says success untrue.
TEST(HeadlessEndToEnd, DumpsToAFullDiskAreReported) {
  Scratch s("full");
  s.write("set.events",
          "{\"t\":0,\"shot\":\"/dev/full\"}\n"
          "{\"t\":0,\"preview\":\"/dev/full\"}\n"
          "{\"t\":0,\"state\":\"/dev/full\"}\n"
          "{\"t\":10,\"state\":\"s.json\"}\n");
  const Outcome o = runVelmora(s, "--headless --events set.events");
  EXPECT_EQ(o.exitCode, 1);
  size_t reports = 0;
  for (size_t at = 0; (at = o.err.find("velmora: /dev/full: write failed: ", at)) != std::string::npos; ++at) ++reports;
  EXPECT_EQ(reports, 3u) << o.err;
  EXPECT_TRUE(s.has("s.json"));  // the run went on
}

// A clip whose name is not UTF-8 is named by its bytes in the script and in
// the state.
TEST(HeadlessEndToEnd, PathsThatAreNotUtf8AreLoadedAndShownExactly) {
  Scratch s("bytes");
  const std::string name = "caf\xe9.avi";
  writeSolidAvi(s.at(name), Rgb{200, 10, 10});
  std::string hex;
  for (unsigned char c : s.at(name)) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  s.write("set.events", "{\"t\":0,\"drop\":[{\"hex\":\"" + hex + "\"}]}\n{\"t\":10,\"state\":\"s.json\"}\n");
  const Outcome o = runVelmora(s, "--headless --events set.events");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const QJsonArray slots = readJson(s, "s.json")["slots"].toArray();
  ASSERT_EQ(slots.size(), 1) << o.err;
  EXPECT_EQ(slots[0].toObject()["pathHex"].toString().toStdString(), hex);
}

// A folder or an endless device as the events file ends the run at once.
TEST(HeadlessEndToEnd, EventsFilesThatAreNoFilesEndTheRun) {
  Scratch s("events");
  fs::create_directory(s.at("set.events"));
  for (const auto& [arg, error] : {std::pair{std::string("set.events"), std::string("set.events:0: cannot be read")},
                                   std::pair{std::string("/dev/zero"), std::string("/dev/zero:1: a line longer than 1 MB")}}) {
    const Outcome o = runVelmora(s, "--headless --events " + arg);
    EXPECT_EQ(o.exitCode, 2) << arg;
    EXPECT_NE(o.err.find("velmora: " + error), std::string::npos) << o.err;
  }
}

// An events FIFO: start-up waits for its writer only as long as no stop
// signal comes; one written to is read as a file is.
TEST(HeadlessEndToEnd, AnEventsFifoIsReadAndAStopSignalEndsItsWait) {
  Scratch s("events-fifo");
  ASSERT_EQ(::mkfifo(s.at("set.events").c_str(), 0600), 0);
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
  const std::string program = "env -u DISPLAY " + quoted(VELMORA_BINARY) + " --headless --events set.events";
  const auto stopped = run("cd " + quoted(s.dir.string()) + " && { " + program +
                           " 2>stderr.txt & pid=$!; sleep 1; kill -TERM $pid; "
                           "( sleep 10; kill -KILL $pid ) 2>/dev/null & guard=$!; wait $pid; echo $?; kill $guard; }");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, "2") << s.read("stderr.txt");
  EXPECT_NE(s.read("stderr.txt").find("velmora: set.events:0: a stop signal came while it was awaited"),
            std::string::npos)
      << s.read("stderr.txt");

  const auto fed = run("cd " + quoted(s.dir.string()) + " && { ( sleep 0.5; echo '{\"t\":0,\"state\":\"s.json\"}' ) >set.events & " +
                       program + " 2>stderr.txt; echo $?; }");
  ASSERT_TRUE(fed);
  EXPECT_EQ(*fed, "0") << s.read("stderr.txt");
  EXPECT_TRUE(s.has("s.json"));
}

// Clips from the command line, a refused file, browsers the script does not
// answer, the About box, and the exit command in the middle of the script.
TEST(HeadlessEndToEnd, RefusalsBrowsersAndTheExitCommand) {
  Scratch s("refusals");
  fs::create_directories(s.at("c-dir"));
  writeSolidAvi(s.at("c-dir/c.avi"), kColourA);
  writeSolidAvi(s.at("one.avi"), kColourB);
  s.write("set.events",
          "{\"t\":0,\"drop\":[\"missing.avi\"]}\n"
          "{\"t\":0,\"click\":[25,263]}\n"
          "{\"t\":0,\"menu\":32779}\n"
          "{\"t\":0,\"folder\":{\"row\":1,\"path\":null}}\n"
          "{\"t\":0,\"menu\":104}\n"
          "{\"t\":5,\"fkey\":12}\n"
          "{\"t\":20,\"state\":\"s.json\"}\n"
          "{\"t\":30,\"fkey\":2}\n"
          "{\"t\":30,\"menu\":105}\n"
          "{\"t\":30,\"state\":\"never.json\"}\n"
          "{\"t\":40,\"key\":2,\"down\":true}\n");
  const Outcome o = runVelmora(s, "--headless --events set.events --tick-ms 7 --folder-c c-dir one.avi");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.reportLines(), (std::vector<std::string>{
                                 "message: オープンエラー: 色数、サイズ、またはファイル名が違います。\\n" +
                                     s.at("missing.avi"),
                                 "browse: 0",
                                 "browse: 2",
                             }))
      << o.err;
  // Qt's notes about the session (here: no runtime folder) stay off the
  // interface's standard error.
  EXPECT_EQ(o.err.find("XDG_RUNTIME_DIR"), std::string::npos) << o.err;

  const QJsonObject st = readJson(s, "s.json");
  // F12 selects bank 11, which shows its own (empty) labels; bank 0 has row C's.
  EXPECT_EQ(st["bank"].toInt(), 11);
  EXPECT_EQ(st["rowLabel"].toArray(), (QJsonArray{"", "", ""}));
  EXPECT_EQ(st["rowLabels"].toArray()[0].toArray(), (QJsonArray{"", "", "c-dir/"}));
  const QJsonArray slotList = st["slots"].toArray();
  ASSERT_EQ(slotList.size(), 2);
  // The path on the command line went to the first free key, the folder to row C.
  EXPECT_EQ(slotList[0].toObject()["scan"].toInt(), 2);
  EXPECT_EQ(slotList[0].toObject()["path"].toString().toStdString(), s.at("one.avi"));
  EXPECT_EQ(slotList[1].toObject()["scan"].toInt(), 30);
  EXPECT_EQ(slotList[1].toObject()["path"].toString().toStdString(), s.at("c-dir/c.avi"));
  // The exit ends the run: nothing after it is handled or written.
  EXPECT_FALSE(s.has("never.json"));
}

// --- sets built from the shell -------------------------------------------------

namespace {

// The bank, scan and path of every slot in a state dump, in its order.
std::vector<std::string> slotsOf(const QJsonObject& state) {
  std::vector<std::string> out;
  for (const QJsonValue v : state["slots"].toArray()) {
    const QJsonObject o = v.toObject();
    out.push_back(std::to_string(o["bank"].toInt()) + " " + std::to_string(o["scan"].toInt()) + " " +
                  o["path"].toString().toStdString());
  }
  return out;
}

}  // namespace

// Two banks built from folders and saved from the shell, without a window;
// a fresh program opens the file to the same keys, also once the whole set
// has been moved to another folder.
TEST(HeadlessEndToEnd, ASetBuiltFromTheShellOpensToTheSameState) {
  Scratch s("set");
  for (const char* folder : {"set/intro", "set/drums", "set/faces"}) fs::create_directories(s.at(folder));
  writeSolidAvi(s.at("set/intro/i1.avi"), kColourA);
  writeSolidAvi(s.at("set/intro/i2.avi"), kColourB);
  writeSolidAvi(s.at("set/drums/d1.avi"), kColourB);
  writeSolidAvi(s.at("set/faces/f1.avi"), kColourA);
  s.write("dump.events", "{\"t\":0,\"state\":\"state.json\"}\n");
  const std::string folders = "--folder-a set/intro --bank 1 --folder-a set/drums --folder-b set/faces";

  const Outcome saved = runVelmora(s, folders + " --save-keymap set/show.kmp");
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  ASSERT_TRUE(s.has("set/show.kmp"));
  ASSERT_EQ(runVelmora(s, "--headless --events dump.events " + folders).exitCode, 0);
  const std::vector<std::string> built = slotsOf(readJson(s, "state.json"));
  EXPECT_EQ(built, (std::vector<std::string>{"0 2 " + s.at("set/intro/i1.avi"), "0 3 " + s.at("set/intro/i2.avi"),
                                             "1 2 " + s.at("set/drums/d1.avi"), "1 16 " + s.at("set/faces/f1.avi")}));

  const Outcome opened = runVelmora(s, "--headless --events dump.events --keymap set/show.kmp");
  ASSERT_EQ(opened.exitCode, 0) << opened.err;
  const QJsonObject state = readJson(s, "state.json");
  EXPECT_EQ(slotsOf(state), built);
  EXPECT_EQ(state["bank"].toInt(), 0);

  // Carried elsewhere as a whole: the clips are found below the file.
  fs::rename(s.at("set"), s.at("moved"));
  ASSERT_EQ(runVelmora(s, "--headless --events dump.events --keymap moved/show.kmp").exitCode, 0);
  std::vector<std::string> moved = built;
  for (std::string& slot : moved) slot.replace(slot.find("/set/"), 5, "/moved/");
  EXPECT_EQ(slotsOf(readJson(s, "state.json")), moved);

  // A folder that does not exist: nothing written, the reason on standard
  // error as the box says it, exit code 1.
  const Outcome failed = runVelmora(s, "--folder-a moved/intro --save-keymap nowhere/show.kmp");
  EXPECT_EQ(failed.exitCode, 1);
  ASSERT_EQ(failed.reportLines().size(), 1u) << failed.err;
  EXPECT_EQ(failed.reportLines()[0].rfind("message: キーマップの保存: キーマップを保存できませんでした。\\n", 0), 0u)
      << failed.reportLines()[0];
  EXPECT_NE(failed.reportLines()[0].find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(s.has("nowhere"));
}

// The stats line at the end of a run, and a stop signal taken through the
// normal shutdown: exit code 0 and the line all the same.
TEST(HeadlessEndToEnd, StatsLineAtTheEndAndAfterAStopSignal) {
  Scratch s("stats");
  writeSolidAvi(s.at("a.avi"), kColourA);
  const std::regex line("stats: ticks [0-9]+, presented [0-9]+, late [0-9]+, skipped [0-9]+, tick p50 [0-9]+\\.[0-9] ms, "
                        "p99 [0-9]+\\.[0-9] ms, max [0-9]+\\.[0-9] ms, cpu [0-9]+\\.[0-9] s, wall [0-9]+\\.[0-9] s");
  s.write("short.events", "{\"t\":0,\"key\":2,\"down\":true}\n{\"t\":95,\"state\":\"s.json\"}\n");
  const Outcome o = runVelmora(s, "--headless --events short.events --stats a.avi");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.err, m, line)) << o.err;
  // The tick of the clip's thumbnail at start-up, the ticks at 0, 10, ..., 100
  // and the one more at 110; each presents, the first ones the whole panel.
  EXPECT_NE(m.str().find("stats: ticks 13, presented 13, late 0, skipped 0,"), std::string::npos) << m.str();

  // Held for ten hours of virtual time: the run is still ticking when the
  // signal comes, and ends there without writing the dump at its end.
  s.write("long.events", "{\"t\":0,\"key\":2,\"down\":true}\n{\"t\":36000000,\"state\":\"never.json\"}\n");
  for (const char* signal : {"INT", "TERM"}) {
    testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
    const auto code = run("cd " + quoted(s.dir.string()) + " && { env -u DISPLAY " + quoted(VELMORA_BINARY) +
                          " --headless --events long.events --stats a.avi 2>stderr.txt & pid=$!; sleep 1; kill -" +
                          signal + " $pid; wait $pid; echo $?; }");
    ASSERT_TRUE(code) << signal;
    EXPECT_EQ(*code, "0") << signal << ": " << s.read("stderr.txt");
    EXPECT_TRUE(std::regex_search(s.read("stderr.txt"), line)) << signal << ": " << s.read("stderr.txt");
    EXPECT_FALSE(s.has("never.json")) << signal;
  }
}

// Standard error a closed pipe: the run's writes there fail and it goes on
// to its normal end. A file-size limit below the key map's size: the save
// fails with its error and leaves no temporary, as any failed write does.
TEST(HeadlessEndToEnd, AClosedPipeOrAFileSizeLimitIsAWriteErrorNotTheEnd) {
  Scratch s("write-signals");
  writeSolidAvi(s.at("a.avi"), kColourA);
  s.write("short.events", "{\"t\":0,\"key\":2,\"down\":true}\n{\"t\":2000,\"state\":\"s.json\"}\n");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
  const auto code = run("cd " + quoted(s.dir.string()) + " && env -u DISPLAY " + quoted(VELMORA_BINARY) +
                        " --headless --events short.events --stats=live a.avi 2>&" + std::to_string(ends[1]) +
                        "; echo $?");
  ::close(ends[1]);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "0");
  EXPECT_TRUE(s.has("s.json")) << "the run did not reach its end";

  // Records of long paths: the key map is well over the limit's 512 bytes.
  const std::string folder = s.at(std::string(100, 'f'));
  fs::create_directories(folder);
  for (char c = 'a'; c < 'g'; ++c) writeSolidAvi(folder + "/" + std::string(100, c) + ".avi", kColourA);
  const auto limited = run("cd " + quoted(s.dir.string()) + " && ulimit -f 1 && env -u DISPLAY " +
                           quoted(VELMORA_BINARY) + " --folder-a " + quoted(folder) +
                           " --save-keymap set.kmp 2>stderr.txt; echo $?");
  ASSERT_TRUE(limited);
  EXPECT_EQ(*limited, "1") << s.read("stderr.txt");
  EXPECT_NE(s.read("stderr.txt").find("set.kmp: File too large"), std::string::npos) << s.read("stderr.txt");
  EXPECT_FALSE(s.has("set.kmp"));
  for (const auto& e : fs::directory_iterator(s.dir))
    EXPECT_NE(e.path().filename().string().rfind(".set.kmp.", 0), 0u) << "a temporary was left: " << e.path();
}

// --- a live performance, recorded and replayed ------------------------------

namespace {

// How many pixels of the window have this colour.
int pixelsOfColour(const std::string& window, QRgb colour) {
  const auto geometry = run("xdotool getwindowgeometry --shell " + window);
  int x = 0, y = 0, w = 0, h = 0;
  if (!geometry || std::sscanf(geometry->c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &w, &h) != 4)
    return -1;
  const QImage shot =
      QGuiApplication::primaryScreen()->grabWindow(0, x, y, w, h).toImage().convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int j = 0; j < shot.height(); ++j)
    for (int i = 0; i < shot.width(); ++i) n += (shot.pixel(i, j) & 0xFFFFFF) == (colour & 0xFFFFFF);
  return n;
}

struct Line {
  QJsonObject o;
  std::string text;
  qint64 t() const { return o["t"].toInteger(); }
  bool isKey(int scan, bool down) const {
    return o.contains("key") && o["key"].toInt() == scan && o["down"].toBool() == down;
  }
};

std::vector<Line> linesOf(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(l), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << l;
    lines.push_back(Line{doc.object(), l});
  }
  return lines;
}

// The index of the first line that satisfies the test, from index from on.
size_t find(const std::vector<Line>& lines, const std::function<bool(const Line&)>& test, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (test(lines[i])) return i;
  return lines.size();
}

}  // namespace

TEST(HeadlessEndToEnd, ALivePerformanceRecordedAndReplayed) {
  XServer x;
  if (!x.start(130)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the recording test is skipped";
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the recording test is skipped";
  x.useForQt();
  int argc = 1;
  char name[] = "headless_e2e_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);

  Scratch s("record");
  fs::create_directories(s.at("a-dir"));
  fs::create_directories(s.at("b-dir"));
  writeSolidAvi(s.at("a-dir/a.avi"), kColourA);
  writeSolidAvi(s.at("b-dir/b.avi"), kColourB);
  const std::string recording = s.at("live.events");
  const pid_t program =
      spawn({VELMORA_BINARY, "--record", recording, "--folder-a", s.at("a-dir"), "--folder-b", s.at("b-dir")});
  ASSERT_GT(program, 0);
  struct Stopper {
    pid_t pid;
    ~Stopper() { stop(pid); }
  } stopper{program};

  const auto window = run("timeout 15 xdotool search --sync --name '^Velmora - F1$' | head -1");
  ASSERT_TRUE(window && !window->empty()) << "the window did not appear";
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 100 100"));  // focus follows the pointer

  // RETURN held, then 1 (channel A) and Q (channel B): the window shows A
  // cross-faded over B at the start level.
  const uint16_t mix = crossFade(pack(kColourA, Layout::Rgb565), pack(kColourB, Layout::Rgb565), 15, Layout::Rgb565);
  const QRgb shown = QImage(reinterpret_cast<const uchar*>(&mix), 1, 1, 2, QImage::Format_RGB16)
                         .convertToFormat(QImage::Format_RGB32)
                         .pixel(0, 0);
  ASSERT_TRUE(run("xdotool keydown Return keydown 1 keydown q"));
  EXPECT_TRUE(eventually([&] { return pixelsOfColour(*window, shown) >= 320 * 240; }))
      << pixelsOfColour(*window, shown) << " pixels of the cross-faded colour";
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(run("xdotool keyup q keyup 1 keyup Return"));
  std::this_thread::sleep_for(200ms);

  // Row C's loop switch on, bank F3, then File, Exit.
  const auto geometry = run("xdotool getwindowgeometry --shell " + *window);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  ASSERT_TRUE(geometry && std::sscanf(geometry->c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &wx, &wy, &ww,
                                      &wh) == 4);
  const int clientTop = wh - 396;  // the menu bar above the client area
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 8 " + std::to_string(clientTop + 376) + " click 1"));
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 100 100"));
  ASSERT_TRUE(run("xdotool key F3"));
  EXPECT_TRUE(eventually([&] { return run("xdotool getwindowname " + *window) == "Velmora - F3"; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run("xdotool key alt+f"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run("xdotool key x"));
  const auto code = waitFor(program, 20s);
  ASSERT_TRUE(code) << "the program did not end after File, Exit";
  EXPECT_EQ(*code, 0);
  stopper.pid = -1;

  // The recording: the command line's folders, the keys in their order, the
  // click, the bank and the exit last, at times that never go back.
  std::vector<Line> lines = linesOf(s.read("live.events"));
  ASSERT_FALSE(lines.empty());
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].t(), lines[i].t()) << lines[i].text;
  const auto folderOf = [](int row) {
    return [row](const Line& l) { return l.o.contains("folder") && l.o["folder"].toObject()["row"].toInt() == row; };
  };
  const size_t folderA = find(lines, folderOf(0)), folderB = find(lines, folderOf(1));
  ASSERT_LT(folderA, lines.size());
  ASSERT_LT(folderB, lines.size());
  EXPECT_EQ(lines[folderA].o["folder"].toObject()["path"].toString().toStdString(), s.at("a-dir"));
  const size_t returnDown = find(lines, [](const Line& l) { return l.isKey(28, true); });
  const size_t oneDown = find(lines, [](const Line& l) { return l.isKey(2, true); }, returnDown);
  const size_t qDown = find(lines, [](const Line& l) { return l.isKey(16, true); }, oneDown);
  const size_t qUp = find(lines, [](const Line& l) { return l.isKey(16, false); }, qDown);
  ASSERT_LT(qUp, lines.size()) << s.read("live.events");
  EXPECT_LT(folderB, returnDown);
  const size_t click = find(lines, [](const Line& l) { return l.o.contains("click"); }, qUp);
  ASSERT_LT(click, lines.size());
  EXPECT_EQ(lines[click].o["click"].toArray(), (QJsonArray{8, 376}));
  const size_t f3 = find(lines, [](const Line& l) { return l.o["fkey"].toInt() == 3; }, click);
  ASSERT_LT(f3, lines.size());
  EXPECT_TRUE(lines[f3 - 1].isKey(61, true)) << "the key change comes before its bank";
  EXPECT_EQ(lines.back().o["menu"].toInt(), 105);

  // Replayed with dumps added: one while the three keys were held, one before
  // the exit.
  const qint64 held = (lines[qDown].t() + lines[qUp].t()) / 2;
  // The last input handled before the exit's tick (of every 10 ms): the File
  // menu's keys, whose X ends the program, can come in the exit's tick.
  const auto tickOf = [](qint64 t) { return (t + 9) / 10; };
  size_t lastBeforeExit = lines.size() - 2;
  while (lastBeforeExit > 0 && tickOf(lines[lastBeforeExit].t()) == tickOf(lines.back().t())) --lastBeforeExit;
  const qint64 beforeExit = lines[lastBeforeExit].t();
  std::string replay;
  bool heldWritten = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!heldWritten && lines[i].t() > held) {
      replay += "{\"t\":" + std::to_string(held) + ",\"state\":\"held.json\"}\n";
      replay += "{\"t\":" + std::to_string(held) + ",\"preview\":\"held.raw\"}\n";
      heldWritten = true;
    }
    replay += lines[i].text + "\n";
    if (i == lastBeforeExit) replay += "{\"t\":" + std::to_string(beforeExit) + ",\"state\":\"end.json\"}\n";
  }
  s.write("replay.events", replay);
  const Outcome o = runVelmora(s, "--headless --events replay.events");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_TRUE(o.reportLines().empty()) << o.err;

  const QJsonObject h = readJson(s, "held.json");
  EXPECT_EQ(h["blendMode"].toInt(), 256);
  EXPECT_EQ(h["layerCount"].toInt(), 2);
  EXPECT_EQ(h["channels"].toArray()[0].toObject()["scan"].toInt(), 2);
  EXPECT_EQ(h["channels"].toArray()[1].toObject()["scan"].toInt(), 16);
  EXPECT_EQ(differingPixels(s.read("held.raw"), mix), 0);
  const QJsonObject e = readJson(s, "end.json");
  EXPECT_EQ(e["bank"].toInt(), 2);
  EXPECT_EQ(e["loopSwitch"].toArray(), (QJsonArray{0, 0, 1}));
  EXPECT_EQ(e["rowLabels"].toArray()[0].toArray(), (QJsonArray{"a-dir/", "b-dir/", ""}));
  EXPECT_EQ(e["channels"].toArray(), (QJsonArray{QJsonValue(), QJsonValue(), QJsonValue()}));
}

// Panic, blackout and the master level from every input of a script: the
// keys (DELETE, END), the menu commands, OSC and the default MIDI map. The
// blackout fades over --fade-ms on the virtual clock, the master level scales
// the picture as the cross-fade over black does, and a panic's let-go key is
// not latched or played by its late release.
TEST(HeadlessEndToEnd, PanicBlackoutAndMasterFromEveryInput) {
  for (const Layout layout : {Layout::Rgb565, Layout::Rgb555}) {
    const bool is565 = layout == Layout::Rgb565;
    SCOPED_TRACE(is565 ? "565" : "555");
    Scratch s(is565 ? "panic565" : "panic555");
    writeSolidAvi(s.at("a.avi"), kColourA);
    s.write("set.events",
            "{\"t\":0,\"key\":2,\"down\":true}\n"
            "{\"t\":20,\"preview\":\"full.raw\"}\n"
            "{\"t\":25,\"osc\":[\"/velmora/master\",128]}\n"
            "{\"t\":30,\"preview\":\"master128.raw\"}\n"
            "{\"t\":30,\"state\":\"master.json\"}\n"
            "{\"t\":35,\"midi\":[176,7,127]}\n"
            "{\"t\":40,\"key\":207,\"down\":true}\n"
            "{\"t\":41,\"key\":207,\"down\":false}\n"
            "{\"t\":90,\"preview\":\"half.raw\"}\n"
            "{\"t\":140,\"preview\":\"black.raw\"}\n"
            "{\"t\":140,\"state\":\"black.json\"}\n"
            "{\"t\":150,\"menu\":32782}\n"
            "{\"t\":260,\"preview\":\"back.raw\"}\n"
            "{\"t\":265,\"key\":57,\"down\":true}\n"
            "{\"t\":265,\"key\":28,\"down\":true}\n"
            "{\"t\":270,\"midi\":[144,88,100]}\n"
            "{\"t\":280,\"state\":\"panic.json\"}\n"
            "{\"t\":290,\"key\":2,\"down\":false}\n"
            "{\"t\":290,\"key\":57,\"down\":false}\n"
            "{\"t\":300,\"key\":2,\"down\":true}\n"
            "{\"t\":310,\"state\":\"again.json\"}\n"
            "{\"t\":320,\"osc\":[\"/velmora/blackout\",1]}\n"
            "{\"t\":320,\"osc\":[\"/velmora/panic\"]}\n"
            "{\"t\":330,\"state\":\"osc.json\"}\n"
            "{\"t\":340,\"key\":2,\"down\":false}\n"
            "{\"t\":340,\"key\":2,\"down\":true}\n"
            "{\"t\":350,\"key\":211,\"down\":true}\n"
            "{\"t\":360,\"state\":\"key.json\"}\n"
            "{\"t\":370,\"menu\":32781}\n");
    const Outcome o = runVelmora(s, std::string("--headless --events set.events --fade-ms 100 --pixel-layout ") +
                                        (is565 ? "565" : "555") + " a.avi");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(o.reportLines().empty()) << o.err;

    const uint16_t a = pack(kColourA, layout);
    EXPECT_EQ(differingPixels(s.read("full.raw"), a), 0);
    // 128 of 255 is the cross-fade over black at 15 of 31.
    const uint16_t at15 = crossFade(a, 0, 15, layout);
    EXPECT_EQ(differingPixels(s.read("master128.raw"), at15), 0) << std::hex << at15;
    EXPECT_EQ(readJson(s, "master.json")["masterLevel"].toInt(), 128);
    // CC 7 at 127 set it full again; the blackout from 40 is half way at 90.
    EXPECT_EQ(differingPixels(s.read("half.raw"), at15), 0);
    EXPECT_EQ(differingPixels(s.read("black.raw"), 0), 0);
    EXPECT_EQ(readJson(s, "black.json")["blackout"].toInt(), 1);
    EXPECT_EQ(readJson(s, "black.json")["masterLevel"].toInt(), 255);
    EXPECT_EQ(differingPixels(s.read("back.raw"), a), 0);

    const QJsonObject panic = readJson(s, "panic.json");
    EXPECT_EQ(panic["channels"].toArray(), (QJsonArray{QJsonValue(), QJsonValue(), QJsonValue()}));
    EXPECT_EQ(panic["effects"].toArray(), QJsonArray{});
    EXPECT_EQ(panic["blendMode"].toInt(), 768);
    EXPECT_EQ(panic["blackout"].toInt(), 0);
    // Released after the panic and pressed again: it plays.
    EXPECT_EQ(readJson(s, "again.json")["channels"].toArray()[0].toObject()["scan"].toInt(), 2);
    const QJsonObject osc = readJson(s, "osc.json");
    EXPECT_EQ(osc["channels"].toArray()[0], QJsonValue());
    EXPECT_EQ(osc["blackout"].toInt(), 1);
    EXPECT_EQ(readJson(s, "key.json")["channels"].toArray()[0], QJsonValue());
  }
}

// A key map opened by a script's "keymap" line (the open command) replaces
// the set on the keys, and every clip it brings has its thumbnail by the next
// dump; the same file dropped adds to the set instead.
TEST(HeadlessEndToEnd, AnOpenedKeyMapReplacesTheSetWithThumbnails) {
  Scratch s("open-keymap");
  for (const char* folder : {"set/bank0", "set/bank1", "other"}) fs::create_directories(s.at(folder));
  writeSolidAvi(s.at("set/bank0/clip1.avi"), kColourA);
  writeSolidAvi(s.at("set/bank1/clip1.avi"), kColourB);
  writeSolidAvi(s.at("other/x.avi"), kColourB);
  ASSERT_EQ(runVelmora(s, "--folder-a set/bank0 --bank 1 --folder-b set/bank1 --save-keymap set/show.kmp").exitCode, 0);
  fs::rename(s.at("set"), s.at("moved"));
  s.write("open.events",
          "{\"t\":0,\"keymap\":\"moved/show.kmp\"}\n"
          "{\"t\":10,\"state\":\"opened.json\"}\n"
          "{\"t\":20,\"fkey\":4}\n"
          "{\"t\":20,\"drop\":[\"other/x.avi\"]}\n"
          "{\"t\":20,\"drop\":[\"moved/show.kmp\"]}\n"
          "{\"t\":30,\"state\":\"dropped.json\"}\n");
  const Outcome o = runVelmora(s, "--headless --events open.events --folder-c other");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const QJsonObject opened = readJson(s, "opened.json");
  EXPECT_EQ(slotsOf(opened), (std::vector<std::string>{"0 2 " + s.at("moved/bank0/clip1.avi"),
                                                       "1 16 " + s.at("moved/bank1/clip1.avi")}));
  for (const QJsonValue& slot : opened["slots"].toArray()) EXPECT_TRUE(slot.toObject()["thumbnail"].toBool());
  EXPECT_EQ(opened["rowLabels"].toArray()[0].toArray(), (QJsonArray{"", "", ""}));
  EXPECT_EQ(slotsOf(readJson(s, "dropped.json")),
            (std::vector<std::string>{"0 2 " + s.at("moved/bank0/clip1.avi"), "1 16 " + s.at("moved/bank1/clip1.avi"),
                                      "3 2 " + s.at("other/x.avi")}));
}

// On a canvas of another size the blackout and the master level reach the
// canvas itself (what the output window shows), not only the preview.
TEST(HeadlessEndToEnd, BlackoutAndMasterScaleTheWholeCanvas) {
  Scratch s("blackout-canvas");
  writeSolidAvi(s.at("a.avi"), kColourA);
  s.write("set.events",
          "{\"t\":0,\"key\":2,\"down\":true}\n"
          "{\"t\":10,\"canvas\":\"full.png\"}\n"
          "{\"t\":15,\"osc\":[\"/velmora/master\",128]}\n"
          "{\"t\":20,\"canvas\":\"half.png\"}\n"
          "{\"t\":25,\"menu\":32782}\n"
          "{\"t\":30,\"canvas\":\"black.png\"}\n");
  const Outcome o = runVelmora(s, "--headless --events set.events --canvas 640x480 a.avi");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const QImage full(QString::fromStdString(s.at("full.png")));
  const QImage half(QString::fromStdString(s.at("half.png")));
  const QImage black(QString::fromStdString(s.at("black.png")));
  ASSERT_EQ(full.size(), QSize(640, 480));
  ASSERT_EQ(half.size(), QSize(640, 480));
  ASSERT_EQ(black.size(), QSize(640, 480));
  // The cross-fade over black at 15 of 31.
  const QRgb f = full.pixel(320, 240), h = half.pixel(320, 240);
  EXPECT_NEAR(qRed(h), qRed(f) * 15 / 32, 8) << qRed(f) << " " << qRed(h);
  EXPECT_LT(qRed(h), qRed(f));
  for (const QPoint p : {QPoint(0, 0), QPoint(320, 240), QPoint(639, 479)}) EXPECT_EQ(black.pixel(p) & 0xFFFFFF, 0u) << p.x();
}
