// The encoding side of --render and the live recording, at 1920 x 1080, with
// the pictures of a performer's clip (VELMORA_SHOW_CLIPS: a folder made by
// make-show-clips.sh; its h264-1080p60-gop250.mp4 is decoded by the ffmpeg
// command into 16-bit pictures once).
//
//   Render/ours        the render's own encoding of each picture: widening,
//                      the scaler to YUV, libx264 at the render's settings
//   Render/ffmpeg      the ffmpeg command encoding the same 16-bit frames
//                      from raw input with the same x264 settings: the
//                      yardstick (the render's overhead is ours / ffmpeg)
//   Demo/render        velmora --render of a ten-second performance of the
//                      demo set on a 1920 x 1080 canvas at 60 fps in h264:
//                      its speed as a multiple of real time
//   Demo/ffmpeg        the ffmpeg command encoding that render's own frames
//                      (an ffv1 render of it, converted from its 8-bit RGB)
//                      with the same settings, and Demo/ffv1_decode the
//                      decoding of that input alone: the render's overhead is
//                      render / (ffmpeg - ffv1_decode)
//   Live/<codec>       the live encoder fed at 60 frames a second of wall
//                      time: the pictures it dropped, and the tick's cost of
//                      handing a picture over against a plain copy of it
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "render/live_encoder.h"
#include "render/video_file.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 60;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 2;

std::string scratch() {
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() / ("velmora-render-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// The clip's first frames as rgb565le, in a file the ffmpeg command reads too.
const std::string& rawFrames() {
  static const std::string path = [] {
    const char* clips = std::getenv("VELMORA_SHOW_CLIPS");
    if (!clips) return std::string();
    const std::string out = scratch() + "/frames.rgb565";
    const std::string cmd = std::string("ffmpeg -v error -y -i '") + clips +
                            "/h264-1080p60-gop250.mp4' -frames:v " + std::to_string(kFrames) +
                            " -f rawvideo -pix_fmt rgb565le '" + out + "'";
    return std::system(cmd.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

const std::vector<uint16_t>& pictures() {
  static const std::vector<uint16_t> all = [] {
    std::vector<uint16_t> p;
    std::ifstream in(rawFrames(), std::ios::binary);
    p.resize(kFrameBytes / 2 * kFrames);
    in.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(kFrameBytes * kFrames));
    if (!in) p.clear();
    return p;
  }();
  return all;
}

bool ready(benchmark::State& state) {
  if (pictures().empty()) {
    state.SkipWithError("set VELMORA_SHOW_CLIPS to a folder made by make-show-clips.sh (and have ffmpeg)");
    return false;
  }
  return true;
}

void RenderOurs(benchmark::State& state) {
  if (!ready(state)) return;
  VideoSettings s;
  s.width = kW;
  s.height = kH;
  for (auto _ : state) {
    std::string error;
    auto file = VideoFile::openFile(scratch() + "/ours.mp4", Container::Mp4, s, nullptr, error);
    if (!file) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int i = 0; i < kFrames; ++i)
      file->writePicture(pictures().data() + static_cast<size_t>(i) * kW * kH, kW * 2, i, error);
    file->finish(error);
  }
  state.counters["fps"] = benchmark::Counter(kFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RenderOurs)->Name("Render/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void RenderFfmpeg(benchmark::State& state) {
  if (!ready(state)) return;
  // The render's x264 settings: preset medium, CRF 18, BT.601/709 limited 4:2:0.
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb565le -s " + std::to_string(kW) + "x" +
                          std::to_string(kH) + " -r 60 -i '" + rawFrames() +
                          "' -c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -vf scale=out_color_matrix=bt709 '" +
                          scratch() + "/ffmpeg.mp4'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("the ffmpeg command failed");
      return;
    }
  state.counters["fps"] = benchmark::Counter(kFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RenderFfmpeg)->Name("Render/ffmpeg")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ten seconds on the demo set: the three rows held in turn, two blend keys
// and an effect.
std::string demoEvents() {
  const std::string path = scratch() + "/demo.events";
  std::ofstream e(path);
  // Times in order: the rows pressed in turn, each let go once the next plays.
  e << "{\"t\":0,\"key\":2,\"down\":true}\n"
       "{\"t\":1500,\"key\":16,\"down\":true}\n"
       "{\"t\":3000,\"key\":30,\"down\":true}\n"
       "{\"t\":4000,\"key\":15,\"down\":true}\n"
       "{\"t\":4500,\"key\":3,\"down\":true}\n"
       "{\"t\":4600,\"key\":2,\"down\":false}\n"
       "{\"t\":6000,\"key\":17,\"down\":true}\n"
       "{\"t\":6000,\"key\":15,\"down\":false}\n"
       "{\"t\":6100,\"key\":16,\"down\":false}\n"
       "{\"t\":7000,\"key\":57,\"down\":true}\n"
       "{\"t\":7500,\"key\":31,\"down\":true}\n"
       "{\"t\":7600,\"key\":30,\"down\":false}\n"
       "{\"t\":8000,\"key\":57,\"down\":false}\n";
  e << "{\"t\":9990,\"paint\":true}\n";
  return path;
}

int velmora(const std::string& args) {
  const std::string cmd = "cd '" + scratch() + "' && '" VELMORA_BINARY "' --demo " + args + " 2>/dev/null";
  return std::system(cmd.c_str());
}

constexpr double kDemoSeconds = 10.05;  // to the tick after the last event

void DemoRender(benchmark::State& state) {
  const std::string events = demoEvents();
  velmora("--headless --events '" + events + "'");  // the demo set made once, outside the timing
  for (auto _ : state)
    if (velmora("--render demo.mp4 --canvas 1920x1080 --events '" + events + "'") != 0) {
      state.SkipWithError("the render failed");
      return;
    }
  state.counters["x_real_time"] =
      benchmark::Counter(kDemoSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DemoRender)->Name("Demo/render")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The demo render's own frames, losslessly (made once).
const std::string& demoFrames() {
  static const std::string path = [] {
    const std::string events = demoEvents();
    return velmora("--render demo.mkv --codec ffv1 --canvas 1920x1080 --events '" + events + "'") == 0
               ? scratch() + "/demo.mkv"
               : std::string();
  }();
  return path;
}

void DemoFfmpeg(benchmark::State& state, bool encode) {
  if (demoFrames().empty()) {
    state.SkipWithError("the frames could not be made");
    return;
  }
  const std::string cmd =
      "ffmpeg -v error -y -i '" + demoFrames() + "' " +
      (encode ? "-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -vf scale=out_color_matrix=bt709 '" + scratch() +
                    "/demo-ffmpeg.mp4'"
              : std::string("-f null -"));
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("the ffmpeg command failed");
      return;
    }
  state.counters["x_real_time"] =
      benchmark::Counter(kDemoSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(DemoFfmpeg, encode, true)->Name("Demo/ffmpeg")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(DemoFfmpeg, decode, false)
    ->Name("Demo/ffv1_decode")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Four seconds of pictures handed over at 60 a second of wall time, at
// 1080p or at today's canvas (the top left of the clip's pictures).
void Live(benchmark::State& state, VideoCodecChoice codec, const char* file, int width, int height) {
  if (!ready(state)) return;
  VideoSettings s;
  s.codec = codec;
  s.width = width;
  s.height = height;
  double offerNs = 0, copyNs = 0;
  uint64_t dropped = 0, offered = 0;
  std::vector<uint16_t> copy(kFrameBytes / 2);
  for (auto _ : state) {
    std::string error;
    auto e = LiveEncoder::start({scratch() + "/" + file, false}, s, error);
    if (!e) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    constexpr int kTicks = 240;
    for (int i = 0; i < kTicks; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(16667) * i);
      const uint16_t* p = pictures().data() + static_cast<size_t>(i % kFrames) * kW * kH;
      const auto t0 = std::chrono::steady_clock::now();
      e->offer(p, kW * 2, i);
      const auto t1 = std::chrono::steady_clock::now();
      for (int y = 0; y < height; ++y)
        std::memcpy(copy.data() + static_cast<size_t>(y) * width, p + static_cast<size_t>(y) * kW,
                    static_cast<size_t>(width) * 2);
      benchmark::DoNotOptimize(copy.data());
      const auto t2 = std::chrono::steady_clock::now();
      offerNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      copyNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    e->stop(kTicks, error);
    dropped += e->dropped();
    offered += kTicks;
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["offered"] = static_cast<double>(offered);
  state.counters["offer_per_copy"] = offerNs / copyNs;
}
BENCHMARK_CAPTURE(Live, h264, VideoCodecChoice::H264, "live.mkv", kW, kH)
    ->Name("Live/h264_veryfast/1920x1080")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Live, hap, VideoCodecChoice::Hap, "live.mov", kW, kH)
    ->Name("Live/hap/1920x1080")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(Live, h264small, VideoCodecChoice::H264, "small.mkv", 320, 240)
    ->Name("Live/h264_veryfast/320x240")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch());
  return 0;
}
