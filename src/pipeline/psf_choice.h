// Whether to deconvolve, and with which PSF: the one place where the PSF
// of a call is chosen, by the table, from the measured blur, or as the
// caller gave it.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "pipeline/blur_estimate.h"
#include "pipeline/validation.h"
#include "psf/measured_psf.h"
#include "psf/separable_psf.h"

namespace sorvel::pipeline {

struct PsfChoice {
    bool deconvolve = false;
    // Meaningful when deconvolve is set: the PSF, and for the report its
    // shape, its standard deviation along an axis, a disc's radius (where
    // the disc is the dominant part), the disc's radius and the lens's
    // sigma of a defocus through a lens (a Gaussian's sigma as the lens's),
    // and its larger side.
    psf::SeparablePsf psf;
    PsfShape shape = PsfShape::gaussian;
    double sigma = 0.0;
    double radius = 0.0;
    double discRadius = 0.0;
    double lensSigma = 0.0;
    // A blur that differs by direction: an elliptical Gaussian's second
    // sigma, and its first sigma's direction or a motion's (degrees).
    double sigma2 = 0.0;
    double angleDeg = 0.0;
    double motionLength = 0.0;
    int side = 0;
    double measuredSigma = 0.0;  // the blur the edges showed, for the report
};

// The table model deconvolves unless the centre's ratio reaches 12 (a zero
// valley counts as infinite contrast).
PsfChoice tableChoice(const GridGeometry& grid, const Contrast& contrast);

// The measured model deconvolves with the unit-sum Gaussian, or disc
// through a lens, the estimate found for an image of `size`, and leaves a scene whose edges
// show no blur as it is. The ratio plays no part: a dark background makes
// it large however blurred the scene. CAUTION: the estimate is measured or
// sharp.
PsfChoice measuredChoice(const psf::BlurEstimate& estimate, cv::Size size);

// A PSF the caller gave: a Gaussian of `sigma`, a disc of `disc`'s radius,
// the two convolved (a defocus through a lens), or a kernel (CV_32FC1 or
// CV_64FC1, finite, of positive sum), normalised to unit sum. Either the
// kernel or one or both of the widths are set.
struct GivenPsf {
    std::optional<double> sigma;
    std::optional<double> disc;
    cv::Mat kernel;
};

// Why `given` cannot be used on an image of `size`, or none: a width a
// 16-bit image of that size cannot show (givenWidthOutOfRange, with the
// usable range: "its sigma must be from 0.2 to 48 pixels for a 64x64
// image, not 1e-200"), or a kernel larger than the image
// (givenPsfTooLarge, with both sizes: "97x81 against 96x80").
struct GivenCheck {
    Refusal refusal = Refusal::none;
    std::string reason;
};
GivenCheck checkGiven(const GivenPsf& given, cv::Size size);

// CAUTION: checkGiven must have found nothing.
PsfChoice givenChoice(const GivenPsf& given, cv::Size size);

}  // namespace sorvel::pipeline
