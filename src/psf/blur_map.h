// The blur across the frame: a smooth field fitted to the widths the
// lattice's edge stretches show where they lie. A coarse grid of regions
// over the board holds the field's values; a smoothness prior (small
// second differences) ties the regions together, so a region with few
// stretches takes its value from its neighbours and a blur that rises
// linearly is fitted exactly; the fit is robust to stretches that read
// wrong, and gives each region its standard error.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "psf/measured_psf.h"

namespace sorvel::psf {

struct BlurField {
    // The regions' centres along x and y, image pixels: a cols x rows grid.
    // Empty where too few widths were measured for a field.
    std::vector<double> x, y;
    cv::Rect extent;  // the box the regions divide
    // CV_64FC1, rows x cols: the fitted sigma at each region's centre, the
    // in-focus spread included as the edges show it; its standard error;
    // and whether the widths support it (CV_8UC1, 1 or 0): a region without
    // stretches near it holds what its neighbours make of it.
    cv::Mat sigma, error, measured;
    // The widths the fit kept.
    std::vector<EdgeWidth> used;
    // Over the measured regions: the least and the largest sigma and the
    // regions' centres where they are, and the typical standard error.
    double least = 0.0, most = 0.0;
    cv::Point2d leastAt, mostAt;
    double typicalError = 0.0;
    // Whether the blur varies by more than the field's uncertainty: its
    // spread beyond three standard errors and a tenth of its middle.
    bool varies = false;

    bool empty() const { return x.empty(); }
    int measuredCount() const { return measured.empty() ? 0 : cv::countNonZero(measured); }
};

// The field over `extent` (the board's box, image pixels) from `widths`
// inside it. Deterministic: the same widths give the same field.
BlurField fitBlurField(const std::vector<EdgeWidth>& widths, cv::Rect extent);

// The field at `p`: bilinear between the regions' centres, and the
// nearest border's value beyond them. CAUTION: the field is not empty.
double fieldAt(const BlurField& field, cv::Point2d p);

// The median sigma of the measured regions. CAUTION: some are measured.
double middleSigma(const BlurField& field);

}  // namespace sorvel::psf
