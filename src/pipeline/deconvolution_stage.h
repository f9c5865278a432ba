// The deconvolution stage: Wiener-filter the working image with the chosen
// PSF, clip it at zero and stretch it to the full 16-bit range as it is
// written out.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "dft/real_dft_2d.h"
#include "psf/separable_psf.h"
#include "wiener/edge_taper.h"
#include "wiener/kernel_otf.h"
#include "wiener/separable_otf.h"
#include "wiener/wiener_noise.h"

namespace sorvel::pipeline {

// float(65535 / max), so that the largest element, multiplied by it in
// single precision, truncates to 65535 (or 65534 where the factor rounds
// down). A maximum of 0 (an all-zero image) gives 1 instead of dividing.
float fullRangeFactor(double maxValue);

// The factor that undoes the Wiener filter's gain at zero frequency,
// (H0^2 + K(0)) / H0 for a PSF of sum H0, in single precision: flat areas
// keep their level.
float inputScaleFactor(const psf::SeparablePsf& psf, const wiener::WienerNoise& noise);

// Deconvolving images of one size with one PSF: the transform's plans, the
// PSF's transfer function and the taper's weights, made once and used for
// every channel of a colour image, each with its own noise term. A PSF
// kept whole weighs by its 2-D transfer function (wiener/kernel_otf.h:
// about half a transform more), any other by its separable terms. Each
// channel is transformed in float where the weight's gain for its noise
// term bounds the float transforms' rounding to well under a count
// (wiener_weight.h), in double otherwise: as a grey image of that channel
// alone would be, to the bit.
class Deconvolution {
public:
    // Throws cv::Exception naming the sizes when the PSF is larger than an
    // image of `size`. `psf` must outlive this; `noises`: each channel's
    // noise term, in the channels' order.
    Deconvolution(const psf::SeparablePsf& psf, cv::Size size, Edges edges,
                  std::vector<wiener::WienerNoise> noises);

    // A work matrix for restore, on a block of the pool (dft/work_pool.h).
    dft::PooledMatrix pooledWorkMatrix() const;
    // A new one, of its own memory.
    cv::Mat workMatrix() const;

    // The deconvolution of image - background (CV_16UC1 of the plan's size,
    // background empty or the same) with channel c's noise term, clipped at
    // 0, into the first cols columns of `work`; returns its largest sample.
    // `finish`, when given, then sees each restored row while it is in the
    // cache (its index and samples). Every pass is a parallel loop
    // (parallel/stripes.h); the result is the same to the bit for any
    // thread count.
    float restore(const cv::Mat& image, const cv::Mat& background, int c, cv::Mat& work,
                  const dft::RowFinish& finish = {}) const;

    // What restore's samples are multiplied by as they become 16-bit ones:
    // the full-range stretch of `top`, or the input scale's factor for
    // channel c's noise term.
    float sampleScale(Scale scale, float top, int c) const;

private:
    template <class T>
    float restoreWith(const dft::RealDft2d<T>& dft, const cv::Mat& image, const cv::Mat& background,
                      const wiener::WienerNoise& noise, cv::Mat& work,
                      const dft::RowFinish& finish) const;

    const psf::SeparablePsf& psf_;
    Edges edges_;
    std::vector<wiener::WienerNoise> noises_;
    std::vector<bool> inFloat_;  // each channel's precision
    // What the weight reads: a PSF kept whole's 2-D transfer function, or
    // the separable terms' factors.
    wiener::KernelOtf whole_;
    std::vector<wiener::SeparableOtf> separable_;
    // The plans of the precisions some channel needs.
    std::optional<dft::RealDft2d<float>> single_;
    std::optional<dft::RealDft2d<double>> double_;
    wiener::TaperWeights taper_;
};

// dst = the deconvolution of image - background (CV_16UC1, background empty
// or of the image's size) with `psf` and the noise-to-signal `noise`, the borders
// treated as `edges` says, clipped, and brought to samples as `scale` says
// (stretched to the full range, or at the input's scale). `dst` (CV_16UC1, the
// image's size, possibly the image itself) is written only by the last
// pass, once everything else has succeeded.
// Throws cv::Exception naming the sizes when the PSF is larger than the
// image. Every pass is a parallel loop (parallel/stripes.h); the result is
// the same to the bit for any thread count.
void deconvolveInto(const cv::Mat& image, const cv::Mat& background, const psf::SeparablePsf& psf,
                    const wiener::WienerNoise& noise, Edges edges, Scale scale, cv::Mat& dst);

}  // namespace sorvel::pipeline
