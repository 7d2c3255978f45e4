// The vector loops on SSE2, the baseline of every x86-64 processor.
#include <emmintrin.h>

#include "pixels/kernels/pixel_kernels.h"

namespace {

struct Isa {
  // Selects the loops that weigh fields in place through the high half of a product.
  static constexpr bool kMulHi = true;
  static constexpr size_t kBytes = 16;
  typedef uint16_t U16 __attribute__((vector_size(16)));
  typedef uint8_t U8 __attribute__((vector_size(16)));

  // Saturation matters to the absolute difference, which ORs both directions: for 5 and 9 they
  // give 0 and 4.
  static U16 subSat(U16 a, U16 b) { return U16(_mm_subs_epu16(__m128i(a), __m128i(b))); }
  static U16 mulHi(U16 a, U16 b) { return U16(_mm_mulhi_epu16(__m128i(a), __m128i(b))); }
  static U8 unpackLo8(U8 a, U8 b) { return U8(_mm_unpacklo_epi8(__m128i(a), __m128i(b))); }
  static U8 unpackHi8(U8 a, U8 b) { return U8(_mm_unpackhi_epi8(__m128i(a), __m128i(b))); }
  static U8 unpackLo64(U8 a, U8 b) { return U8(_mm_unpacklo_epi64(__m128i(a), __m128i(b))); }
  static U8 unpackHi64(U8 a, U8 b) { return U8(_mm_unpackhi_epi64(__m128i(a), __m128i(b))); }
  // The loads are the unaligned form, since a byte pointer promises no 16-byte alignment and the
  // aligned form would fault.
  static void load3(const uint8_t* p, U8& x0, U8& x1, U8& x2) {
    x0 = U8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x1 = U8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x2 = U8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
  }
  static void storeWords(uint16_t* out, U16 lo, U16 hi) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), __m128i(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), __m128i(hi));
  }
};

}  // namespace

#include "pixels/kernels/vector_kernels.h"

// Isa has internal linkage, so this table is a separate instantiation from that of another kernel
// file with its own Isa.
const PixelKernels& sse2Kernels() { return VectorKernels<Isa>::table; }
