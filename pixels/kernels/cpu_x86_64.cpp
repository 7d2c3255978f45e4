// Which pixel loops an x86-64 processor can run: SSE2 always, AVX2 and
// AVX-512BW when the processor and the operating system support them.
#include "pixels/kernels/simd_dispatch.h"

namespace {

// libgcc's checks include the operating system's saving of the wide registers.
bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool hasAvx512bw() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && hasAvx2();
}

}  // namespace

std::span<const SimdPath> availableSimdPaths() {
  static constexpr SimdPath all[] = {SimdPath::Scalar, SimdPath::Portable, SimdPath::Sse2, SimdPath::Avx2,
                                     SimdPath::Avx512bw};
  static const size_t count = hasAvx512bw() ? 5 : hasAvx2() ? 4 : 3;
  return std::span<const SimdPath>(all, count);
}

const PixelKernels* kernelsOf(SimdPath path) {
  switch (path) {
    case SimdPath::Scalar: return &scalarKernels();
    case SimdPath::Portable: return &portableKernels();
    case SimdPath::Sse2: return &sse2Kernels();
    case SimdPath::Avx2: return availableSimdPaths().size() >= 4 ? &avx2Kernels() : nullptr;
    case SimdPath::Avx512bw: return availableSimdPaths().size() >= 5 ? &avx512bwKernels() : nullptr;
  }
  return nullptr;
}
