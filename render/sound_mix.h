#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "clips/audio_output.h"

// The sound of a performance mixed off line, as the audio device would have
// played it: each movie's output is a voice whose samples sound from where
// its writing reached, never before the present; a write finds room for a
// fifth of a second ahead of the present, as the device's buffer does; a
// clear drops what is not yet heard. The render moves the present to each
// frame's first sample and takes the finished mix up to it.
class SoundMix {
 public:
  explicit SoundMix(int sampleRate = 48000, int channels = 2);
  ~SoundMix();
  SoundMix(const SoundMix&) = delete;
  SoundMix& operator=(const SoundMix&) = delete;

  int sampleRate() const { return rate_; }
  int channels() const { return channels_; }

  // A new voice (one playing movie's output); it may outlive the mix, and
  // falls silent then.
  std::unique_ptr<AudioOutput> makeOutput();

  // The present, in sample frames from the start; it never goes back.
  void setNow(uint64_t frame);
  uint64_t now() const;

  // Appends the mix of every voice from the last take up to the present to
  // `out` (interleaved, clipped to 16 bits); silence where none sounds.
  void takeUpToNow(std::vector<int16_t>& out);

  // Whether any voice has taken a sample.
  bool heardAny() const;

 private:
  class Voice;
  friend class Voice;
  struct Shared;
  std::shared_ptr<Shared> shared_;
  int rate_;
  int channels_;
};
