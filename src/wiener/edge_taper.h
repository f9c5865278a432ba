// Edge taper: before the periodic (DFT) deconvolution, the image's borders
// are blended toward the image blurred circularly by the PSF. Near the frame
// the result then looks like a blurred periodic scene, which the Wiener
// filter restores without the ringing that the jump across the wrapped
// border would otherwise cause. After the deconvolution, the outermost
// pixels are handed back to the input.
#pragma once

#include <opencv2/core.hpp>

#include "psf/scene_pixels.h"

namespace sorvel::wiener {

// Blend weight along one axis of `length` samples, for a PSF whose
// projection on that axis is `projection` (any length): 1 - the
// projection's normalised autocorrelation at the distance to the nearer
// border, so 0 on the first and last sample, rising to 1 once the distance
// reaches the PSF's extent. CV_32FC1, 1 x length.
cv::Mat taperProfile(const cv::Mat& projection, int length);

// The 2-D weight w(x, y) = across(x) * down(y), kept as its two profiles;
// it is 1 wherever both distances to the border reach `reach`.
struct TaperWeights {
    cv::Mat across;  // 1 x cols
    cv::Mat down;    // 1 x rows
    int reach = 0;
};

// The weights for `psf` (CV_32FC1, not larger than `size`).
TaperWeights taperWeights(const cv::Mat& psf, cv::Size size);

// Calls f(y, x0, x1) for every stretch [x0, x1) of row y where the weight
// is below 1: whole rows near the top and bottom, both ends of the rows in
// between.
template <class F>
void forEachBorderStretch(const TaperWeights& w, F f)
{
    const int rows = w.down.cols, cols = w.across.cols;
    const int reach = w.reach;
    for (int y = 0; y < rows; ++y) {
        if (y < reach || y >= rows - reach || 2 * reach >= cols) {
            f(y, 0, cols);
        } else {
            f(y, 0, reach);
            f(y, cols - reach, cols);
        }
    }
}

// image = w * image + (1 - w) * blurred, in the border strips only.
void blendBorders(cv::Mat& image, const cv::Mat& blurred, const TaperWeights& w);

// image = w * image + (1 - w) * (image circularly convolved with the PSF),
// the convolution done through the packed transforms of dft/real_dft.h with
// `H`, the PSF's CCS transfer function at the image's size (the one the
// Wiener step uses). Costs one forward and one inverse transform and one
// image-sized buffer.
void taperEdges(cv::Mat& image, const cv::Mat& H, const TaperWeights& w);

// After the deconvolution: restored = w * restored + (1 - w) * gain *
// input, in the border strips only. The tapered image is almost all blurred
// copy on the outermost pixel or two, where the filter leaves a dip or bump
// of a few per cent; handing those pixels back to the input costs no
// transform and removes it. `gain` is the filter's response at zero
// frequency, H0 / (H0^2 + K) (1 / (1 + K) for a unit-sum PSF), so that the
// input joins the restored image at its level.
void handOverBorders(cv::Mat& restored, const psf::ScenePixels& input, const TaperWeights& w,
                     double gain);

}  // namespace sorvel::wiener
