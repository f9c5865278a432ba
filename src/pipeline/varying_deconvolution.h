// The deconvolution with a PSF that varies (pipeline/varying_psf.h): each
// tile deconvolved on its own by the single-PSF stage, one after the other,
// and blended into the result with weights that sum to 1 at every pixel:
// 1 inside a tile's core, a smooth step across the bands about its inner
// bounds. Memory: the blend's float sum (4 bytes per pixel of the frame),
// and one tile's result, its copy where it wraps, and its work matrix.
#pragma once

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "pipeline/varying_psf.h"

namespace sorvel::pipeline {

// dst = the deconvolution of image - background (as deconvolveInto takes
// them) with the tiles' PSFs and ratios. The tiles' own borders are
// tapered; the frame's are treated as `edges` says (periodic: a tile that
// reaches past the frame wraps to its far side), and the blend is brought
// to samples as `scale` says (stretched: the blend, at the input's scale,
// by its maximum). One tile is the single-PSF call itself. `dst` is
// written last, once every tile has been deconvolved. Throws as
// deconvolveInto does. The result is the same for any thread count.
void deconvolveVarying(const cv::Mat& image, const cv::Mat& background, const VaryingPsf& plan, Edges edges,
                       Scale scale, cv::Mat& dst);

}  // namespace sorvel::pipeline
