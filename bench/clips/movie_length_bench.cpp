// Learning the length of a movie whose header tells none, against what the
// preparer does for that movie's press anyway (the open and its first
// picture), on show-like clips: VELMORA_SHOW_CLIPS names a folder made by
// make-show-clips.sh, whose 1080p60 H.264 is copied (no re-encoding) into
// Matroska twice: as a file written in place has it, with its index and its
// Duration turned into a Void element, and as a pipe writes it, with neither.
// Report LearnLength as a ratio to OpenAndFirstPicture of the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "clips/clock.h"
#include "clips/decode_ring.h"
#include "clips/movie_clip.h"
#include "clips/movie_length.h"
#include "lengthless_movie.h"

namespace {

struct Files {
  std::filesystem::path dir;
  std::string indexed, piped;
  bool ok = false;
  Files() {
    const char* clips = std::getenv("VELMORA_SHOW_CLIPS");
    if (!clips) return;
    dir = std::filesystem::temp_directory_path() / ("velmora-length-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string source = std::string(clips) + "/h264-1080p60-gop250.mp4";
    indexed = (dir / "indexed.mkv").string();
    piped = (dir / "piped.mkv").string();
    const std::string copy = "ffmpeg -v error -y -i '" + source + "' -map 0:v -c copy -f matroska ";
    ok = std::system((copy + "'" + indexed + "'").c_str()) == 0 && forgetMatroskaDuration(indexed) &&
         std::system((copy + "- > '" + piped + "'").c_str()) == 0;
  }
  ~Files() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

const Files& files() {
  static Files f;
  return f;
}

const std::string* pick(benchmark::State& state) {
  const Files& f = files();
  if (!f.ok) {
    state.SkipWithError("set VELMORA_SHOW_CLIPS to a folder made by make-show-clips.sh (and have ffmpeg)");
    return nullptr;
  }
  return state.range(0) == 0 ? &f.indexed : &f.piped;
}

void OpenAndFirstPicture(benchmark::State& state) {
  const std::string* path = pick(state);
  if (!path) return;
  for (auto _ : state) {
    MovieClip m;
    PixelFrame first(320, 240, PixelLayout::Rgb565);
    Produced made;
    if (!m.openMovie(*path) || !m.prepareFirst(first, made)) state.SkipWithError("the movie did not open");
  }
}

void LearnLength(benchmark::State& state) {
  const std::string* path = pick(state);
  if (!path) return;
  MovieClip m;
  if (!m.openMovie(*path)) {
    state.SkipWithError("the movie did not open");
    return;
  }
  double length = 0;
  for (auto _ : state) {
    length = lengthFromLastPackets(*path, nullptr, 0, 1.0 / 60);
    benchmark::DoNotOptimize(length);
  }
  state.counters["seconds"] = length;
}

}  // namespace

BENCHMARK(OpenAndFirstPicture)->ArgName("piped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LearnLength)->ArgName("piped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
