#include <gtest/gtest.h>

#include <string>

#include "clips/audio_output.h"
#include "clips/movie_clip.h"
#include "clips/movie_sound.h"

// Files a fuzzer made that the sound path once failed on, kept in the fuzz
// regressions. Each is refused as sound, so its movie plays silent.
namespace {

std::string regression(const std::string& name) { return std::string(VELMORA_FUZZ_REGRESSIONS) + "/" + name; }

struct HostileSound {
  const char* file;
  const char* what;
};

const HostileSound kHostile[] = {
    // PCM whose header claims 279707716 Hz: the first tick that sounded spent
    // seconds building the resampler's filter, and fast play as long again.
    {"sound/pcm-rate-279mhz.avi", "a sample rate of hundreds of megahertz"},
    // PCM at 1 Hz: each frame came out 48000 times longer, gigabytes for a
    // file of kilobytes.
    {"sound/pcm-rate-1hz.wav", "a sample rate of one hertz"},
};

}  // namespace

TEST(HostileSound, RefusedAsSound) {
  for (const HostileSound& c : kHostile) {
    SCOPED_TRACE(c.what);
    const std::string path = regression(c.file);
    MovieSound sound;
    EXPECT_FALSE(sound.open(path));
    sound.service(0.0, MovieClip::kPreferredRate);
    EXPECT_EQ(sound.framesWritten(), 0u);
  }
}
