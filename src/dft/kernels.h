// The passes of the transforms, in place. A stage of radix p with l1 =
// product of the earlier radices and ido = n / (l1 p) works on the
// elements x(i, j, k) = x[i + ido (j + p k)], j < p:
//   forward (decimation in frequency): a length-p DFT over j, output m
//     times the root exp(-2 pi i m i l1 / n), written back to x(i, m, k);
//   inverse (decimation in time): input j times the conjugate root, the
//     inverse DFT over j, written back likewise.
// The forward passes in order take natural order to a digit-reversed one,
// the inverse passes in reverse order take it back (stages.h), so no pass
// needs a second buffer and a pointwise product in between (a weight, a
// convolution's kernel) needs only the frequency of each position. The
// roots of a stage are at twiddles[(m - 1) (ido - 1) + i - 1]; i == 0
// needs none.
//
// Written once for every instruction set and precision (simd.h): the file
// that includes this one is compiled for its set.
#pragma once

#include <cstddef>

#include "dft/kernel_table.h"
#include "dft/simd.h"

namespace sorvel::dft::SORVEL_KERNEL_ISA {

// ---------------------------------------------------------------- butterflies
// In place on v[0, radix), the outputs in order: the length-radix DFT,
// exp(-2 pi i jm / radix) for Forward, its conjugate otherwise.

template <bool Forward, class T>
inline void dft2(Pair<T>* v)
{
    const Pair<T> a = v[0];
    v[0] = a + v[1];
    v[1] = a - v[1];
}

template <bool Forward, class T>
inline void dft3(Pair<T>* v)
{
    const V<T> half = setAll<T>(0.5);
    const V<T> sin60 = setAll<T>(static_cast<T>(0.86602540378443864676));
    const Pair<T> t1 = v[1] + v[2];
    const Pair<T> c = v[0] - scaled(t1, half);
    const Pair<T> s1 = quarterTurn<Forward>(scaled(v[1] - v[2], sin60));
    v[0] = v[0] + t1;
    v[1] = c + s1;
    v[2] = c - s1;
}

template <bool Forward, class T>
inline void dft4(Pair<T>* v)
{
    const Pair<T> t0 = v[0] + v[2], t1 = v[0] - v[2];
    const Pair<T> t2 = v[1] + v[3], t3 = quarterTurn<Forward>(v[1] - v[3]);
    v[0] = t0 + t2;
    v[1] = t1 + t3;
    v[2] = t0 - t2;
    v[3] = t1 - t3;
}

template <bool Forward, class T>
inline void dft5(Pair<T>* v)
{
    // cos and sin of 2 pi / 5 and 4 pi / 5.
    const V<T> c1 = setAll<T>(static_cast<T>(0.30901699437494742410));
    const V<T> c2 = setAll<T>(static_cast<T>(-0.80901699437494742410));
    const V<T> s1 = setAll<T>(static_cast<T>(0.95105651629515357212));
    const V<T> s2 = setAll<T>(static_cast<T>(0.58778525229247312917));
    const Pair<T> x0 = v[0];
    const Pair<T> t1 = v[1] + v[4], t2 = v[2] + v[3], t3 = v[1] - v[4], t4 = v[2] - v[3];
    const Pair<T> ca = x0 + scaled(t1, c1) + scaled(t2, c2);
    const Pair<T> cb = x0 + scaled(t1, c2) + scaled(t2, c1);
    const Pair<T> sa = quarterTurn<Forward>(scaled(t3, s1) + scaled(t4, s2));
    const Pair<T> sb = quarterTurn<Forward>(scaled(t3, s2) - scaled(t4, s1));
    v[0] = x0 + t1 + t2;
    v[1] = ca + sa;
    v[2] = cb + sb;
    v[3] = cb - sb;
    v[4] = ca - sa;
}

// Radix 8 as a radix-2 step and two radix-4 butterflies: the even outputs
// are the DFT of x[j] + x[j + 4], the odd ones that of (x[j] - x[j + 4])
// times exp(-+2 pi i j / 8).
template <bool Forward, class T>
inline void dft8(Pair<T>* v)
{
    const V<T> r = setAll<T>(static_cast<T>(0.70710678118654752440));
    Pair<T> a[4], b[4];
    for (int j = 0; j < 4; ++j) {
        a[j] = v[j] + v[j + 4];
        b[j] = v[j] - v[j + 4];
    }
    const Pair<T> d1 = b[1], d3 = b[3];
    if (Forward) {
        b[1] = scaled(Pair<T>{d1.re + d1.im, d1.im - d1.re}, r);
        b[3] = scaled(Pair<T>{d3.im - d3.re, V<T>{} - (d3.re + d3.im)}, r);
    } else {
        b[1] = scaled(Pair<T>{d1.re - d1.im, d1.im + d1.re}, r);
        b[3] = scaled(Pair<T>{V<T>{} - (d3.re + d3.im), d3.re - d3.im}, r);
    }
    b[2] = quarterTurn<Forward>(b[2]);
    dft4<Forward>(a);
    dft4<Forward>(b);
    for (int m = 0; m < 4; ++m) {
        v[2 * m] = a[m];
        v[2 * m + 1] = b[m];
    }
}

// The (cos, sin) of 2 pi q / p of a direct odd radix, broadcast.
template <class T>
struct OddRoots {
    int p = 0;
    V<T> cosines[kLargestDirectPrime], sines[kLargestDirectPrime];
};

template <class T>
inline OddRoots<T> oddRoots(int p, const Complex<T>* roots)
{
    OddRoots<T> r;
    r.p = p;
    for (int q = 0; q < p; ++q) {
        r.cosines[q] = setAll<T>(roots[q].re);
        r.sines[q] = setAll<T>(roots[q].im);
    }
    return r;
}

// Any odd radix p <= kLargestDirectPrime by the direct sum, folded over
// the pairs j, p - j:
// y[m] = x0 + sum_j cos(2 pi jm / p) (x_j + x_{p-j}) -/+ i sin(2 pi jm / p) (x_j - x_{p-j}).
template <bool Forward, class T>
inline void dftOdd(Pair<T>* v, const OddRoots<T>& roots)
{
    const int p = roots.p;
    const int half = p / 2;
    Pair<T> sums[kLargestDirectPrime / 2 + 1], diffs[kLargestDirectPrime / 2 + 1];
    const Pair<T> x0 = v[0];
    Pair<T> y0 = x0;
    for (int j = 1; j <= half; ++j) {
        sums[j] = v[j] + v[p - j];
        diffs[j] = v[j] - v[p - j];
        y0 = y0 + sums[j];
    }
    v[0] = y0;
    for (int m = 1; m <= half; ++m) {
        Pair<T> c = x0;
        Pair<T> sn{V<T>{}, V<T>{}};
        int q = 0;
        for (int j = 1; j <= half; ++j) {
            q += m;
            if (q >= p)
                q -= p;
            c = c + scaled(sums[j], roots.cosines[q]);
            sn = sn + scaled(diffs[j], roots.sines[q]);
        }
        const Pair<T> turned = quarterTurn<Forward>(sn);
        v[m] = c + turned;
        v[p - m] = c - turned;
    }
}

// The butterfly of radix R (0: the odd radix of `roots`).
template <int R, bool Forward, class T>
inline void butterfly(Pair<T>* v, const OddRoots<T>& roots)
{
    if constexpr (R == 2)
        dft2<Forward>(v);
    else if constexpr (R == 3)
        dft3<Forward>(v);
    else if constexpr (R == 4)
        dft4<Forward>(v);
    else if constexpr (R == 5)
        dft5<Forward>(v);
    else if constexpr (R == 8)
        dft8<Forward>(v);
    else
        dftOdd<Forward>(v, roots);
}

template <int R>
inline constexpr int kMaxRadix = R > 0 ? R : kLargestDirectPrime;

// ------------------------------------------------------------------ passes

// One group x(i, ., k) of a pass, part P: the twiddled butterfly.
template <int R, bool Forward, bool Twiddle, int P, class T>
inline void group(Lanes<T>* a, std::size_t ido, int radix, const Root<T>* w,
                  const OddRoots<T>& roots)
{
    Pair<T> v[kMaxRadix<R>];
    for (int j = 0; j < radix; ++j)
        v[j] = load<P>(a[j * ido]);
    if (Twiddle && !Forward)
        for (int j = 1; j < radix; ++j)
            v[j] = times<true>(v[j], w[j - 1]);
    butterfly<R, Forward>(v, roots);
    if (Twiddle && Forward)
        for (int m = 1; m < radix; ++m)
            v[m] = times<false>(v[m], w[m - 1]);
    for (int m = 0; m < radix; ++m)
        store<P>(a[m * ido], v[m]);
}

// The forward or inverse pass of radix R (0: the stage's odd radix).
template <int R, bool Forward, class T>
void pass(const PassShape& s, Lanes<T>* x, const Complex<T>* wa, const Complex<T>* odd)
{
    const int radix = R > 0 ? R : s.radix;
    const OddRoots<T> roots = R > 0 ? OddRoots<T>{} : oddRoots<T>(radix, odd);
    const std::size_t ido = static_cast<std::size_t>(s.ido);
    for (int k = 0; k < s.l1; ++k) {
        Lanes<T>* base = x + ido * radix * k;
        forEachPart<T>([&](auto h) {
            group<R, Forward, false, decltype(h)::value, T>(base, ido, radix, nullptr, roots);
        });
        for (int i = 1; i < s.ido; ++i) {
            Root<T> w[kMaxRadix<R> - 1];
            for (int m = 1; m < radix; ++m)
                w[m - 1] = broadcast(wa[static_cast<std::size_t>(m - 1) * (ido - 1) + i - 1]);
            forEachPart<T>([&](auto h) {
                group<R, Forward, true, decltype(h)::value>(base + i, ido, radix, w, roots);
            });
        }
    }
}

// A convolution's last forward and first inverse pass in one (ido == 1).
template <int R, class T>
void kernelPass(const PassShape& s, Lanes<T>* x, const Complex<T>* kernel,
                const Complex<T>* odd, Lanes<T>* dc)
{
    const int radix = R > 0 ? R : s.radix;
    const OddRoots<T> roots = R > 0 ? OddRoots<T>{} : oddRoots<T>(radix, odd);
    for (int k = 0; k < s.l1; ++k) {
        Lanes<T>* a = x + static_cast<std::size_t>(radix) * k;
        const Complex<T>* kk = kernel + static_cast<std::size_t>(radix) * k;
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            Pair<T> v[kMaxRadix<R>];
            v[0] = load<P>(a[0]);
            for (int j = 1; j < radix; ++j)
                v[j] = load<P>(a[j]);
            butterfly<R, true>(v, roots);
            if (dc != nullptr && k == 0)
                store<P>(*dc, v[0]);
            for (int m = 0; m < radix; ++m)
                v[m] = times<false>(v[m], broadcast(kk[m]));
            butterfly<R, false>(v, roots);
            for (int m = 0; m < radix; ++m)
                store<P>(a[m], v[m]);
        });
    }
}

// ------------------------------------------------- the prime stages' ends

template <class T>
void chirpIn(const Lanes<T>* in, std::ptrdiff_t is, Lanes<T>* buf, const Complex<T>* low,
             const Complex<T>* high, int p, int half, const Complex<T>* twiddles,
             std::ptrdiff_t ts)
{
    for (int j = 0; j < p; ++j) {
        const Root<T> lo = broadcast(low[j]), hi = broadcast(high[j]);
        const bool twiddle = twiddles != nullptr && j > 0;
        const Root<T> w = twiddle ? broadcast(twiddles[(j - 1) * ts]) : Root<T>{};
        const Lanes<T>& a = in[j * is];
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            Pair<T> v = load<P>(a);
            if (twiddle)
                v = times<true>(v, w);
            store<P>(buf[j + half], times<false>(v, hi));
            store<P>(buf[j], times<false>(v, lo));
        });
    }
    for (int j = p; j < half; ++j)
        buf[j] = buf[j + half] = Lanes<T>{};
}

template <class T>
void chirpOut(const Lanes<T>* buf, Lanes<T>* out, std::ptrdiff_t os, const Complex<T>* low,
              const Complex<T>* high, int p, int half, const Complex<T>* twiddles,
              std::ptrdiff_t ts)
{
    for (int k = 0; k < p; ++k) {
        const Root<T> lo = broadcast(low[k]), hi = broadcast(high[k]);
        const bool twiddle = twiddles != nullptr && k > 0;
        const Root<T> w = twiddle ? broadcast(twiddles[(k - 1) * ts]) : Root<T>{};
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            Pair<T> y = times<false>(load<P>(buf[k]), lo) + times<false>(load<P>(buf[k + half]), hi);
            if (twiddle)
                y = times<false>(y, w);
            store<P>(out[k * os], y);
        });
    }
}

template <class T>
void gatherIn(const Lanes<T>* in, std::ptrdiff_t is, Lanes<T>* buf, const int* gather,
              const Complex<T>* roots, int half, const Complex<T>* twiddles, std::ptrdiff_t ts)
{
    for (int i = 0; i < half; ++i) {
        const int j0 = gather[i], j1 = gather[i + half];
        const Root<T> root = broadcast(roots[i]);
        const bool twiddle = twiddles != nullptr;
        const Root<T> w0 = twiddle ? broadcast(twiddles[(j0 - 1) * ts]) : Root<T>{};
        const Root<T> w1 = twiddle ? broadcast(twiddles[(j1 - 1) * ts]) : Root<T>{};
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            Pair<T> a0 = load<P>(in[j0 * is]), a1 = load<P>(in[j1 * is]);
            if (twiddle) {
                a0 = times<true>(a0, w0);
                a1 = times<true>(a1, w1);
            }
            store<P>(buf[i], a0 + a1);
            store<P>(buf[i + half], times<false>(a0 - a1, root));
        });
    }
}

template <class T>
void scatterOut(const Lanes<T>* buf, const Lanes<T>& x0, Lanes<T>* out, std::ptrdiff_t os,
                const int* scatter, const Complex<T>* roots, int half, const Complex<T>* twiddles,
                std::ptrdiff_t ts)
{
    for (int i = 0; i < half; ++i) {
        const int k0 = scatter[i], k1 = scatter[i + half];
        const Root<T> root = broadcast(roots[i]);
        const bool twiddle = twiddles != nullptr;
        const Root<T> w0 = twiddle ? broadcast(twiddles[(k0 - 1) * ts]) : Root<T>{};
        const Root<T> w1 = twiddle ? broadcast(twiddles[(k1 - 1) * ts]) : Root<T>{};
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            const Pair<T> x = load<P>(x0), u0 = load<P>(buf[i]);
            const Pair<T> u1 = times<true>(load<P>(buf[i + half]), root);
            Pair<T> y0 = x + (u0 + u1), y1 = x + (u0 - u1);
            if (twiddle) {
                y0 = times<false>(y0, w0);
                y1 = times<false>(y1, w1);
            }
            store<P>(out[k0 * os], y0);
            store<P>(out[k1 * os], y1);
        });
    }
}

}  // namespace sorvel::dft::SORVEL_KERNEL_ISA
