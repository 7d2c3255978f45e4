/*
 * Keeps one active pair of path and kernel table for the whole process. The first call that needs
 * it picks the pair from the available paths and the environment; later calls reuse it until
 * selectSimdPath replaces both members together. Parsing compares against the names that
 * simdPathName prints, so the two cannot disagree.
 */
#include "pixels/kernels/simd_dispatch.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Active {
  SimdPath path;
  const PixelKernels* kernels;
};

Active chooseOnce() {
  const auto paths = availableSimdPaths();
  // The list runs from slowest to fastest and must not be empty.
  SimdPath path = paths.back();
  if (const char* wanted = std::getenv("VELMORA_SIMD")) {
    const std::optional<SimdPath> named = parseSimdPath(wanted);
    if (named && kernelsOf(*named)) {
      path = *named;
    } else {
      // Design note: an unknown or unavailable name is no reason to stop the
      // program; it runs on the fastest path and says so once.
      std::fprintf(stderr, "VELMORA_SIMD=%s is not available here; using %s\n", wanted,
                   simdPathName(path).data());
    }
  }
  return Active{path, kernelsOf(path)};
}

// The static is initialised on the first call, so even selectSimdPath runs chooseOnce, with its
// possible message, before replacing the result.
Active& active() {
  static Active chosen = chooseOnce();
  return chosen;
}

}  // namespace

std::string_view simdPathName(SimdPath path) {
  switch (path) {
    case SimdPath::Scalar: return "scalar";
    case SimdPath::Portable: return "portable";
    case SimdPath::Sse2: return "sse2";
    case SimdPath::Avx2: return "avx2";
    case SimdPath::Avx512bw: return "avx512bw";
  }
  return "scalar";
}

std::optional<SimdPath> parseSimdPath(std::string_view name) {
  for (SimdPath p : kAllSimdPaths)
    if (simdPathName(p) == name) return p;
  return std::nullopt;
}

SimdPath activeSimdPath() { return active().path; }
const PixelKernels& pixelKernels() { return *active().kernels; }

bool selectSimdPath(SimdPath path) {
  const PixelKernels* k = kernelsOf(path);
  if (!k) return false;
  active() = Active{path, k};
  return true;
}
