#pragma once
#include <cstdint>

// Milliseconds since the program started. Clips read time only through this
// seam, so tests and the headless mode run on a clock they set by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t milliseconds() const = 0;
  // The same reading finer, for what is timed between ticks (MIDI clock,
  // Link); a clock that moves by whole milliseconds gives those.
  virtual int64_t microseconds() const { return int64_t{milliseconds()} * 1000; }
  // A clock that moves only when told to does not run away from the decoders:
  // a tick on it waits for the picture due instead of showing the last one.
  virtual bool waitsForDecoding() const { return false; }
  // A clock with no press to answer at once (a render's) has a movie's sound
  // open in the tick of its first picture, not the tick after.
  virtual bool opensSoundWithPicture() const { return false; }
};

// The real clock: a monotonic count from its construction.
class MonotonicClock final : public Clock {
 public:
  MonotonicClock();
  uint32_t milliseconds() const override;
  int64_t microseconds() const override;

 private:
  int64_t originNs_;
};

// A clock that only moves when told to.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(bool opensSoundWithPicture = false) : soundWithPicture_(opensSoundWithPicture) {}
  uint32_t milliseconds() const override { return ms_; }
  bool waitsForDecoding() const override { return true; }
  bool opensSoundWithPicture() const override { return soundWithPicture_; }
  void set(uint32_t ms) { ms_ = ms; }
  void advance(uint32_t ms) { ms_ += ms; }

 private:
  uint32_t ms_ = 0;
  bool soundWithPicture_;
};

// The process-wide clock; the monotonic one unless another was installed.
// Installing nullptr puts the monotonic clock back.
Clock& appClock();
void setAppClock(Clock* clock);

// A reading in seconds: the millisecond count times 0.001 held in single
// precision (0.0010000000474974513), the product in double precision.
inline double clockSeconds(const Clock& clock) {
  return static_cast<double>(clock.milliseconds()) * static_cast<double>(0.001f);
}
