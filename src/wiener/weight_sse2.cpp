// The Wiener weight's kernel on SSE2.
#define SORVEL_KERNEL_ISA sse2
#define SORVEL_VECTOR_BYTES 16
#include "wiener/weight_kernel.h"
