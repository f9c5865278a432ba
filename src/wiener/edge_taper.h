// Edge taper: before the periodic (DFT) deconvolution, the image's borders
// are blended toward the image blurred circularly by the PSF. Near the frame
// the result then looks like a blurred periodic scene, which the Wiener
// filter restores without the ringing that the jump across the wrapped
// border would otherwise cause. After the deconvolution, the outermost
// pixels are handed back to the input.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "dft/real_dft_2d.h"
#include "psf/scene_pixels.h"
#include "psf/separable_psf.h"

namespace sorvel::wiener {

// Blend weight along one axis of `length` samples, for a PSF whose
// projection on that axis is proportional to `profile`: 1 - the profile's
// normalised autocorrelation at the distance to the nearer border, so 0 on
// the first and last sample, rising to 1 once the distance reaches the
// profile's length. CV_32FC1, 1 x length.
cv::Mat taperProfile(const std::vector<double>& profile, int length);

// The 2-D weight w(x, y) = across(x) * down(y), kept as its two profiles;
// it is 1 wherever both distances to the border reach `reach` (the PSF's
// larger side).
struct TaperWeights {
    cv::Mat across;  // 1 x cols
    cv::Mat down;    // 1 x rows
    int reach = 0;
};

// The weights for `psf` in an image of `size`, from its projections on the
// two axes. CAUTION: the PSF must fit the image.
TaperWeights taperWeights(const psf::SeparablePsf& psf, cv::Size size);

// Whether the weight is below 1 all along row y: the rows near the top and
// bottom, and every row of an image at most two PSF sides wide.
inline bool wholeBorderRow(const TaperWeights& w, int y)
{
    const int rows = w.down.cols, cols = w.across.cols;
    return y < w.reach || y >= rows - w.reach || 2 * w.reach >= cols;
}

// Calls f(x0, x1) for every stretch [x0, x1) of row y where the weight is
// below 1: the whole row near the top and bottom, both ends of the rows in
// between.
template <class F>
void forEachBorderStretch(const TaperWeights& w, int y, F f)
{
    const int cols = w.across.cols;
    if (wholeBorderRow(w, y)) {
        f(0, cols);
    } else {
        f(0, w.reach);
        f(cols - w.reach, cols);
    }
}

// work (dft.workMatrix()) = the row spectra, as dft.forwardRows leaves
// them, of the tapered image: max(image - background, 0) blended toward its
// circular convolution with `psf`, placed as psf_placement.h places it (so
// the convolution is the one the transfer function describes). The
// convolution is summed directly, in two 1-D passes per term of the PSF,
// and only where the weight is below 1: besides the row transforms this
// costs about one pass over the image for a Gaussian.
template <class T>
void taperedRowSpectra(const dft::RealDft2d<T>& dft, const psf::SeparablePsf& psf,
                       const cv::Mat& image, const cv::Mat& background, const TaperWeights& w,
                       cv::Mat& work);

// After the deconvolution, on row y of the restored image: restored = w *
// restored + (1 - w) * gain * input, in the border strips only. The
// tapered image is almost all blurred copy on the outermost pixel or two,
// where the filter leaves a dip or bump of a few per cent; handing those
// pixels back to the input costs no transform and removes it. `gain` is
// the filter's response at zero frequency, H0 / (H0^2 + K) (1 / (1 + K)
// for a unit-sum PSF), so that the input joins the restored image at its
// level.
void handOverRow(float* restored, int y, const psf::ScenePixels& input, const TaperWeights& w,
                 float gain);

}  // namespace sorvel::wiener
