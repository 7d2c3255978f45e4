#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// The render's progress on standard error. On a terminal one line redrawn in
// place, at most ten times a second:
//   render  42% [########            ] 1234/2940 frames  3.1x real time  0:12 left
// elsewhere the same figures as a plain line every five seconds.
class RenderProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // total: the frames the render will have (0 when not known); fps: output
  // frames per second of the performance's time.
  RenderProgress(std::FILE* out, bool terminal, uint64_t total, double fps);

  // `done` frames are encoded, at `now`.
  void update(uint64_t done, Clock::time_point now = Clock::now());
  // Draws the last state and ends the line (on a terminal).
  void finish(uint64_t done, Clock::time_point now = Clock::now());

  // The figures as text (no bar, no line break), for the plain lines and the tests.
  std::string figures(uint64_t done, Clock::time_point now) const;
  // The whole redrawn line (no carriage return), bar included.
  std::string barLine(uint64_t done, Clock::time_point now) const;

 private:
  void draw(uint64_t done, Clock::time_point now);

  std::FILE* out_;
  bool terminal_;
  uint64_t total_;
  double fps_;
  Clock::time_point started_;
  Clock::time_point lastDrawn_;
  bool drawnOnce_ = false;
};
