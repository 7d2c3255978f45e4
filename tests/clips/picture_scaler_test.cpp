// The scaler context behind both readers is made once per clip, the JPEG
// formats included (their frames used to force a new context each).
#include <gtest/gtest.h>

#include "clips/avi_clip.h"
#include "clips/clock.h"
#include "clips/movie_clip.h"
#include "fixtures.h"

namespace {

using media_writer::Container;
using media_writer::MovieSpec;
using media_writer::VideoCodec;

// Each test runs on a clock it sets by hand. The clock is a member, so TearDown takes it out of
// the application before the fixture destroys it and leaves no pointer to it behind.
class ScalerContextTest : public ::testing::Test {
 protected:
  void SetUp() override { setAppClock(&clock); }
  void TearDown() override { setAppClock(nullptr); }
  std::string write(const std::string& name, Container c, VideoCodec v, int frames) {
    MovieSpec s;
    s.container = c;
    s.video = v;
    s.frames = frames;
    const auto r = media_writer::writeMovie(dir.file(name), s, paintCoded);
    // EXPECT and not ASSERT, because an ASSERT needs a void function; after a failed write the
    // caller still gets the path and goes on to open it.
    EXPECT_TRUE(r.ok) << r.error;
    return dir.file(name);
  }
  VirtualClock clock;
  TempDir dir;
};

TEST_F(ScalerContextTest, OneContextPlaysAWholeMovie) {
  const struct {
    const char* name;
    Container container;
    VideoCodec codec;
  } kinds[] = {
      {"jpeg.mov", Container::Mov, VideoCodec::Mjpeg},  // yuvj420p frames
      {"h264.mp4", Container::Mp4, VideoCodec::H264},
      {"anim.gif", Container::Gif, VideoCodec::Gif},
  };
  for (const auto& k : kinds) {
    MovieClip m;
    ASSERT_EQ(m.openAndStart(write(k.name, k.container, k.codec, 20)), 1) << k.name;
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    // 31 draws, at 0 to 990 ms. The decode count checked below proves that at least 20 pictures
    // went through the one context, so a clip that stood still could not pass.
    for (uint32_t ms = 0; ms < 1000; ms += 33) {
      clock.set(ms);
      ASSERT_EQ(m.drawInto(f), 1);
    }
    EXPECT_GE(m.decodeCount(), 20u) << k.name;
    EXPECT_EQ(m.scalerBuilds(), 1u) << k.name;
  }
}

TEST_F(ScalerContextTest, OneContextReadsACompressedAvi) {
  AviClip r;
  ASSERT_EQ(r.openStream(write("mjpeg.avi", Container::Avi, VideoCodec::Mjpeg, 12)), 1);
  for (int i = 0; i < 12; ++i) ASSERT_NE(r.frameAt(i), nullptr) << i;
  // Twelve reads in order cost exactly twelve decodes: neither opening the file nor reading on may
  // decode a picture a second time.
  EXPECT_EQ(r.decodeCount(), 12u);
  EXPECT_EQ(r.scalerBuilds(), 1u);
}

}  // namespace
