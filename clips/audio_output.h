#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Where a movie's sound goes: interleaved signed 16-bit samples at the
// output's own rate and channel count. Writing never blocks: the output takes
// what fits now and says how much that was.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual int sampleRate() const = 0;
  virtual int channels() const = 0;
  // Takes up to `frames` sample frames (frames * channels() samples); returns
  // how many it took, 0 when it is full.
  virtual size_t write(const int16_t* samples, size_t frames) = 0;
  // Drops what is queued and not yet heard.
  virtual void clear() = 0;
};

// An output that takes every sample and plays none: the one used when no
// device can be opened, in tests and in the headless mode.
class NullAudioOutput final : public AudioOutput {
 public:
  int sampleRate() const override { return 48000; }
  int channels() const override { return 2; }
  size_t write(const int16_t*, size_t frames) override {
    taken_ += frames;
    return frames;
  }
  void clear() override {}
  uint64_t framesTaken() const { return taken_; }

 private:
  uint64_t taken_ = 0;
};

// Makes one output per playing movie. The program installs its device-backed
// factory at start-up; a factory that gives null (no device) means silence.
using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
void setAudioOutputFactory(AudioOutputFactory factory);
// A new output from the installed factory, or a NullAudioOutput; never null.
std::unique_ptr<AudioOutput> makeAudioOutput();
