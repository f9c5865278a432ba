#include "pipeline/deconvolution_stage.h"

#include "dft/real_dft_2d.h"
#include "pipeline/samples.h"
#include "wiener/psf_placement.h"
#include "wiener/separable_otf.h"
#include "wiener/wiener_weight.h"

namespace sorvel::pipeline {

float fullRangeFactor(double maxValue)
{
    return maxValue > 0.0 ? static_cast<float>(65535.0 / maxValue) : 1.0f;
}

// Four passes over one work matrix: the image (minus the background) into
// row spectra; per block of columns the column transforms with the Wiener
// weight between them; the inverse rows, clipped, with their maximum; the
// stretched samples into dst. The weight carries the 1 / (rows cols) of
// the inverse transform, in double.
void deconvolveInto(const cv::Mat& image, const cv::Mat& background, const psf::Gaussian& psf,
                    double k, cv::Mat& dst)
{
    wiener::checkPsfFits(cv::Size(psf.side, psf.side), image.size());
    const dft::RealDft2d dft(image.size());
    const wiener::SeparableOtf otf = wiener::gaussianOtf(psf, dft);
    cv::Mat work = dft.workMatrix();
    dft.forwardRows(image, background, work);
    const double scale = 1.0 / (static_cast<double>(image.rows) * image.cols);
    dft.filterColumns(work, [&](const dft::ColumnBatch& batch) {
        wiener::applyWienerWeight(batch, otf, k, scale);
    });
    const float top = dft.inverseRows(work, 1.0f);
    writeSamples(work.colRange(0, image.cols), fullRangeFactor(top), dst);
}

}  // namespace sorvel::pipeline
