#include "clips/avi_clip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "clips/clock.h"
#include "clips/frame_pacing.h"
#include "pixels/dib.h"
#include "fixtures.h"

namespace {

using media_writer::RawAviSpec;

// A reader whose frames are only their numbers: the clock logic on its own.
class IndexReader : public AviClip {
 public:
  const uint8_t* frameAt(int32_t index) override {
    requested = index;
    return &byte_;
  }
  int32_t requested = -1;

 private:
  uint8_t byte_ = 0;
};

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { setAppClock(&clock); }
  void TearDown() override { setAppClock(nullptr); }
  VirtualClock clock;
};

struct ClockCase {
  uint32_t rate, scale, length;
  uint32_t startMs, nowMs;
  int32_t expected;
};

TEST_F(ClockTest, DueFrameFollowsTheClockAndLoops) {
  const ClockCase cases[] = {
      {30, 1, 100, 0, 1010, 30},
      {30, 1, 100, 0, 3510, 5},    // 105 frames loop to 5
      {25, 2, 100, 0, 1010, 12},   // 12.625 truncated
      {30, 1, 100, 7000, 8010, 30},  // counted from the start, not from 0
      {30, 1, 7, 0, 1010, 2},
  };
  for (const ClockCase& c : cases) {
    IndexReader r;
    r.streamInfo = {c.rate, c.scale, c.length};
    clock.set(c.startMs);
    r.start();
    clock.set(c.nowMs);
    ASSERT_NE(r.dueFrame(), nullptr);
    EXPECT_EQ(r.requested, c.expected) << c.rate << "/" << c.scale << " at " << c.nowMs;
  }
}

struct OffsetCase {
  PlayState mode;
  uint32_t nowMs;     // gives the natural frame at 30 fps
  int32_t offsetBefore;
  int32_t expected;
  int32_t offsetAfter;
};

TEST_F(ClockTest, SteppedOffsetAndOutOfRangeRules) {
  const OffsetCase cases[] = {
      {PlayState::Fast, 3000, 18, 20, 20},      // natural 90 + 20 = 110: offset alone
      {PlayState::Reverse, 340, -14, 15, -15},  // natural 10 - 15 = -5: negated offset
      {PlayState::Fast, 1000, 4, 36, 6},        // in range: the sum
      {PlayState::Playing, 1000, 9, 30, 0},     // normal play drops the offset
  };
  for (const OffsetCase& c : cases) {
    IndexReader r;
    r.streamInfo = {30, 1, 100};
    clock.set(0);
    r.start();
    r.setMode(c.mode);
    r.offset = c.offsetBefore;
    r.requestCount = 1;  // this request steps
    clock.set(c.nowMs);
    r.dueFrame();
    EXPECT_EQ(r.offset, c.offsetAfter);
    EXPECT_EQ(r.requested, c.expected);
  }
}

TEST_F(ClockTest, StepFallsOnEverySecondRequestAndNeverOnTheFirst) {
  IndexReader r;
  r.streamInfo = {30, 1, 100};
  r.open("/nonexistent.avi");
  r.setMode(PlayState::Fast);
  clock.set(100);
  const int32_t expectedOffsets[] = {0, 2, 2, 4, 4, 6};
  for (int32_t want : expectedOffsets) {
    r.dueFrame();
    EXPECT_EQ(r.offset, want);
  }
  // A change of mode keeps the counter: the next request does not step.
  r.setMode(PlayState::Reverse);
  r.dueFrame();
  EXPECT_EQ(r.offset, 6);
  r.dueFrame();
  EXPECT_EQ(r.offset, 5);
}

TEST_F(ClockTest, StartKeepsTheStartTimeUnlessStopped) {
  IndexReader r;
  r.streamInfo = {30, 1, 100};
  clock.set(2000);
  r.start();
  EXPECT_FLOAT_EQ(r.startTime, 2.0f);
  clock.set(5000);
  r.start();  // already Playing
  EXPECT_FLOAT_EQ(r.startTime, 2.0f);
  EXPECT_EQ(r.mode, PlayState::Playing);
  r.setMode(PlayState::Reverse);
  r.requestCount = 1;
  r.dueFrame();
  EXPECT_EQ(r.offset, -1);
  r.start();  // back from Reverse: clock kept, offset dropped at the next step
  EXPECT_FLOAT_EQ(r.startTime, 2.0f);
  r.dueFrame();
  r.dueFrame();
  EXPECT_EQ(r.offset, 0);
  EXPECT_EQ(r.requested, 90);
}

TEST_F(ClockTest, UnusableHeaderNumbersGiveNoFrame) {
  const AviStreamInfo infos[] = {{30, 1, 0}, {30, 0, 100}, {0, 0, 100}};
  for (const AviStreamInfo& info : infos) {
    IndexReader r;
    r.streamInfo = info;
    r.start();
    clock.set(1000);
    EXPECT_EQ(r.dueFrame(), nullptr);
    EXPECT_EQ(r.requested, -1);
  }
}

// Real files.

class AviFileTest : public ClockTest {
 protected:
  std::string writeRaw(const std::string& name, RawAviSpec spec = {}) {
    const std::string path = dir.file(name);
    std::string error;
    EXPECT_TRUE(media_writer::writeRawAvi(path, spec, paintPattern, &error)) << error;
    return path;
  }
  std::string writeCoded(const std::string& name, media_writer::VideoCodec codec, int frames,
                         int gop) {
    media_writer::MovieSpec spec;
    spec.container = media_writer::Container::Avi;
    spec.video = codec;
    spec.frames = frames;
    spec.gop = gop;
    const std::string path = dir.file(name);
    const auto result = media_writer::writeMovie(path, spec, paintCoded);
    EXPECT_TRUE(result.ok) << result.error;
    return path;
  }
  // The coded frame number of a bottom-up 320 x 240 DIB.
  static int frameOfDib(const uint8_t* dib) {
    return codedFrame(
        [dib](int x, int y) {
          return dib[kDibHeaderBytes + (239 - y) * kDib24RowBytes + x * 3 + 1];
        },
        320, 240);
  }
  TempDir dir;
};

TEST_F(AviFileTest, StreamInfoComesFromTheFilesOwnHeader) {
  RawAviSpec spec;
  spec.rate = 25;
  spec.scale = 2;
  spec.frames = 3;
  spec.headerLength = 40;
  AviClip r;
  ASSERT_EQ(r.openStream(writeRaw("lying.avi", spec)), 1);
  EXPECT_EQ(r.streamInfo.dwRate, 25u);
  EXPECT_EQ(r.streamInfo.dwScale, 2u);
  EXPECT_EQ(r.streamInfo.dwLength, 40u);
}

TEST_F(AviFileTest, DecodedPatternLandsExactlyInBothLayouts) {
  RawAviSpec spec;
  spec.frames = 5;
  const std::string path = writeRaw("pattern.avi", spec);
  for (PixelLayout layout : {PixelLayout::Rgb565, PixelLayout::Rgb555}) {
    clock.set(0);
    AviClip r;
    ASSERT_EQ(r.open(path), 1);
    clock.set(110);  // frame 3 at 30 fps
    PixelFrame frame(320, 240, layout);
    ASSERT_EQ(r.drawInto(frame), 1);
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const Rgb c = patternPixel(3, x, y);
        const uint16_t want = layout == PixelLayout::Rgb565 ? to565(c) : to555(c);
        wrong += frame.pixel(x, y) != want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(AviFileTest, UncompressedFramesKeepTheirStoredDepthAndRowOrder) {
  struct Case {
    int bitCount;
    bool topDown;
    int32_t height;
  } cases[] = {{24, false, 240}, {16, false, 240}, {24, true, -240}};
  for (const Case& c : cases) {
    RawAviSpec spec;
    spec.bitCount = c.bitCount;
    spec.topDown = c.topDown;
    spec.frames = 2;
    AviClip r;
    ASSERT_EQ(r.openStream(writeRaw("stored.avi", spec)), 1);
    const uint8_t* dib = r.frameAt(0);
    ASSERT_NE(dib, nullptr);
    const BitmapInfoHeader h = readDibHeader(dib);
    EXPECT_EQ(h.biBitCount, c.bitCount);
    EXPECT_EQ(h.biWidth, 320);
    EXPECT_EQ(h.biHeight, c.height);
  }
}

TEST_F(AviFileTest, SequentialFramesNeverSeekAndARepeatDecodesOnce) {
  RawAviSpec spec;
  spec.frames = 12;
  AviClip r;
  ASSERT_EQ(r.openStream(writeRaw("seq.avi", spec)), 1);
  ASSERT_NE(r.frameAt(0), nullptr);
  const uint64_t seeksAfterFirst = r.seekCount();
  for (int i = 1; i < 12; ++i) {
    const uint8_t* dib = r.frameAt(i);
    ASSERT_NE(dib, nullptr);
    // Blue of the first stored pixel tells the frame.
    EXPECT_EQ(dib[kDibHeaderBytes], patternPixel(i, 0, 239).b);
  }
  EXPECT_EQ(r.seekCount(), seeksAfterFirst);
  const uint64_t decodes = r.decodeCount();
  r.frameAt(11);
  EXPECT_EQ(r.decodeCount(), decodes);
  // Skipping a few frames ahead reads on; going back repositions.
  ASSERT_NE(r.frameAt(4), nullptr);
  EXPECT_EQ(r.seekCount(), seeksAfterFirst + 1);
  EXPECT_EQ(r.frameAt(4)[kDibHeaderBytes], patternPixel(4, 0, 239).b);
}

TEST_F(AviFileTest, MjpegDecodesToBottomUp24Bit) {
  AviClip r;
  ASSERT_EQ(r.openStream(writeCoded("mjpeg.avi", media_writer::VideoCodec::Mjpeg, 20, 1)), 1);
  for (int i : {0, 1, 2, 7, 8, 3, 19}) {
    const uint8_t* dib = r.frameAt(i);
    ASSERT_NE(dib, nullptr) << i;
    const BitmapInfoHeader h = readDibHeader(dib);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biWidth, 320);
    EXPECT_EQ(h.biHeight, 240);
    EXPECT_EQ(frameOfDib(dib), i);
  }
}

TEST_F(AviFileTest, InterFramesJumpBackToTheKeyFrameBeforeThem) {
  AviClip r;
  ASSERT_EQ(r.openStream(writeCoded("mpeg4.avi", media_writer::VideoCodec::Mpeg4, 36, 12)), 1);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(frameOfDib(r.frameAt(i)), i);
  const uint64_t seeks = r.seekCount();
  const uint64_t decodes = r.decodeCount();
  const uint8_t* dib = r.frameAt(14);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(frameOfDib(dib), 14);
  EXPECT_EQ(r.seekCount(), seeks + 1);
  // Key frame 12, then 13 and 14: not a decode from the start.
  EXPECT_LE(r.decodeCount() - decodes, 3u);
  // A long jump ahead starts at the key frame before its target.
  const uint64_t before = r.decodeCount();
  dib = r.frameAt(35);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(frameOfDib(dib), 35);
  EXPECT_LE(r.decodeCount() - before, 12u);
}

TEST_F(AviFileTest, FramesPastTheDataOrInACutFileAreNotDelivered) {
  RawAviSpec spec;
  spec.frames = 4;
  spec.headerLength = 50;  // the header promises more than there is
  const std::string path = writeRaw("short.avi", spec);
  clock.set(0);
  AviClip r;
  ASSERT_EQ(r.open(path), 1);
  PixelFrame frame(320, 240, PixelLayout::Rgb565);
  ASSERT_EQ(r.drawInto(frame), 1);
  frame.fill(0x1234);
  clock.set(500);  // frame 15: beyond the data
  EXPECT_EQ(r.drawInto(frame), 0);
  EXPECT_EQ(frame.pixel(5, 5), 0x1234);

  // Cut while the reader has it open: no new picture, no hang.
  std::filesystem::resize_file(path, 6000);
  for (uint32_t ms : {34u, 67u, 0u, 100u}) {
    clock.set(ms);
    EXPECT_EQ(r.drawInto(frame), 0);
  }
  EXPECT_EQ(frame.pixel(5, 5), 0x1234);
}

TEST_F(AviFileTest, AnUnopenedReaderNeverDrawsButKeepsItsClock) {
  writeBytes(dir.file("garbage.avi"), std::string(5000, '\x5a'));
  for (const std::string& path : {dir.file("missing.avi"), dir.file("garbage.avi")}) {
    clock.set(1000);
    AviClip r;
    EXPECT_EQ(r.open(path), 0);
    EXPECT_EQ(r.mode, PlayState::Playing);
    EXPECT_FLOAT_EQ(r.startTime, 1.0f);
    PixelFrame frame(320, 240, PixelLayout::Rgb565);
    frame.fill(0x4321);
    clock.set(1500);
    EXPECT_EQ(r.drawInto(frame), 0);
    EXPECT_EQ(r.frameAt(0), nullptr);
    EXPECT_EQ(frame.pixel(0, 0), 0x4321);
  }
}


TEST_F(AviFileTest, HeaderSizesOutOfRangeGiveNoFrameAndNoOverflow) {
  struct Case {
    int32_t width, height;
    uint16_t planes, bits;
  } cases[] = {
      {715827883, 2147483647, 1, 96},  // the row size times the height wraps to a few bytes
      {2147483647, 2147483647, 1, 24},
      {320, -2147483647 - 1, 1, 24},   // no positive counterpart
      {-320, 240, 1, 24},
      {320, 240, 1, 65535},
      {320, 240, 0, 24},
      {320, 240, 7, 24},
      {1 << 20, 1, 1, 32},
      {320, 240, 1, 0},
  };
  for (const Case& c : cases) {
    RawAviSpec spec;
    spec.frames = 3;
    const std::string path = writeRaw("crafted.avi", spec);
    ASSERT_TRUE(patchFormat(path, c.width, c.height, c.planes, c.bits));
    AviClip r;
    r.openStream(path);
    EXPECT_EQ(r.frameAt(0), nullptr) << c.width << " x " << c.height << " x " << c.bits;
    EXPECT_EQ(r.frameAt(1), nullptr);
  }
}

// Streams with B-frames give their pictures out later than their packets go
// in: every frame must still come as the frame its number names.
TEST_F(AviFileTest, StreamsWithBFramesDeliverEveryFrame) {
  struct Case {
    const char* name;
    media_writer::VideoCodec codec;
    int bFrames;
  } cases[] = {{"mpeg4", media_writer::VideoCodec::Mpeg4, 2},
               {"h264", media_writer::VideoCodec::H264, 0}};
  for (const Case& c : cases) {
    media_writer::MovieSpec spec;
    spec.container = media_writer::Container::Avi;
    spec.video = c.codec;
    spec.frames = 36;
    spec.gop = 12;
    spec.bFrames = c.bFrames;
    const std::string path = dir.file(std::string(c.name) + ".avi");
    const auto made = media_writer::writeMovie(path, spec, paintCoded);
    ASSERT_TRUE(made.ok) << made.error;
    AviClip r;
    ASSERT_EQ(r.openStream(path), 1) << c.name;
    for (int i = 0; i < 36; ++i) {
      const uint8_t* dib = r.frameAt(i);
      ASSERT_NE(dib, nullptr) << c.name << " frame " << i;
      EXPECT_EQ(frameOfDib(dib), i) << c.name;
    }
    for (int i : {0, 17, 5, 35, 12, 13, 1, 24, 23}) {
      const uint8_t* dib = r.frameAt(i);
      ASSERT_NE(dib, nullptr) << c.name << " frame " << i;
      EXPECT_EQ(frameOfDib(dib), i) << c.name;
    }
  }
}

// The loop sleeps until nextDueMs: the frame must not change before it and
// must change at it, for rates that do and do not divide a millisecond.
TEST_F(AviFileTest, NextDueIsTheFirstMillisecondOfTheNextFrame) {
  const struct {
    uint32_t rate, scale, startMs;
  } cases[] = {{30, 1, 0}, {30000, 1001, 7}, {25, 2, 1234}, {24, 1, 999}, {60, 1, 3}};
  for (const auto& c : cases) {
    RawAviSpec spec;
    spec.frames = 64;
    spec.rate = c.rate;
    spec.scale = c.scale;
    clock.set(c.startMs);
    AviClip r;
    ASSERT_EQ(r.open(writeRaw("rate.avi", spec)), 1);
    // The blue of the first pixel tells the frame.
    const auto shownAt = [&](uint32_t ms) {
      clock.set(ms);
      const uint8_t* dib = r.dueFrame();
      return dib ? dib[kDibHeaderBytes] : -1;
    };
    for (uint32_t now = c.startMs; now < c.startMs + 6000; now += 37) {
      const int shown = shownAt(now);
      const uint32_t due = r.nextDueMs(now);
      ASSERT_GT(due, now) << c.rate << "/" << c.scale << " at " << now;
      EXPECT_EQ(shownAt(due - 1), shown) << c.rate << "/" << c.scale << " at " << now;
      EXPECT_NE(shownAt(due), shown) << c.rate << "/" << c.scale << " at " << now;
    }
  }
}

// A real clock's tick takes what is decoded and never waits: a due picture
// that was not ready is asked for again a millisecond on, not a picture later.
TEST_F(AviFileTest, ALateFrameIsAskedForAgainAtOnce) {
  struct HandClock final : Clock {
    uint32_t ms = 0;
    uint32_t milliseconds() const override { return ms; }
  } hand;
  setAppClock(&hand);
  DecodeThreads threads(1);
  RawAviSpec spec;
  spec.frames = 120;
  AviClip r;
  ASSERT_EQ(r.open(writeRaw("late.avi", spec)), 1);
  r.start();
  PixelFrame frame(320, 240, PixelLayout::Rgb565);
  r.drawInto(frame);
  // Far ahead of what was decoded: frame 90 is late at its draw.
  hand.ms = 3000;
  r.drawInto(frame);
  EXPECT_EQ(r.nextDueMs(3000), 3001u);
  setAppClock(&clock);
}

TEST_F(AviFileTest, NextDueWhenTheClockMovesByRequestsOrNotAtAll) {
  RawAviSpec one;
  one.frames = 1;
  clock.set(100);
  AviClip still;
  ASSERT_EQ(still.open(writeRaw("one.avi", one)), 1);
  EXPECT_EQ(still.nextDueMs(100), kNoPictureDue);  // one frame: nothing else comes

  AviClip r;
  ASSERT_EQ(r.open(writeRaw("ten.avi")), 1);
  EXPECT_GT(r.nextDueMs(100), 100u);
  // Reverse and fast step per request: every tick is due.
  for (PlayState mode : {PlayState::Reverse, PlayState::Fast}) {
    r.setMode(mode);
    EXPECT_EQ(r.nextDueMs(100), 100u);
  }
  // Back in normal play, the offset left over is dropped at a request.
  r.setMode(PlayState::Playing);
  r.offset = 3;
  EXPECT_EQ(r.nextDueMs(100), 100u);
  r.setMode(PlayState::Stopped);
  EXPECT_EQ(r.nextDueMs(100), kNoPictureDue);

  AviClip unopened;
  unopened.open(dir.file("missing.avi"));
  EXPECT_EQ(unopened.nextDueMs(100), kNoPictureDue);
}

}  // namespace
