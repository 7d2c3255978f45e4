#include "app/cpu_check.h"

// Processors other than x86 have no CPUID; the portable pixel kernels serve.
bool cpuHasMmx() { return true; }
