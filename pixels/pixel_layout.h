#pragma once
#include <cstdint>

// The two 16-bit layouts a frame can have. A surface does not carry its layout
// as a property of the picture: every operation tells it afresh from the green
// mask that the lock reports.
enum class PixelLayout { Rgb565, Rgb555 };

inline constexpr uint32_t kGreenMask565 = 0x07E0;
inline constexpr uint32_t kGreenMask555 = 0x03E0;

inline constexpr uint32_t greenMaskOf(PixelLayout layout) {
  return layout == PixelLayout::Rgb555 ? kGreenMask555 : kGreenMask565;
}

// Exactly 0x3E0 means Rgb555; any other green mask, 0 included, means Rgb565.
inline constexpr PixelLayout layoutOfGreenMask(uint32_t greenMask) {
  return greenMask == kGreenMask555 ? PixelLayout::Rgb555 : PixelLayout::Rgb565;
}

// The layout of the display, which every surface and every movie buffer of the
// run takes. Rgb565 unless the start-up chose otherwise.
PixelLayout displayLayout();
void setDisplayLayout(PixelLayout layout);
