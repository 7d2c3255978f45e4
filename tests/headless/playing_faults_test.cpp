// Faults while the show plays, in scripted headless runs: a playing clip's
// file deleted, cut, overwritten, replaced by another AVI, by a crafted
// header or by a FIFO; a folder removed while it loads; no sound device; locks
// that fail at random; a key map that changes while it is read. The show goes
// on: no crash, no hang, the other channels play on, every tick composes every
// channel, and nothing loaded is lost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "clips/audio_output.h"
#include "hang_guard.h"
#include "headless/headless_run.h"
#include "media_writer.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path root;
  explicit Folder(const std::string& name) {
    root = fs::temp_directory_path() / ("velmora-faults-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string at(const std::string& name) const { return (root / name).string(); }
};

void paintMoving(int frame, const media_writer::Picture& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      p.set(x, y, static_cast<uint8_t>(x + frame * 8), static_cast<uint8_t>(y), static_cast<uint8_t>(frame * 5));
}

void writeAvi(const std::string& path, media_writer::RawAviSpec spec = {}) {
  std::string error;
  ASSERT_TRUE(media_writer::writeRawAvi(path, spec, paintMoving, &error)) << error;
}

void writeMovie(const std::string& path, media_writer::Container c, bool sound) {
  media_writer::MovieSpec spec;
  spec.container = c;
  spec.frames = 90;
  spec.sound = sound;
  const auto r = media_writer::writeMovie(path, spec, paintMoving);
  ASSERT_TRUE(r.ok) << r.error;
}

ScriptEvent keyEvent(uint32_t t, int scan, bool down) {
  ScriptEvent e;
  e.t = t;
  e.kind = ScriptEvent::Kind::Key;
  e.scan = scan;
  e.down = down;
  return e;
}

ScriptEvent folderEvent(uint32_t t, int row, const std::string& path) {
  ScriptEvent e;
  e.t = t;
  e.kind = ScriptEvent::Kind::Folder;
  e.row = row;
  e.folder = path;
  return e;
}

constexpr int kScans[3] = {2, 16, 30};  // the first key of rows A, B and C

// Three rows of one clip each (an AVI, a movie with sound, a movie), all
// three held down from 20 ms on.
struct Show {
  Folder dir;
  std::string clip[3];
  explicit Show(const std::string& name) : dir(name) {
    for (const char* row : {"A", "B", "C"}) fs::create_directories(dir.at(row));
    clip[0] = dir.at("A/a.avi");
    clip[1] = dir.at("B/b.mp4");
    clip[2] = dir.at("C/c.mkv");
    writeAvi(clip[0]);
    writeMovie(clip[1], media_writer::Container::Mp4, true);
    writeMovie(clip[2], media_writer::Container::Mkv, false);
  }
  std::vector<ScriptEvent> start() const {
    std::vector<ScriptEvent> ev;
    for (int row = 0; row < 3; ++row) ev.push_back(folderEvent(0, row, dir.at(std::string(1, "ABC"[row]))));
    for (int scan : kScans) ev.push_back(keyEvent(20, scan, true));
    return ev;
  }
};

// How much a channel's reader has done: decoded pictures, for either kind.
uint64_t workOf(const ClipSlot* s) {
  if (!s) return 0;
  if (s->aviClip) return s->aviClip->decodeCount();
  if (s->movieClip) return s->movieClip->decodeCount();
  return 0;
}

int channelsOn(const AppState& app) {
  int n = 0;
  for (const ClipSlot* s : app.matrix->channelClip) n += s != nullptr;
  return n;
}

// Checks made at every tick: every channel on is composed, and every clip
// loaded at the start is still loaded at its key with its path.
struct ShowChecks {
  std::map<int, std::string> loaded;  // scan -> path, taken at the first check
  int ticks = 0;
  int uncomposed = 0;
  int lost = 0;
  void atTick(AppState& app) {
    ++ticks;
    if (app.frameTick->layerCount() != channelsOn(app)) ++uncomposed;
    if (loaded.empty()) {
      for (int scan : kScans)
        if (const ClipSlot* s = app.matrix->slotAt(0, scan); s && s->loaded) loaded[scan] = s->path;
      return;
    }
    for (const auto& [scan, path] : loaded) {
      const ClipSlot* s = app.matrix->slotAt(0, scan);
      if (!s || !s->loaded || s->path != path) ++lost;
    }
  }
};

int run(const std::vector<ScriptEvent>& events, const RunWatch& watch) {
  CommandLine line;
  line.headless = true;
  std::FILE* out = std::tmpfile();
  const int code = runScript(line, events, out, &watch);
  std::fclose(out);
  return code;
}

struct Fault {
  const char* name;
  std::function<void(const std::string& path)> apply;
};

const Fault kFaults[] = {
    {"deleted", [](const std::string& p) { fs::remove(p); }},
    {"cut", [](const std::string& p) { fs::resize_file(p, 6000); }},
    {"garbage",
     [](const std::string& p) {
       const auto size = fs::file_size(p);
       std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
       std::mt19937 random(7);
       for (uintmax_t i = 0; i < size; ++i) f.put(static_cast<char>(random()));
     }},
    {"another size",
     [](const std::string& p) {
       media_writer::RawAviSpec s;
       s.width = 160;
       s.height = 120;
       writeAvi(p, s);
     }},
    {"crafted header",
     [](const std::string& p) {
       media_writer::RawAviSpec s;
       s.frames = 3;
       s.headerWidth = 715827883;
       s.headerHeight = 2147483647;
       writeAvi(p, s);
     }},
    {"fifo", [](const std::string& p) { makeFifo(p); }},
};

class PlayingFaults : public ::testing::TestWithParam<int> {};

// The fault strikes channel A's AVI or channel B's movie at 1 s; its key is
// pressed again at 2 s on the changed file, the good file comes back at 2.5 s
// and the key is pressed once more at 2.7 s.
TEST_P(PlayingFaults, TheShowGoesOnAndNothingLoadedIsLost) {
  const int target = GetParam();
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(std::string(fault.name) + " on channel " + "ABC"[target]);
    Show show(std::string(fault.name) + std::to_string(target));
    const std::string path = show.clip[target];
    const std::string keep = show.dir.at("kept");
    fs::copy_file(path, keep);
    std::vector<ScriptEvent> events = show.start();
    const int scan = kScans[target];
    for (const ScriptEvent& e : {keyEvent(2000, scan, false), keyEvent(2100, scan, true), keyEvent(2600, scan, false),
                                 keyEvent(2700, scan, true), keyEvent(3500, scan, false)})
      events.push_back(e);

    ShowChecks checks;
    std::map<int, uint64_t> workAtFault, workAtRepress;
    uint64_t targetAtReturn = 0, targetAtEnd = 0;
    RunWatch watch;
    watch.beforeTick = [&](uint32_t now, AppState& app) {
      if (now == 1000) {
        for (int c = 0; c < 3; ++c) workAtFault[c] = workOf(app.matrix->channelClip[static_cast<size_t>(c)]);
        fault.apply(path);
      }
      if (now == 2500) {
        std::error_code ec;
        fs::remove(path, ec);
        fs::copy_file(keep, path);
      }
    };
    watch.afterTick = [&](uint32_t now, AppState& app) {
      checks.atTick(app);
      if (now == 1990)
        for (int c = 0; c < 3; ++c) workAtRepress[c] = workOf(app.matrix->channelClip[static_cast<size_t>(c)]);
      if (now == 2800) targetAtReturn = workOf(app.matrix->channelClip[static_cast<size_t>(target)]);
      if (now == 3400) targetAtEnd = workOf(app.matrix->channelClip[static_cast<size_t>(target)]);
    };
    HangGuard guard(fifoRescue(path), 3000);
    EXPECT_EQ(run(events, watch), 0);
    EXPECT_FALSE(guard.rescued()) << "the run waited on the FIFO";
    EXPECT_GT(checks.ticks, 300);
    EXPECT_EQ(checks.uncomposed, 0);
    EXPECT_EQ(checks.loaded.size(), 3u);
    EXPECT_EQ(checks.lost, 0);
    for (int c = 0; c < 3; ++c) {
      if (c == target) continue;
      EXPECT_GT(workAtRepress[c], workAtFault[c] + 20) << "channel " << "ABC"[c] << " stopped";
    }
    EXPECT_GT(targetAtEnd, targetAtReturn + 10) << "the clip did not play again once its file came back";
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, PlayingFaults, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 0 ? "Avi" : "Movie"; });

// Message boxes that do one thing, once, the first time one is shown: the
// refusal of a broken file in the middle of a load is the moment to strike.
class StrikeOnFirstBox final : public MessageBoxes {
 public:
  explicit StrikeOnFirstBox(std::function<void()> strike) : strike_(std::move(strike)) {}
  void show(MessageIcon, const std::string&, const std::string&) override {
    ++shown;
    if (strike_) std::exchange(strike_, nullptr)();
  }
  int shown = 0;

 private:
  std::function<void()> strike_;
};

int loadedKeys(const AppState& app) {
  int n = 0;
  for (int bank = 0; bank < 12; ++bank)
    for (int scan = 0; scan < 256; ++scan)
      if (const ClipSlot* s = app.matrix->slotAt(bank, scan); s && s->loaded) ++n;
  return n;
}

// A folder that disappears while its clips are being loaded: what was loaded
// stays, what was not is refused, and the run goes on.
TEST(PlayingFaultsWhileLoading, AFolderRemovedWhileItLoads) {
  Folder dir("vanishing");
  fs::create_directories(dir.at("row"));
  for (int i = 0; i < 10; ++i) writeAvi(dir.at("row/" + std::to_string(i) + ".avi"));
  std::ofstream(dir.at("row/2.avi"), std::ios::trunc) << "broken";  // its refusal strikes
  StrikeOnFirstBox boxes([&] { fs::remove_all(dir.at("row")); });
  ShowChecks checks;
  int loaded = -1;
  RunWatch watch;
  watch.adjustServices = [&](AppServices& s) { s.messages = &boxes; };
  watch.afterTick = [&](uint32_t, AppState& app) {
    checks.atTick(app);
    loaded = loadedKeys(app);
  };
  std::vector<ScriptEvent> events = {folderEvent(0, 0, dir.at("row")), keyEvent(10, 2, true),
                                     keyEvent(10, 3, true), keyEvent(500, 2, false), keyEvent(500, 3, false)};
  EXPECT_EQ(run(events, watch), 0);
  EXPECT_FALSE(fs::exists(dir.at("row")));
  EXPECT_EQ(loaded, 2);           // 0.avi and 1.avi, loaded before the folder went
  EXPECT_EQ(boxes.shown, 8);      // 2.avi, then each file that was gone
  EXPECT_EQ(checks.uncomposed, 0);
  EXPECT_EQ(checks.lost, 0);
}

// A key map rewritten while the loader reads it: the keys read before the
// change stay loaded, the rest is read as the file now is (or, replaced, as
// the file that was opened), and nothing breaks.
TEST(PlayingFaultsWhileLoading, AKeyMapThatChangesWhileItIsRead) {
  Folder dir("keymap");
  // A long path, so that the map is read in several pieces.
  const std::string deep = dir.at(std::string(180, 'd'));
  fs::create_directories(deep);
  const std::string clip = deep + "/clip.avi", broken = deep + "/broken.avi";
  writeAvi(clip);
  std::ofstream(broken) << "broken";
  std::string map = "QZARTO_v01";
  for (int bank = 0; bank < 12; ++bank) {
    map += '\0';
    map += static_cast<char>(bank < 2 ? 30 : 0);
    for (int i = 0; bank < 2 && i < 30; ++i) {
      // The third record's refusal is the moment the file changes.
      const std::string& path = bank == 0 && i == 2 ? broken : clip;
      map += static_cast<char>(i);
      map += std::string(4, '\0');
      const uint32_t length = static_cast<uint32_t>(path.size() + 1);
      for (int b = 0; b < 4; ++b) map += static_cast<char>(length >> (8 * b));
      map += path;
      map += '\0';
    }
  }
  ASSERT_GT(map.size(), 8192u);
  const std::string kmp = dir.at("show.kmp");
  struct Change {
    const char* name;
    std::function<void()> apply;
    int least, most;  // keys loaded in the end
  } changes[] = {
      {"cut", [&] { fs::resize_file(kmp, 100); }, 2, 58},
      {"garbage",
       [&] {
         std::fstream f(kmp, std::ios::in | std::ios::out | std::ios::binary);
         f.write(std::string(map.size(), '\xff').data(), static_cast<std::streamsize>(map.size()));
       },
       2, 58},
      {"replaced",
       [&] {
         fs::remove(kmp);
         std::ofstream(kmp) << "QZARTO_v01 and nothing more";
       },
       59, 59},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    std::ofstream(kmp, std::ios::binary | std::ios::trunc).write(map.data(), static_cast<std::streamsize>(map.size()));
    StrikeOnFirstBox boxes(change.apply);
    int loaded = -1;
    ShowChecks checks;
    RunWatch watch;
    watch.adjustServices = [&](AppServices& s) { s.messages = &boxes; };
    watch.afterTick = [&](uint32_t, AppState& app) {
      checks.atTick(app);
      loaded = loadedKeys(app);
    };
    ScriptEvent drop;
    drop.kind = ScriptEvent::Kind::Drop;
    drop.paths = {kmp};
    EXPECT_EQ(run({drop, keyEvent(10, 2, true), keyEvent(300, 2, false)}, watch), 0);
    EXPECT_EQ(boxes.shown, 1);
    EXPECT_GE(loaded, change.least);
    EXPECT_LE(loaded, change.most);
    EXPECT_EQ(checks.uncomposed, 0);
    EXPECT_EQ(checks.lost, 0);
  }
}

// An output that takes nothing, as a stalled device does.
class StalledOutput final : public AudioOutput {
 public:
  int sampleRate() const override { return 44100; }
  int channels() const override { return 1; }
  size_t write(const int16_t*, size_t) override { return 0; }
  void clear() override {}
};

// No sound device at all, or one that never takes a sample, and locks that
// fail at random on every surface the tick draws into: pictures and sound go
// on where they can, and every tick still composes.
TEST(PlayingFaultsOfTheSystem, NoSoundAndLocksFailingAtRandom) {
  Show show("system");
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "no sound device" : "a stalled sound device");
    if (mode == 0) {
      setAudioOutputFactory([] { return std::unique_ptr<AudioOutput>(); });
    } else {
      setAudioOutputFactory([] { return std::make_unique<StalledOutput>(); });
    }
    std::vector<ScriptEvent> events = show.start();
    for (int scan : kScans) events.push_back(keyEvent(3000, scan, false));
    std::mt19937 random(11);
    ShowChecks checks;
    std::map<int, uint64_t> workAt1s, workAtEnd;
    RunWatch watch;
    std::vector<Surface*> refused;
    watch.beforeTick = [&](uint32_t, AppState& app) {
      for (Surface* s : refused) s->setLockable(true);
      refused.clear();
      std::vector<Surface*> all = {app.backBuffer.get()};
      for (auto& f : app.layerFrames) all.push_back(f.get());
      for (Surface* s : all)
        if (s && random() % 3 == 0) {
          s->setLockable(false);
          refused.push_back(s);
        }
    };
    watch.afterTick = [&](uint32_t now, AppState& app) {
      checks.atTick(app);
      if (now == 1000)
        for (int c = 0; c < 3; ++c) workAt1s[c] = workOf(app.matrix->channelClip[static_cast<size_t>(c)]);
      if (now == 2900)
        for (int c = 0; c < 3; ++c) workAtEnd[c] = workOf(app.matrix->channelClip[static_cast<size_t>(c)]);
    };
    EXPECT_EQ(run(events, watch), 0);
    EXPECT_EQ(checks.uncomposed, 0);
    EXPECT_EQ(checks.lost, 0);
    for (int c = 0; c < 3; ++c) EXPECT_GT(workAtEnd[c], workAt1s[c] + 20) << "channel " << "ABC"[c];
  }
  setAudioOutputFactory(nullptr);
}

}  // namespace
