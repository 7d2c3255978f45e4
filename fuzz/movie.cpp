// The movie player: any file a key holds that is not an AVI, opened as a
// press opens it (a length its header does not tell learnt from its last
// packets), then a few ticks each of forward, reverse and fast play, a jump of
// the clock and a stop, drawn into a frame as the frame tick draws it.
#include <cmath>

#include "clips/clip_slot.h"
#include "clips/clock.h"
#include "clips/movie_clip.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VirtualClock clock;
  setAppClock(&clock);
  clock.set(1000);
  const std::string& path = writeFuzzInput(data, size, ".clip");

  MovieClip movie;
  if (!movie.openMovie(path)) return 0;
  movie.learnLength();
  FUZZ_CHECK(std::isfinite(movie.lengthSeconds()) && movie.lengthSeconds() >= 0);
  if (!movie.start()) return 0;
  PixelFrame frame(canvasSize().width, canvasSize().height, PixelLayout::Rgb565);
  auto ticks = [&](int n, uint32_t ms) {
    for (int i = 0; i < n; ++i) {
      clock.advance(ms);
      movie.drawInto(frame);
      FUZZ_CHECK(movie.heldPictures() <= 2 * MovieClip::kMaxRunFrames);
    }
  };
  ticks(6, 33);
  movie.playReverse();
  ticks(6, 33);
  movie.playFast();
  ticks(4, 33);
  ticks(1, 7000);  // far past the end of a short movie: it loops
  movie.playReverse();
  ticks(3, 400);
  movie.start();
  ticks(2, 33);
  movie.stop();
  movie.drawInto(frame);
  movie.close();
  return 0;
}
