#include "wiener/separable_otf.h"

#include <cmath>
#include <cstdint>

#include "wiener/psf_placement.h"

namespace sorvel::wiener {

namespace {

// Bins [0, count) of the DFT of `profile` placed at (t + offset) mod n, by
// the plan's transform. The profile goes into every lane; lane 0 is read.
std::vector<std::complex<double>> placedDft(const std::vector<double>& profile, int offset,
                                            const dft::ComplexDft& transform, int count)
{
    const int n = transform.length();
    std::vector<dft::Lanes> data(n, dft::zeroLanes());
    std::vector<dft::Lanes> scratch(transform.scratchLength());
    for (std::size_t t = 0; t < profile.size(); ++t) {
        const cv::v_float64x2 v = cv::v_setall_f64(profile[t]);
        const std::int64_t at = (static_cast<std::int64_t>(t) + offset) % n;
        data[at].re = {v, v};
    }
    transform.forward(data.data(), scratch.data());
    std::vector<std::complex<double>> out(count);
    for (int f = 0; f < count; ++f) {
        double re[2], im[2];
        cv::v_store(re, data[f].re.lo);
        cv::v_store(im, data[f].im.lo);
        out[f] = {re[0], im[0]};
    }
    return out;
}

}  // namespace

namespace {

// The factors of amplitude * down(i) * across(j), PSF element (0, 0) going
// to `offset`.
SeparableOtf placedOtf(const std::vector<double>& down, const std::vector<double>& across,
                       double amplitude, cv::Point offset, const dft::RealDft2d& dft)
{
    SeparableOtf otf;
    otf.x = placedDft(across, offset.x, dft.rowTransform(), dft.spectrumColumns());
    const std::size_t batches = (otf.x.size() + dft::kLanes - 1) / dft::kLanes;
    otf.x.resize(batches * dft::kLanes, 0.0);
    otf.y = placedDft(down, offset.y, dft.columnTransform(), dft.size().height);
    for (std::complex<double>& v : otf.y)
        v *= amplitude;
    return otf;
}

}  // namespace

SeparableOtf separableOtf(const std::vector<double>& profile, double amplitude,
                          const dft::RealDft2d& dft)
{
    const int n = static_cast<int>(profile.size());
    const cv::Size size = dft.size();
    CV_Assert(n >= 1 && n <= size.width && n <= size.height);
    return placedOtf(profile, profile, amplitude, psfPlacement(cv::Size(n, n), size), dft);
}

std::vector<SeparableOtf> psfOtf(const psf::SeparablePsf& psf, const dft::RealDft2d& dft)
{
    const cv::Size side = psf.size();
    const cv::Size size = dft.size();
    CV_Assert(side.width >= 1 && side.height >= 1 && side.width <= size.width &&
              side.height <= size.height);
    const cv::Point offset = psfPlacement(side, size);
    std::vector<SeparableOtf> terms;
    for (const psf::SeparableTerm& t : psf.terms)
        terms.push_back(placedOtf(t.down, t.across, t.amplitude, offset, dft));
    return terms;
}

}  // namespace sorvel::wiener
