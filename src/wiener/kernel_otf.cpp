/*
 * Builds a kernel's half-spectrum transfer function in two passes that share one matrix,
 * otf.values. The row pass leaves the spectra of the kernel's rows in the first rows of every
 * block; the column pass reads them there and overwrites the block with the finished values. The
 * row pass must therefore end before the column pass starts. Within a pass, parallel units write
 * disjoint rows, so they need no locking.
 */
#include "wiener/kernel_otf.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dft/plan_cache.h"
#include "parallel/stripes.h"
#include "wiener/psf_placement.h"

namespace sorvel::wiener {

namespace {

using Plan = dft::ComplexDft<double>;
using Lanes = dft::Lanes<double>;
constexpr int kLanes = dft::kLanes<double>;

int blocksOf(int bins)
{
    return (bins + kKernelOtfBins - 1) / kKernelOtfBins;
}

// Kernel rows [first, first + kLanes) placed along a row of the image, one
// per lane, through the row transform; their bins go to the rows
// `first + lane` of every block, where the column transforms pick them up.
void rowSpectra(const cv::Mat& kernel, int first, int offsetX, const Plan& plan, int bins,
                int rows, Lanes* buffer, cv::Mat& values)
{
    const int n = plan.length();
    // The last unit may have fewer rows than lanes; its spare lanes stay zero and are not stored.
    const int count = std::min(kLanes, kernel.rows - first);
    std::fill(buffer, buffer + n, Lanes{});
    for (int lane = 0; lane < count; ++lane) {
        const double* row = kernel.ptr<double>(first + lane);
        // Placement wraps around the row: with n = 8 and offsetX = 7, three kernel columns land at
        // 7, 0 and 1. The 64-bit sum cannot overflow.
        for (int j = 0; j < kernel.cols; ++j)
            buffer[(static_cast<std::int64_t>(j) + offsetX) % n].re[lane] = row[j];
    }
    plan.forwardToDigitOrder(buffer);
    const int* positions = plan.positions().data();
    for (int u = 0; u < bins; ++u) {
        // The transform leaves its output in digit order, so bin u has to be looked up through
        // positions.
        const Lanes& bin = buffer[positions[u]];
        const int block = u / kKernelOtfBins, column = u % kKernelOtfBins;
        for (int lane = 0; lane < count; ++lane) {
            float* entry = values.ptr<float>(block * rows + first + lane);
            entry[column] = static_cast<float>(bin.re[lane]);
            entry[column + kKernelOtfBins] = static_cast<float>(bin.im[lane]);
        }
    }
}

// One block's column transforms, kLanes bins at a time: the kernel rows'
// bins placed down the column, transformed, stored over the block's rows.
void columnSpectra(int block, int kernelRows, int offsetY, const Plan& plan, Lanes* buffer,
                   cv::Mat& values)
{
    const int rows = plan.length();
    const int* positions = plan.positions().data();
    for (int part = 0; part < kKernelOtfBins; part += kLanes) {
        // The buffer still holds the previous part's output, and the rows the kernel does not
        // cover must enter the transform as zeros.
        std::fill(buffer, buffer + rows, Lanes{});
        for (int i = 0; i < kernelRows; ++i) {
            const float* entry = values.ptr<float>(block * rows + i) + part;
            Lanes& z = buffer[(static_cast<std::int64_t>(i) + offsetY) % rows];
            for (int l = 0; l < kLanes; ++l) {
                z.re[l] = entry[l];
                z.im[l] = entry[l + kKernelOtfBins];
            }
        }
        plan.forwardToDigitOrder(buffer);
        // Storing over the input works because this part's kernel rows are already in the buffer,
        // and only this part's columns are written, so later parts still find their row spectra.
        for (int v = 0; v < rows; ++v) {
            const Lanes& z = buffer[positions[v]];
            float* entry = values.ptr<float>(block * rows + v) + part;
            for (int l = 0; l < kLanes; ++l) {
                entry[l] = static_cast<float>(z.re[l]);
                entry[l + kKernelOtfBins] = static_cast<float>(z.im[l]);
            }
        }
    }
}

}  // namespace

KernelOtf kernelOtf(const cv::Mat& kernel, cv::Size size)
{
    CV_Assert(kernel.type() == CV_64FC1 && !kernel.empty());
    checkPsfFits(kernel.size(), size);
    const cv::Point offset = psfPlacement(kernel.size(), size);
    // The kernel is real, so the remaining bins are conjugates of these: width 8 needs bins 0 to
    // 4.
    const int bins = size.width / 2 + 1, blocks = blocksOf(bins);
    KernelOtf otf;
    otf.size = size;
    // The zeros matter in the last block: the row pass skips columns past the last bin, and they
    // must transform to 0.
    otf.values = cv::Mat::zeros(blocks * size.height, 2 * kKernelOtfBins, CV_32FC1);
    const auto across = dft::sharedPlan<double>(size.width);
    parallel::forEachStripe((kernel.rows + kLanes - 1) / kLanes, [&](const cv::Range& r) {
        // Each stripe has its own buffer, as the transforms work in place.
        std::vector<Lanes> buffer(across->bufferLength());
        for (int unit = r.start; unit < r.end; ++unit)
            rowSpectra(kernel, unit * kLanes, offset.x, *across, bins, size.height, buffer.data(),
                       otf.values);
    });
    const auto down = dft::sharedPlan<double>(size.height);
    parallel::forEachStripe(blocks, [&](const cv::Range& r) {
        std::vector<Lanes> buffer(down->bufferLength());
        for (int block = r.start; block < r.end; ++block)
            columnSpectra(block, kernel.rows, offset.y, *down, buffer.data(), otf.values);
    });
    return otf;
}

}  // namespace sorvel::wiener
