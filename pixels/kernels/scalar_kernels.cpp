// The pixel loops written straight from their formulas, one pixel at a time.
// They are the reference every vector path is tested against.
#include "pixels/kernels/pixel_kernels.h"

namespace {

struct Fields {
  unsigned r, g, b;
};

// The mask on red matters in Rgb555, where the unused bit 15 would otherwise end up in the field.
Fields split(uint16_t p, bool is555) {
  if (is555) return {(p >> 10) & 31u, (p >> 5) & 31u, p & 31u};
  return {(p >> 11) & 31u, (p >> 5) & 63u, p & 31u};
}

// Nothing is masked here, so a field wider than its place would spill into its neighbour.
uint16_t join(Fields f, bool is555) {
  if (is555) return static_cast<uint16_t>(f.r << 10 | f.g << 5 | f.b);
  return static_cast<uint16_t>(f.r << 11 | f.g << 5 | f.b);
}

unsigned absDiff(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

void convertRow(uint16_t* out, const uint8_t* bgr, size_t n, bool is555) {
  for (size_t x = 0; x < n; ++x) {
    const unsigned b = bgr[3 * x], g = bgr[3 * x + 1], r = bgr[3 * x + 2];
    // Low bits are cut off, not rounded: r 8, g 128, b 255 give 1 << 11 | 32 << 5 | 31 = 0x0C1F in
    // Rgb565.
    out[x] = is555 ? static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
                   : static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
  }
}

// m must lie in 0..31, as 31 - m is unsigned. The weights add up to 31 but the sum is divided by
// 32, so two fields of 31 give 961 >> 5 = 30.
void crossFade(uint16_t* upper, const uint16_t* lower, size_t n, unsigned m, bool is555) {
  for (size_t j = 0; j < n; ++j) {
    const Fields u = split(upper[j], is555), l = split(lower[j], is555);
    Fields o;
    o.r = (u.r * m + l.r * (31 - m)) >> 5;
    o.b = (u.b * m + l.b * (31 - m)) >> 5;
    if (is555) {
      o.g = (u.g * m + l.g * (31 - m)) >> 5;
    } else {
      // Green blends only its top five bits and leaves bit 0 clear: 63 over 0 at m = 16 gives 31 *
      // 32 >> 6 = 15, stored as 30.
      const unsigned a = u.g >> 1, b = l.g >> 1;
      o.g = ((a * 2 * m + b * (63 - 2 * m)) >> 6) << 1;
    }
    upper[j] = join(o, is555);
  }
}

// Each upper field is its own weight, so 0 lets lower through almost whole, while 31 gives 30
// whatever lower holds.
void selfWeighted(uint16_t* upper, const uint16_t* lower, size_t n, bool is555) {
  for (size_t j = 0; j < n; ++j) {
    const Fields u = split(upper[j], is555), l = split(lower[j], is555);
    Fields o;
    o.r = (u.r * u.r + l.r * (31 - u.r)) >> 5;
    o.b = (u.b * u.b + l.b * (31 - u.b)) >> 5;
    o.g = is555 ? (u.g * u.g + l.g * (31 - u.g)) >> 5 : (u.g * u.g + l.g * (63 - u.g)) >> 6;
    upper[j] = join(o, is555);
  }
}

void difference(uint16_t* upper, const uint16_t* lower, size_t n, bool is555) {
  for (size_t j = 0; j < n; ++j) {
    const Fields u = split(upper[j], is555), l = split(lower[j], is555);
    upper[j] = join(Fields{absDiff(u.r, l.r), absDiff(u.g, l.g), absDiff(u.b, l.b)}, is555);
  }
}

void copy(uint16_t* dst, const uint16_t* src, size_t n) {
  for (size_t j = 0; j < n; ++j) dst[j] = src[j];
}

void invert(uint16_t* pixels, size_t n) {
  for (size_t j = 0; j < n; ++j) pixels[j] = static_cast<uint16_t>(~pixels[j]);
}

void halve(uint16_t* out, const uint16_t* in, size_t n) {
  // Ascending order lets out equal in: in[2 * i] is read before a write can reach it.
  for (size_t i = 0; i < n; ++i) out[i] = in[2 * i];
}

// The echo as its five steps, one after the other.
void echo(uint16_t* t, uint16_t* h0, uint16_t* h1, uint16_t* h2, size_t n, unsigned m, bool is555) {
  // h2 saves the unblended t, which ends up in h1; h0 must be blended before h1 overwrites it.
  copy(h2, t, n);
  crossFade(t, h1, n, m, is555);
  crossFade(t, h0, n, m, is555);
  copy(h0, h1, n);
  copy(h1, h2, n);
}

constexpr PixelKernels kScalar{convertRow, crossFade, selfWeighted, difference, copy, invert, halve, echo};

}  // namespace

const PixelKernels& scalarKernels() { return kScalar; }
