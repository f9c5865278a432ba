// The Wiener weight's kernel on AVX-512 (compiled with -mavx512f).
#define SORVEL_KERNEL_ISA avx512
#define SORVEL_VECTOR_BYTES 64
#include "wiener/weight_kernel.h"
