#include "dft/real_dft.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "dft/exact_dft.h"

namespace sorvel::dft {

namespace {

using complexf = cv::Vec2f;

// Columns (or rows) gathered per block: 16 complex values of a row are one
// 128-byte run of memory, so the strided gathers stay cache friendly.
constexpr int kBlock = 16;

// Spectra X and Y of two real sequences x and y out of Z = DFT(x + i y):
// X[k] = (Z[k] + conj Z[-k]) / 2, Y[k] = (Z[k] - conj Z[-k]) / 2i.
inline void splitPair(const complexf* z, int n, int k, complexf& x, complexf& y)
{
    const complexf a = z[k];
    const complexf b = z[k == 0 ? 0 : n - k];
    x = complexf(0.5f * (a[0] + b[0]), 0.5f * (a[1] - b[1]));
    y = complexf(0.5f * (a[1] + b[1]), -0.5f * (a[0] - b[0]));
}

// Bin k (0 <= k < n) of a length-n real sequence's spectrum packed in CCS
// order at ccs[0], ccs[step], ccs[2 step], ...: a packed row has step 1, the
// packed columns 0 and (for an even width) cols - 1 have the row step.
inline complexf packedBin(const float* ccs, std::size_t step, int n, int k)
{
    if (k > n / 2)
        return packedBin(ccs, step, n, n - k).conj();
    if (k == 0)
        return {ccs[0], 0.0f};
    if (2 * k == n)
        return {ccs[(n - 1) * step], 0.0f};
    return {ccs[(2 * k - 1) * step], ccs[2 * k * step]};
}

// Stores bin k (0 <= k <= n / 2) into the same packed order.
inline void storePackedBin(float* ccs, std::size_t step, int n, int k, complexf v)
{
    if (k == 0) {
        ccs[0] = v[0];
    } else if (2 * k == n) {
        ccs[(n - 1) * step] = v[0];
    } else {
        ccs[(2 * k - 1) * step] = v[0];
        ccs[2 * k * step] = v[1];
    }
}

// Stops at the first non-zero element, so an image's rows cost next to
// nothing to check.
bool isZeroRow(const cv::Mat& m, int r)
{
    const float* row = m.ptr<float>(r);
    return std::all_of(row, row + m.cols, [](float v) { return v == 0.0f; });
}

// Rows: real -> CCS rows, two rows x, y per complex transform of x + i y. A
// zero row's spectrum is zero, so pairs of zero rows (most of a placed PSF)
// are left as they are.
void forwardRows(cv::Mat& m, const ExactDft& dft)
{
    const int n = m.cols;
    std::vector<int> firstRows;
    for (int r = 0; r < m.rows; r += 2)
        if (!isZeroRow(m, r) || (r + 1 < m.rows && !isZeroRow(m, r + 1)))
            firstRows.push_back(r);
    const int pairs = static_cast<int>(firstRows.size());
    auto rowPair = [&](int pair) {
        const int r = firstRows[pair];
        return std::make_pair(m.ptr<float>(r), r + 1 < m.rows ? m.ptr<float>(r + 1) : nullptr);
    };

    cv::Mat work(std::max(1, std::min(kBlock, pairs)), n, CV_32FC2);
    for (int first = 0; first < pairs; first += kBlock) {
        const int count = std::min(kBlock, pairs - first);
        cv::Mat part = work.rowRange(0, count);
        for (int p = 0; p < count; ++p) {
            const auto [x, y] = rowPair(first + p);
            auto* z = part.ptr<complexf>(p);
            for (int j = 0; j < n; ++j)
                z[j] = complexf(x[j], y ? y[j] : 0.0f);
        }
        dft.forward(part);
        for (int p = 0; p < count; ++p) {
            const auto [x, y] = rowPair(first + p);
            const auto* z = part.ptr<complexf>(p);
            for (int k = 0; k <= n / 2; ++k) {
                complexf a, b;
                splitPair(z, n, k, a, b);
                storePackedBin(x, 1, n, k, a);
                if (y)
                    storePackedBin(y, 1, n, k, b);
            }
        }
    }
}

// The complex columns of a CCS-row matrix (column pairs 2j-1, 2j) through
// `transform`, in blocks gathered into contiguous rows.
template <class Transform>
void complexColumns(cv::Mat& m, Transform transform)
{
    const int length = m.rows;
    const int columns = (m.cols - 1) / 2;
    if (columns == 0)
        return;
    cv::Mat work(std::min(kBlock, columns), length, CV_32FC2);
    for (int first = 0; first < columns; first += kBlock) {
        const int count = std::min(kBlock, columns - first);
        cv::Mat part = work.rowRange(0, count);
        for (int r = 0; r < length; ++r) {
            const auto* row = reinterpret_cast<const complexf*>(m.ptr<float>(r) + 1) + first;
            for (int c = 0; c < count; ++c)
                part.at<complexf>(c, r) = row[c];
        }
        transform(part);
        for (int r = 0; r < length; ++r) {
            auto* row = reinterpret_cast<complexf*>(m.ptr<float>(r) + 1) + first;
            for (int c = 0; c < count; ++c)
                row[c] = part.at<complexf>(c, r);
        }
    }
}

// Columns 0 and, for an even width, cols - 1 hold real sequences (the row
// bins 0 and cols / 2); their column spectra are packed in CCS order down
// the same columns. Each goes through a complex transform of its own with a
// zero imaginary part, as in OpenCV's 2-D transform, so that the rounding is
// the same.
template <class Transform>
void realColumns(cv::Mat& m, Transform transform)
{
    cv::Mat line(1, m.rows, CV_32FC2);
    transform(m.ptr<float>(), line);
    if (m.cols % 2 == 0 && m.cols > 1)
        transform(m.ptr<float>() + m.cols - 1, line);
}

void forwardRealColumns(cv::Mat& m, const ExactDft& dft)
{
    const int n = m.rows;
    const std::size_t step = m.step1();
    realColumns(m, [&](float* column, cv::Mat& line) {
        auto* z = line.ptr<complexf>();
        for (int r = 0; r < n; ++r)
            z[r] = complexf(column[r * step], 0.0f);
        dft.forward(line);
        for (int k = 0; k <= n / 2; ++k)
            storePackedBin(column, step, n, k, z[k]);
    });
}

void inverseRealColumns(cv::Mat& m, const ExactDft& dft)
{
    const int n = m.rows;
    const std::size_t step = m.step1();
    realColumns(m, [&](float* column, cv::Mat& line) {
        auto* z = line.ptr<complexf>();
        for (int k = 0; k < n; ++k)
            z[k] = packedBin(column, step, n, k);
        dft.inverse(line);
        for (int r = 0; r < n; ++r)
            column[r * step] = z[r][0];
    });
}

// CCS rows -> real rows, two rows per complex transform, unscaled.
void inverseRows(cv::Mat& m, const ExactDft& dft)
{
    const int n = m.cols;
    cv::Mat work(std::min(kBlock, (m.rows + 1) / 2), n, CV_32FC2);
    for (int first = 0; first < m.rows; first += 2 * kBlock) {
        const int count = std::min(kBlock, (m.rows - first + 1) / 2);
        cv::Mat part = work.rowRange(0, count);
        for (int p = 0; p < count; ++p) {
            const int r = first + 2 * p;
            const float* x = m.ptr<float>(r);
            const float* y = r + 1 < m.rows ? m.ptr<float>(r + 1) : nullptr;
            auto* z = part.ptr<complexf>(p);
            for (int k = 0; k < n; ++k) {
                const complexf a = packedBin(x, 1, n, k);
                const complexf b = y ? packedBin(y, 1, n, k) : complexf(0.0f, 0.0f);
                z[k] = complexf(a[0] - b[1], a[1] + b[0]);
            }
        }
        dft.inverse(part);
        for (int p = 0; p < count; ++p) {
            const int r = first + 2 * p;
            float* x = m.ptr<float>(r);
            float* y = r + 1 < m.rows ? m.ptr<float>(r + 1) : nullptr;
            const auto* z = part.ptr<complexf>(p);
            for (int j = 0; j < n; ++j) {
                x[j] = z[j][0];
                if (y)
                    y[j] = z[j][1];
            }
        }
    }
}

// Real rows -> CCS rows by OpenCV, one call per run of rows that are not all
// zero: a zero row's spectrum is zero, and a placed PSF is mostly zero rows.
void forwardNonZeroRows(cv::Mat& m)
{
    for (int r = 0; r < m.rows;) {
        if (isZeroRow(m, r)) {
            ++r;
            continue;
        }
        int end = r + 1;
        while (end < m.rows && !isZeroRow(m, end))
            ++end;
        cv::Mat run = m.rowRange(r, end);
        cv::dft(run, run, cv::DFT_ROWS);
        r = end;
    }
}

}  // namespace

void forwardRealDft(cv::Mat& image)
{
    CV_Assert(image.type() == CV_32FC1);
    const ExactDft rowDft(image.cols);
    if (rowDft.usesChirpZ())
        forwardRows(image, rowDft);
    else
        forwardNonZeroRows(image);
    const ExactDft columnDft(image.rows);
    forwardRealColumns(image, columnDft);
    complexColumns(image, [&](cv::Mat& part) { columnDft.forward(part); });
}

void inverseRealDft(cv::Mat& spectrum)
{
    CV_Assert(spectrum.type() == CV_32FC1);
    const ExactDft columnDft(spectrum.rows);
    inverseRealColumns(spectrum, columnDft);
    complexColumns(spectrum, [&](cv::Mat& part) { columnDft.inverse(part); });
    const ExactDft rowDft(spectrum.cols);
    if (rowDft.usesChirpZ())
        inverseRows(spectrum, rowDft);
    else
        cv::dft(spectrum, spectrum, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT);
    spectrum *= 1.0 / (static_cast<double>(spectrum.rows) * spectrum.cols);
}

}  // namespace sorvel::dft
