/*
 * Converts between interleaved 8- or 16-bit images and single 16-bit planes, in both directions.
 * The public functions pick the sample type from the matrix depth and hand over to row templates,
 * which step through a row by the channel count and so touch just the samples they are meant to.
 * Going in, 8-bit samples are multiplied by 257; coming out, restored floats become 16-bit samples
 * first and are narrowed afterwards, so both depths share one rounding path. The loops over whole
 * images run in stripes of rows, and no row depends on another.
 */
#include "pipeline/channels.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "parallel/stripes.h"
#include "pipeline/samples.h"

namespace sorvel::pipeline {

namespace {

// The nearest 8-bit value of a 16-bit sample s / 257: no s lies halfway
// (2 s would be an odd multiple of 257).
struct Narrowed {
    unsigned char operator()(unsigned short s) const
    {
        // Adding 128 before the division rounds to nearest: 128 gives 0, 129 gives 1, and 65535
        // gives 65663 / 257 = 255, so the cast cannot overflow.
        return static_cast<unsigned char>((s + 128u) / 257u);
    }
};

struct AsItIs {
    unsigned short operator()(unsigned short s) const { return s; }
};

// `widen` is 257 for 8-bit samples, which takes 255 to exactly 65535, and 1 for 16-bit ones, so
// the product fits the plane's type.
template <class T>
void channelRows(const cv::Mat& image, int c, cv::Mat& plane, unsigned widen)
{
    const int n = image.channels(), cols = image.cols;
    parallel::forEachStripe(image.rows, [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const T* src = image.ptr<T>(r) + c;
            unsigned short* out = plane.ptr<unsigned short>(r);
            for (int x = 0; x < cols; ++x)
                out[x] = static_cast<unsigned short>(src[x * n] * widen);
        }
    });
}

// A row's 16-bit samples are made eight at once, a block at a time on the
// stack, then narrowed and spread into the channel.
template <class T, class Narrow>
void writeRow(const float* restored, float scale, T* out, int n, int cols, Narrow narrow)
{
    constexpr int kBlock = 256;
    unsigned short samples[kBlock];
    for (int x0 = 0; x0 < cols; x0 += kBlock) {
        // The last block may be short: 600 columns are done as 256, 256 and 88.
        const int count = std::min(kBlock, cols - x0);
        writeSampleRow(restored + x0, scale, samples, count);
        // `out` already points at the wanted channel, so steps of n leave the pixel's other
        // channels untouched.
        for (int x = 0; x < count; ++x)
            out[(x0 + x) * n] = narrow(samples[x]);
    }
}

// The luminance's weights in BGR order in fixed point, `shift` bits: for
// 8-bit samples 0.114, 0.587 and 0.299 times 257 (the widening folded in),
// for 16-bit ones cv::cvtColor's. Each set sums to exactly 257 (1) times
// 2^shift, so a neutral colour keeps its grey.
struct LuminanceWeights {
    int b, g, r, shift;
};
// 7500 + 38620 + 19672 = 65792 = 257 * 256, so white gives 255 * 257 = 65535. The 16-bit set sums
// to 16384 = 2^14. Changing one weight means adjusting another to keep the sum.
constexpr LuminanceWeights kEightBitWeights{7500, 38620, 19672, 8};
constexpr LuminanceWeights kSixteenBitWeights{1868, 9617, 4899, 14};

template <class T>
void luminanceRows(const cv::Mat& image, cv::Mat& grey, LuminanceWeights w)
{
    // `half` makes the shift round to nearest. The sums fit an int: the largest, 65535 * 16384 +
    // 8192, is just under 2^30.
    const int n = image.channels(), cols = image.cols, half = 1 << (w.shift - 1);
    parallel::forEachStripe(image.rows, [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const T* src = image.ptr<T>(r);
            unsigned short* out = grey.ptr<unsigned short>(r);
            for (int x = 0; x < cols; ++x, src += n)
                out[x] = static_cast<unsigned short>(
                    (w.b * src[0] + w.g * src[1] + w.r * src[2] + half) >> w.shift);
        }
    });
}

template <class T>
void subtractRows(const cv::Mat& image, const cv::Mat& background, cv::Mat& dst)
{
    const int n = image.channels(), colours = colourChannels(image), cols = image.cols;
    parallel::forEachStripe(image.rows, [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const T* src = image.ptr<T>(r);
            const T* bg = background.ptr<T>(r);
            T* out = dst.ptr<T>(r);
            // x counts samples, not pixels, and lands on the first channel of each pixel.
            for (int x = 0; x < cols * n; x += n) {
                // Comparing first keeps a negative difference from wrapping in the cast: 20 - 30
                // would become 246 in 8 bits, where 0 is stored.
                for (int c = 0; c < colours; ++c)
                    out[x + c] = src[x + c] > bg[x + c] ? static_cast<T>(src[x + c] - bg[x + c]) : 0;
                if (n == 4)
                    out[x + 3] = src[x + 3];
            }
        }
    });
}

}  // namespace

bool isSupportedImageType(int type)
{
    const int depth = CV_MAT_DEPTH(type), channels = CV_MAT_CN(type);
    return (depth == CV_8U || depth == CV_16U) && (channels == 1 || channels == 3 || channels == 4);
}

int colourChannels(const cv::Mat& image)
{
    // Relies on a supported type: any count other than 1 is taken as three colours.
    return image.channels() == 1 ? 1 : 3;
}

cv::Mat luminanceOf(const cv::Mat& image)
{
    // The returned matrix shares the caller's pixels here, so writing to it would change the
    // input.
    if (image.empty() || image.type() == CV_16UC1)
        return image;
    cv::Mat grey(image.size(), CV_16UC1);
    if (image.channels() == 1)
        channelInto(image, 0, grey);
    else if (image.depth() == CV_8U)
        luminanceRows<unsigned char>(image, grey, kEightBitWeights);
    else
        luminanceRows<unsigned short>(image, grey, kSixteenBitWeights);
    return grey;
}

void channelInto(const cv::Mat& image, int c, cv::Mat& plane)
{
    // create does nothing when size and type already match, which lets one plane serve channel
    // after channel without a new allocation.
    plane.create(image.size(), CV_16UC1);
    if (image.depth() == CV_8U)
        channelRows<unsigned char>(image, c, plane, 257u);
    else
        channelRows<unsigned short>(image, c, plane, 1u);
}

void writeChannelRow(const float* restored, float scale, int y, int c, cv::Mat& dst)
{
    if (dst.depth() == CV_8U)
        writeRow(restored, scale, dst.ptr<unsigned char>(y) + c, dst.channels(), dst.cols, Narrowed());
    else
        writeRow(restored, scale, dst.ptr<unsigned short>(y) + c, dst.channels(), dst.cols, AsItIs());
}

void writeChannel(const cv::Mat& restored, float scale, int c, cv::Mat& dst)
{
    CV_Assert(restored.type() == CV_32FC1 && restored.size() == dst.size());
    parallel::forEachStripe(dst.rows, [&](const cv::Range& range) {
        // Each stripe writes its own rows of dst, so the stripes need no lock.
        for (int y = range.start; y < range.end; ++y)
            writeChannelRow(restored.ptr<float>(y), scale, y, c, dst);
    });
}

void subtractChannels(const cv::Mat& image, const cv::Mat& background, cv::Mat& dst)
{
    CV_Assert(dst.type() == image.type() && dst.size() == image.size());
    // The copy carries alpha along with the colours, and the check above means it goes into dst's
    // existing memory.
    if (background.empty()) {
        image.copyTo(dst);
        return;
    }
    if (image.depth() == CV_8U)
        subtractRows<unsigned char>(image, background, dst);
    else
        subtractRows<unsigned short>(image, background, dst);
}

void copyAlpha(const cv::Mat& image, cv::Mat& dst)
{
    // The pair {3, 3} copies channel 3 to channel 3 and leaves dst's colours alone.
    if (image.channels() == 4 && dst.channels() == 4)
        cv::mixChannels(image, dst, {3, 3});
}

}  // namespace sorvel::pipeline
