// The deconvolution stage: Wiener-filter the working image with the chosen
// PSF, clip it at zero and stretch it to the full 16-bit range as it is
// written out.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "dft/real_dft_2d.h"
#include "psf/separable_psf.h"
#include "wiener/edge_taper.h"
#include "wiener/separable_otf.h"

namespace sorvel::pipeline {

// float(65535 / max), so that the largest element, multiplied by it in
// single precision, truncates to 65535 (or 65534 where the factor rounds
// down). A maximum of 0 (an all-zero image) gives 1 instead of dividing.
float fullRangeFactor(double maxValue);

// The factor that undoes the Wiener filter's gain at zero frequency,
// (H0^2 + k) / H0 for a PSF of sum H0, in single precision: flat areas keep
// their level.
float inputScaleFactor(const psf::SeparablePsf& psf, double k);

// Deconvolving images of one size with one PSF: the transform's plan, the
// PSF's transfer function and the taper's weights, made once and used for
// every channel of a colour image (each with its own K).
class Deconvolution {
public:
    // Throws cv::Exception naming the sizes when the PSF is larger than an
    // image of `size`. `psf` must outlive this.
    Deconvolution(const psf::SeparablePsf& psf, cv::Size size, Edges edges);

    // A work matrix for restore, on a block of the pool (dft/work_pool.h).
    dft::PooledMatrix pooledWorkMatrix() const { return dft_.pooledWorkMatrix(); }
    // A new one, of its own memory.
    cv::Mat workMatrix() const { return dft_.workMatrix(); }

    // The deconvolution of image - background (CV_16UC1 of the plan's size,
    // background empty or the same) with noise-to-signal k, clipped at 0,
    // into the first cols columns of `work`; returns its largest sample.
    // `finish`, when given, then sees each restored row while it is in the
    // cache (its index and samples). Every pass is a parallel loop
    // (parallel/stripes.h); the result is the same to the bit for any
    // thread count.
    float restore(const cv::Mat& image, const cv::Mat& background, double k, cv::Mat& work,
                  const dft::RowFinish& finish = {}) const;

    // What restore's samples are multiplied by as they become 16-bit ones:
    // the full-range stretch of `top`, or the input scale's factor for k.
    float sampleScale(Scale scale, float top, double k) const;

private:
    const psf::SeparablePsf& psf_;
    Edges edges_;
    dft::RealDft2d dft_;
    std::vector<wiener::SeparableOtf> otf_;
    wiener::TaperWeights taper_;
};

// dst = the deconvolution of image - background (CV_16UC1, background empty
// or of the image's size) with `psf` and noise-to-signal k, the borders
// treated as `edges` says, clipped, and brought to samples as `scale` says
// (stretched to the full range, or at the input's scale). `dst` (CV_16UC1, the
// image's size, possibly the image itself) is written only by the last
// pass, once everything else has succeeded.
// Throws cv::Exception naming the sizes when the PSF is larger than the
// image. Every pass is a parallel loop (parallel/stripes.h); the result is
// the same to the bit for any thread count.
void deconvolveInto(const cv::Mat& image, const cv::Mat& background, const psf::SeparablePsf& psf,
                    double k, Edges edges, Scale scale, cv::Mat& dst);

}  // namespace sorvel::pipeline
