// The Wiener weight's kernel on AVX2 (compiled with -mavx2).
#define SORVEL_KERNEL_ISA avx2
#define SORVEL_VECTOR_BYTES 32
#include "wiener/weight_kernel.h"
