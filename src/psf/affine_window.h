// Where a found lattice is one affine lattice: the window its harmonics may
// be read over. The harmonics add a window's periods up in phase, which a
// board under perspective or a lens's bow does not keep over many cells:
// read over all of them, the higher harmonics cancel in part and show more
// blur than there is.
#pragma once

#include <opencv2/core.hpp>

#include "psf/lattice_edges.h"

namespace sorvel::psf {

// The largest window about the middle of `window` (its shape kept) over
// which an affine map from the lattice's indices fits its points there to
// `share` of its pitch (root mean square); empty where no window of four
// cells or more across does.
cv::Rect affineWindow(const LatticePoints& lattice, cv::Rect window, double share);

}  // namespace sorvel::psf
