/*
 * Renders a dot target and measures the contrast left at its centre. The scene is built in
 * floating point, blurred, given noise and only then rounded to 16 bits, so rounding happens once.
 * The same options and seed give the same noise.
 */
#include "grid_scene.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace sorvel::scene {

std::vector<unsigned short> makeGridScene(const GridSceneOptions& o)
{
    cv::Mat scene(o.height, o.width, CV_32FC1, cv::Scalar(o.base));
    // A pitch below 4 still gets dots of one pixel.
    const int dotSide = std::max(1, o.pitch / 4);
    // One dot sits on the image centre, where the blur is measured.
    for (int y = (o.height / 2) % o.pitch; y < o.height; y += o.pitch)
        for (int x = (o.width / 2) % o.pitch; x < o.width; x += o.pitch) {
            const cv::Rect dot(x - dotSide / 2, y - dotSide / 2, dotSide, dotSide);
            // Dots at the border are clipped to the image, as a region outside it would be an
            // error.
            scene(dot & cv::Rect(0, 0, o.width, o.height)).setTo(o.dot);
        }
    if (o.blurSigma > 0)
        cv::GaussianBlur(scene, scene, cv::Size(), o.blurSigma, o.blurSigma, cv::BORDER_REFLECT);
    if (o.noiseSigma > 0) {
        cv::Mat noise(scene.size(), CV_32FC1);
        cv::RNG rng(o.seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, o.noiseSigma);
        scene += noise;
    }
    cv::Mat samples;
    scene.convertTo(samples, CV_16UC1);  // rounds and saturates
    return std::vector<unsigned short>(samples.begin<unsigned short>(),
                                       samples.end<unsigned short>());
}

double centreContrast(const std::vector<unsigned short>& samples, int width, int height, int side)
{
    // Wraps the samples without copying; the cast is needed by the constructor, and the image is
    // only read.
    const cv::Mat image(height, width, CV_16UC1, const_cast<unsigned short*>(samples.data()));
    const cv::Rect square(width / 2 - side / 2, height / 2 - side / 2, side, side);
    double lo = 0, hi = 0;
    cv::minMaxLoc(image(square & cv::Rect(0, 0, width, height)), &lo, &hi);
    // Levels 3000 and 1000 give 0.5; the test avoids dividing by zero on black.
    return hi + lo > 0 ? (hi - lo) / (hi + lo) : 0.0;
}

}  // namespace sorvel::scene
