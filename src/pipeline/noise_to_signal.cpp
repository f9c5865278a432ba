#include "pipeline/noise_to_signal.h"

#include "psf/noise_estimate.h"

namespace sorvel::pipeline {

NoiseToSignal noiseToSignalFor(const Request& request, const ChannelPixels& channel)
{
    if (!request.estimateNoise)
        return {request.noiseToSignal, 0.0};
    const psf::NoiseEstimate noise = psf::estimateNoise(channel());
    return {noise.noiseToSignal, noise.sigma};
}

}  // namespace sorvel::pipeline
