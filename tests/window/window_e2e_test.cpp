// The real program in a real window: an X server of its own (Xvfb), real key
// presses and clicks typed through XTEST (xdotool), and the window's pixels
// compared with the panel it must show.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "pixels/surface.h"
#include "display/bitmap_loader.h"
#include "display/control_panel.h"
#include "media_writer.h"
#include "processes.h"

using namespace testsupport;

namespace {

using namespace std::chrono_literals;

// The panel as the window must show it, in 32-bit colour: the background
// picture through the 16-bit layout, with the pictures drawn on it.
QImage expectedPanel(const std::vector<std::pair<const char*, QPoint>>& pictures) {
  Surface panel(334, 396, PixelLayout::Rgb565);
  BitmapLoader loader;
  loader.loadInto(panel, kBackgroundPicture, 334, 396);
  for (const auto& [name, at] : pictures) loader.drawAt(panel, name, at.x(), at.y());
  return QImage(reinterpret_cast<const uchar*>(panel.row(0)), 334, 396, panel.pitch(), QImage::Format_RGB16)
      .convertToFormat(QImage::Format_RGB32);
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

std::optional<Geometry> geometryOf(const std::string& window) {
  const auto out = run("xdotool getwindowgeometry --shell " + window);
  if (!out) return std::nullopt;
  Geometry g;
  if (std::sscanf(out->c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.w, &g.h) != 4)
    return std::nullopt;
  return g;
}

// Pixels of the window's client area that differ from the expected panel,
// the client area being found below the menu bar.
int differingPixels(const Geometry& g, const QImage& expected, int* clientTop = nullptr) {
  const QImage shot =
      QGuiApplication::primaryScreen()->grabWindow(0, g.x, g.y, g.w, g.h).toImage().convertToFormat(QImage::Format_RGB32);
  int best = 334 * 396;
  for (int top = 0; top + 396 <= shot.height() && top <= 60; ++top) {
    int differing = 0;
    for (int y = 0; y < 396 && differing < best; ++y)
      for (int x = 0; x < 334; ++x) differing += shot.pixel(x, top + y) != expected.pixel(x, y);
    if (differing < best) {
      best = differing;
      if (clientTop) *clientTop = top;
    }
  }
  return best;
}

}  // namespace

TEST(WindowEndToEnd, RealKeysAndClicksInARealWindow) {
  XServer x;
  if (!x.start(90)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the end-to-end window test is skipped";
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the end-to-end window test is skipped";
  x.useForQt();
  int argc = 1;
  char name[] = "window_e2e_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  // Under LeakSanitizer the program's own leaks fail the test (its exit code);
  // those of the system libraries under Qt are suppressed.
  std::string lsan = "suppressions=" LSAN_SUPPRESSIONS;
  if (const char* given = std::getenv("LSAN_OPTIONS")) lsan = std::string(given) + ":" + lsan;
  setenv("LSAN_OPTIONS", lsan.c_str(), 1);
  const pid_t program = spawn({VELMORA_BINARY});
  ASSERT_GT(program, 0);
  struct Stopper {
    pid_t pid;
    ~Stopper() { stop(pid); }
  } stopper{program};

  const auto window = run("timeout 15 xdotool search --sync --name '^Velmora - F1$' | head -1");
  ASSERT_TRUE(window && !window->empty()) << "the window did not appear";
  const auto geometry = geometryOf(*window);
  ASSERT_TRUE(geometry);
  // Focus follows the pointer without a window manager.
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 100 100"));

  const QImage panel = expectedPanel({});
  int clientTop = 0;
  EXPECT_TRUE(eventually([&] { return differingPixels(*geometry, panel, &clientTop) == 0; }))
      << differingPixels(*geometry, panel) << " pixels differ from the panel";
  EXPECT_EQ(geometry->w, 334);
  EXPECT_EQ(geometry->h, clientTop + 396);

  // F3 selects bank 2, through the physical key's scan code.
  ASSERT_TRUE(run("xdotool key F3"));
  EXPECT_TRUE(eventually([&] { return run("xdotool getwindowname " + *window) == "Velmora - F3"; }));

  // The performance keys open nothing and press nothing: the panel stays.
  ASSERT_TRUE(run("xdotool key Tab space Return BackSpace Up Down Left Right q 1 a"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(differingPixels(*geometry, panel), 0);
  EXPECT_FALSE(waitFor(program, 10ms)) << "the program ended";

  // A click on row 0's loop switch shows it on.
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 8 " + std::to_string(clientTop + 280) + " click 1"));
  const QImage looped = expectedPanel({{kLoopSwitchPicture, QPoint(2, 287)}});
  EXPECT_TRUE(eventually([&] { return differingPixels(*geometry, looped) == 0; }))
      << differingPixels(*geometry, looped) << " pixels differ from the panel with the loop switch on";
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 100 100"));

  // Alt and "/" open the About box; Escape ends it.
  ASSERT_TRUE(run("xdotool key alt+slash"));
  const auto about = run("timeout 8 xdotool search --sync --name '^Version Info\\.$' | head -1");
  ASSERT_TRUE(about && !about->empty()) << "no About box";
  ASSERT_TRUE(run("xdotool mousemove --window " + *about + " 50 50"));
  ASSERT_TRUE(run("xdotool key Escape"));
  EXPECT_TRUE(eventually([&] {
    const auto left = run("xdotool search --name '^Version Info\\.$'");
    return !left || left->empty();
  }));

  // File, then Exit, by their mnemonics: the program shuts down cleanly.
  ASSERT_TRUE(run("xdotool mousemove --window " + *window + " 100 100"));
  ASSERT_TRUE(run("xdotool key alt+f"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run("xdotool key x"));
  const auto code = waitFor(program, 20s);
  ASSERT_TRUE(code) << "the program did not end after File, Exit";
  EXPECT_EQ(*code, 0);
  stopper.pid = -1;
}

// The output window full screen on the second X screen, drawn through OpenGL
// (Mesa's rasteriser stands in for a GPU): at three times the preview's size,
// centred, every pixel is the preview's pixel under it. A key typed while the
// pointer, and so the focus, is on the output starts a clip there.
TEST(WindowEndToEnd, TheOutputWindowOnTheSecondScreen) {
  XServer x;
  if (!x.start(130, {"800x600x24", "1000x740x24"}))
    GTEST_SKIP() << "no X server could be started (Xvfb missing?): the output window test is skipped";
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the output window test is skipped";
  x.useForQt();
  int argc = 1;
  char name[] = "window_e2e_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::screens().size(), 2);

  // A still picture in which every pixel differs from its neighbours.
  const std::string dir = std::filesystem::temp_directory_path() / ("velmora-output-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir + "/clips");
  auto colour = [](int px, int py) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(px * 8), static_cast<uint8_t>(py * 4 + px),
                                  static_cast<uint8_t>((px + py) * 8)};
  };
  media_writer::RawAviSpec spec;
  spec.frames = 30;
  std::string error;
  ASSERT_TRUE(media_writer::writeRawAvi(
      dir + "/clips/pattern.avi", spec,
      [&](int, const media_writer::Picture& p) {
        for (int py = 0; py < p.height; ++py)
          for (int px = 0; px < p.width; ++px) {
            const auto c = colour(px, py);
            p.set(px, py, c[0], c[1], c[2]);
          }
      },
      &error))
      << error;

  std::string lsan = "suppressions=" LSAN_SUPPRESSIONS;
  if (const char* given = std::getenv("LSAN_OPTIONS")) lsan = std::string(given) + ":" + lsan;
  setenv("LSAN_OPTIONS", lsan.c_str(), 1);
  const std::string err = dir + "/stderr.txt";

  // A screen that is not there ends the program at once, naming those there are.
  const auto refused = run(std::string("'") + VELMORA_BINARY + "' --output-screen 2 2>&1; echo \"exit $?\"");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("--output-screen 2: there is no such screen; the screens are 0 \"screen\", 1 \"screen\""),
            std::string::npos)
      << *refused;
  EXPECT_NE(refused->find("exit 2"), std::string::npos) << *refused;

  // Under AddressSanitizer the output scales in software: Mesa's driver, unloaded
  // at exit, leaves blocks that LeakSanitizer can neither name nor be told to
  // pass over. The ordinary build finds Mesa's processor renderer and scales
  // in software too.
#if defined(__SANITIZE_ADDRESS__)
  const std::string path = "VELMORA_OUTPUT=software ";
#else
  const std::string path;
#endif
  const pid_t program = spawn({"sh", "-c",
                               "exec env " + path + "'" + VELMORA_BINARY + "' --folder-a '" + dir +
                                   "/clips' --output-screen 1 --output-fit integer 2>'" + err + "'"});
  ASSERT_GT(program, 0);
  struct Stopper {
    pid_t pid;
    std::string dir;
    ~Stopper() {
      stop(pid);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } stopper{program, dir};

  const auto window = run("timeout 15 xdotool search --sync --name '^Velmora - F1$' | head -1");
  ASSERT_TRUE(window && !window->empty()) << "the window did not appear";
  const auto output = run("timeout 15 xdotool search --sync --name '出力$' | head -1");
  ASSERT_TRUE(output && !output->empty()) << "the output window did not appear";
  EXPECT_TRUE(eventually([&] {
    const auto g = run("xdotool getwindowgeometry " + *output);
    return g && g->find("(screen: 1)") != std::string::npos && g->find("1000x740") != std::string::npos;
  })) << run("xdotool getwindowgeometry " + *output).value_or("");
  std::ifstream errIn(err);
  const std::string said((std::istreambuf_iterator<char>(errIn)), {});
  const bool software = said.find("scales in software") != std::string::npos;
  EXPECT_TRUE(software) << said;
#if !defined(__SANITIZE_ADDRESS__)
  // Xvfb has GLX, and Mesa's rasteriser gives it a context: a renderer on the
  // processor, said once, and the software scaler is used instead.
  EXPECT_NE(said.find("draws on the processor; the output window scales in software"), std::string::npos) << said;
  EXPECT_EQ(said.find("scales in software"), said.rfind("scales in software")) << said;
#endif

  // The pointer over the output: it has the keyboard. Key 1 held plays the clip.
  ASSERT_TRUE(run("xdotool mousemove --screen 1 500 370"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run("xdotool keydown 1"));
  QScreen* projector = QGuiApplication::screens()[1];
  auto differing = [&] {
    const QImage shot = projector->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (shot.size() != QSize(1000, 740)) return -1;
    int n = 0;
    for (int y = 0; y < 740; ++y)
      for (int px = 0; px < 1000; ++px) {
        const bool inside = px >= 20 && px < 980 && y >= 10 && y < 730;
        QRgb expected = qRgb(0, 0, 0);
        if (inside) {
          const auto c = colour((px - 20) / 3, (y - 10) / 3);
          // Through the 16-bit layout and back, the top bits repeated.
          const int r = c[0] >> 3, g = c[1] >> 2, b = c[2] >> 3;
          expected = qRgb(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
        }
        n += (shot.pixel(px, y) & 0xFFFFFF) != (expected & 0xFFFFFF);
      }
    return n;
  };
  EXPECT_TRUE(eventually([&] { return differing() == 0; })) << differing() << " pixels differ on the projector";
  ASSERT_TRUE(run("xdotool keyup 1"));

  // File, then Exit, in the main window (given the focus: the output took it
  // when it was shown): both windows go, exit code 0.
  ASSERT_TRUE(run("xdotool mousemove --screen 0 100 100 windowfocus " + *window));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run("xdotool key alt+f"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run("xdotool key x"));
  const auto code = waitFor(program, 20s);
  ASSERT_TRUE(code) << "the program did not end after File, Exit";
  EXPECT_EQ(*code, 0);
  stopper.pid = -1;
}

// --- what the keyboard source takes in -------------------------------------

namespace {

namespace fs = std::filesystem;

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

// The key changes of a recording (the keyboard source's intake), in order.
using Changes = std::vector<std::pair<int, bool>>;

Changes keyChangesIn(const std::string& file) {
  std::ifstream in(file);
  Changes out;
  for (std::string line; std::getline(in, line);) {
    int scan = 0;
    char down[6] = {};
    const size_t at = line.find("\"key\":");
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "\"key\":%d,\"down\":%5[a-z]", &scan, down) == 2)
      out.emplace_back(scan, std::string(down) == "true");
  }
  return out;
}

std::string describe(const Changes& changes) {
  std::ostringstream s;
  for (const auto& [scan, down] : changes) s << scan << (down ? "v " : "^ ");
  return s.str();
}

// The program on the test's X server, recording what its keyboard source
// takes in; the pointer rests in its window, so the keys go there.
struct RecordingProgram {
  fs::path dir;
  pid_t pid = -1;
  std::string window;

  bool start(const std::string& name) {
    suppressThirdPartyLeaks();
    dir = fs::temp_directory_path() / ("velmora-keys-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    pid = spawn({VELMORA_BINARY, "--record", recording()});
    if (pid <= 0) return false;
    const auto found = run("timeout 15 xdotool search --sync --all --pid " + std::to_string(pid) +
                           " --name '^Velmora - F1$' | head -1");
    if (!found || found->empty()) return false;
    window = *found;
    // The title is set before the window is mapped; keys sent before it is
    // shown and holds the focus go nowhere (a loaded machine left that gap).
    return pointAt(100, 100) && eventually([&] { return visibleWindows() == 1 && focused() == window; });
  }
  std::string focused() const {
    const auto out = run("xdotool getwindowfocus 2>/dev/null");
    return out ? *out : std::string();
  }
  bool pointAt(int x, int y) const {
    return run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y)).has_value();
  }
  std::string recording() const { return (dir / "keys.events").string(); }
  Changes changes() const { return keyChangesIn(recording()); }
  // The program's windows on screen: the main window, and a menu's popup while
  // one is open.
  int visibleWindows() const {
    const auto out = run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    if (!out || out->empty()) return 0;
    return static_cast<int>(std::count(out->begin(), out->end(), '\n')) + 1;
  }
  // File, Exit by their mnemonics; the exit code.
  std::optional<int> exit() {
    if (!pointAt(100, 100) || !run("xdotool key alt+f") ||
        !eventually([&] { return visibleWindows() == 2; }) || !run("xdotool key x"))
      return std::nullopt;
    const auto code = waitFor(pid, std::chrono::seconds(20));
    if (code) pid = -1;
    return code;
  }
  ~RecordingProgram() {
    stop(pid);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

#define START_X_OR_SKIP(x, display)                                                                          \
  if (!(x).start(display)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the test is skipped"; \
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the test is skipped";         \
  (x).useForQt()

}  // namespace

// A menu opened by its mnemonic or by a click, keys pressed in it, a key held
// across its opening, and a dialog: every press the keyboard source took in gets its
// release, and the mnemonic's letter plays on its next press; the dialog's
// own keys reach nothing.
TEST(WindowEndToEnd, MenusLeaveNoKeyDownAndLoseNoKey) {
  XServer x;
  START_X_OR_SKIP(x, 110);
  RecordingProgram program;
  ASSERT_TRUE(program.start("menus")) << "the window did not appear";
  const auto menuOpen = [&] { return program.visibleWindows() == 2; };
  const auto menuClosed = [&] { return program.visibleWindows() == 1; };
  // Escape's press and release back to back: its release reaches the X server
  // while the menu still holds the keyboard, and Qt drops it as the menu goes.
  const auto escape = [] { return run("xdotool key --delay 0 Escape").has_value(); };

  // Alt+F opens File; Escape closes it; F then reaches the keys again.
  ASSERT_TRUE(run("xdotool key alt+f"));
  ASSERT_TRUE(eventually(menuOpen)) << "File did not open";
  ASSERT_TRUE(escape());
  ASSERT_TRUE(eventually(menuClosed)) << "File did not close";
  ASSERT_TRUE(run("xdotool key f"));

  // A held across Alt+H (Help); Q pressed in the open menu; A let go there.
  ASSERT_TRUE(run("xdotool keydown a"));
  ASSERT_TRUE(run("xdotool key alt+h"));
  ASSERT_TRUE(eventually(menuOpen)) << "Help did not open";
  ASSERT_TRUE(run("xdotool key q"));
  ASSERT_TRUE(run("xdotool keyup a"));
  ASSERT_TRUE(escape());
  ASSERT_TRUE(eventually(menuClosed));

  // S held across a click on the File title, let go in the open menu.
  ASSERT_TRUE(run("xdotool keydown s"));
  ASSERT_TRUE(program.pointAt(20, 10));
  ASSERT_TRUE(run("xdotool click 1"));
  ASSERT_TRUE(eventually(menuOpen)) << "the click did not open File";
  ASSERT_TRUE(run("xdotool keyup s"));
  ASSERT_TRUE(escape());
  ASSERT_TRUE(eventually(menuClosed));

  // The About box (Alt and "/"), a dialog, ended by Escape the same way.
  ASSERT_TRUE(run("xdotool key alt+slash"));
  const auto about = run("timeout 8 xdotool search --sync --all --pid " + std::to_string(program.pid) +
                         " --name '^Version Info\\.$' | head -1");
  ASSERT_TRUE(about && !about->empty()) << "no About box";
  ASSERT_TRUE(run("xdotool mousemove --window " + *about + " 50 50"));
  ASSERT_TRUE(escape());
  ASSERT_TRUE(eventually(menuClosed)) << "the About box did not close";

  const auto code = program.exit();
  ASSERT_TRUE(code) << "the program did not end after File, Exit";
  EXPECT_EQ(*code, 0);

  // Alt 56, F 33, Escape 1, A 30, H 35, Q 16, S 31, / 53, X 45 (its press
  // ends the program); xdotool lets Alt go before the letter. The Escape that
  // ends the About box is the box's alone.
  const Changes expected{{56, true}, {33, true}, {56, false}, {33, false}, {1, true},  {1, false},
                         {33, true}, {33, false}, {30, true}, {56, true},  {35, true}, {56, false},
                         {35, false}, {16, true}, {16, false}, {30, false}, {1, true},  {1, false},
                         {31, true}, {31, false}, {1, true},  {1, false},  {56, true}, {53, true},
                         {56, false}, {53, false}, {56, true}, {33, true},
                         {56, false}, {33, false}, {45, true}};
  Changes seen = program.changes();
  // Alt and / go up back to back as the About box opens; which of the two
  // releases reaches the keys first depends on when the box took over, and
  // both must arrive.
  const auto slash = std::find(seen.begin(), seen.end(), std::pair{53, true});
  if (slash != seen.end() && seen.end() - slash > 2 && slash[1] == std::pair{53, false} && slash[2] == std::pair{56, false})
    std::swap(slash[1], slash[2]);
  EXPECT_EQ(seen, expected) << "seen:     " << describe(seen) << "\nexpected: " << describe(expected);
  // Every key goes down and up in turn, and only X is down at the end.
  std::map<int, bool> down;
  for (const auto& [scan, isDown] : seen) {
    EXPECT_NE(down[scan], isDown) << scan << " twice " << (isDown ? "down" : "up") << ": " << describe(seen);
    down[scan] = isDown;
  }
  for (const auto& [scan, isDown] : down) EXPECT_EQ(isDown, scan == 45) << scan << ": " << describe(seen);
}

// Another top-level window (a second instance) takes the keyboard and goes
// away; without a window manager the keys come back to the window without
// Qt hearing of it, and they must play at once.
TEST(WindowEndToEnd, KeysPlayAgainAfterAnotherWindowCameAndWent) {
  XServer x;
  START_X_OR_SKIP(x, 120);
  RecordingProgram first;
  ASSERT_TRUE(first.start("first")) << "the window did not appear";
  ASSERT_TRUE(run("xdotool key q"));
  ASSERT_TRUE(eventually([&] { return first.changes() == Changes{{16, true}, {16, false}}; }))
      << describe(first.changes());

  RecordingProgram second;
  ASSERT_TRUE(second.start("second")) << "the second window did not appear";
  ASSERT_TRUE(run("xdotool key e"));
  ASSERT_TRUE(eventually([&] { return second.changes() == Changes{{18, true}, {18, false}}; }))
      << "the second window did not take the keys: " << describe(second.changes());
  stop(second.pid);
  second.pid = -1;

  ASSERT_TRUE(first.pointAt(120, 120));
  ASSERT_TRUE(run("xdotool key w"));
  EXPECT_TRUE(eventually([&] { return first.changes().size() >= 4; }, std::chrono::seconds(3)));
  EXPECT_EQ(first.changes(), (Changes{{16, true}, {16, false}, {17, true}, {17, false}}))
      << describe(first.changes());
  // The bank keys and the performance keys go together: F3 shows in the title
  // and in the source.
  ASSERT_TRUE(run("xdotool key F3"));
  EXPECT_TRUE(eventually([&] { return run("xdotool getwindowname " + first.window) == "Velmora - F3"; }));
  EXPECT_TRUE(eventually([&] { return first.changes().size() == 6; }, std::chrono::seconds(3)))
      << describe(first.changes());
  const auto code = first.exit();
  ASSERT_TRUE(code) << "the program did not end after File, Exit";
  EXPECT_EQ(*code, 0);
}

// A stop signal while a modal box is open ends the box as Cancel would and the
// program through its normal shutdown: exit code 0 and the stats line.
TEST(WindowEndToEnd, AStopSignalEndsEvenAModalBoxAndPrintsTheStats) {
  XServer x;
  if (!x.start(95)) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the end-to-end window test is skipped";
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is missing: the end-to-end window test is skipped";
  x.useForQt();
  std::string lsan = "suppressions=" LSAN_SUPPRESSIONS;
  if (const char* given = std::getenv("LSAN_OPTIONS")) lsan = std::string(given) + ":" + lsan;
  setenv("LSAN_OPTIONS", lsan.c_str(), 1);
  const std::string err = std::filesystem::temp_directory_path() / ("velmora-stop-" + std::to_string(getpid()) + ".txt");
  const auto code = run(std::string("{ ") + VELMORA_BINARY + " --stats 2>" + err +
                        " & pid=$!; w=$(timeout 15 xdotool search --sync --name '^Velmora - F1$' | head -1);"
                        " xdotool mousemove --window $w 100 100; sleep 0.3; xdotool key alt+slash;"
                        " timeout 8 xdotool search --sync --name '^Version Info\\.$' >/dev/null; about=$?;"
                        " kill -TERM $pid; timeout 20 tail --pid=$pid -f /dev/null; wait $pid; echo $about $?; }");
  std::string text;
  if (FILE* f = std::fopen(err.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  std::remove(err.c_str());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "0 0") << text;  // the About box was open; the exit code 0
  EXPECT_NE(text.find("stats: ticks "), std::string::npos) << text;
}

// Keys held for three seconds under the X server's own auto-repeat (on, as
// it is by default): a mix key and a clip key each give one press and one
// release, however the repeats reach the program.
TEST(WindowEndToEnd, AKeyHeldUnderAutoRepeatIsOnePress) {
  XServer x;
  START_X_OR_SKIP(x, 150);
  RecordingProgram program;
  ASSERT_TRUE(program.start("repeat")) << "the window did not appear";
  for (const char* key : {"Up", "q"}) {
    ASSERT_TRUE(run(std::string("xdotool keydown ") + key));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(run(std::string("xdotool keyup ") + key));
  }
  const auto code = program.exit();
  ASSERT_TRUE(code) << "the program did not end after File, Exit";
  const Changes expected{{200, true}, {200, false}, {16, true}, {16, false},
                         {56, true},  {33, true},   {56, false}, {33, false}, {45, true}};
  Changes seen = program.changes();
  // Alt and / go up back to back as the About box opens; which of the two
  // releases reaches the keys first depends on when the box took over, and
  // both must arrive.
  const auto slash = std::find(seen.begin(), seen.end(), std::pair{53, true});
  if (slash != seen.end() && seen.end() - slash > 2 && slash[1] == std::pair{53, false} && slash[2] == std::pair{56, false})
    std::swap(slash[1], slash[2]);
  EXPECT_EQ(seen, expected) << "seen:     " << describe(seen) << "\nexpected: " << describe(expected);
}
