// The 2-D real DFT of an image at its own size, in passes made to be fused
// with the work around them:
//   forwardRows    u16 samples (minus a background) -> half-spectrum rows;
//   filterColumns  per block of columns: forward column DFT, a caller's
//                  per-frequency weight, inverse column DFT, all in cache;
//   inverseRows    half-spectrum rows -> real rows, scaled, clipped at 0,
//                  with their maximum.
// All three run in one work matrix (workMatrix()): rows x stride floats,
// row r holding bins 0 .. cols / 2 of its spectrum as (re, im) pairs, and
// at the end the real row. Every pass is a parallel loop
// (parallel/stripes.h) over fixed units (2 kLanes<T> rows, kLanes<T>
// columns), each computed by the same code whatever the thread, so the
// result is the same to the bit for any thread count. T is the precision
// of the transforms (lanes.h); the work matrix is float in both.
#pragma once

#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include "dft/column_batch.h"
#include "dft/complex_dft.h"
#include "dft/lanes.h"
#include "dft/work_pool.h"

namespace sorvel::dft {

// Called for every batch, possibly from several threads at once.
template <class T>
using ColumnWeight = std::function<void(const ColumnBatch<T>&)>;

// Called for every row of the inverse, possibly from several threads at
// once: the row's index and its cols samples.
using RowFinish = std::function<void(int row, float* samples)>;

template <class T>
class RealDft2d {
public:
    // Plans the row and column lengths, their passes on `set` (the same
    // result on every set), or takes the plans of a recent call of one of
    // those lengths (plan_cache.h). size: at least 1 x 1.
    explicit RealDft2d(cv::Size size, InstructionSet set = bestInstructionSet());

    cv::Size size() const { return size_; }
    InstructionSet instructionSet() const { return rowDft_->instructionSet(); }
    // The 1-D plans of the rows (length cols) and the columns (length rows).
    const ComplexDft<T>& rowTransform() const { return *rowDft_; }
    const ComplexDft<T>& columnTransform() const { return *columnDft_; }
    // Complex bins per spectrum row: cols / 2 + 1.
    int spectrumColumns() const { return size_.width / 2 + 1; }
    // A new rows x stride CV_32FC1 matrix for the passes; stride is
    // 2 * spectrumColumns() rounded up to whole 64-byte lines (plus one line
    // where that would be a multiple of 4 KB).
    cv::Mat workMatrix() const;
    // The same shape on a block of the work-matrix pool (work_pool.h),
    // which saves the page faults of a fresh matrix where an earlier call
    // left a block; its contents are undefined, as a new matrix's are.
    PooledMatrix pooledWorkMatrix() const;

    // work = row spectra of max(image - background, 0). image: CV_16UC1 of
    // size(), background empty or the same; or image CV_32FC1 with no
    // background (which may be the work matrix's own first columns).
    void forwardRows(const cv::Mat& image, const cv::Mat& background, cv::Mat& work) const;

    // Column DFTs of the row spectra in `work`, `weight` applied to every
    // batch in between, then the inverse column DFTs.
    void filterColumns(cv::Mat& work, const ColumnWeight<T>& weight) const;

    // Inverse row DFTs; each sample times `scale`, then negatives and NaN set
    // to 0, is stored into the first cols floats of its row. `finish`, when
    // given, then sees every row (its index and its samples) and may change
    // it. Returns the largest sample.
    float inverseRows(cv::Mat& work, float scale, const RowFinish& finish = {}) const;

private:
    cv::Size size_;
    std::shared_ptr<const ComplexDft<T>> rowDft_;
    std::shared_ptr<const ComplexDft<T>> columnDft_;
};

}  // namespace sorvel::dft
