/*
 * Widens a rendered disc by a separable Gaussian, padding it first so that the filter cuts nothing
 * off.
 */
#include "psf/defocus_psf.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "psf/disc_psf.h"

namespace sorvel::psf {

cv::Mat defocusKernel(double radius, double sigma)
{
    CV_Assert(sigma >= 0.0 && std::isfinite(sigma) && sigma < 1e4);
    const cv::Mat disc = discKernel(radius);
    const int reach = static_cast<int>(std::ceil(3.0 * sigma));
    if (reach == 0)
        return disc;
    cv::Mat lens = cv::getGaussianKernel(2 * reach + 1, sigma, CV_64F);
    cv::Mat wide, out;
    // sepFilter2D keeps its input's size, so the zero border makes room for the tails: radius 2
    // and sigma 1 turn side 5 into 11.
    cv::copyMakeBorder(disc, wide, reach, reach, reach, reach, cv::BORDER_CONSTANT, 0);
    cv::sepFilter2D(wide, out, CV_64F, lens, lens, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
    return out / cv::sum(out)[0];
}

}  // namespace sorvel::psf
