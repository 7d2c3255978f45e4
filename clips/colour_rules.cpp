#include "clips/colour_rules.h"

#include <cstdlib>

// Design note: untagged sources follow the rule most players share: a
// picture of 720 lines or more is BT.709 (HD), a shorter one BT.601 (SD),
// counted on the lines as stored (before any turn of its display matrix).
// Untagged range is limited for YUV and full for the JPEG formats and codecs;
// RGB (stills, GIFs, RGB codecs) takes no matrix at all. A tag that names a
// matrix with no YUV-to-RGB conversion of its own here (YCgCo, ICtCp, the
// chromaticity-derived ones) counts as untagged; BT.2020 constant luminance
// is read with the non-constant matrix, its nearest.
ColourReading readColour(const SourceColour& source) {
  ColourReading r;
  if (source.kind == SourceColour::Kind::Rgb) {
    r.useMatrix = false;
    r.fullRange = true;
    return r;
  }
  switch (source.matrixCode) {
    case 1: r.matrix = ColourMatrix::Bt709; break;
    case 4: r.matrix = ColourMatrix::Fcc; break;
    case 5: r.matrix = ColourMatrix::Bt470bg; break;
    case 6: r.matrix = ColourMatrix::Smpte170m; break;
    case 7: r.matrix = ColourMatrix::Smpte240m; break;
    case 9:
    case 10: r.matrix = ColourMatrix::Bt2020Ncl; break;
    default:
      r.matrix = source.lines >= 720 ? ColourMatrix::Bt709 : ColourMatrix::Smpte170m;
      break;
  }
  switch (source.range) {
    case SourceColour::Range::Limited: r.fullRange = false; break;
    case SourceColour::Range::Full: r.fullRange = true; break;
    case SourceColour::Range::Unspecified:
      r.fullRange = source.kind == SourceColour::Kind::JpegYuv;
      break;
  }
  return r;
}

Orientation orientationOf(const std::array<int32_t, 9>& m) {
  // Where the source's x and y axes point on the screen.
  const int64_t xToX = m[0], xToY = m[1], yToX = m[3], yToY = m[4];
  Orientation o;
  const int64_t straight = std::llabs(xToX) + std::llabs(yToY);
  const int64_t turned = std::llabs(xToY) + std::llabs(yToX);
  if (straight == 0 && turned == 0) return o;
  if (turned > straight) {
    // The source's rows run down the screen: x follows the source's y.
    o.transpose = true;
    o.flipX = yToX < 0;
    o.flipY = xToY < 0;
  } else {
    o.flipX = xToX < 0;
    o.flipY = yToY < 0;
  }
  return o;
}

void orientPixels(const uint16_t* src, uint16_t* dst, int width, int height, Orientation o) {
  const int sw = scaledWidth(o, width, height);
  for (int y = 0; y < height; ++y) {
    const int ty = o.flipY ? height - 1 - y : y;
    uint16_t* row = dst + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int tx = o.flipX ? width - 1 - x : x;
      // Under a transpose the screen's x is the scaled picture's row.
      const size_t at = o.transpose ? static_cast<size_t>(tx) * sw + ty
                                    : static_cast<size_t>(ty) * sw + tx;
      row[x] = src[at];
    }
  }
}

// Design note: transparency shows black, not the panel's background picture
// nor the layers below. A clip's picture is a whole layer that the blend modes
// then mix with the others, and black is where the default self-weighted
// blend and the difference show the layer below unchanged (almost, for the
// former); it is also what an empty movie buffer holds. The same rule holds
// for every source with alpha (movies, stills, GIFs, compressed AVIs).
namespace {

// Colour times alpha, rounded to the nearest 8-bit level; the field then takes
// its top bits as every 24-bit conversion here does.
inline unsigned over(unsigned c, unsigned a) { return (c * a + 127) / 255; }

}  // namespace

void rgbaOverBlack(const uint8_t* rgba, size_t count, uint16_t* dst, PixelLayout layout) {
  const bool l565 = layout == PixelLayout::Rgb565;
  for (size_t i = 0; i < count; ++i, rgba += 4) {
    const unsigned a = rgba[3];
    const unsigned r = over(rgba[0], a), g = over(rgba[1], a), b = over(rgba[2], a);
    dst[i] = l565 ? static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))
                  : static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
  }
}

void rgbaOverBlackBgr24(const uint8_t* rgba, size_t count, uint8_t* bgr) {
  for (size_t i = 0; i < count; ++i, rgba += 4, bgr += 3) {
    const unsigned a = rgba[3];
    bgr[0] = static_cast<uint8_t>(over(rgba[2], a));
    bgr[1] = static_cast<uint8_t>(over(rgba[1], a));
    bgr[2] = static_cast<uint8_t>(over(rgba[0], a));
  }
}
