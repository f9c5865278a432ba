// The pixels the blur is measured on: a 16-bit image less an optional
// background, read where the estimate needs them. The estimate looks at a
// bounded number of scanlines and small neighbourhoods, so converting the
// whole image first would cost more than the estimate itself.
#pragma once

#include <cstddef>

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
    ScenePixels(const cv::Mat& image, const cv::Mat& background)
        : image_(image), background_(background)
    {
        CV_Assert(image.type() == CV_16UC1);
        CV_Assert(background.empty() ||
                  (background.type() == CV_16UC1 && background.size() == image.size()));
        // Rows are found by pointer arithmetic: the estimate asks for
        // millions of them.
        imageData_ = image_.data;
        imageStep_ = image_.step[0];
        if (!background_.empty()) {
            backgroundData_ = background_.data;
            backgroundStep_ = background_.step[0];
        }
    }

    int cols() const { return image_.cols; }
    int rows() const { return image_.rows; }
    // CAUTION: 0 <= y < rows().
    Row row(int y) const
    {
        const std::size_t at = static_cast<std::size_t>(y);
        return Row(reinterpret_cast<const unsigned short*>(imageData_ + at * imageStep_),
                   backgroundData_ == nullptr
                       ? nullptr
                       : reinterpret_cast<const unsigned short*>(backgroundData_ +
                                                                 at * backgroundStep_));
    }

    // A hint that (x, y) will be read soon. A walk down a column meets a new
    // page at every row, which the hardware does not fetch ahead by itself.
    void prefetch(int x, int y) const
    {
#if defined(__GNUC__) || defined(__clang__)
        const std::size_t at = static_cast<std::size_t>(y);
        const std::size_t offset = 2 * static_cast<std::size_t>(x);
        __builtin_prefetch(imageData_ + at * imageStep_ + offset);
        if (backgroundData_ != nullptr)
            __builtin_prefetch(backgroundData_ + at * backgroundStep_ + offset);
#else
        (void)x;
        (void)y;
#endif
    }

private:
    cv::Mat image_;
    cv::Mat background_;
    const uchar* imageData_ = nullptr;
    std::size_t imageStep_ = 0;
    const uchar* backgroundData_ = nullptr;
    std::size_t backgroundStep_ = 0;
};

}  // namespace sorvel::psf
