// The Wiener constant K each channel is deconvolved with: the one place it
// is chosen, for a grey image and for every colour channel alike.
#pragma once

#include <functional>

#include "pipeline/pipeline.h"
#include "psf/scene_pixels.h"

namespace sorvel::pipeline {

struct NoiseToSignal {
    double k = 0.0;
    double noiseSigma = 0.0;  // the noise K was set from, counts; 0 for a K given
};

// The pixels of one channel (CV_16UC1, less its background), made only
// where the choice reads them.
using ChannelPixels = std::function<psf::ScenePixels()>;

// The request's K, or with estimateNoise the one the channel's noise calls
// for (psf/noise_estimate.h).
NoiseToSignal noiseToSignalFor(const Request& request, const ChannelPixels& channel);

}  // namespace sorvel::pipeline
