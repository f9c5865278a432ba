// The Wiener weights on the lanes of a column batch, written once for every
// instruction set and precision (dft/simd.h); the file that includes this
// one is compiled for its set. Per element, in order:
//   h = sum_t Hx_t(u) Hy_t(v), or h read from a stored transfer function,
//   p = |h|^2,  g <- g conj(h) (scale / (p + K)), or 0 where p == 0,
// so a NaN h stays NaN. K is k, or k |f|^a by this file's own logarithm
// and exponential, which use only the operations every set rounds alike.
#pragma once

#include "dft/simd.h"
#include "wiener/weight_kernels.h"

namespace sorvel::wiener::SORVEL_KERNEL_ISA {

using namespace sorvel::dft::SORVEL_KERNEL_ISA;

template <class T>
struct BitsOf;

template <>
struct BitsOf<float> {
    typedef int type __attribute__((vector_size(SORVEL_VECTOR_BYTES)));
    static constexpr int kMantissa = 23, kBias = 127;
};

template <>
struct BitsOf<double> {
    typedef long long type __attribute__((vector_size(SORVEL_VECTOR_BYTES)));
    static constexpr int kMantissa = 52, kBias = 1023;
};

// ln(s) for normal s > 0: s = 2^e m with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(z), z = (m - 1) / (m + 1), |z| < 0.172, by its series to
// below T's rounding.
template <class T>
SORVEL_INLINE V<T> logarithm(const V<T>& s)
{
    using Bits = typename BitsOf<T>::type;
    constexpr int mantissa = BitsOf<T>::kMantissa, bias = BitsOf<T>::kBias;
    const Bits bits = bitCast<Bits>(s);
    Bits e = (bits >> mantissa) - bias;
    const Bits fraction = ((Bits{} + 1) << mantissa) - 1;
    V<T> m = bitCast<V<T>>((bits & fraction) | ((Bits{} + bias) << mantissa));
    const auto big = m > static_cast<T>(1.41421356237309504880);
    m = big ? m * static_cast<T>(0.5) : m;
    e = big ? e + 1 : e;
    const V<T> z = (m - 1) / (m + 1);
    const V<T> z2 = z * z;
    constexpr int terms = sizeof(T) == 4 ? 5 : 11;
    V<T> series = setAll<T>(static_cast<T>(1.0 / (2 * terms + 1)));
    for (int j = terms - 1; j >= 0; --j)
        series = series * z2 + static_cast<T>(1.0 / (2 * j + 1));
    return __builtin_convertvector(e, V<T>) * static_cast<T>(0.69314718055994530942) +
           z * series * static_cast<T>(2);
}

// exp(y) for y <= 0: y = n ln 2 + r, |r| <= ln 2 / 2, exp(r) by its Taylor
// series, 2^n by its bits; 0 where 2^n would not be a normal number.
template <class T>
SORVEL_INLINE V<T> exponential(const V<T>& y)
{
    using Bits = typename BitsOf<T>::type;
    constexpr int mantissa = BitsOf<T>::kMantissa, bias = BitsOf<T>::kBias;
    V<T> t = y * static_cast<T>(1.44269504088896340736);
    t = t > static_cast<T>(-2 * bias) ? t : setAll<T>(static_cast<T>(-2 * bias));
    // Truncation of t - 1/2 toward 0 rounds t <= 0 to the nearest integer.
    const Bits n = __builtin_convertvector(t - static_cast<T>(0.5), Bits);
    const V<T> nf = __builtin_convertvector(n, V<T>);
    // ln 2 in two parts, the first exact in few bits, so that n ln 2 is exact.
    const T hi = sizeof(T) == 4 ? static_cast<T>(0.693359375) : static_cast<T>(0.693147180369123816490);
    const T lo = sizeof(T) == 4 ? static_cast<T>(-2.12194440e-4) : static_cast<T>(1.90821492927058770002e-10);
    const V<T> r = (y - nf * hi) - nf * lo;
    constexpr int terms = sizeof(T) == 4 ? 7 : 13;
    T factorial = 1;
    for (int j = 2; j <= terms; ++j)
        factorial *= static_cast<T>(j);
    V<T> series = setAll<T>(1 / factorial);
    for (int j = terms; j >= 1; --j) {
        factorial /= static_cast<T>(j);
        series = series * r + 1 / factorial;
    }
    // Below 2^(1 - bias) the result is taken as 0; the exponent is kept in
    // range first, so that no negative value is shifted.
    const auto normal = n > -bias;
    const Bits exponent = normal ? n + bias : Bits{} + 1;
    const V<T> scale = bitCast<V<T>>(exponent << mantissa);
    return normal ? series * scale : V<T>{};
}

// s^e for s > 0, 0 for s == 0 (e > 0).
template <class T>
SORVEL_INLINE V<T> power(const V<T>& s, T e)
{
    const V<T> safe = s > 0 ? s : setAll<T>(1);
    const V<T> value = exponential<T>(logarithm<T>(safe) * e);
    return s > 0 ? value : V<T>{};
}

// The lanes' fy^2 at row frequency v, folded.
template <class T>
SORVEL_INLINE T squaredRowFrequency(int v, int rows)
{
    const double fy = (2 * v <= rows ? v : v - rows) / static_cast<double>(rows);
    return static_cast<T>(fy * fy);
}

// K at one part's lanes.
template <class T>
class Noise {
public:
    explicit Noise(const NoiseInput<T>& in)
        : k_(setAll<T>(in.k)), fx2_(in.fx2), radial_(in.exponent > 0),
          halfExponent_(static_cast<T>(in.exponent / 2))
    {
    }

    template <int P>
    SORVEL_INLINE V<T> at(T fy2) const
    {
        if (!radial_)
            return k_;
        return k_ * power<T>(loadu(fx2_ + P * kWidth<T>) + fy2, halfExponent_);
    }

private:
    V<T> k_;
    const T* fx2_;
    bool radial_;
    T halfExponent_;
};

// Part P of g <- g conj(h) (gain / (|h|^2 + noise)), 0 where h is 0.
template <int P, class T>
SORVEL_INLINE void weighPart(dft::Lanes<T>& g, const Pair<T>& h, const V<T>& noise, const V<T>& gain)
{
    const V<T> p = h.re * h.re + h.im * h.im;
    const V<T> scale = gain / (p + noise);
    const auto keep = p != 0;  // a NaN p compares unequal: kept, stays NaN
    const Pair<T> x = load<P>(g);
    const V<T> re = (x.re * h.re + x.im * h.im) * scale;
    const V<T> im = (x.im * h.re - x.re * h.im) * scale;
    store<P>(g, Pair<T>{keep ? re : V<T>{}, keep ? im : V<T>{}});
}

// Weighs every element of the batch, h of part P at row frequency v being
// transfer(v, P).
template <class T, class Transfer>
SORVEL_INLINE void weighRows(const dft::ColumnBatch<T>& b, const NoiseInput<T>& in, T scale,
                             const Transfer& transfer)
{
    const Noise<T> noise(in);
    const V<T> gain = setAll<T>(scale);
    for (int i = 0; i < b.rows; ++i) {
        const int v = b.rowFrequency[i];
        const T fy2 = squaredRowFrequency<T>(v, b.rows);
        dft::Lanes<T>& g = b.data[i];
        forEachPart<T>([&](auto part) {
            constexpr int P = decltype(part)::value;
            weighPart<P>(g, transfer(v, part), noise.template at<P>(fy2), gain);
        });
    }
}

template <class T>
void weigh(const dft::ColumnBatch<T>& b, const WeightInput<T>& in)
{
    weighRows<T>(b, in.noise, in.scale, [&](int v, auto part) {
        constexpr int at = decltype(part)::value * kWidth<T>;
        Pair<T> h{};
        for (int t = 0; t < in.terms; ++t) {
            const Pair<T> x{loadu(in.hxRe + t * dft::kLanes<T> + at),
                            loadu(in.hxIm + t * dft::kLanes<T> + at)};
            const double* y = in.hy[t] + 2 * v;
            const Pair<T> product = times<false>(
                x, broadcast(dft::Complex<T>{static_cast<T>(y[0]), static_cast<T>(y[1])}));
            h = t == 0 ? product : h + product;
        }
        return h;
    });
}

template <class T>
void weigh(const dft::ColumnBatch<T>& b, const StoredWeightInput<T>& in)
{
    weighRows<T>(b, in.noise, in.scale, [&](int v, auto part) {
        constexpr int at = decltype(part)::value * kWidth<T>;
        return Pair<T>{fromFloats<T>(in.re + v * in.stride + at),
                       fromFloats<T>(in.im + v * in.stride + at)};
    });
}

template void weigh<float>(const dft::ColumnBatch<float>&, const WeightInput<float>&);
template void weigh<double>(const dft::ColumnBatch<double>&, const WeightInput<double>&);
template void weigh<float>(const dft::ColumnBatch<float>&, const StoredWeightInput<float>&);
template void weigh<double>(const dft::ColumnBatch<double>&, const StoredWeightInput<double>&);

}  // namespace sorvel::wiener::SORVEL_KERNEL_ISA
