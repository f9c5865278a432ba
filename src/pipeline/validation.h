// Parameter checks shared by both public interfaces, and the reasons for a
// refusal in words. The exported class reports every refusal as result 2;
// the modern interface throws StsBadArg with the reason.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/blur_estimate.h"

namespace sorvel::pipeline {

enum class Refusal {
    none,
    emptyImage,
    emptyCorners,
    zeroSize,
    invalidNoiseToSignal,
    nonPositivePitch,
    unitPitch,
    backgroundSize,
    // The measured and automatic models; the estimate's reason goes with it.
    blurNotMeasurable,
    // No grid was found, and the frame's straight edges show no one blur
    // either; both reasons go with it.
    noGrid,
    // A PSF given by the caller that does not fit the image; the sizes go
    // with it.
    givenPsfTooLarge,
    // A given sigma or disc radius that the image cannot show; the usable
    // range goes with it.
    givenWidthOutOfRange,
};

// One line of English for a refusal, for messages.
const char* describe(Refusal refusal);

// K is a power ratio: finite and not negative (NaN fails).
bool isValidNoiseToSignal(double k);

bool hasZero(cv::Size size);

// The checks that need neither the samples nor the background, in the
// order the exported class makes them: a zero cell count, K, then the
// pitch. Fills `grid` when the pitch is usable. CAUTION: `corners` must not
// be empty.
Refusal checkGrid(cv::Size cells, const std::vector<cv::Point>& corners, double noiseToSignal,
                  GridGeometry& grid);

}  // namespace sorvel::pipeline
