// The tempo in real time, run by hand:
//
// BeatToPicture: quantize on (beat) at 600 BPM, the window's own loop (the
// one that sleeps until something is due) on Qt's offscreen platform, three
// channels playing; a clip key is pressed at a random moment of every beat
// and held for the next one. Measured: from the beat boundary to the start of
// the tick that applies the press, over every beat, as p50, p99 and max, and
// p99 as a share of one display frame (16.7 ms) and of the median tick period
// of the same run.
//   VELMORA_BENCH_BEATS=N    beats (1000 by default)
//   VELMORA_SHOW_CLIPS=DIR   channels B and C play the 1080p H.264 and HAP
//                            clips of make-show-clips.sh; without it, 320 x
//                            240 MJPEG clips written for the run
//
// LinkPhase: the run's beat against a second Link peer's at the same instant,
// sampled every 100 ms for VELMORA_BENCH_SECONDS (60 by default), as the
// largest and p99 phase difference in milliseconds and as a share of the 1 ms
// Link aims for. Only inside a network namespace of its own:
//   tests/tempo/in_namespace.sh build/bench/tempo/tempo_bench --benchmark_filter=LinkPhase
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/run_stats.h"
#include "clips/clock.h"
#include "clips/frame_pacing.h"
#include "controllers/controller_input.h"
#include "link_peer_process.h"
#include "media_writer.h"
#include "tempo/link_session.h"
#include "window/message_loop.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::vector<std::string> loadClips(const fs::path& scratch) {
  if (const char* dir = std::getenv("VELMORA_SHOW_CLIPS")) {
    const fs::path d(dir);
    return {(d / "h264-1080p60-gop250.mp4").string(), (d / "hap-1080p30.mov").string()};
  }
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    media_writer::MovieSpec s;
    s.container = media_writer::Container::Mov;
    s.video = media_writer::VideoCodec::Mjpeg;
    s.frames = 90;
    const std::string path = (scratch / ("c" + std::to_string(i) + ".mov")).string();
    media_writer::writeMovie(path, s, [i](int frame, const media_writer::Picture& p) {
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          p.set(x, y, static_cast<uint8_t>(x + frame * 3 + i), static_cast<uint8_t>(y + frame), 90);
    });
    paths.push_back(path);
  }
  return paths;
}

void BeatToPicture(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "tempo_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication qt(argc, argv);
  const fs::path scratch = fs::temp_directory_path() / ("velmora-tempo-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const std::vector<std::string> clips = loadClips(scratch);
  const int beats = envInt("VELMORA_BENCH_BEATS", 1000);
  constexpr double kBpm = 600;

  for (auto _ : state) {
    RunStats stats;
    ControllerInput input;
    input.setWakeHook([] { wakeLoop(); });
    AppServices services;
    services.controllers = &input;
    services.stats = &stats;
    std::vector<double> latencies;
    uint32_t lastTag = 0;
    services.ticked = [&] {
      AppState& app = *theApp;
      const ClipSlot* a = app.matrix->channelClip[0];
      const uint32_t tag = a ? a->keyTag : 0;
      if (tag == lastTag || tag == 0) return;
      lastTag = tag;
      // The boundary the press waited for: the whole beat at or before this tick.
      const double nowUs = static_cast<double>(appClock().microseconds());
      const TempoLine& line = app.tempo->tempo().line();
      const double boundaryUs = line.msOfBeat(std::floor(line.beatAt(nowUs / 1000.0) + 1e-7)) * 1000.0;
      latencies.push_back((nowUs - boundaryUs) / 1000.0);
    };
    installApp(std::make_unique<AppState>(services));
    theApp->buildObjects();
    theApp->tempo->start(TempoOptions{kBpm, QuantizeMode::Beat, false, false}, appClock().microseconds());
    theApp->matrix->assignClip(16, clips[0]);
    theApp->matrix->assignClip(30, clips[1]);
    theApp->matrix->assignClip(2, clips[0]);
    theApp->matrix->assignClip(3, clips[1]);
    // Channels B and C play throughout (keys Q and A, pressed before quantize matters).
    input.deliver(ControllerAction::key(16, true));
    input.deliver(ControllerAction::key(30, true));

    std::atomic<bool> done{false};
    std::thread feeder([&] {
      std::mt19937 random(3);
      const double beatMs = 60000.0 / kBpm;
      std::uniform_real_distribution<double> within(0.1, 0.8);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (int b = 0; b < beats; ++b) {
        const uint32_t now = appClock().milliseconds();
        const double beatNow = std::ceil(static_cast<double>(now) / beatMs);
        const double at = (beatNow + within(random)) * beatMs;
        while (static_cast<double>(appClock().milliseconds()) < at) std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Keys 1 and 2 in turn, so that every beat changes channel A's clip.
        const int scan = 2 + (b % 2);
        input.deliver(ControllerAction::key(scan, true));
        input.deliver(ControllerAction::key(scan, false));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      done = true;
      wakeLoop();
    });
    const auto started = Steady::now();
    runMessageLoop([&] { return done.load(); });
    const double wallMs = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
    feeder.join();
    deleteApp();

    const double p99 = percentile(latencies, 0.99);
    state.counters["beats_applied"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    state.counters["p99_per_display_frame"] = p99 / (1000.0 / 60.0);
    const double tickPeriod = stats.ticks() ? wallMs / static_cast<double>(stats.ticks()) : 0;
    state.counters["tick_period_ms"] = tickPeriod;
    state.counters["p99_per_tick_period"] = tickPeriod > 0 ? p99 / tickPeriod : 0;
    state.counters["tick_work_p50_ms"] = stats.tickPercentileMs(0.5);
  }
  fs::remove_all(scratch);
}
BENCHMARK(BeatToPicture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void LinkPhase(benchmark::State& state) {
  if (!std::getenv("VELMORA_OWN_NETNS")) {
    state.SkipWithError("Link multicasts on every interface: run through tests/tempo/in_namespace.sh");
    return;
  }
  const int seconds = envInt("VELMORA_BENCH_SECONDS", 60);
  for (auto _ : state) {
    linkpeer::Peer peer(LINK_PEER);
    if (!peer.lineStarting("ready")) {
      state.SkipWithError("the peer did not start");
      return;
    }
    MonotonicClock clock;
    ClipMatrix matrix;
    TempoControl tempo(matrix);
    tempo.start(TempoOptions{std::nullopt, QuantizeMode::Off, true, false}, clock.microseconds());
    const auto joinBy = Steady::now() + std::chrono::seconds(5);
    while (Steady::now() < joinBy && (tempo.link()->peers() == 0 || peer.ask("peers") < 1)) {
      tempo.beforeKeys(clock.milliseconds(), clock.microseconds());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    peer.say("bpm 128");
    std::vector<double> apartMs;
    const auto end = Steady::now() + std::chrono::seconds(seconds);
    auto nextSample = Steady::now() + std::chrono::seconds(1);
    while (Steady::now() < end) {
      tempo.beforeKeys(clock.milliseconds(), clock.microseconds());
      if (Steady::now() >= nextSample) {
        nextSample += std::chrono::milliseconds(100);
        const int64_t ours = clock.microseconds();
        const int64_t theirs = linkpeer::linkMicros();
        const double mine = tempo.tempo().beatAt(static_cast<double>(ours) / 1000.0);
        const double peers = peer.ask("beat " + std::to_string(theirs));
        double apart = std::fmod(mine - peers, 4.0);
        if (apart > 2) apart -= 4;
        if (apart < -2) apart += 4;
        apartMs.push_back(std::abs(apart) * 60000.0 / tempo.tempo().bpm());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    const double worst = apartMs.empty() ? 0 : *std::max_element(apartMs.begin(), apartMs.end());
    state.counters["samples"] = static_cast<double>(apartMs.size());
    state.counters["p99_ms"] = percentile(apartMs, 0.99);
    state.counters["max_ms"] = worst;
    state.counters["max_per_1ms_goal"] = worst / 1.0;
  }
}
BENCHMARK(LinkPhase)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
