// The noise of the evaluation's conditions, added to a blurred frame of
// float counts: white noise, a camera's shot and read noise, 8-bit levels
// and JPEG, each ending in the 16-bit samples a call is given.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace sorvel::bench {

enum class NoiseKind {
    white,      // Gaussian of `sigma` counts, 16-bit samples
    shotRead,   // variance sigma^2 + gain * signal: read and shot noise
    eightBit,   // white noise of `sigma`, then 8-bit levels (times 257)
    jpeg,       // the same, then JPEG of `quality`
};

struct CameraNoise {
    NoiseKind kind = NoiseKind::white;
    double sigma = 100.0;
    double gain = 0.0;  // counts^2 per count of signal
    int quality = 90;
    std::string name;
};

// CV_16UC1 from `clean` (CV_32FC1, counts), the noise drawn from `seed`.
cv::Mat addCameraNoise(const cv::Mat& clean, const CameraNoise& noise, std::uint64_t seed);

}  // namespace sorvel::bench
