/*
 * Decides from CPUID values passed in, ignoring the flags when function 1 is not reported.
 */
#include "app/cpu_check.h"

bool mmxFromCpuid(unsigned highestFunction, unsigned featureEdx) {
  if (highestFunction < 1) return false;
  return (featureEdx & (1u << 23)) != 0;
}
