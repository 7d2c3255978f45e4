/*
 * Turns packed 16-bit canvas pixels into the BGRx, YUYV and I420 layouts other programs read. A
 * converter looks each pixel up in a WideningTable built beforehand, then either copies the
 * widened word or feeds its 8-bit channels to shared integer luma and chroma helpers. Nothing is
 * kept between calls; the caller owns dst and must size it from the stride, for I420 with
 * i420Size.
 */
#include "share/share_formats.h"

#include <cstring>

#include "output/preview_scaler.h"

// One entry per uint16_t value, so operator[] can index with any pixel and needs no range check.
WideningTable::WideningTable(PixelLayout layout) : layout_(layout), table_(65536) {
  for (uint32_t p = 0; p < 65536; ++p) table_[p] = widenPixel(static_cast<uint16_t>(p), layout);
}

void toBgrx(const uint16_t* src, int width, int height, const WideningTable& wide, uint8_t* dst,
            size_t strideBytes) {
  for (int y = 0; y < height; ++y) {
    const uint16_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* row = dst + static_cast<size_t>(y) * strideBytes;
    for (int x = 0; x < width; ++x) {
      const uint32_t v = wide[in[x]];
      std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
    }
  }
}

namespace {

uint32_t red(uint32_t v) { return (v >> 16) & 0xFF; }
uint32_t green(uint32_t v) { return (v >> 8) & 0xFF; }
uint32_t blue(uint32_t v) { return v & 0xFF; }

// The + 128 rounds to nearest before the shift. White gives (220 * 255 + 128) >> 8 = 219, plus 16
// is 235; black gives 16.
uint8_t lumaOf(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// Chroma of a block's colour sums over n pixels (n 1, 2 or 4): the formula
// of one pixel ((x + 128) >> 8) on the block's mean. Offset by 128 * 256 * n,
// the sums are never negative, so the shift by 8 + log2(n) floors as the
// division by 256 * n would.
void chromaOf(uint32_t r, uint32_t g, uint32_t b, uint32_t n, uint8_t& cb, uint8_t& cr) {
  const int32_t ri = static_cast<int32_t>(r), gi = static_cast<int32_t>(g), bi = static_cast<int32_t>(b);
  const int shift = n >= 4 ? 10 : n == 2 ? 9 : 8;
  // The extra 128 rounds, and the offset scales with n as the sums do. Either channel's factors
  // add up to 0, so a grey leaves only the offset: 32896 >> 8, 65792 >> 9 and 131584 >> 10 all
  // give 128.
  const int32_t offset = (128 * 256 + 128) << (shift - 8);
  cb = static_cast<uint8_t>((-38 * ri - 74 * gi + 112 * bi + offset) >> shift);
  cr = static_cast<uint8_t>((112 * ri - 94 * gi - 18 * bi + offset) >> shift);
}

}  // namespace

Ycc yccOf(uint32_t r, uint32_t g, uint32_t b) {
  Ycc c{lumaOf(r, g, b), 0, 0};
  chromaOf(r, g, b, 1, c.cb, c.cr);
  return c;
}

void toYuyv(const uint16_t* src, int width, int height, const WideningTable& wide, uint8_t* dst,
            size_t bytesPerLine) {
  for (int y = 0; y < height; ++y) {
    const uint16_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* out = dst + static_cast<size_t>(y) * bytesPerLine;
    for (int x = 0; x + 1 < width; x += 2, out += 4) {
      const uint32_t a = wide[in[x]], b = wide[in[x + 1]];
      out[0] = lumaOf(red(a), green(a), blue(a));
      out[2] = lumaOf(red(b), green(b), blue(b));
      // The sums go in undivided, so the pair's mean is rounded once, inside chromaOf.
      chromaOf(red(a) + red(b), green(a) + green(b), blue(a) + blue(b), 2, out[1], out[3]);
    }
  }
}

size_t i420Size(int height, size_t yStride) {
  const size_t rows = static_cast<size_t>(height), chromaRows = (rows + 1) / 2;
  // Four rows at stride 8 take 32 + 2 * 4 * 2 = 48 bytes; a fifth adds a luma row and one row to
  // both chroma planes, 64 in all.
  return yStride * rows + 2 * (yStride / 2) * chromaRows;
}

void toI420(const uint16_t* src, int width, int height, const WideningTable& wide, uint8_t* dst, size_t yStride) {
  const size_t w = static_cast<size_t>(width);
  const size_t cStride = yStride / 2;
  uint8_t* yPlane = dst;
  uint8_t* cbPlane = dst + yStride * static_cast<size_t>(height);
  uint8_t* crPlane = cbPlane + cStride * static_cast<size_t>((height + 1) / 2);
  for (int y = 0; y < height; ++y) {
    const uint16_t* in = src + static_cast<size_t>(y) * w;
    uint8_t* out = yPlane + static_cast<size_t>(y) * yStride;
    for (size_t x = 0; x < w; ++x) {
      const uint32_t v = wide[in[x]];
      out[x] = lumaOf(red(v), green(v), blue(v));
    }
  }
  for (int by = 0; by < height; by += 2) {
    const int rows = by + 1 < height ? 2 : 1;
    uint8_t* cb = cbPlane + static_cast<size_t>(by / 2) * cStride;
    uint8_t* cr = crPlane + static_cast<size_t>(by / 2) * cStride;
    for (int bx = 0; bx < width; bx += 2) {
      const int cols = bx + 1 < width ? 2 : 1;
      uint32_t r = 0, g = 0, b = 0;
      for (int dy = 0; dy < rows; ++dy)
        for (int dx = 0; dx < cols; ++dx) {
          const uint32_t v = wide[src[static_cast<size_t>(by + dy) * w + static_cast<size_t>(bx + dx)]];
          r += red(v);
          g += green(v);
          b += blue(v);
        }
      // rows * cols is 4 inside the picture, 2 along an odd edge and 1 in an odd corner, the three
      // counts chromaOf has a shift for.
      chromaOf(r, g, b, static_cast<uint32_t>(rows * cols), cb[bx / 2], cr[bx / 2]);
    }
  }
}
