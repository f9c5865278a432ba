#include "pipeline/deconvolution_stage.h"

#include <algorithm>

#include "pipeline/samples.h"
#include "wiener/psf_placement.h"
#include "wiener/wiener_filter.h"

namespace sorvel::pipeline {

double clipNegatives(cv::Mat& image)
{
    float maxValue = 0.0f;
    for (int r = 0; r < image.rows; ++r) {
        float* row = image.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c) {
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

void deconvolveInto(const cv::Mat& image, const cv::Mat& background, const psf::Gaussian& psf,
                    double k, Edges edges, cv::Mat& dst)
{
    wiener::checkPsfFits(cv::Size(psf.side, psf.side), image.size());
    cv::Mat work = toFloatImage(image, background);
    if (edges == Edges::tapered)
        wiener::deconvolveTaperedInPlace(work, psf::ScenePixels(image, background), psf.kernel(), k);
    else
        wiener::deconvolveInPlace(work, psf.kernel(), k);
    // The full-range factor is applied as the samples are written, which
    // saves a pass over the image and rounds exactly as scaling the float
    // image in place would.
    writeSamples(work, fullRangeFactor(clipNegatives(work)), dst);
}

}  // namespace sorvel::pipeline
