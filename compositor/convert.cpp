/*
 * Unpacks a 320 by 240 picture of blue, green, red bytes into the frame's own 16-bit layout,
 * returning 0 with no pixel written if the picture is null or the lock fails.
 */
#include "compositor/convert.h"

#include "compositor/dib.h"

// Scalar form; the vector paths replace it.
int convertDib24(const uint8_t* dib, PixelFrame& dst) {
  if (!dib) return 0;
  SurfaceLock l;
  if (!dst.lock(l)) return 0;
  const bool is555 = Surface::layoutOf(l.greenMask) == PixelLayout::Rgb555;
  const uint8_t* pixels = dib + kDibHeaderBytes;
  for (int y = 0; y < 240; ++y) {
    // Source rows run bottom to top, so y = 0 reads row 239.
    const uint8_t* src = pixels + (239 - y) * kDib24RowBytes;
    uint16_t* out = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(l.pixels) + y * l.pitch);
    for (int x = 0; x < 320; ++x) {
      const unsigned b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
      out[x] = is555 ? static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
                     : static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
  }
  dst.unlock();
  return 1;
}
