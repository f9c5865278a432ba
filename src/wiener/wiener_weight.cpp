#include "wiener/wiener_weight.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <opencv2/core/utility.hpp>

#include "wiener/weight_kernels.h"

namespace sorvel::wiener {

namespace {

// The batch's noise term: k, the exponent and each lane's fx^2 (in fx2,
// kLanes<T> of them).
template <class T>
NoiseInput<T> noiseInput(const dft::ColumnBatch<T>& batch, WienerNoise noise, T* fx2)
{
    for (int l = 0; l < dft::kLanes<T>; ++l) {
        const double fx = (batch.firstColumn + l) / static_cast<double>(batch.width);
        fx2[l] = static_cast<T>(fx * fx);
    }
    return {static_cast<T>(noise.k), noise.exponent, fx2};
}

// The kernel of the batch's instruction set.
template <class T, class Input>
void weighOnSet(const dft::ColumnBatch<T>& batch, const Input& in)
{
    switch (batch.set) {
#if SORVEL_HAVE_AVX512_KERNELS
    case dft::InstructionSet::avx512: avx512::weigh(batch, in); return;
#endif
#if SORVEL_HAVE_AVX2_KERNELS
    case dft::InstructionSet::avx2: avx2::weigh(batch, in); return;
#endif
    default: sse2::weigh(batch, in); return;
    }
}

}  // namespace

template <class T>
void applyWienerWeight(const dft::ColumnBatch<T>& batch, const std::vector<SeparableOtf>& otf,
                       WienerNoise noise, double scale)
{
    CV_DbgAssert(!otf.empty());
    constexpr int lanes = dft::kLanes<T>;
    const int terms = static_cast<int>(otf.size());
    cv::AutoBuffer<T> columns(2 * terms * lanes + lanes);
    T* hxRe = columns.data();
    T* hxIm = hxRe + terms * lanes;
    cv::AutoBuffer<const double*> hy(terms);
    for (int t = 0; t < terms; ++t) {
        for (int l = 0; l < lanes; ++l) {
            const std::size_t u = static_cast<std::size_t>(batch.firstColumn) + l;
            const std::complex<double> x =
                l < batch.columns && u < otf[t].x.size() ? otf[t].x[u] : 0.0;
            hxRe[t * lanes + l] = static_cast<T>(x.real());
            hxIm[t * lanes + l] = static_cast<T>(x.imag());
        }
        CV_DbgAssert(otf[t].y.size() == static_cast<std::size_t>(batch.rows));
        hy[t] = reinterpret_cast<const double*>(otf[t].y.data());
    }
    const WeightInput<T> in{terms, hxRe, hxIm, hy.data(),
                            noiseInput(batch, noise, hxIm + terms * lanes), static_cast<T>(scale)};
    weighOnSet(batch, in);
}

template <class T>
void applyKernelWeight(const dft::ColumnBatch<T>& batch, const KernelOtf& otf, WienerNoise noise,
                       double scale)
{
    static_assert(kKernelOtfBins % dft::kLanes<T> == 0, "a batch lies in one block of bins");
    CV_DbgAssert(batch.rows == otf.size.height && batch.width == otf.size.width);
    const int block = batch.firstColumn / kKernelOtfBins;
    const float* re = otf.values.ptr<float>(block * batch.rows) + batch.firstColumn % kKernelOtfBins;
    T fx2[dft::kLanes<T>];
    const StoredWeightInput<T> in{re, re + kKernelOtfBins,
                                  static_cast<std::ptrdiff_t>(otf.values.step1()),
                                  noiseInput(batch, noise, fx2), static_cast<T>(scale)};
    weighOnSet(batch, in);
}

template void applyWienerWeight(const dft::ColumnBatch<float>&, const std::vector<SeparableOtf>&,
                                WienerNoise, double);
template void applyWienerWeight(const dft::ColumnBatch<double>&, const std::vector<SeparableOtf>&,
                                WienerNoise, double);
template void applyKernelWeight(const dft::ColumnBatch<float>&, const KernelOtf&, WienerNoise,
                                double);
template void applyKernelWeight(const dft::ColumnBatch<double>&, const KernelOtf&, WienerNoise,
                                double);

namespace {

// The largest gain of the weight over its gain at frequency 0 for which
// float transforms still leave every sample within a count of the exact
// result, with a margin (measured on the benchmark's and the tests' scenes).
constexpr double kLargestFloatGain = 40.0;

// |h| at frequency 0.
double zeroFrequencyMagnitude(const std::vector<SeparableOtf>& otf)
{
    std::complex<double> h = 0.0;
    for (const SeparableOtf& term : otf)
        h += term.x[0] * term.y[0];
    return std::abs(h);
}

// min |values[f]| over the f whose frequency |f| / n (folded) is at most
// rho, for each rho of `radii` (increasing); values cover f < n or, for
// the columns' half spectrum, f <= n / 2.
std::vector<double> smallestWithin(const std::vector<std::complex<double>>& values, int n,
                                   const std::vector<double>& radii)
{
    std::vector<std::pair<double, double>> byFrequency;
    for (std::size_t f = 0; f < values.size(); ++f) {
        const double folded = std::min<double>(f, n - static_cast<double>(f)) / n;
        byFrequency.emplace_back(folded, std::abs(values[f]));
    }
    std::sort(byFrequency.begin(), byFrequency.end());
    std::vector<double> out;
    double smallest = HUGE_VAL;
    std::size_t next = 0;
    for (const double rho : radii) {
        for (; next < byFrequency.size() && byFrequency[next].first <= rho; ++next)
            smallest = std::min(smallest, byFrequency[next].second);
        out.push_back(smallest);
    }
    return out;
}

// The bound of |h| / (|h|^2 + K) that every h obeys: 1 / (2 sqrt K),
// attained where |h|^2 = K; none for a K that is 0 at frequency 0.
double anyTransferGain(WienerNoise noise)
{
    return noise.exponent == 0.0 ? 0.5 / std::sqrt(noise.k) : HUGE_VAL;
}

// An upper bound of |h| / (|h|^2 + K) over every frequency. For constant
// K a single term's |h| = |Hx| |Hy| is at least the product of their
// minima, which may keep it further from sqrt K than anyTransferGain
// assumes. For K = k |f|^a the frequencies within a radius rho have |h| at
// least the product of the factors' minima over |fx|, |fy| <= rho, the
// others K >= k rho^a: the bound is the best over rho of the larger of the
// two.
double largestGain(const std::vector<SeparableOtf>& otf, cv::Size size, WienerNoise noise)
{
    if (otf.size() != 1)
        return anyTransferGain(noise);
    if (noise.exponent == 0.0) {
        const std::vector<double> all = {1.0};
        const double h = smallestWithin(otf[0].x, size.width, all)[0] *
                         smallestWithin(otf[0].y, size.height, all)[0];
        return h * h >= noise.k ? h / (h * h + noise.k) : anyTransferGain(noise);
    }
    std::vector<double> radii;
    for (double rho = 1.0 / std::max(size.width, size.height); rho < 1.0; rho *= 1.25)
        radii.push_back(rho);
    radii.push_back(1.0);
    const std::vector<double> hx = smallestWithin(otf[0].x, size.width, radii);
    const std::vector<double> hy = smallestWithin(otf[0].y, size.height, radii);
    double best = HUGE_VAL;
    for (std::size_t i = 0; i < radii.size(); ++i) {
        const double inside = 1.0 / (hx[i] * hy[i]);
        const double outside = 0.5 / std::sqrt(noise.k * std::pow(radii[i], noise.exponent));
        best = std::min(best, std::max(inside, outside));
    }
    return best;
}

// K > 0 (NaN fails), exponent >= 0: a K whose gain can be bounded.
bool boundable(WienerNoise noise)
{
    return noise.k > 0.0 && noise.exponent >= 0.0;
}

// Whether a weight of gain at most `largest` keeps float's rounding within
// a count, for |h| = h0 at frequency 0.
bool gainAllowsFloat(double h0, double largest, WienerNoise noise)
{
    if (!(h0 > 0.0))
        return false;
    const double gain0 = h0 / (h0 * h0 + noiseAtZero(noise));
    return largest <= kLargestFloatGain * gain0;
}

}  // namespace

bool floatSuffices(const std::vector<SeparableOtf>& otf, cv::Size size, WienerNoise noise)
{
    if (!boundable(noise) || otf.empty())
        return false;
    return gainAllowsFloat(zeroFrequencyMagnitude(otf), largestGain(otf, size, noise), noise);
}

bool floatSuffices(const KernelOtf& otf, WienerNoise noise)
{
    if (!boundable(noise) || otf.values.empty())
        return false;
    const float* zero = otf.values.ptr<float>(0);
    return gainAllowsFloat(std::hypot(zero[0], zero[kKernelOtfBins]), anyTransferGain(noise), noise);
}

}  // namespace sorvel::wiener
