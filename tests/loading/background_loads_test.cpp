// Loads beside the show give the design's results: every load is run once
// as the design runs it (each file opened as it is offered) and once with its
// files checked on the worker thread and put on their keys from posted calls,
// and the keys, labels, files opened and boxes must come out the same.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "loading_fixture.h"
#include "matrix/background_loads.h"
#include "matrix/key_map_file.h"

namespace {

// The window's thread as the test plays it: posted calls wait in a queue
// until the test runs them.
struct PostedCalls {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> calls;

  BackgroundLoads::Post post() {
    return [this](std::function<void()> f) {
      {
        std::lock_guard<std::mutex> l(mutex);
        calls.push_back(std::move(f));
      }
      posted.notify_all();
    };
  }
  // Runs the next posted call, waiting up to 5 s for one; false when none came.
  bool runNext() {
    std::function<void()> f;
    {
      std::unique_lock<std::mutex> l(mutex);
      if (!posted.wait_for(l, std::chrono::seconds(5), [this] { return !calls.empty(); })) return false;
      f = std::move(calls.front());
      calls.pop_front();
    }
    f();
    return true;
  }
};

// The watching matrix's rule ("clip" at the start), made on the worker: the
// files it opened in order, and an AVI file it refuses gets the open-error box.
struct WatchedCheck {
  std::mutex mutex;
  std::vector<std::string> opened;

  BackgroundLoads::Check check() {
    return [this](const std::string& path) {
      {
        std::lock_guard<std::mutex> l(mutex);
        opened.push_back(path);
      }
      std::ifstream in(path, std::ios::binary);
      std::string head(4, '\0');
      const bool accepted = static_cast<bool>(in.read(head.data(), 4)) && head == "clip";
      return ClipCheck{accepted, !accepted && isAviPath(path)};
    };
  }
};

// The same set-up twice: the design's load, and one beside the show.
struct BothWays {
  LoadingFixture direct;
  LoadingFixture beside;
  PostedCalls window;
  WatchedCheck checks;
  BackgroundLoads loads{beside.matrix, window.post(), checks.check()};

  BothWays() {
    beside.loader.setOffers(&loads);
    // The design's load shows the box of a refused AVI file; the watching
    // matrix opens without one, so the direct side says it here.
    direct.matrix.onOpen = [this](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      std::string head(4, '\0');
      if (!(in.read(head.data(), 4) && head == "clip") && isAviPath(path)) direct.slotHost.warnings.push_back(openErrorText(path));
    };
  }

  // One request: at once on the direct side, behind the loads before it on
  // the other, as the application queues them.
  void request(const std::function<void(LoadingFixture&)>& load) {
    load(direct);
    loads.then([this, load] { load(beside); });
  }
  // Runs the posted calls until the loads are over.
  void finish() {
    while (loads.busy()) ASSERT_TRUE(window.runNext()) << "a check never came back";
  }
  void expectSameResults() {
    for (int bank = 0; bank < kBanks; ++bank) {
      for (unsigned i = 0; i < kPerformanceKeys; ++i) {
        const int scan = scanOfKeyIndex(i);
        EXPECT_EQ(beside.pathAt(bank, scan), direct.pathAt(bank, scan)) << "bank " << bank << ", key index " << i;
        const ClipSlot* a = direct.matrix.slotAt(bank, scan);
        const ClipSlot* b = beside.matrix.slotAt(bank, scan);
        if (a && b) {
          EXPECT_EQ(b->loops, a->loops) << "bank " << bank << ", key index " << i;
        }
      }
    }
    EXPECT_EQ(beside.host.bankLabels, direct.host.bankLabels);
    EXPECT_EQ(checks.opened, direct.matrix.opened);
    EXPECT_EQ(beside.slotHost.warnings, direct.slotHost.warnings);
    EXPECT_EQ(beside.matrix.currentBank, direct.matrix.currentBank);
  }
};

// A key-map file's bytes: each record's bank, key index and path.
struct MapRecord {
  int bank;
  int keyIndex;
  std::string path;
};
std::vector<uint8_t> keyMapBytes(const std::vector<MapRecord>& records) {
  std::vector<uint8_t> out(KeyMapFile::kMagic, KeyMapFile::kMagic + KeyMapFile::kMagicSize);
  for (int bank = 0; bank < kBanks; ++bank) {
    std::vector<uint8_t> body;
    int count = 0;
    for (const MapRecord& r : records) {
      if (r.bank != bank) continue;
      ++count;
      body.insert(body.end(), {static_cast<uint8_t>(r.keyIndex), 0, 0, 0, 0});
      const uint32_t length = static_cast<uint32_t>(r.path.size() + 1);
      for (int k = 0; k < 4; ++k) body.push_back(static_cast<uint8_t>(length >> (8 * k)));
      body.insert(body.end(), r.path.begin(), r.path.end());
      body.push_back(0);
    }
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(count));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// The files it makes in the folder both sides read, then its requests.
struct LoadCase {
  const char* name;
  std::function<void(const TempDir&, BothWays&)> run;
};

const LoadCase kCases[] = {
    {"fifteen files for row 1, four refused, a subfolder",
     [](const TempDir& d, BothWays& w) {
       d.folder("set");
       d.folder("set/sub");
       for (int i = 0; i < 15; ++i) {
         const std::string name = "set/" + std::string(1, static_cast<char>('a' + i)) + (i % 4 == 1 ? ".avi" : ".mov");
         if (i % 4 == 1) d.text(name); else d.clip(name);
       }
       w.request([&d](LoadingFixture& f) { f.loader.loadFolder(d.at("set"), 1); });
     }},
    {"the same folder again while W plays, with the loop switch on",
     [](const TempDir& d, BothWays& w) {
       d.folder("set");
       for (int i = 0; i < 12; ++i) d.clip("set/c" + std::to_string(10 + i));
       w.request([&d](LoadingFixture& f) {
         f.host.loops[1] = true;
         f.loader.loadFolder(d.at("set"), 1);
       });
       w.request([](LoadingFixture& f) { f.matrix.channelClip[1] = f.matrix.slotAt(0, scanOfKeyIndex(11)); });
       w.request([&d](LoadingFixture& f) { f.loader.loadFolder(d.at("set"), 1); });
     }},
    {"two folders for one row back to back, then a clear, then a drop",
     [](const TempDir& d, BothWays& w) {
       d.folder("one");
       d.folder("two");
       for (int i = 0; i < 6; ++i) d.clip("one/c" + std::to_string(i));
       for (int i = 0; i < 4; ++i) d.clip("two/d" + std::to_string(i));
       d.clip("x1");
       d.text("x2.avi");
       d.clip("x3");
       w.request([&d](LoadingFixture& f) { f.loader.loadFolder(d.at("one"), 0); });
       w.request([&d](LoadingFixture& f) { f.loader.loadFolderInBank(d.at("two"), 0, 4); });
       w.request([&d](LoadingFixture& f) { f.loader.loadFolder(d.at("two"), 0); });
       w.request([](LoadingFixture& f) { f.matrix.clearRow(0, 0); });
       w.request([&d](LoadingFixture& f) { f.loader.dropFiles({d.at("x1"), "", d.at("x2.avi"), d.at("x3")}); });
     }},
    {"a drop of 40, the last ones over full rows",
     [](const TempDir& d, BothWays& w) {
       for (int i = 0; i < 40; ++i) {
         const std::string name = "f" + std::to_string(100 + i);
         if (i % 7 == 3) d.text(name); else d.clip(name);
       }
       w.request([&d](LoadingFixture& f) {
         std::vector<std::string> paths;
         for (int i = 0; i < 40; ++i) paths.push_back(d.at("f" + std::to_string(100 + i)));
         f.loader.dropFiles(paths);
       });
     }},
    {"a key map over loaded keys: a later refused record empties its key",
     [](const TempDir& d, BothWays& w) {
       d.clip("held");
       d.clip("k1");
       d.clip("k2");
       d.text("bad.avi");
       d.writeBytes("set.kmp", keyMapBytes({{0, 0, d.at("k1")},
                                            {0, 0, d.at("bad.avi")},
                                            {0, 5, d.at("k2")},
                                            {3, 12, d.at("k1")},
                                            {11, 35, d.at("gone.avi")},
                                            {11, 36, d.at("k2")}}));
       w.request([&d](LoadingFixture& f) { f.loader.dropFiles({d.at("held"), d.at("held")}); });
       w.request([&d](LoadingFixture& f) {
         f.matrix.currentBank = 6;
         f.loader.loadKeyMap(d.at("set.kmp"), true);
       });
       w.request([&d](LoadingFixture& f) { f.loader.dropFiles({d.at("set.kmp"), d.at("k1")}); });
     }},
    {"a key map that is missing, then a file without its magic",
     [](const TempDir& d, BothWays& w) {
       d.clip("kept");
       d.text("notes.kmp");
       w.request([&d](LoadingFixture& f) { f.loader.dropFiles({d.at("kept")}); });
       w.request([&d](LoadingFixture& f) {
         f.matrix.currentBank = 5;
         f.loader.loadKeyMap(d.at("gone.kmp"), true);
       });
       w.request([](LoadingFixture& f) { EXPECT_EQ(f.matrix.currentBank, 5) << "a key map that did not open chose a bank"; });
       w.request([&d](LoadingFixture& f) { f.loader.loadKeyMap(d.at("notes.kmp"), true); });
     }},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class BesideTheShow : public testing::TestWithParam<LoadCase> {};

TEST_P(BesideTheShow, GivesTheDesignsResults) {
  BothWays w;
  GetParam().run(w.direct.dir, w);
  w.finish();
  ASSERT_FALSE(w.direct.matrix.opened.empty());
  w.expectSameResults();
}

INSTANTIATE_TEST_SUITE_P(Loads, BesideTheShow, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// The file a load checks is not on its key until the window's thread takes
// the result, and a result that comes after the loads are gone touches nothing.
TEST(BackgroundLoads, AResultAfterTheLoadsAreGoneTouchesNothing) {
  LoadingFixture f;
  PostedCalls window;
  const std::string clip = f.dir.clip("late");
  std::atomic<bool> started{false};
  {
    BackgroundLoads loads(f.matrix, window.post(), [&started](const std::string& path) {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return ClipCheck{!path.empty(), false};
    });
    loads.toKey(0, scanOfKeyIndex(0), clip);
    EXPECT_TRUE(loads.busy());
    EXPECT_EQ(f.matrix.slotAt(0, scanOfKeyIndex(0)), nullptr);
    while (!started) std::this_thread::yield();
  }
  // The check had ended before the loads went; its result is still posted.
  ASSERT_TRUE(window.runNext());
  EXPECT_EQ(f.matrix.slotAt(0, scanOfKeyIndex(0)), nullptr);
}

// A step waits for the offers before it, and what it offers goes before the
// steps queued after it.
TEST(BackgroundLoads, StepsRunInTheOrderAsked) {
  LoadingFixture f;
  PostedCalls window;
  BackgroundLoads loads(f.matrix, window.post(), [](const std::string&) { return ClipCheck{true, false}; });
  std::string order;
  loads.toKey(0, scanOfKeyIndex(0), f.dir.clip("a"));
  loads.then([&] {
    order += f.matrix.slotAt(0, scanOfKeyIndex(0)) ? "1" : "1 too early";
    loads.toKey(0, scanOfKeyIndex(1), f.dir.clip("b"));
  });
  loads.then([&] { order += f.matrix.slotAt(0, scanOfKeyIndex(1)) ? "2" : "2 too early"; });
  EXPECT_EQ(order, "");
  while (loads.busy()) ASSERT_TRUE(window.runNext());
  EXPECT_EQ(order, "12");
  // Nothing queued: a step runs at once.
  loads.then([&] { order += "3"; });
  EXPECT_EQ(order, "123");
}

// What a reading offers all goes before what was queued after the reading,
// even when its first offer is passed over at once for a full row.
TEST(BackgroundLoads, AReadingsOffersGoBeforeWhatCameAfterIt) {
  LoadingFixture f;
  PostedCalls window;
  BackgroundLoads loads(f.matrix, window.post(), [](const std::string&) { return ClipCheck{true, false}; });
  for (unsigned column = 0; column < 10; ++column)
    f.matrix.slots[0][static_cast<size_t>(scanOfKeyIndex(column))] = f.matrix.newSlot();
  const std::string a = f.dir.clip("a"), b = f.dir.clip("b");
  const int key = scanOfKeyIndex(10);
  loads.afterReading([&] {
    return std::function<void()>([&] {
      loads.toRow(a, 0, 0);
      loads.toKey(0, key, b);
    });
  });
  std::string seen;
  loads.then([&] { seen = f.pathAt(0, key); });
  while (loads.busy()) ASSERT_TRUE(window.runNext());
  EXPECT_EQ(seen, b);
}

}  // namespace
