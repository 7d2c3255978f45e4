#pragma once
#include "pixels/surface.h"

// The one-frame effects on the composed picture.
class EffectOps {
 public:
  virtual ~EffectOps() = default;

  // Every pixel becomes NOT p (each field its full scale minus itself); 0 when
  // the frame cannot be locked.
  int invert(PixelFrame& frame);
  // The whole picture at half size into the top-left quarter, then copied to
  // the other three quarters, all through the blitter; each blit may fail on
  // its own. Always 1.
  int quad(PixelFrame& frame);
};
