// The real program and the tempo: presses on the beat and the bar, the tap
// key, OSC tempo, MIDI clock with jitter, replays that take their tempo from
// tempo lines, and a quantized performance recorded in a real window (its own
// Xvfb, keys through xdotool) replayed headless.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_writer.h"
#include "processes.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

struct Scratch : ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("tempo", name) {}
};

using testsupport::quoted;

// A 24-bit 320 x 240 AVI of one grey.
void writeSolidAvi(const std::string& path, uint8_t grey) {
  media_writer::RawAviSpec spec;
  spec.frames = 30;
  std::string error;
  ASSERT_TRUE(media_writer::writeRawAvi(
      path, spec,
      [grey](int, const media_writer::Picture& p) {
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x) p.set(x, y, grey, grey, grey);
      },
      &error))
      << error;
}

struct Outcome {
  int exitCode = -1;
  std::string err;
};

Outcome runVelmora(const Scratch& s, const std::string& args) {
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
  const std::string command = "cd " + quoted(s.dir.string()) +
                              " && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR " + quoted(VELMORA_BINARY) +
                              " " + args + " 2>stderr.txt >/dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, s.read("stderr.txt")};
}

QJsonObject readJson(const Scratch& s, const std::string& name) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(s.read(name))).object();
}

// The scan code playing on channel 0 in a state dump, 0 for none.
int channelA(const QJsonObject& state) {
  const QJsonValue c = state["channels"].toArray()[0];
  return c.isObject() ? c.toObject()["scan"].toInt() : 0;
}

std::string key(int t, int scan, bool down) {
  return "{\"t\":" + std::to_string(t) + ",\"key\":" + std::to_string(scan) + ",\"down\":" + (down ? "true" : "false") +
         "}\n";
}
std::string state(int t, const std::string& name) {
  return "{\"t\":" + std::to_string(t) + ",\"state\":\"" + name + "\"}\n";
}

// Lines of an events file put in time order (the order of lines of the same
// time kept).
std::string inTimeOrder(const std::string& lines) {
  std::vector<std::pair<long, std::string>> sorted;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);)
    sorted.emplace_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object()["t"].toInteger(), line);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [t, line] : sorted) out += line + "\n";
  return out;
}

// A folder of one clip on key 1 (scan 2) of row A.
std::string loadRowA(const Scratch& s) {
  fs::create_directories(s.at("a"));
  writeSolidAvi(s.at("a/a.avi"), 200);
  return "{\"t\":0,\"folder\":{\"row\":0,\"path\":\"a\"}}\n";
}

}  // namespace

// At 120 BPM from the start a beat is 500 ms: a press at 120 ms plays from the
// tick at 500, its release at 620 stops it at 1000; with bar, the press waits
// for 2000. CTRL's effect stays immediate.
TEST(TempoEndToEnd, ClipKeysTakeEffectOnTheNextBeatOrBar) {
  struct Case {
    const char* mode;
    int on, off;
  } cases[] = {{"beat", 500, 1000}, {"bar", 2000, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Scratch s(c.mode);
    std::string events = loadRowA(s) + key(120, 2, true) + key(120, 29, true) + state(130, "ctrl.json") +
                         key(620, 2, false) + state(c.on - 10, "before.json") + state(c.on, "on.json") +
                         state(c.off - 10, "held.json") + state(c.off, "off.json");
    s.write("q.events", inTimeOrder(events));
    const Outcome o = runVelmora(s, std::string("--headless --events q.events --bpm 120 --quantize ") + c.mode);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const QJsonObject ctrl = readJson(s, "ctrl.json");
    EXPECT_EQ(ctrl["effects"].toArray(), (QJsonArray{29})) << "modifiers are immediate";
    EXPECT_EQ(channelA(ctrl), 0);
    EXPECT_EQ(channelA(readJson(s, "before.json")), 0);
    EXPECT_EQ(channelA(readJson(s, "on.json")), 2);
    EXPECT_EQ(channelA(readJson(s, "held.json")), 2) << "the release waits too";
    EXPECT_EQ(channelA(readJson(s, "off.json")), 0);
    const QJsonObject tempo = readJson(s, "on.json")["tempo"].toObject();
    EXPECT_DOUBLE_EQ(tempo["bpm"].toDouble(), 120.0);
    EXPECT_DOUBLE_EQ(tempo["beat"].toDouble(), c.on / 500.0);
    EXPECT_EQ(tempo["source"].toString(), QStringLiteral("bpm"));
  }
}

// Without quantize a press shows in its own tick; the menu command turns
// quantize on in the middle of the run and off again, which lets a held
// press through at the next tick.
TEST(TempoEndToEnd, MenuCommandsTurnQuantizeOnAndOff) {
  Scratch s("menu");
  std::string events = loadRowA(s) + key(100, 2, true) + state(100, "free.json") + key(110, 2, false) +
                       "{\"t\":200,\"menu\":32811}\n" + key(600, 2, true) + state(600, "held.json") +
                       "{\"t\":700,\"menu\":32810}\n" + state(700, "let.json");
  s.write("m.events", events);
  const Outcome o = runVelmora(s, "--headless --events m.events");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(channelA(readJson(s, "free.json")), 2);
  EXPECT_EQ(channelA(readJson(s, "held.json")), 0) << "held for the beat at 1000";
  EXPECT_EQ(channelA(readJson(s, "let.json")), 2);
}

// The tap key (the one left of "1") and OSC: four taps 400 ms apart are 150
// BPM; /velmora/bpm and /velmora/tap work as well; the last source wins.
TEST(TempoEndToEnd, TapKeyAndOscSetTheTempo) {
  Scratch s("tap");
  std::string events;
  for (int t : {1000, 1400, 1800, 2200}) events += key(t, 41, true) + key(t + 50, 41, false);
  events += state(2300, "tapped.json");
  events += "{\"t\":2400,\"osc\":[\"/velmora/bpm\",90]}\n" + state(2400, "osc.json");
  for (int t : {5000, 5250, 5500}) events += "{\"t\":" + std::to_string(t) + ",\"osc\":[\"/velmora/tap\"]}\n";
  events += state(5500, "osctap.json");
  events += "{\"t\":5600,\"osc\":[\"/velmora/bpm\",1000]}\n" + state(5600, "refused.json");
  s.write("t.events", events);
  const Outcome o = runVelmora(s, "--headless --events t.events");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const QJsonObject tapped = readJson(s, "tapped.json")["tempo"].toObject();
  EXPECT_DOUBLE_EQ(tapped["bpm"].toDouble(), 150.0);
  EXPECT_EQ(tapped["source"].toString(), QStringLiteral("tap"));
  // The first tap fell on a bar start nearest it (beat 2 at 1 s, halfway
  // between bars 0 and 4, rounds up to 4), each tap a beat on.
  EXPECT_NEAR(tapped["beat"].toDouble(), 7.0 + 100.0 / 400.0, 0.001);
  const QJsonObject osc = readJson(s, "osc.json")["tempo"].toObject();
  EXPECT_DOUBLE_EQ(osc["bpm"].toDouble(), 90.0);
  EXPECT_EQ(osc["source"].toString(), QStringLiteral("osc"));
  EXPECT_DOUBLE_EQ(readJson(s, "osctap.json")["tempo"].toObject()["bpm"].toDouble(), 240.0);
  EXPECT_DOUBLE_EQ(readJson(s, "refused.json")["tempo"].toObject()["bpm"].toDouble(), 240.0)
      << "a tempo out of range is refused";
}

// MIDI clock at 128 BPM, each byte up to 2 ms early or late: every beat's
// dump after the first second shows the tempo within half a BPM. Then the
// clock stops: 2 s on, the tempo runs on at its last BPM.
TEST(TempoEndToEnd, MidiClockWithJitterGivesASteadyTempo) {
  Scratch s("clock");
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter(-2, 2);
  const double period = 60000.0 / (24 * 128);
  std::string events = "{\"t\":0,\"midi\":[250]}\n";
  int last = 0;
  std::vector<std::string> dumps;
  for (int k = 0; k < 24 * 16; ++k) {
    const int t = std::max(last, static_cast<int>(std::lround(100 + k * period)) + jitter(random));
    last = t;
    events += "{\"t\":" + std::to_string(t) + ",\"midi\":[248]}\n";
    if (k % 24 == 12 && t > 1200) {
      dumps.push_back("b" + std::to_string(k) + ".json");
      events += state(t, dumps.back());
    }
  }
  events += state(last + 3000, "lost.json");
  s.write("c.events", events);
  const Outcome o = runVelmora(s, "--headless --events c.events");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  ASSERT_GE(dumps.size(), 10u);
  double shown = 0;
  for (const std::string& d : dumps) {
    const QJsonObject tempo = readJson(s, d)["tempo"].toObject();
    EXPECT_EQ(tempo["source"].toString(), QStringLiteral("midi")) << d;
    shown = tempo["bpm"].toDouble();
    EXPECT_NEAR(shown, 128.0, 0.5) << d;
  }
  const QJsonObject lost = readJson(s, "lost.json")["tempo"].toObject();
  EXPECT_DOUBLE_EQ(lost["bpm"].toDouble(), shown) << "a lost clock leaves the last tempo";
}

// A file with tempo lines takes its tempo from them alone: its taps are the
// recorded ones that led to those lines and change nothing on their own, so a
// replay quantizes as the performance did.
TEST(TempoEndToEnd, TempoLinesAreTheReplaysTempo) {
  Scratch s("lines");
  std::string events = loadRowA(s) + "{\"t\":0,\"menu\":32811}\n" +
                       "{\"t\":3,\"tempo\":{\"bpm\":100,\"beat\":0.005,\"source\":\"tap\"}}\n" + key(5, 41, true) +
                       key(17, 41, true) + key(29, 41, true) + key(400, 2, true) + state(590, "before.json") +
                       state(600, "on.json");
  s.write("r.events", events);
  const Outcome o = runVelmora(s, "--headless --events r.events");
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const QJsonObject on = readJson(s, "on.json");
  EXPECT_DOUBLE_EQ(on["tempo"].toObject()["bpm"].toDouble(), 100.0) << "taps 12 ms apart are not the tempo";
  EXPECT_EQ(on["tempo"].toObject()["source"].toString(), QStringLiteral("tap"));
  // Beat 1 at 3 + 0.995 * 600 = 600 ms.
  EXPECT_EQ(channelA(readJson(s, "before.json")), 0);
  EXPECT_EQ(channelA(on), 2);
}

TEST(TempoEndToEnd, BadTempoOptionsAndLinesEndTheRun) {
  Scratch s("bad");
  s.write("ok.events", "{\"t\":0,\"paint\":true}\n");
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--headless --events ok.events --bpm 19", "velmora: --bpm takes a tempo from 20 to 999, not 19"},
      {"--headless --events ok.events --bpm 12x", "velmora: --bpm takes a tempo from 20 to 999, not 12x"},
      {"--headless --events ok.events --quantize 16th", "velmora: --quantize takes off, beat or bar, not 16th"},
      {"--headless --events ok.events --link", "velmora: --link is for window runs; events files carry tempo lines"},
  };
  for (const Case& c : cases) {
    const Outcome o = runVelmora(s, c.args);
    EXPECT_EQ(o.exitCode, 2) << c.args;
    EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << o.err;
  }
  s.write("bad.events", "{\"t\":0,\"tempo\":{\"bpm\":5000,\"beat\":0}}\n");
  const Outcome o = runVelmora(s, "--headless --events bad.events");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.err.rfind("velmora: bad.events:1: \"tempo\" must be", 0), 0u) << o.err;
}

namespace {

struct TempoLineSeen {
  double t, bpm, beat;
  double msOfBeat(double b) const { return t + (b - beat) * 60000.0 / bpm; }
  double beatAt(double ms) const { return beat + (ms - t) * bpm / 60000.0; }
};

}  // namespace

// Played in a real window with --bpm 120 --quantize beat: presses of "1"
// around four taps of the tap key. The recording carries the quantize mode
// and each tempo taken; replayed headless with 10 ms and with 1 ms ticks,
// channel A is empty on the tick before each press's beat and plays on the
// beat's tick, and both replays write the same dumps.
TEST(TempoEndToEnd, AQuantizedPerformanceRecordedInTheWindowReplaysExactly) {
  XServer x;
  if (!x.start(150)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the recording test is skipped";
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the recording test is skipped";
  x.useForQt();
  testsupport::suppressThirdPartyLeaks(LSAN_SUPPRESSIONS);
  Scratch s("window");
  fs::create_directories(s.at("a"));
  writeSolidAvi(s.at("a/a.avi"), 200);
  const pid_t program = spawn({VELMORA_BINARY, "--record", s.at("live.events"), "--bpm", "120", "--quantize", "beat",
                               "--folder-a", s.at("a")});
  ASSERT_GT(program, 0);
  struct Stopper {
    pid_t pid;
    ~Stopper() { stop(pid); }
  } stopper{program};
  const auto window = run("timeout 15 xdotool search --sync --name '^Velmora - F1 - 120.0 BPM$' | head -1");
  ASSERT_TRUE(window && !window->empty()) << "the window did not appear with its tempo";
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 100 100"));
  std::this_thread::sleep_for(300ms);
  // Held for less than the X server's auto-repeat delay.
  ASSERT_TRUE(run("xdotool keydown 1"));
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(run("xdotool keyup 1"));
  std::this_thread::sleep_for(700ms);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(run("xdotool key grave"));
    std::this_thread::sleep_for(300ms);
  }
  // Four taps about 300 ms apart: roughly 200 BPM in the title.
  EXPECT_TRUE(eventually([&] {
    const auto title = run("xdotool getwindowname " + *window);
    return title && title->rfind("Velmora - F1 - 1", 0) == 0 && *title != "Velmora - F1 - 120.0 BPM";
  }));
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(run("xdotool keydown 1"));
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(run("xdotool keyup 1"));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(run("xdotool key alt+f"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run("xdotool key x"));
  const auto code = waitFor(program, 20s);
  ASSERT_TRUE(code) << "the program did not end after File, Exit";
  EXPECT_EQ(*code, 0);
  stopper.pid = -1;

  // The recording: the mode, the tempo of --bpm, the taps' tempos.
  std::vector<QJsonObject> lines;
  {
    std::istringstream in(s.read("live.events"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["menu"].toInt(), 32811) << s.read("live.events");
  std::vector<TempoLineSeen> tempos;
  std::vector<double> presses;
  for (const QJsonObject& o : lines) {
    if (o.contains("tempo")) {
      const QJsonObject t = o["tempo"].toObject();
      tempos.push_back({o["t"].toDouble(), t["bpm"].toDouble(), t["beat"].toDouble()});
    }
    if (o["key"].toInt() == 2 && o["down"].toBool()) presses.push_back(o["t"].toDouble());
  }
  ASSERT_GE(tempos.size(), 2u) << s.read("live.events");
  EXPECT_DOUBLE_EQ(tempos.front().bpm, 120.0);
  EXPECT_GT(tempos.back().bpm, 150.0);
  EXPECT_LT(tempos.back().bpm, 250.0);
  ASSERT_EQ(presses.size(), 2u) << s.read("live.events");

  // Each press's beat on the tempo in force when a 10 ms tick reads it.
  std::string dumps;
  std::vector<std::pair<std::string, bool>> expected;
  for (size_t i = 0; i < presses.size(); ++i) {
    const double read = std::ceil(presses[i] / 10.0) * 10.0;
    const TempoLineSeen* line = &tempos.front();
    for (const TempoLineSeen& t : tempos)
      if (t.t <= read) line = &t;
    const double boundary = line->msOfBeat(std::ceil(line->beatAt(read) - 1e-7));
    const long due = static_cast<long>(std::ceil(boundary / 10.0 - 1e-9) * 10.0);
    if (due - 10 > static_cast<long>(read)) {
      dumps += state(static_cast<int>(due - 10), "before" + std::to_string(i) + ".json");
      expected.emplace_back("before" + std::to_string(i) + ".json", false);
    }
    dumps += state(static_cast<int>(due), "on" + std::to_string(i) + ".json");
    expected.emplace_back("on" + std::to_string(i) + ".json", true);
  }
  s.write("replay.events", inTimeOrder(s.read("live.events") + dumps));
  std::vector<std::string> firstRun;
  for (const char* tick : {"10", "1"}) {
    SCOPED_TRACE(std::string("tick ") + tick);
    const Outcome o = runVelmora(s, std::string("--headless --events replay.events --tick-ms ") + tick);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    for (size_t i = 0; i < expected.size(); ++i) {
      const QJsonObject dump = readJson(s, expected[i].first);
      EXPECT_EQ(channelA(dump) == 2, expected[i].second) << expected[i].first << "\n" << s.read("replay.events");
      if (firstRun.size() < expected.size()) firstRun.push_back(s.read(expected[i].first));
      else EXPECT_EQ(s.read(expected[i].first), firstRun[i]) << expected[i].first;
    }
  }
}

namespace {

// A 3.7 s movie (37 pictures at 10 a second) whose picture tells its number:
// the left half's grey the tens of six, the right half's the rest.
void writeCountingMovie(const std::string& path) {
  media_writer::MovieSpec spec;
  spec.frames = 37;
  spec.fps = 10;
  spec.gop = 10;
  const auto r = media_writer::writeMovie(path, spec, [](int index, const media_writer::Picture& p) {
    const uint8_t left = static_cast<uint8_t>(20 + 35 * (index / 6)), right = static_cast<uint8_t>(20 + 35 * (index % 6));
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const uint8_t g = x < p.width / 2 ? left : right;
        p.set(x, y, g, g, g);
      }
  });
  ASSERT_TRUE(r.ok) << r.error;
}

// The picture number a preview dump (565) shows.
int pictureShown(const std::string& raw) {
  if (raw.size() != 320u * 240u * 2u) return -1;
  auto greyAt = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 2;
    const int p = static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8;
    return ((p >> 5) & 63) * 255 / 63;
  };
  const int tens = static_cast<int>(std::lround((greyAt(80, 120) - 20) / 35.0));
  const int units = static_cast<int>(std::lround((greyAt(240, 120) - 20) / 35.0));
  return tens * 6 + units;
}

}  // namespace

// At 120 BPM the 3.7 s movie is fitted to two bars (8 beats, 4 s): it plays
// at 0.925 of its rate and starts again on the 4 s of each loop; without
// --sync-clips it loops at its own 3.7 s.
TEST(TempoEndToEnd, SyncClipsFitsAMovieToWholeBars) {
  Scratch s("sync");
  fs::create_directories(s.at("m"));
  writeCountingMovie(s.at("m/count.mp4"));
  const int press = 1000;
  struct Dump {
    int after;
    int fitted, own;  // the picture shown with and without --sync-clips
  } dumps[] = {{0, 0, 0}, {2000, 18, 20}, {3680, 34, 36}, {3980, 36, 2}, {4010, 0, 3}, {7980, 36, 5}, {8010, 0, 6}};
  std::string events = "{\"t\":0,\"folder\":{\"row\":0,\"path\":\"m\"}}\n" + key(press, 2, true);
  for (const Dump& d : dumps)
    events += "{\"t\":" + std::to_string(press + d.after) + ",\"preview\":\"p" + std::to_string(d.after) + ".raw\"}\n";
  s.write("s.events", events);
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "--sync-clips" : "own rate");
    const Outcome o = runVelmora(s, std::string("--headless --events s.events --bpm 120") + (sync ? " --sync-clips" : ""));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    for (const Dump& d : dumps)
      EXPECT_EQ(pictureShown(s.read("p" + std::to_string(d.after) + ".raw")), sync ? d.fitted : d.own)
          << d.after << " ms after the press";
  }
}
