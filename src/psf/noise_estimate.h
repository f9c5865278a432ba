// The noise of an image. The noise is read by Immerkaer's Laplacian: the
// 3 x 3 difference of two second differences, [1 -2 1]^T [1 -2 1],
// cancels any plane and any edge along an axis, and barely answers a
// blurred edge at another angle, so what it sees is mostly the noise, with
// an RMS gain of 6. The median of its magnitude is taken rather than the
// mean, so that corners and sharp details do not raise it.
#pragma once

#include "psf/scene_pixels.h"

namespace sorvel::psf {

struct NoiseEstimate {
    double sigma = 0.0;  // the noise's standard deviation, counts
    // The step between the samples' levels (the greatest common divisor of
    // the samples read; 257 for 8-bit levels widened to 16 bits), counts.
    double step = 1.0;
    // Whether the 8 x 8 blocks of a JPEG compression show.
    bool blocks = false;
};

// The rounding noise of 16-bit samples, 1 / sqrt(12) counts: no image has less.
constexpr double kRoundingNoise = 0.2887;

// Reads at most 64 evenly spaced rows of 3 x 3 neighbourhoods, at most
// 4096 along each (evenly spaced), over `region` (clipped to the image):
// its cost does not grow with the image. An image smaller than 3 x 3 has
// only its rounding noise. The rows are read in parallel; the result does
// not depend on the number of threads.
NoiseEstimate estimateNoise(const psf::ScenePixels& scene, cv::Rect region);
NoiseEstimate estimateNoise(const psf::ScenePixels& scene);

// The noise a Wiener filter of the image must allow for, read on at most
// 32 rows of at most 1024 of their pixels, and at most 1024 of each whole
// (for the blocks): the noise of a camera grows with the signal
// (shot noise), so it is read in bins of brightness and its variance
// averaged over them, which a single median would read low; and it is at
// least the rounding of the samples' levels, and for 8-bit levels in JPEG
// blocks at least one level, as compression takes from the high
// frequencies the Laplacian sees much of the error it leaves.
NoiseEstimate estimateImageNoise(const psf::ScenePixels& scene, cv::Rect region);

}  // namespace sorvel::psf
