// Whether to deconvolve, and with which PSF: the one place where the PSF
// model of a call is chosen.
#pragma once

#include <opencv2/core.hpp>

#include "pipeline/blur_estimate.h"
#include "psf/gaussian_psf.h"
#include "psf/measured_psf.h"

namespace sorvel::pipeline {

struct PsfChoice {
    bool deconvolve = false;
    psf::Gaussian gaussian;  // meaningful when deconvolve is set
    double sigma = 0.0;      // the Gaussian's standard deviation, for the report
};

// The table model deconvolves unless the centre's ratio reaches 12 (a zero
// valley counts as infinite contrast).
PsfChoice tableChoice(const GridGeometry& grid, const Contrast& contrast);

// The measured model deconvolves with the unit-sum Gaussian of the measured
// sigma for an image of `size`, and leaves a scene whose edges show no blur
// as it is. The ratio plays no part: a dark background makes it large
// however blurred the scene. CAUTION: the estimate is measured or sharp.
PsfChoice measuredChoice(const psf::BlurEstimate& estimate, cv::Size size);

}  // namespace sorvel::pipeline
