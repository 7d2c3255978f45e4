#pragma once
// The vector pixel loops, written once over an instruction-set description and
// compiled once per target by the file that includes this header (the AVX2 one
// with -mavx2). That file first defines, in an anonymous namespace, a struct
// Isa with:
//   kBytes                 register width in bytes (16 or 32)
//   U16, U8                GCC vector types of that width
//   subSat(a, b)           16-bit lanes, unsigned saturation at 0
//   kMulHi, mulHi(a, b)    whether it has a native high-half 16-bit multiply,
//                          and that multiply (the kernels use shifts without)
//   unpackLo8/Hi8(a, b)    interleave the low/high 8 bytes of each 16-byte lane
//   unpackLo64/Hi64(a, b)  the low/high 8 bytes of a and b, per 16-byte lane
//   load3(p, x0, x1, x2)   3 * kBytes bytes; each 16-byte lane k of x0, x1, x2
//                          holds bytes 48k..48k+47, in that order
//   storeWords(out, lo, hi) the results of per-lane unpackLo8/Hi8 words, in
//                          pixel order
// and, when it has a faster conversion than the shuffles below,
//   kConvertPixels, convertStep<k555>(out, bgr)  reading 3 * kConvertPixels bytes
// and, when it multiplies byte pairs (SSSE3 and later),
//   kBytePairs = true, maddubs(a, b)  per 16-bit lane a.lo*b.lo + a.hi*b.hi,
//                          a's bytes unsigned, b's signed
//   packus(a, b)           16-bit lanes of a then b to bytes, per 16-byte lane
//   shuffleBytes(a, idx)   byte shuffle within each 16-byte lane
//   selectBytes(m, a, b)   a's bytes where m's top bit is set, else b's
//
// Everything here has internal linkage: the same source compiled with other
// target flags must not be merged by the linker into the slower file's calls.
// For the same reason the header uses no library inline functions.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "pixels/kernels/pixel_kernels.h"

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

// forEachStep for four spans of n pixels each, all read and written.
template <size_t kStep, class Step>
inline void forEachStep4(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, size_t n, const Step& step) {
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) step(a + i, b + i, c + i, d + i);
  const size_t rest = n - i;
  if (rest == 0) return;
  uint16_t ta[kStep] = {}, tb[kStep] = {}, tc[kStep] = {}, td[kStep] = {};
  uint16_t* spans[] = {a + i, b + i, c + i, d + i};
  uint16_t* copies[] = {ta, tb, tc, td};
  for (int k = 0; k < 4; ++k) __builtin_memcpy(copies[k], spans[k], rest * 2);
  step(ta, tb, tc, td);
  for (int k = 0; k < 4; ++k) __builtin_memcpy(spans[k], copies[k], rest * 2);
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
    if constexpr (requires { Isa::kConvertPixels; }) {
      forEachStep<Isa::kConvertPixels, 3>(out, bgr, n, [](uint16_t* d, const uint8_t* s) {
        Isa::template convertStep<k555>(d, s);
      });
      return;
    }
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

  // (u*w + l*wc) >> 5 on the blue field, extracted at bit 0.
  static U16 weighBlue(U16 u, U16 l, U16 w, U16 wc) { return ((u & 31) * w + (l & 31) * wc) >> 5; }

  // The other fields stay in place: with the weights pre-shifted so that the
  // field's own shift and the 16 bits mulHi drops leave the product exactly at
  // the field's position, (u*w + l*wc) comes out scaled so that masking it is
  // the final >> 5 (or >> 6) and the shift back. Exact, since the weighted
  // sums stay below 2^16 at their scaled positions; and it spares the vector
  // shifts, which are the scarce operation here.
  static U16 weighInPlace(U16 u, U16 l, uint16_t mask, U16 w, U16 wc) {
    return (Isa::mulHi(u & mask, w) + Isa::mulHi(l & mask, wc)) & mask;
  }

  // (u*w + l*(full - w)) >> shift on extracted fields.
  static U16 weigh(U16 u, U16 l, U16 w, U16 wc, int shift) { return (u * w + l * wc) >> shift; }

  // The cross-fade variants below hand run() the register operation of one
  // level and layout, so that the echo can chain two of them in one pass.
  template <class Run>
  static void crossFadeByShifts(unsigned m, bool is555, const Run& run) {
    const U16 w = splat(m), wc = splat(31 - m), w2 = splat(2 * m), w2c = splat(63 - 2 * m);
    if (is555) {
      run([=](U16 u, U16 l) {
        return weigh((u >> 10) & 31, (l >> 10) & 31, w, wc, 5) << 10 |
               weigh((u >> 5) & 31, (l >> 5) & 31, w, wc, 5) << 5 | weighBlue(u, l, w, wc);
      });
    } else {
      run([=](U16 u, U16 l) {
        return weigh(u >> 11, l >> 11, w, wc, 5) << 11 |
               weigh((u >> 6) & 31, (l >> 6) & 31, w2, w2c, 6) << 6 | weighBlue(u, l, w, wc);
      });
    }
  }

  static constexpr bool hasBytePairs() {
    if constexpr (requires { Isa::kBytePairs; }) return Isa::kBytePairs;
    return false;
  }

  // A register whose even 16-bit lanes hold even and odd ones odd.
  static U16 alternating(uint16_t even, uint16_t odd) {
    U16 v{};
    for (size_t i = 0; i < kLanes; ++i) v[i] = i % 2 ? odd : even;
    return v;
  }

  // Each 16-bit lane's low byte in both its bytes.
  static U8 lowByteTwice() {
    U8 v{};
    for (size_t i = 0; i < Isa::kBytes; ++i) v[i] = static_cast<uint8_t>((i % 16) & ~size_t{1});
    return v;
  }

  // The cross-fade of red and blue on byte pairs. Interleaving the bytes of u
  // and l gives, per pixel, a word of the two low bytes (blue at bits 0..4 of
  // each) and one of the two high bytes (red at bits 3..7, or 2..6 for
  // Rgb555). One multiply of byte pairs by (M, 31 - M) then gives each sum:
  // the blue sum itself, the red one times 8 (or 4), so that >> 5 leaves the
  // blue field and, once its low bits are masked, the red field in place in
  // its byte. The words packed back to bytes are the pixels' red and blue.
  template <bool k555>
  static U16 redBlueByPairs(U16 u, U16 l, U16 fieldMask, U8 weights) {
    const U16 lo = Isa::maddubs(Isa::unpackLo8(U8(u), U8(l)) & U8(fieldMask), weights) >> 5;
    const U16 hi = Isa::maddubs(Isa::unpackHi8(U8(u), U8(l)) & U8(fieldMask), weights) >> 5;
    return U16(Isa::packus(lo, hi)) & (k555 ? 0x7C1F : 0xF81F);
  }

  template <class Run>
  static void crossFadeByPairs(unsigned m, bool is555, const Run& run) {
    const U8 weights = U8(splat(m | (31 - m) << 8));
    const U16 w11 = splat(m << 11), wc11 = splat((31 - m) << 11);
    if (is555) {
      const U16 fieldMask = alternating(0x1F1F, 0x7C7C);
      run([=](U16 u, U16 l) {
        return redBlueByPairs<true>(u, l, fieldMask, weights) | weighInPlace(u, l, 0x03E0, w11, wc11);
      });
    } else {
      const U16 fieldMask = alternating(0x1F1F, 0xF8F8);
      const U16 g10 = splat((2 * m) << 10), gc10 = splat((63 - 2 * m) << 10);
      run([=](U16 u, U16 l) {
        return redBlueByPairs<false>(u, l, fieldMask, weights) | weighInPlace(u, l, 0x07C0, g10, gc10);
      });
    }
  }

  template <class Run>
  static void withCrossFade(unsigned m, bool is555, const Run& run) {
    if constexpr (hasBytePairs()) {
      crossFadeByPairs(m, is555, run);
      return;
    }
    if constexpr (!Isa::kMulHi) {
      crossFadeByShifts(m, is555, run);
      return;
    }
    const U16 w = splat(m), wc = splat(31 - m);
    if (is555) {
      // Red at bit 10 times M << 11 gives the sum << 5 (below 2^15); green at
      // bit 5 times M << 11 gives the sum itself.
      const U16 w11 = splat(m << 11), wc11 = splat((31 - m) << 11);
      run([=](U16 u, U16 l) {
        return weighInPlace(u, l, 0x7C00, w11, wc11) | weighInPlace(u, l, 0x03E0, w11, wc11) |
               weighBlue(u, l, w, wc);
      });
    } else {
      // Red at bit 11 times M << 11 gives the sum << 6; the top five green
      // bits at bit 6 times 2M << 10 give the sum of weights 2M and 63 - 2M,
      // whose >> 6 << 6 keeps the lowest green bit 0. (Sharing red's and
      // blue's registers, as selfRedBlue565 does, measured slower on SSE2.)
      const U16 w11 = splat(m << 11), wc11 = splat((31 - m) << 11);
      const U16 g10 = splat((2 * m) << 10), gc10 = splat((63 - 2 * m) << 10);
      run([=](U16 u, U16 l) {
        return weighInPlace(u, l, 0xF800, w11, wc11) | weighInPlace(u, l, 0x07C0, g10, gc10) |
               weighBlue(u, l, w, wc);
      });
    }
  }

  static void crossFade(uint16_t* upper, const uint16_t* lower, size_t n, unsigned m, bool is555) {
    withCrossFade(m, is555, [&](const auto& op) { blend(upper, lower, n, op); });
  }

  // The echo's five steps in one pass: each register of t, h1 and h0 is read
  // once and the four results are stored, instead of three copies and two
  // cross-fades each walking whole frames.
  static void echo(uint16_t* t, uint16_t* h0, uint16_t* h1, uint16_t* h2, size_t n, unsigned m, bool is555) {
    withCrossFade(m, is555, [&](const auto& op) {
      forEachStep4<kLanes>(t, h0, h1, h2, n, [&op](uint16_t* pt, uint16_t* p0, uint16_t* p1, uint16_t* p2) {
        const U16 top = loadv<U16>(bytesOf(pt)), older = loadv<U16>(bytesOf(p1)), oldest = loadv<U16>(bytesOf(p0));
        storev(pt, op(op(top, older), oldest));
        storev(p0, older);
        storev(p1, top);
        storev(p2, top);
      });
    });
  }

  // (u*u + l*(full - u)) >> shift: each field weighs itself.
  static U16 self(U16 u, U16 l, uint16_t full, int shift) { return (u * u + l * (splat(full) - u)) >> shift; }

  // The red field in place, as weighInPlace does with the weight u itself:
  // u << k times u << 11 leaves the sum at the field's top. For Rgb565, k is
  // 11 and the sum comes out << 6; for Rgb555 the field at bit 10 is doubled
  // to bit 11 for the second factor and the sum comes out << 5.
  static U16 selfRed(U16 u, U16 l, uint16_t mask, bool doubled) {
    const U16 a = u & mask, c = a ^ mask;
    const U16 a11 = doubled ? a + a : a, c11 = doubled ? c + c : c;
    return (Isa::mulHi(a, a11) + Isa::mulHi(l & mask, c11)) & mask;
  }

  // Rgb565 red and blue together, from x = u & 0xF81F, xl = l & 0xF81F and
  // c = x ^ 0xF81F (the weights 31 - r and 31 - b in place). The low halves of
  // x * x and xl * c hold b*b and lb*(31 - b) in bits 0..10, red's parts lying
  // above. The high halves are r*r << 6 and lr*(31 - r) << 6 plus strays from
  // the blue parts that add up to at most (2rb + lr(31 - b) + lb(31 - r)) / 32
  // <= 60: below 64, so masking the sum leaves exactly its >> 5 << 11.
  static U16 selfRedBlue565(U16 u, U16 l) {
    const U16 x = u & 0xF81F, xl = l & 0xF81F, c = x ^ 0xF81F;
    const U16 red = (Isa::mulHi(x, x) + Isa::mulHi(xl, c)) & 0xF800;
    return red | (((x * x + xl * c) >> 5) & 0x001F);
  }

  // The green field on byte pairs: (gu, gl) and (gu, full - gu) as the bytes
  // of one lane, multiplied pairwise, give gu*gu + gl*(full - gu) at once.
  // For Rgb565 the sum (< 2^12) >> 6 << 5 is >> 1 masked; for Rgb555 the sum
  // (< 2^10) >> 5 << 5 is the sum masked.
  template <bool k555>
  static U16 selfGreenByPairs(U16 u, U16 l, U8 lowTwice) {
    constexpr uint16_t full = k555 ? 31 : 63;
    const U16 p = U16(Isa::selectBytes(U8(splat(0xFF00)), U8(l << 3), U8(u >> 5))) & (full * 0x0101);
    const U8 w = Isa::shuffleBytes(U8(p), lowTwice) ^ U8(splat(full << 8));
    const U16 sum = Isa::maddubs(U8(p), w);
    if constexpr (k555) return sum & 0x03E0;
    else return (sum >> 1) & 0x07E0;
  }

  static void selfWeighted(uint16_t* upper, const uint16_t* lower, size_t n, bool is555) {
    if constexpr (hasBytePairs()) {
      const U8 lowTwice = lowByteTwice();
      if (is555) {
        blend(upper, lower, n, [=](U16 u, U16 l) {
          return selfRed(u, l, 0x7C00, true) | selfGreenByPairs<true>(u, l, lowTwice) | self(u & 31, l & 31, 31, 5);
        });
      } else {
        blend(upper, lower, n, [=](U16 u, U16 l) { return selfRedBlue565(u, l) | selfGreenByPairs<false>(u, l, lowTwice); });
      }
      return;
    }
    if (is555) {
      blend(upper, lower, n, [](U16 u, U16 l) {
        const U16 red = Isa::kMulHi ? selfRed(u, l, 0x7C00, true) : self((u >> 10) & 31, (l >> 10) & 31, 31, 5) << 10;
        return red | self((u >> 5) & 31, (l >> 5) & 31, 31, 5) << 5 | self(u & 31, l & 31, 31, 5);
      });
    } else {
      blend(upper, lower, n, [](U16 u, U16 l) {
        const U16 green = self((u >> 5) & 63, (l >> 5) & 63, 63, 6) << 5;
        if constexpr (Isa::kMulHi) return selfRedBlue565(u, l) | green;
        return self(u >> 11, l >> 11, 31, 5) << 11 | green | self(u & 31, l & 31, 31, 5);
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

  // The even lanes of two registers, in order.
  template <size_t... i>
  static U16 evenLanes(U16 a, U16 b, std::index_sequence<i...>) {
    return __builtin_shuffle(a, b, U16{static_cast<uint16_t>(2 * i)...});
  }

  static void halve(uint16_t* out, const uint16_t* in, size_t n) {
    // Both source registers are read before the result is stored, and a step
    // stores no further than it has read, so out may run behind in.
    forEachStep<kLanes, 4>(out, bytesOf(in), n, [](uint16_t* d, const uint8_t* s) {
      storev(d, evenLanes(loadv<U16>(s), loadv<U16>(s + Isa::kBytes), std::make_index_sequence<kLanes>()));
    });
  }

  static constexpr PixelKernels table{convertRowAny, crossFade, selfWeighted, difference, copy, invert, halve, echo};
};

}  // namespace
