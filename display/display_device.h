#pragma once
#include <memory>

#include "pixels/surface.h"

// Makes the display's surfaces: plain 16-bit buffers in system memory, all in
// the display's layout. Everything the display creates goes through one such
// object, so that a creation that fails is a real, testable path.
class DisplayDevice {
 public:
  explicit DisplayDevice(PixelLayout layout) : layout_(layout) {}
  virtual ~DisplayDevice() = default;

  // A new surface of the given size, or null when it cannot be had.
  virtual std::unique_ptr<Surface> createSurface(int width, int height);

  PixelLayout layout() const { return layout_; }

 private:
  PixelLayout layout_;
};
