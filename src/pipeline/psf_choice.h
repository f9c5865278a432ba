// Whether to deconvolve, and with which PSF: the one place where the PSF
// model of a call is chosen.
#pragma once

#include <sorvel/deblur.hpp>

#include "pipeline/blur_estimate.h"
#include "psf/gaussian_psf.h"

namespace sorvel::pipeline {

struct PsfChoice {
    bool deconvolve = false;
    psf::Gaussian gaussian;  // meaningful when deconvolve is set
};

// The table model deconvolves unless the centre's ratio reaches 12 (a zero
// valley counts as infinite contrast).
PsfChoice choosePsf(PsfModel model, const GridGeometry& grid, const Contrast& contrast);

}  // namespace sorvel::pipeline
