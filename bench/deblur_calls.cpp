#include "deblur_calls.h"

#include <cmath>
#include <cstdlib>

#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

#include "reference_deblur.h"

namespace sorvel::bench {

void libraryCall(std::vector<unsigned short>& image, const BenchScene& s)
{
    Csorveldll dll;
    std::vector<unsigned short> background;
    std::vector<ostrel::AlgorithmPoint> corners = s.corners;
    if (dll.SorvelProc_WNR(image, background, s.size, s.grid, corners, 0.0, kNoiseToSignal) !=
        ostrel::Algorithm_Success)
        std::abort();
}

cv::Mat noisyGaussianKernel(cv::Size size, double noise)
{
    cv::Mat k(size, CV_64FC1);
    cv::RNG rng(9);
    const double sx = size.width / 6.0, sy = size.height / 6.0;
    for (int i = 0; i < size.height; ++i)
        for (int j = 0; j < size.width; ++j) {
            const double dx = (j - size.width / 2) / sx, dy = (i - size.height / 2) / sy;
            k.at<double>(i, j) = std::exp(-0.5 * (dx * dx + dy * dy)) + noise * rng.gaussian(1.0);
        }
    return k;
}

void givenKernelCall(cv::Mat& out, const BenchScene& s, const cv::Mat& kernel)
{
    Options options;
    options.noiseToSignal = kNoiseToSignal;
    options.kernel = kernel;
    deblur(s.image, out, s.cells, {}, options);
}

void referenceCall(std::vector<unsigned short>& image, const BenchScene& s)
{
    Options options;
    options.noiseToSignal = kNoiseToSignal;
    const cv::Mat view(s.image.size(), CV_16UC1, image.data());
    reference::deblur(view, s.cells, {}, options).copyTo(view);
}

}  // namespace sorvel::bench
