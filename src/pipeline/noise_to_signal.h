// The Wiener filter's noise term each channel is deconvolved with: the one
// place it is chosen, for a grey image and for every colour channel alike.
#pragma once

#include <functional>

#include "pipeline/pipeline.h"
#include "pipeline/psf_choice.h"
#include "psf/scene_pixels.h"
#include "wiener/wiener_noise.h"

namespace sorvel::pipeline {

struct NoiseToSignal {
    wiener::WienerNoise noise;
    double noiseSigma = 0.0;  // the noise it was chosen for, counts; 0 for a K given
};

// The pixels of one channel (CV_16UC1, less its background), made only
// where the choice reads them.
using ChannelPixels = std::function<psf::ScenePixels()>;

// The request's constant K, or with estimateNoise the one chosen for the
// channel's noise and spectrum and the choice's PSF
// (wiener/noise_to_signal.h); the noise is read even where the choice
// does not deconvolve.
NoiseToSignal noiseToSignalFor(const Request& request, const PsfChoice& choice,
                               const ChannelPixels& channel);

}  // namespace sorvel::pipeline
