/*
 * Restores an image by transforming its rows, weighting the spectrum column by column and
 * transforming back, with the scaling to 16-bit samples left to the caller. The constructor
 * prepares what depends on the PSF and the image size, and settles for each channel whether float
 * or double transforms are used. restore then picks the matching plan and runs the shared
 * template. Its return value, the largest sample, feeds sampleScale, which must therefore come
 * after it at the full scale. deconvolveInto strings these steps together for a single plane.
 */
#include "pipeline/deconvolution_stage.h"

#include <algorithm>
#include <utility>

#include "pipeline/samples.h"
#include "psf/scene_pixels.h"
#include "wiener/psf_placement.h"
#include "wiener/wiener_weight.h"

namespace sorvel::pipeline {

float fullRangeFactor(double maxValue)
{
    // A maximum of 13107 gives a factor of 5.
    return maxValue > 0.0 ? static_cast<float>(65535.0 / maxValue) : 1.0f;
}

float inputScaleFactor(const psf::SeparablePsf& psf, const wiener::WienerNoise& noise)
{
    const double h0 = psf.sum();
    // The filter passes zero frequency with gain H0 / (H0^2 + K(0)), and this is its reciprocal:
    // H0 = 1 and K(0) = 0.01 give 1.01. The sum must not be 0, as it divides.
    return static_cast<float>((h0 * h0 + wiener::noiseAtZero(noise)) / h0);
}

Deconvolution::Deconvolution(const psf::SeparablePsf& psf, cv::Size size, Edges edges,
                             std::vector<wiener::WienerNoise> noises)
    : psf_(psf), edges_(edges), noises_(std::move(noises))
{
    wiener::checkPsfFits(psf.size(), size);
    // One of whole_ and separable_ is filled and the other stays empty; restoreWith tells the two
    // kinds of PSF apart by that.
    if (!psf.whole.empty())
        whole_ = wiener::kernelOtf(psf.whole, size);
    else
        separable_ = wiener::psfOtf(psf, size);
    for (const wiener::WienerNoise& noise : noises_)
        inFloat_.push_back(separable_.empty() ? wiener::floatSuffices(whole_, noise)
                                              : wiener::floatSuffices(separable_, size, noise));
    // A plan is made only if some channel uses its precision. At least one noise term is needed,
    // or neither plan would exist for the work matrices to come from.
    if (std::find(inFloat_.begin(), inFloat_.end(), true) != inFloat_.end())
        single_.emplace(size);
    if (std::find(inFloat_.begin(), inFloat_.end(), false) != inFloat_.end())
        double_.emplace(size);
    if (edges == Edges::tapered)
        taper_ = wiener::taperWeights(psf, size);
}

// The work matrix is float, of one shape, in either precision.
dft::PooledMatrix Deconvolution::pooledWorkMatrix() const
{
    return single_ ? single_->pooledWorkMatrix() : double_->pooledWorkMatrix();
}

cv::Mat Deconvolution::workMatrix() const
{
    return single_ ? single_->workMatrix() : double_->workMatrix();
}

float Deconvolution::restore(const cv::Mat& image, const cv::Mat& background, int c, cv::Mat& work,
                             const dft::RowFinish& finish) const
{
    const wiener::WienerNoise& noise = noises_[static_cast<std::size_t>(c)];
    // The flag that picks the plan is the one that had it built, so the optional dereferenced here
    // holds a value.
    return inFloat_[static_cast<std::size_t>(c)] ? restoreWith(*single_, image, background, noise, work, finish)
                                                 : restoreWith(*double_, image, background, noise, work, finish);
}

template <class T>
float Deconvolution::restoreWith(const dft::RealDft2d<T>& dft, const cv::Mat& image,
                                 const cv::Mat& background, const wiener::WienerNoise& noise,
                                 cv::Mat& work, const dft::RowFinish& finish) const
{
    const cv::Size size = dft.size();
    // The inverse transform's 1 / (width * height) is folded into the column weight, which is why
    // inverseRows is given a scale of 1.
    const double inverseScale = 1.0 / (static_cast<double>(size.height) * size.width);
    const psf::ScenePixels input(image, background);
    dft::RowFinish rows = finish;
    if (edges_ == Edges::tapered) {
        wiener::taperedRowSpectra(dft, psf_, image, background, taper_, work);
        const double h0 = psf_.sum();
        const float gain = static_cast<float>(h0 / (h0 * h0 + wiener::noiseAtZero(noise)));
        // The row goes through handOverRow before the caller's `finish`, which may already write
        // it out and must see its final samples. `gain` is the reciprocal of inputScaleFactor.
        rows = [&, gain](int y, float* row) {
            wiener::handOverRow(row, y, input, taper_, gain);
            if (finish)
                finish(y, row);
        };
    } else {
        dft.forwardRows(image, background, work);
    }
    const bool whole = separable_.empty();
    dft.filterColumns(work, [&](const dft::ColumnBatch<T>& batch) {
        if (whole)
            wiener::applyKernelWeight(batch, whole_, noise, inverseScale);
        else
            wiener::applyWienerWeight(batch, separable_, noise, inverseScale);
    });
    return dft.inverseRows(work, 1.0f, rows);
}

float Deconvolution::sampleScale(Scale scale, float top, int c) const
{
    // Each scale ignores one argument: the full range does not read c, the input scale does not
    // read top.
    return scale == Scale::full ? fullRangeFactor(top)
                                : inputScaleFactor(psf_, noises_[static_cast<std::size_t>(c)]);
}

// The restored samples into dst: the fourth pass.
void deconvolveInto(const cv::Mat& image, const cv::Mat& background, const psf::SeparablePsf& psf,
                    const wiener::WienerNoise& noise, Edges edges, Scale scale, cv::Mat& dst)
{
    const Deconvolution deconvolution(psf, image.size(), edges, {noise});
    dft::PooledMatrix lease = deconvolution.pooledWorkMatrix();
    cv::Mat& work = lease.mat();
    const float top = deconvolution.restore(image, background, 0, work);
    // Only the first cols columns of the work matrix hold image samples; the rest must not reach
    // dst.
    writeSamples(work.colRange(0, image.cols), deconvolution.sampleScale(scale, top, 0), dst);
}

}  // namespace sorvel::pipeline
