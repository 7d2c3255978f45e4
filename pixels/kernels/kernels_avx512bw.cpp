// The vector loops on AVX-512BW, 32 pixels per register. Built with
// -mavx512bw and only called after the processor has been asked
// (cpu_x86_64.cpp). The byte shuffles of the shared loops stay within 16-byte
// lanes, as the instructions do; only the loads and stores cross lanes.
#include <immintrin.h>

#include "pixels/kernels/pixel_kernels.h"

namespace {

struct Isa {
  static constexpr bool kMulHi = true;
  static constexpr size_t kBytes = 64;
  typedef uint16_t U16 __attribute__((vector_size(64)));
  typedef uint8_t U8 __attribute__((vector_size(64)));

  static U16 subSat(U16 a, U16 b) { return U16(_mm512_subs_epu16(__m512i(a), __m512i(b))); }
  static U16 mulHi(U16 a, U16 b) { return U16(_mm512_mulhi_epu16(__m512i(a), __m512i(b))); }
  static U8 unpackLo8(U8 a, U8 b) { return U8(_mm512_unpacklo_epi8(__m512i(a), __m512i(b))); }
  static U8 unpackHi8(U8 a, U8 b) { return U8(_mm512_unpackhi_epi8(__m512i(a), __m512i(b))); }
  // GCC 12's headers warn on the unmasked 64-bit unpacks and the lane inserts
  // (their pass-through operand is left undefined), so those are written as
  // vector shuffles and initialisers, which compile to the same instructions.
  typedef long long Q8 __attribute__((vector_size(64)));
  typedef long long Q2 __attribute__((vector_size(16)));
  static U8 unpackLo64(U8 a, U8 b) { return U8(__builtin_shuffle(Q8(a), Q8(b), Q8{0, 8, 2, 10, 4, 12, 6, 14})); }
  static U8 unpackHi64(U8 a, U8 b) { return U8(__builtin_shuffle(Q8(a), Q8(b), Q8{1, 9, 3, 11, 5, 13, 7, 15})); }
  // Lane k takes bytes 48k .. 48k + 15.
  static U8 load4(const uint8_t* p) {
    Q2 l[4];
    for (int k = 0; k < 4; ++k) __builtin_memcpy(&l[k], p + 48 * k, sizeof l[k]);
    return U8(Q8{l[0][0], l[0][1], l[1][0], l[1][1], l[2][0], l[2][1], l[3][0], l[3][1]});
  }
  static void load3(const uint8_t* p, U8& x0, U8& x1, U8& x2) {
    x0 = load4(p);
    x1 = load4(p + 16);
    x2 = load4(p + 32);
  }
  static constexpr bool kBytePairs = true;
  static U16 maddubs(U8 a, U8 b) { return U16(_mm512_maddubs_epi16(__m512i(a), __m512i(b))); }
  static U8 packus(U16 a, U16 b) { return U8(_mm512_packus_epi16(__m512i(a), __m512i(b))); }
  static U8 shuffleBytes(U8 a, U8 idx) { return U8(_mm512_shuffle_epi8(__m512i(a), __m512i(idx))); }
  static U8 selectBytes(U8 mask, U8 a, U8 b) {
    return U8(_mm512_mask_blend_epi8(_mm512_movepi8_mask(__m512i(mask)), __m512i(b), __m512i(a)));
  }

  // lo holds, lane by lane, pixels 0..7, 16..23, 32..39, 48..55; hi the
  // eight after each. Stored in pixel order: lo0 hi0 lo1 hi1, lo2 hi2 lo3 hi3.
  static void storeWords(uint16_t* out, U16 lo, U16 hi) {
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi64(__m512i(lo), first, __m512i(hi)));
    _mm512_storeu_si512(out + 32, _mm512_permutex2var_epi64(__m512i(lo), second, __m512i(hi)));
  }
};

}  // namespace

#include "pixels/kernels/vector_kernels.h"

// The conversion stays AVX2's: its byte shuffles take 16 pixels from two
// overlapping loads, which the 16-byte lanes of 512-bit shuffles cannot do
// wider without cross-lane moves, and the shared loop at 512 bits measured
// about 1.4x slower than it.
const PixelKernels& avx512bwKernels() {
  static const PixelKernels table = [] {
    PixelKernels t = VectorKernels<Isa>::table;
    t.convertRow = avx2Kernels().convertRow;
    return t;
  }();
  return table;
}
