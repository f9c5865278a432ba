// In-place 2-D DFT of a real image in OpenCV's packed CCS layout: the same
// rows x cols floats hold the non-redundant half of the spectrum. Every
// transform is an exact DFT at the image's own size. Rows and columns are
// transformed in separate passes, each with the method its length prefers
// (exact_dft.h), the columns in small gathered blocks. Where both lengths use
// OpenCV's transform, the forward spectrum is to the bit the one OpenCV's 2-D
// transform gives, at less cost than that transform's own column pass.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::dft {

// CV_32FC1 image -> its CCS spectrum, unscaled, in place.
void forwardRealDft(cv::Mat& image);

// CCS spectrum -> the real image, divided by rows x cols, in place.
void inverseRealDft(cv::Mat& spectrum);

}  // namespace sorvel::dft
