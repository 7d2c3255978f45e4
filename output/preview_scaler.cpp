#include "output/preview_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct Channels {
  uint32_t r, g, b;
};

Channels channelsOf(uint16_t p, PixelLayout layout) {
  if (layout == PixelLayout::Rgb555) {
    const uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    return {(r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2)};
  }
  const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
  return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// a to b by w / 256, two channels at a time in each half of the word.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t v = 256 - w;
  const uint32_t rb = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
  return rb | ag;
}

uint32_t* rowAt(uint32_t* out, size_t stride, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(y) * stride);
}

constexpr uint32_t kBlack = 0xFF000000u;

}  // namespace

uint32_t widenPixel(uint16_t pixel, PixelLayout layout) {
  const Channels c = channelsOf(pixel, layout);
  return kBlack | c.r << 16 | c.g << 8 | c.b;
}

uint32_t widenPixelRgba(uint16_t pixel, PixelLayout layout) {
  const Channels c = channelsOf(pixel, layout);
  return kBlack | c.b << 16 | c.g << 8 | c.r;
}

void widenRect(const Surface& src, const Rect& rect, uint32_t* out, bool rgba) {
  const PixelLayout layout = src.layout();
  for (int y = rect.top; y < rect.bottom; ++y) {
    const uint16_t* in = src.row(y) + rect.left;
    for (int x = 0; x < rect.width(); ++x) *out++ = rgba ? widenPixelRgba(in[x], layout) : widenPixel(in[x], layout);
  }
}

void boundOutputSize(int& width, int& height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  double factor = std::min({1.0, static_cast<double>(kMaxOutputSide) / width,
                            static_cast<double>(kMaxOutputSide) / height});
  const double pixels = static_cast<double>(width) * height * factor * factor;
  if (pixels > static_cast<double>(kMaxOutputPixels)) factor *= std::sqrt(static_cast<double>(kMaxOutputPixels) / pixels);
  if (factor >= 1.0) return;
  width = std::clamp(static_cast<int>(width * factor), 1, kMaxOutputSide);
  height = std::clamp(static_cast<int>(height * factor), 1, kMaxOutputSide);
}

bool PreviewScaler::scale(const Surface& src, const Rect& requested, uint32_t* out, int width, int height,
                          size_t stride, OutputFit fit, OutputFilter filter) {
  if (width <= 0 || height <= 0 || width > kMaxOutputSide || height > kMaxOutputSide ||
      int64_t{width} * height > kMaxOutputPixels)
    return false;
  const Rect rect{std::max(requested.left, 0), std::max(requested.top, 0), std::min(requested.right, src.width()),
                  std::min(requested.bottom, src.height())};
  const Rect dst = rect.empty() ? Rect{} : fittedRect(fit, rect.width(), rect.height(), width, height);
  // Black around the picture: rows above and below, then the sides.
  const int top = std::clamp(dst.top, 0, height), bottom = std::clamp(dst.bottom, 0, height);
  const int left = std::clamp(dst.left, 0, width), right = std::clamp(dst.right, 0, width);
  for (int y = 0; y < height; ++y) {
    uint32_t* row = rowAt(out, stride, y);
    if (y < top || y >= bottom || dst.empty()) {
      std::fill(row, row + width, kBlack);
      continue;
    }
    std::fill(row, row + left, kBlack);
    std::fill(row + right, row + width, kBlack);
  }
  if (dst.empty() || left >= right || top >= bottom) return true;
  sourceWidth_ = rect.width();
  sourceHeight_ = rect.height();
  source_.resize(static_cast<size_t>(sourceWidth_) * static_cast<size_t>(sourceHeight_));
  widenRect(src, rect, source_.data());
  if (filter == OutputFilter::Smooth)
    smooth(dst, out, width, height, stride);
  else
    nearest(dst, out, width, height, stride);
  return true;
}

// Target pixel i of a span of n takes source pixel floor((i + 1/2) * s / n):
// the source pixel under its centre, as a texture sampled at pixel centres
// gives. At a whole multiple k that is i / k exactly.
void PreviewScaler::nearest(const Rect& dst, uint32_t* out, int width, int height, size_t stride) {
  const int64_t n = dst.width(), m = dst.height();
  const int left = std::max(dst.left, 0), right = std::min(dst.right, width);
  columns_.resize(static_cast<size_t>(right - left));
  for (int x = left; x < right; ++x)
    columns_[static_cast<size_t>(x - left)] =
        static_cast<int32_t>(((2 * static_cast<int64_t>(x - dst.left) + 1) * sourceWidth_) / (2 * n));
  int previous = -1;
  const uint32_t* previousRow = nullptr;
  for (int y = std::max(dst.top, 0); y < std::min(dst.bottom, height); ++y) {
    const int sy = static_cast<int>(((2 * static_cast<int64_t>(y - dst.top) + 1) * sourceHeight_) / (2 * m));
    uint32_t* row = rowAt(out, stride, y) + left;
    // Rows that repeat a source row are copies of the row above.
    if (sy == previous) {
      std::memcpy(row, previousRow, columns_.size() * sizeof(uint32_t));
      continue;
    }
    const uint32_t* in = source_.data() + static_cast<size_t>(sy) * static_cast<size_t>(sourceWidth_);
    for (size_t i = 0; i < columns_.size(); ++i) row[i] = in[columns_[i]];
    previous = sy;
    previousRow = row;
  }
}

namespace {

// The two source samples around the centre of target pixel i of n, taken from
// s source pixels, and the weight of the second in 256ths; the edges repeat.
void samplePair(int64_t i, int64_t n, int s, int32_t& first, uint16_t& weight) {
  // Source position of the centre, less half a pixel, in 256ths.
  const int64_t pos = ((2 * i + 1) * s * 128) / n - 128;
  if (pos <= 0) {
    first = 0;
    weight = 0;
    return;
  }
  const int64_t whole = pos >> 8;
  if (whole >= s - 1) {
    first = s - 1;
    weight = 0;
    return;
  }
  first = static_cast<int32_t>(whole);
  weight = static_cast<uint16_t>(pos & 255);
}

}  // namespace

// Bilinear in two passes: every source row is scaled across once, then each
// target row mixes the two scaled rows around it.
void PreviewScaler::smooth(const Rect& dst, uint32_t* out, int width, int height, size_t stride) {
  const int64_t n = dst.width(), m = dst.height();
  const int left = std::max(dst.left, 0), right = std::min(dst.right, width);
  const size_t span = static_cast<size_t>(right - left);
  columns_.resize(span);
  weights_.resize(span);
  for (int x = left; x < right; ++x)
    samplePair(x - dst.left, n, sourceWidth_, columns_[static_cast<size_t>(x - left)],
               weights_[static_cast<size_t>(x - left)]);
  rows_.resize(span * static_cast<size_t>(sourceHeight_));
  for (int sy = 0; sy < sourceHeight_; ++sy) {
    const uint32_t* in = source_.data() + static_cast<size_t>(sy) * static_cast<size_t>(sourceWidth_);
    uint32_t* across = rows_.data() + static_cast<size_t>(sy) * span;
    for (size_t i = 0; i < span; ++i) {
      const int32_t c = columns_[i];
      const uint32_t w = weights_[i];
      across[i] = w ? mix(in[c], in[c + 1], w) : in[c];
    }
  }
  for (int y = std::max(dst.top, 0); y < std::min(dst.bottom, height); ++y) {
    int32_t sy = 0;
    uint16_t w = 0;
    samplePair(y - dst.top, m, sourceHeight_, sy, w);
    uint32_t* row = rowAt(out, stride, y) + left;
    const uint32_t* a = rows_.data() + static_cast<size_t>(sy) * span;
    if (w == 0) {
      std::memcpy(row, a, span * sizeof(uint32_t));
      continue;
    }
    const uint32_t* b = a + span;
    for (size_t i = 0; i < span; ++i) row[i] = mix(a[i], b[i], w);
  }
}
