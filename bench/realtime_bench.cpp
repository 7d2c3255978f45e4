// The performance in real time, on the real clock, through the matrix's key
// rules and the frame tick, with show-like clips (make them with
// /work/shared/media/make-show-clips.sh and name the folder in
// VELMORA_SHOW_CLIPS; VELMORA_BENCH_SECONDS sets how long the channels are
// held, 60 by default). Ticks are due every 1/60 s and each sleeps until its
// time, as a display's frames would come. Run it under taskset to choose the
// cores: taskset -c 0,1 ./build/bench/realtime_bench.
//
// Figures: the tick's own work (p50, p99, max, and p99 as a ratio to the
// 16.7 ms a display frame allows), pictures shown a display frame or more
// after they were due (late) and pictures never shown (skipped), the load as
// a share of the plain decode's capacity on the cores given, and the
// plain one-thread decode of one picture of the same clip measured in the
// same run as the yardstick of the work. VELMORA_BENCH_CANVAS=WIDTHxHEIGHT
// composes at that canvas size (320x240 without it); the three-channel runs
// also give the process's resident memory at their end.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_tick.h"
#include "clips/clip_preparer.h"
#include "clips/decode_ring.h"
#include "matrix/clip_matrix.h"
#include "matrix/key_layout.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60.0;
// The first scan code of each clip row: 1 .. 0, Q .. P, A .. ;.
constexpr int kRowFirstScan[3] = {2, 16, 30};

std::string showClip(const std::string& name) {
  const char* dir = std::getenv("VELMORA_SHOW_CLIPS");
  return dir ? std::string(dir) + "/" + name : std::string();
}

double heldSeconds() {
  const char* s = std::getenv("VELMORA_BENCH_SECONDS");
  return s ? std::max(1.0, std::atof(s)) : 60.0;
}

// The canvas the run composes at, chosen before any clip is made.
const bool kCanvasChosen = [] {
  int w = 0, h = 0;
  if (const char* c = std::getenv("VELMORA_BENCH_CANVAS"); c && std::sscanf(c, "%dx%d", &w, &h) == 2)
    setCanvasSize(CanvasSize{w, h});
  return true;
}();

// The resident set now, in megabytes.
double residentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// One picture's plain decode, one thread, averaged over the first 120.
double plainDecodeMs(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return 0;
  avformat_find_stream_info(fmt, nullptr);
  const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  const auto t0 = SteadyClock::now();
  while (pictures < 120) {
    if (avcodec_receive_frame(ctx, frame) >= 0) {
      ++pictures;
      av_frame_unref(frame);
      continue;
    }
    if (av_read_frame(fmt, pkt) < 0) break;
    if (pkt->stream_index == stream) avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
  }
  const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return pictures ? ms / pictures : 0;
}

// The program's tick around a matrix: layer and echo frames, the compositor.
struct Show {
  ClipMatrix matrix;
  LayerFrames layers;
  EchoFrames echo;
  FrameTick tick;
  std::vector<double> tickMs;
  SteadyClock::time_point next;

  Show() {
    matrix.registerFixedKeys();
    for (auto& f : layers) f = std::make_unique<PixelFrame>(canvasSize().width, canvasSize().height, displayLayout());
    for (auto& f : echo) f = std::make_unique<PixelFrame>(canvasSize().width, canvasSize().height, displayLayout());
    tick.matrix = &matrix;
    tick.layerFrames = &layers;
    tick.compositor.echoHistory = &echo;
    tickMs.reserve(1 << 16);
  }
  ~Show() {
    for (int scan = 0; scan < 256; ++scan)
      if (ClipSlot* s = matrix.slotAt(matrix.currentBank, scan); s && s->keyTag) matrix.keyUp(scan);
    matrix.channelClip = {};
  }
  // Loads a clip on a key of the current bank.
  bool load(int scan, const std::string& path) { return matrix.assignClip(scan, path); }
  // Lets the preparer finish what the bank wants.
  void settle() {
    tick.focusPreparation();
    ClipPreparer::instance().settle();
  }
  // One tick at its time: sleeps until it is due, then times the work, with
  // a key change read in it as the keyboard's would be.
  double runTick(int keyDownScan = 0) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(static_cast<int64_t>(kFrameMs * 1000));
    const auto t0 = SteadyClock::now();
    if (keyDownScan) matrix.keyDown(keyDownScan);
    tick.focusPreparation();
    tick.composeFrame();
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    tickMs.push_back(ms);
    return ms;
  }
  void startTicks() { next = SteadyClock::now(); }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void reportTicks(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["tick_p50_ms"] = percentile(ms, 0.5);
  state.counters["tick_p99_ms"] = percentile(ms, 0.99);
  state.counters["tick_max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  state.counters["tick_p99_x_frame"] = percentile(ms, 0.99) / kFrameMs;
  state.counters["ticks"] = static_cast<double>(ms.size());
}

// Three channels of the same clip held with a blend (SHIFT's) and two
// effects (CTRL's invert and SPACE's quad).
void BM_ThreeChannelsHeld(benchmark::State& state, const char* name, double fps) {
  const std::string path = showClip(name);
  if (path.empty()) {
    state.SkipWithError("VELMORA_SHOW_CLIPS names no folder of show clips");
    return;
  }
  const double plain = plainDecodeMs(path);
  for (auto _ : state) {
    Show show;
    const int keys[3] = {2, 16, 30};  // 1, Q, A: one on each channel
    for (int k : keys)
      if (!show.load(k, path)) state.SkipWithError("the clip was refused");
    show.settle();
    const double cpu0 = cpuSeconds();
    const uint64_t late0 = lateFrames();
    const uint64_t skipped0 = skippedFrames();
    show.matrix.keyDown(dik::LShift);
    show.matrix.keyDown(dik::LControl);
    show.matrix.keyDown(dik::Space);
    show.startTicks();
    show.runTick(keys[0]);
    show.runTick(keys[1]);
    show.runTick(keys[2]);
    const auto end = SteadyClock::now() + std::chrono::duration<double>(heldSeconds());
    while (SteadyClock::now() < end) show.runTick();
    const double late = static_cast<double>(lateFrames() - late0);
    reportTicks(state, show.tickMs);
    state.counters["late"] = late;
    state.counters["rss_mb"] = residentMb();
    state.counters["canvas_w"] = canvasSize().width;
    state.counters["skipped"] = static_cast<double>(skippedFrames() - skipped0);
    state.counters["late_x_pictures"] = late / (3.0 * fps * heldSeconds());
    // What three channels ask of the cores, as a share of what one thread's
    // plain decode of the same clip can do on each of them.
    state.counters["load_x_plain_capacity"] = 3.0 * fps * plain / (1000.0 * defaultDecodeThreads());
    state.counters["cpu_x_wall"] = (cpuSeconds() - cpu0) / heldSeconds();
    state.counters["plain_decode_ms"] = plain;
    state.counters["tick_p99_x_plain_decode"] = percentile(show.tickMs, 0.99) / plain;
  }
}
BENCHMARK_CAPTURE(BM_ThreeChannelsHeld, h264_1080p60, "h264-1080p60-gop250.mp4", 60.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ThreeChannelsHeld, hap_1080p30_14s, "hap-1080p30-14s.mov", 30.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ThreeChannelsHeld, prores_1080p30_14s, "prores-1080p30-14s.mov", 30.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ThreeChannelsHeld, h264_480p30, "h264-480p30-gop250.mp4", 30.0)->Iterations(1)->Unit(benchmark::kSecond);

// One channel of a large source held: pictures shown a second (the clip's
// rate less the skipped ones) as a share of its rate. Set against plain
// FFmpeg on the same cores (taskset -c 0-7 ffmpeg -threads 8 -i FILE -f null -).
void BM_OneChannelHeld(benchmark::State& state, const char* name, double fps) {
  const std::string path = showClip(name);
  if (path.empty()) {
    state.SkipWithError("VELMORA_SHOW_CLIPS names no folder of show clips");
    return;
  }
  for (auto _ : state) {
    Show show;
    if (!show.load(2, path)) state.SkipWithError("the clip was refused");
    show.settle();
    const double cpu0 = cpuSeconds();
    const uint64_t late0 = lateFrames(), skipped0 = skippedFrames();
    show.startTicks();
    show.runTick(2);
    const auto end = SteadyClock::now() + std::chrono::duration<double>(heldSeconds());
    while (SteadyClock::now() < end) show.runTick();
    const double skipped = static_cast<double>(skippedFrames() - skipped0);
    reportTicks(state, show.tickMs);
    state.counters["late"] = static_cast<double>(lateFrames() - late0);
    state.counters["skipped"] = skipped;
    state.counters["shown_x_clip_rate"] = (fps * heldSeconds() - skipped) / (fps * heldSeconds());
    state.counters["cores_used"] = (cpuSeconds() - cpu0) / heldSeconds();
  }
}
BENCHMARK_CAPTURE(BM_OneChannelHeld, hevc_2160p60, "hevc-2160p60-gop250.mp4", 60.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_OneChannelHeld, h264_2160p60, "h264-2160p60-gop250.mp4", 60.0)->Iterations(1)->Unit(benchmark::kSecond);

// A full bank (30 keys over the show clips), two channels playing, every key
// pressed in turn for half a second: the press tick's picture against the
// slot's prepared first picture, and the press tick's time.
void BM_PressEveryKey(benchmark::State& state) {
  const std::vector<std::string> names = {"h264-1080p60-gop250.mp4", "h264-480p30-gop250.mp4", "hap-1080p30.mov",
                                          "prores-1080p30.mov", "mjpeg-320x240.avi", "mpeg4-bframes-320x240.avi"};
  if (showClip(names[0]).empty()) {
    state.SkipWithError("VELMORA_SHOW_CLIPS names no folder of show clips");
    return;
  }
  // Megabytes for readers opened ahead: 0 leaves every press outside it.
  ClipPreparer::instance().setBudget(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    Show show;
    std::vector<int> keys;
    for (int row = 0; row < 3; ++row)
      for (int i = 0; i < 10; ++i) keys.push_back(kRowFirstScan[row] + i);
    int loaded = 0;
    for (size_t i = 0; i < keys.size(); ++i) loaded += show.load(keys[i], showClip(names[i % names.size()]));
    // Channels B and C play throughout: their keys latch, as the loop switch
    // makes them when a clip is assigned.
    for (int k : keys)
      if (ClipSlot* s = show.matrix.slotAt(show.matrix.currentBank, k); s && k >= kRowFirstScan[1]) s->loops = true;
    show.settle();
    show.startTicks();
    // Started with the last keys of their rows, which the presses reach
    // after the channel has moved on to others.
    show.runTick(keys[19]);
    show.matrix.keyUp(keys[19]);
    show.runTick(keys[29]);
    show.matrix.keyUp(keys[29]);
    for (int i = 0; i < 30; ++i) show.runTick();
    int presses = 0, firstShown = 0;
    std::vector<double> pressMs;
    PixelFrame check(canvasSize().width, canvasSize().height, displayLayout());
    PixelFrame prepared(canvasSize().width, canvasSize().height, displayLayout());
    for (int k : keys) {
      ClipSlot* slot = show.matrix.slotAt(show.matrix.currentBank, k);
      if (!slot) continue;
      const bool latched = k >= kRowFirstScan[1];
      pressMs.push_back(show.runTick(k));
      ++presses;
      // What the press tick showed, asked again at once: the same answer.
      bool same = false;
      // A latched key pressed while its clip plays stops it: no picture to check.
      if (!slot->aviClip && !slot->movieClip) {
        --presses;
      } else if (slot->prepared()) {
        bool hasFirst = false;
        {
          std::lock_guard<std::mutex> l(slot->prepared()->mutex);
          if (const PixelFrame* first = slot->prepared()->first.get()) {
            hasFirst = true;
            copyPicture(*first, prepared);
          }
        }
        if (hasFirst && (slot->aviClip ? slot->aviClip->drawInto(check) : slot->movieClip->drawInto(check))) {
          same = true;
          for (int y = 0; y < canvasSize().height && same; ++y)
            same = std::memcmp(prepared.row(y), check.row(y), canvasSize().width * 2) == 0;
        }
      }
      firstShown += same;
      if (!latched) {
        for (int i = 0; i < 29; ++i) show.runTick();
        show.matrix.keyUp(k);
      } else {
        show.matrix.keyUp(k);
        for (int i = 0; i < 29; ++i) show.runTick();
      }
    }
    state.counters["loaded"] = loaded;
    state.counters["presses"] = presses;
    state.counters["first_picture_in_press_tick"] = firstShown;
    state.counters["press_tick_p50_ms"] = percentile(pressMs, 0.5);
    state.counters["press_tick_max_ms"] = pressMs.empty() ? 0 : *std::max_element(pressMs.begin(), pressMs.end());
    state.counters["press_tick_max_x_frame"] = (pressMs.empty() ? 0 : *std::max_element(pressMs.begin(), pressMs.end())) / kFrameMs;
  }
  ClipPreparer::instance().setBudget(size_t{512} << 20);
}
BENCHMARK(BM_PressEveryKey)->ArgName("budget_mb")->Arg(512)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// Two full banks of 1080p clips (H.264 at 60, HAP and ProRes at 30), each
// made ready in turn ten times: the resident size against the budget, and
// the keys of the bank on screen with a reader opened ahead.
void BM_TwoBanksResident(benchmark::State& state) {
  const std::vector<std::string> names = {"h264-1080p60-gop250.mp4", "hap-1080p30.mov", "prores-1080p30.mov"};
  if (showClip(names[0]).empty()) {
    state.SkipWithError("VELMORA_SHOW_CLIPS names no folder of show clips");
    return;
  }
  const size_t budget = static_cast<size_t>(state.range(0)) << 20;
  ClipPreparer::instance().setBudget(budget);
  for (auto _ : state) {
    const double before = residentMb();
    Show show;
    for (int bank = 0; bank < 2; ++bank) {
      show.matrix.currentBank = bank;
      for (int row = 0; row < 3; ++row)
        for (int i = 0; i < 10; ++i) show.load(kRowFirstScan[row] + i, showClip(names[static_cast<size_t>(row)]));
    }
    double peak = 0;
    int fewestReady = 30;
    for (int turn = 0; turn < 10; ++turn) {
      show.matrix.currentBank = turn % 2;
      show.settle();
      peak = std::max(peak, residentMb());
      int ready = 0;
      for (int scan = 0; scan < 256; ++scan)
        if (const ClipSlot* slot = show.matrix.slotAt(turn % 2, scan); slot && slot->prepared()) {
          std::lock_guard<std::mutex> l(slot->prepared()->mutex);
          ready += slot->prepared()->movie != nullptr;
        }
      fewestReady = std::min(fewestReady, ready);
    }
    state.counters["resident_before_mb"] = before;
    state.counters["resident_peak_mb"] = peak;
    state.counters["resident_added_x_budget"] = (peak - before) * (1 << 20) / static_cast<double>(budget);
    state.counters["fewest_keys_ready"] = fewestReady;
  }
  ClipPreparer::instance().setBudget(size_t{512} << 20);
}
BENCHMARK(BM_TwoBanksResident)->ArgName("budget_mb")->Arg(256)->Arg(512)->Iterations(1)->Unit(benchmark::kSecond);

// A bank of 4K H.264 and HEVC clips: three keys pressed together 2 s after
// the start, then every key pressed, held for a second and released, each
// tick timed (goal: the worst under the 16.7 ms of a display frame), and the
// pictures a press took to show its clip against the frames it waited.
void BM_BigKeysPressRelease(benchmark::State& state) {
  const std::vector<std::string> names = {"h264-2160p60-gop250.mp4", "hevc-2160p60-gop250.mp4"};
  if (showClip(names[0]).empty()) {
    state.SkipWithError("VELMORA_SHOW_CLIPS names no folder of show clips");
    return;
  }
  for (auto _ : state) {
    Show show;
    std::vector<int> keys;
    for (int row = 0; row < 3; ++row)
      for (int i = 0; i < 2; ++i) keys.push_back(kRowFirstScan[row] + i);
    for (size_t i = 0; i < keys.size(); ++i) show.load(keys[i], showClip(names[i % names.size()]));
    show.startTicks();
    for (int i = 0; i < 120; ++i) show.runTick();
    show.runTick(keys[0]);
    show.runTick(keys[2]);
    show.runTick(keys[5]);
    for (int i = 0; i < 60; ++i) show.runTick();
    show.matrix.keyUp(keys[0]);
    show.matrix.keyUp(keys[2]);
    show.matrix.keyUp(keys[5]);
    for (int i = 0; i < 30; ++i) show.runTick();
    std::vector<double> pressMs, releaseMs;
    for (int k : keys) {
      pressMs.push_back(show.runTick(k));
      for (int i = 0; i < 60; ++i) show.runTick();
      show.matrix.keyUp(k);
      releaseMs.push_back(show.runTick());
      for (int i = 0; i < 20; ++i) show.runTick();
    }
    const double worst = *std::max_element(show.tickMs.begin(), show.tickMs.end());
    reportTicks(state, show.tickMs);
    state.counters["press_tick_max_ms"] = *std::max_element(pressMs.begin(), pressMs.end());
    state.counters["release_tick_max_ms"] = *std::max_element(releaseMs.begin(), releaseMs.end());
    state.counters["tick_max_x_frame"] = worst / kFrameMs;
  }
}
BENCHMARK(BM_BigKeysPressRelease)->Iterations(1)->Unit(benchmark::kSecond);

// One channel played forward 5 s into its 250-picture group, then reversed
// for 4 s: every tick from the reverse press on, and the pictures shown per
// second against the clip's rate.
void BM_ReverseLongGroup(benchmark::State& state, const char* name, double fps) {
  const std::string path = showClip(name);
  if (path.empty()) {
    state.SkipWithError("VELMORA_SHOW_CLIPS names no folder of show clips");
    return;
  }
  const double plain = plainDecodeMs(path);
  for (auto _ : state) {
    Show show;
    show.load(2, path);
    show.settle();
    show.startTicks();
    show.runTick(2);
    for (int i = 0; i < 300; ++i) show.runTick();
    const uint64_t late0 = lateFrames();
    const uint64_t skipped0 = skippedFrames();
    show.tickMs.clear();
    ClipSlot* slot = show.matrix.slotAt(show.matrix.currentBank, 2);
    PixelFrame frames[2] = {PixelFrame(canvasSize().width, canvasSize().height, displayLayout()),
                            PixelFrame(canvasSize().width, canvasSize().height, displayLayout())};
    int changes = 0;
    for (int i = 0; i < 240; ++i) {
      show.runTick(i == 0 ? dik::Left : 0);
      if (slot && slot->movieClip) {
        PixelFrame& now = frames[i & 1];
        const PixelFrame& last = frames[(i + 1) & 1];
        slot->movieClip->drawInto(now);
        bool same = true;
        for (int y = 0; y < canvasSize().height && same; ++y) same = std::memcmp(now.row(y), last.row(y), canvasSize().width * 2) == 0;
        if (!same) ++changes;
      }
    }
    show.matrix.keyUp(dik::Left);
    reportTicks(state, show.tickMs);
    state.counters["late"] = static_cast<double>(lateFrames() - late0);
    state.counters["skipped"] = static_cast<double>(skippedFrames() - skipped0);
    state.counters["pictures_per_s"] = changes / 4.0;
    state.counters["pictures_x_clip_rate"] = changes / 4.0 / fps;
    state.counters["plain_decode_ms"] = plain;
  }
}
BENCHMARK_CAPTURE(BM_ReverseLongGroup, h264_1080p60, "h264-1080p60-gop250.mp4", 60.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ReverseLongGroup, h264_480p30, "h264-480p30-gop250.mp4", 30.0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
