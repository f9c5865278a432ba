// Samples between the images a host hands over (8 or 16 bits; grey, BGR or
// BGRA) and the 16-bit planes the pipeline works on: the luminance that the
// grid and the blur are found on, each colour channel in turn, and the
// result written back into the host's type.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::pipeline {

// An image other than 16-bit grey, as the host gave it, with its
// background (empty, or of the same type and size).
struct ChannelImage {
    cv::Mat image;
    cv::Mat background;
};

// Whether the modern interface takes `type`: CV_8U or CV_16U with 1, 3
// (BGR) or 4 (BGRA) channels.
bool isSupportedImageType(int type);

// The channels that are deblurred: 1 for grey, 3 for BGR and BGRA (an
// alpha channel is passed through).
int colourChannels(const cv::Mat& image);

// The 16-bit luminance of a supported image, 0.114 B + 0.587 G + 0.299 R
// (BGR order, as cv::cvtColor weighs it) in fixed point, rounded, 8-bit
// samples widened (v * 257); a neutral
// colour gives its grey exactly. A CV_16UC1 image itself; a new matrix
// otherwise. Empty for an empty image.
cv::Mat luminanceOf(const cv::Mat& image);

// plane = colour channel c of `image`, widened to 16 bits where it has 8.
// `plane` is (re)allocated as CV_16UC1 of the image's size only where it
// is not one already.
void channelInto(const cv::Mat& image, int c, cv::Mat& plane);

// Channel c of row y of dst (a supported type) = the restored samples
// (dst.cols floats) times `scale`, converted as toSample does (samples.h);
// for 8 bits then the nearest value of the 16-bit one / 257.
void writeChannelRow(const float* restored, float scale, int y, int c, cv::Mat& dst);

// The same for every row of the restored CV_32FC1 image of dst's size, as a
// parallel loop (parallel/stripes.h).
void writeChannel(const cv::Mat& restored, float scale, int c, cv::Mat& dst);

// dst = image - background on each colour channel (saturating at 0), the
// alpha as it is; a copy of the image where there is no background. dst:
// the image's type and size.
void subtractChannels(const cv::Mat& image, const cv::Mat& background, cv::Mat& dst);

// dst's alpha = the image's, where both have four channels.
void copyAlpha(const cv::Mat& image, cv::Mat& dst);

}  // namespace sorvel::pipeline
