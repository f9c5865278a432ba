#include "entry/deblur.h"

#include <cmath>

#include "entry/deconvolution_stage.h"
#include "entry/samples.h"

namespace sorvel::entry {

namespace {

bool hasZero(ostrel::HVSize size)
{
    return size.width() == 0 || size.height() == 0;
}

// K is a power ratio: finite and not negative.
bool isValidNoiseToSignal(double k)
{
    return k >= 0.0 && std::isfinite(k);
}

}  // namespace

const char* describe(DeblurStatus status)
{
    switch (status) {
    case DeblurStatus::ok:
        return "success";
    case DeblurStatus::emptyImage:
        return "the image has no samples";
    case DeblurStatus::emptyCorners:
        return "no corner points were given";
    case DeblurStatus::zeroSize:
        return "the image size or the grid size has a zero width or height";
    case DeblurStatus::invalidNoiseToSignal:
        return "the noise-to-signal constant must be finite and not negative";
    case DeblurStatus::nonPositivePitch:
        return "the corner region is smaller than one pixel per grid cell on an axis";
    case DeblurStatus::unitPitch:
        return "a grid cell of 1 pixel on both axes is too small to measure the blur";
    case DeblurStatus::backgroundLength:
        return "the background does not have as many samples as the image";
    }
    return "unknown status";
}

DeblurStatus deblur(std::vector<unsigned short>& image,
                    const std::vector<unsigned short>& background, ostrel::HVSize imageSize,
                    ostrel::HVSize gridSize, const std::vector<ostrel::AlgorithmPoint>& corners,
                    double noiseToSignal, DeblurReport* report)
{
    if (image.empty())
        return DeblurStatus::emptyImage;
    if (corners.empty())
        return DeblurStatus::emptyCorners;
    if (hasZero(gridSize) || hasZero(imageSize))
        return DeblurStatus::zeroSize;
    if (!isValidNoiseToSignal(noiseToSignal))
        return DeblurStatus::invalidNoiseToSignal;

    const GridGeometry grid = gridGeometry(corners, gridSize);
    if (grid.pitchY <= 0 || grid.pitchX <= 0)
        return DeblurStatus::nonPositivePitch;
    // A pitch of 1 on both axes leaves an empty window: nothing to measure.
    if (grid.radius == 0)
        return DeblurStatus::unitPitch;

    // Every geometry check happens before the caller's samples are read for
    // work, and the caller's vector is only written at the very end, so a
    // failed call leaves it as it was.
    const cv::Size samples = sampleGrid(image.size(), imageSize.height());
    if (!background.empty() && background.size() != image.size())
        return DeblurStatus::backgroundLength;
    const cv::Rect window = searchWindow(imageSize, grid.radius, samples);

    cv::Mat work = toFloatImage(image, background, samples);
    const Contrast contrast = measureContrast(work(window));
    const PsfChoice psf = choosePsf(grid.radius, contrast);
    // The full-range factor is applied as the samples are written back,
    // which saves a pass over the image and rounds exactly as scaling the
    // float image in place would.
    const float scale = psf.deconvolve ? deconvolveAndClip(work, psf, noiseToSignal) : 1.0f;
    writeBack(work, image, scale);

    if (report)
        *report = {grid, contrast, psf};
    return DeblurStatus::ok;
}

std::vector<ostrel::AlgorithmPoint> wholeImageCorners(int width, int height)
{
    return {{0, 0}, {width, 0}, {width, height}, {0, height}};
}

}  // namespace sorvel::entry
