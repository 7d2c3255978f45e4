// Processors without x86 vector paths: the scalar reference and the portable
// vector loops.
#include "pixels/kernels/simd_dispatch.h"

std::span<const SimdPath> availableSimdPaths() {
  static constexpr SimdPath paths[] = {SimdPath::Scalar, SimdPath::Portable};
  return paths;
}

const PixelKernels* kernelsOf(SimdPath path) {
  switch (path) {
    case SimdPath::Scalar: return &scalarKernels();
    case SimdPath::Portable: return &portableKernels();
    default: return nullptr;
  }
}
