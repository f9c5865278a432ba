#include "pipeline/deconvolution_stage.h"

#include "pipeline/samples.h"
#include "psf/scene_pixels.h"
#include "wiener/psf_placement.h"
#include "wiener/wiener_weight.h"

namespace sorvel::pipeline {

float fullRangeFactor(double maxValue)
{
    return maxValue > 0.0 ? static_cast<float>(65535.0 / maxValue) : 1.0f;
}

float inputScaleFactor(const psf::SeparablePsf& psf, double k)
{
    const double h0 = psf.sum();
    return static_cast<float>((h0 * h0 + k) / h0);
}

namespace {

// `size`, once the PSF is known to fit it: before the transform is planned.
cv::Size fittingSize(const psf::SeparablePsf& psf, cv::Size size)
{
    wiener::checkPsfFits(psf.size(), size);
    return size;
}

}  // namespace

Deconvolution::Deconvolution(const psf::SeparablePsf& psf, cv::Size size, Edges edges)
    : psf_(psf), edges_(edges), dft_(fittingSize(psf, size)),
      otf_(wiener::psfOtf(psf, dft_))
{
    if (edges == Edges::tapered)
        taper_ = wiener::taperWeights(psf, size);
}

// Three passes over the work matrix: the image (minus the background) into
// row spectra; per block of columns the column transforms with the Wiener
// weight between them; the inverse rows, clipped, with their maximum. The
// weight carries the 1 / (rows cols) of the inverse transform, in double.
// Tapered edges take the row spectra of the tapered image instead
// (wiener/edge_taper.h: about one more pass) and hand the borders back to
// the input in the inverse rows.
float Deconvolution::restore(const cv::Mat& image, const cv::Mat& background, double k,
                             cv::Mat& work, const dft::RowFinish& finish) const
{
    const cv::Size size = dft_.size();
    const double inverseScale = 1.0 / (static_cast<double>(size.height) * size.width);
    const psf::ScenePixels input(image, background);
    dft::RowFinish rows = finish;
    if (edges_ == Edges::tapered) {
        wiener::taperedRowSpectra(dft_, psf_, image, background, taper_, work);
        const double h0 = psf_.sum();
        const float gain = static_cast<float>(h0 / (h0 * h0 + k));
        rows = [&, gain](int y, float* row) {
            wiener::handOverRow(row, y, input, taper_, gain);
            if (finish)
                finish(y, row);
        };
    } else {
        dft_.forwardRows(image, background, work);
    }
    dft_.filterColumns(work, [&](const dft::ColumnBatch& batch) {
        wiener::applyWienerWeight(batch, otf_, k, inverseScale);
    });
    return dft_.inverseRows(work, 1.0f, rows);
}

float Deconvolution::sampleScale(Scale scale, float top, double k) const
{
    return scale == Scale::full ? fullRangeFactor(top) : inputScaleFactor(psf_, k);
}

// The restored samples into dst: the fourth pass.
void deconvolveInto(const cv::Mat& image, const cv::Mat& background, const psf::SeparablePsf& psf,
                    double k, Edges edges, Scale scale, cv::Mat& dst)
{
    const Deconvolution deconvolution(psf, image.size(), edges);
    dft::PooledMatrix lease = deconvolution.pooledWorkMatrix();
    cv::Mat& work = lease.mat();
    const float top = deconvolution.restore(image, background, k, work);
    writeSamples(work.colRange(0, image.cols), deconvolution.sampleScale(scale, top, k), dst);
}

}  // namespace sorvel::pipeline
