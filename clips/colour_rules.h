#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "pixels/pixel_layout.h"

// How a decoded picture's colours are read and which way up it is shown: plain
// decisions, kept apart from the readers that act on them.

// YUV-to-RGB matrices, numbered by their ITU-T H.273 matrix_coefficients code
// (the numbers streams carry them by).
enum class ColourMatrix : int {
  Bt709 = 1,
  Fcc = 4,
  Bt470bg = 5,
  Smpte170m = 6,
  Smpte240m = 7,
  Bt2020Ncl = 9,
};

// What a decoded picture says about its colours.
struct SourceColour {
  enum class Kind { Yuv, JpegYuv, Rgb };  // JpegYuv: the JPEG formats and codecs
  enum class Range { Unspecified, Limited, Full };
  Kind kind = Kind::Yuv;
  int matrixCode = 2;  // as tagged (H.273); 2 is unspecified
  Range range = Range::Unspecified;
  int lines = 0;  // stored picture height
};

struct ColourReading {
  bool useMatrix = true;  // false: RGB, copied through
  ColourMatrix matrix = ColourMatrix::Smpte170m;
  bool fullRange = false;
};

// Tagged matrices and ranges are taken as tagged; untagged ones follow the
// players' rule (see the definition). RGB sources take no matrix.
ColourReading readColour(const SourceColour& source);

// Which way a picture is shown, from its display matrix: transposed (a quarter
// turn), then mirrored left to right and/or top to bottom on the screen.
struct Orientation {
  bool transpose = false;
  bool flipX = false;
  bool flipY = false;
  bool operator==(const Orientation&) const = default;
  bool upright() const { return !transpose && !flipX && !flipY; }
};

// The orientation of a display matrix in the layout streams carry it: nine
// 32-bit values, row by row, a point (x, y) shown at (m0 x + m3 y + m6,
// m1 x + m4 y + m7) in 16.16 fixed point. Turns that are no multiple of a
// quarter snap to the nearest one; a matrix that maps nothing is upright.
Orientation orientationOf(const std::array<int32_t, 9>& m);

// The picture size to scale a source into so that, once oriented, it is
// width x height: the sides swap under a transpose.
inline int scaledWidth(Orientation o, int width, int height) { return o.transpose ? height : width; }
inline int scaledHeight(Orientation o, int width, int height) { return o.transpose ? width : height; }

// Writes the width x height picture (rows packed) into dst as shown in the
// orientation; src holds it as scaled (scaledWidth x scaledHeight, packed).
void orientPixels(const uint16_t* src, uint16_t* dst, int width, int height, Orientation o);

// Alpha: a picture with transparency is shown over black, everywhere. Straight
// (not premultiplied) 8-bit R, G, B, A in; each colour times its alpha.
void rgbaOverBlack(const uint8_t* rgba, size_t count, uint16_t* dst, PixelLayout layout);
// The same into three-byte B, G, R pixels.
void rgbaOverBlackBgr24(const uint8_t* rgba, size_t count, uint8_t* bgr);
