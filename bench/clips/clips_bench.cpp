// Clip readers against plain FFmpeg loops over the same files, in one run:
// a clip's start against one frame's decode, a playing clip's frame against a
// decode-and-convert loop's, and reverse play's frames against forward play's.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "clips/avi_clip.h"
#include "clips/clock.h"
#include "clips/movie_clip.h"
#include "clips/picture_scaler.h"
#include "pixels/convert.h"
#include "pixels/dib.h"
#include "media_writer.h"

namespace {

// Moving pictures with some detail, so the codecs have real work.
void paintMoving(int frame, const media_writer::Picture& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      p.set(x, y, static_cast<uint8_t>(x + 3 * frame), static_cast<uint8_t>(y * 2 + frame),
            static_cast<uint8_t>((x ^ y) + 5 * frame));
}

struct Files {
  std::filesystem::path dir;
  std::string mjpeg, h264;
  Files() {
    dir = std::filesystem::temp_directory_path() / ("velmora-clips-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    media_writer::MovieSpec s;
    s.frames = 300;
    s.container = media_writer::Container::Avi;
    s.video = media_writer::VideoCodec::Mjpeg;
    mjpeg = (dir / "bench.avi").string();
    media_writer::writeMovie(mjpeg, s, paintMoving);
    s.container = media_writer::Container::Mp4;
    s.video = media_writer::VideoCodec::H264;
    s.sound = true;
    s.gop = 30;
    h264 = (dir / "bench.mp4").string();
    media_writer::writeMovie(h264, s, paintMoving);
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const Files& files() {
  static Files f;
  return f;
}

// Milliseconds at which frame n of a 30 fps clip is due.
uint32_t msOfFrame(int64_t n) { return static_cast<uint32_t>((n * 1000 + 29) / 30); }

// The plain loop: demux, decode, convert to the frame, nothing else.
class PlainDecoder {
 public:
  PlainDecoder(const std::string& path, bool toDib) : toDib_(toDib) {
    avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(fmt_, nullptr);
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt_->streams[stream_]->codecpar->codec_id);
    ctx_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx_, fmt_->streams[stream_]->codecpar);
    ctx_->thread_count = 1;
    avcodec_open2(ctx_, codec, nullptr);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    dib_.resize(kDib24Bytes);
    BitmapInfoHeader h;
    h.biWidth = 320;
    h.biHeight = 240;
    h.biBitCount = 24;
    std::memcpy(dib_.data(), &h, sizeof h);
    buffer_.resize(kDesignCanvas.pixels());
  }
  ~PlainDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
    avformat_close_input(&fmt_);
    sws_freeContext(sws_);
  }
  // Decodes the next frame (from the start again at the end) and converts it.
  void next(PixelFrame& dst) {
    for (;;) {
      if (avcodec_receive_frame(ctx_, frame_) >= 0) break;
      if (av_read_frame(fmt_, pkt_) < 0) {
        av_seek_frame(fmt_, stream_, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(ctx_);
        continue;
      }
      if (pkt_->stream_index == stream_) avcodec_send_packet(ctx_, pkt_);
      av_packet_unref(pkt_);
    }
    if (toDib_) {
      sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height,
                                  static_cast<AVPixelFormat>(frame_->format), 320, 240,
                                  AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
      uint8_t* d[1] = {dib_.data() + kDibHeaderBytes + 239 * kDib24RowBytes};
      const int s[1] = {-kDib24RowBytes};
      sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, d, s);
      convertDib24(dib_.data(), dst);
    } else {
      sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height,
                                  static_cast<AVPixelFormat>(frame_->format), 320, 240,
                                  AV_PIX_FMT_RGB565LE, SWS_BILINEAR, nullptr, nullptr, nullptr);
      uint8_t* d[1] = {reinterpret_cast<uint8_t*>(buffer_.data())};
      const int s[1] = {640};
      sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, d, s);
      SurfaceLock l;
      if (dst.lock(l)) {
        std::memcpy(l.pixels, buffer_.data(), kDesignCanvas.pixels() * 2);
        dst.unlock();
      }
    }
    av_frame_unref(frame_);
  }

 private:
  bool toDib_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  std::vector<uint8_t> dib_;
  std::vector<uint16_t> buffer_;
};

struct ClockScope {
  VirtualClock clock;
  ClockScope() { setAppClock(&clock); }
  ~ClockScope() { setAppClock(nullptr); }
};

// A key press's work: open, start, first converted frame; the reader goes
// again at the next press.
void BM_ClipStart(benchmark::State& state, bool movie) {
  ClockScope scope;
  PixelFrame frame(320, 240, PixelLayout::Rgb565);
  for (auto _ : state) {
    if (movie) {
      MovieClip m;
      m.openAndStart(files().h264);
      benchmark::DoNotOptimize(m.drawInto(frame));
    } else {
      AviClip r;
      r.open(files().mjpeg);
      benchmark::DoNotOptimize(r.drawInto(frame));
    }
  }
}
BENCHMARK_CAPTURE(BM_ClipStart, mjpeg_avi, false);
BENCHMARK_CAPTURE(BM_ClipStart, h264_mp4, true);

// A plain FFmpeg decode-and-convert loop over an already open file, one frame
// per iteration: the unit of the start figures and the yardstick of a playing
// clip.
void BM_PlainLoop(benchmark::State& state, bool movie) {
  PlainDecoder plain(movie ? files().h264 : files().mjpeg, !movie);
  PixelFrame frame(320, 240, PixelLayout::Rgb565);
  for (auto _ : state) plain.next(frame);
}
BENCHMARK_CAPTURE(BM_PlainLoop, mjpeg_avi, false);
BENCHMARK_CAPTURE(BM_PlainLoop, h264_mp4, true);

// A playing clip asked for one new frame per call, the clock a frame ahead.
void BM_PlayingClip(benchmark::State& state, bool movie) {
  ClockScope scope;
  PixelFrame frame(320, 240, PixelLayout::Rgb565);
  AviClip reader;
  MovieClip player;
  if (movie) {
    player.openAndStart(files().h264);
  } else {
    reader.open(files().mjpeg);
  }
  int64_t n = 0;
  for (auto _ : state) {
    ++n;
    scope.clock.set(msOfFrame(n));
    if (movie) {
      player.drawInto(frame);
    } else {
      reader.drawInto(frame);
    }
  }
}
BENCHMARK_CAPTURE(BM_PlayingClip, mjpeg_avi, false);
BENCHMARK_CAPTURE(BM_PlayingClip, h264_mp4, true);

// Forward and reverse play of the movie frame by frame, each shown frame timed
// on its own: the median and the worst of each direction.
void BM_ReverseVsForward(benchmark::State& state) {
  ClockScope scope;
  PixelFrame frame(320, 240, PixelLayout::Rgb565);
  std::vector<double> forward, reverse;
  for (auto _ : state) {
    MovieClip m;
    scope.clock.set(0);
    m.openAndStart(files().h264);
    m.drawInto(frame);
    using Clock = std::chrono::steady_clock;
    int64_t n = 0;
    for (; n < 270; ++n) {
      scope.clock.set(msOfFrame(n));
      const auto t0 = Clock::now();
      m.drawInto(frame);
      if (n >= 30) forward.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    m.playReverse();
    const uint32_t base = msOfFrame(n);
    for (int64_t k = 1; k <= 240; ++k) {
      scope.clock.set(base + msOfFrame(k));
      const auto t0 = Clock::now();
      m.drawInto(frame);
      reverse.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double fwdMedian = median(forward);
  const double fwdWorst = *std::max_element(forward.begin(), forward.end());
  const double revMedian = median(reverse);
  const double revWorst = *std::max_element(reverse.begin(), reverse.end());
  state.counters["fwd_median_us"] = fwdMedian;
  state.counters["fwd_worst_us"] = fwdWorst;
  state.counters["rev_median_us"] = revMedian;
  state.counters["rev_worst_us"] = revWorst;
  state.counters["rev_median_x_fwd"] = revMedian / fwdMedian;
  state.counters["rev_worst_x_fwd"] = revWorst / fwdMedian;
}
BENCHMARK(BM_ReverseVsForward)->Iterations(3)->Unit(benchmark::kMillisecond);

// One 1920 x 1080 decoded picture into the 320 x 240 frame: the readers'
// scaler upright, turned a quarter, with alpha, and in a JPEG format, against
// the scaler call the movie clip made before (a cached context, which the
// JPEG formats rebuild on every picture).
enum class ScaleCase { Upright, Jpeg, Turned, Alpha, CachedJpeg };
void BM_PictureScaler(benchmark::State& state, ScaleCase c) {
  AVFrame* f = av_frame_alloc();
  f->width = 1920;
  f->height = 1080;
  f->format = c == ScaleCase::Alpha                                 ? AV_PIX_FMT_YUVA420P
              : (c == ScaleCase::Jpeg || c == ScaleCase::CachedJpeg) ? AV_PIX_FMT_YUVJ420P
                                                                     : AV_PIX_FMT_YUV420P;
  av_frame_get_buffer(f, 0);
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    const int rows = p == 0 || p == 3 ? f->height : f->height / 2;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < f->linesize[p]; ++x) f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(x + y * p);
  }
  if (c == ScaleCase::Turned) {
    uint8_t* m = av_frame_new_side_data(f, AV_FRAME_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t))->data;
    const int32_t quarter[9] = {0, 1 << 16, 0, -(1 << 16), 0, 0, 0, 0, 1 << 30};
    std::memcpy(m, quarter, sizeof quarter);
  }
  std::vector<uint16_t> out(kDesignCanvas.pixels());
  PictureScaler scaler;
  SwsContext* sws = nullptr;
  // The scaler reads a picture's own display matrix only for a movie stream.
  AVFormatContext* dummy = avformat_alloc_context();
  AVStream* st = avformat_new_stream(dummy, nullptr);
  st->codecpar->codec_id = AV_CODEC_ID_H264;
  scaler.describeStream(*st, true);
  for (auto _ : state) {
    if (c == ScaleCase::CachedJpeg) {
      sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), 320, 240,
                                 AV_PIX_FMT_RGB565LE, SWS_BILINEAR, nullptr, nullptr, nullptr);
      uint8_t* d[1] = {reinterpret_cast<uint8_t*>(out.data())};
      const int s[1] = {640};
      sws_scale(sws, f->data, f->linesize, 0, f->height, d, s);
    } else {
      scaler.scale(*f, PictureScaler::Target::Rgb565, 320, 240, reinterpret_cast<uint8_t*>(out.data()), 640);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["contexts"] = static_cast<double>(scaler.contextBuilds());
  sws_freeContext(sws);
  avformat_free_context(dummy);
  av_frame_free(&f);
}
BENCHMARK_CAPTURE(BM_PictureScaler, upright, ScaleCase::Upright);
BENCHMARK_CAPTURE(BM_PictureScaler, jpeg, ScaleCase::Jpeg);
BENCHMARK_CAPTURE(BM_PictureScaler, turned, ScaleCase::Turned);
BENCHMARK_CAPTURE(BM_PictureScaler, alpha, ScaleCase::Alpha);
BENCHMARK_CAPTURE(BM_PictureScaler, cached_jpeg_before, ScaleCase::CachedJpeg);

}  // namespace

BENCHMARK_MAIN();
