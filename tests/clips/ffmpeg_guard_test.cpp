// FFmpeg's libraries are not built for the sanitizers, so a write of theirs
// past our memory goes unseen there. These tests run the scaler, the AVI
// reader and the movie clip with the guard mode on (every buffer FFmpeg writes
// into between inaccessible pages, its padding canaried) and hand the scaler
// caller memory that ends exactly at an inaccessible page.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clips/avi_clip.h"
#include "clips/clip_slot.h"
#include "clips/clock.h"
#include "clips/ffmpeg_buffer.h"
#include "clips/ffmpeg_log.h"
#include "clips/movie_clip.h"
#include "clips/picture_scaler.h"
#include "fixtures.h"
#include "pixels/dib.h"

namespace {

// `bytes` of memory whose last byte lies against an inaccessible page.
class ExactEnd {
 public:
  explicit ExactEnd(size_t bytes) : bytes_(bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (bytes + page_ - 1) / page_ + 1;
    void* m = mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(m);
    mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
  }
  ~ExactEnd() {
    if (base_) munmap(base_, pages_ * page_);
  }
  ExactEnd(const ExactEnd&) = delete;
  ExactEnd& operator=(const ExactEnd&) = delete;
  uint8_t* data() const { return base_ ? base_ + (pages_ - 1) * page_ - bytes_ : nullptr; }

 private:
  size_t bytes_, page_ = 0, pages_ = 0;
  uint8_t* base_ = nullptr;
};

class GuardedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    silenceFfmpegLog();
    setFfmpegGuards(true);
    setAppClock(&clock);
  }
  void TearDown() override {
    setAppClock(nullptr);
    setFfmpegGuards(false);
  }
  VirtualClock clock;
  TempDir dir;
};

using GuardDeathTest = GuardedTest;

TEST_F(GuardDeathTest, AWriteIntoThePaddingOrPastItIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FfmpegBuffer b;
  uint8_t* p = b.reserve(1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kFfmpegBufferAlign, 0u);
  for (int i = 0; i < 1000; ++i) p[i] = 0xFF;
  b.check("test");  // the bytes asked for are free to write
  EXPECT_DEATH(
      {
        p[1000] = static_cast<uint8_t>(~p[1000]);
        b.check("test");
      },
      "FFmpeg wrote outside its buffer \\(test\\)");
  EXPECT_DEATH(
      {
        p[-1] = static_cast<uint8_t>(~p[-1]);
        b.check("test");
      },
      "outside its buffer");
  // Past the padding lies a page no one may touch.
  volatile uint8_t* past = p + ((1000 + kFfmpegBufferAlign - 1) / kFfmpegBufferAlign * kFfmpegBufferAlign) +
                           kFfmpegBufferTail;
  EXPECT_DEATH(*past = 1, "");
}

TEST(FfmpegRowStride, RowsAreAlignedAndLeaveRoomForAVectorTail) {
  const struct {
    int width, bytesPerPixel, stride;
  } cases[] = {{1, 2, 64}, {2, 3, 192}, {320, 2, 640}, {321, 2, 704}, {360, 3, 1152}, {400, 4, 1600}, {0, 2, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ffmpegRowStride(c.width, c.bytesPerPixel), c.stride) << c.width << " x " << c.bytesPerPixel;
    EXPECT_EQ(c.stride % 64, 0);
  }
}

std::vector<AVPixelFormat> scalerInputs() {
  std::vector<AVPixelFormat> formats;
  for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
    const AVPixelFormat f = av_pix_fmt_desc_get_id(d);
    if (!(d->flags & AV_PIX_FMT_FLAG_HWACCEL) && sws_isSupportedInput(f)) formats.push_back(f);
  }
  return formats;
}

// Every format the scaler takes, at the widths that ran off a compressed
// AVI's rows and at the edges of 1 .. 400, into each target at the AVI's own
// size (24-bit, bottom-up) and the movie picture's (16-bit).
TEST_F(GuardedTest, TheScalerStaysInsideItsBuffersForEveryFormatAndSize) {
  const std::vector<AVPixelFormat> formats = scalerInputs();
  ASSERT_GT(formats.size(), 100u);
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {2, 240}, {8, 3}, {62, 17}, {126, 240}, {318, 5}, {360, 240}, {400, 400}};
  int scaled = 0;
  for (const AVPixelFormat format : formats) {
    for (const auto& s : sizes) {
      AVFrame* f = av_frame_alloc();
      f->format = format;
      f->width = s.w;
      f->height = s.h;
      ASSERT_GE(av_frame_get_buffer(f, 0), 0) << av_get_pix_fmt_name(format);
      for (AVBufferRef* b : f->buf)
        if (b) std::memset(b->data, 0x80, b->size);
      const struct {
        PictureScaler::Target target;
        int w, h, bpp;
        bool bottomUp;
      } targets[] = {{PictureScaler::Target::Bgr24, s.w, s.h, 3, true},
                     {PictureScaler::Target::Rgb565, 320, 240, 2, false},
                     {PictureScaler::Target::Rgb555, s.h, s.w, 2, false}};
      for (const auto& t : targets) {
        PictureScaler scaler;
        const int stride = t.w * t.bpp;
        ExactEnd out(static_cast<size_t>(stride) * t.h);
        ASSERT_NE(out.data(), nullptr);
        uint8_t* first = t.bottomUp ? out.data() + static_cast<size_t>(t.h - 1) * stride : out.data();
        if (scaler.scale(*f, t.target, t.w, t.h, first, t.bottomUp ? -stride : stride)) ++scaled;
      }
      av_frame_free(&f);
    }
  }
  // Nearly every format converts; a few the scaler takes only at some sizes.
  EXPECT_GT(scaled, static_cast<int>(formats.size() * std::size(sizes) * 3 * 9 / 10));
}

// The MPEG-4 AVIs whose decoding overran the heap: each width reads back as
// its own picture, and the slot refuses them as any AVI not of 320 x 240.
TEST_F(GuardedTest, CompressedAvisOfAnyWidthDecodeAndAreRefusedCleanly) {
  for (const int width : {2, 8, 62, 126, 318, 360}) {
    media_writer::MovieSpec spec;
    spec.container = media_writer::Container::Avi;
    spec.video = media_writer::VideoCodec::Mpeg4;
    spec.width = width;
    spec.height = 240;
    spec.frames = 3;
    const std::string path = dir.file("w" + std::to_string(width) + ".avi");
    const auto written = media_writer::writeMovie(path, spec, paintCoded);
    ASSERT_TRUE(written.ok) << written.error;
    AviClip r;
    ASSERT_EQ(r.openStream(path), 1) << width;
    for (int i = 0; i < 3; ++i) {
      const uint8_t* dib = r.frameAt(i);
      ASSERT_NE(dib, nullptr) << width << " frame " << i;
      const BitmapInfoHeader h = readDibHeader(dib);
      EXPECT_EQ(h.biWidth, width);
      EXPECT_EQ(h.biHeight, 240);
      const int rowBytes = (width * 3 + 3) & ~3;
      if (width >= 126) {
        EXPECT_EQ(codedFrame([&](int x, int y) { return dib[kDibHeaderBytes + (239 - y) * rowBytes + x * 3 + 1]; },
                             width, 240),
                  i)
            << width;
      }
    }
    ClipSlot slot;
    EXPECT_FALSE(slot.load(path)) << width;
  }
}

// Each pixel format the fixtures' encoders can write, through the reader a
// performer's file of that kind meets: AVIs through the AVI reader, the rest
// through the movie clip, every picture read back.
TEST_F(GuardedTest, EveryEncodablePixelFormatReadsBackThroughItsReader) {
  using media_writer::Container;
  using media_writer::VideoCodec;
  const struct {
    Container container;
    VideoCodec codec;
    const char* suffix;
    int frames;
  } kinds[] = {{Container::Avi, VideoCodec::Png, ".avi", 3},   {Container::Avi, VideoCodec::Mjpeg, ".avi", 3},
               {Container::Avi, VideoCodec::Mpeg4, ".avi", 3}, {Container::Mkv, VideoCodec::H264, ".mkv", 3},
               {Container::Mkv, VideoCodec::Hevc, ".mkv", 3},  {Container::Mov, VideoCodec::ProRes, ".mov", 3},
               {Container::Mkv, VideoCodec::Vp9, ".mkv", 3},   {Container::Png, VideoCodec::Png, ".png", 1},
               {Container::Mov, VideoCodec::Hap, ".mov", 3}};
  int files = 0;
  for (const auto& k : kinds) {
    media_writer::MovieSpec probe;
    probe.container = k.container;
    probe.video = k.codec;
    probe.frames = 1;
    const auto first = media_writer::writeMovie(dir.file(std::string("probe") + k.suffix), probe, paintCoded);
    if (!first.ok) continue;  // an encoder this FFmpeg lacks
    const AVCodec* encoder = avcodec_find_encoder_by_name(first.videoEncoder.c_str());
    ASSERT_NE(encoder, nullptr);
    for (const AVPixelFormat* p = encoder->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p) {
      // Palette pictures the fixtures' writer makes only for GIFs.
      if (av_pix_fmt_desc_get(*p)->flags & AV_PIX_FMT_FLAG_PAL) continue;
      const char* name = av_get_pix_fmt_name(*p);
      media_writer::MovieSpec spec = probe;
      spec.width = 360;
      spec.height = 240;
      spec.frames = k.frames;
      spec.pixelFormat = name;
      const std::string path = dir.file(std::string(name) + "-" + first.videoEncoder + k.suffix);
      if (!media_writer::writeMovie(path, spec, paintCoded).ok) continue;  // a format the muxer refuses
      ++files;
      if (k.container == Container::Avi) {
        AviClip r;
        ASSERT_EQ(r.openStream(path), 1) << path;
        for (int i = 0; i < k.frames; ++i) {
          const uint8_t* dib = r.frameAt(i);
          ASSERT_NE(dib, nullptr) << path << " frame " << i;
          const int rowBytes = (360 * 3 + 3) & ~3;
          EXPECT_EQ(codedFrame([&](int x, int y) { return dib[kDibHeaderBytes + (239 - y) * rowBytes + x * 3 + 1]; },
                               360, 240),
                    i)
              << path;
        }
        continue;
      }
      for (const PixelLayout layout : {PixelLayout::Rgb565, PixelLayout::Rgb555}) {
        clock.set(0);
        MovieClip m;
        ASSERT_EQ(m.openAndStart(path), 1) << path;
        PixelFrame f(320, 240, layout);
        clock.set(0);
        ASSERT_EQ(m.drawInto(f), 1) << path;
        const auto green = [&](int x, int y) {
          const uint16_t p = f.pixel(x, y);
          return layout == PixelLayout::Rgb565 ? greyOf565(p) : ((p >> 5) & 0x1F) << 3;
        };
        EXPECT_EQ(codedFrame(green, 320, 240), 0) << path;
      }
    }
  }
  EXPECT_GT(files, 30);
}

}  // namespace
