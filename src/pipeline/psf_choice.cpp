#include "pipeline/psf_choice.h"

#include "psf/table_psf.h"

namespace sorvel::pipeline {

namespace {

constexpr int kSharpRatio = 12;

}  // namespace

PsfChoice tableChoice(const GridGeometry& grid, const Contrast& contrast)
{
    const int q = contrast.valleyFound ? contrast.ratio : 0;
    if (contrast.valleyFound && q >= kSharpRatio)
        return {};
    const psf::Gaussian g = psf::tablePsf(grid.radius, q);
    return {true, g, g.sigma()};
}

PsfChoice measuredChoice(const psf::BlurEstimate& estimate, cv::Size size)
{
    CV_Assert(estimate.measured || estimate.sharp);
    if (!estimate.measured)
        return {};
    return {true, psf::measuredGaussian(estimate.sigma, size), estimate.sigma};
}

}  // namespace sorvel::pipeline
