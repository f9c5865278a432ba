// A picture of the blur across the frame: where the image is sharp and
// where it is not, as edge-measuring tools draw it.
#pragma once

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::tool {

// `input` is a CV_16UC1 image; `map` the blur map its call reported.
// Returns a BGR 8-bit picture: the image in grey, the map's sigma over it
// in colour (interpolated between the regions' centres, none where a
// region is not measured), the edge stretches it was fitted to as short
// lines, and beside it a colour bar in pixels of sigma. Without a map, the
// image in grey and a note that none was measured.
cv::Mat makeBlurMapPicture(const cv::Mat& input, const BlurMap& map);

}  // namespace sorvel::tool
