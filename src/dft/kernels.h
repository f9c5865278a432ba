// Radix passes of the self-sorting (Stockham) decimation-in-frequency
// transform. A pass of radix p with l1 = product of the earlier radices and
// ido = n / (l1 p) reads cc(i, j, k) = cc[i + ido (j + p k)], does a
// length-p DFT over j, multiplies output m by the root exp(-2 pi i m i l1 / n)
// and writes ch(i, k, m) = ch[i + ido (k + l1 m)]. After the last pass the
// output is in natural order. wa holds the roots for m >= 1, i >= 1 at
// wa[(m - 1) (ido - 1) + i - 1]; i == 0 needs none, so it skips the product.
//
// Written once for every instruction set: the file that includes this one
// (kernels_sse2.cpp, kernels_avx2.cpp) first defines, in namespace
// sorvel::dft::SORVEL_KERNEL_ISA, the vector type V with +, - and *,
// setAll(double) and zero(), the complex Pair {V re, im}, kParts (the parts
// a Lanes element is split into, V's width being kLanes / kParts) and
// load<P> / store<P> of part P of a Lanes element. Everything here lives in
// that namespace too, so that no inline function is shared by files
// compiled for different instruction sets.
//
// A butterfly runs on one part of a Lanes element at a time. With SSE2 a
// part is half an element (two of its four lanes): on whole elements a
// radix-4 butterfly needs 16 of x86-64's 16 vector registers for its inputs
// alone and spills to the stack; on halves it needs 8, and the passes are
// about a fifth faster. With AVX2 a part is the whole element, in 8
// registers.
#pragma once

#include <cstddef>
#include <type_traits>

#include "dft/kernel_table.h"
#include "dft/lanes.h"

#ifndef SORVEL_KERNEL_ISA
#error "define SORVEL_KERNEL_ISA and the vector operations first"
#endif

namespace sorvel::dft::SORVEL_KERNEL_ISA {

inline std::size_t inIndex(const PassShape& s, int i, int j, int k)
{
    return i + static_cast<std::size_t>(s.ido) * (j + static_cast<std::size_t>(s.radix) * k);
}

inline std::size_t outIndex(const PassShape& s, int i, int k, int m)
{
    return i + static_cast<std::size_t>(s.ido) * (k + static_cast<std::size_t>(s.l1) * m);
}

inline Pair operator+(const Pair& a, const Pair& b) { return {a.re + b.re, a.im + b.im}; }
inline Pair operator-(const Pair& a, const Pair& b) { return {a.re - b.re, a.im - b.im}; }
inline Pair scaled(const Pair& a, const V& s) { return {a.re * s, a.im * s}; }

// A root, broadcast to every lane of a part.
struct Root {
    V re, im;
};

inline Root broadcast(const cv::Vec2d& w) { return {setAll(w.val[0]), setAll(w.val[1])}; }

// a * w for Forward, a * conj(w) otherwise (the inverse uses the conjugate
// roots).
template <bool Forward>
inline Pair twiddled(const Pair& a, const Root& w)
{
    if (Forward)
        return {a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re};
    return {a.re * w.re + a.im * w.im, a.im * w.re - a.re * w.im};
}

// a * -i for Forward (the quarter turn of exp(-2 pi i / 4)), a * i otherwise.
template <bool Forward>
inline Pair quarterTurn(const Pair& a)
{
    if (Forward)
        return {a.im, zero() - a.re};
    return {zero() - a.im, a.re};
}

// Stores output m of a butterfly, times its root where the position has
// roots (Twiddle) and m >= 1.
template <bool Forward, bool Twiddle, int H>
inline void put(Lanes& y, const Pair& v, const Root* w, int m)
{
    store<H>(y, Twiddle && m > 0 ? twiddled<Forward>(v, w[m - 1]) : v);
}

// Calls f with each part of the lanes, as a compile-time constant.
template <class F>
inline void forEachPart(F&& f)
{
    f(std::integral_constant<int, 0>());
    if constexpr (kParts > 1)
        f(std::integral_constant<int, 1>());
}

// The largest odd radix passOdd takes.
constexpr int kLargestOddRadix = 31;

// Runs `butterfly(input, output, roots, part, twiddle)`, a lambda that
// captures by value, over every position
// of a pass, each part of the lanes in turn: position i == 0 of each k
// without roots, the others with the roots of their outputs 1 .. radix - 1.
// Radix 0 stands for the pass's own, at most kLargestOddRadix.
template <int Radix, class Butterfly>
void runPass(const PassShape& shape, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa,
             Butterfly&& butterfly)
{
    const PassShape s = shape;
    constexpr int kRoots = (Radix > 0 ? Radix : kLargestOddRadix) - 1;
    const int radix = Radix > 0 ? Radix : s.radix;
    // Copies of their own, which the compiler may keep in registers:
    // through the caller's, every store to the output could change them
    // (the vector stores may alias anything).
    const std::decay_t<Butterfly> bf(butterfly);
    for (int k = 0; k < s.l1; ++k) {
        const Lanes* a = cc + inIndex(s, 0, 0, k);
        Lanes* y = ch + outIndex(s, 0, k, 0);
        forEachPart([&](auto h) {
            bf(a, y, static_cast<const Root*>(nullptr), h, std::false_type());
        });
        for (int i = 1; i < s.ido; ++i) {
            Root w[kRoots];
            for (int m = 1; m < radix; ++m)
                w[m - 1] = broadcast(wa[static_cast<std::size_t>(m - 1) * (s.ido - 1) + i - 1]);
            a = cc + inIndex(s, i, 0, k);
            y = ch + outIndex(s, i, k, 0);
            forEachPart([&](auto h) { bf(a, y, w, h, std::true_type()); });
        }
    }
}

template <bool Forward>
void pass2(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    const std::size_t in = s.ido, out = static_cast<std::size_t>(s.ido) * s.l1;
    runPass<2>(s, cc, ch, wa, [=](const Lanes* a, Lanes* y, const Root* w, auto h, auto tw) {
        constexpr int H = decltype(h)::value;
        constexpr bool T = decltype(tw)::value;
        const Pair x0 = load<H>(a[0]), x1 = load<H>(a[in]);
        put<Forward, T, H>(y[0], x0 + x1, w, 0);
        put<Forward, T, H>(y[out], x0 - x1, w, 1);
    });
}

template <bool Forward>
void pass3(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    const std::size_t in = s.ido, out = static_cast<std::size_t>(s.ido) * s.l1;
    const V half60 = setAll(0.5);
    const V sin60 = setAll(0.86602540378443864676);
    runPass<3>(s, cc, ch, wa, [=](const Lanes* a, Lanes* y, const Root* w, auto h, auto tw) {
        constexpr int H = decltype(h)::value;
        constexpr bool T = decltype(tw)::value;
        const Pair x0 = load<H>(a[0]), x1 = load<H>(a[in]), x2 = load<H>(a[2 * in]);
        const Pair t1 = x1 + x2;
        const Pair c = x0 - scaled(t1, half60);
        const Pair s1 = quarterTurn<Forward>(scaled(x1 - x2, sin60));
        put<Forward, T, H>(y[0], x0 + t1, w, 0);
        put<Forward, T, H>(y[out], c + s1, w, 1);
        put<Forward, T, H>(y[2 * out], c - s1, w, 2);
    });
}

template <bool Forward>
void pass4(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    const std::size_t in = s.ido, out = static_cast<std::size_t>(s.ido) * s.l1;
    runPass<4>(s, cc, ch, wa, [=](const Lanes* a, Lanes* y, const Root* w, auto h, auto tw) {
        constexpr int H = decltype(h)::value;
        constexpr bool T = decltype(tw)::value;
        const Pair x0 = load<H>(a[0]), x1 = load<H>(a[in]);
        const Pair x2 = load<H>(a[2 * in]), x3 = load<H>(a[3 * in]);
        const Pair t0 = x0 + x2, t1 = x0 - x2;
        const Pair t2 = x1 + x3, t3 = quarterTurn<Forward>(x1 - x3);
        put<Forward, T, H>(y[0], t0 + t2, w, 0);
        put<Forward, T, H>(y[out], t1 + t3, w, 1);
        put<Forward, T, H>(y[2 * out], t0 - t2, w, 2);
        put<Forward, T, H>(y[3 * out], t1 - t3, w, 3);
    });
}

template <bool Forward>
void pass5(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    const std::size_t in = s.ido, out = static_cast<std::size_t>(s.ido) * s.l1;
    // cos and sin of 2 pi / 5 and 4 pi / 5.
    const V c1 = setAll(0.30901699437494742410);
    const V c2 = setAll(-0.80901699437494742410);
    const V s1 = setAll(0.95105651629515357212);
    const V s2 = setAll(0.58778525229247312917);
    runPass<5>(s, cc, ch, wa, [=](const Lanes* a, Lanes* y, const Root* w, auto h, auto tw) {
        constexpr int H = decltype(h)::value;
        constexpr bool T = decltype(tw)::value;
        const Pair x0 = load<H>(a[0]), x1 = load<H>(a[in]), x2 = load<H>(a[2 * in]);
        const Pair x3 = load<H>(a[3 * in]), x4 = load<H>(a[4 * in]);
        const Pair t1 = x1 + x4, t2 = x2 + x3, t3 = x1 - x4, t4 = x2 - x3;
        const Pair ca = x0 + scaled(t1, c1) + scaled(t2, c2);
        const Pair cb = x0 + scaled(t1, c2) + scaled(t2, c1);
        // y1 = ca - i sa and y2 = cb - i sb for the forward transform.
        const Pair sa = quarterTurn<Forward>(scaled(t3, s1) + scaled(t4, s2));
        const Pair sb = quarterTurn<Forward>(scaled(t3, s2) - scaled(t4, s1));
        put<Forward, T, H>(y[0], x0 + t1 + t2, w, 0);
        put<Forward, T, H>(y[out], ca + sa, w, 1);
        put<Forward, T, H>(y[2 * out], cb + sb, w, 2);
        put<Forward, T, H>(y[3 * out], cb - sb, w, 3);
        put<Forward, T, H>(y[4 * out], ca - sa, w, 4);
    });
}

// First passes (l1 == 1) of a transform whose inputs from n / 2 on are zero
// (a zero-padded convolution's): those are the butterflies' inputs
// j >= radix / 2, and are not read.
template <bool Forward>
void pass4LowerHalf(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    const std::size_t in = s.ido, out = static_cast<std::size_t>(s.ido) * s.l1;
    runPass<4>(s, cc, ch, wa, [=](const Lanes* a, Lanes* y, const Root* w, auto h, auto tw) {
        constexpr int H = decltype(h)::value;
        constexpr bool T = decltype(tw)::value;
        const Pair x0 = load<H>(a[0]), x1 = load<H>(a[in]);
        const Pair t3 = quarterTurn<Forward>(x1);
        put<Forward, T, H>(y[0], x0 + x1, w, 0);
        put<Forward, T, H>(y[out], x0 + t3, w, 1);
        put<Forward, T, H>(y[2 * out], x0 - x1, w, 2);
        put<Forward, T, H>(y[3 * out], x0 - t3, w, 3);
    });
}

template <bool Forward>
void pass2LowerHalf(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    const std::size_t out = static_cast<std::size_t>(s.ido) * s.l1;
    runPass<2>(s, cc, ch, wa, [=](const Lanes* a, Lanes* y, const Root* w, auto h, auto tw) {
        constexpr int H = decltype(h)::value;
        constexpr bool T = decltype(tw)::value;
        const Pair x0 = load<H>(a[0]);
        put<Forward, T, H>(y[0], x0, w, 0);
        put<Forward, T, H>(y[out], x0, w, 1);
    });
}

// Last passes (ido == 1, so without roots) of a transform of which only
// outputs [0, count) are wanted: input j of group k is cc[radix k + j],
// output m goes to ch[k + l1 m], and no output at or past count is computed.
template <bool Forward>
void pass4Outputs(const PassShape& s, const Lanes* cc, Lanes* ch, int count)
{
    const int l1 = s.l1;
    for (int k = 0; k < l1 && k < count; ++k) {
        const Lanes* a = cc + 4 * static_cast<std::size_t>(k);
        const bool second = k + l1 < count, rest = k + 2 * l1 < count;
        forEachPart([&](auto h) {
            constexpr int H = decltype(h)::value;
            const Pair x0 = load<H>(a[0]), x1 = load<H>(a[1]);
            const Pair x2 = load<H>(a[2]), x3 = load<H>(a[3]);
            const Pair t0 = x0 + x2, t2 = x1 + x3;
            store<H>(ch[k], t0 + t2);
            if (!second)
                return;
            const Pair t1 = x0 - x2, t3 = quarterTurn<Forward>(x1 - x3);
            store<H>(ch[k + l1], t1 + t3);
            if (!rest)
                return;
            store<H>(ch[k + 2 * l1], t0 - t2);
            if (k + 3 * l1 < count)
                store<H>(ch[k + 3 * l1], t1 - t3);
        });
    }
}

template <bool Forward>
void pass3Outputs(const PassShape& s, const Lanes* cc, Lanes* ch, int count)
{
    const int l1 = s.l1;
    const V half60 = setAll(0.5);
    const V sin60 = setAll(0.86602540378443864676);
    for (int k = 0; k < l1 && k < count; ++k) {
        const Lanes* a = cc + 3 * static_cast<std::size_t>(k);
        const bool second = k + l1 < count, third = k + 2 * l1 < count;
        forEachPart([&](auto h) {
            constexpr int H = decltype(h)::value;
            const Pair x0 = load<H>(a[0]), x1 = load<H>(a[1]), x2 = load<H>(a[2]);
            const Pair t1 = x1 + x2;
            store<H>(ch[k], x0 + t1);
            if (!second)
                return;
            const Pair c = x0 - scaled(t1, half60);
            const Pair s1 = quarterTurn<Forward>(scaled(x1 - x2, sin60));
            store<H>(ch[k + l1], c + s1);
            if (third)
                store<H>(ch[k + 2 * l1], c - s1);
        });
    }
}

template <bool Forward>
void pass2Outputs(const PassShape& s, const Lanes* cc, Lanes* ch, int count)
{
    const int l1 = s.l1;
    for (int k = 0; k < l1 && k < count; ++k) {
        const Lanes* a = cc + 2 * static_cast<std::size_t>(k);
        const bool second = k + l1 < count;
        forEachPart([&](auto h) {
            constexpr int H = decltype(h)::value;
            const Pair x0 = load<H>(a[0]), x1 = load<H>(a[1]);
            store<H>(ch[k], x0 + x1);
            if (second)
                store<H>(ch[k + l1], x0 - x1);
        });
    }
}

// Any odd radix p <= kLargestOddRadix by the direct sum, folded over the
// pairs j, p - j:
// y[m] = a0 + sum_j cos(2 pi jm / p) (a_j + a_{p-j}) -/+ i sin(2 pi jm / p) (a_j - a_{p-j}).
// roots[q] = (cos, sin) of 2 pi q / p.
template <bool Forward>
void passOdd(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa,
             const cv::Vec2d* roots)
{
    const int p = s.radix;
    const int halfRadix = p / 2;
    const std::size_t in = s.ido, out = static_cast<std::size_t>(s.ido) * s.l1;
    V cosines[kLargestOddRadix], sines[kLargestOddRadix];
    for (int q = 0; q < p; ++q) {
        cosines[q] = setAll(roots[q].val[0]);
        sines[q] = setAll(roots[q].val[1]);
    }
    runPass<0>(s, cc, ch, wa, [=](const Lanes* a, Lanes* y, const Root* w, auto h, auto tw) {
        constexpr int H = decltype(h)::value;
        constexpr bool T = decltype(tw)::value;
        Pair sums[kLargestOddRadix / 2 + 1], diffs[kLargestOddRadix / 2 + 1];
        const Pair x0 = load<H>(a[0]);
        Pair y0 = x0;
        for (int j = 1; j <= halfRadix; ++j) {
            const Pair u = load<H>(a[j * in]), v = load<H>(a[(p - j) * in]);
            sums[j] = u + v;
            diffs[j] = u - v;
            y0 = y0 + sums[j];
        }
        put<Forward, T, H>(y[0], y0, w, 0);
        for (int m = 1; m <= halfRadix; ++m) {
            Pair c = x0;
            Pair sn{zero(), zero()};
            int q = 0;
            for (int j = 1; j <= halfRadix; ++j) {
                q += m;
                if (q >= p)
                    q -= p;
                c = c + scaled(sums[j], cosines[q]);
                sn = sn + scaled(diffs[j], sines[q]);
            }
            const Pair turned = quarterTurn<Forward>(sn);
            put<Forward, T, H>(y[m * out], c + turned, w, m);
            put<Forward, T, H>(y[(p - m) * out], c - turned, w, p - m);
        }
    });
}

// out[k os] = in[k is] w[k rs] (conj(w) for the inverse), one element at a
// time, so that in and out may be the same.
template <bool Forward>
void rootProducts(const Lanes* in, std::ptrdiff_t is, Lanes* out, std::ptrdiff_t os,
                  const cv::Vec2d* roots, std::ptrdiff_t rs, int count)
{
    for (int k = 0; k < count; ++k) {
        const Root w = broadcast(roots[k * rs]);
        const Lanes& a = in[k * is];
        Lanes& y = out[k * os];
        forEachPart([&](auto h) {
            constexpr int H = decltype(h)::value;
            store<H>(y, twiddled<Forward>(load<H>(a), w));
        });
    }
}

// The table of this instruction set's passes (declared in kernel_table.h).
// Defined here, in the one file that includes this header for the set.
const KernelTable& kernels()
{
    static const KernelTable table = {
        {pass2<false>, pass2<true>},
        {pass3<false>, pass3<true>},
        {pass4<false>, pass4<true>},
        {pass5<false>, pass5<true>},
        {passOdd<false>, passOdd<true>},
        {pass4LowerHalf<false>, pass4LowerHalf<true>},
        {pass2LowerHalf<false>, pass2LowerHalf<true>},
        {pass4Outputs<false>, pass4Outputs<true>},
        {pass3Outputs<false>, pass3Outputs<true>},
        {pass2Outputs<false>, pass2Outputs<true>},
        {rootProducts<false>, rootProducts<true>},
    };
    return table;
}

}  // namespace sorvel::dft::SORVEL_KERNEL_ISA
