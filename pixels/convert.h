#pragma once
#include <cstdint>

#include "pixels/surface.h"

// Converts a packed bottom-up 24-bit 320 x 240 DIB (40-byte header, then 240
// rows of 960 bytes in blue, green, red order) into dst in dst's layout, low
// bits truncated. Honours any destination pitch of 640 bytes or more and reads
// nothing past the last source byte. Returns 0 (dst untouched) without a
// source or when dst cannot be locked.
int convertDib24(const uint8_t* dib, PixelFrame& dst);
