// The blur table of the exported class: a Gaussian PSF sized from the
// measurement radius and the centre's peak-to-valley ratio, larger and
// wider for coarse grids and low contrast.
#pragma once

#include <cstdint>

#include "psf/gaussian_psf.h"

namespace sorvel::psf {

// The table's Gaussian for radius J >= 1 and ratio q (0 when no valley was
// found). CAUTION: the caller decides whether to deconvolve at all (a ratio
// of 12 or more means sharp); this only sizes the PSF, and J must be small
// enough for 2J + 4 to fit an int.
Gaussian tablePsf(std::int64_t radius, int ratio);

}  // namespace sorvel::psf
