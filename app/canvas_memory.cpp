#include "app/canvas_memory.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "clips/decode_ring.h"
#include "clips/movie_clip.h"

namespace {

constexpr size_t kChannelsPlaying = 3;
constexpr size_t kSlotsInABank = 30;
constexpr size_t kMb = size_t{1} << 20;

}  // namespace

// Design note: the reckoning takes the worst a performance holds at once:
// every channel a movie in reverse (two runs and the one being made) with
// its ring full, the current bank's thirty first pictures, the compositor's
// six frames and the preview's. The decoders' own pictures are the preload
// budget's, which the command line sets.
size_t canvasResidentBytes(CanvasSize canvas) {
  const size_t frame = canvas.frameBytes();
  const size_t compositor = 6 * frame + (canvas == kDesignCanvas ? 0 : kDesignCanvas.frameBytes());
  const size_t perChannel = (DecodeRing::kAhead + 2 + 3 * MovieClip::runFramesFor(canvas)) * frame;
  return compositor + kChannelsPlaying * perChannel + kSlotsInABank * frame;
}

std::optional<size_t> availableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  size_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return std::nullopt;
}

std::string canvasMemoryError(CanvasSize canvas, size_t preloadBytes, std::optional<size_t> available) {
  if (!available) return {};
  const size_t needed = canvasResidentBytes(canvas);
  if (needed + preloadBytes <= *available) return {};
  char text[256];
  std::snprintf(text, sizeof text,
                "--canvas %dx%d needs about %zu MB for its frames and --preload-mb %zu more, but %zu MB are free",
                canvas.width, canvas.height, (needed + kMb - 1) / kMb, preloadBytes / kMb, *available / kMb);
  return text;
}
