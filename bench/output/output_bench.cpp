// What the output window adds to a frame tick at 1920 x 1080, on both paths,
// against the composition tick itself, in one run:
//   - the composition tick: three layers self-weighted with the three effects,
//     the layer frames copied from prepared pictures (no decoding), and the
//     same tick with three 1080p H.264 movies (B-frames, a key frame every
//     250) decoded and scaled into the layers as they play;
//   - the software output: the preview copied and scaled into a 1920 x 1080
//     picture (fit, nearest and smooth);
//   - the OpenGL output: the preview widened, uploaded and drawn into a
//     1920 x 1080 framebuffer, waiting for the GPU to finish (glFinish), so
//     the whole of its work is counted. Skipped without a context.
// After the run a table gives each output figure as a ratio to both ticks.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <unistd.h>

#include "app/frame_tick.h"
#include "clips/clock.h"
#include "clips/ffmpeg_log.h"
#include "compositor/blend_ops.h"
#include "display/panel_geometry.h"
#include "matrix/clip_matrix.h"
#include "media_writer.h"
#include "output/preview_scaler.h"
#include "window/gl_preview.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

void fillRandom(Surface& f, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) f.mutableRow(y)[x] = static_cast<uint16_t>(rng());
}

struct CopyingClip : AviClip {
  explicit CopyingClip(uint32_t seed) : picture(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565) {
    fillRandom(picture, seed);
  }
  int drawInto(PixelFrame& dst) override { return BlendOps().copy(dst, picture); }
  PixelFrame picture;
};

// A 1080p H.264 movie with moving detail, made once per run.
struct Movie {
  std::filesystem::path dir;
  std::string path;
  Movie() {
    dir = std::filesystem::temp_directory_path() / ("velmora-output-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    media_writer::MovieSpec s;
    s.width = 1920;
    s.height = 1080;
    s.frames = 90;
    s.gop = 250;
    path = (dir / "show.mp4").string();
    const auto r = media_writer::writeMovie(path, s, [](int frame, const media_writer::Picture& p) {
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          p.set(x, y, static_cast<uint8_t>(x + 3 * frame), static_cast<uint8_t>(y * 2 + frame),
                static_cast<uint8_t>((x ^ y) + 5 * frame));
    });
    if (!r.ok) std::fprintf(stderr, "output_bench: %s\n", r.error.c_str());
  }
  ~Movie() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const Movie& movie() {
  static const Movie m;
  return m;
}

// The tick's composition over three channels, with prepared pictures or with
// playing movies on a virtual clock a frame ahead each tick.
void compositionTick(benchmark::State& state, bool movies) {
  VirtualClock clock;
  setAppClock(&clock);
  {
    ClipMatrix matrix;
    matrix.registerFixedKeys();
    LayerFrames layers;
    EchoFrames echo;
    std::array<ClipSlot, 3> slots;
    for (size_t i = 0; i < 3; ++i) {
      layers[i] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565);
      echo[i] = std::make_unique<PixelFrame>(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565);
      if (movies) {
        auto m = std::make_unique<MovieClip>();
        if (!m->openAndStart(movie().path)) state.SkipWithError("the movie does not open");
        slots[i].movieClip = std::move(m);
      } else {
        slots[i].aviClip = std::make_unique<CopyingClip>(static_cast<uint32_t>(i + 10));
      }
      matrix.channelClip[i] = &slots[i];
    }
    matrix.blendMode = static_cast<int32_t>(BlendMode::SelfWeighted);
    const uint8_t held[] = {dik::Back, dik::LControl, dik::Space};
    matrix.effectCount = 3;
    std::copy(std::begin(held), std::end(held), matrix.effectKeys.begin());
    FrameTick tick;
    tick.matrix = &matrix;
    tick.layerFrames = &layers;
    tick.compositor.echoHistory = &echo;
    uint32_t now = 0;
    for (auto _ : state) {
      now += 33;
      clock.set(now);
      tick.composeFrame();
      benchmark::ClobberMemory();
    }
    matrix.channelClip = {};
  }
  setAppClock(nullptr);
}

// The presenter's screen with a picture in its preview.
struct Presented {
  Surface screen{kPanelWidth, kPanelHeight, PixelLayout::Rgb565};
  Presented() { fillRandom(screen, 5); }
};

// What the software output does per presentation: the preview copied out of
// the screen, then scaled into the window's picture.
void softwareOutput(benchmark::State& state, OutputFilter filter) {
  Presented p;
  Surface frame(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565);
  std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
  PreviewScaler scaler;
  for (auto _ : state) {
    for (int y = 0; y < kDesignCanvas.height; ++y)
      std::memcpy(frame.mutableRow(y), p.screen.row(kPreviewRect.top + y) + kPreviewRect.left, kDesignCanvas.width * 2);
    scaler.scale(frame, Rect{0, 0, kDesignCanvas.width, kDesignCanvas.height}, out.data(), kWidth, kHeight, kWidth * 4,
                 OutputFit::Fit, filter);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

struct GlTarget {
  QOpenGLContext context;
  QOffscreenSurface surface;
  std::unique_ptr<QOpenGLFramebufferObject> fbo;
  GlPreviewRenderer renderer;
  bool ok = false;
  std::string renderer_name;
  GlTarget() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface)) return;
    fbo = std::make_unique<QOpenGLFramebufferObject>(kWidth, kHeight);
    if (!fbo->isValid() || !fbo->bind() || !renderer.initialize()) return;
    renderer_name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    ok = true;
  }
};

GlTarget* glTarget() {
  static GlTarget* t = new GlTarget;  // lives to the end: its context outlasts the runs
  return t;
}

void glOutput(benchmark::State& state, OutputFilter filter) {
  GlTarget* gl = glTarget();
  if (!gl->ok) {
    state.SkipWithError("no OpenGL context here (run under an X server)");
    return;
  }
  Presented p;
  for (auto _ : state) {
    gl->renderer.upload(p.screen, kPreviewRect);
    gl->renderer.draw(kWidth, kHeight, OutputFit::Fit, filter);
    gl->context.functions()->glFinish();
  }
  state.SetLabel(gl->renderer_name);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
        nanos[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;  // per iteration, in the runs' unit (us)
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  silenceFfmpegLog();
  benchmark::RegisterBenchmark("tick/prepared", compositionTick, false)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tick/h264_1080p", compositionTick, true)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("output/software/nearest", softwareOutput, OutputFilter::Nearest)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("output/software/smooth", softwareOutput, OutputFilter::Smooth)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("output/gl/nearest", glOutput, OutputFilter::Nearest)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("output/gl/smooth", glOutput, OutputFilter::Smooth)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto prepared = reporter.nanos.find("tick/prepared");
  const auto movies = reporter.nanos.find("tick/h264_1080p");
  std::printf("\nwhat the output adds to a tick at %d x %d, as a ratio to the tick\n", kWidth, kHeight);
  // Every figure is in microseconds, real time (the OpenGL driver's own
  // threads included).
  if (prepared != reporter.nanos.end()) std::printf("tick/prepared: %.1f us\n", prepared->second);
  if (movies != reporter.nanos.end()) std::printf("tick/h264_1080p: %.1f us\n", movies->second);
  std::printf("%-26s %12s %16s %16s\n", "output", "us", "/ prepared tick", "/ h264 tick");
  for (const auto& [name, ns] : reporter.nanos) {
    if (name.rfind("output/", 0) != 0) continue;
    std::printf("%-26s %12.1f", name.c_str(), ns);
    if (prepared != reporter.nanos.end()) std::printf(" %16.2f", ns / prepared->second);
    if (movies != reporter.nanos.end()) std::printf(" %16.2f", ns / movies->second);
    std::printf("\n");
  }
  return 0;
}
