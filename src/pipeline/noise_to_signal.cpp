/*
 * Settles one channel's noise term: the request's constant, or one chosen from the noise estimated
 * over the whole channel.
 */
#include "pipeline/noise_to_signal.h"

#include "psf/noise_estimate.h"
#include "wiener/noise_to_signal.h"

namespace sorvel::pipeline {

NoiseToSignal noiseToSignalFor(const Request& request, const PsfChoice& choice,
                               const ChannelPixels& channel)
{
    NoiseToSignal k{{request.noiseToSignal, 0.0}, 0.0};
    if (!request.estimateNoise)
        return k;
    const psf::ScenePixels scene = channel();
    k.noiseSigma = psf::estimateImageNoise(scene, cv::Rect(0, 0, scene.cols(), scene.rows())).sigma;
    // Without a deconvolution only the sigma is filled in; the term keeps the request's constant.
    if (choice.deconvolve)
        k.noise = wiener::chooseNoiseToSignal(scene, choice.psf, k.noiseSigma);
    return k;
}

}  // namespace sorvel::pipeline
