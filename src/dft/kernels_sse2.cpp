// The kernels on SSE2, the baseline of every x86-64 CPU: four floats or
// two doubles a register.
#define SORVEL_KERNEL_ISA sse2
#define SORVEL_VECTOR_BYTES 16
#include "dft/kernel_set.h"
