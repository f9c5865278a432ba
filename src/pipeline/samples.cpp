/*
 * Moves rows between 16-bit samples and floats, subtracting a background on the way in. The row
 * kernels take eight samples per step and finish the remainder one at a time with the same
 * arithmetic result. The parallel loops divide the work by rows, and a row writes only its own
 * output row, so stripes need no locking.
 */
#include "pipeline/samples.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>

#include "parallel/stripes.h"

namespace sorvel::pipeline {

namespace {

void subtractRow(const unsigned short* src, const unsigned short* bg, unsigned short* out,
                 int cols)
{
    int c = 0;
    // Subtracting min(src, bg) instead of bg keeps the wrapping subtraction from wrapping: 9 -
    // min(9, 5) = 4, and 5 - min(5, 9) = 0. Each block is loaded before it is stored, so `out` may
    // equal `src`.
    for (; c + 8 <= cols; c += 8)
        cv::v_store(out + c, cv::v_sub_wrap(cv::v_load(src + c),
                                            cv::v_min(cv::v_load(src + c), cv::v_load(bg + c))));
    for (; c < cols; ++c)
        out[c] = src[c] > bg[c] ? static_cast<unsigned short>(src[c] - bg[c]) : 0;
}

}  // namespace

cv::Mat toFloatImage(const cv::Mat& image, const cv::Mat& background)
{
    CV_Assert(image.type() == CV_16UC1);
    CV_Assert(background.empty() || background.size() == image.size());
    cv::Mat out(image.size(), CV_32FC1);
    for (int r = 0; r < image.rows; ++r) {
        // Row pointers are fetched per row because an ROI's rows need not be contiguous.
        const unsigned short* src = image.ptr<unsigned short>(r);
        float* dst = out.ptr<float>(r);
        if (background.empty()) {
            for (int c = 0; c < image.cols; ++c)
                dst[c] = src[c];
        } else {
            const unsigned short* bg = background.ptr<unsigned short>(r);
            for (int c = 0; c < image.cols; ++c)
                dst[c] = src[c] > bg[c] ? static_cast<float>(src[c] - bg[c]) : 0.0f;
        }
    }
    return out;
}

void subtractBackground(const cv::Mat& image, const cv::Mat& background, cv::Mat& dst)
{
    CV_Assert(dst.type() == CV_16UC1 && dst.size() == image.size());
    const int cols = image.cols;
    parallel::forEachStripe(image.rows, [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const unsigned short* src = image.ptr<unsigned short>(r);
            unsigned short* out = dst.ptr<unsigned short>(r);
            // With no background and `dst` the image itself, the row already holds its result, and
            // std::copy must not be given a destination inside its source range.
            if (!background.empty())
                subtractRow(src, background.ptr<unsigned short>(r), out, cols);
            else if (out != src)
                std::copy(src, src + cols, out);
        }
    });
}

// min(65535, v) keeps a NaN v, which then converts to INT_MIN on x86 (0 on
// ARM) and packs to 0, as negatives do: toSample's results, eight at once.
void writeSampleRow(const float* src, float scale, unsigned short* out, int cols)
{
    const cv::v_float32x4 f = cv::v_setall_f32(scale);
    const cv::v_float32x4 top = cv::v_setall_f32(65535.0f);
    int c = 0;
    for (; c + 8 <= cols; c += 8) {
        // The cap must come before the conversion: a product beyond the int range could turn into
        // INT_MIN and pack to 0 instead of 65535. So 70000.7 gives 65535, and -3.2 truncates to -3
        // and packs to 0.
        const cv::v_int32x4 a = cv::v_trunc(cv::v_min(top, cv::v_load(src + c) * f));
        const cv::v_int32x4 b = cv::v_trunc(cv::v_min(top, cv::v_load(src + c + 4) * f));
        cv::v_store(out + c, cv::v_pack_u(a, b));
    }
    for (; c < cols; ++c)
        out[c] = toSample(src[c] * scale);
}

void writeSamples(const cv::Mat& result, float scale, cv::Mat& dst)
{
    CV_Assert(result.type() == CV_32FC1 && dst.type() == CV_16UC1 && result.size() == dst.size());
    parallel::forEachStripe(result.rows, [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r)
            writeSampleRow(result.ptr<float>(r), scale, dst.ptr<unsigned short>(r), result.cols);
    });
}

}  // namespace sorvel::pipeline
