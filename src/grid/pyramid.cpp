/*
 * Halves a one-channel frame again and again and hands out rectangles of the results as floats.
 * The state is the frame and the list of finished levels: prepare() appends to the list, computing
 * level 2 from the frame in parallel stripes and letting OpenCV reduce each later level from its
 * predecessor, while region() only reads. So prepare() for a level must have returned before
 * region() asks for it, and must not run beside region() on the same object. Levels 0 and 1 need
 * no preparation, as region() takes them from the frame.
 */
#include "grid/pyramid.h"

#include <array>

#include <opencv2/imgproc.hpp>

#include "parallel/stripes.h"

namespace sorvel::grid {

namespace {

// A level 1 sample: the average of a whole 2 x 2 block of the frame, on a
// 16-bit scale (rounded for 16-bit samples; 8-bit ones times 256).
template <class T>
int averageOf(const T* a, const T* b, int x)
{
    const int sum = a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
    // The sums cannot overflow the 16-bit scale: four samples of 65535 give (262140 + 2) >> 2 =
    // 65535, and four 8-bit ones of 255 give 1020 << 6 = 65280, with no fraction lost.
    return sizeof(T) == 2 ? (sum + 2) >> 2 : sum << 6;
}

// pyrDown's border: reflected about the edge pixel.
int reflect101(int i, int n)
{
    // With a single sample the reflection below would swing between -1 and 1 for ever.
    if (n == 1)
        return 0;
    // One reflection may land beyond the other edge: with n = 2, -2 becomes 2 and then 0.
    while (i < 0 || i >= n)
        i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// Level 2 straight from the frame: level 1's rows made as they are needed
// (the last five kept), reduced by pyrDown's 1 4 6 4 1 kernel both ways,
// so that level 1 is never made whole. Stripes of rows at once, each
// alone.
template <class T>
cv::Mat quarter(const cv::Mat& frame, cv::Size half, cv::Size size)
{
    constexpr std::array<int, 5> kKernel{1, 4, 6, 4, 1};
    cv::Mat out(size, CV_16UC1);
    parallel::forEachStripe(size.height, [&](const cv::Range& rows) {
        // Level 1's rows by their index, the least recently made replaced.
        std::array<std::vector<int>, 5> kept;
        std::array<int, 5> keptRow{-1, -1, -1, -1, -1};
        int next = 0;
        const auto halfRow = [&](int v) -> const std::vector<int>& {
            for (int k = 0; k < 5; ++k)
                if (keptRow[k] == v)
                    return kept[k];
            std::vector<int>& r = kept[next];
            keptRow[next] = v;
            next = (next + 1) % 5;
            r.resize(static_cast<std::size_t>(half.width));
            const T* a = frame.ptr<T>(2 * v);
            const T* b = frame.ptr<T>(2 * v + 1);
            for (int x = 0; x < half.width; ++x)
                r[static_cast<std::size_t>(x)] = averageOf(a, b, x);
            return r;
        };
        std::vector<int> column(static_cast<std::size_t>(half.width));
        for (int y = rows.start; y < rows.end; ++y) {
            const int* r[5];
            for (int k = 0; k < 5; ++k)
                r[k] = halfRow(reflect101(2 * y - 2 + k, half.height)).data();
            int* c = column.data();
            for (int x = 0; x < half.width; ++x)
                c[x] = r[0][x] + 4 * r[1][x] + 6 * r[2][x] + 4 * r[3][x] + r[4][x];
            unsigned short* o = out.ptr<unsigned short>(y);
            const auto sumAt = [&](int x) {
                // Away from the edges all five taps lie inside the row and need no reflection;
                // with 9 samples that holds for x = 1 to 3.
                if (2 * x - 2 >= 0 && 2 * x + 2 < half.width)
                    return c[2 * x - 2] + 4 * c[2 * x - 1] + 6 * c[2 * x] + 4 * c[2 * x + 1] + c[2 * x + 2];
                int sum = 0;
                for (int k = 0; k < 5; ++k)
                    sum += kKernel[static_cast<std::size_t>(k)] * c[reflect101(2 * x - 2 + k, half.width)];
                return sum;
            };
            // The kernel sums to 16 each way, so both passes together scale by 256; adding 128
            // before the shift rounds to nearest.
            for (int x = 0; x < size.width; ++x)
                o[x] = static_cast<unsigned short>((sumAt(x) + 128) >> 8);
        }
    });
    return out;
}

// Level 1's samples of `rect` as CV_32FC1.
template <class T>
cv::Mat halfRegion(const cv::Mat& frame, cv::Rect rect)
{
    cv::Mat out(rect.size(), CV_32FC1);
    for (int y = 0; y < rect.height; ++y) {
        const T* a = frame.ptr<T>(2 * (rect.y + y));
        const T* b = frame.ptr<T>(2 * (rect.y + y) + 1);
        float* o = out.ptr<float>(y);
        for (int x = 0; x < rect.width; ++x)
            o[x] = static_cast<float>(averageOf(a, b, rect.x + x));
    }
    return out;
}

}  // namespace

Pyramid::Pyramid(const cv::Mat& frame) : frame_(frame), levels_(2)
{
    CV_Assert(frame.type() == CV_8UC1 || frame.type() == CV_16UC1);
}

int Pyramid::levelsWith(int minSide) const
{
    // minSide must be positive: a side that reaches 0 stays there, and the loop would not end.
    int n = 0;
    for (cv::Size s = frame_.size(); std::min(s.width, s.height) >= minSide; s = {s.width / 2, s.height / 2})
        ++n;
    return n;
}

cv::Size Pyramid::size(int level) const
{
    // The first halving drops an odd last row or column, which has no partner to average with;
    // later ones round up. A side of 101 gives 50, 25, 13.
    cv::Size s = frame_.size();
    if (level >= 1)
        s = {s.width / 2, s.height / 2};
    for (int l = 2; l <= level; ++l)
        s = {(s.width + 1) / 2, (s.height + 1) / 2};
    return s;
}

void Pyramid::prepare(int level)
{
    // The list's length is the next level to make, so levels already there are not redone.
    for (int l = static_cast<int>(levels_.size()); l <= level; ++l) {
        cv::Mat m;
        if (l == 2) {
            m = frame_.depth() == CV_16U ? quarter<unsigned short>(frame_, size(1), size(2))
                                         : quarter<unsigned char>(frame_, size(1), size(2));
        } else {
            cv::pyrDown(levels_[l - 1], m, size(l), cv::BORDER_REFLECT101);
        }
        levels_.push_back(m);
    }
}

cv::Mat Pyramid::region(int level, cv::Rect rect) const
{
    // Must come before the assertion, which level 1 would pass although levels_[1] is empty.
    if (level == 1)
        return frame_.depth() == CV_16U ? halfRegion<unsigned short>(frame_, rect)
                                        : halfRegion<unsigned char>(frame_, rect);
    CV_Assert(level < static_cast<int>(levels_.size()));
    cv::Mat out;
    (level == 0 ? frame_ : levels_[level])(rect).convertTo(out, CV_32F);
    return out;
}

}  // namespace sorvel::grid
