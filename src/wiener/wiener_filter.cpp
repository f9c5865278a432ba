#include "wiener/wiener_filter.h"

#include <complex>

#include "wiener/real_dft.h"
#include "wiener/fourier.h"

namespace sorvel::wiener {

namespace {

using complexd = std::complex<double>;

// g * conj(h) / (|h|^2 + k) without a complex division; h == 0 gives 0 (a
// NaN h does not compare equal and stays NaN).
inline void weigh(float& gRe, float& gIm, complexd h, double k)
{
    const double p = h.real() * h.real() + h.imag() * h.imag();
    if (p == 0.0) {
        gRe = gIm = 0.0f;
        return;
    }
    const double scale = 1.0 / (p + k);
    const double re = gRe, im = gIm;
    gRe = static_cast<float>((re * h.real() + im * h.imag()) * scale);
    gIm = static_cast<float>((im * h.real() - re * h.imag()) * scale);
}

// The same for a bin whose value is real (DC and Nyquist of a real sequence).
inline void weighReal(float& g, double h, double k)
{
    const double p = h * h;
    g = p == 0.0 ? 0.0f : static_cast<float>(g * h / (p + k));
}

// Walks the CCS layout: complex column bins u = 1 .. (cols - 1) / 2 sit at
// columns 2u - 1, 2u of every row v; the real-sequence column bins u = 0 and
// (for an even width) u = cols / 2 are packed down columns 0 and cols - 1.
// otf(v, u) gives the transfer function at row bin v, column bin u.
template <class Otf>
void weighSpectrum(cv::Mat& G, const Otf& otf, double k)
{
    CV_Assert(G.type() == CV_32FC1);
    const int rows = G.rows, cols = G.cols;
    for (int v = 0; v < rows; ++v) {
        float* g = G.ptr<float>(v);
        for (int u = 1; 2 * u < cols; ++u)
            weigh(g[2 * u - 1], g[2 * u], otf(v, u), k);
    }
    auto packedColumn = [&](int col, int u) {
        weighReal(G.at<float>(0, col), otf(0, u).real(), k);
        for (int v = 1; 2 * v < rows; ++v)
            weigh(G.at<float>(2 * v - 1, col), G.at<float>(2 * v, col), otf(v, u), k);
        if (rows % 2 == 0 && rows > 1)
            weighReal(G.at<float>(rows - 1, col), otf(rows / 2, u).real(), k);
    };
    packedColumn(0, 0);
    if (cols % 2 == 0 && cols > 1)
        packedColumn(cols - 1, cols / 2);
}

}  // namespace

void applyWienerWeights(cv::Mat& G, const cv::Mat& H, double k)
{
    CV_Assert(H.type() == CV_32FC1 && G.size() == H.size());
    const int cols = H.cols;
    weighSpectrum(
        G,
        [&](int v, int u) {
            cv::Vec2f h;
            if (u == 0)
                h = packedBin(H.ptr<float>(), H.step1(), H.rows, v);
            else if (2 * u == cols)
                h = packedBin(H.ptr<float>() + cols - 1, H.step1(), H.rows, v);
            else
                h = {H.ptr<float>(v)[2 * u - 1], H.ptr<float>(v)[2 * u]};
            return complexd(h[0], h[1]);
        },
        k);
}

void deconvolveInPlace(cv::Mat& image, const cv::Mat& psf, double k)
{
    CV_Assert(image.type() == CV_32FC1);
    cv::Mat H = placePsf(psf, image.size());
    forwardRealDft(H);
    forwardRealDft(image);
    applyWienerWeights(image, H, k);
    H.release();
    inverseRealDft(image);
}

void deconvolve(cv::Mat& image, const cv::Mat& psf, double k)
{
    cv::Mat restored = image.clone();
    deconvolveInPlace(restored, psf, k);
    image = restored;
}

}  // namespace sorvel::wiener
