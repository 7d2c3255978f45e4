// Clips as performers bring them, through the real program's preview dump:
// colour matrices and ranges tagged and untagged, display matrices, alpha
// over black and deep colour, in both pixel layouts. Each clip is written by
// the media writer at test time and compared with the colours it was painted
// with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "media_writer.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;
using media_writer::Container;
using media_writer::DeepPicture;
using media_writer::MovieSpec;
using media_writer::VideoCodec;
using testsupport::ScratchFolder;

namespace {

struct Scratch : ScratchFolder {
  explicit Scratch(const std::string& name) : ScratchFolder("picture", name) {}
};

enum class Layout { Rgb565, Rgb555 };
constexpr Layout kLayouts[] = {Layout::Rgb565, Layout::Rgb555};
const char* nameOf(Layout l) { return l == Layout::Rgb565 ? "565" : "555"; }

struct Rgb {
  int r, g, b;
};

// A preview dump: 320 x 240 16-bit little-endian pixels.
struct Preview {
  std::string raw;
  Layout layout = Layout::Rgb565;
  bool ok() const { return raw.size() == 320u * 240u * 2u; }
  uint16_t at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * 320 + x) * 2;
    return static_cast<uint16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
  }
  Rgb fields(int x, int y) const {
    const uint16_t p = at(x, y);
    if (layout == Layout::Rgb565) return {p >> 11 & 31, p >> 5 & 63, p & 31};
    return {p >> 10 & 31, p >> 5 & 31, p & 31};
  }
  int greenBits() const { return layout == Layout::Rgb565 ? 6 : 5; }
};

// The fields an 8-bit colour has in the layout, as the 24-bit conversion
// makes them (top bits).
Rgb fieldsOf(Rgb c, Layout l) {
  return {c.r >> 3, l == Layout::Rgb565 ? c.g >> 2 : c.g >> 3, c.b >> 3};
}

// --- clips and the runs that show them --------------------------------------

struct Probe {
  int x, y;
  Rgb want;  // 8-bit colour the preview must show there, within one step
};

struct Clip {
  std::string name;  // file name, extension included
  MovieSpec spec;
  media_writer::PaintFn paint;  // when spec.deepPaint is unset
  std::vector<Probe> probes;
};

// Writes the clips, drops them on the window in order (they fill the keys of
// rows A, B, C), plays each alone and dumps the preview while it plays. One
// preview per clip, in order; empty when the run failed (with a failure).
std::vector<Preview> showEach(const Scratch& s, const std::vector<Clip>& clips, Layout layout) {
  EXPECT_LE(clips.size(), 30u);
  std::string drop, events;
  for (size_t i = 0; i < clips.size(); ++i) drop += (i ? ",\"" : "\"") + clips[i].name + "\"";
  events += "{\"t\":0,\"drop\":[" + drop + "]}\n";
  for (size_t i = 0; i < clips.size(); ++i) {
    const int scan = i < 10 ? 2 + static_cast<int>(i) : i < 20 ? 16 + static_cast<int>(i) - 10 : 30 + static_cast<int>(i) - 20;
    const int t = 100 + 100 * static_cast<int>(i);
    events += "{\"t\":" + std::to_string(t) + ",\"key\":" + std::to_string(scan) + ",\"down\":true}\n";
    events += "{\"t\":" + std::to_string(t + 50) + ",\"preview\":\"p" + std::to_string(i) + ".raw\"}\n";
    events += "{\"t\":" + std::to_string(t + 60) + ",\"key\":" + std::to_string(scan) + ",\"down\":false}\n";
  }
  std::ofstream(s.at("show.events"), std::ios::binary) << events;
  const std::string command = "cd '" + s.dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR '" VELMORA_BINARY
                              "' --headless --events show.events --pixel-layout " + nameOf(layout) + " 2>err.txt >/dev/null";
  const int status = std::system(command.c_str());
  const std::string err = s.read("err.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  // A refused clip would shift every key after it.
  EXPECT_EQ(err.find("message: "), std::string::npos) << err;
  std::vector<Preview> previews;
  for (size_t i = 0; i < clips.size(); ++i) {
    previews.push_back(Preview{s.read("p" + std::to_string(i) + ".raw"), layout});
    EXPECT_TRUE(previews.back().ok()) << clips[i].name;
  }
  return previews;
}

// Writes each clip; those whose encoder this FFmpeg lacks are left out, with
// the reason in *missing.
std::vector<Clip> writeAll(const Scratch& s, std::vector<Clip> clips, std::string* missing) {
  std::vector<Clip> written;
  for (Clip& c : clips) {
    const auto r = media_writer::writeMovie(s.at(c.name), c.spec, c.paint);
    if (r.ok) {
      written.push_back(std::move(c));
    } else if (r.error.rfind("no video encoder", 0) == 0 || r.error.rfind("cannot open the video encoder", 0) == 0) {
      *missing += c.name + ": " + r.error + "; ";
    } else {
      ADD_FAILURE() << c.name << ": " << r.error;
    }
  }
  return written;
}

// Every probe of every clip within one step of each field.
void checkProbes(const std::vector<Clip>& clips, const std::vector<Preview>& previews) {
  ASSERT_EQ(clips.size(), previews.size());
  for (size_t i = 0; i < clips.size(); ++i) {
    if (!previews[i].ok()) continue;
    for (const Probe& p : clips[i].probes) {
      const Rgb got = previews[i].fields(p.x, p.y), want = fieldsOf(p.want, previews[i].layout);
      EXPECT_TRUE(std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 && std::abs(got.b - want.b) <= 1)
          << clips[i].name << " in " << nameOf(previews[i].layout) << " at (" << p.x << ", " << p.y << "): got fields ("
          << got.r << ", " << got.g << ", " << got.b << "), want (" << want.r << ", " << want.g << ", " << want.b
          << ") from (" << p.want.r << ", " << p.want.g << ", " << p.want.b << ")";
    }
  }
}

// --- pictures ---------------------------------------------------------------

// Pure red, green, blue, a skin tone and a mid grey, in five upright bands.
constexpr Rgb kBands[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {224, 172, 140}, {128, 128, 128}};

uint16_t deep(int v8) { return static_cast<uint16_t>(v8 * 257); }

// The bands over rows [top, bottom) of the picture.
void paintBands(const DeepPicture& p, int top, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < p.width; ++x) {
      const Rgb c = kBands[std::min(4, x * 5 / p.width)];
      p.set(x, y, deep(c.r), deep(c.g), deep(c.b));
    }
}

// Probes in the middle of each band, at preview rows ys.
std::vector<Probe> bandProbes(std::initializer_list<int> ys) {
  std::vector<Probe> probes;
  for (int y : ys)
    for (int i = 0; i < 5; ++i) probes.push_back({32 + 64 * i, y, kBands[i]});
  return probes;
}

MovieSpec movie(Container c, VideoCodec v, int width, int height) {
  MovieSpec s;
  s.container = c;
  s.video = v;
  s.width = width;
  s.height = height;
  s.frames = 3;
  s.gop = 3;
  return s;
}

Clip bandsClip(const std::string& name, MovieSpec spec) {
  spec.deepPaint = [](int, const DeepPicture& p) { paintBands(p, 0, p.height); };
  return Clip{name, spec, nullptr, bandProbes({60, 180})};
}

struct Matrix {
  int code;
  const char* name;
};
constexpr Matrix kMatrices[] = {{6, "smpte170m"}, {5, "bt470bg"}, {1, "bt709"},
                                {7, "smpte240m"}, {4, "fcc"},     {9, "bt2020nc"}};

}  // namespace

// Every matrix at both ranges, tagged, at SD and HD; untagged clips read by
// their size (720 lines and more BT.709) at limited range; MJPEG at full
// range; a compressed AVI tagged BT.709 full range, and stills
// (PNG, GIF) copied through.
TEST(PictureEndToEnd, ColourMatricesAndRangesAsTaggedOrByTheRule) {
  if (!media_writer::hasEncoder("libx264"))
    GTEST_SKIP() << "libx264 is missing: tagged H.264 cannot be written";
  std::vector<Clip> first, second;
  for (const Matrix& m : kMatrices)
    for (const bool full : {false, true})
      for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        MovieSpec spec = movie(Container::Mp4, VideoCodec::H264, w, h);
        spec.matrix = m.code;
        spec.fullRange = full;
        spec.tagColour = true;
        first.push_back(bandsClip(std::string(m.name) + (full ? "-full-" : "-limited-") + std::to_string(h) + ".mp4", spec));
      }
  // Untagged: converted with the matrix the rule reads them with.
  for (const auto& [w, h] : {std::pair{720, 576}, std::pair{1280, 718}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
    MovieSpec spec = movie(Container::Mkv, VideoCodec::H264, w, h);
    spec.matrix = h >= 720 ? 1 : 6;
    second.push_back(bandsClip("untagged-" + std::to_string(h) + ".mkv", spec));
  }
  // JPEG pictures are BT.601 at full range whatever their size, as their
  // decoder says.
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
    MovieSpec spec = movie(Container::Mov, VideoCodec::Mjpeg, w, h);
    second.push_back(bandsClip("mjpeg-" + std::to_string(h) + ".mov", spec));
  }
  MovieSpec avi = movie(Container::Avi, VideoCodec::H264, 320, 240);
  avi.matrix = 1;
  avi.fullRange = true;
  avi.tagColour = true;
  avi.encoderOptions = {{"bf", "0"}};  // the AVI reader takes frames in stored order
  second.push_back(bandsClip("bt709-full.avi", avi));
  MovieSpec aviMjpeg = movie(Container::Avi, VideoCodec::Mjpeg, 320, 240);
  second.push_back(bandsClip("mjpeg.avi", aviMjpeg));
  // Stills and GIFs: RGB, no matrix.
  const auto rgbBands = [](int, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const Rgb c = kBands[std::min(4, x * 5 / p.width)];
        p.set(x, y, static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b));
      }
  };
  MovieSpec png = movie(Container::Png, VideoCodec::Png, 1280, 720);
  png.frames = 1;
  second.push_back(Clip{"still.png", png, rgbBands, bandProbes({60, 180})});
  // A grey PNG: full range, no matrix.
  MovieSpec grey = movie(Container::Png, VideoCodec::Png, 640, 480);
  grey.frames = 1;
  grey.pixelFormat = "gray";
  grey.fullRange = true;  // PNG greys are plain levels
  grey.deepPaint = [](int, const DeepPicture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const uint16_t v = deep(std::min(255, x * 5 / p.width * 64));
        p.set(x, y, v, v, v);
      }
  };
  std::vector<Probe> greys;
  for (int i = 0; i < 5; ++i) greys.push_back({32 + 64 * i, 120, {std::min(255, i * 64), std::min(255, i * 64), std::min(255, i * 64)}});
  second.push_back(Clip{"grey.png", grey, nullptr, greys});
  // The GIF palette holds the bands' colours except the skin tone.
  MovieSpec gif = movie(Container::Gif, VideoCodec::Gif, 640, 480);
  gif.deepPaint = [](int, const DeepPicture& p) { paintBands(p, 0, p.height); };
  second.push_back(Clip{"bands.gif", gif, nullptr, bandProbes({60, 180})});

  Scratch s("colour");
  std::string missing;
  first = writeAll(s, first, &missing);
  second = writeAll(s, second, &missing);
  EXPECT_EQ(missing, "");
  for (const Layout l : kLayouts) {
    SCOPED_TRACE(nameOf(l));
    checkProbes(first, showEach(s, first, l));
    checkProbes(second, showEach(s, second, l));
  }
}

// An asymmetric picture (red, green / blue, white) with a display matrix
// turning it a quarter, a half and three quarters clockwise, or mirroring it,
// shows as the matrix says, scaled to fill the frame.
TEST(PictureEndToEnd, DisplayMatrixTurnsThePictureUpright) {
  static constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
  const struct {
    int rotation;
    bool mirror;
    Rgb topLeft, topRight, bottomLeft, bottomRight;
  } turns[] = {
      {0, false, kRed, kGreen, kBlue, kWhite},   {90, false, kBlue, kRed, kWhite, kGreen},
      {180, false, kWhite, kBlue, kGreen, kRed}, {270, false, kGreen, kWhite, kRed, kBlue},
      {0, true, kGreen, kRed, kWhite, kBlue},    {90, true, kRed, kBlue, kGreen, kWhite},
  };
  std::vector<Clip> clips;
  for (const auto& t : turns) {
    MovieSpec spec = movie(Container::Mp4, VideoCodec::H264, 640, 360);
    spec.rotation = t.rotation;
    spec.mirror = t.mirror;
    spec.deepPaint = [](int, const DeepPicture& p) {
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
          const bool right = x >= p.width / 2, bottom = y >= p.height / 2;
          const Rgb c = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
          p.set(x, y, deep(c.r), deep(c.g), deep(c.b));
        }
    };
    clips.push_back(Clip{"turn" + std::to_string(t.rotation) + (t.mirror ? "-mirror" : "") + ".mp4", spec, nullptr,
                         {{80, 60, t.topLeft}, {240, 60, t.topRight}, {80, 180, t.bottomLeft}, {240, 180, t.bottomRight},
                          // Near the corners: the whole frame is filled.
                          {4, 4, t.topLeft}, {315, 235, t.bottomRight}}});
  }
  Scratch s("turns");
  std::string missing;
  clips = writeAll(s, clips, &missing);
  if (clips.empty()) GTEST_SKIP() << missing;
  EXPECT_EQ(missing, "");
  for (const Layout l : kLayouts) {
    SCOPED_TRACE(nameOf(l));
    checkProbes(clips, showEach(s, clips, l));
  }
}

// Sources with alpha, each in its own case (their encoders may be missing):
// opaque bands on the left, on the right fully transparent white above
// half-transparent red; everything shows over black.
struct AlphaSource {
  const char* name;
  Container container;
  VideoCodec codec;
  const char* pixelFormat;
  std::vector<std::pair<std::string, std::string>> options;
  bool binaryAlpha;  // GIF: no half transparency
};

void PrintTo(const AlphaSource& a, std::ostream* os) { *os << a.name; }

class AlphaEndToEnd : public ::testing::TestWithParam<AlphaSource> {};

TEST_P(AlphaEndToEnd, ShowsOverBlack) {
  const AlphaSource& a = GetParam();
  // AVIs are 320 x 240 by the reader's rule.
  const bool avi = a.container == Container::Avi;
  MovieSpec spec = movie(a.container, a.codec, avi ? 320 : 640, avi ? 240 : 480);
  if (a.container == Container::Png) spec.frames = 1;
  spec.pixelFormat = a.pixelFormat;
  spec.encoderOptions = a.options;
  const bool binary = a.binaryAlpha;
  spec.deepPaint = [binary](int, const DeepPicture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        if (x < p.width / 2) {
          const Rgb c = kBands[std::min(4, y * 5 / p.height)];
          p.set(x, y, deep(c.r), deep(c.g), deep(c.b));
        } else if (y < p.height / 2 || binary) {
          p.set(x, y, 65535, 65535, 65535, 0);
        } else {
          p.set(x, y, 65535, 0, 0, 32896);  // alpha 128 of 255
        }
      }
  };
  std::vector<Probe> probes;
  for (int i = 0; i < 5; ++i) probes.push_back({80, 24 + 48 * i, kBands[i]});
  probes.push_back({240, 60, {0, 0, 0}});
  probes.push_back({240, 180, binary ? Rgb{0, 0, 0} : Rgb{128, 0, 0}});
  Scratch s(a.name);
  std::string missing;
  const std::vector<Clip> clips = writeAll(s, {Clip{a.name, spec, nullptr, probes}}, &missing);
  if (clips.empty()) GTEST_SKIP() << missing;
  for (const Layout l : kLayouts) {
    SCOPED_TRACE(nameOf(l));
    checkProbes(clips, showEach(s, clips, l));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AlphaEndToEnd,
    ::testing::Values(AlphaSource{"alpha.png", Container::Png, VideoCodec::Png, "", {}, false},
                      AlphaSource{"alpha.gif", Container::Gif, VideoCodec::Gif, "", {}, true},
                      AlphaSource{"png-alpha.avi", Container::Avi, VideoCodec::Png, "", {}, false},
                      AlphaSource{"hap-alpha.mov", Container::Mov, VideoCodec::Hap, "", {{"format", "hap_alpha"}}, false},
                      AlphaSource{"prores4444.mov", Container::Mov, VideoCodec::ProRes, "yuva444p10le",
                                  {{"profile", "4444"}}, false},
                      AlphaSource{"alpha.webm", Container::Webm, VideoCodec::Vp9, "yuva420p",
                                  {{"deadline", "realtime"}, {"cpu-used", "8"}, {"auto-alt-ref", "0"}}, false}),
    [](const ::testing::TestParamInfo<AlphaSource>& info) {
      std::string n;
      for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// Deep colour: a grey ramp across the top half (painted at 16 bits) and the
// bands below it, in a deep format, against the same picture in 8-bit H.264.
struct DeepSource {
  const char* name;
  Container container;
  VideoCodec codec;
  const char* pixelFormat;
  std::vector<std::pair<std::string, std::string>> options;
};

void PrintTo(const DeepSource& d, std::ostream* os) { *os << d.name; }

class DeepEndToEnd : public ::testing::TestWithParam<DeepSource> {};

namespace {

// How far the ramp strays from its ideal, in steps of the green field: the
// mean over the columns of 8 rows averaged (which evens out the dither).
double rampError(const Preview& p) {
  const int levels = 1 << p.greenBits();
  double sum = 0;
  for (int x = 0; x < 320; ++x) {
    double mean = 0;
    for (int y = 56; y < 64; ++y) mean += p.fields(x, y).g;
    mean /= 8;
    // The column's centre in the 640 source columns.
    const double v8 = (2.0 * x + 0.5) / 639.0 * 255.0;
    sum += std::abs(mean - v8 * levels / 256.0);
  }
  return sum / 320;
}

}  // namespace

TEST_P(DeepEndToEnd, ConvertsWithoutBandingWorseThanEightBit) {
  const DeepSource& d = GetParam();
  const auto paint = [](int, const DeepPicture& p) {
    for (int y = 0; y < p.height / 2; ++y)
      for (int x = 0; x < p.width; ++x) {
        const auto v = static_cast<uint16_t>(std::lround(65535.0 * x / (p.width - 1)));
        p.set(x, y, v, v, v);
      }
    paintBands(p, p.height / 2, p.height);
  };
  MovieSpec eight = movie(Container::Mp4, VideoCodec::H264, 640, 480);
  eight.deepPaint = paint;
  MovieSpec deepSpec = movie(d.container, d.codec, 640, 480);
  deepSpec.pixelFormat = d.pixelFormat;
  deepSpec.encoderOptions = d.options;
  deepSpec.deepPaint = paint;
  Scratch s(d.name);
  std::string missing;
  const std::vector<Clip> clips =
      writeAll(s, {Clip{"eight.mp4", eight, nullptr, bandProbes({180})}, Clip{d.name, deepSpec, nullptr, bandProbes({180})}}, &missing);
  if (clips.size() < 2) GTEST_SKIP() << missing;
  for (const Layout l : kLayouts) {
    SCOPED_TRACE(nameOf(l));
    const std::vector<Preview> previews = showEach(s, clips, l);
    checkProbes(clips, previews);
    if (!previews[0].ok() || !previews[1].ok()) continue;
    const double eightError = rampError(previews[0]), deepError = rampError(previews[1]);
    EXPECT_LT(eightError, 1.0);
    EXPECT_LE(deepError, eightError + 0.1) << d.name << ": ramp error " << deepError << " against " << eightError
                                           << " steps at 8 bits";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DeepEndToEnd,
    ::testing::Values(DeepSource{"high10.mp4", Container::Mp4, VideoCodec::H264, "yuv420p10le", {}},
                      DeepSource{"main10.mp4", Container::Mp4, VideoCodec::Hevc, "yuv420p10le", {}},
                      DeepSource{"main12.mp4", Container::Mp4, VideoCodec::Hevc, "yuv420p12le", {}},
                      DeepSource{"prores-hq.mov", Container::Mov, VideoCodec::ProRes, "yuv422p10le", {{"profile", "hq"}}},
                      DeepSource{"prores4444.mov", Container::Mov, VideoCodec::ProRes, "yuv444p10le", {{"profile", "4444"}}}),
    [](const ::testing::TestParamInfo<DeepSource>& info) {
      std::string n;
      for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });
