#include <cpuid.h>

#include "app/cpu_check.h"

// Every x86-64 processor has CPUID (the ID flag test of older processors is
// not needed); the check asks it as the 32-bit one did.
bool cpuHasMmx() {
  const unsigned highest = __get_cpuid_max(0, nullptr);
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (highest >= 1) __cpuid(1, eax, ebx, ecx, edx);
  return mmxFromCpuid(highest, edx);
}
