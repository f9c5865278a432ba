#include "pipeline/psf_choice.h"

#include <algorithm>
#include <cmath>

#include "psf/disc_psf.h"
#include "psf/table_psf.h"
#include "wiener/psf_placement.h"

namespace sorvel::pipeline {

namespace {

constexpr int kSharpRatio = 12;

PsfChoice gaussianChoice(const psf::Gaussian& g)
{
    PsfChoice c;
    c.deconvolve = true;
    c.psf = psf::separableGaussian(g);
    c.sigma = g.sigma();
    c.side = g.side;
    return c;
}

// The side of discKernel(radius), in double: a huge radius must not
// overflow.
double discSide(double radius)
{
    return 2.0 * std::ceil(radius + 0.5) - 1.0;
}

// The widths a 16-bit image shows. A Gaussian narrower than 0.2 px moves
// less than half a count of a full-scale step into the next pixel, and a
// disc of radius 0.5 or less lies within its pixel: neither is a blur.
constexpr double kLeastSigma = 0.2;
constexpr double kLeastDiscRadius = 0.5;

// A Gaussian wider than this, on an image whose smaller side is `side`,
// leaves no frequency of the frame but 0 above 2^-16 of its level
// (exp(-2 pi^2 sigma^2 / side^2) at 1 / side): nothing to restore.
double largestSigma(int side)
{
    return std::sqrt(16.0 * std::log(2.0) / 2.0) / CV_PI * side;
}

// The largest radius whose disc fits: discSide at most the largest odd
// side within `side`.
double largestDiscRadius(int side)
{
    return (side % 2 == 1 ? side : side - 1) / 2.0;
}

PsfChoice discChoice(double radius, cv::Size size)
{
    const double side = discSide(radius);
    if (side > size.width || side > size.height)
        CV_Error(cv::Error::StsBadSize,
                 cv::format("PSF %.0fx%.0f (a disc of radius %g) is larger than the %dx%d image", side,
                            side, radius, size.width, size.height));
    PsfChoice c;
    c.deconvolve = true;
    c.psf = psf::separableKernel(psf::discKernel(radius));
    c.shape = PsfShape::disc;
    c.sigma = radius / 2.0;
    c.radius = radius;
    c.side = static_cast<int>(side);
    return c;
}

// The standard deviation along an axis of a unit-sum kernel about its own
// centroid, from its second moments.
double kernelSigma(const cv::Mat& k)
{
    double mx = 0.0, my = 0.0, mxx = 0.0, myy = 0.0;
    for (int i = 0; i < k.rows; ++i)
        for (int j = 0; j < k.cols; ++j) {
            const double v = k.at<double>(i, j);
            mx += v * j;
            my += v * i;
            mxx += v * j * j;
            myy += v * i * i;
        }
    const double variance = 0.5 * ((mxx - mx * mx) + (myy - my * my));
    return std::sqrt(std::max(variance, 0.0));
}

// The first element and the length of the part of an axis of `sums` (one
// per row or column) that a trimmed kernel keeps: as many elements off
// both ends as are zero on both sides of the middle element n / 2, so the
// middle stays the middle (n' / 2 = n / 2 - drop).
cv::Range keptAxis(const cv::Mat& sums)
{
    const int n = static_cast<int>(sums.total()), middle = n / 2;
    int reach = 0;
    for (int t = 0; t < n; ++t)
        if (sums.at<double>(t) != 0.0)
            reach = std::max(reach, std::abs(t - middle));
    const int drop = std::max(0, std::min(middle - reach, n - 1 - middle - reach));
    return {drop, n - drop};
}

// The kernel without the zero rows and columns about it: the same PSF
// about the same centre, and a smaller one to split and to sum over.
cv::Mat trimmed(const cv::Mat& k)
{
    cv::Mat rows, cols;
    cv::reduce(cv::abs(k), rows, 1, cv::REDUCE_SUM);  // one value per row
    cv::reduce(cv::abs(k), cols, 0, cv::REDUCE_SUM);  // one per column
    return k(keptAxis(rows), keptAxis(cols));
}

PsfChoice kernelChoice(const cv::Mat& kernel, cv::Size size)
{
    wiener::checkPsfFits(kernel.size(), size);
    cv::Mat k;
    kernel.convertTo(k, CV_64F);
    k /= cv::sum(k)[0];
    PsfChoice c;
    c.deconvolve = true;
    c.psf = psf::separableKernel(trimmed(k));
    c.shape = PsfShape::kernel;
    c.sigma = kernelSigma(k);
    c.side = std::max(kernel.cols, kernel.rows);
    return c;
}

}  // namespace

PsfChoice tableChoice(const GridGeometry& grid, const Contrast& contrast)
{
    const int q = contrast.valleyFound ? contrast.ratio : 0;
    if (contrast.valleyFound && q >= kSharpRatio)
        return {};
    return gaussianChoice(psf::tablePsf(grid.radius, q));
}

PsfChoice measuredChoice(const psf::BlurEstimate& estimate, cv::Size size)
{
    CV_Assert(estimate.measured || estimate.sharp);
    if (!estimate.measured)
        return {};
    if (estimate.disc)
        return discChoice(estimate.radius, size);
    PsfChoice c = gaussianChoice(psf::measuredGaussian(estimate.sigma, size));
    c.sigma = estimate.sigma;
    return c;
}

GivenCheck checkGiven(const GivenPsf& given, cv::Size size)
{
    const int side = std::min(size.width, size.height);
    auto outside = [&](const char* what, double v, double least, double most) -> GivenCheck {
        if (v >= least && v <= most)  // NaN fails
            return {};
        return {Refusal::givenWidthOutOfRange,
                cv::format("%s must be from %.4g to %.4g pixels for a %dx%d image, not %g", what, least,
                           most, size.width, size.height, v)};
    };
    if (given.sigma)
        return outside("its sigma", *given.sigma, kLeastSigma, largestSigma(side));
    if (given.disc)
        return outside("the disc's radius", *given.disc, kLeastDiscRadius, largestDiscRadius(side));
    if (given.kernel.cols > size.width || given.kernel.rows > size.height)
        return {Refusal::givenPsfTooLarge, cv::format("%dx%d against %dx%d", given.kernel.cols,
                                                      given.kernel.rows, size.width, size.height)};
    return {};
}

PsfChoice givenChoice(const GivenPsf& given, cv::Size size)
{
    if (given.sigma) {
        PsfChoice c = gaussianChoice(psf::measuredGaussian(*given.sigma, size));
        c.sigma = *given.sigma;
        return c;
    }
    if (given.disc)
        return discChoice(*given.disc, size);
    return kernelChoice(given.kernel, size);
}

}  // namespace sorvel::pipeline
