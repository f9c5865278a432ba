// The exported class: a thin wrapper that sees the caller's vectors as
// matrices and runs the pipeline; its private members forward to the
// subsystems that do the work, so the public header stays free of
// implementation detail.
#include <sorvel/sorveldll.h>

#include "api/error_boundary.h"
#include "api/sample_vectors.h"
#include "pipeline/pipeline.h"
#include "psf/gaussian_psf.h"
#include "wiener/plain_fourier.h"

namespace {

namespace api = sorvel::api;
namespace pipeline = sorvel::pipeline;
using pipeline::Refusal;

// The class's own checks, in its order; the pipeline repeats the shared
// ones, which then pass.
Refusal classRefusal(const std::vector<unsigned short>& image,
                     const std::vector<ostrel::AlgorithmPoint>& corners, ostrel::HVSize imageSize,
                     ostrel::HVSize gridSize, double noiseToSignal)
{
    if (image.empty())
        return Refusal::emptyImage;
    if (corners.empty())
        return Refusal::emptyCorners;
    if (pipeline::hasZero(cv::Size(imageSize.width(), imageSize.height())))
        return Refusal::zeroSize;
    pipeline::GridGeometry grid;
    return pipeline::checkGrid(cv::Size(gridSize.width(), gridSize.height()),
                               api::cornerPoints(corners), noiseToSignal, grid);
}

}  // namespace

Csorveldll::Csorveldll() = default;

Csorveldll::~Csorveldll() = default;

Csorveldll& Csorveldll::operator=(const Csorveldll&)
{
    return *this;
}

ostrel::enum_AlgorithmErrorType Csorveldll::SorvelProc_WNR(
    std::vector<unsigned short>& image, std::vector<unsigned short>& background,
    ostrel::HVSize imageSize, ostrel::HVSize gridSize,
    std::vector<ostrel::AlgorithmPoint>& corners, double /*ignoredValue*/, double noiseToSignal)
{
    return api::guarded([&] {
        if (classRefusal(image, corners, imageSize, gridSize, noiseToSignal) != Refusal::none)
            return ostrel::Algorithm_ParamError;
        // Geometry is checked before any sample is read for work, and the
        // result lands in `image` only at the very end, so a failed call
        // leaves it as it was.
        const cv::Size samples = api::sampleGrid(image.size(), imageSize.height());
        if (!background.empty() && background.size() != image.size())
            return ostrel::Algorithm_ParamError;

        pipeline::Request request;
        request.image = api::wrapSamples(image, samples);
        request.background = api::wrapSamples(background, samples);
        request.centreOf = cv::Size(imageSize.width(), imageSize.height());
        request.cells = cv::Size(gridSize.width(), gridSize.height());
        request.corners = api::cornerPoints(corners);
        request.noiseToSignal = noiseToSignal;
        cv::Mat result = request.image;
        const pipeline::Outcome outcome = pipeline::deblur(request, result);
        return outcome.refusal == Refusal::none ? ostrel::Algorithm_Success
                                                : ostrel::Algorithm_ParamError;
    });
}

void Csorveldll::DenconvWNR(cv::Mat& image, cv::Mat& psf, double noiseToSignal)
{
    sorvel::wiener::deconvolve(image, psf, noiseToSignal);
}

cv::Mat Csorveldll::circShift(const cv::Mat& src, int dx, int dy)
{
    return sorvel::wiener::circShift(src, dx, dy);
}

void Csorveldll::wnrCreatePSF(cv::Mat& psf, int n, double factor)
{
    sorvel::psf::fillGaussianPsf(psf, n, factor);
}

cv::Mat Csorveldll::wnrfft2(const cv::Mat& src)
{
    return sorvel::wiener::fft2(src);
}

cv::Mat Csorveldll::wnrifft2(const cv::Mat& src)
{
    return sorvel::wiener::ifft2(src);
}

cv::Mat Csorveldll::wnrpsf2otf(const cv::Mat& psf, cv::Size size)
{
    return sorvel::wiener::psf2otf(psf, size);
}
