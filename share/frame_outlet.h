#pragma once
#include <cstdint>

#include "pixels/surface.h"

// Where the presented canvas goes to another program. The tick offers every
// frame it presents and goes on: an outlet never makes it wait.
class FrameOutlet {
 public:
  virtual ~FrameOutlet() = default;
  // Its name in the stats line ("pipewire", "v4l2").
  virtual const char* name() const = 0;
  // The tick's thread. timeNs is the show's clock when the frame was presented.
  virtual void offer(const Surface& frame, int64_t timeNs) = 0;
  // Frames that reached the other program.
  virtual uint64_t sent() const = 0;
  // Frames a consumer did not take: the hand-over was full, or the other side
  // had no room for them.
  virtual uint64_t dropped() const = 0;
};
