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
#include <type_traits>

#include "dft/kernel_table.h"
#include "dft/simd.h"

namespace sorvel::dft::SORVEL_KERNEL_ISA {

// ---------------------------------------------------------------- butterflies
// In place on v[0, radix), the outputs in order: the length-radix DFT,
// exp(-2 pi i jm / radix) for Forward, its conjugate otherwise.

template <bool Forward, class T>
SORVEL_INLINE void dft2(Pair<T>* v)
{
    const Pair<T> a = v[0];
    v[0] = a + v[1];
    v[1] = a - v[1];
}

template <bool Forward, class T>
SORVEL_INLINE void dft3(Pair<T>* v)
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
SORVEL_INLINE void dft4(Pair<T>* v)
{
    const Pair<T> t0 = v[0] + v[2], t1 = v[0] - v[2];
    const Pair<T> t2 = v[1] + v[3], t3 = quarterTurn<Forward>(v[1] - v[3]);
    v[0] = t0 + t2;
    v[1] = t1 + t3;
    v[2] = t0 - t2;
    v[3] = t1 - t3;
}

template <bool Forward, class T>
SORVEL_INLINE void dft5(Pair<T>* v)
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
SORVEL_INLINE void dft8(Pair<T>* v)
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

// The (cos, sin) of 2 pi q / p of an odd prime p, broadcast.
template <int P, class T>
struct OddRoots {
    V<T> cosines[P], sines[P];
};

template <int P, class T>
SORVEL_INLINE OddRoots<P, T> oddRoots(const Complex<T>* roots)
{
    OddRoots<P, T> r;
    for (int q = 0; q < P; ++q) {
        r.cosines[q] = setAll<T>(roots[q].re);
        r.sines[q] = setAll<T>(roots[q].im);
    }
    return r;
}

// One half of an odd prime's butterfly by the direct sum, folded over the
// pairs j, P - j: the outputs' real parts (Imaginary false) or imaginary
// parts, each of which needs only half of the inputs' parts, so that a
// half stays in the registers. With s_j = x_j + x_{P-j}, d_j = x_j - x_{P-j},
// c_m = x_0 + sum_j cos(2 pi jm / P) s_j and e_m = sum_j sin(2 pi jm / P) d_j:
// forward y_m = c_m - i e_m and y_{P-m} = c_m + i e_m; the inverse swaps
// the signs of i.
template <int P, bool Forward, bool Imaginary, class T>
SORVEL_INLINE void oddHalf(const Pair<T>* v, const OddRoots<P, T>& roots, V<T>* out)
{
    constexpr int half = P / 2;
    auto same = [](const Pair<T>& a) { return Imaginary ? a.im : a.re; };
    auto other = [](const Pair<T>& a) { return Imaginary ? a.re : a.im; };
    V<T> s[half + 1], d[half + 1];
    V<T> y0 = same(v[0]);
    for (int j = 1; j <= half; ++j) {
        s[j] = same(v[j]) + same(v[P - j]);
        d[j] = other(v[j]) - other(v[P - j]);
        y0 = y0 + s[j];
    }
    out[0] = y0;
    // The real part gains +e.im for y_m forward; the imaginary part -e.re.
    constexpr bool plus = Forward != Imaginary;
    for (int m = 1; m <= half; ++m) {
        V<T> c = same(v[0]);
        V<T> e{};
        int q = 0;
        for (int j = 1; j <= half; ++j) {
            q += m;
            if (q >= P)
                q -= P;
            c = c + s[j] * roots.cosines[q];
            e = e + d[j] * roots.sines[q];
        }
        out[m] = plus ? c + e : c - e;
        out[P - m] = plus ? c - e : c + e;
    }
}

template <int P, bool Forward, class T>
SORVEL_INLINE void dftOdd(Pair<T>* v, const OddRoots<P, T>& roots)
{
    V<T> re[P], im[P];
    oddHalf<P, Forward, false>(v, roots, re);
    oddHalf<P, Forward, true>(v, roots, im);
    for (int m = 0; m < P; ++m)
        v[m] = {re[m], im[m]};
}

// The roots a butterfly of radix R needs: none but for odd primes from 7.
template <int R, class T>
using RootsOf = std::conditional_t<(R > 5 && R != 8), OddRoots<(R > 5 && R != 8 ? R : 1), T>,
                                   std::nullptr_t>;

template <int R, class T>
SORVEL_INLINE RootsOf<R, T> rootsOf(const Complex<T>* roots)
{
    if constexpr (R > 5 && R != 8)
        return oddRoots<R, T>(roots);
    else
        return nullptr;
}

// The butterfly of radix R.
template <int R, bool Forward, class T>
SORVEL_INLINE void butterfly(Pair<T>* v, const RootsOf<R, T>& roots)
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
        dftOdd<R, Forward>(v, roots);
}

// ------------------------------------------------------------------ passes

// One group x(i, ., k) of a pass, part P: the twiddled butterfly.
template <int R, bool Forward, bool Twiddle, int P, class T>
SORVEL_INLINE void group(Lanes<T>* a, std::size_t ido, const Root<T>* w, const RootsOf<R, T>& roots)
{
    Pair<T> v[R];
    for (int j = 0; j < R; ++j)
        v[j] = load<P>(a[j * ido]);
    if (Twiddle && !Forward)
        for (int j = 1; j < R; ++j)
            v[j] = times<true>(v[j], w[j - 1]);
    butterfly<R, Forward>(v, roots);
    if (Twiddle && Forward)
        for (int m = 1; m < R; ++m)
            v[m] = times<false>(v[m], w[m - 1]);
    for (int m = 0; m < R; ++m)
        store<P>(a[m * ido], v[m]);
}

// The forward or inverse pass of radix R.
template <int R, bool Forward, class T>
void pass(const PassShape& s, Lanes<T>* x, const Complex<T>* wa, const Complex<T>* odd)
{
    const RootsOf<R, T> roots = rootsOf<R, T>(odd);
    const std::size_t ido = static_cast<std::size_t>(s.ido);
    for (int k = 0; k < s.l1; ++k) {
        Lanes<T>* base = x + ido * R * k;
        forEachPart<T>([&](auto h) {
            group<R, Forward, false, decltype(h)::value, T>(base, ido, nullptr, roots);
        });
        for (int i = 1; i < s.ido; ++i) {
            Root<T> w[R - 1];
            for (int m = 1; m < R; ++m)
                w[m - 1] = broadcast(wa[static_cast<std::size_t>(m - 1) * (ido - 1) + i - 1]);
            forEachPart<T>([&](auto h) {
                group<R, Forward, true, decltype(h)::value>(base + i, ido, w, roots);
            });
        }
    }
}

// A convolution's last forward and first inverse pass in one (ido == 1).
template <int R, class T>
void kernelPass(const PassShape& s, Lanes<T>* x, const Complex<T>* kernel,
                const Complex<T>* odd, Lanes<T>* dc)
{
    const RootsOf<R, T> roots = rootsOf<R, T>(odd);
    for (int k = 0; k < s.l1; ++k) {
        Lanes<T>* a = x + static_cast<std::size_t>(R) * k;
        const Complex<T>* kk = kernel + static_cast<std::size_t>(R) * k;
        forEachPart<T>([&](auto h) {
            constexpr int P = decltype(h)::value;
            Pair<T> v[R];
            for (int j = 0; j < R; ++j)
                v[j] = load<P>(a[j]);
            butterfly<R, true>(v, roots);
            if (dc != nullptr && k == 0)
                store<P>(*dc, v[0]);
            for (int m = 0; m < R; ++m)
                v[m] = times<false>(v[m], broadcast(kk[m]));
            butterfly<R, false>(v, roots);
            for (int m = 0; m < R; ++m)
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
