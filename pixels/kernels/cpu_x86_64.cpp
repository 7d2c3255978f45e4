// Which pixel loops an x86-64 processor can run: SSE2 always, AVX2 when the
// processor and the operating system support it.
#include "pixels/kernels/simd_dispatch.h"

namespace {

bool hasAvx2() {
  // libgcc's check includes the operating system's saving of the wide registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

std::span<const SimdPath> availableSimdPaths() {
  static constexpr SimdPath withAvx2[] = {SimdPath::Scalar, SimdPath::Portable, SimdPath::Sse2,
                                          SimdPath::Avx2};
  static const bool avx2 = hasAvx2();
  return std::span<const SimdPath>(withAvx2, avx2 ? 4 : 3);
}

const PixelKernels* kernelsOf(SimdPath path) {
  switch (path) {
    case SimdPath::Scalar: return &scalarKernels();
    case SimdPath::Portable: return &portableKernels();
    case SimdPath::Sse2: return &sse2Kernels();
    case SimdPath::Avx2: return availableSimdPaths().size() == 4 ? &avx2Kernels() : nullptr;
  }
  return nullptr;
}
