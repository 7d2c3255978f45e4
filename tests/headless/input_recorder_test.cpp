/*
 * Checks that live input becomes an events file that the script reader accepts. Most tests drive
 * an InputRecorder by hand under a VirtualClock, then read the file back with readEventsFile and
 * compare the events or their formatted text. One test goes through wrap() instead, with a fake
 * browser and loader behind the recorder to show that calls are both forwarded and recorded. The
 * last two cover outputs that cannot be opened or stop accepting data, where the recorder must
 * fail without stalling its caller.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_state.h"
#include "clips/clock.h"
#include "headless/input_recorder.h"

namespace {

std::string tempPath(const std::string& name) {
  // The process id keeps test processes running at the same time from sharing a file.
  return (std::filesystem::temp_directory_path() / ("velmora-rec-" + std::to_string(::getpid()) + "-" + name)).string();
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the same answer for every row and notes which rows were asked, so a test can tell that a
// wrapper really passed the question on.
struct FixedBrowser : FolderBrowser {
  std::optional<std::string> answer;
  std::vector<int> rows;
  std::optional<std::string> browseForFolder(int row) override {
    rows.push_back(row);
    return answer;
  }
};

// Logs each loader call as one string, in call order. A drop logs just its first path, so the list
// must not be empty.
struct LoadingLog : ClipLoading {
  std::vector<std::string> calls;
  void openChannelFolder(int row) override { calls.push_back("open " + std::to_string(row)); }
  void dropFiles(const std::vector<std::string>& paths) override { calls.push_back("drop " + paths.front()); }
  void clearRow(int row) override { calls.push_back("clear " + std::to_string(row)); }
  // Row and state run together: row 2 switched on gives "loop 21".
  void setRowLoop(int row, bool on) override { calls.push_back("loop " + std::to_string(row) + (on ? "1" : "0")); }
  void loadFolder(const std::string& folder, int row) override {
    calls.push_back("folder " + std::to_string(row) + " " + folder);
  }
  void loadFolderInBank(const std::string& folder, int row, int bank) override {
    calls.push_back("bank " + std::to_string(bank) + " folder " + std::to_string(row) + " " + folder);
  }
  void openKeyMap(const std::string& path) override { calls.push_back("keymap " + path); }
};

}  // namespace

TEST(InputRecorder, WritesEachEventWithItsTimeAsItGoes) {
  const std::string path = tempPath("a.events");
  VirtualClock clock;
  std::string error;
  auto rec = InputRecorder::open(path, clock, error);
  ASSERT_TRUE(rec) << error;
  clock.set(5);
  rec->keyChanged(KeyEvent{28, true});
  // Flushed at once: the line is in the file while the recording goes on.
  EXPECT_EQ(fileText(path), "{\"t\":5,\"key\":28,\"down\":true}\n");
  clock.set(12);
  rec->bankKey(3);
  rec->clicked(8, 280);     // a loop switch: written
  rec->clicked(25, 263);    // row 0's folder button: its browser's answer stands for it
  rec->command(32778);      // opens row 1's folder: the same
  rec->command(32780);
  clock.set(40);
  rec->folderChosen(1, "/show/clips");
  rec->folderChosen(2, std::nullopt);
  rec->dropped({"/show/a.avi", "/show/b.mov"});
  rec->dropped({});         // nothing dropped, nothing written
  rec->painted();
  rec->command(105);
  rec->keyChanged(KeyEvent{200, false});

  // The recorder is still open here, so this read also relies on each line having been flushed.
  const EventsFile f = readEventsFile(path);
  ASSERT_TRUE(f.ok()) << f.error;
  std::string replay;
  for (const ScriptEvent& e : f.events) replay += formatEvent(e) + "\n";
  // The click at (25, 263) and command 32778 leave no line, while command 32780 does. Times repeat
  // because the clock moves only when set: the three events after set(12) all carry 12.
  EXPECT_EQ(replay,
            "{\"t\":5,\"key\":28,\"down\":true}\n"
            "{\"t\":12,\"fkey\":3}\n"
            "{\"t\":12,\"click\":[8,280]}\n"
            "{\"t\":12,\"menu\":32780}\n"
            "{\"t\":40,\"folder\":{\"path\":\"/show/clips\",\"row\":1}}\n"
            "{\"t\":40,\"folder\":{\"path\":null,\"row\":2}}\n"
            "{\"t\":40,\"drop\":[\"/show/a.avi\",\"/show/b.mov\"]}\n"
            "{\"t\":40,\"paint\":true}\n"
            "{\"t\":40,\"menu\":105}\n"
            "{\"t\":40,\"key\":200,\"down\":false}\n");
  EXPECT_FALSE(rec->failed());
  std::filesystem::remove(path);
}

TEST(InputRecorder, ControllerMessagesFromManyThreadsAreWholeLines) {
  const std::string path = tempPath("c.events");
  VirtualClock clock;
  std::string error;
  auto rec = InputRecorder::open(path, clock, error);
  ASSERT_TRUE(rec) << error;
  clock.set(7);
  const uint8_t note[] = {0x90, 36, 100};
  const int args[] = {57, 1};
  std::vector<std::thread> threads;
  // Threads 0 and 2 send MIDI, 1 and 3 send OSC, 50 messages each: 100 of either kind. All share
  // one recorder without a lock of their own, so keeping lines whole is the recorder's job.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2 == 0) rec->midiMessage(note);
        else rec->oscMessage("/velmora/effect", args);
      }
    });
  }
  for (auto& t : threads) t.join();
  rec->keyChanged(KeyEvent{2, true});
  const EventsFile f = readEventsFile(path);
  ASSERT_TRUE(f.ok()) << f.error;
  // 200 controller messages plus the key sent after the joins. Lines mixed together would fail to
  // parse or change this count or the texts below.
  ASSERT_EQ(f.events.size(), 201u);
  int midi = 0, osc = 0;
  for (const ScriptEvent& e : f.events) {
    if (e.kind == ScriptEvent::Kind::Midi) {
      ++midi;
      EXPECT_EQ(formatEvent(e), "{\"t\":7,\"midi\":[144,36,100]}");
    } else if (e.kind == ScriptEvent::Kind::Osc) {
      ++osc;
      EXPECT_EQ(formatEvent(e), "{\"t\":7,\"osc\":[\"/velmora/effect\",57,1]}");
    }
  }
  EXPECT_EQ(midi, 100);
  EXPECT_EQ(osc, 100);
  std::filesystem::remove(path);
}

TEST(InputRecorder, WrappedServicesRecordBrowserAnswersDropsAndFolderLoads) {
  const std::string path = tempPath("b.events");
  VirtualClock clock;
  std::string error;
  auto rec = InputRecorder::open(path, clock, error);
  ASSERT_TRUE(rec) << error;

  FixedBrowser browser;
  browser.answer = "/chosen";
  // Watches the loader without owning it. It is set when the maker runs and stays valid as long as
  // the loader returned by makeLoader keeps the log alive.
  LoadingLog* log = nullptr;
  AppServices services;
  services.folders = &browser;
  services.makeLoader = [&log](AppState&) {
    auto l = std::make_unique<LoadingLog>();
    log = l.get();
    return l;
  };
  rec->wrap(services);
  // wrap() swaps the pointer in services for a recording browser that still asks the original, so
  // browser has to outlive its use.
  ASSERT_NE(services.folders, &browser);
  EXPECT_EQ(services.folders->browseForFolder(2), "/chosen");
  EXPECT_EQ(browser.rows, std::vector<int>{2});

  AppState app;
  std::unique_ptr<ClipLoading> loading = services.makeLoader(app);
  ASSERT_TRUE(loading && log);
  loading->openChannelFolder(0);
  loading->dropFiles({"/d.avi"});
  loading->clearRow(1);
  loading->setRowLoop(2, true);
  loading->loadFolder("/start/a", 0);
  // An opened key map is its own event, whatever its name ends in: a replay
  // opens it and replaces the set, as a drop would not.
  loading->openKeyMap("/sets/show.map");
  EXPECT_EQ(log->calls, (std::vector<std::string>{"open 0", "drop /d.avi", "clear 1", "loop 21", "folder 0 /start/a",
                                                  "keymap /sets/show.map"}));

  const EventsFile f = readEventsFile(path);
  ASSERT_TRUE(f.ok()) << f.error;
  // Seven calls were made, but opening a channel folder, clearing a row and setting a loop add no
  // event at this level. What remains, in order, is the browser's answer, the drop, the folder
  // load and the key map.
  ASSERT_EQ(f.events.size(), 4u);
  EXPECT_EQ(f.events[3].kind, ScriptEvent::Kind::KeyMap);
  EXPECT_EQ(f.events[3].paths, std::vector<std::string>{"/sets/show.map"});
  EXPECT_EQ(f.events[0].kind, ScriptEvent::Kind::Folder);
  EXPECT_EQ(f.events[0].row, 2);
  EXPECT_EQ(f.events[0].folder, "/chosen");
  EXPECT_EQ(f.events[1].paths, std::vector<std::string>{"/d.avi"});
  EXPECT_EQ(f.events[2].row, 0);
  EXPECT_EQ(f.events[2].folder, "/start/a");
  std::filesystem::remove(path);
}

TEST(InputRecorder, FilesThatCannotBeWrittenAreSaid) {
  VirtualClock clock;
  std::string error;
  EXPECT_FALSE(InputRecorder::open("/nonexistent/dir/rec.events", clock, error));
  EXPECT_NE(error.find("/nonexistent/dir/rec.events"), std::string::npos);

  // A full disk: said once, the performance goes on, nothing more is tried.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here, so no write can be made to fail";
  char* text = nullptr;
  size_t size = 0;
  std::FILE* messages = open_memstream(&text, &size);
  auto rec = InputRecorder::open("/dev/full", clock, error, messages);
  ASSERT_TRUE(rec) << error;
  // /dev/full opens normally and fails on writing, so the error shows up at the first event rather
  // than in open(). The second event checks that the message is not repeated.
  rec->painted();
  rec->painted();
  EXPECT_TRUE(rec->failed());
  // Closing the stream brings text and size up to date for the comparison below.
  std::fclose(messages);
  EXPECT_EQ(std::string(text, size), "velmora: /dev/full: write failed; the recording stops here\n");
  std::free(text);
}

// A FIFO no one reads is refused at once instead of holding start-up; one with
// a reader is written without ever making the show wait.
TEST(InputRecorder, AFifoIsRefusedWithoutAReaderAndNeverWaitedFor) {
  const std::string path = tempPath("fifo.events");
  // mkfifo fails if the name exists, for instance as a leftover from an aborted run.
  std::remove(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  VirtualClock clock;
  // Runs on another thread so that an open() that blocks shows up as a timeout instead of hanging
  // the test.
  auto opening = std::async(std::launch::async, [&] {
    std::string error;
    auto rec = InputRecorder::open(path, clock, error);
    return std::make_pair(rec != nullptr, error);
  });
  if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the recording waits for a reader";
    // Opening the read end completes a blocked open for writing; without it, get() below would
    // wait forever.
    std::ifstream reader(path);  // lets it go
  }
  const auto [opened, error] = opening.get();
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, path + ": cannot be written");

  // O_NONBLOCK lets the read end open before any writer exists. A blocking open would never
  // return, as the writer is opened later on this same thread.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string ignored;
  auto rec = InputRecorder::open(path, clock, ignored);
  ASSERT_TRUE(rec) << ignored;
  // Nothing is read: the pipe fills, and the write that finds it full fails
  // instead of blocking the tick.
  for (int i = 0; i < 20000 && !rec->failed(); ++i) rec->keyChanged(KeyEvent{28, i % 2 == 0});
  EXPECT_TRUE(rec->failed());
  char line[64] = {};
  // Reading one byte less than the buffer keeps the final zero. Up to 63 bytes arrive, which is
  // two lines and the start of a third, so only the beginning is compared.
  ASSERT_GT(::read(reader, line, sizeof line - 1), 0);
  EXPECT_EQ(std::string(line).rfind("{\"t\":0,\"key\":28,\"down\":true}\n", 0), 0u) << line;
  // The recorder goes before the read end closes, because writing to a pipe with no reader raises
  // SIGPIPE.
  rec.reset();
  ::close(reader);
  std::remove(path.c_str());
}
