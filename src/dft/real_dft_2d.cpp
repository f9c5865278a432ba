#include "dft/real_dft_2d.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "dft/huge_pages.h"
#include "parallel/stripes.h"

namespace sorvel::dft {

namespace {

using cv::v_float32x4;

// Rows per unit of the row passes: two rows per complex sequence (x + i y),
// one sequence per lane.
constexpr int kRowUnit = 2 * kLanes;
// Columns per unit of the column pass: two batches, so that each row
// contributes a 64-byte run to a gather, while the unit's data (two batches
// of column-length doubles) and the transform's scratch stay within a
// 1 MB L2 cache for columns up to about 4400 long.
constexpr int kColumnBatches = 2;
constexpr int kColumnUnit = kColumnBatches * kLanes;
// Elements past a row buffer's end that the transposing stores may read.
constexpr int kRowSlack = 4;

// Floats per work row: the spectrum's 2 (cols / 2 + 1), rounded up to whole
// 64-byte lines so that a column unit's run of each row is one line of its
// own (no line shared by two threads' units, none fetched twice), and kept
// off multiples of 4 KB, whose rows would all fall into the same cache sets.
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

// Four consecutive samples of one input row from column j, zero past the
// end; a missing row (past the image's last) reads as zeros.
struct RowSource {
    const unsigned short* samples = nullptr;
    const unsigned short* background = nullptr;
    const float* values = nullptr;

    v_float32x4 load4(int j, int cols) const
    {
        if (j + 4 <= cols) {
            if (values)
                return cv::v_load(values + j);
            if (!samples)
                return cv::v_setzero_f32();
            cv::v_uint32x4 v = cv::v_load_expand(samples + j);
            if (background) {
                const cv::v_uint32x4 b = cv::v_load_expand(background + j);
                v = cv::v_max(v, b) - b;  // saturates at 0
            }
            return cv::v_cvt_f32(cv::v_reinterpret_as_s32(v));
        }
        float tail[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int t = 0; j + t < cols; ++t)
            tail[t] = valueAt(j + t);
        return cv::v_load(tail);
    }

    float valueAt(int j) const
    {
        if (values)
            return values[j];
        if (!samples)
            return 0.0f;
        const int b = background ? background[j] : 0;
        return samples[j] > b ? static_cast<float>(samples[j] - b) : 0.0f;
    }
};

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

// z[j] = row 2l + i row 2l+1 in lane l, for the unit's eight rows.
void gatherRealRows(const RowSource (&src)[kRowUnit], int cols, Lanes* z)
{
    for (int j = 0; j < cols; j += 4) {
        v_float32x4 re[4], im[4];
        cv::v_transpose4x4(src[0].load4(j, cols), src[2].load4(j, cols), src[4].load4(j, cols),
                           src[6].load4(j, cols), re[0], re[1], re[2], re[3]);
        cv::v_transpose4x4(src[1].load4(j, cols), src[3].load4(j, cols), src[5].load4(j, cols),
                           src[7].load4(j, cols), im[0], im[1], im[2], im[3]);
        for (int t = 0; t < 4 && j + t < cols; ++t)
            z[j + t] = {widen(re[t]), widen(im[t])};
    }
}

// Spectra X, Y of the two real rows in z = DFT(x + i y), bin k:
// X = (Z[k] + conj Z[-k]) / 2, Y = (Z[k] - conj Z[-k]) / 2i.
void splitBin(const Lanes* z, int n, int k, Lanes& x, Lanes& y)
{
    const cv::v_float64x2 half = cv::v_setall_f64(0.5);
    const Lanes a = z[k];
    const Lanes b = z[k == 0 ? 0 : n - k];
    x = {(a.re + b.re) * half, (a.im - b.im) * half};
    y = {(a.im + b.im) * half, (b.re - a.re) * half};
}

// Writes bins k, k + 1 of four lanes as (re, im, re, im) into row l.
void storeBinPair(const Lanes& b0, const Lanes& b1, float* const (&rows)[kLanes], int k)
{
    v_float32x4 out[4];
    cv::v_transpose4x4(narrow(b0.re), narrow(b0.im), narrow(b1.re), narrow(b1.im), out[0], out[1],
                       out[2], out[3]);
    for (int l = 0; l < kLanes; ++l)
        cv::v_store(rows[l] + 2 * k, out[l]);
}

// Reads bins k, k + 1 of row l as lanes; the inverse of storeBinPair.
void loadBinPair(const float* const (&rows)[kLanes], int k, Lanes& b0, Lanes& b1)
{
    v_float32x4 v[4];
    cv::v_transpose4x4(cv::v_load(rows[0] + 2 * k), cv::v_load(rows[1] + 2 * k),
                       cv::v_load(rows[2] + 2 * k), cv::v_load(rows[3] + 2 * k), v[0], v[1], v[2],
                       v[3]);
    b0 = {widen(v[0]), widen(v[1])};
    b1 = {widen(v[2]), widen(v[3])};
}

// Row pointers of a unit of rows; rows past the image's last point at
// `spare`, so that they read as zeros (once cleared) and absorb stores.
void unitRows(cv::Mat& work, int first, float* spare, float* (&even)[kLanes],
              float* (&odd)[kLanes])
{
    for (int l = 0; l < kLanes; ++l) {
        const int r = first + 2 * l;
        even[l] = r < work.rows ? work.ptr<float>(r) : spare;
        odd[l] = r + 1 < work.rows ? work.ptr<float>(r + 1) : spare;
    }
}

// The column pass reads and writes one line of every row in turn, rows a
// work stride apart: too far apart, and on too many pages, for the
// hardware prefetchers, so each row's line is a cache miss. The line
// kPrefetchRows rows ahead is asked for while this one is worked on.
constexpr int kPrefetchRows = 16;

inline void prefetchRowAhead(const cv::Mat& work, int r, int rows, int offset)
{
#if defined(__GNUC__) || defined(__clang__)
    if (r + kPrefetchRows < rows)
        __builtin_prefetch(work.ptr<float>(r + kPrefetchRows) + offset);
#else
    (void)work, (void)r, (void)rows, (void)offset;
#endif
}

}  // namespace

RealDft2d::RealDft2d(cv::Size size, InstructionSet set)
    : size_(size), rowDft_(size.width, set), columnDft_(size.height, set)
{
    CV_Assert(size.width >= 1 && size.height >= 1);
}

cv::Mat RealDft2d::workMatrix() const
{
    cv::Mat work(size_.height, workStride(size_.width), CV_32FC1);
    preferHugePages(work.data, work.total() * work.elemSize());
    return work;
}

PooledMatrix RealDft2d::pooledWorkMatrix() const
{
    return PooledMatrix(size_.height, workStride(size_.width));
}

void RealDft2d::forwardRows(const cv::Mat& image, const cv::Mat& background, cv::Mat& work) const
{
    CV_Assert(image.size() == size_ && (image.type() == CV_16UC1 || image.type() == CV_32FC1));
    CV_Assert(background.empty() || (image.type() == CV_16UC1 && background.type() == CV_16UC1 &&
                                     background.size() == size_));
    CV_Assert(work.type() == CV_32FC1 && work.rows == size_.height &&
              work.cols == workStride(size_.width));
    const int n = size_.width;
    const int bins = spectrumColumns();
    const int units = unitsOf(size_.height, kRowUnit);
    parallel::forEachStripe(units, [&](const cv::Range& range) {
        cv::AutoBuffer<Lanes> buffer(n + rowDft_.scratchLength() + kRowSlack);
        cv::AutoBuffer<float> spare(work.cols);
        for (int u = range.start; u < range.end; ++u) {
            const int first = u * kRowUnit;
            RowSource src[kRowUnit];
            for (int t = 0; t < kRowUnit; ++t)
                src[t] = rowSource(image, background, first + t);
            Lanes* z = buffer.data();
            gatherRealRows(src, n, z);
            const Lanes* spectrum = rowDft_.forwardAnywhere(z, z + n);
            float* even[kLanes];
            float* odd[kLanes];
            unitRows(work, first, spare.data(), even, odd);
            for (int k = 0; k < bins; k += 2) {
                Lanes x0, y0, x1 = zeroLanes(), y1 = zeroLanes();
                splitBin(spectrum, n, k, x0, y0);
                if (k + 1 < bins)
                    splitBin(spectrum, n, k + 1, x1, y1);
                storeBinPair(x0, x1, even, k);
                storeBinPair(y0, y1, odd, k);
            }
        }
    });
}

void RealDft2d::filterColumns(cv::Mat& work, const ColumnWeight& weight) const
{
    CV_Assert(work.type() == CV_32FC1 && work.rows == size_.height &&
              work.cols == workStride(size_.width));
    const int n = size_.height;
    const int bins = spectrumColumns();
    const int units = unitsOf(bins, kColumnUnit);
    parallel::forEachStripe(units, [&](const cv::Range& range) {
        const std::size_t length = static_cast<std::size_t>(n);
        cv::AutoBuffer<Lanes> buffer(kColumnBatches * length + columnDft_.scratchLength());
        Lanes* scratch = buffer.data() + kColumnBatches * length;
        for (int u = range.start; u < range.end; ++u) {
            const int first = u * kColumnUnit;
            const int columns = std::min(kColumnUnit, bins - first);
            const int batches = (columns + kLanes - 1) / kLanes;
            auto batchColumns = [&](int b) { return std::min(kLanes, columns - b * kLanes); };
            for (int r = 0; r < n; ++r) {
                const float* row = work.ptr<float>(r) + 2 * first;
                prefetchRowAhead(work, r, n, 2 * first);
                for (int b = 0; b < batches; ++b) {
                    v_float32x4 re, im;
                    if (batchColumns(b) == kLanes) {
                        cv::v_load_deinterleave(row + 8 * b, re, im);
                    } else {
                        float pairs[2 * kLanes] = {};
                        std::copy(row + 8 * b, row + 8 * b + 2 * batchColumns(b), pairs);
                        cv::v_load_deinterleave(pairs, re, im);
                    }
                    buffer[b * length + r] = {widen(re), widen(im)};
                }
            }
            // Forward and inverse have as many passes each, so the result
            // is back in the batch's own place whichever the spectrum's.
            Lanes* rest = scratch + columnDft_.pingPongLength();
            for (int b = 0; b < batches; ++b) {
                Lanes* data = buffer.data() + b * length;
                Lanes* spectrum = columnDft_.forwardAnywhere(data, scratch, rest);
                weight(ColumnBatch{spectrum, n, first + b * kLanes, batchColumns(b), size_.width});
                const Lanes* result =
                    columnDft_.inverseAnywhere(spectrum, spectrum == data ? scratch : data, rest);
                if (result != data)
                    std::copy(result, result + n, data);
            }
            for (int r = 0; r < n; ++r) {
                float* row = work.ptr<float>(r) + 2 * first;
                prefetchRowAhead(work, r, n, 2 * first);
                for (int b = 0; b < batches; ++b) {
                    const Lanes& v = buffer[b * length + r];
                    if (batchColumns(b) == kLanes) {
                        cv::v_store_interleave(row + 8 * b, narrow(v.re), narrow(v.im));
                        continue;
                    }
                    float pairs[2 * kLanes];
                    cv::v_store_interleave(pairs, narrow(v.re), narrow(v.im));
                    std::copy(pairs, pairs + 2 * batchColumns(b), row + 8 * b);
                }
            }
        }
    });
}

float RealDft2d::inverseRows(cv::Mat& work, float scale, const RowFinish& finish) const
{
    CV_Assert(work.type() == CV_32FC1 && work.rows == size_.height &&
              work.cols == workStride(size_.width));
    const int n = size_.width;
    const int bins = spectrumColumns();
    const int units = unitsOf(size_.height, kRowUnit);
    // One maximum per unit, combined in unit order afterwards (the maximum
    // does not depend on the order anyway, but nothing here shall).
    std::vector<float> unitMax(units, 0.0f);
    parallel::forEachStripe(units, [&](const cv::Range& range) {
        cv::AutoBuffer<Lanes> buffer(n + rowDft_.scratchLength() + kRowSlack);
        cv::AutoBuffer<float> spare(work.cols);
        const cv::v_float64x2 s = cv::v_setall_f64(scale);
        const v_float32x4 zero = cv::v_setzero_f32();
        for (int u = range.start; u < range.end; ++u) {
            const int first = u * kRowUnit;
            std::fill(spare.data(), spare.data() + work.cols, 0.0f);
            float* even[kLanes];
            float* odd[kLanes];
            unitRows(work, first, spare.data(), even, odd);
            Lanes* z = buffer.data();
            // z = X + i Y over the full length, from the stored half
            // spectra; bins 0 and n / 2 of a real row are real, so only
            // their real parts are taken.
            for (int k = 0; k < bins; k += 2) {
                Lanes x[2], y[2];
                loadBinPair(even, k, x[0], x[1]);
                loadBinPair(odd, k, y[0], y[1]);
                for (int t = 0; t < 2 && k + t < bins; ++t) {
                    const int bin = k + t;
                    if (bin == 0 || 2 * bin == n) {
                        z[bin] = {x[t].re, y[t].re};
                        continue;
                    }
                    z[bin] = {x[t].re - y[t].im, x[t].im + y[t].re};
                    z[n - bin] = {x[t].re + y[t].im, y[t].re - x[t].im};
                }
            }
            // The last kRowSlack elements read past the end (and ignored)
            // lie inside the buffer wherever the result is.
            const Lanes* real = rowDft_.inverseAnywhere(z, z + n);
            v_float32x4 top = zero;
            for (int j = 0; j < n; j += 4) {
                // Rounded to float once, after the scaling; max(v, 0) gives
                // 0 for NaN (the second operand wins).
                v_float32x4 re[4], im[4];
                for (int t = 0; t < 4; ++t) {
                    re[t] = cv::v_max(narrow(real[j + t].re * s), zero);
                    im[t] = cv::v_max(narrow(real[j + t].im * s), zero);
                    if (j + t < n)
                        top = cv::v_max(top, cv::v_max(re[t], im[t]));
                }
                v_float32x4 x[4], y[4];
                cv::v_transpose4x4(re[0], re[1], re[2], re[3], x[0], x[1], x[2], x[3]);
                cv::v_transpose4x4(im[0], im[1], im[2], im[3], y[0], y[1], y[2], y[3]);
                for (int l = 0; l < kLanes; ++l) {
                    cv::v_store(even[l] + j, x[l]);
                    cv::v_store(odd[l] + j, y[l]);
                }
            }
            if (finish) {
                top = zero;
                for (int r = first; r < std::min(first + kRowUnit, work.rows); ++r) {
                    float* row = work.ptr<float>(r);
                    finish(r, row);
                    int j = 0;
                    for (; j + 4 <= n; j += 4)
                        top = cv::v_max(top, cv::v_load(row + j));
                    for (; j < n; ++j)
                        top = cv::v_max(top, cv::v_setall_f32(row[j]));
                }
            }
            unitMax[u] = cv::v_reduce_max(top);
        }
    });
    return *std::max_element(unitMax.begin(), unitMax.end());
}

}  // namespace sorvel::dft
