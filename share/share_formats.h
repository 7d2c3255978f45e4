#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/pixel_layout.h"

// The pixel formats other programs take, made from the canvas's 16-bit
// pixels (packed rows of width pixels). Each channel widens to 8 bits as the
// output window widens it, so white stays 255.

// Every 16-bit value of one layout widened to 0xFFRRGGBB: a little-endian
// word is B, G, R, x in memory (BGRx). Made once per layout.
class WideningTable {
 public:
  explicit WideningTable(PixelLayout layout);
  PixelLayout layout() const { return layout_; }
  uint32_t operator[](uint16_t pixel) const { return table_[pixel]; }

 private:
  PixelLayout layout_;
  std::vector<uint32_t> table_;
};

// BGRx rows strideBytes apart (at least width * 4).
void toBgrx(const uint16_t* src, int width, int height, const WideningTable& wide, uint8_t* dst,
            size_t strideBytes);

// Y'CbCr of BT.601 at limited range (Y' 16 .. 235, Cb and Cr 16 .. 240), the
// matrix cameras and their readers assume at these sizes.
struct Ycc {
  uint8_t y, cb, cr;
};
Ycc yccOf(uint32_t r, uint32_t g, uint32_t b);

// YUYV 4:2:2 (Y0 Cb Y1 Cr per pair of pixels), rows bytesPerLine apart (at
// least width * 2). The width must be even; each pair's chroma is that of
// the pair's mean colour.
void toYuyv(const uint16_t* src, int width, int height, const WideningTable& wide, uint8_t* dst,
            size_t bytesPerLine);

// I420 (planar Y, then Cb and Cr at half width and height, rounded up),
// the Y rows yStride apart and the chroma rows yStride / 2. Each chroma
// sample is that of the mean colour of its 2 x 2 block (or of the pixels of
// the block inside an odd picture's last row or column).
void toI420(const uint16_t* src, int width, int height, const WideningTable& wide, uint8_t* dst, size_t yStride);
// The bytes toI420 writes for a picture of that height and Y stride.
size_t i420Size(int height, size_t yStride);
