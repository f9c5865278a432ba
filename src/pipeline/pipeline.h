// The whole deblurring call on matrices: validation, blur estimation, the
// choice of PSF, the deconvolution stage and the output. Both public
// interfaces run it: the exported class over the caller's sample vectors,
// sorvel::deblur and sorvel::measure over cv::Mat.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "pipeline/channels.h"
#include "pipeline/psf_choice.h"
#include "psf/lattice_edges.h"
#include "pipeline/validation.h"

namespace sorvel::pipeline {

// The defaults are the exported class's: the table PSF, periodic edges and
// the full-range scale.
struct Request {
    cv::Mat image;                   // CV_16UC1
    cv::Mat background;              // empty, or CV_16UC1 (its size is checked here)
    // An image other than 16-bit grey: `image` and `background` are then
    // its luminance (channels.h), on which everything is measured, and its
    // colour channels are deconvolved one by one into a result of its type.
    std::optional<ChannelImage> channels;
    cv::Size centreOf;               // the window is centred at (width / 2, height / 2) of this
    // The grid: the cells that the corners' extent spans (CAUTION: at least
    // one corner), or, when `found` is set, a grid found in the image, whose
    // own pitch is used.
    cv::Size cells;
    std::vector<cv::Point> corners;
    std::optional<Grid> found;
    // The lattice whose edges the blur is measured on: the found grid's, or
    // one found inside a given region; none where none was found.
    std::optional<psf::LatticePoints> lattice;
    // No grid at all, for the reason given: a given PSF needs none, and
    // otherwise the blur is looked for on the frame's straight edges. The
    // centre's contrast is then not measured.
    bool noGrid = false;
    std::string noGridReason;
    double noiseToSignal = 0.0;
    // The noise-to-signal ratio chosen for the image and the PSF instead of
    // noiseToSignal (which must then be 0, for the checks that read it).
    bool estimateNoise = false;
    PsfModel psf = PsfModel::table;
    std::optional<GivenPsf> given;  // replaces the model's PSF
    Edges edges = Edges::periodic;
    Scale scale = Scale::full;
};

struct Outcome {
    Refusal refusal = Refusal::none;
    std::string reason;  // details of the refusal, when there are any
    Report report;       // filled when nothing was refused
};

// Validates and measures; reads no more of the image than the measurement
// window (and, for the measured PSF, the sparse pixels of the corner region
// that the estimate reads) and allocates nothing of the image's size.
// Throws cv::Exception when the window or the chosen PSF does not fit the
// image.
Outcome measure(const Request& request);

// Validates, measures and writes the result into `dst`: a CV_16UC1 image of
// the image's size (possibly the image itself), or an empty matrix that is
// allocated once the call is accepted (always, for Request::channels). It is only written once nothing can
// fail any more: refused or failed calls leave it as it was. (The outcome
// is made before; moving it on allocates nothing.)
// Throws cv::Exception when the window or the PSF does not fit the image.
Outcome deblur(const Request& request, cv::Mat& dst);

}  // namespace sorvel::pipeline
