// The composition tick and the panel's scaled preview at each canvas size,
// with the memory floor of the tick measured in the same run: a memcpy that
// reads and writes as many bytes as the tick's passes must.
//
// The tick: three layers copied in from prepared pictures (as a movie's
// buffer is copied), two blends in the mode, then invert and the echo (the
// two effects that touch every pixel; the echo is the heaviest). Its passes
// read 11 frames and write 10, so the floor is a memcpy of 10.5 frames.
// After the run a table gives each tick as a ratio to its floor, and the
// preview's scaling as a ratio to the tick. Each tick runs on one core and
// with its rows split over three helpers (four cores).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/frame_tick.h"
#include "compositor/blend_ops.h"
#include "compositor/row_bands.h"
#include "display/panel_geometry.h"
#include "matrix/clip_matrix.h"
#include "pixels/fitted_blit.h"
#include "pixels/kernels/simd_dispatch.h"

namespace {

constexpr CanvasSize kSizes[] = {{320, 240}, {1920, 1080}, {3840, 2160}};
constexpr double kFloorFrames = 10.5;

std::string sizeName(CanvasSize c) { return std::to_string(c.width) + "x" + std::to_string(c.height); }

void fillRandom(PixelFrame& f, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) f.mutableRow(y)[x] = static_cast<uint16_t>(rng());
}

void memoryFloor(benchmark::State& state, CanvasSize c) {
  const auto bytes = static_cast<size_t>(kFloorFrames * static_cast<double>(c.frameBytes()));
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(a.data(), b.data(), bytes);
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
}

struct CopyingClip : AviClip {
  CopyingClip(CanvasSize c, uint32_t seed) : picture(c.width, c.height, PixelLayout::Rgb565) {
    fillRandom(picture, seed);
  }
  int drawInto(PixelFrame& dst) override { return BlendOps().copy(dst, picture); }
  PixelFrame picture;
};

struct Performance {
  ClipMatrix matrix;
  LayerFrames layers;
  EchoFrames echo;
  std::array<ClipSlot, 3> slots;
  FrameTick frameTick;

  Performance(CanvasSize c, int32_t mode) {
    matrix.registerFixedKeys();
    for (size_t i = 0; i < 3; ++i) {
      layers[i] = std::make_unique<PixelFrame>(c.width, c.height, PixelLayout::Rgb565);
      echo[i] = std::make_unique<PixelFrame>(c.width, c.height, PixelLayout::Rgb565);
      slots[i].aviClip = std::make_unique<CopyingClip>(c, static_cast<uint32_t>(i + 10));
      matrix.channelClip[i] = &slots[i];
    }
    matrix.blendMode = mode;
    const uint8_t held[] = {dik::LControl, dik::Back};  // invert, then the echo
    matrix.effectCount = 2;
    std::copy(std::begin(held), std::end(held), matrix.effectKeys.begin());
    frameTick.matrix = &matrix;
    frameTick.layerFrames = &layers;
    frameTick.compositor.echoHistory = &echo;
  }
  ~Performance() { matrix.channelClip = {}; }
};

void tick(benchmark::State& state, CanvasSize c, int32_t mode, int helpers) {
  RowBands::instance().setHelpers(helpers);
  Performance p(c, mode);
  for (auto _ : state) {
    p.frameTick.composeFrame();
    benchmark::ClobberMemory();
  }
}

// The panel's preview of a composed canvas: one fitted pass into the box.
void preview(benchmark::State& state, CanvasSize c) {
  PixelFrame canvas(c.width, c.height, PixelLayout::Rgb565);
  fillRandom(canvas, 5);
  Surface box(kPreviewRect.width(), kPreviewRect.height(), PixelLayout::Rgb565);
  const Rect whole{0, 0, box.width(), box.height()};
  for (auto _ : state) {
    benchmark::DoNotOptimize(bltFitted(box, whole, canvas));
    benchmark::ClobberMemory();
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        nanos[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;
};

const std::pair<const char*, int32_t> kModes[] = {
    {"crossFade", 256}, {"selfWeighted", 768}, {"difference", 1280}, {"alternate", 1536}};

}  // namespace

int main(int argc, char** argv) {
  for (CanvasSize c : kSizes) {
    const std::string size = sizeName(c);
    benchmark::RegisterBenchmark(("floor/" + size).c_str(), memoryFloor, c);
    for (int helpers : {0, 3})
      for (const auto& [name, mode] : kModes)
        benchmark::RegisterBenchmark(
            ("tick/" + size + "/" + name + (helpers ? "/4cores" : "/1core")).c_str(), tick, c, mode, helpers);
    benchmark::RegisterBenchmark(("preview/" + size).c_str(), preview, c);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\npath %s; 1core: the tick alone, 4cores: its rows over three helpers\n", std::string(simdPathName(activeSimdPath())).c_str());
  std::printf("%-32s %10s %12s %12s\n", "benchmark", "ms", "x floor", "x 60 Hz");
  for (CanvasSize c : kSizes) {
    const std::string size = sizeName(c);
    const auto floor = reporter.nanos.find("floor/" + size);
    if (floor == reporter.nanos.end()) continue;
    const std::string oneCore = "tick/" + size + "/selfWeighted/1core";
    const double selfWeighted = reporter.nanos.count(oneCore) ? reporter.nanos[oneCore] : 0;
    for (const auto& [name, ns] : reporter.nanos) {
      if (name.find(size) == std::string::npos) continue;
      std::printf("%-32s %10.3f %12.2f %12.2f", name.c_str(), ns / 1e6, ns / floor->second, ns / (1e9 / 60));
      if (name.starts_with("preview/") && selfWeighted > 0)
        std::printf("   %.3f x the one-core 768 tick", ns / selfWeighted);
      std::printf("\n");
    }
  }
  return 0;
}
