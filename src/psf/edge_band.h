// The pixels of a narrow band across an edge segment, as a profile along the
// segment's normal, with starting guesses for the profile fit: the blur from
// the width of the central derivative peak and the positions of every edge
// whose transition reaches into the band.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "psf/edge_profile_fit.h"
#include "psf/edge_segments.h"

namespace sorvel::psf {

struct EdgeBand {
    std::vector<ProfileSample> samples;  // d measured from the segment centre along its normal
    std::vector<double> edges;           // starting positions, increasing, the central edge included
    double firstSign = 1.0;              // +1 when the first edge rises along d
    double sigma = 0.0;                  // starting blur
    double windowLow = 0.0;              // samples have windowLow <= d <= windowHigh
    double windowHigh = 0.0;
};

// False when the band leaves the image or its profile shows no rising edge
// near the centre. A positive `sigmaHint` replaces the starting blur read
// off the profile.
bool sampleEdgeBand(const ScenePixels& image, const EdgeSegment& segment, double pitch,
                    double sigmaHint, EdgeBand& band);

}  // namespace sorvel::psf
