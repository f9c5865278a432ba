#include "reference_deblur.h"

#include <complex>

#include <opencv2/imgproc.hpp>

#include "entry/blur_estimate.h"
#include "entry/samples.h"
#include "wiener/gaussian_psf.h"
#include "wiener/fourier.h"

namespace sorvel::reference {

namespace {

cv::Mat transferFunction(const cv::Mat& psf, cv::Size size)
{
    const int dH = size.height - psf.rows;
    const int dW = size.width - psf.cols;
    cv::Mat padded;
    cv::copyMakeBorder(psf, padded, dH - dH / 2, dH / 2, dW - dW / 2, dW / 2,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Mat shifted = wiener::circShift(padded, -(padded.cols / 2), -(padded.rows / 2));
    cv::Mat spectrum;
    cv::dft(shifted, spectrum, cv::DFT_COMPLEX_OUTPUT);
    return spectrum;
}

// w = p / (p + k) with p = |h| |h|, then (w / h) * g; 0 where p == 0.
template <class T>
void weigh(cv::Mat& G, const cv::Mat& H, double k)
{
    using complexd = std::complex<double>;
    using element = cv::Vec<T, 2>;
    for (int i = 0; i < G.rows; ++i) {
        auto* g = G.ptr<element>(i);
        const auto* h = H.ptr<element>(i);
        for (int j = 0; j < G.cols; ++j) {
            const complexd hv(h[j][0], h[j][1]);
            const complexd gv(g[j][0], g[j][1]);
            const double p = std::abs(hv) * std::abs(hv);
            complexd out(0.0, 0.0);
            if (!(p == 0.0))
                out = (complexd(p / (p + k), 0.0) / hv) * gv;
            g[j] = element(static_cast<T>(out.real()), static_cast<T>(out.imag()));
        }
    }
}

}  // namespace

cv::Mat deconvolve(const cv::Mat& image, const cv::Mat& psf, double k, int depth)
{
    // Float input is used as it is, so the baseline holds no extra copy.
    auto atDepth = [depth](const cv::Mat& m) {
        cv::Mat converted = m;
        if (m.depth() != depth)
            m.convertTo(converted, depth);
        return converted;
    };
    const cv::Mat input = atDepth(image);
    const cv::Mat kernel = atDepth(psf);
    cv::Mat G;
    cv::dft(input, G, cv::DFT_COMPLEX_OUTPUT);
    const cv::Mat H = transferFunction(kernel, input.size());
    if (depth == CV_64F)
        weigh<double>(G, H, k);
    else
        weigh<float>(G, H, k);
    cv::Mat restored;
    cv::dft(G, restored, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    if (restored.depth() != CV_32F)
        restored.convertTo(restored, CV_32F);
    return restored;
}

void deblur(std::vector<unsigned short>& image, const std::vector<unsigned short>& background,
            ostrel::HVSize imageSize, ostrel::HVSize gridSize,
            const std::vector<ostrel::AlgorithmPoint>& corners, double k, int depth)
{
    const entry::GridGeometry grid = entry::gridGeometry(corners, gridSize);
    CV_Assert(grid.radius > 0 && (background.empty() || background.size() == image.size()));
    const cv::Size samples = entry::sampleGrid(image.size(), imageSize.height());
    const cv::Rect window = entry::searchWindow(imageSize, grid.radius, samples);

    cv::Mat work = entry::toFloatImage(image, background, samples);
    const entry::PsfChoice choice =
        entry::choosePsf(grid.radius, entry::measureContrast(work(window)));
    if (choice.deconvolve) {
        const int n = static_cast<int>(choice.side);
        cv::Mat psf(n, n, CV_32FC1);
        wiener::fillGaussianPsf(psf, n, choice.widthFactor);
        work = deconvolve(work, psf, k, depth);
        // Clip with a mask, find the maximum, scale by the single-precision
        // factor in place.
        work.setTo(0.0f, work < 0.0f);
        double maxValue = 0.0;
        cv::minMaxLoc(work, nullptr, &maxValue);
        if (maxValue > 0.0)
            work *= static_cast<float>(65535.0 / maxValue);
    }
    entry::writeBack(work, image);
}

}  // namespace sorvel::reference
