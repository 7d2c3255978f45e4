// What sharing the picture costs a frame tick, against the composition tick
// of the same size in the same run (320 x 240 and 1920 x 1080):
//   - the composition tick: three layers self-weighted with the three
//     effects, the layer frames copied from prepared pictures;
//   - the tick's part of publishing: the frame copied into the hand-over;
//   - the sharing thread's part: the frame made BGRx (PipeWire) and YUYV
//     (v4l2loopback), off the tick.
// Then, unless VELMORA_BENCH_SECONDS is 0, delivery at both sizes: for that
// many seconds (60 by default) a 60 Hz show of composition ticks feeds the PipeWire
// source through a daemon of the run's own (session bus, pipewire and
// wireplumber in a private runtime folder) while the tests' consumer reads;
// frames composed, sent and received are printed. Run by hand.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/frame_tick.h"
#include "clips/clock.h"
#include "compositor/blend_ops.h"
#include "matrix/clip_matrix.h"
#include "share/frame_handover.h"
#include "share/pipewire_source.h"
#include "share/share_formats.h"

namespace {

void fillRandom(Surface& f, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) f.mutableRow(y)[x] = static_cast<uint16_t>(rng());
}

struct CopyingClip : AviClip {
  CopyingClip(int w, int h, uint32_t seed) : picture(w, h, PixelLayout::Rgb565) { fillRandom(picture, seed); }
  int drawInto(PixelFrame& dst) override { return BlendOps().copy(dst, picture); }
  PixelFrame picture;
};

// Three channels composed at w x h, as a tick composes them.
struct Show {
  VirtualClock clock;
  ClipMatrix matrix;
  LayerFrames layers;
  EchoFrames echo;
  std::array<ClipSlot, 3> slots;
  FrameTick tick;
  uint32_t now = 0;

  Show(int w, int h) {
    setAppClock(&clock);
    matrix.registerFixedKeys();
    for (size_t i = 0; i < 3; ++i) {
      layers[i] = std::make_unique<PixelFrame>(w, h, PixelLayout::Rgb565);
      slots[i].aviClip = std::make_unique<CopyingClip>(w, h, static_cast<uint32_t>(i + 10));
      matrix.channelClip[i] = &slots[i];
    }
    for (auto& e : echo) e = std::make_unique<PixelFrame>(w, h, PixelLayout::Rgb565);
    matrix.blendMode = static_cast<int32_t>(BlendMode::SelfWeighted);
    const uint8_t held[] = {dik::Back, dik::LControl, dik::Space};
    matrix.effectCount = 3;
    std::copy(std::begin(held), std::end(held), matrix.effectKeys.begin());
    tick.matrix = &matrix;
    tick.layerFrames = &layers;
    tick.compositor.echoHistory = &echo;
  }
  ~Show() {
    matrix.channelClip = {};
    setAppClock(nullptr);
  }
  const PixelFrame& compose() {
    now += 16;
    clock.set(now);
    tick.composeFrame();
    return *layers[static_cast<size_t>(tick.layerCount() - 1)];
  }
};

void composition(benchmark::State& state) {
  Show show(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(&show.compose());
    benchmark::ClobberMemory();
  }
}

void handOver(benchmark::State& state) {
  Surface frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), PixelLayout::Rgb565);
  fillRandom(frame, 3);
  FrameHandover h(3);
  for (auto _ : state) {
    h.offer(frame, 0);
    h.release();  // the consumer took it: the next offer finds a free slot
    benchmark::ClobberMemory();
  }
  if (h.dropped() != 0) state.SkipWithError("frames were dropped");
}

void toFormat(benchmark::State& state, bool yuyv) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Surface frame(w, h, PixelLayout::Rgb565);
  fillRandom(frame, 4);
  const WideningTable wide(PixelLayout::Rgb565);
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (auto _ : state) {
    if (yuyv) toYuyv(frame.row(0), w, h, wide, out.data(), static_cast<size_t>(w) * 2);
    else toBgrx(frame.row(0), w, h, wide, out.data(), static_cast<size_t>(w) * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(composition)->Args({320, 240})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(handOver)->Args({320, 240})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(toFormat, bgrx, false)->Args({320, 240})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(toFormat, yuyv, true)->Args({320, 240})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) nanos[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;
};

// --- delivery through a real daemon ------------------------------------------

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

void delivery(int seconds, int width, int height) {
  const std::filesystem::path runtime =
      std::filesystem::temp_directory_path() / ("velmora-share-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::istringstream bus(shell("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
  std::string address, busPid;
  std::getline(bus, address);
  std::getline(bus, busPid);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  shell("(pipewire >/dev/null 2>&1 & echo $! > " + (runtime / "pw.pid").string() + "); sleep 1; "
        "(wireplumber >/dev/null 2>&1 & echo $! > " + (runtime / "wp.pid").string() + "); sleep 1");
  {
    Show show(width, height);
    PipeWireSource::Options options;
    options.nodeName = "VelmoraBench";
    options.width = width;
    options.height = height;
    PipeWireSource source(options);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string consumerOut = (runtime / "consumer.txt").string();
    shell(std::string(CONSUMER_BINARY) + " VelmoraBench " + std::to_string(seconds + 4) + " > " + consumerOut +
          " 2>/dev/null & sleep 2");
    const uint64_t sentBefore = source.sent();
    uint64_t composed = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(16'667);
    for (auto next = start; next < start + std::chrono::seconds(seconds); next += period) {
      std::this_thread::sleep_until(next);
      source.offer(show.compose(), 0);
      ++composed;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string received = shell("grep -c '^frame ' " + consumerOut);
    std::printf("\ndelivery over %d s at 60 Hz, %d x %d: composed %llu, sent %llu, dropped %llu, received %s",
                seconds, width, height, static_cast<unsigned long long>(composed),
                static_cast<unsigned long long>(source.sent() - sentBefore),
                static_cast<unsigned long long>(source.dropped()), received.c_str());
  }
  shell("kill $(cat " + (runtime / "wp.pid").string() + ") $(cat " + (runtime / "pw.pid").string() + ") " + busPid +
        " 2>/dev/null; sleep 0.5");
  std::filesystem::remove_all(runtime);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nagainst the composition tick of the same size:\n");
  for (const char* size : {"320/240", "1920/1080"}) {
    const auto tick = reporter.nanos.find(std::string("composition/") + size);
    if (tick == reporter.nanos.end()) continue;
    for (const char* part : {"handOver", "toFormat/bgrx", "toFormat/yuyv"}) {
      const auto it = reporter.nanos.find(std::string(part) + "/" + size);
      if (it != reporter.nanos.end()) std::printf("  %-14s %-9s %.3fx\n", part, size, it->second / tick->second);
    }
  }
  const char* env = std::getenv("VELMORA_BENCH_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  if (seconds > 0) {
    delivery(seconds, 320, 240);
    delivery(seconds, 1920, 1080);
  }
  benchmark::Shutdown();
  return 0;
}
