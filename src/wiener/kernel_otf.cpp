#include "wiener/kernel_otf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>

#include "parallel/stripes.h"
#include "wiener/psf_placement.h"

namespace sorvel::wiener {

namespace {

using cv::v_float64x2;
using dft::kLanes;

// Floats of one row frequency of a batch: four real parts, four imaginary.
constexpr int kEntry = 2 * kLanes;

int batchesOf(int bins)
{
    return (bins + kLanes - 1) / kLanes;
}

// Kernel rows [first, first + 4) placed along a row of the image, one per
// lane, through the row transform; their bins go to the rows `first + lane`
// of every batch, where the column pass picks them up.
void rowSpectra(const cv::Mat& kernel, int first, int offsetX, const dft::ComplexDft& transform,
                int bins, int rows, cv::AutoBuffer<double>& placed, cv::AutoBuffer<dft::Lanes>& data,
                cv::Mat& values)
{
    const int n = transform.length();
    const int count = std::min(kLanes, kernel.rows - first);
    std::fill(placed.data(), placed.data() + static_cast<std::size_t>(kLanes) * n, 0.0);
    for (int lane = 0; lane < count; ++lane) {
        const double* row = kernel.ptr<double>(first + lane);
        for (int j = 0; j < kernel.cols; ++j)
            placed[static_cast<std::size_t>((static_cast<std::int64_t>(j) + offsetX) % n) * kLanes +
                   lane] = row[j];
    }
    dft::Lanes* z = data.data();
    for (int t = 0; t < n; ++t) {
        const double* at = placed.data() + static_cast<std::size_t>(t) * kLanes;
        z[t] = {{cv::v_load(at), cv::v_load(at + 2)}, dft::zeroQuad()};
    }
    const dft::Lanes* spectrum = transform.forwardAnywhere(z, z + n);
    for (int u = 0; u < bins; ++u) {
        double re[kLanes], im[kLanes];
        cv::v_store(re, spectrum[u].re.lo);
        cv::v_store(re + 2, spectrum[u].re.hi);
        cv::v_store(im, spectrum[u].im.lo);
        cv::v_store(im + 2, spectrum[u].im.hi);
        const int batch = u / kLanes, column = u % kLanes;
        for (int lane = 0; lane < count; ++lane) {
            float* entry = values.ptr<float>(batch * rows + first + lane);
            entry[column] = static_cast<float>(re[lane]);
            entry[column + kLanes] = static_cast<float>(im[lane]);
        }
    }
}

// One batch's column transform: the kernel rows' bins placed down the
// column, transformed, stored over the batch's rows.
void columnSpectra(int batch, int kernelRows, int offsetY, const dft::ComplexDft& transform,
                   cv::AutoBuffer<dft::Lanes>& data, cv::Mat& values)
{
    const int rows = transform.length();
    dft::Lanes* column = data.data();
    std::fill(column, column + rows, dft::zeroLanes());
    for (int i = 0; i < kernelRows; ++i) {
        const float* entry = values.ptr<float>(batch * rows + i);
        column[(static_cast<std::int64_t>(i) + offsetY) % rows] = {
            dft::widen(cv::v_load(entry)), dft::widen(cv::v_load(entry + kLanes))};
    }
    const dft::Lanes* spectrum = transform.forwardAnywhere(column, column + rows);
    for (int v = 0; v < rows; ++v) {
        float* entry = values.ptr<float>(batch * rows + v);
        cv::v_store(entry, dft::narrow(spectrum[v].re));
        cv::v_store(entry + kLanes, dft::narrow(spectrum[v].im));
    }
}

// g -> g conj(h) gain / (|h|^2 + k) on two lanes; 0 where h is exactly 0.
inline void weigh(v_float64x2& gr, v_float64x2& gi, const v_float64x2& hr, const v_float64x2& hi,
                  const v_float64x2& k, const v_float64x2& gain)
{
    const v_float64x2 zero = cv::v_setzero_f64();
    const v_float64x2 p = hr * hr + hi * hi;
    const v_float64x2 s = gain / (p + k);
    const v_float64x2 keep = p != zero;  // a NaN p compares unequal: kept, stays NaN
    const v_float64x2 re = (gr * hr + gi * hi) * s;
    const v_float64x2 im = (gi * hr - gr * hi) * s;
    gr = cv::v_select(keep, re, zero);
    gi = cv::v_select(keep, im, zero);
}

// K(f) of the batch's four bins at row frequency v.
dft::Quad noiseAt(const WienerNoise& noise, cv::Size size, int firstColumn, int v)
{
    const double fy = static_cast<double>(std::min(v, size.height - v)) / size.height;
    double k[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
        const double fx = static_cast<double>(firstColumn + lane) / size.width;
        k[lane] = noise.k * std::pow(std::sqrt(fx * fx + fy * fy), noise.exponent);
    }
    return {cv::v_load(k), cv::v_load(k + 2)};
}

}  // namespace

KernelOtf kernelOtf(const cv::Mat& kernel, const dft::RealDft2d& dft)
{
    CV_Assert(kernel.type() == CV_64FC1 && !kernel.empty());
    const cv::Size size = dft.size();
    checkPsfFits(kernel.size(), size);
    const cv::Point offset = psfPlacement(kernel.size(), size);
    const int bins = dft.spectrumColumns(), batches = batchesOf(bins);
    KernelOtf otf;
    otf.size = size;
    otf.values = cv::Mat::zeros(batches * size.height, kEntry, CV_32FC1);
    const dft::ComplexDft& across = dft.rowTransform();
    parallel::forEachStripe((kernel.rows + kLanes - 1) / kLanes, [&](const cv::Range& r) {
        cv::AutoBuffer<double> placed(static_cast<std::size_t>(kLanes) * size.width);
        cv::AutoBuffer<dft::Lanes> data(size.width + across.scratchLength());
        for (int unit = r.start; unit < r.end; ++unit)
            rowSpectra(kernel, unit * kLanes, offset.x, across, bins, size.height, placed, data,
                       otf.values);
    });
    const dft::ComplexDft& down = dft.columnTransform();
    parallel::forEachStripe(batches, [&](const cv::Range& r) {
        cv::AutoBuffer<dft::Lanes> data(size.height + down.scratchLength());
        for (int batch = r.start; batch < r.end; ++batch)
            columnSpectra(batch, kernel.rows, offset.y, down, data, otf.values);
    });
    return otf;
}

void applyKernelWeight(const dft::ColumnBatch& batch, const KernelOtf& otf,
                       const WienerNoise& noise, double scale)
{
    CV_DbgAssert(batch.firstColumn % kLanes == 0 && batch.rows == otf.size.height);
    const int first = (batch.firstColumn / kLanes) * batch.rows;
    const v_float64x2 gain = cv::v_setall_f64(scale);
    const bool constant = noise.exponent == 0.0;
    dft::Quad k = {cv::v_setall_f64(noise.k), cv::v_setall_f64(noise.k)};
    for (int v = 0; v < batch.rows; ++v) {
        const float* entry = otf.values.ptr<float>(first + v);
        const dft::Quad hr = dft::widen(cv::v_load(entry));
        const dft::Quad hi = dft::widen(cv::v_load(entry + kLanes));
        if (!constant)
            k = noiseAt(noise, otf.size, batch.firstColumn, v);
        dft::Lanes& g = batch.data[v];
        weigh(g.re.lo, g.im.lo, hr.lo, hi.lo, k.lo, gain);
        weigh(g.re.hi, g.im.hi, hr.hi, hi.hi, k.hi, gain);
    }
}

}  // namespace sorvel::wiener
