// The deconvolution with a PSF that varies (pipeline/varying_psf.h): each
// tile deconvolved on its own by the single-PSF stage, one after the other,
// and blended into the result with weights that sum to 1 at every pixel:
// 1 inside a tile's core, a smooth step across the bands about its inner
// bounds. Memory: the blend's float sum (4 bytes per pixel of the frame;
// one per colour channel at the full scale), a work matrix of the pool
// (dft/work_pool.h) kept between calls as the tiles' are, and one tile's
// result, its copy where it wraps, and its work matrix.
#pragma once

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "pipeline/pipeline.h"
#include "pipeline/varying_psf.h"

namespace sorvel::pipeline {

// dst = the request's image less its background deconvolved with the
// tiles' PSFs and each colour channel's noise terms (a grey image's own),
// as deconvolveInto and deblurChannels make it: the tiles' own borders
// are tapered, the frame's treated as request.edges says (periodic: a tile
// that reaches past the frame wraps to its far side), and the blend is
// brought to samples as request.scale says (full: stretched by the
// largest sample of all channels, so that colours keep their balance).
// One tile is the single-PSF call itself. dst: CV_16UC1 for a grey 16-bit
// request (possibly its image), else the request's type and not its image;
// written once every tile of a channel has been deconvolved. Throws as
// deconvolveInto does. The result is the same for any thread count.
void deconvolveVarying(const Request& request, const VaryingPsf& plan, cv::Mat& dst);

}  // namespace sorvel::pipeline
