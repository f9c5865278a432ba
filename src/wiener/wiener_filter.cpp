#include "wiener/wiener_filter.h"

#include <complex>

#include "wiener/spectral.h"

namespace sorvel::wiener {

void applyWienerWeights(cv::Mat& G, const cv::Mat& H, double k)
{
    CV_Assert(G.type() == CV_32FC2 && H.type() == CV_32FC2 && G.size() == H.size());
    using complexd = std::complex<double>;
    for (int i = 0; i < G.rows; ++i) {
        auto* g = G.ptr<cv::Vec2f>(i);
        const auto* h = H.ptr<cv::Vec2f>(i);
        for (int j = 0; j < G.cols; ++j) {
            const complexd hv(h[j][0], h[j][1]);
            const complexd gv(g[j][0], g[j][1]);
            const double p = std::abs(hv) * std::abs(hv);
            complexd out(0.0, 0.0);
            if (!(p == 0.0)) {
                const double w = p / (p + k);
                out = (complexd(w, 0.0) / hv) * gv;
            }
            g[j] = cv::Vec2f(static_cast<float>(out.real()), static_cast<float>(out.imag()));
        }
    }
}

void deconvolve(cv::Mat& image, const cv::Mat& psf, double k)
{
    cv::Mat G = fft2(image);
    const cv::Mat H = psf2otf(psf, image.size());
    applyWienerWeights(G, H, k);
    const cv::Mat restored = ifft2(G);
    image = restored(cv::Rect(0, 0, image.cols, image.rows));
}

}  // namespace sorvel::wiener
