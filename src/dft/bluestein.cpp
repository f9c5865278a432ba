#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dft/prime_dft.h"

namespace sorvel::dft {

namespace {

// exp(-i pi k^2 / p) with k^2 reduced modulo 2p first, so the angle stays
// below 2 pi and keeps its precision for large k; (2p)^2 fits 64 unsigned
// bits for every int p.
cv::Vec2d chirpAt(std::uint64_t k, std::uint64_t p)
{
    const std::uint64_t phase = (k % (2 * p)) * (k % (2 * p)) % (2 * p);
    const double angle = -std::acos(-1.0) * static_cast<double>(phase) / static_cast<double>(p);
    return {std::cos(angle), std::sin(angle)};
}

// DFT of the chirp wrapped onto length m (k and m - k both hold c[k]),
// divided by m; `conjugate` takes conj(c).
std::vector<cv::Vec2d> convolutionKernel(const std::vector<cv::Vec2d>& chirp, int m, bool conjugate)
{
    cv::Mat b = cv::Mat::zeros(1, m, CV_64FC2);
    auto* v = b.ptr<cv::Vec2d>();
    const int p = static_cast<int>(chirp.size());
    for (int k = 0; k < p; ++k) {
        const cv::Vec2d c(chirp[k][0], conjugate ? -chirp[k][1] : chirp[k][1]);
        v[k] = c;
        if (k > 0)
            v[m - k] = c;
    }
    cv::dft(b, b);
    std::vector<cv::Vec2d> out(m);
    for (int k = 0; k < m; ++k)
        out[k] = v[k] / m;
    return out;
}

}  // namespace

Bluestein::Bluestein(int p, InstructionSet set)
    : p_(p), m_(dft::convolutionLength(p)), kernels_(&kernelsOf(set)), inner_(m_, set)
{
    chirp_.resize(p);
    for (int k = 0; k < p; ++k)
        chirp_[k] = chirpAt(k, p);
    kernelF_ = convolutionKernel(chirp_, m_, true);
    kernelI_ = convolutionKernel(chirp_, m_, false);
}

void Bluestein::apply(bool forward, const Lanes* in, std::ptrdiff_t inStride, Lanes* out,
                      std::ptrdiff_t outStride, const cv::Vec2d* twiddle,
                      std::ptrdiff_t twiddleStride, Lanes* scratch) const
{
    if (forward)
        transform<true>(in, inStride, out, outStride, twiddle, twiddleStride, scratch);
    else
        transform<false>(in, inStride, out, outStride, twiddle, twiddleStride, scratch);
}

// Forward: a = x w, b = a (*) conj(w), X = w b. The inverse uses conj(w)
// throughout, which the inverse root products and the second kernel
// provide (the products on the plan's instruction set). a is
// zero from p on, and only b[0, p) is wanted: the inner transforms skip
// the zero half of their input and the unused half of their output.
template <bool Forward>
void Bluestein::transform(const Lanes* in, std::ptrdiff_t inStride, Lanes* out,
                          std::ptrdiff_t outStride, const cv::Vec2d* twiddle,
                          std::ptrdiff_t twiddleStride, Lanes* scratch) const
{
    Lanes* a = scratch;
    Lanes* other = scratch + m_;
    const KernelTable::RootProducts products = kernels_->rootProducts[Forward];
    products(in, inStride, a, 1, chirp_.data(), 1, p_);
    std::fill(a + p_, a + (m_ + 1) / 2, zeroLanes());
    Lanes* spectrum = inner_.forwardOfLowerHalf(a, other);
    const std::vector<cv::Vec2d>& kernel = Forward ? kernelF_ : kernelI_;
    kernels_->rootProducts[true](spectrum, 1, spectrum, 1, kernel.data(), 1, m_);
    const Lanes* b = inner_.inverseToCount(spectrum, spectrum == a ? other : a, p_);
    products(b, 1, out, outStride, chirp_.data(), 1, p_);
    if (twiddle != nullptr)
        products(out + outStride, outStride, out + outStride, outStride, twiddle, twiddleStride,
                 p_ - 1);
}

}  // namespace sorvel::dft
