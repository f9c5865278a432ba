// Work matrices kept between calls. A call's work matrix is the only
// buffer of the image's size, and a fresh one costs its page faults (the
// kernel zeroes every page as a pass first touches it: about a tenth of a
// call on one thread). Blocks go back to the pool when a call ends and the
// next call of the same size or smaller takes one over, so its pages are
// already mapped. Every pass writes the work matrix before it reads it, so
// no result depends on what a block held before. The pool never holds more
// blocks than calls have run at once, and releaseIdleWorkMatrices() frees
// those that no call holds.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

namespace sorvel::dft {

// A rows x cols CV_32FC1 matrix on a block of the pool, returned to the
// pool when this is destroyed. Thread-safe: each lease has a block of its
// own.
class PooledMatrix {
public:
    PooledMatrix(int rows, int cols);
    ~PooledMatrix();
    PooledMatrix(const PooledMatrix&) = delete;
    PooledMatrix& operator=(const PooledMatrix&) = delete;

    cv::Mat& mat() { return view_; }

private:
    cv::Mat block_;  // CV_32FC1, at least rows * cols floats
    cv::Mat view_;
};

// Frees every block that no call holds. Safe at any time, also while calls
// run: the blocks those hold go back to the pool when they end.
void releaseIdleWorkMatrices();

// Floats held by idle blocks (for tests).
std::size_t idleWorkMatrixFloats();

}  // namespace sorvel::dft
