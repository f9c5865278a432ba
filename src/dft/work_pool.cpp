#include "dft/work_pool.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>
#include <vector>

#include "dft/huge_pages.h"

namespace sorvel::dft {

namespace {

constexpr std::size_t kBlockRow = 1024;

class Pool {
public:
    // The smallest idle block of at least `floats`; without one, a new
    // block, and the largest idle block (too small for this call) is
    // freed, so that there are never more blocks than calls at once.
    cv::Mat take(std::size_t floats)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            auto best = idle_.end();
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if (it->total() >= floats && (best == idle_.end() || it->total() < best->total()))
                    best = it;
            if (best != idle_.end()) {
                cv::Mat block = std::move(*best);
                idle_.erase(best);
                return block;
            }
            if (!idle_.empty()) {
                const auto largest = std::max_element(
                    idle_.begin(), idle_.end(),
                    [](const cv::Mat& a, const cv::Mat& b) { return a.total() < b.total(); });
                idle_.erase(largest);
            }
        }
        // Rows of 1024 floats, so that any image OpenCV can hold fits.
        const std::size_t rows = (floats + kBlockRow - 1) / kBlockRow;
        CV_Assert(rows <= static_cast<std::size_t>(INT_MAX));
        cv::Mat block(static_cast<int>(rows), static_cast<int>(kBlockRow), CV_32FC1);
        preferHugePages(block.data, block.total() * sizeof(float));
        return block;
    }

    void give(cv::Mat block) noexcept
    {
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back(std::move(block));
        } catch (...) {
            // No room to keep it: the block is freed instead.
        }
    }

    void clear()
    {
        std::vector<cv::Mat> freed;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            freed.swap(idle_);
        }
    }

    std::size_t idleFloats()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t floats = 0;
        for (const cv::Mat& m : idle_)
            floats += m.total();
        return floats;
    }

private:
    std::mutex mutex_;
    std::vector<cv::Mat> idle_;
};

// Never destroyed, so that a call still running while the process exits
// finds it.
Pool& pool()
{
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

PooledMatrix::PooledMatrix(int rows, int cols)
    : block_(pool().take(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))),
      view_(rows, cols, CV_32FC1, block_.data)
{
}

PooledMatrix::~PooledMatrix()
{
    view_.release();
    pool().give(std::move(block_));
}

void releaseIdleWorkMatrices()
{
    pool().clear();
}

std::size_t idleWorkMatrixFloats()
{
    return pool().idleFloats();
}

}  // namespace sorvel::dft
