#include "psf/gaussian_psf.h"

#include <vector>

namespace sorvel::psf {

namespace {

// Each sample is computed in double and rounded once.
void fillDensity(cv::Mat& psf, int n, double width)
{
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

// The outer product of one profile normalised to unit sum, which sums to
// one itself; computed in double and rounded once.
void fillUnitSum(cv::Mat& psf, int n, double width)
{
    const int h = n / 2;
    std::vector<double> line(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = i - h;
        line[i] = std::exp(-d * d / width);
        sum += line[i];
    }
    for (double& v : line)
        v /= sum;
    for (int i = 0; i < n; ++i) {
        float* row = psf.ptr<float>(i);
        for (int j = 0; j < n; ++j)
            row[j] = static_cast<float>(line[i] * line[j]);
    }
}

}  // namespace

cv::Mat Gaussian::kernel() const
{
    cv::Mat psf(side, side, CV_32FC1);
    if (unitSum)
        fillUnitSum(psf, side, width);
    else
        fillDensity(psf, side, width);
    return psf;
}

double gaussianWidth(int n, double factor)
{
    const double s = std::floor(n * factor);
    return s == 0.0 ? 1.0 : s;
}

void fillGaussianPsf(cv::Mat& psf, int n, double factor)
{
    if (n <= 0)
        return;
    CV_Assert(psf.type() == CV_32FC1 && psf.rows == n && psf.cols == n);
    fillDensity(psf, n, gaussianWidth(n, factor));
}

}  // namespace sorvel::psf
