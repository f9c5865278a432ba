// Synthetic grid targets: bright dots on a dark base, one per cell and one
// on the image centre, blurred and with deterministic noise, so that no
// binary sample is needed.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::scene {

struct GridSceneOptions {
    int width = 128;
    int height = 128;
    int pitch = 16;            // pixels per grid cell on both axes
    double blurSigma = 3.0;    // Gaussian blur, pixels; 0 leaves the dots sharp
    double noiseSigma = 20.0;  // additive Gaussian noise, in counts
    double base = 1000.0;      // level between the dots
    double dot = 20000.0;      // level of a dot before blurring
    std::uint64_t seed = 1;
};

// Row-major 16-bit samples of the scene, width x height.
std::vector<unsigned short> makeGridScene(const GridSceneOptions& options);

// Michelson contrast (max - min) / (max + min) of the samples in a square of
// side `side` centred on the image centre; 0 for a flat or black square.
double centreContrast(const std::vector<unsigned short>& samples, int width, int height, int side);

}  // namespace sorvel::scene
