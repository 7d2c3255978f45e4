#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "pixels/kernels/pixel_kernels.h"

// Which implementation of the pixel loops runs.
enum class SimdPath { Scalar, Portable, Sse2, Avx2, Avx512bw };

inline constexpr SimdPath kAllSimdPaths[] = {SimdPath::Scalar, SimdPath::Portable, SimdPath::Sse2,
                                             SimdPath::Avx2, SimdPath::Avx512bw};

// "scalar", "portable", "sse2", "avx2", "avx512bw".
std::string_view simdPathName(SimdPath path);
std::optional<SimdPath> parseSimdPath(std::string_view name);

// The table of a path, or null when this build or this processor lacks it.
const PixelKernels* kernelsOf(SimdPath path);
// The paths this build can run on this processor, slowest first.
std::span<const SimdPath> availableSimdPaths();

// The active path: chosen once, at first use, as the environment variable
// VELMORA_SIMD names it, else the fastest available.
SimdPath activeSimdPath();
const PixelKernels& pixelKernels();
// Makes path the active one (tests and benchmarks); false, and no change, when
// it is not available.
bool selectSimdPath(SimdPath path);
