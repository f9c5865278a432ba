// sorvel: removes out-of-focus blur from 16-bit grayscale images of a
// regular grid scene, with a Gaussian PSF and a frequency-domain Wiener
// filter. This header is the whole interface a host application needs.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <ostrel/ostreldata.h>
#include <sorvel/export.h>

// Stateless: instances are interchangeable, one may serve any number of
// calls, and calls on distinct vectors may run concurrently. A call's passes
// over the image run on the thread pool OpenCV uses (cv::setNumThreads; by
// default one thread per core), with the same result for any thread count.
// The memory a call keeps for later ones is freed by sorvel::releaseMemory
// (sorvel/deblur.hpp).
class SORVEL_API Csorveldll {
public:
    Csorveldll();
    ~Csorveldll();
    Csorveldll& operator=(const Csorveldll& other);

    // Deblurs one image in place.
    //
    // image          row-major samples, imageSize.height() rows; replaced by
    //                the result (same sample count, rescaled to 0..65535).
    // background     empty, or a frame of the same length that is subtracted
    //                first (saturating at 0); never modified.
    // imageSize      width and height in pixels; the blur is measured in a
    //                window centred at (width / 2, height / 2).
    // gridSize       grid cells spanned by the corner region, horizontally
    //                and vertically; gives the pixel pitch of one cell.
    // corners        corner points of that region in pixels; the extent of
    //                the first four (or of all, if fewer) is used; never
    //                modified.
    // ignoredValue   accepted for compatibility; has no effect.
    // noiseToSignal  the Wiener constant K >= 0 (noise-to-signal power).
    //
    // Returns Algorithm_Success (0) when the image was processed and written
    // back. When the centre already has a peak-to-valley ratio of 12 or more,
    // the result is the background-subtracted input, not rescaled.
    // Returns Algorithm_ParamError (2) for an empty image or corner list, a
    // zero size, a non-positive cell pitch, a cell pitch of 1 on both axes,
    // a background of another length, or a K that is negative or not finite.
    // Throws cv::Exception when the sample count is not a multiple of the
    // height, the measurement window does not fit the image, the chosen PSF
    // is larger than the image, or memory runs out.
    // On any failure, image and background are left exactly as they were.
    ostrel::enum_AlgorithmErrorType SorvelProc_WNR(std::vector<unsigned short>& image,
                                                   std::vector<unsigned short>& background,
                                                   ostrel::HVSize imageSize,
                                                   ostrel::HVSize gridSize,
                                                   std::vector<ostrel::AlgorithmPoint>& corners,
                                                   double ignoredValue,
                                                   double noiseToSignal);

private:
    // Replaces image (CV_32FC1) by its Wiener deconvolution with psf.
    void DenconvWNR(cv::Mat& image, cv::Mat& psf, double noiseToSignal);
    // Circular shift: positive dx moves content right, positive dy down.
    cv::Mat circShift(const cv::Mat& src, int dx, int dy);
    // Fills the n x n CV_32FC1 psf with a Gaussian of width factor `factor`.
    void wnrCreatePSF(cv::Mat& psf, int n, double factor);
    // Full complex spectrum (CV_32FC2) of a real CV_32FC1 matrix.
    cv::Mat wnrfft2(const cv::Mat& src);
    // Real part of the scaled inverse transform of a CV_32FC2 spectrum.
    cv::Mat wnrifft2(const cv::Mat& src);
    // Transfer function of psf at the given size, centre moved to the origin.
    cv::Mat wnrpsf2otf(const cv::Mat& psf, cv::Size size);
};
