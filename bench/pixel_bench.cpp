// Each pixel loop on every path on 320 x 240 frames, one whole composition
// tick in each blend mode, the preview's present to the screen, and one
// frame's memcpy measured in the same run.
// After the run a table gives each figure as a ratio to that memcpy and, for
// the vector paths, as a speed-up over the scalar reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compositor/blend_ops.h"
#include "app/frame_tick.h"
#include "pixels/convert.h"
#include "pixels/dib.h"
#include "compositor/effect_ops.h"
#include "pixels/frame_locks.h"
#include "pixels/kernels/simd_dispatch.h"
#include "matrix/clip_matrix.h"
#include "display/panel_geometry.h"
#include "display/presenter.h"

namespace {

constexpr size_t kFrameBytes = kDesignCanvas.frameBytes();

void fillRandom(PixelFrame& f, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) f.mutableRow(y)[x] = static_cast<uint16_t>(rng());
}

struct Frames {
  PixelFrame upper{kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565};
  PixelFrame lower{kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565};
  PixelFrame black{kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565};
  std::vector<uint8_t> dib = std::vector<uint8_t>(kDib24Bytes);
  Frames() {
    black.fill(0);
    fillRandom(upper, 1);
    fillRandom(lower, 2);
    std::mt19937 rng(3);
    for (auto& b : dib) b = static_cast<uint8_t>(rng());
  }
};

void memcpyFrame(benchmark::State& state) {
  std::vector<uint16_t> a(kDesignCanvas.pixels(), 1), b(kDesignCanvas.pixels(), 2);
  for (auto _ : state) {
    std::memcpy(a.data(), b.data(), kFrameBytes);
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

// The preview's present of every tick: a 1:1 copy into the screen.
void presentPreview(benchmark::State& state) {
  Presenter screen(PixelLayout::Rgb565);
  Frames f;
  for (auto _ : state) {
    screen.present(kPreviewRect, f.upper);
    benchmark::ClobberMemory();
  }
}

using FrameOp = int (*)(Frames&);

const std::pair<const char*, FrameOp> kKernels[] = {
    {"convertDib24", [](Frames& f) { return convertDib24(f.dib.data(), f.upper); }},
    {"crossFade", [](Frames& f) { return BlendOps().crossFade(f.upper, f.lower, 15); }},
    {"selfWeighted", [](Frames& f) { return BlendOps().selfWeighted(f.upper, f.lower); }},
    {"difference", [](Frames& f) { return BlendOps().difference(f.upper, f.lower); }},
    {"copy", [](Frames& f) { return BlendOps().copy(f.upper, f.lower); }},
    {"invert", [](Frames& f) { return EffectOps().invert(f.upper); }},
    {"quad", [](Frames& f) { return EffectOps().quad(f.upper); }},
    // The presented picture below the full master level (or fading): the
    // composed frame copied, then cross-faded over black.
    {"masterLevel", [](Frames& f) {
       BlendOps().copy(f.lower, f.upper);
       return BlendOps().crossFade(f.lower, f.black, 15);
     }},
};

void kernel(benchmark::State& state, SimdPath path, FrameOp op) {
  selectSimdPath(path);
  Frames frames;
  for (auto _ : state) {
    benchmark::DoNotOptimize(op(frames));
    benchmark::ClobberMemory();
  }
}

// A clip source that copies a prepared picture into the layer frame, the way
// a movie's buffer is copied: decoding is left out of the tick.
struct CopyingClip : AviClip {
  explicit CopyingClip(uint32_t seed) : picture(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565) {
    fillRandom(picture, seed);
  }
  int drawInto(PixelFrame& dst) override { return BlendOps().copy(dst, picture); }
  PixelFrame picture;
};

void tick(benchmark::State& state, SimdPath path, int32_t mode) {
  selectSimdPath(path);
  ClipMatrix matrix;
  matrix.registerFixedKeys();
  LayerFrames layers;
  EchoFrames echo;
  std::array<ClipSlot, 3> slots;
  for (size_t i = 0; i < 3; ++i) {
    layers[i] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565);
    echo[i] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565);
    slots[i].aviClip = std::make_unique<CopyingClip>(static_cast<uint32_t>(i + 10));
    matrix.channelClip[i] = &slots[i];
  }
  matrix.blendMode = mode;
  const uint8_t held[] = {dik::Back, dik::LControl, dik::Space};  // echo, invert, quad
  matrix.effectCount = 3;
  std::copy(std::begin(held), std::end(held), matrix.effectKeys.begin());
  FrameTick frameTick;
  frameTick.matrix = &matrix;
  frameTick.layerFrames = &layers;
  frameTick.compositor.echoHistory = &echo;
  for (auto _ : state) {
    frameTick.composeFrame();
    benchmark::ClobberMemory();
  }
  matrix.channelClip = {};
}

// Keeps each benchmark's time per iteration, for the table after the run.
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

std::string nameOf(const char* what, SimdPath path) {
  return std::string(what) + "/" + std::string(simdPathName(path));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("memcpy", memcpyFrame);
  benchmark::RegisterBenchmark("presentPreview", presentPreview);
  for (SimdPath path : availableSimdPaths())
    for (const auto& [name, op] : kKernels)
      benchmark::RegisterBenchmark(nameOf(name, path).c_str(), kernel, path, op);
  const std::pair<const char*, int32_t> modes[] = {
      {"tick256", 256}, {"tick768", 768}, {"tick1280", 1280}, {"tick1536", 1536}};
  for (SimdPath path : {SimdPath::Scalar, availableSimdPaths().back()})
    for (const auto& [name, mode] : modes)
      benchmark::RegisterBenchmark(nameOf(name, path).c_str(), tick, path, mode);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto memcpyIt = reporter.nanos.find("memcpy");
  if (memcpyIt == reporter.nanos.end()) return 0;
  const double base = memcpyIt->second;
  std::printf("\none 320 x 240 frame memcpy: %.2f us\n", base / 1000.0);
  std::printf("%-28s %10s %10s %10s\n", "benchmark", "us", "x memcpy", "x faster");
  for (const auto& [name, ns] : reporter.nanos) {
    if (name == "memcpy") continue;
    const std::string what = name.substr(0, name.find('/'));
    const auto scalar = reporter.nanos.find(what + "/scalar");
    std::printf("%-28s %10.2f %10.2f", name.c_str(), ns / 1000.0, ns / base);
    if (scalar != reporter.nanos.end() && scalar->first != name) std::printf(" %10.1f", scalar->second / ns);
    std::printf("\n");
  }
  return 0;
}
