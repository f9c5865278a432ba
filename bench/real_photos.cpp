/*
 * Loads the numbered dot-grid photographs one at a time, widens them to 16 bits, has the library
 * find the grid, and keeps the image as float with a mask of the grid's region.
 */
#include "real_photos.h"

#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::bench {

namespace {

const char* const kDotGrids = "/usr/share/visp-images-data/ViSP-images/calibration/grid36-0%d.pgm";

}  // namespace

std::vector<RealPhoto> dotGridPhotos()
{
    std::vector<RealPhoto> photos;
    for (int i = 1; i <= 4; ++i) {
        const std::string file = cv::format(kDotGrids, i);
        const cv::Mat eight = cv::imread(file, cv::IMREAD_GRAYSCALE);
        // imread gives an empty image for a file it cannot read, so a missing package yields an
        // empty list.
        if (eight.empty())
            continue;
        cv::Mat wide;
        // 257 maps 8 bits onto the full 16-bit range: 255 * 257 = 65535.
        eight.convertTo(wide, CV_16U, 257.0);
        RealPhoto p;
        p.name = cv::format("grid36-0%d", i);
        try {
            const Grid grid = findGrid(wide);
            p.corners = grid.corners;
            p.cells = grid.cells;
        } catch (const cv::Exception& e) {
            std::printf("%s: no grid found (%s), left out\n", p.name.c_str(), e.err.c_str());
            continue;
        }
        wide.convertTo(p.sharp, CV_32F);
        p.board = cv::Mat::zeros(wide.size(), CV_8UC1);
        cv::fillConvexPoly(p.board, p.corners, cv::Scalar(255));
        photos.push_back(std::move(p));
    }
    return photos;
}

}  // namespace sorvel::bench
