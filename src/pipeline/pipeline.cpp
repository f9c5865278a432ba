#include "pipeline/pipeline.h"

#include <limits>

#include "pipeline/blur_estimate.h"
#include "pipeline/deconvolution_stage.h"
#include "pipeline/psf_choice.h"
#include "pipeline/samples.h"
#include "wiener/psf_placement.h"

namespace sorvel::pipeline {

namespace {

struct Measurement {
    Refusal refusal = Refusal::none;
    GridGeometry grid;
    Contrast contrast;
    PsfChoice choice;
};

Measurement measureRequest(const Request& r)
{
    Measurement m;
    if (r.image.empty()) {
        m.refusal = Refusal::emptyImage;
        return m;
    }
    m.refusal = checkGrid(r.cells, r.corners, r.noiseToSignal, m.grid);
    if (m.refusal != Refusal::none)
        return m;
    if (!r.background.empty() && r.background.size() != r.image.size()) {
        m.refusal = Refusal::backgroundSize;
        return m;
    }
    // Only the window is converted: the measurement needs nothing else.
    const cv::Rect window = searchWindow(r.centreOf, m.grid.radius, r.image.size());
    const cv::Mat background = r.background.empty() ? cv::Mat() : r.background(window);
    m.contrast = measureContrast(toFloatImage(r.image(window), background));
    m.choice = choosePsf(r.psf, m.grid, m.contrast);
    if (m.choice.deconvolve)
        wiener::checkPsfFits(cv::Size(m.choice.gaussian.side, m.choice.gaussian.side),
                             r.image.size());
    return m;
}

double ratioOf(const Contrast& c)
{
    if (!c.valleyFound)
        return 0.0;
    // The peak is positive whenever a valley was found below it.
    return c.valley == 0.0 ? std::numeric_limits<double>::infinity() : c.peak / c.valley;
}

Report reportOf(const Measurement& m)
{
    Report report;
    // Both pitches fit an int: the window, 2 * max(pitch) - 2 wide, fits
    // the image.
    report.pitch = cv::Size(static_cast<int>(m.grid.pitchX), static_cast<int>(m.grid.pitchY));
    report.radius = static_cast<int>(m.grid.radius);
    report.peak = m.contrast.peak;
    report.valley = m.contrast.valleyFound ? m.contrast.valley : 0.0;
    report.ratio = ratioOf(m.contrast);
    report.deconvolved = m.choice.deconvolve;
    if (m.choice.deconvolve) {
        report.psfSize = m.choice.gaussian.side;
        report.psfSigma = m.choice.gaussian.sigma();
    }
    return report;
}

}  // namespace

Outcome measure(const Request& request)
{
    const Measurement m = measureRequest(request);
    if (m.refusal != Refusal::none)
        return {m.refusal, {}};
    return {Refusal::none, reportOf(m)};
}

Outcome deblur(const Request& request, cv::Mat& dst)
{
    const Measurement m = measureRequest(request);
    if (m.refusal != Refusal::none)
        return {m.refusal, {}};
    if (dst.empty())
        dst.create(request.image.size(), CV_16UC1);
    if (m.choice.deconvolve)
        deconvolveInto(request.image, request.background, m.choice.gaussian,
                       request.noiseToSignal, dst);
    else
        subtractBackground(request.image, request.background, dst);
    return {Refusal::none, reportOf(m)};
}

}  // namespace sorvel::pipeline
