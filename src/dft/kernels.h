// Radix passes of the self-sorting (Stockham) decimation-in-frequency
// transform. A pass of radix p with l1 = product of the earlier radices and
// ido = n / (l1 p) reads cc(i, j, k) = cc[i + ido (j + p k)], does a
// length-p DFT over j, multiplies output m by the root exp(-2 pi i m i l1 / n)
// and writes ch(i, k, m) = ch[i + ido (k + l1 m)]. After the last pass the
// output is in natural order. wa holds the roots for m >= 1, i >= 1 at
// wa[(m - 1) (ido - 1) + i - 1]; i == 0 needs none, so it skips the product.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "dft/lanes.h"

namespace sorvel::dft::kernels {

struct PassShape {
    int ido, l1, radix;
    std::size_t in(int i, int j, int k) const
    {
        return i + static_cast<std::size_t>(ido) * (j + static_cast<std::size_t>(radix) * k);
    }
    std::size_t out(int i, int k, int m) const
    {
        return i + static_cast<std::size_t>(ido) * (k + static_cast<std::size_t>(l1) * m);
    }
};

// Stores y multiplied by the root for (m, i), i >= 1 only.
template <bool Forward>
inline void storeTwiddled(Lanes* ch, const Lanes& y, const cv::Vec2d* wa, int ido, int m, int i)
{
    if (i == 0 || m == 0) {
        *ch = y;
        return;
    }
    const cv::Vec2d w = wa[static_cast<std::size_t>(m - 1) * (ido - 1) + i - 1];
    *ch = twiddled<Forward>(y, w[0], w[1]);
}

template <bool Forward>
void pass2(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    for (int k = 0; k < s.l1; ++k)
        for (int i = 0; i < s.ido; ++i) {
            const Lanes a0 = cc[s.in(i, 0, k)], a1 = cc[s.in(i, 1, k)];
            storeTwiddled<Forward>(ch + s.out(i, k, 0), a0 + a1, wa, s.ido, 0, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 1), a0 - a1, wa, s.ido, 1, i);
        }
}

template <bool Forward>
void pass3(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    const double half = 0.5;
    const double sin60 = 0.86602540378443864676;
    for (int k = 0; k < s.l1; ++k)
        for (int i = 0; i < s.ido; ++i) {
            const Lanes a0 = cc[s.in(i, 0, k)], a1 = cc[s.in(i, 1, k)], a2 = cc[s.in(i, 2, k)];
            const Lanes t1 = a1 + a2;
            const Lanes t2 = scaled(a1 - a2, sin60);
            const Lanes c = a0 - scaled(t1, half);
            const Lanes s1 = quarterTurn<Forward>(t2);
            storeTwiddled<Forward>(ch + s.out(i, k, 0), a0 + t1, wa, s.ido, 0, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 1), c + s1, wa, s.ido, 1, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 2), c - s1, wa, s.ido, 2, i);
        }
}

template <bool Forward>
void pass4(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    for (int k = 0; k < s.l1; ++k)
        for (int i = 0; i < s.ido; ++i) {
            const Lanes a0 = cc[s.in(i, 0, k)], a1 = cc[s.in(i, 1, k)];
            const Lanes a2 = cc[s.in(i, 2, k)], a3 = cc[s.in(i, 3, k)];
            const Lanes t0 = a0 + a2, t1 = a0 - a2;
            const Lanes t2 = a1 + a3, t3 = quarterTurn<Forward>(a1 - a3);
            storeTwiddled<Forward>(ch + s.out(i, k, 0), t0 + t2, wa, s.ido, 0, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 1), t1 + t3, wa, s.ido, 1, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 2), t0 - t2, wa, s.ido, 2, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 3), t1 - t3, wa, s.ido, 3, i);
        }
}

template <bool Forward>
void pass5(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa)
{
    // cos and sin of 2 pi / 5 and 4 pi / 5.
    const double c1 = 0.30901699437494742410;
    const double c2 = -0.80901699437494742410;
    const double s1 = 0.95105651629515357212;
    const double s2 = 0.58778525229247312917;
    for (int k = 0; k < s.l1; ++k)
        for (int i = 0; i < s.ido; ++i) {
            const Lanes a0 = cc[s.in(i, 0, k)], a1 = cc[s.in(i, 1, k)], a2 = cc[s.in(i, 2, k)];
            const Lanes a3 = cc[s.in(i, 3, k)], a4 = cc[s.in(i, 4, k)];
            const Lanes t1 = a1 + a4, t2 = a2 + a3, t3 = a1 - a4, t4 = a2 - a3;
            const Lanes ca = a0 + scaled(t1, c1) + scaled(t2, c2);
            const Lanes cb = a0 + scaled(t1, c2) + scaled(t2, c1);
            // y1 = ca - i sa and y2 = cb - i sb for the forward transform.
            const Lanes sa = quarterTurn<Forward>(scaled(t3, s1) + scaled(t4, s2));
            const Lanes sb = quarterTurn<Forward>(scaled(t3, s2) - scaled(t4, s1));
            storeTwiddled<Forward>(ch + s.out(i, k, 0), a0 + t1 + t2, wa, s.ido, 0, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 1), ca + sa, wa, s.ido, 1, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 2), cb + sb, wa, s.ido, 2, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 3), cb - sb, wa, s.ido, 3, i);
            storeTwiddled<Forward>(ch + s.out(i, k, 4), ca - sa, wa, s.ido, 4, i);
        }
}

// Any odd radix p by the direct sum, folded over the pairs j, p - j:
// y[m] = a0 + sum_j cos(2 pi jm / p) (a_j + a_{p-j}) -/+ i sin(2 pi jm / p) (a_j - a_{p-j}).
// roots[q] = (cos, sin) of 2 pi q / p. `work` holds p elements.
template <bool Forward>
void passOdd(const PassShape& s, const Lanes* cc, Lanes* ch, const cv::Vec2d* wa,
             const cv::Vec2d* roots, Lanes* work)
{
    const int p = s.radix;
    const int half = p / 2;
    Lanes* sums = work;          // [1, half]: a_j + a_{p-j}
    Lanes* diffs = work + half;  // [1, half]: a_j - a_{p-j}
    for (int k = 0; k < s.l1; ++k)
        for (int i = 0; i < s.ido; ++i) {
            const Lanes a0 = cc[s.in(i, 0, k)];
            Lanes y0 = a0;
            for (int j = 1; j <= half; ++j) {
                const Lanes a = cc[s.in(i, j, k)], b = cc[s.in(i, p - j, k)];
                sums[j] = a + b;
                diffs[j] = a - b;
                y0 = y0 + sums[j];
            }
            storeTwiddled<Forward>(ch + s.out(i, k, 0), y0, wa, s.ido, 0, i);
            for (int m = 1; m <= half; ++m) {
                Lanes c = a0, sn = zeroLanes();
                int q = 0;
                for (int j = 1; j <= half; ++j) {
                    q += m;
                    if (q >= p)
                        q -= p;
                    c = c + scaled(sums[j], roots[q][0]);
                    sn = sn + scaled(diffs[j], roots[q][1]);
                }
                const Lanes turned = quarterTurn<Forward>(sn);
                storeTwiddled<Forward>(ch + s.out(i, k, m), c + turned, wa, s.ido, m, i);
                storeTwiddled<Forward>(ch + s.out(i, k, p - m), c - turned, wa, s.ido, p - m, i);
            }
        }
}

}  // namespace sorvel::dft::kernels
