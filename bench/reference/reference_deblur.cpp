#include "reference_deblur.h"

#include <cmath>
#include <complex>

#include "psf/gaussian_psf.h"
#include "wiener/plain_fourier.h"

namespace sorvel::reference {

namespace {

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

// Truncated toward zero and clamped, as the library writes its samples;
// NaN gives 0.
cv::Mat toSamples(const cv::Mat& image)
{
    cv::Mat out(image.size(), CV_16UC1);
    for (int r = 0; r < image.rows; ++r) {
        const float* src = image.ptr<float>(r);
        auto* dst = out.ptr<unsigned short>(r);
        for (int c = 0; c < image.cols; ++c) {
            const float v = src[c];
            dst[c] = v >= 65535.0f ? 65535 : v >= 0.0f ? static_cast<unsigned short>(v) : 0;
        }
    }
    return out;
}

// The PSF's samples at `depth`, each computed in double and, for CV_32F,
// rounded once. The double call must not start from float samples: their
// rounding shifts its transfer function by about as much as the whole
// float call's error.
cv::Mat kernelAt(const psf::Gaussian& gaussian, int depth)
{
    if (depth != CV_64F)
        return gaussian.kernel();
    const int n = gaussian.side;
    cv::Mat psf(n, n, CV_64FC1);
    const double amplitude = 1.0 / (std::acos(-1.0) * gaussian.width);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double dy = i - n / 2, dx = j - n / 2;
            psf.at<double>(i, j) = std::exp(-(dx * dx + dy * dy) / gaussian.width) * amplitude;
        }
    return psf;
}

// A given kernel at unit sum, or the table's Gaussian, whose widths
// s = 2 sigma^2 are whole numbers.
cv::Mat psfOf(const Report& report, const Options& options, int depth)
{
    if (!options.kernel.empty()) {
        cv::Mat k;
        options.kernel.convertTo(k, CV_64F);
        k /= cv::sum(k)[0];
        k.convertTo(k, depth);
        return k;
    }
    const psf::Gaussian gaussian{report.psfSize, std::round(2.0 * report.psfSigma * report.psfSigma)};
    return kernelAt(gaussian, depth);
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
    cv::Mat G;
    cv::dft(input, G, cv::DFT_COMPLEX_OUTPUT);
    const cv::Mat H = wiener::psf2otf(atDepth(psf), input.size());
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

cv::Mat deblur(const cv::Mat& image, cv::Size cells, const std::vector<cv::Point>& corners,
               const Options& options, int depth)
{
    // The exported class's algorithm: the blur table (or the kernel given),
    // whatever the options say of the PSF model, edges and scale.
    Options table = options;
    table.psf = PsfModel::table;
    const Report report = measure(image, cells, corners, table);
    cv::Mat subtracted = image;
    if (!options.background.empty())
        cv::subtract(image, options.background, subtracted);  // saturates at 0
    cv::Mat work;
    subtracted.convertTo(work, CV_32F);
    if (report.deconvolved) {
        work = deconvolve(work, psfOf(report, options, depth), options.noiseToSignal, depth);
        // Clip with a mask, find the maximum, scale by the single-precision
        // factor in place.
        work.setTo(0.0f, work < 0.0f);
        double maxValue = 0.0;
        cv::minMaxLoc(work, nullptr, &maxValue);
        if (maxValue > 0.0)
            work *= static_cast<float>(65535.0 / maxValue);
    }
    return toSamples(work);
}

}  // namespace sorvel::reference
