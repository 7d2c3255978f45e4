#pragma once
#include <cstdint>
#include <memory>
#include <string>

// The sound of a movie, read from the file on its own demuxer so that it
// follows the movie's position however the pictures are fetched (read ahead
// for reverse play, or replayed from memory when a short movie loops). It
// sounds at normal and fast rate (fast plays the samples twice as quickly, so
// the pitch rises an octave) and is silent in reverse or when stopped.
class MovieSound {
 public:
  MovieSound();
  ~MovieSound();
  MovieSound(const MovieSound&) = delete;
  MovieSound& operator=(const MovieSound&) = delete;

  // Opens the file's best audio stream; false when it has none that decodes.
  // `formatName` names the demuxer that already read the file, so it is not
  // probed a second time; empty or wrong, the file is probed as usual.
  bool open(const std::string& path, const std::string& formatName = {});
  // Seconds the sound lasts, 0 when the file does not say.
  double duration() const;
  // Queues the sound from `position` (seconds) on and hands the output what it
  // takes now. `rate` is the movie's 16.16 rate. Never blocks.
  void service(double position, int32_t rate);
  // Drops what is queued and not yet heard.
  void silence();
  // Closes the stream and lets the output go, on the thread that made it.
  void close();
  // Sample frames handed to the output so far.
  uint64_t framesWritten() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
