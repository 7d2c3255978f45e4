// The program as a new user meets it: its options, its first lines on the
// terminal, the demo set made before the window shows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "media_writer.h"
#include "processes.h"
#include "scratch_folder.h"
#include "turkish_locale.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Under LeakSanitizer the program's own leaks fail a test (its exit code);
// those of the system libraries under Qt are suppressed.
void suppressThirdPartyLeaks() {
  static bool done = false;
  if (done) return;
  done = true;
  // Which suppressions were used is no part of what the program says.
  std::string lsan = "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0";
  if (const char* given = std::getenv("LSAN_OPTIONS")) lsan = std::string(given) + ":" + lsan;
  setenv("LSAN_OPTIONS", lsan.c_str(), 1);
}

struct Scratch : ScratchFolder {
  Scratch() : ScratchFolder("program", "") { suppressThirdPartyLeaks(); }
};

struct Ran {
  int code = -1;
  std::string out, err;
};

// The program with the arguments (a shell word list), its output and exit code.
Ran velmora(const Scratch& s, const std::string& args, const std::string& env = "") {
  const std::string out = s.at("out.txt"), err = s.at("err.txt");
  const auto code = run(env + " '" VELMORA_BINARY "' " + args + " >'" + out + "' 2>'" + err + "'; echo $?");
  Ran r;
  r.code = code ? std::atoi(code->c_str()) : -1;
  r.out = s.read("out.txt");
  r.err = s.read("err.txt");
  return r;
}

}  // namespace

// No window system at all: whatever these print or refuse comes before Qt
// would need one.
TEST(Program, HelpVersionAndRefusedOptions) {
  Scratch s;
  const std::string noScreen = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb";
  for (const char* help : {"--help", "-h"}) {
    const Ran r = velmora(s, help, noScreen);
    EXPECT_EQ(r.code, 0) << help << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.out.rfind("usage: velmora ", 0), 0u) << r.out;
    for (const char* line : {"channels A, B, C", "blend modes", "effects", "reverse, fast, mix", "banks",
                             "click a row's left strip"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("CAPSLOCK"), std::string::npos) << r.out;
  }
  const Ran version = velmora(s, "--version", noScreen);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "velmora 0.1\n");

  const Ran wrong = velmora(s, "--bogus", noScreen);
  EXPECT_EQ(wrong.code, 2);
  EXPECT_EQ(wrong.err.rfind("velmora: unknown option: --bogus\nusage: velmora ", 0), 0u) << wrong.err;

  fs::create_directories(s.at("there"));
  std::ofstream(s.at("file")) << "x";
  const struct { std::string args, said; } folders[] = {
      {"--folder-a '" + s.at("there") + "' --folder-b '" + s.at("gone") + "'",
       "velmora: --folder-b " + s.at("gone") + ": no such folder\n"},
      {"--folder-c='" + s.at("file") + "'", "velmora: --folder-c " + s.at("file") + ": not a folder\n"},
      {"--headless --events e --folder-a '" + s.at("gone") + "'",
       "velmora: --folder-a " + s.at("gone") + ": no such folder\n"},
  };
  for (const auto& f : folders) {
    const Ran r = velmora(s, f.args, noScreen);
    EXPECT_EQ(r.code, 2) << f.args << "\n" << r.err;
    EXPECT_EQ(r.err, f.said);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// A window run with no runtime folder and no sound service: the terminal gets
// the program's one line about the sound, once for two sounding movies, and
// none of Qt's session notes.
TEST(Program, AWindowRunSaysOnlyWhatMatters) {
  XServer x;
  if (!x.start(140)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the test is skipped";
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the test is skipped";
  x.useForQt();
  Scratch s;
  for (const char* name : {"one.mp4", "two.mp4"}) {
    media_writer::MovieSpec spec;
    spec.sound = true;
    spec.frames = 60;
    const auto made = media_writer::writeMovie(s.at(name), spec, [](int, const media_writer::Picture&) {});
    ASSERT_TRUE(made.ok) << made.error;
  }
  // No sound service to be found: no runtime folder, no server address.
  const std::string env = "env -u XDG_RUNTIME_DIR PULSE_SERVER=unix:" + s.at("no-pulse") + " HOME=" + s.dir.string();
  const pid_t program = spawn({"sh", "-c", "exec " + env + " '" VELMORA_BINARY "' '" + s.at("one.mp4") + "' '" +
                                               s.at("two.mp4") + "' 2>'" + s.at("err.txt") + "'"});
  ASSERT_GT(program, 0);
  struct Stopper {
    pid_t pid;
    ~Stopper() { stop(pid); }
  } stopper{program};
  const auto window = run("timeout 15 xdotool search --sync --all --pid " + std::to_string(program) +
                          " --name '^Velmora - F1$' | head -1");
  ASSERT_TRUE(window && !window->empty()) << "the window did not appear: " << s.read("err.txt");
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 100 100"));
  // Both movies play, each for a moment.
  for (const char* key : {"1", "2", "1"}) {
    ASSERT_TRUE(run(std::string("xdotool keydown ") + key));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run(std::string("xdotool keyup ") + key));
  }
  ASSERT_TRUE(run("xdotool key alt+f"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run("xdotool key x"));
  const auto code = waitFor(program, 20s);
  ASSERT_TRUE(code) << "the program did not end after File, Exit";
  stopper.pid = -1;
  EXPECT_EQ(*code, 0);
  const std::string said = s.read("err.txt");
  const bool audioThere = said.empty();
  if (audioThere) GTEST_SKIP() << "an audio output was found after all: nothing to say about sound";
  EXPECT_EQ(said, "no audio output: movie sound is off\n");
}

// A stop signal while start-up shows its first box of two: the box is
// cancelled, the second never opens, and the program ends through its normal
// shutdown with its stats line.
TEST(Program, AStopSignalDuringAStartUpBoxEndsTheProgram) {
  XServer x;
  if (!x.start(160)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the test is skipped";
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the test is skipped";
  x.useForQt();
  Scratch s;
  const pid_t program = spawn({"sh", "-c", "exec env HOME=" + s.dir.string() + " '" VELMORA_BINARY "' --stats '" +
                                               s.at("missing-1.avi") + "' '" + s.at("missing-2.avi") + "' 2>'" +
                                               s.at("err.txt") + "'"});
  ASSERT_GT(program, 0);
  struct Stopper {
    pid_t pid;
    ~Stopper() { stop(pid); }
  } stopper{program};
  const auto box = run("timeout 15 xdotool search --sync --all --pid " + std::to_string(program) +
                       " --name 'オープンエラー' | head -1");
  ASSERT_TRUE(box && !box->empty()) << "no box appeared: " << s.read("err.txt");
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  const auto code = waitFor(program, 10s);
  ASSERT_TRUE(code) << "one stop signal did not end the program";
  stopper.pid = -1;
  EXPECT_EQ(*code, 0);
  EXPECT_NE(s.read("err.txt").find("stats: ticks "), std::string::npos) << s.read("err.txt");
}

// The demo set is made before the window shows: once the window is there,
// every file of the set is.
TEST(Program, TheDemoSetIsMadeBeforeTheWindowShows) {
  XServer x;
  if (!x.start(150)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the test is skipped";
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the test is skipped";
  x.useForQt();
  Scratch s;
  const pid_t program = spawn({"sh", "-c", "exec env XDG_CACHE_HOME='" + s.at("cache") + "' '" VELMORA_BINARY
                                           "' --demo 2>'" + s.at("err.txt") + "'"});
  ASSERT_GT(program, 0);
  struct Stopper {
    pid_t pid;
    ~Stopper() { stop(pid); }
  } stopper{program};
  const auto window = run("timeout 60 xdotool search --sync --all --pid " + std::to_string(program) +
                          " --name '^Velmora - F1$' | head -1");
  ASSERT_TRUE(window && !window->empty()) << "the window did not appear: " << s.read("err.txt");
  int files = 0;
  for (const auto& row : fs::directory_iterator(s.at("cache/velmora/demo")))
    if (row.is_directory())
      for (const auto& f : fs::directory_iterator(row.path())) files += f.path().filename().string()[0] != '.';
  EXPECT_EQ(files, 30) << "the window showed before the demo set was made";
}

// Under a Turkish locale the program still reads ".avi" as an AVI: a 640 x 480
// one is refused with the open-error box (as a headless run tells it), which
// the movie player would have taken without a word.
TEST(Program, AviFilesAreAvisInATurkishLocale) {
  std::string why;
  const std::string turkish = turkishLocale(why);
  if (turkish.empty()) GTEST_SKIP() << why;
  Scratch s;
  media_writer::RawAviSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.frames = 2;
  std::string error;
  ASSERT_TRUE(media_writer::writeRawAvi(s.at("big.avi"), spec, [](int, const media_writer::Picture&) {}, &error))
      << error;
  std::ofstream(s.at("run.events")) << "{\"t\":0,\"drop\":[\"" << s.at("big.avi") << "\"]}\n";
  const char* locpath = std::getenv("LOCPATH");
  const std::string env = "env LC_ALL=" + turkish + (locpath ? std::string(" LOCPATH=") + locpath : "");
  const Ran r = velmora(s, "--headless --events '" + s.at("run.events") + "'", env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("message: オープンエラー: 色数、サイズ、またはファイル名が違います。\\n" + s.at("big.avi")),
            std::string::npos)
      << r.err;
}
