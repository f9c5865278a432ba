// An image other than 16-bit grey deblurred channel by channel: the PSF
// found on its luminance deconvolves every colour channel, each with its
// own K, and an alpha channel is passed through.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/noise_to_signal.h"
#include "pipeline/pipeline.h"
#include "pipeline/psf_choice.h"

namespace sorvel::pipeline {

// Colour channel c of the request's image and of its background as 16-bit
// planes: a grey image's is its luminance, widened already; a colour
// image's is separated into `plane` and `background` (which may be the
// luminance's own memory, no longer read once measured).
void channelPlanes(const Request& r, int c, cv::Mat& plane, cv::Mat& background);

// The noise term of each colour channel of request.channels for the
// choice's PSF, in their order (noise_to_signal.h). A channel is separated
// only where its noise term reads it.
std::vector<NoiseToSignal> channelNoiseToSignal(const Request& request, const PsfChoice& choice);

// dst = request.channels' image with each colour channel deconvolved with
// the choice's PSF and the noise term k[c], clipped and brought to samples as
// request.scale says (one stretch for all channels at the full scale, so
// that the colours keep their balance), or only less the background where
// the choice does not deconvolve; the alpha as it is. dst: of the image's
// type and size, and not the image itself, as it is written channel by
// channel. Each colour channel is separated in turn into the luminance's
// own memory (request.image and background, a colour image's own
// matrices, no longer read); one work matrix is held (a work matrix per
// channel at the full scale).
void deblurChannels(const Request& request, const PsfChoice& choice,
                    const std::vector<NoiseToSignal>& k, cv::Mat& dst);

}  // namespace sorvel::pipeline
