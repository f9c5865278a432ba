#include "pipeline/deconvolution_stage.h"

#include <vector>

#include "dft/real_dft_2d.h"
#include "pipeline/samples.h"
#include "psf/scene_pixels.h"
#include "wiener/edge_taper.h"
#include "wiener/kernel_otf.h"
#include "wiener/psf_placement.h"
#include "wiener/separable_otf.h"
#include "wiener/wiener_weight.h"

namespace sorvel::pipeline {

float fullRangeFactor(double maxValue)
{
    return maxValue > 0.0 ? static_cast<float>(65535.0 / maxValue) : 1.0f;
}

float inputScaleFactor(const psf::SeparablePsf& psf, const wiener::WienerNoise& noise)
{
    const double h0 = psf.sum();
    return static_cast<float>((h0 * h0 + wiener::noiseAtZero(noise)) / h0);
}

namespace {

// What the weight reads: a PSF kept whole's 2-D transfer function, or the
// separable terms' factors.
struct Transfer {
    wiener::KernelOtf whole;
    std::vector<wiener::SeparableOtf> separable;
};

// Four passes over one work matrix: the image (minus the background) into
// row spectra; per block of columns the column transforms with the Wiener
// weight between them; the inverse rows, clipped, with their maximum; the
// stretched samples into dst. The weight carries the 1 / (rows cols) of
// the inverse transform. Tapered edges take the row spectra of the tapered
// image instead (wiener/edge_taper.h: about one more pass) and hand the
// borders back to the input in the inverse rows.
template <class T>
void deconvolveWith(const dft::RealDft2d<T>& dft, const Transfer& h, const cv::Mat& image,
                    const cv::Mat& background, const psf::SeparablePsf& psf,
                    const wiener::WienerNoise& noise, Edges edges, Scale scale, cv::Mat& dst)
{
    dft::PooledMatrix lease = dft.pooledWorkMatrix();
    cv::Mat& work = lease.mat();
    const cv::Mat samples = work.colRange(0, image.cols);
    const double inverseScale = 1.0 / (static_cast<double>(image.rows) * image.cols);
    const psf::ScenePixels input(image, background);
    wiener::TaperWeights taper;
    dft::RowFinish handOver;
    if (edges == Edges::tapered) {
        taper = wiener::taperWeights(psf, image.size());
        wiener::taperedRowSpectra(dft, psf, image, background, taper, work);
        const double h0 = psf.sum();
        const float gain = static_cast<float>(h0 / (h0 * h0 + wiener::noiseAtZero(noise)));
        handOver = [&, gain](int y, float* row) { wiener::handOverRow(row, y, input, taper, gain); };
    } else {
        dft.forwardRows(image, background, work);
    }
    const bool whole = h.separable.empty();
    dft.filterColumns(work, [&](const dft::ColumnBatch<T>& batch) {
        if (whole)
            wiener::applyKernelWeight(batch, h.whole, noise, inverseScale);
        else
            wiener::applyWienerWeight(batch, h.separable, noise, inverseScale);
    });
    const float top = dft.inverseRows(work, 1.0f, handOver);
    writeSamples(samples, scale == Scale::full ? fullRangeFactor(top) : inputScaleFactor(psf, noise), dst);
}

}  // namespace

// A PSF kept whole weighs by its 2-D transfer function
// (wiener/kernel_otf.h: about half a transform more), any other by its
// separable terms. In float where the weight's gain bounds the float
// transforms' rounding to well under a count (wiener_weight.h), in double
// otherwise.
void deconvolveInto(const cv::Mat& image, const cv::Mat& background, const psf::SeparablePsf& psf,
                    const wiener::WienerNoise& noise, Edges edges, Scale scale, cv::Mat& dst)
{
    wiener::checkPsfFits(psf.size(), image.size());
    Transfer h;
    bool single = false;
    if (!psf.whole.empty()) {
        h.whole = wiener::kernelOtf(psf.whole, image.size());
        single = wiener::floatSuffices(h.whole, noise);
    } else {
        h.separable = wiener::psfOtf(psf, image.size());
        single = wiener::floatSuffices(h.separable, image.size(), noise);
    }
    if (single)
        deconvolveWith(dft::RealDft2d<float>(image.size()), h, image, background, psf, noise,
                       edges, scale, dst);
    else
        deconvolveWith(dft::RealDft2d<double>(image.size()), h, image, background, psf, noise,
                       edges, scale, dst);
}

}  // namespace sorvel::pipeline
