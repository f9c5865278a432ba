// Four complex values, one per transform, held as four real parts and four
// imaginary parts. Every transform runs on four sequences at once, one per
// lane, so the butterflies need no shuffles and each lane sees exactly the
// operations a lone sequence would: the result does not depend on which
// lane, or which batch, a sequence went through.
//
// The arithmetic is double precision: the data are stored as float between
// passes, but the transforms themselves add next to no rounding of their
// own, which keeps the whole call closer to the exact result than a float
// transform could (it would add a rounding per stage).
#pragma once

#include <opencv2/core/hal/intrin.hpp>

namespace sorvel::dft {

constexpr int kLanes = 4;

// Four doubles in two 128-bit registers.
struct Quad {
    cv::v_float64x2 lo, hi;
};

inline Quad operator+(const Quad& a, const Quad& b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Quad operator-(const Quad& a, const Quad& b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline Quad operator*(const Quad& a, const Quad& b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline Quad operator*(const Quad& a, const cv::v_float64x2& s) { return {a.lo * s, a.hi * s}; }
inline Quad zeroQuad() { return {cv::v_setzero_f64(), cv::v_setzero_f64()}; }

// Widening and rounding between four floats and a Quad.
inline Quad widen(const cv::v_float32x4& v) { return {cv::v_cvt_f64(v), cv::v_cvt_f64_high(v)}; }
inline cv::v_float32x4 narrow(const Quad& q) { return cv::v_cvt_f32(q.lo, q.hi); }

struct Lanes {
    Quad re, im;
};

inline Lanes operator+(const Lanes& a, const Lanes& b) { return {a.re + b.re, a.im + b.im}; }
inline Lanes operator-(const Lanes& a, const Lanes& b) { return {a.re - b.re, a.im - b.im}; }
inline Lanes scaled(const Lanes& a, double s)
{
    const cv::v_float64x2 v = cv::v_setall_f64(s);
    return {a.re * v, a.im * v};
}
inline Lanes zeroLanes() { return {zeroQuad(), zeroQuad()}; }

// a * w for Forward, a * conj(w) otherwise: the tables hold the forward
// roots exp(-2 pi i k / n), and the inverse transform uses their conjugates.
template <bool Forward>
inline Lanes twiddled(const Lanes& a, double wr, double wi)
{
    const cv::v_float64x2 r = cv::v_setall_f64(wr);
    const cv::v_float64x2 i = cv::v_setall_f64(wi);
    if (Forward)
        return {a.re * r - a.im * i, a.re * i + a.im * r};
    return {a.re * r + a.im * i, a.im * r - a.re * i};
}

// a * -i for Forward (the quarter turn of exp(-2 pi i / 4)), a * i otherwise.
template <bool Forward>
inline Lanes quarterTurn(const Lanes& a)
{
    if (Forward)
        return {a.im, zeroQuad() - a.re};
    return {zeroQuad() - a.im, a.re};
}

}  // namespace sorvel::dft
