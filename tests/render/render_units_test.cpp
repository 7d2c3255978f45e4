// The render layer's parts on their own: rates and names, the widening of
// canvas pixels, the offline sound mix, the encoder's refusals and the
// progress line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "render/canvas_pixels.h"
#include "render/encode_settings.h"
#include "render/live_encoder.h"
#include "render/render_progress.h"
#include "render/sound_mix.h"
#include "render/video_file.h"

namespace {

TEST(FrameRates, NamesGiveExactFractions) {
  struct Case {
    const char* text;
    int num, den;
  };
  const Case good[] = {{"60", 60, 1},         {"25", 25, 1},       {"30", 30, 1},        {"50", 50, 1},
                       {"59.94", 60000, 1001}, {"29.97", 30000, 1001}, {"23.976", 24000, 1001},
                       {"23.98", 24000, 1001}, {"12.5", 25, 2},    {"240", 240, 1},      {"1", 1, 1}};
  for (const Case& c : good) {
    const auto r = frameRateNamed(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->num, c.num) << c.text;
    EXPECT_EQ(r->den, c.den) << c.text;
  }
  for (const char* bad : {"", "0", "0.5", "241", "60.", ".5", "6o", "-25", "25.0001", "1e2", "99999"})
    EXPECT_FALSE(frameRateNamed(bad)) << bad;
}

TEST(FrameRates, FrameTimesComeFromTheIndexAlone) {
  const FrameRate ntsc{60000, 1001};
  // 59.94: frame 60 starts at 1001 ms, frame 60000 at 1001 s exactly.
  EXPECT_EQ(frameTimeMs(ntsc, 0), 0u);
  EXPECT_EQ(frameTimeMs(ntsc, 1), 16u);
  EXPECT_EQ(frameTimeMs(ntsc, 60), 1001u);
  EXPECT_EQ(frameTimeMs(ntsc, 60000), 1001000u);
  EXPECT_EQ(frameTimeSamples(ntsc, 60000, 48000), 48048000u);
  // Ten hours at 60 fps does not wrap or drift.
  EXPECT_EQ(frameTimeMs(FrameRate{60, 1}, 60ull * 36000), 36000000u);
  EXPECT_EQ(frameTimeSamples(FrameRate{25, 1}, 25, 48000), 48000u);
}

TEST(Containers, TheFileNameSaysWhich) {
  EXPECT_EQ(containerOfFileName("show.mp4"), Container::Mp4);
  EXPECT_EQ(containerOfFileName("/a.b/SHOW.MOV"), Container::Mov);
  EXPECT_EQ(containerOfFileName("x.mkv"), Container::Mkv);
  for (const char* bad : {"show", "show.avi", "dir.mp4/show", "show.mp4.part", ".mp4x"})
    EXPECT_FALSE(containerOfFileName(bad)) << bad;
}

TEST(EncodeSettings, SizesAndQualitiesTheCodecsRefuse) {
  struct Case {
    VideoCodecChoice codec;
    int width, height;
    std::optional<int> quality;
    const char* problem;  // empty: fine
  };
  const Case cases[] = {
      {VideoCodecChoice::H264, 320, 240, 18, ""},
      {VideoCodecChoice::H264, 320, 240, 52, "h264 takes a --quality from 0 (best) to 51, not 52"},
      {VideoCodecChoice::Hap, 320, 240, std::nullopt, ""},
      {VideoCodecChoice::Hap, 322, 240, std::nullopt, "hap needs a width and height that are multiples of 4, not 322 x 240"},
      {VideoCodecChoice::Hap, 320, 240, 3, "hap takes no --quality"},
      {VideoCodecChoice::Ffv1, 321, 241, std::nullopt, ""},
      {VideoCodecChoice::Hevc, 321, 240, std::nullopt, "hevc needs an even width and height, not 321 x 240"},
      {VideoCodecChoice::ProRes, 320, 240, 4, "prores takes a --quality (profile) from 0 (proxy) to 3 (HQ), not 4"},
  };
  for (const Case& c : cases) {
    VideoSettings s;
    s.codec = c.codec;
    s.width = c.width;
    s.height = c.height;
    s.quality = c.quality;
    EXPECT_EQ(settingsProblem(s), c.problem) << videoCodecName(c.codec) << " " << c.width;
  }
}

// Every 16-bit pixel survives the widening to 8-bit channels and back, in
// both layouts, and the widened channels span 0 .. 255.
TEST(CanvasPixels, EveryPixelComesBackFromItsChannels) {
  for (const PixelLayout layout : {PixelLayout::Rgb565, PixelLayout::Rgb555}) {
    std::vector<uint16_t> all(65536);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i);
    if (layout == PixelLayout::Rgb555)
      for (uint16_t& p : all) p &= 0x7FFF;
    std::vector<uint8_t> bgr0(all.size() * 4), rgba(all.size() * 4);
    canvasRowToBgr0(all.data(), static_cast<int>(all.size()), layout, bgr0.data());
    canvasRowToRgba(all.data(), static_cast<int>(all.size()), layout, rgba.data());
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(canvasPixelOf(bgr0[i * 4 + 2], bgr0[i * 4 + 1], bgr0[i * 4], layout), all[i]) << i;
      ASSERT_EQ(canvasPixelOf(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], layout), all[i]) << i;
      ASSERT_EQ(rgba[i * 4 + 3], 255);
    }
    const uint16_t white = layout == PixelLayout::Rgb555 ? 0x7FFF : 0xFFFF;
    uint8_t px[4];
    canvasRowToBgr0(&white, 1, layout, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 255);
  }
}

// --- the offline mix ---------------------------------------------------------

std::vector<int16_t> constant(size_t frames, int16_t v) { return std::vector<int16_t>(frames * 2, v); }

TEST(SoundMix, AVoiceSoundsFromThePresentItWasWrittenIn) {
  SoundMix mix(1000, 2);  // a thousand frames a second: a frame is a millisecond
  std::vector<int16_t> out;
  mix.setNow(100);
  mix.takeUpToNow(out);
  EXPECT_EQ(out.size(), 200u);  // silence up to the present
  auto voice = mix.makeOutput();
  // Room for 200 ms ahead of the present, as the device's buffer.
  EXPECT_EQ(voice->write(constant(500, 7).data(), 500), 200u);
  EXPECT_EQ(voice->write(constant(10, 7).data(), 10), 0u);
  mix.setNow(150);
  out.clear();
  mix.takeUpToNow(out);
  ASSERT_EQ(out.size(), 100u);
  EXPECT_EQ(out.front(), 7);
  // 50 ms heard, so 50 more fit.
  EXPECT_EQ(voice->write(constant(100, 7).data(), 100), 50u);
  EXPECT_TRUE(mix.heardAny());
}

TEST(SoundMix, ClearDropsWhatIsNotHeardAndARunDryVoiceRestartsAtThePresent) {
  SoundMix mix(1000, 2);
  std::vector<int16_t> out;
  auto voice = mix.makeOutput();
  voice->write(constant(100, 5).data(), 100);  // 0 .. 100
  mix.setNow(40);
  mix.takeUpToNow(out);
  voice->clear();  // the key let go at 40: 40 .. 100 is never heard
  mix.setNow(100);
  mix.takeUpToNow(out);
  ASSERT_EQ(out.size(), 200u);
  EXPECT_EQ(out[79], 5);
  EXPECT_EQ(out[80], 0);
  EXPECT_EQ(out[199], 0);
  // Nothing queued from 100 to 130: the next write sounds from 130, not 100.
  mix.setNow(130);
  voice->write(constant(10, 9).data(), 10);
  mix.setNow(140);
  out.clear();
  mix.takeUpToNow(out);
  ASSERT_EQ(out.size(), 80u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[60], 9);
}

TEST(SoundMix, VoicesAddUpAndClipAndAGoneVoiceFallsSilent) {
  SoundMix mix(1000, 2);
  std::vector<int16_t> out;
  auto a = mix.makeOutput();
  auto b = mix.makeOutput();
  a->write(constant(20, 30000).data(), 20);
  b->write(constant(10, 30000).data(), 10);
  mix.setNow(10);
  mix.takeUpToNow(out);
  EXPECT_EQ(out[0], 32767);
  b.reset();
  mix.setNow(20);
  mix.takeUpToNow(out);
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(out[20], 30000);
  // A voice outliving its mix takes everything and keeps nothing.
  auto late = std::make_unique<SoundMix>(1000, 2);
  auto orphan = late->makeOutput();
  late.reset();
  EXPECT_EQ(orphan->write(constant(5, 1).data(), 5), 5u);
}

TEST(SoundMix, NothingWrittenIsNothingHeard) {
  SoundMix mix;
  auto voice = mix.makeOutput();
  mix.setNow(48000);
  std::vector<int16_t> out;
  mix.takeUpToNow(out);
  EXPECT_FALSE(mix.heardAny());
  EXPECT_EQ(out.size(), 96000u);
}

// --- the encoder's refusals --------------------------------------------------

struct Folder {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velmora-render-" + std::to_string(getpid()));
  Folder() { std::filesystem::create_directories(dir); }
  ~Folder() { std::filesystem::remove_all(dir); }
};

TEST(VideoFile, RefusalsAreOneLineNamingTheCause) {
  Folder f;
  struct Case {
    Container container;
    VideoCodecChoice codec;
    int width;
    const char* path;
    const char* says;
  };
  const Case cases[] = {
      {Container::Mp4, VideoCodecChoice::Ffv1, 320, "a.mp4", "ffv1 cannot be stored in a .mp4 file"},
      {Container::Mov, VideoCodecChoice::Hap, 322, "b.mov", "hap needs a width and height that are multiples of 4"},
      {Container::Mkv, VideoCodecChoice::H264, 320, "no/such/folder/c.mkv", "c.mkv: cannot be created: No such file"},
  };
  for (const Case& c : cases) {
    VideoSettings s;
    s.codec = c.codec;
    s.width = c.width;
    std::string error;
    const std::string path = (f.dir / c.path).string();
    EXPECT_FALSE(VideoFile::openFile(path, c.container, s, nullptr, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(VideoFile, APathIsAFileNameNeverAProtocol) {
  Folder f;
  std::filesystem::current_path(f.dir);
  VideoSettings s;
  s.codec = VideoCodecChoice::Ffv1;
  std::string error;
  auto file = VideoFile::openFile("udp:x.mkv", Container::Mkv, s, nullptr, error);
  ASSERT_TRUE(file) << error;
  std::vector<uint16_t> picture(320 * 240, 0x1234);
  ASSERT_TRUE(file->writePicture(picture.data(), 640, 0, error)) << error;
  EXPECT_FALSE(file->writePicture(picture.data(), 640, 0, error));  // the index must rise
  ASSERT_TRUE(file->finish(error)) << error;
  EXPECT_GT(std::filesystem::file_size(f.dir / "udp:x.mkv"), 0u);
}

TEST(StreamAddresses, OnlySrtAndUdpWithHostAndPort) {
  for (const char* good : {"srt://127.0.0.1:9000", "udp://127.0.0.1:1234?pkt_size=1316", "srt://host:1?mode=caller"})
    EXPECT_EQ(streamAddressProblem(good), "") << good;
  for (const char* bad : {"rtmp://h:1", "file:x.ts", "srt://:9000", "udp://host", "srt://host:", "/tmp/x.ts",
                          "udp://host/x:1"})
    EXPECT_NE(streamAddressProblem(bad), "") << bad;
}

// --- the live encoder ------------------------------------------------------

// Frames with no picture of their own repeat the one before, up to the end
// given; an index handed over twice is taken once.
TEST(LiveEncoder, GapsAreFilledAndTheEndIsReached) {
  Folder f;
  VideoSettings s;
  s.codec = VideoCodecChoice::Ffv1;
  std::string error;
  auto e = LiveEncoder::start({(f.dir / "gaps.mkv").string(), false}, s, error);
  ASSERT_TRUE(e) << error;
  std::vector<uint16_t> picture(320 * 240, 0x07E0);
  EXPECT_TRUE(e->offer(picture.data(), 640, 0));
  EXPECT_TRUE(e->offer(picture.data(), 640, 3));
  EXPECT_TRUE(e->offer(picture.data(), 640, 3));
  EXPECT_TRUE(e->offer(picture.data(), 640, 4));
  ASSERT_TRUE(e->stop(10, error)) << error;
  EXPECT_EQ(e->encoded(), 10u);
  EXPECT_EQ(e->dropped(), 0u);
}

// Pictures handed over faster than they encode are dropped, never waited
// for, and their frames still come out (the picture before, repeated).
TEST(LiveEncoder, AFloodIsEncodedOrCountedNeverLost) {
  Folder f;
  VideoSettings s;
  s.codec = VideoCodecChoice::Ffv1;
  std::string error;
  auto e = LiveEncoder::start({(f.dir / "flood.mkv").string(), false}, s, error);
  ASSERT_TRUE(e) << error;
  std::vector<uint16_t> picture(320 * 240);
  constexpr int kOffered = 400;
  for (int i = 0; i < kOffered; ++i) {
    for (size_t p = 0; p < picture.size(); ++p) picture[p] = static_cast<uint16_t>(p * 31 + static_cast<size_t>(i) * 977);
    e->offer(picture.data(), 640, i);
  }
  ASSERT_TRUE(e->stop(kOffered, error)) << error;
  // A dropped picture's frame is the one before repeated, so the file has
  // every frame; the counts say which were the tick's own.
  EXPECT_EQ(e->encoded(), static_cast<uint64_t>(kOffered));
  EXPECT_LT(e->dropped(), static_cast<uint64_t>(kOffered));
}

// --- the progress line ------------------------------------------------------

TEST(RenderProgress, FiguresSayPercentFramesSpeedAndTimeLeft) {
  RenderProgress p(nullptr, true, 600, 60);
  const auto start = RenderProgress::Clock::now();
  // 150 frames (2.5 s of the show) in 1 s: 2.5x, 450 frames = 7.5 s of show = 3 s left.
  const auto at = start + std::chrono::seconds(1);
  const std::string f = p.figures(150, at);
  EXPECT_NE(f.find(" 25% 150/600 frames"), std::string::npos) << f;
  EXPECT_NE(f.find("2.5x real time"), std::string::npos) << f;
  EXPECT_NE(f.find("0:03 left"), std::string::npos) << f;
  EXPECT_NE(p.barLine(150, at).find("[#####               ]"), std::string::npos) << p.barLine(150, at);
  EXPECT_NE(p.barLine(600, at).find("100% [####################]"), std::string::npos);
}

}  // namespace
