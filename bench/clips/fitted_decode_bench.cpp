// What decoding fitted to the 320 x 240 picture costs in picture and gains in
// time, measured on show-like clips (make them with make-show-clips.sh and
// name the folder in VELMORA_SHOW_CLIPS): each clip decoded over its first
// group of pictures in full and with the in-loop deblocking skipped, both
// scaled as the movie clip scales, and each compared at 320 x 240 with the
// pictures the clip was made from (the same generated source, remade by the
// ffmpeg command and scaled alike).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string showClip(const char* name) {
  const char* dir = std::getenv("VELMORA_SHOW_CLIPS");
  return dir ? std::string(dir) + "/" + name : std::string();
}

// Every picture of the first `count`, scaled to 320 x 240 RGB565 as the movie
// clip scales them; the seconds the decoding took in *seconds.
std::vector<std::vector<uint16_t>> decodeScaled(const std::string& path, int count, AVDiscard skipLoopFilter,
                                                double* seconds) {
  std::vector<std::vector<uint16_t>> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
  ctx->thread_count = 1;
  ctx->skip_loop_filter = skipLoopFilter;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  double decoding = 0;
  bool draining = false;
  while (static_cast<int>(out.size()) < count) {
    const auto t0 = std::chrono::steady_clock::now();
    int r = avcodec_receive_frame(ctx, frame);
    if (r == AVERROR(EAGAIN) && !draining) {
      if (av_read_frame(fmt, pkt) < 0) {
        avcodec_send_packet(ctx, nullptr);
        draining = true;
      } else {
        if (pkt->stream_index == stream) avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
      }
      decoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      continue;
    }
    decoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r < 0) break;
    sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), 320,
                               240, AV_PIX_FMT_RGB565LE, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint16_t> picture(320 * 240);
    uint8_t* d[1] = {reinterpret_cast<uint8_t*>(picture.data())};
    const int s[1] = {640};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, d, s);
    out.push_back(std::move(picture));
    av_frame_unref(frame);
  }
  *seconds = decoding;
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

// The first `count` source pictures of a show clip, made again as the clip
// maker makes them, scaled alike.
std::vector<std::vector<uint16_t>> sourceScaled(const std::string& source, int width, int height, int count) {
  std::vector<std::vector<uint16_t>> out;
  const std::string command = "ffmpeg -v error -f lavfi -i '" + source + "' -frames:v " + std::to_string(count) +
                              " -f rawvideo -pix_fmt yuv420p -";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  const size_t luma = static_cast<size_t>(width) * height;
  std::vector<uint8_t> yuv(luma * 3 / 2);
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, 320, 240, AV_PIX_FMT_RGB565LE, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  while (static_cast<int>(out.size()) < count && fread(yuv.data(), 1, yuv.size(), pipe) == yuv.size()) {
    const uint8_t* src[3] = {yuv.data(), yuv.data() + luma, yuv.data() + luma + luma / 4};
    const int stride[3] = {width, width / 2, width / 2};
    std::vector<uint16_t> picture(320 * 240);
    uint8_t* d[1] = {reinterpret_cast<uint8_t*>(picture.data())};
    const int s[1] = {640};
    sws_scale(sws, src, stride, 0, height, d, s);
    out.push_back(std::move(picture));
  }
  sws_freeContext(sws);
  pclose(pipe);
  return out;
}

// PSNR of b against a over the three fields widened to 8 bits.
double psnr(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int d[3] = {((a[i] >> 11) << 3) - ((b[i] >> 11) << 3), (((a[i] >> 5) & 63) << 2) - (((b[i] >> 5) & 63) << 2),
                      ((a[i] & 31) << 3) - ((b[i] & 31) << 3)};
    sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  }
  const double mse = sum / (3.0 * static_cast<double>(a.size()));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

void BM_SkipLoopFilter(benchmark::State& state, AVDiscard skip, const char* name, const char* source, int width, int height,
                       int pictures) {
  const std::string path = showClip(name);
  if (path.empty()) {
    state.SkipWithError("VELMORA_SHOW_CLIPS names no folder of show clips");
    return;
  }
  double fullMean = 0, skipMean = 0, worstLoss = 0, fullSeconds = 0, skipSeconds = 0;
  for (auto _ : state) {
    const auto reference = sourceScaled(source, width, height, pictures);
    const auto full = decodeScaled(path, pictures, AVDISCARD_DEFAULT, &fullSeconds);
    const auto skipped = decodeScaled(path, pictures, skip, &skipSeconds);
    if (reference.size() != full.size() || full.size() != skipped.size() || full.empty()) {
      state.SkipWithError("the clip or its source did not decode");
      return;
    }
    fullMean = skipMean = worstLoss = 0;
    for (size_t i = 0; i < full.size(); ++i) {
      const double f = psnr(reference[i], full[i]);
      const double k = psnr(reference[i], skipped[i]);
      fullMean += f / static_cast<double>(full.size());
      skipMean += k / static_cast<double>(full.size());
      worstLoss = std::max(worstLoss, f - k);
    }
  }
  state.counters["full_psnr_db"] = fullMean;
  state.counters["skip_psnr_db"] = skipMean;
  state.counters["worst_picture_loss_db"] = worstLoss;
  state.counters["skip_time_x_full"] = skipSeconds / fullSeconds;
}
// One whole group of pictures each: the error of a skipped filter builds up
// along the references to the next key frame. The sources are the clip
// maker's. Skipped on every picture, or only on those no other refers to.
#define FITTED_CASES(tag, skip)                                                                         \
  BENCHMARK_CAPTURE(BM_SkipLoopFilter, h264_1080p60_##tag, skip, "h264-1080p60-gop250.mp4",             \
                    "testsrc2=size=1920x1080:rate=60,noise=alls=20:allf=t", 1920, 1080, 250)            \
      ->Iterations(1)                                                                                   \
      ->Unit(benchmark::kSecond);                                                                       \
  BENCHMARK_CAPTURE(BM_SkipLoopFilter, h264_480p30_##tag, skip, "h264-480p30-gop250.mp4",               \
                    "testsrc2=size=640x480:rate=30,noise=alls=20:allf=t", 640, 480, 250)                \
      ->Iterations(1)                                                                                   \
      ->Unit(benchmark::kSecond);
FITTED_CASES(all, AVDISCARD_ALL)
FITTED_CASES(nonref, AVDISCARD_NONREF)

}  // namespace

BENCHMARK_MAIN();
