#pragma once
#include <memory>

#include "pixels/surface.h"
#include "display/bitmap_loader.h"
#include "display/pixel_pack.h"

// Back buffer and background as the application makes them, the background
// holding a different pixel at every position so that any restore shows where
// it copied from.
struct PanelSurfaces {
  std::unique_ptr<Surface> backBuffer = std::make_unique<Surface>(334, 396, PixelLayout::Rgb565);
  std::unique_ptr<Surface> background = std::make_unique<Surface>(334, 396, PixelLayout::Rgb565);
  BitmapLoader bitmaps;

  static constexpr uint16_t kBack = 0x1234;

  PanelSurfaces() {
    for (int y = 0; y < 396; ++y)
      for (int x = 0; x < 334; ++x) background->mutableRow(y)[x] = backgroundPixel(x, y);
    backBuffer->fill(kBack);
  }
  static uint16_t backgroundPixel(int x, int y) { return static_cast<uint16_t>((y * 334 + x) % 65000 + 1); }

  // True when the rectangle of the back buffer holds the background's pixels.
  bool restored(int left, int top, int right, int bottom) const {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if (backBuffer->pixel(x, y) != background->pixel(x, y)) return false;
    return true;
  }
  // The number of back-buffer pixels that differ from kBack.
  int changed() const {
    int n = 0;
    for (int y = 0; y < 396; ++y)
      for (int x = 0; x < 334; ++x) n += backBuffer->pixel(x, y) != kBack;
    return n;
  }
};
