// In-place 2-D DFT of a real image in OpenCV's packed CCS layout: the same
// rows x cols floats hold the non-redundant half of the spectrum. Every
// transform is an exact DFT at the image's own size. Rows and columns are
// transformed in separate passes, each with the method its length prefers
// (exact_dft.h), the columns in small gathered blocks. Where both lengths use
// OpenCV's transform, the forward spectrum is to the bit the one OpenCV's 2-D
// transform gives, at less cost than that transform's own column pass.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::wiener {

// Bin k (0 <= k < n) of a length-n real sequence's spectrum packed in CCS
// order at ccs[0], ccs[step], ccs[2 step], ...: a packed row has step 1, the
// packed columns 0 and (for an even width) cols - 1 have the row step.
inline cv::Vec2f packedBin(const float* ccs, std::size_t step, int n, int k)
{
    if (k > n / 2)
        return packedBin(ccs, step, n, n - k).conj();
    if (k == 0)
        return {ccs[0], 0.0f};
    if (2 * k == n)
        return {ccs[(n - 1) * step], 0.0f};
    return {ccs[(2 * k - 1) * step], ccs[2 * k * step]};
}

// CV_32FC1 image -> its CCS spectrum, unscaled, in place.
void forwardRealDft(cv::Mat& image);

// CCS spectrum -> the real image, divided by rows x cols, in place.
void inverseRealDft(cv::Mat& spectrum);

}  // namespace sorvel::wiener
