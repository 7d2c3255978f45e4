#pragma once
#include <cstdint>

#include "pixels/surface.h"

// The two-frame operations: the three blends that layer an upper frame U over
// a lower frame L (the result overwrites U) and a plain copy. Each locks the
// first frame, then the second, without waiting; a failed lock leaves the first
// frame unchanged, nothing locked, and gives 0. Frames are of the canvas's size
// with packed rows; the layout is told from the first frame's lock.
class BlendOps {
 public:
  virtual ~BlendOps() = default;

  // out = (u*M + l*(31-M)) >> 5 per 5-bit field; the Rgb565 green uses its top
  // five bits at weight 2M of 63 and keeps its lowest bit 0. M above 31 counts as 15.
  int crossFade(PixelFrame& upper, PixelFrame& lower, uint8_t mixLevel);
  // out = (u*u + l*(31-u)) >> 5 per 5-bit field, (u*u + l*(63-u)) >> 6 for the Rgb565 green.
  int selfWeighted(PixelFrame& upper, PixelFrame& lower);
  // out = |u - l| per field.
  int difference(PixelFrame& upper, PixelFrame& lower);
  // Every pixel of src to dst.
  int copy(PixelFrame& dst, PixelFrame& src);
};
