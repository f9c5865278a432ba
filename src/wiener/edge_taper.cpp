#include "wiener/edge_taper.h"

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>

#include "dft/real_dft.h"

namespace sorvel::wiener {

cv::Mat taperProfile(const cv::Mat& projection, int length)
{
    CV_Assert(projection.type() == CV_32FC1 && length >= 1);
    cv::Mat q;
    projection.reshape(1, 1).convertTo(q, CV_64FC1);
    const int m = q.cols;
    const double* p = q.ptr<double>();
    // Autocorrelation at lags 0..m-1; zero beyond the PSF's extent.
    std::vector<double> r(m, 0.0);
    for (int lag = 0; lag < m; ++lag)
        for (int i = 0; i + lag < m; ++i)
            r[lag] += p[i] * p[i + lag];
    cv::Mat w(1, length, CV_32FC1);
    float* out = w.ptr<float>();
    for (int i = 0; i < length; ++i) {
        const int distance = std::min(i, length - 1 - i);
        const double a = distance < m && r[0] > 0.0 ? r[distance] / r[0] : 0.0;
        out[i] = static_cast<float>(1.0 - a);
    }
    return w;
}

TaperWeights taperWeights(const cv::Mat& psf, cv::Size size)
{
    CV_Assert(psf.type() == CV_32FC1 && psf.rows <= size.height && psf.cols <= size.width);
    cv::Mat columns, rows;
    cv::reduce(psf, columns, 0, cv::REDUCE_SUM, CV_32F);  // 1 x cols: projection on x
    cv::reduce(psf, rows, 1, cv::REDUCE_SUM, CV_32F);     // rows x 1: projection on y
    TaperWeights w;
    w.across = taperProfile(columns, size.width);
    w.down = taperProfile(rows, size.height);
    w.reach = std::max(psf.rows, psf.cols);
    return w;
}

void blendBorders(cv::Mat& image, const cv::Mat& blurred, const TaperWeights& w)
{
    CV_Assert(image.type() == CV_32FC1 && blurred.type() == CV_32FC1 &&
              blurred.size() == image.size());
    CV_Assert(w.across.cols == image.cols && w.down.cols == image.rows);
    const float* across = w.across.ptr<float>();
    const float* down = w.down.ptr<float>();
    forEachBorderStretch(w, [&](int y, int x0, int x1) {
        float* out = image.ptr<float>(y);
        const float* b = blurred.ptr<float>(y);
        for (int x = x0; x < x1; ++x) {
            const float weight = down[y] * across[x];
            out[x] = weight * out[x] + (1.0f - weight) * b[x];
        }
    });
}

void taperEdges(cv::Mat& image, const cv::Mat& H, const TaperWeights& w)
{
    CV_Assert(H.type() == CV_32FC1 && H.size() == image.size());
    cv::Mat blurred = image.clone();
    dft::forwardRealDft(blurred);
    // CCS times CCS is the spectrum of the circular convolution.
    cv::mulSpectrums(blurred, H, blurred, 0);
    dft::inverseRealDft(blurred);
    blendBorders(image, blurred, w);
}

void handOverBorders(cv::Mat& restored, const psf::ScenePixels& input, const TaperWeights& w,
                     double gain)
{
    CV_Assert(restored.type() == CV_32FC1 && restored.cols == input.cols() &&
              restored.rows == input.rows());
    CV_Assert(w.across.cols == restored.cols && w.down.cols == restored.rows);
    const float g = static_cast<float>(gain);
    const float* across = w.across.ptr<float>();
    const float* down = w.down.ptr<float>();
    forEachBorderStretch(w, [&](int y, int x0, int x1) {
        float* out = restored.ptr<float>(y);
        const psf::ScenePixels::Row in = input.row(y);
        for (int x = x0; x < x1; ++x) {
            const float weight = down[y] * across[x];
            out[x] = weight * out[x] + (1.0f - weight) * g * in[x];
        }
    });
}

}  // namespace sorvel::wiener
