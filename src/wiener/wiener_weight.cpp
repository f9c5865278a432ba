#include "wiener/wiener_weight.h"

#include <opencv2/core/hal/intrin.hpp>

namespace sorvel::wiener {

namespace {

using cv::v_float64x2;

// Two lanes of complex values.
struct Pair {
    v_float64x2 re, im;
};

inline Pair product(const Pair& a, const v_float64x2& br, const v_float64x2& bi)
{
    return {a.re * br - a.im * bi, a.re * bi + a.im * br};
}

inline Pair weigh(const Pair& g, const Pair& h, const v_float64x2& k, const v_float64x2& gain)
{
    const v_float64x2 zero = cv::v_setzero_f64();
    const v_float64x2 p = h.re * h.re + h.im * h.im;
    const v_float64x2 scale = gain / (p + k);
    const v_float64x2 keep = p != zero;  // a NaN p compares unequal: kept, stays NaN
    const v_float64x2 re = (g.re * h.re + g.im * h.im) * scale;
    const v_float64x2 im = (g.im * h.re - g.re * h.im) * scale;
    return {cv::v_select(keep, re, zero), cv::v_select(keep, im, zero)};
}

}  // namespace

void applyWienerWeight(const dft::ColumnBatch& batch, const SeparableOtf& otf, double k,
                       double scale)
{
    CV_DbgAssert(static_cast<std::size_t>(batch.firstColumn + dft::kLanes) <= otf.x.size());
    const auto* hx = reinterpret_cast<const double*>(otf.x.data() + batch.firstColumn);
    // Hx of the four lanes: lanes 0-1 and lanes 2-3, (re, im) apart.
    Pair x[2];
    cv::v_load_deinterleave(hx, x[0].re, x[0].im);
    cv::v_load_deinterleave(hx + 4, x[1].re, x[1].im);
    const v_float64x2 kv = cv::v_setall_f64(k);
    const v_float64x2 gain = cv::v_setall_f64(scale);
    for (int v = 0; v < batch.rows; ++v) {
        const v_float64x2 yr = cv::v_setall_f64(otf.y[v].real());
        const v_float64x2 yi = cv::v_setall_f64(otf.y[v].imag());
        dft::Lanes& g = batch.data[v];
        const Pair lo = weigh({g.re.lo, g.im.lo}, product(x[0], yr, yi), kv, gain);
        const Pair hi = weigh({g.re.hi, g.im.hi}, product(x[1], yr, yi), kv, gain);
        g.re = {lo.re, hi.re};
        g.im = {lo.im, hi.im};
    }
}

}  // namespace sorvel::wiener
