// The vector loops on GCC's generic 16-byte vectors, for any processor; the
// compiler maps them onto whatever vector unit the target has.
#include "pixels/kernels/pixel_kernels.h"

namespace {

struct Isa {
  // Though false sends the shared loops to their shift variants, mulHi must still compile, because
  // they name it in branches that are not discarded.
  static constexpr bool kMulHi = false;
  static constexpr size_t kBytes = 16;
  typedef uint16_t U16 __attribute__((vector_size(16)));
  typedef uint8_t U8 __attribute__((vector_size(16)));
  typedef uint64_t U64 __attribute__((vector_size(16)));

  // A vector comparison gives all ones where true and 0 where false, so 5 - 9, which wraps to
  // 65532, is masked to 0.
  static U16 subSat(U16 a, U16 b) { return (a - b) & U16(a > b); }
  static U16 mulHi(U16 a, U16 b) {
    typedef uint32_t U32 __attribute__((vector_size(32)));
    // The lanes widen to 32 bits first, as a 16-bit product would lose the half wanted here:
    // 0x8000 * 4 = 0x20000 gives 2.
    return __builtin_convertvector((__builtin_convertvector(a, U32) * __builtin_convertvector(b, U32)) >> 16, U16);
  }
  static U8 unpackLo8(U8 a, U8 b) {
    return __builtin_shuffle(a, b, U8{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
  }
  static U8 unpackHi8(U8 a, U8 b) {
    return __builtin_shuffle(a, b, U8{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31});
  }
  static U8 unpackLo64(U8 a, U8 b) { return U8(__builtin_shuffle(U64(a), U64(b), U64{0, 2})); }
  static U8 unpackHi64(U8 a, U8 b) { return U8(__builtin_shuffle(U64(a), U64(b), U64{1, 3})); }
  static void load3(const uint8_t* p, U8& x0, U8& x1, U8& x2) {
    __builtin_memcpy(&x0, p, 16);
    __builtin_memcpy(&x1, p + 16, 16);
    __builtin_memcpy(&x2, p + 32, 16);
  }
  // With a single 16-byte lane, lo already holds pixels 0 to 7 and hi 8 to 15.
  static void storeWords(uint16_t* out, U16 lo, U16 hi) {
    __builtin_memcpy(out, &lo, 16);
    __builtin_memcpy(out + 8, &hi, 16);
  }
};

}  // namespace

#include "pixels/kernels/vector_kernels.h"

const PixelKernels& portableKernels() { return VectorKernels<Isa>::table; }
