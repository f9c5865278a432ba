#include "entry/deblur.h"

#include <cmath>

#include "entry/deconvolution_stage.h"
#include "entry/samples.h"

namespace sorvel::entry {

namespace {

bool hasEmptyOrZeroArgument(const std::vector<unsigned short>& image,
                            const std::vector<ostrel::AlgorithmPoint>& corners,
                            ostrel::HVSize imageSize, ostrel::HVSize gridSize)
{
    return image.empty() || corners.empty() || gridSize.width() == 0 ||
           gridSize.height() == 0 || imageSize.width() == 0 || imageSize.height() == 0;
}

// K is a power ratio: finite and not negative.
bool isValidNoiseToSignal(double k)
{
    return k >= 0.0 && std::isfinite(k);
}

}  // namespace

ostrel::enum_AlgorithmErrorType deblur(std::vector<unsigned short>& image,
                                       const std::vector<unsigned short>& background,
                                       ostrel::HVSize imageSize, ostrel::HVSize gridSize,
                                       const std::vector<ostrel::AlgorithmPoint>& corners,
                                       double noiseToSignal, DeblurReport* report)
{
    if (hasEmptyOrZeroArgument(image, corners, imageSize, gridSize) ||
        !isValidNoiseToSignal(noiseToSignal))
        return ostrel::Algorithm_ParamError;

    const GridGeometry grid = gridGeometry(corners, gridSize);
    if (grid.pitchY <= 0 || grid.pitchX <= 0)
        return ostrel::Algorithm_ParamError;
    // A pitch of 1 on both axes leaves an empty window: nothing to measure.
    if (grid.radius == 0)
        return ostrel::Algorithm_ParamError;

    // Every geometry check happens before the caller's samples are read for
    // work, and the caller's vector is only written at the very end, so a
    // failed call leaves it as it was.
    const cv::Size samples = sampleGrid(image.size(), imageSize.height());
    if (!background.empty() && background.size() != image.size())
        return ostrel::Algorithm_ParamError;
    const cv::Rect window = searchWindow(imageSize, grid.radius, samples);

    cv::Mat work = toFloatImage(image, background, samples);
    const Contrast contrast = measureContrast(work(window));
    const PsfChoice psf = choosePsf(grid.radius, contrast);
    if (psf.deconvolve)
        deconvolveAndScale(work, psf, noiseToSignal);
    writeBack(work, image);

    if (report)
        *report = {grid, contrast, psf};
    return ostrel::Algorithm_Success;
}

}  // namespace sorvel::entry
