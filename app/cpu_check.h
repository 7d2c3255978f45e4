#pragma once

// True when the processor has MMX: CPUID must exist, report function 1, and
// set bit 23 of function 1's EDX. Processors without CPUID count as passed
// (the pixel kernels have a portable path there).
bool cpuHasMmx();

// The decision on CPUID's answers: the highest function number of function 0
// and the EDX feature flags of function 1.
bool mmxFromCpuid(unsigned highestFunction, unsigned featureEdx);

inline constexpr const char* kNoMmxText =
    "Velmoraは、MMX機能が必須です。\nMMXPentium,PentiumII,PentiumIII,K6,K7 などのCPUが必要です。";
