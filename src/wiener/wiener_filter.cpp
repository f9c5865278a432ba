#include "wiener/wiener_filter.h"

#include <complex>

#include "wiener/edge_taper.h"
#include "wiener/psf_placement.h"
#include "dft/real_dft.h"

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

// A packed column of G and H (column 0, or cols - 1 for an even width): the
// spectrum of a real sequence down its rows, element 0 (and rows - 1 for an
// even height) real, the rest (re, im) row pairs.
void weighPackedColumn(cv::Mat& G, const cv::Mat& H, int col, double k)
{
    const int n = G.rows;
    weighReal(G.at<float>(0, col), H.at<float>(0, col), k);
    for (int r = 1; r + 1 < n; r += 2)
        weigh(G.at<float>(r, col), G.at<float>(r + 1, col),
              complexd(H.at<float>(r, col), H.at<float>(r + 1, col)), k);
    if (n % 2 == 0 && n > 1)
        weighReal(G.at<float>(n - 1, col), H.at<float>(n - 1, col), k);
}

}  // namespace

// G and H share the CCS layout, so they are walked in step: complex bins are
// (re, im) pairs at columns 2u - 1, 2u of every row; columns 0 and (for an
// even width) cols - 1 are packed down their rows.
void applyWienerWeights(cv::Mat& G, const cv::Mat& H, double k)
{
    CV_Assert(G.type() == CV_32FC1 && H.type() == CV_32FC1 && G.size() == H.size());
    const int cols = G.cols;
    for (int r = 0; r < G.rows; ++r) {
        float* g = G.ptr<float>(r);
        const float* h = H.ptr<float>(r);
        for (int c = 1; c + 1 < cols; c += 2)
            weigh(g[c], g[c + 1], complexd(h[c], h[c + 1]), k);
    }
    weighPackedColumn(G, H, 0, k);
    if (cols % 2 == 0 && cols > 1)
        weighPackedColumn(G, H, cols - 1, k);
}

void deconvolveInPlace(cv::Mat& image, const cv::Mat& psf, double k)
{
    CV_Assert(image.type() == CV_32FC1);
    cv::Mat H = placePsf(psf, image.size());
    dft::forwardRealDft(H);
    dft::forwardRealDft(image);
    applyWienerWeights(image, H, k);
    H.release();
    dft::inverseRealDft(image);
}

void deconvolveTaperedInPlace(cv::Mat& image, const psf::ScenePixels& input, const cv::Mat& psf,
                              double k)
{
    CV_Assert(image.type() == CV_32FC1);
    cv::Mat H = placePsf(psf, image.size());
    dft::forwardRealDft(H);
    const TaperWeights weights = taperWeights(psf, image.size());
    taperEdges(image, H, weights);
    dft::forwardRealDft(image);
    applyWienerWeights(image, H, k);
    const double h0 = H.at<float>(0, 0);  // the DC bin: the PSF's sum
    H.release();
    dft::inverseRealDft(image);
    handOverBorders(image, input, weights, h0 / (h0 * h0 + k));
}

void deconvolve(cv::Mat& image, const cv::Mat& psf, double k)
{
    cv::Mat restored = image.clone();
    deconvolveInPlace(restored, psf, k);
    image = restored;
}

}  // namespace sorvel::wiener
