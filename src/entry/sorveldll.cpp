// The exported class: each member forwards to the subsystem that does the
// work, so the public header stays free of implementation detail.
#include <sorvel/sorveldll.h>

#include "entry/deblur.h"
#include "wiener/gaussian_psf.h"
#include "wiener/fourier.h"
#include "wiener/wiener_filter.h"

Csorveldll::Csorveldll() = default;

Csorveldll::~Csorveldll() = default;

// Assignment copies nothing from its argument; the target stays as it was.
Csorveldll& Csorveldll::operator=(const Csorveldll&)
{
    return *this;
}

// The unnamed double has no effect. Refusals come back as an error code, but nothing is caught
// here, so a cv::Exception reaches the caller, for example when the samples do not form whole
// rows.
ostrel::enum_AlgorithmErrorType Csorveldll::SorvelProc_WNR(
    std::vector<unsigned short>& image, std::vector<unsigned short>& background,
    ostrel::HVSize imageSize, ostrel::HVSize gridSize,
    std::vector<ostrel::AlgorithmPoint>& corners, double /*ignoredValue*/, double noiseToSignal)
{
    const sorvel::entry::DeblurStatus status =
        sorvel::entry::deblur(image, background, imageSize, gridSize, corners, noiseToSignal);
    return status == sorvel::entry::DeblurStatus::ok ? ostrel::Algorithm_Success
                                                     : ostrel::Algorithm_ParamError;
}

// Runs the filter with the caller's own PSF; the blur estimate and PSF choice behind
// SorvelProc_WNR play no part.
void Csorveldll::DenconvWNR(cv::Mat& image, cv::Mat& psf, double noiseToSignal)
{
    sorvel::wiener::deconvolve(image, psf, noiseToSignal);
}

cv::Mat Csorveldll::circShift(const cv::Mat& src, int dx, int dy)
{
    return sorvel::wiener::circShift(src, dx, dy);
}

// Shares its generator with the deconvolution stage, which passes it an n x n CV_32FC1 matrix that
// is already allocated.
void Csorveldll::wnrCreatePSF(cv::Mat& psf, int n, double factor)
{
    sorvel::wiener::fillGaussianPsf(psf, n, factor);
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
