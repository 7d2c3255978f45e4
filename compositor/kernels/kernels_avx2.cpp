// The vector loops on AVX2, 16 pixels per register. Built with -mavx2 and only
// called after the processor has been asked (cpu_x86_64.cpp).
#include <immintrin.h>

#include "compositor/kernels/pixel_kernels.h"

namespace {

struct Isa {
  static constexpr size_t kBytes = 32;
  typedef uint16_t U16 __attribute__((vector_size(32)));
  typedef uint8_t U8 __attribute__((vector_size(32)));

  static U16 subSat(U16 a, U16 b) { return U16(_mm256_subs_epu16(__m256i(a), __m256i(b))); }
  static U8 unpackLo8(U8 a, U8 b) { return U8(_mm256_unpacklo_epi8(__m256i(a), __m256i(b))); }
  static U8 unpackHi8(U8 a, U8 b) { return U8(_mm256_unpackhi_epi8(__m256i(a), __m256i(b))); }
  static U8 unpackLo64(U8 a, U8 b) { return U8(_mm256_unpacklo_epi64(__m256i(a), __m256i(b))); }
  static U8 unpackHi64(U8 a, U8 b) { return U8(_mm256_unpackhi_epi64(__m256i(a), __m256i(b))); }
  // Lane 0 takes pixels 0..15, lane 1 pixels 16..31: the shuffles never cross lanes.
  static U8 load2(const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    return U8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1));
  }
  static void load3(const uint8_t* p, U8& x0, U8& x1, U8& x2) {
    x0 = load2(p);
    x1 = load2(p + 16);
    x2 = load2(p + 32);
  }
  // lo holds pixels 0..7 | 16..23, hi 8..15 | 24..31.
  static void storeWords(uint16_t* out, U16 lo, U16 hi) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(__m256i(lo), __m256i(hi), 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                        _mm256_permute2x128_si256(__m256i(lo), __m256i(hi), 0x31));
  }
};

}  // namespace

#include "compositor/kernels/vector_kernels.h"

const PixelKernels& avx2Kernels() { return VectorKernels<Isa>::table; }
