// The sound of a movie: opened on its own demuxer and serviced as the movie
// moves, forwards, fast, backwards (silent), with jumps either way.
#include "clips/audio_output.h"
#include "clips/movie_sound.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = writeFuzzInput(data, size, ".clip");
  MovieSound sound;
  if (!sound.open(path)) return 0;
  constexpr int32_t kNormal = 0x10000;
  double position = 0;
  auto play = [&](int n, double step, int32_t rate) {
    for (int i = 0; i < n; ++i) {
      sound.service(position, rate);
      position += step;
    }
  };
  play(8, 0.033, kNormal);
  play(4, 0.066, 2 * kNormal);
  play(3, -0.033, -kNormal);
  position = 0.5;
  play(3, 0.033, kNormal);  // back in time: the sound follows
  position = 30;
  play(2, 0.033, kNormal);  // far ahead, usually past the end
  sound.silence();
  position = 0;
  play(2, 0.033, kNormal);
  return 0;
}
