/*
 * Unpacks rows of 16-bit canvas pixels into four bytes a pixel, and packs three 8-bit channels
 * back into one pixel. Both row writers go through channelsOf and differ in byte order and in the
 * fourth byte.
 */
#include "render/canvas_pixels.h"

namespace {

struct Channels {
  uint8_t r, g, b;
};

// The top three bits of v fill the three low bits the shift empties: 16 gives 128 | 4 = 132.
inline uint8_t widen5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
inline uint8_t widen6(unsigned v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

inline Channels channelsOf(uint16_t p, PixelLayout layout) {
  if (layout == PixelLayout::Rgb555)
    return {widen5((p >> 10) & 0x1F), widen5((p >> 5) & 0x1F), widen5(p & 0x1F)};
  // p has 16 bits, so this shift alone leaves five; the 555 case has to mask off the spare top
  // bit.
  return {widen5(p >> 11), widen6((p >> 5) & 0x3F), widen5(p & 0x1F)};
}

}  // namespace

void canvasRowToBgr0(const uint16_t* src, int width, PixelLayout layout, uint8_t* dst) {
  for (int x = 0; x < width; ++x, dst += 4) {
    const Channels c = channelsOf(src[x], layout);
    dst[0] = c.b;
    dst[1] = c.g;
    dst[2] = c.r;
    dst[3] = 0;
  }
}

void canvasRowToRgba(const uint16_t* src, int width, PixelLayout layout, uint8_t* dst) {
  for (int x = 0; x < width; ++x, dst += 4) {
    const Channels c = channelsOf(src[x], layout);
    dst[0] = c.r;
    dst[1] = c.g;
    dst[2] = c.b;
    dst[3] = 255;
  }
}

uint16_t canvasPixelOf(uint8_t r, uint8_t g, uint8_t b, PixelLayout layout) {
  if (layout == PixelLayout::Rgb555)
    return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
