#pragma once
#include <cstdint>
#include <cstring>

// The header in front of a decoded frame: the 40-byte BITMAPINFOHEADER, with
// the pixel rows right after it (no colour table). A positive height means the
// rows are stored bottom row first.
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

inline constexpr int kDibHeaderBytes = 40;
// The AVI clips' frames: 320 x 240 by design, whatever the canvas.
inline constexpr int kDibWidth = 320;
inline constexpr int kDibHeight = 240;
inline constexpr int kDib24RowBytes = kDibWidth * 3;
inline constexpr int kDib24Bytes = kDibHeaderBytes + kDibHeight * kDib24RowBytes;

// Reads the header of a packed DIB without assuming its alignment.
inline BitmapInfoHeader readDibHeader(const uint8_t* dib) {
  BitmapInfoHeader h;
  std::memcpy(&h, dib, sizeof h);
  return h;
}
