// The vector loops on AVX2, 16 pixels per register. Built with -mavx2 and only
// called after the processor has been asked (cpu_x86_64.cpp).
#include <immintrin.h>

#include "compositor/kernels/pixel_kernels.h"

namespace {

struct Isa {
  static constexpr bool kMulHi = true;
  static constexpr size_t kBytes = 32;
  typedef uint16_t U16 __attribute__((vector_size(32)));
  typedef uint8_t U8 __attribute__((vector_size(32)));

  static U16 subSat(U16 a, U16 b) { return U16(_mm256_subs_epu16(__m256i(a), __m256i(b))); }
  static U16 mulHi(U16 a, U16 b) { return U16(_mm256_mulhi_epu16(__m256i(a), __m256i(b))); }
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
  // Conversion by byte shuffles: lane 0 takes pixels 0..7 (bytes 0..23), lane 1
  // pixels 8..15 (bytes 24..47); a holds the first 16 of a lane's bytes, b the
  // last 16, so the 48 bytes are read exactly and never past.
  static constexpr size_t kConvertPixels = 16;
  static __m256i loadLanes(const uint8_t* lo, const uint8_t* hi) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
  }
  static __m256i lanes(__m128i v) { return _mm256_broadcastsi128_si256(v); }
  template <bool k555>
  static void convertStep(uint16_t* out, const uint8_t* p) {
    constexpr char z = -128;  // a shuffle index that gives 0
    const __m256i a = loadLanes(p, p + 24), b = loadLanes(p + 8, p + 32);
    // Words of blue | red << 8, and of green << 8.
    const __m256i br =
        _mm256_or_si256(_mm256_shuffle_epi8(a, lanes(_mm_setr_epi8(0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, z, z, z, z, z))),
                        _mm256_shuffle_epi8(b, lanes(_mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 9, 10, 12, 13, 15))));
    const __m256i g =
        _mm256_or_si256(_mm256_shuffle_epi8(a, lanes(_mm_setr_epi8(z, 1, z, 4, z, 7, z, 10, z, 13, z, z, z, z, z, z))),
                        _mm256_shuffle_epi8(b, lanes(_mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 8, z, 11, z, 14))));
    const __m256i blue = _mm256_and_si256(_mm256_srli_epi16(br, 3), _mm256_set1_epi16(0x001F));
    __m256i px;
    if constexpr (k555) {
      px = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(br, 1), _mm256_set1_epi16(0x7C00)),
                           _mm256_and_si256(_mm256_srli_epi16(g, 6), _mm256_set1_epi16(0x03E0)));
    } else {
      px = _mm256_or_si256(_mm256_and_si256(br, _mm256_set1_epi16(static_cast<short>(0xF800))),
                           _mm256_and_si256(_mm256_srli_epi16(g, 5), _mm256_set1_epi16(0x07E0)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(px, blue));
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
