#include "dft/real_dft_2d.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "dft/huge_pages.h"
#include "dft/plan_cache.h"
#include "parallel/stripes.h"

namespace sorvel::dft {

namespace {

// Rows per unit of the row passes: two rows per complex sequence (x + i y),
// one sequence per lane.
template <class T>
constexpr int kRowUnit = 2 * kLanes<T>;

// Floats per work row: the spectrum's 2 (cols / 2 + 1), rounded up to whole
// 64-byte lines so that a column unit's run of each row is whole lines of
// its own (no line shared by two threads' units, none fetched twice), and
// kept off multiples of 4 KB, whose rows would all fall into the same cache
// sets.
int workStride(int cols)
{
    const std::int64_t floats = 2 * (static_cast<std::int64_t>(cols) / 2 + 1);
    std::int64_t stride = (floats + 15) / 16 * 16;
    if (stride % 1024 == 0)
        stride += 16;
    CV_Assert(stride <= INT_MAX);
    return static_cast<int>(stride);
}

// Units of `size` elements (rows or columns) of `per` each.
int unitsOf(int size, int per)
{
    return static_cast<int>((static_cast<std::int64_t>(size) + per - 1) / per);
}

RowSource rowSource(const cv::Mat& image, const cv::Mat& background, int r)
{
    RowSource s;
    if (r >= image.rows)
        return s;
    if (image.depth() == CV_32F) {
        s.values = image.ptr<float>(r);
        return s;
    }
    s.samples = image.ptr<unsigned short>(r);
    if (!background.empty())
        s.background = background.ptr<unsigned short>(r);
    return s;
}

// Row pointers of a unit of rows; rows past the image's last point at
// `spare`, so that they read as zeros (once cleared) and absorb stores.
template <class T>
void unitRows(cv::Mat& work, int first, float* spare, float* (&rows)[kRowUnit<T>])
{
    for (int t = 0; t < kRowUnit<T>; ++t)
        rows[t] = first + t < work.rows ? work.ptr<float>(first + t) : spare;
}

// A thread's buffer of a pass, uninitialised (every pass writes it
// before it reads it), on whole cache lines. It is allocated as bytes and
// aligned here: glibc cannot hand a freed aligned block back to the next
// aligned request of the same size, so every stripe would keep one more.
template <class T>
class PassBuffer {
public:
    explicit PassBuffer(std::size_t length)
        : bytes_(new unsigned char[length * sizeof(Lanes<T>) + alignof(Lanes<T>)])
    {
        const auto at = reinterpret_cast<std::uintptr_t>(bytes_.get());
        const std::uintptr_t align = alignof(Lanes<T>);
        lanes_ = reinterpret_cast<Lanes<T>*>((at + align - 1) / align * align);
    }

    Lanes<T>* get() const { return lanes_; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    Lanes<T>* lanes_;
};

}  // namespace

template <class T>
RealDft2d<T>::RealDft2d(cv::Size size, InstructionSet set)
    : size_(size)
{
    CV_Assert(size.width >= 1 && size.height >= 1);
    rowDft_ = sharedPlan<T>(size.width, set);
    columnDft_ = sharedPlan<T>(size.height, set);
}

template <class T>
cv::Mat RealDft2d<T>::workMatrix() const
{
    cv::Mat work(size_.height, workStride(size_.width), CV_32FC1);
    preferHugePages(work.data, work.total() * work.elemSize());
    return work;
}

template <class T>
PooledMatrix RealDft2d<T>::pooledWorkMatrix() const
{
    return PooledMatrix(size_.height, workStride(size_.width));
}

template <class T>
void RealDft2d<T>::forwardRows(const cv::Mat& image, const cv::Mat& background,
                               cv::Mat& work) const
{
    CV_Assert(image.size() == size_ && (image.type() == CV_16UC1 || image.type() == CV_32FC1));
    CV_Assert(background.empty() || (image.type() == CV_16UC1 && background.type() == CV_16UC1 &&
                                     background.size() == size_));
    CV_Assert(work.type() == CV_32FC1 && work.rows == size_.height &&
              work.cols == workStride(size_.width));
    const KernelTable<T>& kt = kernelsOf<T>(instructionSet());
    const int n = size_.width;
    const int units = unitsOf(size_.height, kRowUnit<T>);
    parallel::forEachStripe(units, [&](const cv::Range& range) {
        const PassBuffer<T> buffer(rowDft_->bufferLength());
        std::vector<float> spare(work.cols);
        for (int u = range.start; u < range.end; ++u) {
            const int first = u * kRowUnit<T>;
            RowSource src[kRowUnit<T>];
            for (int t = 0; t < kRowUnit<T>; ++t)
                src[t] = rowSource(image, background, first + t);
            kt.gatherRows(src, n, buffer.get());
            rowDft_->forwardToDigitOrder(buffer.get());
            float* rows[kRowUnit<T>];
            unitRows<T>(work, first, spare.data(), rows);
            kt.splitRows(buffer.get(), rowDft_->positions().data(), n, spectrumColumns(), rows);
        }
    });
}

template <class T>
void RealDft2d<T>::filterColumns(cv::Mat& work, const ColumnWeight<T>& weight) const
{
    CV_Assert(work.type() == CV_32FC1 && work.rows == size_.height &&
              work.cols == workStride(size_.width));
    const KernelTable<T>& kt = kernelsOf<T>(instructionSet());
    const int n = size_.height;
    const int bins = spectrumColumns();
    const int units = unitsOf(bins, kLanes<T>);
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(work.step1());
    float* matrix = work.ptr<float>();
    parallel::forEachStripe(units, [&](const cv::Range& range) {
        const PassBuffer<T> buffer(columnDft_->bufferLength());
        for (int u = range.start; u < range.end; ++u) {
            const int first = u * kLanes<T>;
            const int columns = std::min(kLanes<T>, bins - first);
            kt.loadColumns(matrix, stride, n, first, columns, buffer.get());
            columnDft_->forwardToDigitOrder(buffer.get());
            weight(ColumnBatch<T>{buffer.get(), columnDft_->frequencies().data(), n, first, columns,
                                  size_.width, instructionSet()});
            columnDft_->inverseFromDigitOrder(buffer.get());
            kt.storeColumns(buffer.get(), matrix, stride, n, first, columns);
        }
    });
}

template <class T>
float RealDft2d<T>::inverseRows(cv::Mat& work, float scale, const RowFinish& finish) const
{
    CV_Assert(work.type() == CV_32FC1 && work.rows == size_.height &&
              work.cols == workStride(size_.width));
    const KernelTable<T>& kt = kernelsOf<T>(instructionSet());
    const int n = size_.width;
    const int units = unitsOf(size_.height, kRowUnit<T>);
    // One maximum per unit, combined in unit order afterwards (the maximum
    // does not depend on the order anyway, but nothing here shall).
    std::vector<float> unitMax(units, 0.0f);
    parallel::forEachStripe(units, [&](const cv::Range& range) {
        const PassBuffer<T> buffer(rowDft_->bufferLength());
        std::vector<float> spare(work.cols);
        for (int u = range.start; u < range.end; ++u) {
            const int first = u * kRowUnit<T>;
            std::fill(spare.begin(), spare.end(), 0.0f);
            float* rows[kRowUnit<T>];
            unitRows<T>(work, first, spare.data(), rows);
            kt.mergeRows(rows, n, spectrumColumns(), rowDft_->positions().data(), buffer.get());
            rowDft_->inverseFromDigitOrder(buffer.get());
            float top = kt.finishRows(buffer.get(), n, static_cast<T>(scale), rows);
            if (finish) {
                top = 0.0f;
                for (int r = first; r < std::min(first + kRowUnit<T>, work.rows); ++r) {
                    float* row = work.ptr<float>(r);
                    finish(r, row);
                    for (int j = 0; j < n; ++j)
                        top = std::max(top, row[j]);
                }
            }
            unitMax[u] = top;
        }
    });
    return *std::max_element(unitMax.begin(), unitMax.end());
}

template class RealDft2d<float>;
template class RealDft2d<double>;

}  // namespace sorvel::dft
