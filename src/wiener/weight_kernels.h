// The Wiener weight's kernel on each instruction set (weight_kernel.h),
// and what it is given: plain arrays, so that the files compiled for AVX2
// and AVX-512 instantiate no template that other files share.
#pragma once

#include "dft/column_batch.h"

namespace sorvel::wiener {

template <class T>
struct WeightInput {
    int terms;
    // Hx of each term at the batch's columns, term after term, kLanes<T>
    // each (zero in padding lanes), real and imaginary parts.
    const T* hxRe;
    const T* hxIm;
    // Each term's A Hy(v) as (re, im) pairs, v < rows.
    const double* const* hy;
    // K's k and exponent (0: the constant k), and the lanes' fx^2.
    T k;
    double exponent;
    const T* fx2;
    T scale;
};

namespace sse2 {
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const WeightInput<T>& in);
}
namespace avx2 {
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const WeightInput<T>& in);
}
namespace avx512 {
template <class T>
void weigh(const dft::ColumnBatch<T>& batch, const WeightInput<T>& in);
}

}  // namespace sorvel::wiener
