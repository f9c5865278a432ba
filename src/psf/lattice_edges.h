// The edge stretches of a lattice found in the image: between two
// neighbouring crossings of a chessboard runs one of its edges; between
// the centres of two neighbouring features of another pattern (squares,
// dots, the holes between lines) lie the rims of both. Each stretch is
// followed from there as any other (edge_segments.h) and keeps the
// lattice's local pitch, so the measurement follows the board wherever it
// lies and however it is tilted.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "psf/edge_segments.h"
#include "psf/scene_pixels.h"

namespace sorvel::psf {

// A lattice's points (image pixels) with their indices, as a grid gives
// them; `chessboard`: the points are crossings, else features' centres.
struct LatticePoints {
    std::vector<cv::Point2d> points;
    std::vector<cv::Point> indices;
    bool chessboard = false;
    // The pitch along its two axes and the first one's angle (degrees from
    // x toward y) at its middle, as the grid gives them.
    cv::Point2d pitch;
    double angleDeg = 0.0;
    // The bounding box of its largest block of whole cells.
    cv::Rect region;
};

// At most `maxSegments` stretches, spread over the lattice, in an order
// that depends only on the image and the lattice.
std::vector<EdgeSegment> latticeEdgeSegments(const ScenePixels& image, const LatticePoints& lattice,
                                             int maxSegments);

}  // namespace sorvel::psf
