/*
 * Filters the working image in place first and clips it afterwards, because the stretch factor has
 * to come from the maximum of the filtered, clipped samples; the image is left unscaled and the
 * factor is returned.
 */
#include "entry/deconvolution_stage.h"

#include <algorithm>

#include "wiener/gaussian_psf.h"
#include "wiener/wiener_filter.h"

namespace sorvel::entry {

double clipNegatives(cv::Mat& image)
{
    float maxValue = 0.0f;
    for (int r = 0; r < image.rows; ++r) {
        float* row = image.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c) {
            // NaN fails every comparison, so the negated test catches it together with the
            // negatives; row[c] < 0 would let it through.
            if (!(row[c] >= 0.0f))
                row[c] = 0.0f;
            maxValue = std::max(maxValue, row[c]);
        }
    }
    return maxValue;
}

float fullRangeFactor(double maxValue)
{
    return maxValue > 0.0 ? static_cast<float>(65535.0 / maxValue) : 1.0f;
}

float deconvolveAndClip(cv::Mat& image, const PsfChoice& choice, double k)
{
    if (choice.side > image.rows || choice.side > image.cols)
        CV_Error(cv::Error::StsBadSize,
                 cv::format("PSF %lldx%lld is larger than the %dx%d image",
                            static_cast<long long>(choice.side),
                            static_cast<long long>(choice.side), image.cols, image.rows));
    // The 64-bit side narrows without loss, since the check above bounds it by the image's int
    // dimensions.
    const int n = static_cast<int>(choice.side);
    cv::Mat psf(n, n, CV_32FC1);
    wiener::fillGaussianPsf(psf, n, choice.widthFactor);
    wiener::deconvolveInPlace(image, psf, k);
    return fullRangeFactor(clipNegatives(image));
}

}  // namespace sorvel::entry
