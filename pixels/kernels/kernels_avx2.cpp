// The vector loops on AVX2, 16 pixels per register. Built with -mavx2 and only
// called after the processor has been asked (cpu_x86_64.cpp).
#include <immintrin.h>

#include "pixels/kernels/pixel_kernels.h"

namespace {

// The byte shuffles of the AVX2 conversion (Isa::convertStep): 16 pixels per
// step, lane 0 (pixels 0..7, bytes 0..23) in the low lanes of two loads at 0
// and 16, lane 1 (pixels 8..15, bytes 24..47) in their high lanes.
struct ByteIndex {
  char v[32];
};
// For each output byte of the lanes: the source byte of the pixel's field
// (blue 0, green 1, red 2) in the load at 0 (second = false) or at 16, or
// -128 (0) when the byte lies in the other load or is empty.
constexpr ByteIndex fieldIndex(int lowField, int highField, bool second) {
  ByteIndex idx{};
  for (int j = 0; j < 32; ++j) {
    const int lane = j / 16, pixel = lane * 8 + (j % 16) / 2;
    const int field = j % 2 ? highField : lowField;
    idx.v[j] = -128;
    if (field < 0) continue;
    const int q = 3 * pixel + field;  // absolute source byte
    // Byte q sits in the load at 0 when it falls in that load's part of the
    // lane: 0..15 for lane 0, 16..31 for lane 1; else in the load at 16.
    const int local = q - 16 * lane - (second ? 16 : 0);
    const bool inFirst = q - 16 * lane < 16;
    if (inFirst != second) idx.v[j] = static_cast<char>(local);
  }
  return idx;
}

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
  // Byte pairs: each 16-bit lane multiplies its two unsigned bytes of a by the
  // two signed bytes of b and adds the products.
  static constexpr bool kBytePairs = true;
  static U16 maddubs(U8 a, U8 b) { return U16(_mm256_maddubs_epi16(__m256i(a), __m256i(b))); }
  static U8 packus(U16 a, U16 b) { return U8(_mm256_packus_epi16(__m256i(a), __m256i(b))); }
  static U8 shuffleBytes(U8 a, U8 idx) { return U8(_mm256_shuffle_epi8(__m256i(a), __m256i(idx))); }
  static U8 selectBytes(U8 mask, U8 a, U8 b) { return U8(_mm256_blendv_epi8(__m256i(b), __m256i(a), __m256i(mask))); }

  // Conversion by byte shuffles, 16 pixels (48 bytes) per step from two plain
  // 32-byte loads at 0 and 16: lane 0 (pixels 0..7, bytes 0..23) finds its
  // bytes in the low lanes of both loads, lane 1 (pixels 8..15, bytes 24..47)
  // in their high lanes (16..31 and 32..47). So the 48 bytes are read exactly,
  // and no lane-crossing move is needed.
  static constexpr size_t kConvertPixels = 16;
  static constexpr ByteIndex kBlueRed0 = fieldIndex(0, 2, false), kBlueRed1 = fieldIndex(0, 2, true);
  static constexpr ByteIndex kGreen0 = fieldIndex(-1, 1, false), kGreen1 = fieldIndex(-1, 1, true);
  static __m256i indexOf(const ByteIndex& i) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i.v)); }

  template <bool k555>
  static void convertStep(uint16_t* out, const uint8_t* p) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    // Words of blue | red << 8, and of green << 8.
    const __m256i br = _mm256_or_si256(_mm256_shuffle_epi8(x, indexOf(kBlueRed0)),
                                       _mm256_shuffle_epi8(y, indexOf(kBlueRed1)));
    const __m256i g = _mm256_or_si256(_mm256_shuffle_epi8(x, indexOf(kGreen0)),
                                      _mm256_shuffle_epi8(y, indexOf(kGreen1)));
    // The shifts go once through the multiplier (x * 2^k >> 16), so that the
    // shuffle ports carry only the shuffles and one shift.
    const __m256i blue = _mm256_and_si256(_mm256_srli_epi16(br, 3), _mm256_set1_epi16(0x001F));
    __m256i px;
    if constexpr (k555) {
      px = _mm256_or_si256(_mm256_and_si256(_mm256_mulhi_epu16(br, _mm256_set1_epi16(static_cast<short>(0x8000))), _mm256_set1_epi16(0x7C00)),
                           _mm256_and_si256(_mm256_mulhi_epu16(g, _mm256_set1_epi16(1 << 10)), _mm256_set1_epi16(0x03E0)));
    } else {
      px = _mm256_or_si256(_mm256_and_si256(br, _mm256_set1_epi16(static_cast<short>(0xF800))),
                           _mm256_and_si256(_mm256_mulhi_epu16(g, _mm256_set1_epi16(1 << 11)), _mm256_set1_epi16(0x07E0)));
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

#include "pixels/kernels/vector_kernels.h"

const PixelKernels& avx2Kernels() { return VectorKernels<Isa>::table; }
