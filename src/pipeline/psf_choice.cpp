#include "pipeline/psf_choice.h"

#include <algorithm>
#include <cmath>

#include "psf/defocus_psf.h"
#include "psf/directional_psf.h"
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
    c.lensSigma = c.sigma;
    c.side = g.side;
    return c;
}

// The side of defocusKernel(radius, sigma), in double: a huge width must
// not overflow.
double defocusSide(double radius, double sigma)
{
    return 2.0 * std::ceil(radius + 0.5) - 1.0 + 2.0 * std::ceil(3.0 * sigma);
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

std::string describeDefocus(double radius, double sigma)
{
    return sigma > 0.0 ? cv::format("a disc of radius %g through a Gaussian of sigma %g", radius, sigma)
                       : cv::format("a disc of radius %g", radius);
}

// A disc of `radius` through a Gaussian of `sigma` (0: the disc alone),
// named for its dominant part: the disc where it spreads the more
// (r^2 / 4 against sigma^2).
PsfChoice defocusChoice(double radius, double sigma, cv::Size size)
{
    const double side = defocusSide(radius, sigma);
    if (side > size.width || side > size.height)
        CV_Error(cv::Error::StsBadSize,
                 cv::format("PSF %.0fx%.0f (%s) is larger than the %dx%d image", side, side,
                            describeDefocus(radius, sigma).c_str(), size.width, size.height));
    PsfChoice c;
    c.deconvolve = true;
    c.psf = psf::separableKernel(psf::defocusKernel(radius, sigma));
    const bool disc = radius * radius / 4.0 >= sigma * sigma;
    c.shape = disc ? PsfShape::disc : PsfShape::gaussian;
    c.sigma = std::sqrt(radius * radius / 4.0 + sigma * sigma);
    c.radius = disc ? radius : 0.0;
    c.discRadius = radius;
    c.lensSigma = sigma;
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

// A kernel the measurement made, its size checked against the image's.
PsfChoice madeKernelChoice(const cv::Mat& kernel, cv::Size size, const char* what)
{
    if (kernel.cols > size.width || kernel.rows > size.height)
        CV_Error(cv::Error::StsBadSize, cv::format("PSF %dx%d (%s) is larger than the %dx%d image", kernel.cols,
                                                   kernel.rows, what, size.width, size.height));
    PsfChoice c;
    c.deconvolve = true;
    c.psf = psf::separableKernel(kernel);
    c.side = std::max(kernel.cols, kernel.rows);
    return c;
}

// The streak of a motion blur; the optics' blur across it is the picture's
// own in focus.
PsfChoice motionChoice(const psf::BlurEstimate& e, cv::Size size)
{
    PsfChoice c = madeKernelChoice(psf::streakKernel(e.motionLength, e.angleDeg), size, "a motion blur");
    c.shape = PsfShape::motion;
    c.sigma = e.motionLength / std::sqrt(12.0);
    c.angleDeg = e.angleDeg;
    c.motionLength = e.motionLength;
    c.lensSigma = e.lensSigma;
    return c;
}

// A camera spreads a point by about this much even in focus (its optics;
// 0.55 to 0.9 px in photographs of boards): the measured blur holds it, and
// the picture in focus has it too. Only the blur beyond it is undone, so
// the result is as sharp as the camera's best, not sharper; undoing it as
// well rings, and costs more noise than it gains.
constexpr double kInFocusSigma = 0.6;
// Below this the blur beyond focus is too little to undo.
constexpr double kLeastUndoneSigma = 0.1;

double beyondFocus(double sigma)
{
    return std::sqrt(std::max(sigma * sigma - kInFocusSigma * kInFocusSigma, kLeastUndoneSigma * kLeastUndoneSigma));
}

PsfChoice ellipticalChoice(const psf::BlurEstimate& e, cv::Size size)
{
    const double major = beyondFocus(e.sigma), minor = beyondFocus(e.sigma2);
    PsfChoice c = madeKernelChoice(psf::ellipticalGaussianKernel(major, minor, e.angleDeg), size,
                                   "an elliptical Gaussian");
    c.sigma = major;
    c.sigma2 = minor;
    c.measuredSigma = e.sigma;
    c.angleDeg = e.angleDeg;
    return c;
}

PsfChoice measuredChoice(const psf::BlurEstimate& estimate, cv::Size size)
{
    CV_Assert(estimate.measured || estimate.sharp);
    if (!estimate.measured)
        return {};
    if (estimate.motion)
        return motionChoice(estimate, size);
    if (estimate.sigma2 > 0.0)
        return ellipticalChoice(estimate, size);
    if (estimate.disc) {
        // The defocus is undone; the lens's blur beside it is the optics'
        // own, which the picture in focus has too.
        PsfChoice c = defocusChoice(estimate.radius, 0.0, size);
        c.lensSigma = estimate.lensSigma;
        c.measuredSigma = estimate.sigma;
        return c;
    }
    const double sigma = beyondFocus(estimate.sigma);
    PsfChoice c = gaussianChoice(psf::measuredGaussian(sigma, size));
    c.sigma = c.lensSigma = sigma;
    c.measuredSigma = estimate.sigma;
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
    if (given.sigma) {
        const GivenCheck c = outside("its sigma", *given.sigma, kLeastSigma, largestSigma(side));
        if (c.refusal != Refusal::none)
            return c;
    }
    if (given.disc) {
        const GivenCheck c = outside("the disc's radius", *given.disc, kLeastDiscRadius, largestDiscRadius(side));
        if (c.refusal != Refusal::none)
            return c;
        // Through a lens's Gaussian, the disc's kernel grows by its reach.
        const double lens = given.sigma.value_or(0.0);
        const double whole = defocusSide(*given.disc, lens);
        if (whole > size.width || whole > size.height)
            return {Refusal::givenPsfTooLarge, cv::format("%.0fx%.0f (%s) against %dx%d", whole, whole,
                                                          describeDefocus(*given.disc, lens).c_str(),
                                                          size.width, size.height)};
    }
    if (given.kernel.cols > size.width || given.kernel.rows > size.height)
        return {Refusal::givenPsfTooLarge, cv::format("%dx%d against %dx%d", given.kernel.cols,
                                                      given.kernel.rows, size.width, size.height)};
    return {};
}

PsfChoice givenChoice(const GivenPsf& given, cv::Size size)
{
    if (given.disc)
        return defocusChoice(*given.disc, given.sigma.value_or(0.0), size);
    if (given.sigma) {
        PsfChoice c = gaussianChoice(psf::measuredGaussian(*given.sigma, size));
        c.sigma = c.lensSigma = *given.sigma;
        return c;
    }
    return kernelChoice(given.kernel, size);
}

}  // namespace sorvel::pipeline
