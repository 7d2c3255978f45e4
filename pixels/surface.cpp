/*
 * Holds a frame's pixels in one zeroed buffer and lends them out through a lock with one holder at
 * a time.
 */
#include "pixels/surface.h"

#include <algorithm>

// An odd pitch rounds up, 7 to 8 bytes, so that rows start on whole pixels.
Surface::Surface(int width, int height, PixelLayout layout, int pitchBytes)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pitch_(pitchBytes > 0 ? (pitchBytes + 1) & ~1 : std::max(width, 0) * 2),
      layout_(layout),
      storage_(static_cast<size_t>(pitch_ / 2) * static_cast<size_t>(height_), 0) {}

bool Surface::lock(SurfaceLock& out) {
  if (locked_ || !lockable_) return false;
  locked_ = true;
  out.pixels = reinterpret_cast<uint16_t*>(bytes());
  out.pitch = pitch_;
  out.width = width_;
  out.height = height_;
  out.greenMask = greenMaskOf(layout_);
  return true;
}

void Surface::unlock() { locked_ = false; }

// Covers the whole storage, row padding included.
void Surface::fill(uint16_t value) { std::fill(storage_.begin(), storage_.end(), value); }
