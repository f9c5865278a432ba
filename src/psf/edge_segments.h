// Straight stretches of edge in a grid scene, found sparsely: a bounded
// number of scanlines is searched for gradient peaks, and from a few of them,
// spread over the region, the edge is followed along its tangent while it
// stays straight and strong.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "psf/scene_pixels.h"

namespace sorvel::psf {

struct EdgeSegment {
    cv::Point2d centre;    // middle of the straight stretch, on the edge
    cv::Point2d normal;    // unit vector across the edge, toward the brighter side
    double halfLength = 0.0;  // half the straight stretch, along the edge
    double strength = 0.0;    // gradient magnitude where the edge was found
    double curvature = 0.0;   // 1 / radius of the edge's bend at the centre, 1/px, unsigned
    // The cell pitch around the stretch, pixels, where the stretch comes
    // from a lattice whose pitch changes across it (perspective); 0: the
    // region's.
    double pitch = 0.0;
};

// At most `maxSegments` segments of `image` inside `region`
// (which must lie inside the image), in a deterministic order. `pitch` is
// the approximate cell size in pixels; it bounds how far an edge is followed.
std::vector<EdgeSegment> findEdgeSegments(const ScenePixels& image, cv::Rect region, double pitch,
                                          int maxSegments);

// The straight stretch of edge through a point within two pixels of it
// (an edge between two lattice points, say), followed as above; false
// where there is none there.
bool edgeSegmentAt(const ScenePixels& image, cv::Point2d seed, double pitch, EdgeSegment& segment);

// Whether two stretches are one.
bool sameSegment(const EdgeSegment& a, const EdgeSegment& b);

}  // namespace sorvel::psf
