// The real program in a real window: an X server of its own (Xvfb), real key
// presses and clicks typed through XTEST (xdotool), and the window's pixels
// compared with the panel it must show.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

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
  // pass over. The ordinary build draws through OpenGL.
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
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(software) << said;
#else
  // Xvfb has GLX, and Mesa's rasteriser gives it a context.
  EXPECT_FALSE(software) << said;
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
