#pragma once
#include <cstdint>

#include "pixels/pixel_layout.h"

// One 8-bit-per-channel colour as a 16-bit pixel of the layout, low bits
// truncated as the frame conversion does.
constexpr uint16_t packRgb(PixelLayout layout, int r, int g, int b) {
  if (layout == PixelLayout::Rgb555)
    return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
