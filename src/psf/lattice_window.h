// Where a found lattice's harmonics may be read. They add a window's
// periods up in phase, which a board under perspective or a lens's bow
// does not keep over many cells: read over all of them, the higher
// harmonics cancel in part and show more blur than there is. Over a window
// where one affine lattice fits the points, the image is read as it is;
// where only a homography does, over a larger one, the window is first
// resampled into the lattice's own frame, which keeps the image as it is
// at the window's middle.
#pragma once

#include <opencv2/core.hpp>

#include "psf/lattice_edges.h"

namespace sorvel::psf {

struct LatticeWindow {
    // Image pixels; empty where no window of four cells or more across fits.
    cv::Rect window;
    // Whether it is read resampled: `toImage` maps the resampled window's
    // pixels (its own origin, its size) to the image's, and there the
    // lattice's index grows by `indexPerPixel` times the step in pixels (its
    // rows, the two index axes' wave vectors).
    bool resampled = false;
    cv::Matx33d toImage = cv::Matx33d::eye();
    cv::Matx22d indexPerPixel = cv::Matx22d::zeros();
};

// The largest window about the middle of `window` (its shape kept) over
// which an affine map, or else (where `resample`) a homography, from the
// lattice's indices fits its points there to `share` of its pitch (root
// mean square); a homography's only where the lattice's scale changes by
// at most 15 % from the window's middle to its corners, since the
// resampled blur scales with it.
LatticeWindow latticeWindow(const LatticePoints& lattice, cv::Rect window, double share, bool resample);

// The window resampled into the lattice's frame (CV_16UC1 of its size,
// the background already subtracted), with bicubic interpolation, whose
// kernel adds no variance of its own.
cv::Mat resampledWindow(const ScenePixels& scene, const LatticeWindow& w);

}  // namespace sorvel::psf
