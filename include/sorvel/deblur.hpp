// sorvel's C++ interface over OpenCV matrices: deblur a 16-bit grayscale
// image of a regular grid scene, or only measure what the deblurring would
// do. This header is the reference for both calls; the exported class in
// sorveldll.h runs the same pipeline with the table PSF and periodic edges.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/export.h>

namespace sorvel {

// How the point-spread function is chosen.
enum class PsfModel {
    // The exported class's rule: a Gaussian whose size and width follow the
    // cell pitch and the peak-to-valley ratio at the image centre; a ratio of
    // 12 or more means the image is already sharp and is not deconvolved.
    table,
};

// How the transform treats the image's borders.
enum class Edges {
    // The image is taken to wrap around, as in the exported class.
    periodic,
};

struct Options {
    // The Wiener constant K, the noise-to-signal power ratio: finite and
    // >= 0. Larger values deblur more gently and amplify less noise.
    double noiseToSignal = 0.01;
    // Empty, or a CV_16UC1 frame of the image's size that is subtracted
    // first (saturating at 0).
    cv::Mat background;
    PsfModel psf = PsfModel::table;
    Edges edges = Edges::periodic;
};

// What a call measured and decided.
struct Report {
    cv::Size pitch;                   // cell pitch in pixels, across and down
    int radius = 0;                   // half the side of the measurement window
    double peak = 0, valley = 0;
    double ratio = 0;                 // peak / valley; infinity for a zero valley; 0 when no valley was found
    bool deconvolved = false;
    int psfSize = 0;                  // side of the PSF used; 0 when not deconvolved
    double psfSigma = 0;              // the PSF's Gaussian standard deviation in pixels (sqrt(s / 2) for exp(-d / s))
};

// Deblurs the CV_16UC1 image `src` into `dst` (a CV_16UC1 image of the same
// size; `dst` may be `src` itself).
//
// cells    the number of grid cells that the corner region spans across
//          (width) and down (height); with the region's extent it gives the
//          pixel pitch of one cell (extent / cells, truncating).
// corners  the corner points of that region in pixels; the extent of the
//          first four (or of all, if fewer) is used. Empty: the whole image,
//          (0, 0) to (cols, rows).
//
// The blur is measured in a square window of side 2 * radius centred at
// (cols / 2, rows / 2), with radius = max(pitch) - 1: the ratio of its
// brightest sample to the first valley below it in the same column. When
// the image is deconvolved, negatives are clipped and the result is
// stretched so that its brightest sample is 65535 (or 65534); an image left
// as it is only has the background subtracted.
//
// Throws cv::Exception, and leaves `dst` exactly as it was, when:
// - src (or a background) is not CV_16UC1: StsUnsupportedFormat;
// - the parameters are refused, with the reason in words: StsBadArg. That is
//   an empty image; a zero cell count; a pitch below one pixel on an axis
//   (identical corners, more cells than pixels, a negative count); a pitch
//   of 1 on both axes; a background of another size; a noise-to-signal
//   constant that is negative, NaN or infinite;
// - the measurement window does not fit the image, or the PSF is larger than
//   the image (the message names the sizes);
// - memory runs out: StsNoMem.
// No other exception escapes.
//
// The passes over the image run on OpenCV's thread pool: cv::setNumThreads
// decides how many threads (by default one per core, 1 for a serial call)
// and the library starts none of its own. The result is the same to the bit
// for any thread count. Calls on distinct images may run concurrently; while
// one pass uses the pool, OpenCV runs any other on its caller's thread.
SORVEL_API Report deblur(cv::InputArray src, cv::OutputArray dst, cv::Size cells,
                         const std::vector<cv::Point>& corners = {}, const Options& options = {});

// Validates the parameters and measures as deblur would, without
// transforming anything and without any buffer of the image's size: the
// report says what deblur would do. Throws as deblur does.
SORVEL_API Report measure(cv::InputArray src, cv::Size cells,
                          const std::vector<cv::Point>& corners = {}, const Options& options = {});

}  // namespace sorvel
