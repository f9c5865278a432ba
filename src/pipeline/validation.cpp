/*
 * Checks the parameters of a grid request and puts each refusal into words. checkGrid stops at the
 * first failed check, so a request with several problems reports only one. Its later checks read
 * the geometry computed midway, which fixes their place in the order.
 */
#include "pipeline/validation.h"

#include <cmath>

namespace sorvel::pipeline {

// The text is a string literal, so the caller neither frees it nor has to copy it.
const char* describe(Refusal refusal)
{
    // Without a default label, compilers can warn when a new enumerator has no text; a value
    // outside the enumeration falls through to the last return.
    switch (refusal) {
    case Refusal::none:
        return "no refusal";
    case Refusal::emptyImage:
        return "the image has no samples";
    case Refusal::emptyCorners:
        return "no corner points were given";
    case Refusal::zeroSize:
        return "the image size or the grid size has a zero width or height";
    case Refusal::invalidNoiseToSignal:
        return "the noise-to-signal constant must be finite and not negative";
    case Refusal::nonPositivePitch:
        return "the corner region is smaller than one pixel per grid cell on an axis";
    case Refusal::unitPitch:
        return "a grid cell of 1 pixel on both axes is too small to measure the blur";
    case Refusal::backgroundSize:
        return "the background does not have as many samples as the image";
    case Refusal::blurNotMeasurable:
        return "no blur can be measured in the corner region";
    case Refusal::noGrid:
        return "no grid found";
    case Refusal::givenPsfTooLarge:
        return "the PSF given is larger than the image";
    case Refusal::givenWidthOutOfRange:
        return "the PSF given is outside what a 16-bit image of its size can show";
    }
    return "unknown refusal";
}

bool isValidNoiseToSignal(double k)
{
    // NaN fails the comparison; positive infinity passes it and is caught by isfinite. Zero is
    // accepted.
    return k >= 0.0 && std::isfinite(k);
}

bool hasZero(cv::Size size)
{
    return size.width == 0 || size.height == 0;
}

Refusal checkGrid(cv::Size cells, const std::vector<cv::Point>& corners, double noiseToSignal,
                  GridGeometry& grid)
{
    if (hasZero(cells))
        return Refusal::zeroSize;
    if (!isValidNoiseToSignal(noiseToSignal))
        return Refusal::invalidNoiseToSignal;
    // `grid` is overwritten here, before the pitch is judged: the two refusals above leave it
    // untouched, those below leave the rejected geometry in it.
    grid = gridGeometry(corners, cells);
    if (grid.pitchY <= 0 || grid.pitchX <= 0)
        return Refusal::nonPositivePitch;
    // A pitch of 1 on both axes leaves an empty window: nothing to measure.
    if (grid.radius == 0)
        return Refusal::unitPitch;
    return Refusal::none;
}

}  // namespace sorvel::pipeline
