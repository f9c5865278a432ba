// The 2-D passes' work between the work matrix and the lanes
// (real_dft_2d.h): the row gathers, the split of two real rows' spectra
// and their merge, the last step of the inverse rows, and the column loads
// and stores. Rows go into lanes and back by transposes of whole vectors,
// kWidth<T> rows at a time. Written once for every instruction set and
// precision (simd.h), like kernels.h.
#pragma once

#include <cstddef>
#include <cstring>

#include "dft/kernel_table.h"
#include "dft/simd.h"

namespace sorvel::dft::SORVEL_KERNEL_ISA {

// kWidth<T> samples of a row from column j, zero past cols.
template <class T>
SORVEL_INLINE V<T> rowVector(const RowSource& src, int j, int cols)
{
    constexpr int w = kWidth<T>;
    if (j + w <= cols) {
        if (src.values)
            return fromFloats<T>(src.values + j);
        if (!src.samples)
            return V<T>{};
        const V<T> v = fromSamples<T>(src.samples + j);
        return src.background ? clipped<T>(v - fromSamples<T>(src.background + j)) : v;
    }
    T tail[w] = {};
    for (int t = 0; j + t < cols; ++t) {
        if (src.values) {
            tail[t] = src.values[j + t];
        } else if (src.samples) {
            const int b = src.background ? src.background[j + t] : 0;
            tail[t] = src.samples[j + t] > b ? static_cast<T>(src.samples[j + t] - b) : T(0);
        }
    }
    return loadu(tail);
}

template <class T>
void gatherRows(const RowSource* rows, int cols, Lanes<T>* z)
{
    constexpr int w = kWidth<T>;
    for (int j = 0; j < cols; j += w) {
        const int count = cols - j < w ? cols - j : w;
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            V<T> re[w], im[w];
            for (int l = 0; l < w; ++l) {
                re[l] = rowVector<T>(rows[2 * (P * w + l)], j, cols);
                im[l] = rowVector<T>(rows[2 * (P * w + l) + 1], j, cols);
            }
            transpose<T>(re);
            transpose<T>(im);
            for (int t = 0; t < count; ++t) {
                storeu(z[j + t].re + P * w, re[t]);
                storeu(z[j + t].im + P * w, im[t]);
            }
        });
    }
}

// X = (Z[k] + conj Z[-k]) / 2 and Y = (Z[k] - conj Z[-k]) / 2i are the
// spectra of the real rows x and y of z = x + i y; kWidth<T> / 2 bins
// make one vector of (re, im) floats per row.
template <class T>
void splitRows(const Lanes<T>* z, const int* position, int n, int bins, float* const* rows)
{
    constexpr int w = kWidth<T>;
    const V<T> half = setAll<T>(0.5);
    for (int k = 0; k < bins; k += w / 2) {
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            V<T> xs[w], ys[w];
            for (int t = 0; t < w / 2; ++t) {
                const int bin = k + t;
                Pair<T> x{V<T>{}, V<T>{}}, y{V<T>{}, V<T>{}};
                if (bin < bins) {
                    const Pair<T> a = load<P>(z[position[bin]]);
                    const Pair<T> b = load<P>(z[position[bin == 0 ? 0 : n - bin]]);
                    x = {(a.re + b.re) * half, (a.im - b.im) * half};
                    y = {(a.im + b.im) * half, (b.re - a.re) * half};
                }
                xs[2 * t] = x.re;
                xs[2 * t + 1] = x.im;
                ys[2 * t] = y.re;
                ys[2 * t + 1] = y.im;
            }
            transpose<T>(xs);
            transpose<T>(ys);
            for (int l = 0; l < w; ++l) {
                toFloats<T>(rows[2 * (P * w + l)] + 2 * k, xs[l]);
                toFloats<T>(rows[2 * (P * w + l) + 1] + 2 * k, ys[l]);
            }
        });
    }
}

// Z = X + i Y over the full length from the stored half spectra; bins 0
// and n / 2 of a real row are real, so only their real parts are taken.
template <class T>
void mergeRows(float* const* rows, int n, int bins, const int* position, Lanes<T>* z)
{
    constexpr int w = kWidth<T>;
    for (int k = 0; k < bins; k += w / 2) {
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            V<T> xs[w], ys[w];
            for (int l = 0; l < w; ++l) {
                xs[l] = fromFloats<T>(rows[2 * (P * w + l)] + 2 * k);
                ys[l] = fromFloats<T>(rows[2 * (P * w + l) + 1] + 2 * k);
            }
            transpose<T>(xs);
            transpose<T>(ys);
            for (int t = 0; t < w / 2 && k + t < bins; ++t) {
                const int bin = k + t;
                const Pair<T> x{xs[2 * t], xs[2 * t + 1]}, y{ys[2 * t], ys[2 * t + 1]};
                if (bin == 0 || 2 * bin == n) {
                    store<P>(z[position[bin]], Pair<T>{x.re, y.re});
                    continue;
                }
                store<P>(z[position[bin]], Pair<T>{x.re - y.im, x.im + y.re});
                store<P>(z[position[n - bin]], Pair<T>{x.re + y.im, y.re - x.im});
            }
        });
    }
}

template <class T>
float finishRows(const Lanes<T>* z, int n, T scale, float* const* rows)
{
    constexpr int w = kWidth<T>;
    const V<T> s = setAll<T>(scale);
    V<T> top{};
    for (int j = 0; j < n; j += w) {
        const int count = n - j < w ? n - j : w;
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            V<T> re[w], im[w];
            for (int t = 0; t < w; ++t) {
                re[t] = im[t] = V<T>{};
                if (t >= count)
                    continue;
                re[t] = clipped<T>(loadu(z[j + t].re + P * w) * s);
                im[t] = clipped<T>(loadu(z[j + t].im + P * w) * s);
                top = larger<T>(top, larger<T>(re[t], im[t]));
            }
            transpose<T>(re);
            transpose<T>(im);
            for (int l = 0; l < w; ++l) {
                toFloats<T>(rows[2 * (P * w + l)] + j, re[l]);
                toFloats<T>(rows[2 * (P * w + l) + 1] + j, im[l]);
            }
        });
    }
    // Rounding to float keeps the order, so this is the largest stored.
    return static_cast<float>(largestElement<T>(top));
}

// The column pass reads and writes one run of every row in turn, rows a
// work stride apart: too far apart, and on too many pages, for the
// hardware prefetchers, so each row's run is a cache miss. The run
// kPrefetchRows rows ahead is asked for while this one is worked on.
constexpr int kPrefetchRows = 16;

SORVEL_INLINE void prefetchAhead(const float* row, std::ptrdiff_t stride, int r, int n)
{
#if defined(__GNUC__) || defined(__clang__)
    if (r + kPrefetchRows < n) {
        const float* ahead = row + kPrefetchRows * stride;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 16);
    }
#else
    (void)row, (void)stride, (void)r, (void)n;
#endif
}

template <class T>
void loadColumns(const float* matrix, std::ptrdiff_t stride, int n, int first, int columns,
                 Lanes<T>* z)
{
    constexpr int w = kWidth<T>;
    for (int r = 0; r < n; ++r) {
        const float* row = matrix + r * stride + 2 * first;
        prefetchAhead(row, stride, r, n);
        float pairs[2 * kLanes<T>] = {};
        if (columns < kLanes<T>) {
            std::memcpy(pairs, row, 2 * sizeof(float) * columns);
            row = pairs;
        }
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            V<T> re, im;
            deinterleave<T>(fromFloats<T>(row + 2 * P * w), fromFloats<T>(row + 2 * P * w + w), re,
                            im);
            storeu(z[r].re + P * w, re);
            storeu(z[r].im + P * w, im);
        });
    }
}

template <class T>
void storeColumns(const Lanes<T>* z, float* matrix, std::ptrdiff_t stride, int n, int first,
                  int columns)
{
    constexpr int w = kWidth<T>;
    for (int r = 0; r < n; ++r) {
        float* row = matrix + r * stride + 2 * first;
        prefetchAhead(row, stride, r, n);
        float pairs[2 * kLanes<T>];
        float* to = columns < kLanes<T> ? pairs : row;
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            V<T> a, b;
            interleave<T>(loadu(z[r].re + P * w), loadu(z[r].im + P * w), a, b);
            toFloats<T>(to + 2 * P * w, a);
            toFloats<T>(to + 2 * P * w + w, b);
        });
        if (to == pairs)
            std::memcpy(row, pairs, 2 * sizeof(float) * columns);
    }
}

}  // namespace sorvel::dft::SORVEL_KERNEL_ISA
