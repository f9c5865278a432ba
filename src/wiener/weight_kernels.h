// The Wiener weights' kernels on each instruction set (weight_kernel.h),
// and what they are given: plain arrays, so that the files compiled for
// AVX2 and AVX-512 instantiate no template that other files share.
#pragma once

#include <cstddef>

#include "dft/column_batch.h"

namespace sorvel::wiener {

// K's k and exponent (0: the constant k), and the lanes' fx^2.
template <class T>
struct NoiseInput {
    T k;
    double exponent;
    const T* fx2;
};

// The separable weight: h formed from each term's factors.
template <class T>
struct WeightInput {
    int terms;
    // Hx of each term at the batch's columns, term after term, kLanes<T>
    // each (zero in padding lanes), real and imaginary parts.
    const T* hxRe;
    const T* hxIm;
    // Each term's A Hy(v) as (re, im) pairs, v < rows.
    const double* const* hy;
    NoiseInput<T> noise;
    T scale;
};

// The weight of a stored transfer function (kernel_otf.h): h of the
// batch's lanes at row frequency v is re[v stride + lane] +
// i im[v stride + lane], in float.
template <class T>
struct StoredWeightInput {
    const float* re;
    const float* im;
    std::ptrdiff_t stride;
    NoiseInput<T> noise;
    T scale;
};

namespace sse2 {
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const WeightInput<T>& in);
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const StoredWeightInput<T>& in);
}  // namespace sse2
namespace avx2 {
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const WeightInput<T>& in);
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const StoredWeightInput<T>& in);
}  // namespace avx2
namespace avx512 {
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const WeightInput<T>& in);
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const StoredWeightInput<T>& in);
}  // namespace avx512

}  // namespace sorvel::wiener
