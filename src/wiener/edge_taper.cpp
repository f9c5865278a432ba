#include "wiener/edge_taper.h"

#include <algorithm>

#include "parallel/stripes.h"
#include "wiener/wiener_weight.h"

namespace sorvel::wiener {

cv::Mat taperProfile(const std::vector<double>& profile, int length)
{
    CV_Assert(!profile.empty() && length >= 1);
    const int m = static_cast<int>(profile.size());
    // Autocorrelation at lags 0..m-1; zero beyond the PSF's extent.
    std::vector<double> r(m, 0.0);
    for (int lag = 0; lag < m; ++lag)
        for (int i = 0; i + lag < m; ++i)
            r[lag] += profile[i] * profile[i + lag];
    cv::Mat w(1, length, CV_32FC1);
    float* out = w.ptr<float>();
    for (int i = 0; i < length; ++i) {
        const int distance = std::min(i, length - 1 - i);
        const double a = distance < m && r[0] > 0.0 ? r[distance] / r[0] : 0.0;
        out[i] = static_cast<float>(1.0 - a);
    }
    return w;
}

TaperWeights taperWeights(const std::vector<double>& profile, cv::Size size)
{
    const int n = static_cast<int>(profile.size());
    CV_Assert(n >= 1 && n <= size.width && n <= size.height);
    TaperWeights w;
    w.across = taperProfile(profile, size.width);
    w.down = taperProfile(profile, size.height);
    w.reach = n;
    return w;
}

void taperRows(cv::Mat& blurred, const psf::ScenePixels& input, const TaperWeights& w)
{
    CV_Assert(blurred.type() == CV_32FC1 && blurred.rows == input.rows() &&
              blurred.cols >= input.cols());
    CV_Assert(w.across.cols == input.cols() && w.down.cols == input.rows());
    const float* across = w.across.ptr<float>();
    const float* down = w.down.ptr<float>();
    parallel::forEachStripe(input.rows(), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* out = blurred.ptr<float>(y);
            const psf::ScenePixels::Row in = input.row(y);
            int x = 0;
            forEachBorderStretch(w, y, [&](int x0, int x1) {
                for (; x < x0; ++x)
                    out[x] = in[x];
                for (; x < x1; ++x) {
                    const float weight = down[y] * across[x];
                    out[x] = weight * in[x] + (1.0f - weight) * out[x];
                }
            });
            for (; x < input.cols(); ++x)
                out[x] = in[x];
        }
    });
}

void taperedRowSpectra(const dft::RealDft2d& dft, const SeparableOtf& otf, const cv::Mat& image,
                       const cv::Mat& background, const TaperWeights& w, cv::Mat& work)
{
    const double scale = 1.0 / (static_cast<double>(image.rows) * image.cols);
    dft.forwardRows(image, background, work);
    dft.filterColumns(work, [&](const dft::ColumnBatch& batch) {
        applyTransfer(batch, otf, scale);
    });
    dft.inverseRows(work, 1.0f);
    taperRows(work, psf::ScenePixels(image, background), w);
    // In place: each unit of rows is read whole before its spectra are
    // stored.
    dft.forwardRows(work.colRange(0, image.cols), cv::Mat(), work);
}

void handOverRow(float* restored, int y, const psf::ScenePixels& input, const TaperWeights& w,
                 float gain)
{
    const float* across = w.across.ptr<float>();
    const float down = w.down.ptr<float>()[y];
    const psf::ScenePixels::Row in = input.row(y);
    forEachBorderStretch(w, y, [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            const float weight = down * across[x];
            restored[x] = weight * restored[x] + (1.0f - weight) * gain * in[x];
        }
    });
}

}  // namespace sorvel::wiener
