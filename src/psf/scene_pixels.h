// The pixels the blur is measured on: a 16-bit image less an optional
// background, read where the estimate needs them. The estimate looks at a
// bounded number of scanlines and small neighbourhoods, so converting the
// whole image first would cost more than the estimate itself.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::psf {

class ScenePixels {
public:
    // One row's samples as the working image would hold them.
    class Row {
    public:
        Row(const unsigned short* image, const unsigned short* background)
            : image_(image), background_(background)
        {
        }
        float operator[](int x) const
        {
            const unsigned short v = image_[x];
            if (background_ == nullptr)
                return v;
            const unsigned short b = background_[x];
            return v > b ? static_cast<float>(v - b) : 0.0f;
        }

    private:
        const unsigned short* image_;
        const unsigned short* background_;
    };

    // `image` CV_16UC1; `background` empty or CV_16UC1 of the image's size,
    // subtracted saturating at 0. The view shares their data.
    ScenePixels(const cv::Mat& image, const cv::Mat& background) : image_(image), background_(background)
    {
        CV_Assert(image.type() == CV_16UC1);
        CV_Assert(background.empty() ||
                  (background.type() == CV_16UC1 && background.size() == image.size()));
    }

    int cols() const { return image_.cols; }
    int rows() const { return image_.rows; }
    // CAUTION: 0 <= y < rows().
    Row row(int y) const
    {
        return Row(image_.ptr<unsigned short>(y),
                   background_.empty() ? nullptr : background_.ptr<unsigned short>(y));
    }

private:
    cv::Mat image_;
    cv::Mat background_;
};

}  // namespace sorvel::psf
