#include "wiener/wiener_weight.h"

#include <cmath>
#include <complex>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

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

// The weight with k |f|^a, one frequency at a time.
void weighByFrequency(const dft::ColumnBatch& batch, const std::vector<SeparableOtf>& otf,
                      WienerNoise noise, double scale)
{
    for (int v = 0; v < batch.rows; ++v) {
        const double fy = static_cast<double>(v <= batch.rows / 2 ? v : v - batch.rows) / batch.rows;
        double re[dft::kLanes], im[dft::kLanes];
        cv::v_store(re, batch.data[v].re.lo);
        cv::v_store(re + 2, batch.data[v].re.hi);
        cv::v_store(im, batch.data[v].im.lo);
        cv::v_store(im + 2, batch.data[v].im.hi);
        for (int l = 0; l < dft::kLanes; ++l) {
            const int u = batch.firstColumn + l;
            std::complex<double> h = 0.0;
            for (const SeparableOtf& t : otf)
                h += t.x[u] * t.y[v];
            const double fx = static_cast<double>(u) / batch.cols;
            const double p = std::norm(h);
            const double k = noise.k * std::pow(fx * fx + fy * fy, 0.5 * noise.exponent);
            const std::complex<double> w = p != 0.0 ? std::conj(h) * (scale / (p + k)) : 0.0;
            const std::complex<double> g = std::complex<double>(re[l], im[l]) * w;
            re[l] = g.real();
            im[l] = g.imag();
        }
        batch.data[v].re = {cv::v_load(re), cv::v_load(re + 2)};
        batch.data[v].im = {cv::v_load(im), cv::v_load(im + 2)};
    }
}

}  // namespace

void applyWienerWeight(const dft::ColumnBatch& batch, const std::vector<SeparableOtf>& otf,
                       WienerNoise noise, double scale)
{
    CV_DbgAssert(!otf.empty());
    if (noise.exponent != 0.0) {
        weighByFrequency(batch, otf, noise, scale);
        return;
    }
    const double k = noise.k;
    // Hx of each term's four lanes: lanes 0-1 and lanes 2-3, (re, im) apart.
    cv::AutoBuffer<Pair, 16> x(2 * otf.size());
    for (std::size_t t = 0; t < otf.size(); ++t) {
        CV_DbgAssert(static_cast<std::size_t>(batch.firstColumn + dft::kLanes) <= otf[t].x.size());
        const auto* hx = reinterpret_cast<const double*>(otf[t].x.data() + batch.firstColumn);
        cv::v_load_deinterleave(hx, x[2 * t].re, x[2 * t].im);
        cv::v_load_deinterleave(hx + 4, x[2 * t + 1].re, x[2 * t + 1].im);
    }
    const v_float64x2 kv = cv::v_setall_f64(k);
    const v_float64x2 gain = cv::v_setall_f64(scale);
    for (int v = 0; v < batch.rows; ++v) {
        // H: the first term's product, then the others' added in order.
        auto yOf = [&](std::size_t t, v_float64x2& yr, v_float64x2& yi) {
            yr = cv::v_setall_f64(otf[t].y[v].real());
            yi = cv::v_setall_f64(otf[t].y[v].imag());
        };
        v_float64x2 yr, yi;
        yOf(0, yr, yi);
        Pair h[2] = {product(x[0], yr, yi), product(x[1], yr, yi)};
        for (std::size_t t = 1; t < otf.size(); ++t) {
            yOf(t, yr, yi);
            for (int half = 0; half < 2; ++half) {
                const Pair p = product(x[2 * t + half], yr, yi);
                h[half] = {h[half].re + p.re, h[half].im + p.im};
            }
        }
        dft::Lanes& g = batch.data[v];
        const Pair lo = weigh({g.re.lo, g.im.lo}, h[0], kv, gain);
        const Pair hi = weigh({g.re.hi, g.im.hi}, h[1], kv, gain);
        g.re = {lo.re, hi.re};
        g.im = {lo.im, hi.im};
    }
}

}  // namespace sorvel::wiener
