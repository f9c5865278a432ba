// The radix passes on AVX2 (four doubles a register): a Lanes element is
// one part, its real and its imaginary lanes a register each. OpenCV's
// universal intrinsics are 256 bits wide only inside OpenCV's own build,
// so this file uses the compiler's. It is compiled with -mavx2 and
// -ffp-contract=off (no FMA, as on the SSE2 path) and runs only where
// bestInstructionSet() found AVX2; the operations are those of the SSE2
// file in the same order, lane for lane, so the results are the same.
#include <immintrin.h>

#include "dft/kernel_table.h"

#define SORVEL_KERNEL_ISA avx2

namespace sorvel::dft::avx2 {

struct V {
    __m256d v;
};

inline V operator+(const V& a, const V& b) { return {_mm256_add_pd(a.v, b.v)}; }
inline V operator-(const V& a, const V& b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline V operator*(const V& a, const V& b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline V setAll(double v) { return {_mm256_set1_pd(v)}; }
inline V zero() { return {_mm256_setzero_pd()}; }

constexpr int kParts = 1;

struct Pair {
    V re, im;
};

// A Lanes element holds its four real lanes, then its four imaginary ones.
template <int P>
inline Pair load(const Lanes& a)
{
    static_assert(P == 0, "one part");
    const double* d = reinterpret_cast<const double*>(&a);
    return {{_mm256_loadu_pd(d)}, {_mm256_loadu_pd(d + kLanes)}};
}

template <int P>
inline void store(Lanes& a, const Pair& v)
{
    static_assert(P == 0, "one part");
    double* d = reinterpret_cast<double*>(&a);
    _mm256_storeu_pd(d, v.re.v);
    _mm256_storeu_pd(d + kLanes, v.im.v);
}

}  // namespace sorvel::dft::avx2

#include "dft/kernels.h"
