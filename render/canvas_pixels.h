#pragma once
#include <cstdint>

#include "pixels/pixel_layout.h"

// One row of 16-bit canvas pixels as 8-bit channels, each widened by repeating
// its top bits (0x1F becomes 0xFF, 0 stays 0), so the top five (six) bits of
// every channel are the canvas pixel's and a decoder's output gives it back
// exactly. Byte order B, G, R, 0 (FFmpeg's bgr0) or R, G, B, 255 (rgba).
void canvasRowToBgr0(const uint16_t* src, int width, PixelLayout layout, uint8_t* dst);
void canvasRowToRgba(const uint16_t* src, int width, PixelLayout layout, uint8_t* dst);

// The 16-bit pixel whose widened channels are these (the inverse of the
// above: the top bits of each channel).
uint16_t canvasPixelOf(uint8_t r, uint8_t g, uint8_t b, PixelLayout layout);
