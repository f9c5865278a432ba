// The kernels on AVX2: eight floats or four doubles a register. Compiled
// with -mavx2 (and -ffp-contract=off, no FMA, as on every set); runs only
// where bestInstructionSet() found AVX2.
#define SORVEL_KERNEL_ISA avx2
#define SORVEL_VECTOR_BYTES 32
#include "dft/kernel_set.h"
