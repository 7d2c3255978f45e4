// From a controller message's arrival to its key change entering the keyboard
// source, while a tick thread plays three channels of performers' clips and
// reads the source as the window's loop does; a tick of that load is measured
// in the same run as the yardstick.
//
//   VELMORA_SHOW_CLIPS=DIR   a folder made by make-show-clips.sh (1080p H.264,
//                            HAP and ProRes play on the three channels);
//                            without it, 1080p H.264 clips with a key frame
//                            every 250 frames are written for the run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <lo/lo.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "controllers/controller_input.h"
#include "controllers/midi_translator.h"
#include "controllers/osc_input.h"
#include "media_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGap = std::chrono::milliseconds(2);

std::vector<std::string> showClips() {
  if (const char* dir = std::getenv("VELMORA_SHOW_CLIPS")) {
    const std::filesystem::path d(dir);
    return {(d / "h264-1080p60-gop250.mp4").string(), (d / "hap-1080p30.mov").string(),
            (d / "prores-1080p30.mov").string()};
  }
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-controllers-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    media_writer::MovieSpec s;
    s.width = 1920;
    s.height = 1080;
    s.frames = 120;
    s.gop = 250;
    const std::string path = (dir / ("clip" + std::to_string(i) + ".mp4")).string();
    media_writer::writeMovie(path, s, [i](int frame, const media_writer::Picture& p) {
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          p.set(x, y, static_cast<uint8_t>(x * 7 + frame * 13 + i), static_cast<uint8_t>((x ^ y) + frame),
                static_cast<uint8_t>(y * 3 - frame));
    });
    paths.push_back(path);
  }
  return paths;
}

// The application object with three clips playing on keys 1, Q and A of
// bank 0, and a thread running its ticks until stopped.
struct Performance {
  ControllerInput input;
  std::unique_ptr<AppState> app;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> ticks{0};
  std::thread ticker;

  Performance() {
    AppServices s;
    s.controllers = &input;
    app = std::make_unique<AppState>(s);
    app->buildObjects();
    const std::vector<std::string> clips = showClips();
    const int keys[] = {2, 16, 30};
    for (int i = 0; i < 3; ++i) app->matrix->assignClip(keys[i], clips[static_cast<size_t>(i)]);
    // Held down by the keyboard: the controllers press other keys.
    for (int k : keys) app->matrix->keyboard->push({static_cast<uint8_t>(k), true});
    app->tick();
  }
  void startTicking() {
    ticker = std::thread([this] {
      while (!stop.load(std::memory_order_relaxed)) {
        app->tick();
        ticks.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  ~Performance() {
    stop = true;
    if (ticker.joinable()) ticker.join();
    app.reset();
  }
  int playing() const {
    return static_cast<int>(std::count_if(app->matrix->channelClip.begin(), app->matrix->channelClip.end(),
                                          [](const ClipSlot* c) { return c != nullptr; }));
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void report(benchmark::State& state, const std::vector<double>& us, double tickUs, int playing) {
  state.counters["lost"] = static_cast<double>(state.iterations()) - static_cast<double>(us.size());
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["max_us"] = percentile(us, 1.0);
  state.counters["tick_us"] = tickUs;
  state.counters["p99_per_tick"] = tickUs > 0 ? percentile(us, 0.99) / tickUs : 0;
  state.counters["channels"] = playing;
}

// Mean tick of the three-channel load, on this thread before the ticker starts.
double tickMicroseconds(Performance& p) {
  const auto t0 = Clock::now();
  constexpr int n = 60;
  for (int i = 0; i < n; ++i) p.app->tick();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

// A MIDI port's callback body: the map, then the hand-over. Arrival is the
// callback's start; the change has entered the source when deliver returns.
void BM_MidiArrivalToSource(benchmark::State& state) {
  Performance p;
  const double tickUs = tickMicroseconds(p);
  p.startTicking();
  MidiTranslator translator;
  std::vector<double> us;
  uint8_t note = 36 + 30;  // key Z: row 3, no channel, so the three clips play on
  bool down = true;
  for (auto _ : state) {
    const uint8_t message[3] = {static_cast<uint8_t>(down ? 0x90 : 0x80), note, 100};
    const auto arrived = Clock::now();
    const auto action = translator.translate(message, 3);
    const bool taken = action && p.input.deliver(*action);
    const auto entered = Clock::now();
    if (taken) us.push_back(std::chrono::duration<double, std::micro>(entered - arrived).count());
    down = !down;
    // A fast player: 500 messages a second, which twenty a tick still hold.
    std::this_thread::sleep_for(kGap);
  }
  report(state, us, tickUs, p.playing());
}
BENCHMARK(BM_MidiArrivalToSource)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// OSC over the loopback: arrival is the datagram leaving liblo's sender, so
// the kernel's hand-over and the server thread's wake are in the figure; the
// change has entered the source when the source's count of changes moves.
void BM_OscArrivalToSource(benchmark::State& state) {
  Performance p;
  const double tickUs = tickMicroseconds(p);
  std::string error;
  auto osc = OscInput::open(0, false, p.input, nullptr, error);
  if (!osc) {
    state.SkipWithError(error.c_str());
    return;
  }
  p.startTicking();
  lo_address to = lo_address_new("127.0.0.1", std::to_string(osc->port()).c_str());
  KeyboardInput& source = *p.app->matrix->keyboard;
  std::vector<double> us;
  int down = 1;
  for (auto _ : state) {
    const uint64_t before = source.takenCount();
    const auto sent = Clock::now();
    lo_send(to, "/velmora/key", "ii", 44, down);
    // Watching, not holding: the source's lock is the one the server takes.
    while (source.takenCount() == before && Clock::now() - sent < std::chrono::milliseconds(100))
      std::this_thread::yield();
    const auto entered = Clock::now();
    if (source.takenCount() != before) us.push_back(std::chrono::duration<double, std::micro>(entered - sent).count());
    down = 1 - down;
    std::this_thread::sleep_for(kGap);
  }
  lo_address_free(to);
  report(state, us, tickUs, p.playing());
}
BENCHMARK(BM_OscArrivalToSource)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The panel's labels need fonts, hence a GUI application, on the offscreen platform.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QGuiApplication qt(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
