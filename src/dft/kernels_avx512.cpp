// The kernels on AVX-512: sixteen floats or eight doubles a register, one
// Lanes part. Compiled with -mavx512f (and -ffp-contract=off, no FMA, as
// on every set); runs only where bestInstructionSet() found AVX-512.
#define SORVEL_KERNEL_ISA avx512
#define SORVEL_VECTOR_BYTES 64
#include "dft/kernel_set.h"
