// The noise of an image and the Wiener constant it calls for. The noise is
// read by Immerkaer's Laplacian: the 3 x 3 difference of two second
// differences, [1 -2 1]^T [1 -2 1], cancels any plane and any edge along
// an axis, and barely answers a blurred edge at another angle, so what it
// sees is mostly the noise, with an RMS gain of 6. The median of its
// magnitude is taken rather than the mean, so that corners and sharp
// details do not raise it.
#pragma once

#include "psf/scene_pixels.h"

namespace sorvel::psf {

struct NoiseEstimate {
    double sigma = 0.0;     // the noise's standard deviation, counts
    double variance = 0.0;  // the samples' variance, counts^2
    // K = kNoiseGain sigma / sqrt(variance - sigma^2): the rule measured on
    // photographs of boards with the Gaussian and disc models; where the
    // scene holds no more than its noise, the ceiling.
    double noiseToSignal = 0.0;
};

constexpr double kNoiseGain = 0.37;
constexpr double kMostNoiseToSignal = 10.0;
// The rounding noise of 16-bit samples, 1 / sqrt(12) counts: no image has less.
constexpr double kRoundingNoise = 0.2887;

// Reads at most 64 evenly spaced rows of 3 x 3 neighbourhoods, at most
// 4096 along each (evenly spaced): its cost does not grow with the image.
// An image smaller than 3 x 3 has only its rounding noise. The result does
// not depend on the number of threads (it runs on one).
NoiseEstimate estimateNoise(const psf::ScenePixels& scene);

// The same over `region` (clipped to the image).
NoiseEstimate estimateNoise(const psf::ScenePixels& scene, cv::Rect region);

}  // namespace sorvel::psf
