#pragma once
#include <cstddef>
#include <cstdint>

// The pixel loops of the compositor as plain span functions, one table per
// implementation. Every table gives the same result, bit for bit, as the scalar
// reference; the frame operations (convertDib24, BlendOps, EffectOps) lock their
// frames and hand the pixels to the table that is active.
struct PixelKernels {
  // One row of 24-bit pixels (blue, green, red bytes) into n 16-bit pixels.
  // Reads exactly 3 * n bytes.
  void (*convertRow)(uint16_t* out, const uint8_t* bgr, size_t n, bool is555);
  // upper = blend(upper, lower) over n pixels; upper may equal lower.
  void (*crossFade)(uint16_t* upper, const uint16_t* lower, size_t n, unsigned mix, bool is555);
  void (*selfWeighted)(uint16_t* upper, const uint16_t* lower, size_t n, bool is555);
  void (*difference)(uint16_t* upper, const uint16_t* lower, size_t n, bool is555);
  void (*copy)(uint16_t* dst, const uint16_t* src, size_t n);
  void (*invert)(uint16_t* pixels, size_t n);
  // out[i] = in[2 i] for i < n: the 2:1 reduction of a row. Reads in[0 .. 2n);
  // out may equal in or lie before it.
  void (*halve)(uint16_t* out, const uint16_t* in, size_t n);
  // The echo's five steps over four separate spans: h2 = t; t = crossFade(t,
  // h1); t = crossFade(t, h0); h0 = h1; h1 = h2.
  void (*echo)(uint16_t* t, uint16_t* h0, uint16_t* h1, uint16_t* h2, size_t n, unsigned mix, bool is555);
};

// The implementations, defined by the kernel files that the build includes.
const PixelKernels& scalarKernels();
const PixelKernels& portableKernels();
const PixelKernels& sse2Kernels();
const PixelKernels& avx2Kernels();
const PixelKernels& avx512bwKernels();
