/*
 * Fills a square kernel with Gaussian samples whose exponent and amplitude share the one width
 * from gaussianWidth.
 */
#include "wiener/gaussian_psf.h"

#include <cmath>

namespace sorvel::wiener {

double gaussianWidth(int n, double factor)
{
    // Side 3 with factor 0.3 gives floor(0.9) = 0, hence width 1.
    const double s = std::floor(n * factor);
    return s == 0.0 ? 1.0 : s;
}

void fillGaussianPsf(cv::Mat& psf, int n, double factor)
{
    if (n <= 0)
        return;
    CV_Assert(psf.type() == CV_32FC1 && psf.rows == n && psf.cols == n);

    // For even n the samples are lopsided: n = 4 gives offsets -2 to 1.
    const int h = n / 2;
    const double s = gaussianWidth(n, factor);
    const double amplitude = 1.0 / (std::acos(-1.0) * s);
    for (int i = 0; i < n; ++i) {
        float* row = psf.ptr<float>(i);
        const int dy = i - h;
        for (int j = 0; j < n; ++j) {
            const int dx = j - h;
            const int d = dx * dx + dy * dy;
            row[j] = static_cast<float>(std::exp(-static_cast<double>(d) / s) * amplitude);
        }
    }
}

}  // namespace sorvel::wiener
