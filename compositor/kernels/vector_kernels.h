#pragma once
// The vector pixel loops, written once over an instruction-set description and
// compiled once per target by the file that includes this header (the AVX2 one
// with -mavx2). That file first defines, in an anonymous namespace, a struct
// Isa with:
//   kBytes                 register width in bytes (16 or 32)
//   U16, U8                GCC vector types of that width
//   subSat(a, b)           16-bit lanes, unsigned saturation at 0
//   unpackLo8/Hi8(a, b)    interleave the low/high 8 bytes of each 16-byte lane
//   unpackLo64/Hi64(a, b)  the low/high 8 bytes of a and b, per 16-byte lane
//   load3(p, x0, x1, x2)   3 * kBytes bytes; each 16-byte lane k of x0, x1, x2
//                          holds bytes 48k..48k+47, in that order
//   storeWords(out, lo, hi) the results of per-lane unpackLo8/Hi8 words, in
//                          pixel order
//
// Everything here has internal linkage: the same source compiled with other
// target flags must not be merged by the linker into the slower file's calls.
// For the same reason the header uses no library inline functions.
#include <cstddef>
#include <cstdint>

#include "compositor/kernels/pixel_kernels.h"

namespace {

template <class V>
V loadv(const uint8_t* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
void storev(uint16_t* p, V v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// The one tail mechanism of all kernels: step handles kStep pixels; the last
// n % kStep pixels go through zero-filled copies on the stack, so no step reads
// or writes outside the spans it was given. kSrcBytes is the bytes a pixel
// takes in the second span (0 when there is none).
template <size_t kStep, size_t kSrcBytes, class Step>
inline void forEachStep(uint16_t* dst, const uint8_t* src, size_t n, const Step& step) {
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) step(dst + i, kSrcBytes ? src + i * kSrcBytes : src);
  const size_t rest = n - i;
  if (rest == 0) return;
  uint16_t d[kStep] = {};
  uint8_t s[kStep * kSrcBytes + 1] = {};
  __builtin_memcpy(d, dst + i, rest * 2);
  if (kSrcBytes) __builtin_memcpy(s, src + i * kSrcBytes, rest * kSrcBytes);
  step(d, s);
  __builtin_memcpy(dst + i, d, rest * 2);
}

const uint8_t* bytesOf(const uint16_t* p) { return reinterpret_cast<const uint8_t*>(p); }

template <class Isa>
struct VectorKernels {
  using U16 = typename Isa::U16;
  using U8 = typename Isa::U8;
  static constexpr size_t kLanes = Isa::kBytes / 2;

  static U16 splat(unsigned v) { return U16{} + static_cast<uint16_t>(v); }

  // One perfect shuffle of 48 bytes per 16-byte lane: byte q goes to 2q for
  // q < 24 and to 2(q - 24) + 1 otherwise. Four of them move byte 3i + k to
  // 16k + i (since 16 * 3 = 1 mod 47), which sorts 16 packed pixels into their
  // blue, green and red bytes.
  static void perfectShuffle(U8& x0, U8& x1, U8& x2) {
    const U8 n0 = Isa::unpackLo8(x0, Isa::unpackHi64(x1, x1));
    const U8 n1 = Isa::unpackHi8(x0, Isa::unpackLo64(x2, x2));
    const U8 n2 = Isa::unpackHi8(Isa::unpackLo64(x1, x1), x2);
    x0 = n0;
    x1 = n1;
    x2 = n2;
  }

  template <bool k555>
  static U16 packConverted(U16 br, U16 g) {
    // br holds blue in its low byte and the masked red in its high byte.
    if constexpr (k555) return ((br >> 1) & 0x7C00) | ((br >> 3) & 0x001F) | (g << 2);
    else return (br & 0xF800) | ((br >> 3) & 0x001F) | (g << 3);
  }

  template <bool k555>
  static void convertRow(uint16_t* out, const uint8_t* bgr, size_t n) {
    // 16 pixels per 16-byte lane.
    forEachStep<Isa::kBytes, 3>(out, bgr, n, [](uint16_t* d, const uint8_t* s) {
      U8 b, g, r;
      Isa::load3(s, b, g, r);
      for (int k = 0; k < 4; ++k) perfectShuffle(b, g, r);
      const U8 zero{};
      const U8 rm = r & 0xF8;
      const U8 gm = g & (k555 ? 0xF8 : 0xFC);
      const U16 lo = packConverted<k555>(U16(Isa::unpackLo8(b, rm)), U16(Isa::unpackLo8(gm, zero)));
      const U16 hi = packConverted<k555>(U16(Isa::unpackHi8(b, rm)), U16(Isa::unpackHi8(gm, zero)));
      Isa::storeWords(d, lo, hi);
    });
  }

  static void convertRowAny(uint16_t* out, const uint8_t* bgr, size_t n, bool is555) {
    if (is555) convertRow<true>(out, bgr, n);
    else convertRow<false>(out, bgr, n);
  }

  // Runs op(u, l) -> result over the two spans.
  template <class Op>
  static void blend(uint16_t* upper, const uint16_t* lower, size_t n, const Op& op) {
    forEachStep<kLanes, 2>(upper, bytesOf(lower), n, [&op](uint16_t* d, const uint8_t* s) {
      storev(d, op(loadv<U16>(bytesOf(d)), loadv<U16>(s)));
    });
  }

  // (u*w + l*(full - w)) >> shift on extracted fields.
  static U16 weigh(U16 u, U16 l, U16 w, U16 wc, int shift) { return (u * w + l * wc) >> shift; }

  static void crossFade(uint16_t* upper, const uint16_t* lower, size_t n, unsigned m, bool is555) {
    const U16 w = splat(m), wc = splat(31 - m), w2 = splat(2 * m), w2c = splat(63 - 2 * m);
    if (is555) {
      blend(upper, lower, n, [=](U16 u, U16 l) {
        return weigh((u >> 10) & 31, (l >> 10) & 31, w, wc, 5) << 10 |
               weigh((u >> 5) & 31, (l >> 5) & 31, w, wc, 5) << 5 | weigh(u & 31, l & 31, w, wc, 5);
      });
    } else {
      // Only the top five bits of each green take part, at weight 2M of 63.
      blend(upper, lower, n, [=](U16 u, U16 l) {
        return weigh(u >> 11, l >> 11, w, wc, 5) << 11 |
               weigh((u >> 6) & 31, (l >> 6) & 31, w2, w2c, 6) << 6 | weigh(u & 31, l & 31, w, wc, 5);
      });
    }
  }

  // (u*u + l*(full - u)) >> shift: each field weighs itself.
  static U16 self(U16 u, U16 l, uint16_t full, int shift) { return (u * u + l * (splat(full) - u)) >> shift; }

  static void selfWeighted(uint16_t* upper, const uint16_t* lower, size_t n, bool is555) {
    if (is555) {
      blend(upper, lower, n, [](U16 u, U16 l) {
        return self((u >> 10) & 31, (l >> 10) & 31, 31, 5) << 10 |
               self((u >> 5) & 31, (l >> 5) & 31, 31, 5) << 5 | self(u & 31, l & 31, 31, 5);
      });
    } else {
      blend(upper, lower, n, [](U16 u, U16 l) {
        return self(u >> 11, l >> 11, 31, 5) << 11 | self((u >> 5) & 63, (l >> 5) & 63, 63, 6) << 5 |
               self(u & 31, l & 31, 31, 5);
      });
    }
  }

  // |u - l| on the masked field bits in place: one of the two saturating
  // differences is 0.
  static U16 absField(U16 u, U16 l, uint16_t mask) {
    const U16 a = u & mask, b = l & mask;
    return Isa::subSat(a, b) | Isa::subSat(b, a);
  }

  static void difference(uint16_t* upper, const uint16_t* lower, size_t n, bool is555) {
    const uint16_t red = is555 ? 0x7C00 : 0xF800, green = is555 ? 0x03E0 : 0x07E0;
    blend(upper, lower, n, [=](U16 u, U16 l) {
      return absField(u, l, red) | absField(u, l, green) | absField(u, l, 0x001F);
    });
  }

  static void copy(uint16_t* dst, const uint16_t* src, size_t n) {
    blend(dst, src, n, [](U16, U16 s) { return s; });
  }

  static void invert(uint16_t* pixels, size_t n) {
    forEachStep<kLanes, 0>(pixels, nullptr, n,
                           [](uint16_t* d, const uint8_t*) { storev(d, ~loadv<U16>(bytesOf(d))); });
  }

  static constexpr PixelKernels table{convertRowAny, crossFade, selfWeighted, difference, copy, invert};
};

}  // namespace
