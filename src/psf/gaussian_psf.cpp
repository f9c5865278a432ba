/*
 * Samples a Gaussian on a square grid, either directly as a density through fillDensity, or, for
 * unit sum, as the outer product of a normalised one-dimensional profile with itself.
 */
#include "psf/gaussian_psf.h"

#include <vector>

namespace sorvel::psf {

namespace {

// Each sample is computed in double and rounded once.
void fillDensity(cv::Mat& psf, int n, double width)
{
    // An even n has no middle element: n = 4 gives offsets -2 to 1, with the peak at index 2.
    const int h = n / 2;
    const double amplitude = 1.0 / (std::acos(-1.0) * width);
    for (int i = 0; i < n; ++i) {
        float* row = psf.ptr<float>(i);
        const int dy = i - h;
        for (int j = 0; j < n; ++j) {
            const int dx = j - h;
            const int d = dx * dx + dy * dy;
            row[j] = static_cast<float>(std::exp(-static_cast<double>(d) / width) * amplitude);
        }
    }
}

}  // namespace

cv::Mat Gaussian::kernel() const
{
    cv::Mat psf(side, side, CV_32FC1);
    if (!unitSum) {
        fillDensity(psf, side, width);
        return psf;
    }
    const std::vector<double> line = profile();
    for (int i = 0; i < side; ++i) {
        float* row = psf.ptr<float>(i);
        for (int j = 0; j < side; ++j)
            row[j] = static_cast<float>(line[i] * line[j]);
    }
    return psf;
}

std::vector<double> Gaussian::profile() const
{
    std::vector<double> line(side);
    const int h = side / 2;
    double sum = 0.0;
    for (int t = 0; t < side; ++t) {
        const double d = static_cast<double>(t - h);
        line[t] = std::exp(-(d * d) / width);
        sum += line[t];
    }
    // The kernel's sum is the square of the line's, so a line summing to one is enough.
    if (unitSum)
        for (double& v : line)
            v /= sum;
    return line;
}

double Gaussian::amplitude() const
{
    return unitSum ? 1.0 : 1.0 / (std::acos(-1.0) * width);
}

double gaussianWidth(int n, double factor)
{
    // For n = 5 and factor 0.1, floor(0.5) is 0 and the width becomes 1.
    const double s = std::floor(n * factor);
    return s == 0.0 ? 1.0 : s;
}

void fillGaussianPsf(cv::Mat& psf, int n, double factor)
{
    // Comes before the assertion, so psf may have any type or size here.
    if (n <= 0)
        return;
    CV_Assert(psf.type() == CV_32FC1 && psf.rows == n && psf.cols == n);
    fillDensity(psf, n, gaussianWidth(n, factor));
}

}  // namespace sorvel::psf
