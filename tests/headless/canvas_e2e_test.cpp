// The real program composing at other canvas sizes, through its headless
// mode: the option's range, full-size dumps whose finest detail survives, an
// AVI clip scaled to the canvas, the same performance replayed at two sizes,
// and the canvas's size in the state.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <string>
#include <vector>

#include "media_writer.h"
#include "scratch_folder.h"

using media_writer::Container;
using media_writer::MovieSpec;
using media_writer::VideoCodec;
using testsupport::ScratchFolder;

namespace {

struct Scratch : ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("canvas", name) {}
};

struct Outcome {
  int exitCode = -1;
  std::string err;
};

Outcome velmora(const Scratch& s, const std::string& args) {
  const std::string command = "cd '" + s.dir.string() +
                              "' && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR '" VELMORA_BINARY "' " + args +
                              " 2>err.txt >/dev/null";
  const int status = std::system(command.c_str());
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, s.read("err.txt")};
}

// A dump of width x height 16-bit little-endian pixels.
uint16_t pixelAt(const std::string& raw, int width, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 2;
  return static_cast<uint16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
}

constexpr uint16_t kRed565 = 0xF800, kBlue565 = 0x001F;

}  // namespace

TEST(CanvasEndToEnd, SizesOutsideTheRangeEndTheRunWithTheRange) {
  Scratch s("range");
  s.write("e.events", "{\"t\":0,\"paint\":true}\n");
  for (const char* bad : {"321x240", "320x241", "158x240", "3842x2160", "3840x2162", "1920", "x1080", "1920x",
                          "8k", "1920x1080x2", "-320x240", "1e3x240"}) {
    const Outcome r = velmora(s, std::string("--headless --events e.events --canvas ") + bad);
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find("160 .. 3840 x 120 .. 2160"), std::string::npos) << bad << ": " << r.err;
  }
  // Frames that would not fit beside the preload budget: refused before any
  // tick, with the sizes.
  const Outcome huge = velmora(s, "--headless --events e.events --canvas 4k --preload-mb 1048576");
  EXPECT_EQ(huge.exitCode, 2);
  EXPECT_NE(huge.err.find("--canvas 3840x2160 needs about"), std::string::npos) << huge.err;
  // Before anything has played the canvas dump is a black canvas of its size.
  s.write("black.events", "{\"t\":0,\"preview\":\"p.raw\"}\n");
  const struct {
    const char* name;
    size_t pixels;
  } good[] = {{"160x120", 160 * 120}, {"3840x2160", 3840 * 2160}, {"720p", 1280 * 720},
              {"1080p", 1920 * 1080},  {"4k", 3840 * 2160},        {"322x182", 322 * 182}};
  for (const auto& g : good) {
    const Outcome r = velmora(s, std::string("--headless --events black.events --canvas=") + g.name);
    EXPECT_EQ(r.exitCode, 0) << g.name << ": " << r.err;
    const std::string raw = s.read("p.raw");
    EXPECT_EQ(raw.size(), g.pixels * 2) << g.name;
    EXPECT_EQ(raw.find_first_not_of('\0'), std::string::npos) << g.name;
  }
}

// A still of a one-pixel checkerboard at the canvas's size: the preview dump
// is the canvas, every pixel its own, the PNG of the canvas the same, and the
// state says the size.
TEST(CanvasEndToEnd, AFullSizeCanvasKeepsAOnePixelCheckerboard) {
  Scratch s("checker");
  MovieSpec spec;
  spec.container = Container::Png;
  spec.video = VideoCodec::Png;
  spec.width = 1920;
  spec.height = 1080;
  spec.frames = 1;
  const auto written = media_writer::writeMovie(s.at("checker.png"), spec, [](int, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        if ((x + y) % 2) p.set(x, y, 0, 0, 255);
        else p.set(x, y, 255, 0, 0);
      }
  });
  ASSERT_TRUE(written.ok) << written.error;
  s.write("e.events",
          "{\"t\":0,\"drop\":[\"checker.png\"]}\n"
          "{\"t\":100,\"key\":2,\"down\":true}\n"
          "{\"t\":150,\"preview\":\"p.raw\"}\n"
          "{\"t\":150,\"canvas\":\"c.png\"}\n"
          "{\"t\":150,\"state\":\"s.json\"}\n"
          "{\"t\":150,\"shot\":\"shot.png\"}\n");
  const Outcome r = velmora(s, "--headless --events e.events --canvas 1080p");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string raw = s.read("p.raw");
  ASSERT_EQ(raw.size(), 1920u * 1080u * 2u);
  int wrong = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) wrong += pixelAt(raw, 1920, x, y) != ((x + y) % 2 ? kBlue565 : kRed565);
  EXPECT_EQ(wrong, 0);
  const QImage png(QString::fromStdString(s.at("c.png")));
  ASSERT_EQ(png.size(), QSize(1920, 1080));
  EXPECT_EQ(png.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(png.pixel(1, 0), 0xFF0000FFu);
  EXPECT_EQ(png.pixel(1919, 1079), 0xFFFF0000u);
  EXPECT_NE(s.read("s.json").find("\"canvas\":[1920,1080]"), std::string::npos) << s.read("s.json");
  // The window's picture keeps the panel's size; its preview box shows the
  // canvas fitted, 320 x 180 between black bars of 30 rows, sampled every
  // sixth pixel (always a red one of this board).
  const QImage shot(QString::fromStdString(s.at("shot.png")));
  ASSERT_EQ(shot.size(), QSize(334, 396));
  for (int y : {0, 29, 30, 209, 210, 239})
    for (int x : {0, 160, 319})
      EXPECT_EQ(shot.pixel(7 + x, 7 + y), y >= 30 && y < 210 ? 0xFFFF0000u : 0xFF000000u) << x << ", " << y;
}

// An AVI clip (320 x 240 by design) fills a larger canvas, and one events
// file played at the design's size and at twice it shows the same picture:
// the left half red, the right half blue, whatever the size.
TEST(CanvasEndToEnd, OnePerformanceAtTwoSizesShowsTheSamePicture) {
  Scratch s("replay");
  media_writer::RawAviSpec avi;
  std::string error;
  ASSERT_TRUE(media_writer::writeRawAvi(s.at("halves.avi"), avi, [](int, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        if (x < p.width / 2) p.set(x, y, 255, 0, 0);
        else p.set(x, y, 0, 0, 255);
      }
  }, &error)) << error;
  // Invert while it plays: an effect over the whole canvas at either size.
  s.write("e.events",
          "{\"t\":0,\"drop\":[\"halves.avi\"]}\n"
          "{\"t\":100,\"key\":2,\"down\":true}\n"
          "{\"t\":150,\"preview\":\"plain.raw\"}\n"
          "{\"t\":160,\"key\":29,\"down\":true}\n"
          "{\"t\":200,\"preview\":\"inverted.raw\"}\n");
  struct Size {
    const char* option;
    int width, height;
  };
  for (const Size& size : {Size{"", 320, 240}, Size{"--canvas 640x480", 640, 480}}) {
    const Outcome r = velmora(s, std::string("--headless --events e.events ") + size.option);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* dump : {"plain.raw", "inverted.raw"}) {
      const std::string raw = s.read(dump);
      ASSERT_EQ(raw.size(), static_cast<size_t>(size.width * size.height * 2)) << size.option;
      const bool inverted = dump == std::string("inverted.raw");
      const uint16_t left = inverted ? static_cast<uint16_t>(~kRed565) : kRed565;
      const uint16_t right = inverted ? static_cast<uint16_t>(~kBlue565) : kBlue565;
      int wrong = 0;
      // Away from the edge between the halves, where the larger canvas's
      // scaling blends the two.
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
          if (std::abs(2 * x + 1 - size.width) < 8) continue;
          wrong += pixelAt(raw, size.width, x, y) != (x < size.width / 2 ? left : right);
        }
      EXPECT_EQ(wrong, 0) << size.option << " " << dump;
    }
  }
}
