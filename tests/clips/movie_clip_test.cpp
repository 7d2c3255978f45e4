#include "clips/movie_clip.h"
#include "clips/decode_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "clips/audio_output.h"
#include "clips/clock.h"
#include "clips/frame_pacing.h"
#include "clips/read_deadline.h"
#include "fixtures.h"

namespace {

using media_writer::Container;
using media_writer::MovieSpec;
using media_writer::VideoCodec;

// Counts what the movies hand to their outputs.
struct SoundLog {
  uint64_t frames = 0;
  int outputs = 0;
};
class CountingOutput final : public AudioOutput {
 public:
  explicit CountingOutput(SoundLog& log) : log_(log) { ++log_.outputs; }
  int sampleRate() const override { return 48000; }
  int channels() const override { return 2; }
  size_t write(const int16_t*, size_t frames) override {
    log_.frames += frames;
    return frames;
  }
  void clear() override {}

 private:
  SoundLog& log_;
};

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppClock(&clock);
    setAudioOutputFactory([this] { return std::make_unique<CountingOutput>(sound); });
  }
  void TearDown() override {
    setAppClock(nullptr);
    setAudioOutputFactory(nullptr);
  }

  std::string write(const std::string& name, MovieSpec spec,
                    const media_writer::PaintFn& paint = paintCoded) {
    const std::string path = dir.file(name);
    const auto result = media_writer::writeMovie(path, spec, paint);
    EXPECT_TRUE(result.ok) << name << ": " << result.error;
    return path;
  }
  static MovieSpec spec(Container c, VideoCodec v, int frames = 30, bool withSound = false) {
    MovieSpec s;
    s.container = c;
    s.video = v;
    s.frames = frames;
    s.sound = withSound;
    return s;
  }
  VirtualClock clock;
  SoundLog sound;
  TempDir dir;
};

TEST_F(MovieTest, EveryKindOfMovieOpensAndShowsItsFirstPicture) {
  const struct {
    const char* name;
    MovieSpec spec;
  } kinds[] = {
      {"h264.mp4", spec(Container::Mp4, VideoCodec::H264, 30, true)},
      {"mpeg4.mov", spec(Container::Mov, VideoCodec::Mpeg4, 30, true)},
      {"h264.mkv", spec(Container::Mkv, VideoCodec::H264)},
      {"anim.gif", spec(Container::Gif, VideoCodec::Gif)},
      {"mjpeg.avi.mov", spec(Container::Avi, VideoCodec::Mjpeg)},  // an AVI by content
      // Names that promise another container than the content's.
      {"matroska.mp4", spec(Container::Mkv, VideoCodec::H264, 30, true)},
      {"mp4.mkv", spec(Container::Mp4, VideoCodec::H264)},
      {"gif.M4V", spec(Container::Gif, VideoCodec::Gif)},
      {"still.png", spec(Container::Png, VideoCodec::Png, 1)},
  };
  for (const auto& k : kinds) {
    MovieClip m;
    ASSERT_EQ(m.openAndStart(write(k.name, k.spec)), 1) << k.name;
    EXPECT_FALSE(m.soundOnly) << k.name;
    EXPECT_EQ(m.state, PlayState::Playing);
    EXPECT_EQ(shownFrame(m), 0) << k.name;
  }
}

TEST_F(MovieTest, AnySizeOrAspectFillsTheWholeFrame) {
  // Four quadrants of distinct colours, in sizes of other aspects than 4:3.
  auto quadrants = [](int, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const bool right = x >= p.width / 2, bottom = y >= p.height / 2;
        p.set(x, y, right ? 255 : 0, bottom ? 255 : 0, right == bottom ? 255 : 0);
      }
  };
  for (auto [w, h] : {std::pair{640, 480}, std::pair{160, 320}, std::pair{400, 96}}) {
    MovieSpec s = spec(Container::Mp4, VideoCodec::H264, 2);
    s.width = w;
    s.height = h;
    MovieClip m;
    ASSERT_EQ(m.openAndStart(write("quad.mp4", s, quadrants)), 1);
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    ASSERT_EQ(m.drawInto(f), 1);
    // Sampled away from the borders the scaler blurs.
    const struct {
      int x, y;
      uint16_t want;
    } probes[] = {{20, 20, 0x001F}, {300, 20, 0xF800}, {20, 220, 0x07E0}, {300, 220, 0xFFFF},
                  {150, 110, 0x001F}, {170, 130, 0xFFFF}};
    for (const auto& p : probes) {
      const uint16_t got = f.pixel(p.x, p.y);
      // Lossy coding: compare each field within a few steps.
      EXPECT_NEAR(got >> 11, p.want >> 11, 2) << w << "x" << h << " at " << p.x << "," << p.y;
      EXPECT_NEAR((got >> 5) & 63, (p.want >> 5) & 63, 4) << w << "x" << h;
      EXPECT_NEAR(got & 31, p.want & 31, 2) << w << "x" << h;
    }
  }
}

TEST_F(MovieTest, BufferTakesTheDisplayLayout) {
  setDisplayLayout(PixelLayout::Rgb555);
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("code.mp4", spec(Container::Mp4, VideoCodec::H264, 2))), 1);
  setDisplayLayout(PixelLayout::Rgb565);
  PixelFrame f(320, 240, PixelLayout::Rgb555);
  ASSERT_EQ(m.drawInto(f), 1);
  // Frame 0: white block 0 top left, black beside it; 5-bit fields, bit 15 clear.
  const uint16_t white = f.pixel(4, 60), black = f.pixel(100, 60);
  EXPECT_EQ(white & 0x8000, 0);
  EXPECT_GE((white >> 5) & 31, 29);
  EXPECT_GE((white >> 10) & 31, 29);
  EXPECT_LE((black >> 5) & 31, 2);
  EXPECT_LE((black >> 10) & 31, 2);
}

TEST_F(MovieTest, RatesMoveTheMoviesOwnTime) {
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("time.mp4", spec(Container::Mp4, VideoCodec::H264, 60))), 1);
  clock.set(500);
  EXPECT_EQ(shownFrame(m), 15);
  ASSERT_EQ(m.playFast(), 1);
  EXPECT_EQ(m.rate(), 2 * MovieClip::kPreferredRate);
  clock.set(750);  // a quarter second at twice the speed
  EXPECT_EQ(shownFrame(m), 30);
  ASSERT_EQ(m.playReverse(), 1);  // through Playing to the negated rate
  EXPECT_EQ(m.state, PlayState::Reverse);
  EXPECT_EQ(m.rate(), -MovieClip::kPreferredRate);
  clock.set(1150);
  EXPECT_EQ(shownFrame(m), 18);
  ASSERT_EQ(m.start(), 1);  // back to normal: the position is kept
  EXPECT_NEAR(m.positionSeconds(), 0.6, 1e-6);
  clock.set(1250);
  EXPECT_EQ(shownFrame(m), 21);
  m.stop();
  clock.set(5000);
  EXPECT_EQ(m.service(), 0);
  ASSERT_EQ(m.start(), 1);  // from Stopped: the beginning again
  EXPECT_EQ(shownFrame(m), 0);
}

TEST_F(MovieTest, LoopsAtTheEndItReachesInEitherDirection) {
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("loop.mp4", spec(Container::Mp4, VideoCodec::H264, 30))), 1);
  for (uint32_t ms = 0; ms <= 1000; ms += 33) {
    clock.set(ms);
    m.service();
  }
  clock.set(1020);  // past the end: back to the beginning
  EXPECT_EQ(shownFrame(m), 0);
  clock.set(1120);
  EXPECT_EQ(shownFrame(m), 3);
  m.playReverse();
  clock.set(1200);
  EXPECT_EQ(shownFrame(m), 0);
  clock.set(1260);  // past the beginning: on from the end
  EXPECT_EQ(shownFrame(m), 29);
  clock.set(1360);
  EXPECT_EQ(shownFrame(m), 27);
  EXPECT_EQ(m.state, PlayState::Reverse);
}

TEST_F(MovieTest, ReversePlayDecodesEachGroupOnceWithinItsMemoryBound) {
  // Decoder work counted on the tick's own path: nothing decoded ahead.
  DecodeThreads inlineOnly(0);
  MovieSpec s = spec(Container::Mp4, VideoCodec::H264, 120);
  s.gop = 24;
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("gop.mp4", s)), 1);
  for (uint32_t ms = 0; ms <= 3500; ms += 33) {
    clock.set(ms);
    m.service();
  }
  m.playReverse();
  const uint64_t before = m.decodeCount();
  int shown = 0;
  int lastFrame = 1000;
  size_t most = 0;
  // Three seconds back, one service per picture: 90 pictures over four groups.
  for (uint32_t ms = 3533; ms <= 6500; ms += 33) {
    clock.set(ms);
    const int f = shownFrame(m);
    EXPECT_LE(f, lastFrame) << ms;
    lastFrame = f;
    ++shown;
    most = std::max(most, m.heldPictures());
  }
  EXPECT_LE(lastFrame, 16);
  const uint64_t decoded = m.decodeCount() - before;
  // Each earlier group is decoded once (plus the key frame run up to the
  // first seek target); a decode per shown picture per group would be
  // thousands.
  EXPECT_LE(decoded, static_cast<uint64_t>(shown) + 2 * 24 + 2);
  EXPECT_LE(most, 2 * MovieClip::kMaxRunFrames);
}

TEST_F(MovieTest, ReversePlayShowsEveryPictureInTurnDecodingNoneTwice) {
  // Decoder work counted on the tick's own path: nothing decoded ahead.
  DecodeThreads inlineOnly(0);
  // B-frames, so the decoder holds pictures back for reordering at every end
  // of a group; the first of the forward run is mid-group. Reverse starts
  // further in than a run holds, and the groups are long (200 pictures, as a
  // camera's): each is decoded once all the same.
  const int from = 306;
  ASSERT_GT(static_cast<size_t>(from), MovieClip::kMaxRunFrames);
  const struct {
    const char* name;
    Container container;
  } kinds[] = {{"rev.mp4", Container::Mp4}, {"rev.mkv", Container::Mkv}};
  for (const auto& k : kinds) {
    MovieSpec s = spec(k.container, VideoCodec::H264, from + 30);
    s.gop = 200;
    MovieClip m;
    ASSERT_EQ(m.openAndStart(write(k.name, s)), 1);
    const auto pressMs = static_cast<uint32_t>(from * 1000 / 30);
    for (uint32_t ms = 0; ms <= pressMs; ms += 20) {
      clock.set(ms);
      m.service();
    }
    m.playReverse();  // frame `from` shows
    const uint64_t before = m.decodeCount();
    // One tick per picture, each in the middle of its picture's time.
    for (int shown = from - 1; shown >= 0; --shown) {
      clock.set(pressMs + static_cast<uint32_t>((from - 1 - shown) * 1000 / 30.0 + 1000 / 60.0));
      ASSERT_EQ(shownFrame(m), shown) << k.name;
    }
    // The forward run holds the last kMaxRunFrames pictures up to frame
    // `from`; every picture before it is decoded once, with at most the two
    // the decoder reorders around the run's first picture decoded again.
    const uint64_t beforeRun = static_cast<uint64_t>(from + 1) - MovieClip::kMaxRunFrames;
    EXPECT_GE(m.decodeCount() - before, beforeRun) << k.name;
    EXPECT_LE(m.decodeCount() - before, beforeRun + 2) << k.name;
  }
}

// Reverse from near the start wraps to the end and runs back through groups
// of ten with reordered pictures, at ticks far shorter than a picture: every
// picture shows in turn, none held longer than its time (a reverse run that
// came out empty once froze the picture for most of a second).
TEST_F(MovieTest, ReverseRoundTheStartShowsEveryPictureInItsTime) {
  MovieSpec s = spec(Container::Mov, VideoCodec::H264, 30, true);
  s.fps = 15;
  s.gop = 10;
  const std::string path = write("round.mov", s);
  for (int threads : {0, 2}) {
    DecodeThreads count(threads);
    MovieClip m;
    clock.set(0);
    ASSERT_EQ(m.openAndStart(path), 1);
    uint32_t ms = 0;
    for (; ms < 200; ms += 10) {
      clock.set(ms);
      shownFrame(m);
    }
    m.playReverse();
    int last = shownFrame(m);
    int held = 0;
    int longest = 0;
    for (; ms <= 4000; ms += 10) {
      clock.set(ms);
      const int f = shownFrame(m);
      if (f == last) {
        longest = std::max(longest, ++held);
        continue;
      }
      EXPECT_TRUE(f == last - 1 || (last == 0 && f == 29)) << ms << ": " << last << " then " << f;
      last = f;
      held = 0;
    }
    // A picture lasts 66.7 ms: seven ticks at most.
    EXPECT_LE(longest, 7) << threads;
  }
}

// Reverse pressed at the start wraps to the end of a movie that is one long
// group: one step decodes the whole group, far longer than a read may take.
// The read deadline is each read's own, so the step reaches the movie's last
// picture; a deadline over the whole step cut the run short, and the picture
// it cut at stood for the movie's end, held while the clock ran back to it.
TEST_F(MovieTest, ALongGroupDecodedInOneStepReachesTheEnd) {
  struct ShortReads {
    ShortReads() { setInputReadMs(50); }
    ~ShortReads() { setInputReadMs(kInputReadMs); }
  } shortReads;
  MovieSpec s = spec(Container::Mp4, VideoCodec::H264, 120);
  s.width = 640;
  s.height = 480;
  s.gop = 120;
  // Noise away from the rows the frame number is read on, so that the file
  // is read packet by packet as a camera's would be, not from one buffer.
  const std::string path = write("long.mp4", s, [](int frame, const media_writer::Picture& p) {
    paintCoded(frame, p);
    uint32_t seed = 2654435761u * static_cast<uint32_t>(frame + 1);
    for (int y = 0; y < p.height; ++y) {
      if (y >= p.height / 8 && y < 7 * p.height / 8 && std::abs(y - p.height / 2) >= p.height / 16)
        continue;
      for (int x = 0; x < p.width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        p.set(x, y, static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16),
              static_cast<uint8_t>(seed >> 8));
      }
    }
  });
  for (int threads : {0, 2}) {
    DecodeThreads count(threads);
    MovieClip m;
    clock.set(0);
    ASSERT_EQ(m.openAndStart(path), 1);
    EXPECT_EQ(shownFrame(m), 0);
    m.playReverse();
    // The first reverse tick passes the start: the clock goes on back from
    // the end (4 s), a picture every 33.3 ms, each checked in the middle of
    // its time.
    clock.set(10);
    EXPECT_EQ(shownFrame(m), 119) << threads;
    for (int shown = 119; shown >= 100; --shown) {
      clock.set(10 + static_cast<uint32_t>((119 - shown) * 1000 / 30.0 + 1000 / 60.0));
      ASSERT_EQ(shownFrame(m), shown) << threads;
    }
  }
}

// Reverse near the start begins decoding the movie's end ahead; forward
// play before that is done moves the decoder, and its loop to the start
// refills the run from there. Reverse again must decode the end afresh: the
// half-sent feed of before, sent on into a decoder the refill moved and
// read on from where forward play left the file, made a run with a gap in
// it, and after the wrap to the end one picture stood for the gap's length.
TEST_F(MovieTest, ReverseAgainAfterALoopWrapsToTheTruePictures) {
  MovieSpec s = spec(Container::Mp4, VideoCodec::H264, 300);
  s.fps = 60;
  s.gop = 100;
  const std::string path = write("again.mp4", s);
  for (int threads : {0, 2}) {
    DecodeThreads count(threads);
    MovieClip m;
    clock.set(0);
    ASSERT_EQ(m.openAndStart(path), 1);
    uint32_t ms = 0;
    auto playUntil = [&](uint32_t end) {
      for (; ms < end; ms += 10) {
        clock.set(ms);
        shownFrame(m);
      }
    };
    playUntil(1000);
    m.playReverse();
    playUntil(1010);
    m.start();  // at 0.99 s, on to the end (5 s) and round to the start
    playUntil(9020);
    m.playReverse();
    // From 4 s back to the start, then on from the end: every tick shows
    // the picture the clock is in.
    for (; ms < 14100; ms += 10) {
      clock.set(ms);
      const int f = shownFrame(m);
      const double pos = m.positionSeconds();
      const int want = std::min(299, static_cast<int>(std::floor(pos * 60 + 1e-6)));
      ASSERT_EQ(f, want) << threads << " at " << ms << " ms, position " << pos;
    }
  }
}

TEST_F(MovieTest, SequentialPlayNeverSeeks) {
  // Decoder work counted on the tick's own path: nothing decoded ahead.
  DecodeThreads inlineOnly(0);
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("seq.mp4", spec(Container::Mp4, VideoCodec::H264, 60))), 1);
  m.service();
  const uint64_t seeks = m.seekCount();
  for (uint32_t ms = 0; ms < 1900; ms += 20) {
    clock.set(ms);
    m.service();
  }
  EXPECT_EQ(m.seekCount(), seeks);
}

TEST_F(MovieTest, ShortMoviesLoopFromMemory) {
  // Decoder work counted on the tick's own path: nothing decoded ahead.
  DecodeThreads inlineOnly(0);
  MovieSpec s = spec(Container::Gif, VideoCodec::Gif, 20);
  s.fps = 25;  // GIF delays are in hundredths of a second
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("anim.gif", s)), 1);
  for (uint32_t ms = 0; ms <= 1000; ms += 40) {
    clock.set(ms);
    m.service();
  }
  const uint64_t decodes = m.decodeCount();
  int previous = shownFrame(m);
  int wraps = 0;
  for (uint32_t ms = 1040; ms < 4000; ms += 40) {
    clock.set(ms);
    const int f = shownFrame(m);
    if (f < previous) {
      ++wraps;
      EXPECT_EQ(previous, 19);
      EXPECT_EQ(f, 0);
    } else {
      EXPECT_LE(f - previous, 1) << ms;
    }
    previous = f;
  }
  EXPECT_GE(wraps, 3);
  EXPECT_EQ(m.decodeCount(), decodes);
}

// Longer than the run of pictures a movie keeps, so its loop cannot come
// from the run: 300 pictures at 60 a second, one key frame every 250.
MovieSpec longerThanARun() {
  MovieSpec s;
  s.container = Container::Mp4;
  s.video = VideoCodec::H264;
  s.frames = 300;
  s.fps = 60;
  s.gop = 250;
  return s;
}

TEST_F(MovieTest, TheLoopPointIsServedFromTheHeadWhileTheDecoderSeeksBack) {
  DecodeThreads inlineOnly(0);
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("long.mp4", longerThanARun())), 1);
  uint64_t seeksBefore = 0, decodesBefore = 0;
  bool wrapped = false;
  uint64_t wrapSeeks = 0, wrapDecodes = 0;
  for (uint32_t ms = 0; ms < 6500; ms += 10) {
    clock.set(ms);
    if (ms == 5000) {
      seeksBefore = m.seekCount();
      decodesBefore = m.decodeCount();
    }
    const int shown = shownFrame(m);
    if (ms == 5000) {
      wrapped = true;
      wrapSeeks = m.seekCount() - seeksBefore;
      wrapDecodes = m.decodeCount() - decodesBefore;
    }
    const uint32_t inLoop = ms % 5000;
    EXPECT_EQ(shown, static_cast<int>(inLoop * 60 / 1000)) << ms;
  }
  ASSERT_TRUE(wrapped);
  // A quarter second of a 320 x 240 source is held; the tick at the loop
  // point shows its picture without seeking or decoding.
  EXPECT_EQ(m.headPictureCount(), 15u);
  EXPECT_EQ(wrapSeeks, 0u);
  EXPECT_EQ(wrapDecodes, 0u);
  // The decoder went back behind the head once, and plays on from there.
  EXPECT_EQ(m.seekCount(), seeksBefore + 1);
}

TEST_F(MovieTest, APreparedMovieStartsFromItsHeadWithoutDecoding) {
  DecodeThreads inlineOnly(0);
  MovieClip m;
  ASSERT_EQ(m.openMovie(write("long.mp4", longerThanARun())), 1);
  PixelFrame first(320, 240, PixelLayout::Rgb565);
  Produced made;
  ASSERT_TRUE(m.prepareFirst(first, made));
  EXPECT_EQ(m.headPictureCount(), 15u);
  // The head and the picture after it, nothing else held as pictures.
  EXPECT_LE(m.heldPictures(), 16u);
  EXPECT_EQ(m.headBytes(), 15u * 320 * 240 * 2);
  m.start();
  const uint64_t decodes = m.decodeCount();
  for (uint32_t ms = 0; ms < 250; ms += 10) {
    clock.set(ms);
    EXPECT_EQ(shownFrame(m), static_cast<int>(ms * 60 / 1000)) << ms;
  }
  EXPECT_EQ(m.decodeCount(), decodes);
  for (uint32_t ms = 250; ms < 1000; ms += 10) {
    clock.set(ms);
    EXPECT_EQ(shownFrame(m), static_cast<int>(ms * 60 / 1000)) << ms;
  }
  EXPECT_EQ(m.seekCount(), 0u);
}

TEST_F(MovieTest, PreparedMoviesAroundTheHeadsLengthPlayEveryPictureAndLoop) {
  DecodeThreads inlineOnly(0);
  // A quarter second is a head of 8 pictures at 30 a second, 15 at 60; the
  // lengths are whole milliseconds, so the loop falls on a tick.
  struct Case {
    int frames, fps;
  };
  for (const Case c : {Case{6, 30}, Case{9, 30}, Case{12, 30}, Case{39, 30}, Case{15, 60}, Case{18, 60}}) {
    MovieSpec s = spec(Container::Mp4, VideoCodec::H264, c.frames);
    s.fps = c.fps;
    MovieClip m;
    ASSERT_EQ(m.openMovie(write("p" + std::to_string(c.frames) + "-" + std::to_string(c.fps) + ".mp4", s)), 1);
    PixelFrame first(320, 240, PixelLayout::Rgb565);
    Produced made;
    clock.set(0);
    ASSERT_TRUE(m.prepareFirst(first, made));
    m.start();
    const uint32_t lengthMs = static_cast<uint32_t>(c.frames * 1000 / c.fps);
    for (uint32_t ms = 0; ms < 2 * lengthMs + 200; ms += 10) {
      clock.set(ms);
      const uint32_t inLoop = ms % lengthMs;
      EXPECT_EQ(shownFrame(m), static_cast<int>(inLoop * static_cast<uint32_t>(c.fps) / 1000))
          << c.frames << " pictures at " << c.fps << ", " << ms << " ms";
    }
  }
}

TEST_F(MovieTest, SoundOnlyMovieHasNoBufferAndPlaysItsSound) {
  MovieSpec s = spec(Container::M4a, VideoCodec::None);
  s.sound = true;
  s.soundSeconds = 1.0;
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("tone.m4a", s)), 1);
  EXPECT_TRUE(m.soundOnly);
  PixelFrame f(320, 240, PixelLayout::Rgb565);
  f.fill(0x5555);
  EXPECT_EQ(m.drawInto(f), 0);
  EXPECT_EQ(f.pixel(0, 0), 0x5555);
  for (uint32_t ms = 0; ms <= 2500; ms += 20) {
    clock.set(ms);
    EXPECT_EQ(m.service(), 1);
  }
  // Two and a half seconds of a looping one-second tone at 48 kHz, give or
  // take the lead and the loop's seams.
  EXPECT_EQ(sound.outputs, 1);
  EXPECT_GT(sound.frames, 48000u * 2);
  EXPECT_LT(sound.frames, 48000u * 3);
}

// Broadcast recordings switch between stereo and mono, and between rates, in
// the middle of a stream: every part is heard, whatever the part before it.
TEST_F(MovieTest, SoundWhoseLayoutAndRateChangeMidStreamPlaysOn) {
  std::string joined;
  int part = 0;
  for (const auto& [channels, rate] : {std::pair{2, 44100}, {1, 44100}, {1, 22050}, {2, 48000}}) {
    MovieSpec s = spec(Container::Adts, VideoCodec::None);
    s.sound = true;
    s.soundSeconds = 0.5;
    s.channels = channels;
    s.sampleRate = rate;
    std::ifstream in(write("part" + std::to_string(part++) + ".aac", s), std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string path = dir.file("switching.aac");
  writeBytes(path, joined);
  MovieClip m;
  ASSERT_EQ(m.openAndStart(path), 1);
  EXPECT_TRUE(m.soundOnly);
  for (uint32_t ms = 0; ms <= 1800; ms += 20) {
    clock.set(ms);
    EXPECT_EQ(m.service(), 1);
  }
  // Four half-second parts at 48 kHz out, give or take the lead.
  EXPECT_GT(sound.frames, 48000u * 3 / 2);
  EXPECT_LT(sound.frames, 48000u * 5 / 2);
}

TEST_F(MovieTest, SoundFollowsNormalAndFastPlayAndStopsInReverse) {
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("av.mp4", spec(Container::Mp4, VideoCodec::H264, 90, true))), 1);
  for (uint32_t ms = 0; ms <= 1000; ms += 20) {
    clock.set(ms);
    m.service();
  }
  const uint64_t normal = sound.frames;
  EXPECT_GT(normal, 40000u);
  m.playFast();  // a second of fast play: twice the movie, the same wall time
  for (uint32_t ms = 1020; ms <= 2000; ms += 20) {
    clock.set(ms);
    m.service();
  }
  const uint64_t fast = sound.frames - normal;
  EXPECT_GT(fast, 40000u);
  EXPECT_LT(fast, 60000u);
  m.playReverse();
  m.service();
  const uint64_t atReverse = sound.frames;
  for (uint32_t ms = 2020; ms <= 2500; ms += 20) {
    clock.set(ms);
    m.service();
  }
  EXPECT_EQ(sound.frames, atReverse);
}

TEST_F(MovieTest, SoundStartsAfterTheFirstPictureAtTheMoviesPosition) {
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("late.mp4", spec(Container::Mp4, VideoCodec::H264, 90, true))), 1);
  EXPECT_EQ(shownFrame(m), 0);
  EXPECT_EQ(sound.outputs, 0);  // the press's tick shows the picture only
  clock.set(1000);
  m.playReverse();
  clock.set(1200);
  m.service();
  EXPECT_EQ(sound.outputs, 0);  // reverse is silent, so nothing opens yet
  m.start();  // Playing again at 0.8 s
  m.service();
  EXPECT_EQ(sound.outputs, 1);
  // The sound starts at 0.8 s with its lead; from the movie's start it would
  // hand over a second's worth at once.
  EXPECT_GT(sound.frames, 0u);
  EXPECT_LT(sound.frames, 48000u / 2);
  for (uint32_t ms = 1220; ms <= 2200; ms += 20) {
    clock.set(ms);
    m.service();
  }
  EXPECT_GT(sound.frames, 48000u);
  EXPECT_LT(sound.frames, 48000u * 13 / 10);
  EXPECT_EQ(shownFrame(m), 54);  // 1.8 s
}

TEST_F(MovieTest, FilesThatAreNoMovieAreRefused) {
  writeBytes(dir.file("empty.mov"), "");
  std::string junk;
  for (int i = 0; i < 20000; ++i) junk.push_back(static_cast<char>((i * 7919) % 251));
  writeBytes(dir.file("junk.mov"), junk);
  const std::string cut = write("cut.mp4", spec(Container::Mp4, VideoCodec::H264, 30));
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  for (const std::string& path :
       {dir.file("missing.mp4"), dir.file("empty.mov"), dir.file("junk.mov"), cut}) {
    MovieClip m;
    EXPECT_EQ(m.openMovie(path), 0) << path;
    EXPECT_EQ(m.start(), 0);
    EXPECT_EQ(m.playReverse(), 0);
    EXPECT_EQ(m.playFast(), 0);
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    EXPECT_EQ(m.drawInto(f), 0);
  }
}

// Pictures beyond 8192 a side or 40 megapixels are refused before any
// decoding; those within it open and show.
TEST_F(MovieTest, PicturesAboveTheSizeBoundAreRefused) {
  struct Case {
    uint32_t width, height;
    bool opens;
  } cases[] = {{16000, 16000, false}, {9000, 100, false}, {100, 8193, false},
               {7000, 6000, false},   {8192, 16, true},   {4000, 3000, true}};
  for (const Case& c : cases) {
    const std::string path = dir.file("big.png");
    std::string error;
    ASSERT_TRUE(media_writer::writeBlankPng(path, c.width, c.height, &error)) << error;
    MovieClip m;
    EXPECT_EQ(m.openMovie(path), c.opens ? 1 : 0) << c.width << " x " << c.height;
    if (!c.opens) continue;
    ASSERT_EQ(m.start(), 1);
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    f.fill(0xFFFF);
    EXPECT_EQ(m.drawInto(f), 1);
    EXPECT_EQ(f.pixel(160, 120), 0) << "the black picture shows";
  }
}

// A large source is decoded at a reduced size where the decoder can, and
// still shows every frame.
TEST_F(MovieTest, LargeSourcesDecodeAtAReducedSize) {
  MovieSpec s = spec(Container::Mkv, VideoCodec::Mjpeg, 4);
  s.width = 2560;
  s.height = 1920;
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("large.mkv", s)), 1);
  for (int frame = 0; frame < 4; ++frame) {
    clock.set(static_cast<uint32_t>(frame * 1000 / 30 + 5));
    EXPECT_EQ(shownFrame(m), frame);
  }
  EXPECT_EQ(m.decodedWidth(), 320);  // an eighth: the smallest that covers 320 x 240
}

TEST_F(MovieTest, BrokenAfterOpeningShowsNoNewPictureAndKeepsRunning) {
  MovieSpec s = spec(Container::Mkv, VideoCodec::H264, 90);
  const std::string path = write("break.mkv", s);
  MovieClip m;
  ASSERT_EQ(m.openAndStart(path), 1);
  EXPECT_EQ(shownFrame(m), 0);
  std::filesystem::resize_file(path, 4000);
  PixelFrame f(320, 240, PixelLayout::Rgb565);
  for (uint32_t ms = 100; ms <= 4000; ms += 100) {
    clock.set(ms);
    EXPECT_EQ(m.drawInto(f), 1);
  }
  m.playReverse();
  for (uint32_t ms = 4100; ms <= 6000; ms += 100) {
    clock.set(ms);
    m.drawInto(f);
  }
  EXPECT_EQ(m.state, PlayState::Reverse);
}

TEST_F(MovieTest, LockedDestinationIsLeftAlone) {
  MovieClip m;
  ASSERT_EQ(m.openAndStart(write("lock.mp4", spec(Container::Mp4, VideoCodec::H264, 5))), 1);
  PixelFrame f(320, 240, PixelLayout::Rgb565);
  f.fill(0x0F0F);
  f.setLockable(false);
  EXPECT_EQ(m.drawInto(f), 1);
  EXPECT_EQ(f.pixel(10, 10), 0x0F0F);
}

// The loop sleeps until nextDueMs: the picture must not change before it and
// must change at it, forwards, fast, backwards and across the loop points.
TEST_F(MovieTest, NextDueIsWhenTheNextPictureShows) {
  MovieSpec s = spec(Container::Mp4, VideoCodec::H264, 45);
  s.gop = 12;
  const std::string path = write("due.mp4", s);
  const struct {
    const char* name;
    int (MovieClip::*play)();
  } plays[] = {{"forward", &MovieClip::start}, {"fast", &MovieClip::playFast}, {"reverse", &MovieClip::playReverse}};
  for (const auto& p : plays) {
    clock.set(0);
    MovieClip m;
    ASSERT_EQ(m.openAndStart(path), 1);
    (m.*p.play)();
    uint32_t now = 0;
    int changes = 0;
    // Four seconds: 45 pictures at 30 a second loop more than once either way.
    while (now < 4000) {
      clock.set(now);
      const int shown = shownFrame(m);
      const uint32_t due = m.nextDueMs(now);
      ASSERT_GT(due, now) << p.name << " at " << now;
      ASSERT_LT(due, now + 100) << p.name << " at " << now;
      clock.set(due - 1);
      EXPECT_EQ(shownFrame(m), shown) << p.name << " at " << due - 1;
      clock.set(due);
      const int next = shownFrame(m);
      // A picture still being decoded (reverse play crossing into the run
      // before) is looked at again a millisecond on.
      if (next == shown) {
        EXPECT_EQ(m.nextDueMs(due), due + 1) << p.name << " at " << due;
      }
      changes += next != shown;
      now = due;
    }
    // Reverse play shows what its decoding ahead has ready, which the probes
    // a millisecond apart here slow down; forwards every picture comes.
    EXPECT_GT(changes, p.play == &MovieClip::playReverse ? 0 : 100) << p.name;
  }
}

TEST_F(MovieTest, NextDueOfAStoppedOrSoundingMovie) {
  const std::string path = write("tone.mp4", spec(Container::Mp4, VideoCodec::H264, 30, true));
  clock.set(0);
  MovieClip m;
  EXPECT_EQ(m.nextDueMs(0), kNoPictureDue);  // nothing opened
  ASSERT_EQ(m.openAndStart(path), 1);
  shownFrame(m);
  // Its sound is fed at every tick, so a tick is due within the sound's cadence
  // even while the picture stands.
  const uint32_t due = m.nextDueMs(0);
  EXPECT_GT(due, 0u);
  EXPECT_LE(due, 20u);
  m.stop();
  EXPECT_EQ(m.nextDueMs(0), kNoPictureDue);

  const std::string sound = write("tone.m4a", spec(Container::M4a, VideoCodec::None, 0, true));
  MovieClip soundOnly;
  ASSERT_EQ(soundOnly.openAndStart(sound), 1);
  ASSERT_TRUE(soundOnly.soundOnly);
  soundOnly.service();
  EXPECT_LE(soundOnly.nextDueMs(0), 20u);
}

}  // namespace
