#include "wiener/separable_otf.h"

#include <cstdint>

#include "dft/plan_cache.h"
#include "wiener/psf_placement.h"

namespace sorvel::wiener {

namespace {

// Bins [0, count) of the length-n DFT of `profile` placed at
// (t + offset) mod n, in double. The profile goes into every lane; lane 0
// is read.
std::vector<std::complex<double>> placedDft(const std::vector<double>& profile, int offset, int n,
                                            int count)
{
    const auto plan = dft::sharedPlan<double>(n);
    const dft::ComplexDft<double>& transform = *plan;
    std::vector<dft::Lanes<double>> buffer(transform.bufferLength());
    for (std::size_t t = 0; t < profile.size(); ++t) {
        const std::int64_t at = (static_cast<std::int64_t>(t) + offset) % n;
        for (double& v : buffer[at].re)
            v = profile[t];
    }
    transform.forward(buffer.data());
    std::vector<std::complex<double>> out(count);
    for (int f = 0; f < count; ++f)
        out[f] = {buffer[f].re[0], buffer[f].im[0]};
    return out;
}

// The factors of amplitude * down(i) * across(j), PSF element (0, 0) going
// to `offset`.
SeparableOtf placedOtf(const std::vector<double>& down, const std::vector<double>& across,
                       double amplitude, cv::Point offset, cv::Size size)
{
    SeparableOtf otf;
    otf.x = placedDft(across, offset.x, size.width, size.width / 2 + 1);
    otf.y = placedDft(down, offset.y, size.height, size.height);
    for (std::complex<double>& v : otf.y)
        v *= amplitude;
    return otf;
}

}  // namespace

SeparableOtf separableOtf(const std::vector<double>& profile, double amplitude, cv::Size size)
{
    const int n = static_cast<int>(profile.size());
    CV_Assert(n >= 1 && n <= size.width && n <= size.height);
    return placedOtf(profile, profile, amplitude, psfPlacement(cv::Size(n, n), size), size);
}

std::vector<SeparableOtf> psfOtf(const psf::SeparablePsf& psf, cv::Size size)
{
    const cv::Size side = psf.size();
    CV_Assert(side.width >= 1 && side.height >= 1 && side.width <= size.width &&
              side.height <= size.height);
    const cv::Point offset = psfPlacement(side, size);
    std::vector<SeparableOtf> terms;
    for (const psf::SeparableTerm& t : psf.terms)
        terms.push_back(placedOtf(t.down, t.across, t.amplitude, offset, size));
    return terms;
}

}  // namespace sorvel::wiener
