#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/output_fit.h"
#include "pixels/rect.h"
#include "pixels/surface.h"

// 16-bit pixels widened to 32-bit 0xFFRRGGBB (QImage's RGB32), each channel
// by repeating its top bits in the low ones, so full white stays 255 and the
// window's own 16-bit drawing gives the same colours.
uint32_t widenPixel(uint16_t pixel, PixelLayout layout);
// The same with the bytes in R, G, B, A order in memory (for an RGBA texture).
uint32_t widenPixelRgba(uint16_t pixel, PixelLayout layout);
// Widens the rectangle of the surface into rows of rect.width() pixels.
void widenRect(const Surface& src, const Rect& rect, uint32_t* out, bool rgba = false);

// Design note: the largest picture the software output makes is 8192 a side
// and the pixels of 3840 x 2160, what it scales in good time each frame; a
// window larger than that is shown from a picture of the bounded size,
// stretched on the way to the screen. The OpenGL output has no such bound.
inline constexpr int kMaxOutputSide = 8192;
inline constexpr int64_t kMaxOutputPixels = int64_t{3840} * 2160;
// The size within both bounds, of the same aspect as width x height (each at
// least 1).
void boundOutputSize(int& width, int& height);

// The software output: the preview scaled into a 32-bit picture of any size
// with the output's fit and filter, black where the picture does not reach.
// Keeps its buffers between frames, so a frame allocates nothing once the
// size stays.
class PreviewScaler {
 public:
  // Scales rect of src into out (width x height pixels, rows strideBytes
  // apart, 0xFFRRGGBB). false, with nothing written, for a size past the
  // bounds above.
  bool scale(const Surface& src, const Rect& rect, uint32_t* out, int width, int height, size_t strideBytes,
             OutputFit fit, OutputFilter filter);

 private:
  void nearest(const Rect& dst, uint32_t* out, int width, int height, size_t stride);
  void smooth(const Rect& dst, uint32_t* out, int width, int height, size_t stride);

  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  std::vector<uint32_t> source_;   // the widened source rows
  std::vector<int32_t> columns_;   // per target column: source column (nearest) or pair start (smooth)
  std::vector<uint16_t> weights_;  // per target column: weight of the right neighbour, 0..256
  std::vector<uint32_t> rows_;     // smooth: the source rows scaled across, one per source row
};
