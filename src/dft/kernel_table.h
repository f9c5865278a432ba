// The kernels of the transforms, compiled once per instruction set and
// chosen at run time: SSE2 (every x86-64 CPU), AVX2 and AVX-512 where the
// CPU and the system run them. Every set does the same operations in the
// same order on every lane (simd.h), so all give the same result to the
// bit; a test compares them.
#pragma once

#include <cstddef>

#include "dft/lanes.h"

namespace sorvel::dft {

enum class InstructionSet { sse2, avx2, avx512 };

// A stage of radix `radix`, l1 = product of the earlier radices and
// ido = n / (l1 radix): see kernels.h.
struct PassShape {
    int ido, l1, radix;
};

// The radices with a butterfly of their own: every prime up to
// kLargestDirectPrime, four and eight; larger primes go through Rader or
// Bluestein (prime_dft.h).
inline constexpr int kButterflyRadices[] = {2, 3, 4, 5, 7, 8, 11, 13, 17, 19, 23, 29, 31};
inline constexpr int kRadixKinds = sizeof(kButterflyRadices) / sizeof(int);
constexpr int kLargestDirectPrime = 31;

// The index of a radix in kButterflyRadices. CAUTION: one of them.
inline int radixKind(int radix)
{
    int kind = 0;
    while (kButterflyRadices[kind] != radix)
        ++kind;
    return kind;
}

// One input row of the row passes: u16 samples minus a background (which
// saturates at 0), or float values; all null reads as zeros.
struct RowSource {
    const unsigned short* samples = nullptr;
    const unsigned short* background = nullptr;
    const float* values = nullptr;
};

template <class T>
struct KernelTable {
    // In place on x[0, n): a forward (decimation in frequency) or inverse
    // (decimation in time) pass; roots: the odd primes' (cos, sin) of
    // 2 pi q / p.
    using Pass = void (*)(const PassShape&, Lanes<T>* x, const Complex<T>* twiddles,
                          const Complex<T>* roots);
    // The last forward and the first inverse pass of a convolution in one
    // (ido == 1): each group of `radix` elements transformed, multiplied by
    // kernel[position], transformed back. dc, unless null, receives
    // element 0 of the spectrum before its product.
    using KernelPass = void (*)(const PassShape&, Lanes<T>* x, const Complex<T>* kernel,
                                const Complex<T>* roots, Lanes<T>* dc);
    // Bluestein's first stage, a radix-2 forward pass of length 2 half with
    // the chirp folded in: for j < p, v = in[j is] (times
    // conj(twiddles[(j - 1) ts]) for j >= 1 unless null), buf[j] = v low[j]
    // and buf[j + half] = v high[j]; zeros for p <= j < half. in may be buf.
    using ChirpIn = void (*)(const Lanes<T>* in, std::ptrdiff_t is, Lanes<T>* buf,
                             const Complex<T>* low, const Complex<T>* high, int p, int half,
                             const Complex<T>* twiddles, std::ptrdiff_t ts);
    // Its last, the inverse radix-2 pass's first output with the chirp:
    // out[k os] = buf[k] low[k] + buf[k + half] high[k], k < p, times
    // twiddles[(k - 1) ts] for k >= 1 unless null. out may be buf.
    using ChirpOut = void (*)(const Lanes<T>* buf, Lanes<T>* out, std::ptrdiff_t os,
                              const Complex<T>* low, const Complex<T>* high, int p, int half,
                              const Complex<T>* twiddles, std::ptrdiff_t ts);
    // Rader's first stage, a radix-2 forward pass over a[r] = x[gather[r]]
    // (times conj(twiddles[(gather[r] - 1) ts]) unless null), x[j] = in[j is]:
    // buf[i] = a[i] + a[i + half], buf[i + half] = (a[i] - a[i + half]) roots[i].
    using GatherIn = void (*)(const Lanes<T>* in, std::ptrdiff_t is, Lanes<T>* buf,
                              const int* gather, const Complex<T>* roots, int half,
                              const Complex<T>* twiddles, std::ptrdiff_t ts);
    // Its last, the inverse radix-2 pass scattered: with u = buf[i + half]
    // conj(roots[i]), out[scatter[i] os] = x0 + buf[i] + u and
    // out[scatter[i + half] os] = x0 + buf[i] - u, each times
    // twiddles[(k - 1) ts] at its k unless null.
    using ScatterOut = void (*)(const Lanes<T>* buf, const Lanes<T>& x0, Lanes<T>* out,
                                std::ptrdiff_t os, const int* scatter, const Complex<T>* roots,
                                int half, const Complex<T>* twiddles, std::ptrdiff_t ts);

    // The 2-D passes' pieces (real_dft_2d.h); rows[2 l] and rows[2 l + 1]
    // are the rows of lane l, its real and its imaginary part.
    // z[j] = row 2 l + i row 2 l + 1 in lane l, j < cols.
    using GatherRows = void (*)(const RowSource* rows, int cols, Lanes<T>* z);
    // Bins [0, bins) of both real rows of each lane from their complex
    // spectrum Z (Z[k] at z[position[k]]), as (re, im) floats into the rows.
    using SplitRows = void (*)(const Lanes<T>* z, const int* position, int n, int bins,
                               float* const* rows);
    // The inverse: the complex spectrum of both rows of each lane from
    // their bins, Z[k] into z[position[k]], k < n.
    using MergeRows = void (*)(float* const* rows, int n, int bins, const int* position,
                               Lanes<T>* z);
    // Samples [0, n) of both rows of each lane from z, times scale, clipped
    // at 0 (NaN too), into the rows (which may receive floats past n up to
    // a whole vector); returns the largest of those in [0, n).
    using FinishRows = float (*)(const Lanes<T>* z, int n, T scale, float* const* rows);
    // Columns [first, first + columns) of rows [0, n) of a float matrix of
    // (re, im) pairs, `stride` floats a row, into z[r] (lanes past
    // `columns` zero), and back.
    using LoadColumns = void (*)(const float* matrix, std::ptrdiff_t stride, int n, int first,
                                 int columns, Lanes<T>* z);
    using StoreColumns = void (*)(const Lanes<T>* z, float* matrix, std::ptrdiff_t stride, int n,
                                  int first, int columns);

    Pass forward[kRadixKinds];
    Pass inverse[kRadixKinds];
    KernelPass kernelPass[kRadixKinds];
    ChirpIn chirpIn;
    ChirpOut chirpOut;
    GatherIn gatherIn;
    ScatterOut scatterOut;
    GatherRows gatherRows;
    SplitRows splitRows;
    MergeRows mergeRows;
    FinishRows finishRows;
    LoadColumns loadColumns;
    StoreColumns storeColumns;
};

// The fastest set this build, CPU and system run, AVX-512 before AVX2
// before SSE2, as cv::checkHardwareSupport sees them (which also honours
// OPENCV_CPU_DISABLE, e.g. =AVX512F or =AVX2,AVX512F to force a slower one).
InstructionSet bestInstructionSet();

// Whether this build, CPU and system can run `set`.
bool supports(InstructionSet set);

// CAUTION: only for a set that supports() allows.
template <class T>
const KernelTable<T>& kernelsOf(InstructionSet set);

namespace sse2 {
template <class T>
const KernelTable<T>& kernels();
}
namespace avx2 {
template <class T>
const KernelTable<T>& kernels();
}
namespace avx512 {
template <class T>
const KernelTable<T>& kernels();
}

}  // namespace sorvel::dft
