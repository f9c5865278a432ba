#include "wiener/noise_to_signal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::wiener {

namespace {

// Small crops, many of them: the spectrum of a lattice is a few lines, and
// averaging over places steadies it more than a longer transform would.
constexpr int kMostCropSide = 128;
constexpr int kLeastCropSide = 16;
constexpr int kMostCropsPerAxis = 3;
constexpr int kBins = 24;  // radial, of equal widths in log |f|
// Bins below this many of the crop's frequency steps hold the window's
// own spectrum more than the image's.
constexpr double kLowestSteps = 3.0;
// A bin counts where the blurred power stands this far above the noise's
// and the PSF passes this much power.
constexpr double kSignalOverNoise = 3.0;
constexpr double kLeastTransfer = 1e-3;
// A signal whose spectrum falls slower than this (scenes fall as 1.8 to
// 5) is the PSF's doing: it passes less than the image shows, as a PSF
// wider than the image's blur does (the blur table's often is), and the
// signal read through it is far too strong at high frequencies. The
// constant K the table was made with is used instead.
constexpr double kLeastExponent = 1.0, kMostExponent = 5.0;
constexpr WienerNoise kPsfTooWide{0.01, 0.0};
// Where the fit cannot tell the slope: that of a scene of sharp edges.
constexpr double kEdgeExponent = 2.0;
// Where no frequency shows the signal above the noise.
constexpr WienerNoise kNoSignal{1.0, 0.0};

// Up to kMostCropsPerAxis along each axis, spread evenly over the image.
std::vector<cv::Rect> cropsOf(cv::Size size, int side)
{
    auto place = [side](int length) {
        const int count = std::clamp(length / side, 1, kMostCropsPerAxis);
        std::vector<int> at;
        for (int i = 0; i < count; ++i)
            at.push_back(static_cast<int>(static_cast<std::int64_t>(length - side) * (2 * i + 1) / (2 * count)));
        return at;
    };
    std::vector<cv::Rect> crops;
    for (const int y : place(size.height))
        for (const int x : place(size.width))
            crops.emplace_back(x, y, side, side);
    return crops;
}

std::vector<double> hannWindow(int n)
{
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i)
        w[i] = 0.5 - 0.5 * std::cos(2.0 * CV_PI * (i + 0.5) / n);
    return w;
}

// The DTFT of `p` at u / n cycles per pixel, u in [0, n), times `gain`;
// `turns` holds exp(-2 pi i t / n) for t in [0, n).
std::vector<std::complex<double>> profileSpectrum(const std::vector<double>& p, double gain,
                                                  const std::vector<std::complex<double>>& turns)
{
    const std::size_t n = turns.size();
    std::vector<std::complex<double>> d(n);
    for (std::size_t u = 0; u < n; ++u) {
        std::complex<double> s = 0.0;
        for (std::size_t j = 0; j < p.size(); ++j)
            s += p[j] * turns[u * j % n];
        d[u] = gain * s;
    }
    return d;
}

// |H|^2 at the crop's frequencies, row v, column u: n x n, row-major.
std::vector<double> transferPower(const psf::SeparablePsf& psf, int n)
{
    std::vector<std::complex<double>> turns(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t)
        turns[static_cast<std::size_t>(t)] = std::polar(1.0, -2.0 * CV_PI * t / n);
    std::vector<std::vector<std::complex<double>>> across, down;
    for (const psf::SeparableTerm& t : psf.terms) {
        across.push_back(profileSpectrum(t.across, 1.0, turns));
        down.push_back(profileSpectrum(t.down, t.amplitude, turns));
    }
    std::vector<double> power(static_cast<std::size_t>(n) * n);
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
            std::complex<double> h = 0.0;
            for (std::size_t t = 0; t < across.size(); ++t)
                h += across[t][u] * down[t][v];
            power[static_cast<std::size_t>(v) * n + u] = std::norm(h);
        }
    return power;
}

struct Bin {
    double blurred = 0.0, transfer = 0.0, frequency = 0.0, count = 0.0;
};

// The squared radial frequency of (u, v) in an n-point crop.
double squaredFrequency(int u, int v, int n)
{
    const double fx = static_cast<double>(u <= n / 2 ? u : u - n) / n;
    const double fy = static_cast<double>(v <= n / 2 ? v : v - n) / n;
    return fx * fx + fy * fy;
}

// The radial bin of every frequency of the crop, -1 below the lowest: by
// the bins' squared edges.
std::vector<int> binsOf(int n)
{
    const double lowest = kLowestSteps / n, highest = 0.5 * std::sqrt(2.0);
    std::vector<double> edges(kBins);  // the lower edge of each bin, squared
    for (int b = 0; b < kBins; ++b) {
        const double f = lowest * std::pow(highest / lowest, static_cast<double>(b) / kBins);
        edges[static_cast<std::size_t>(b)] = f * f;
    }
    std::vector<int> bin(static_cast<std::size_t>(n) * n);
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
            const double f2 = squaredFrequency(u, v, n);
            bin[static_cast<std::size_t>(v) * n + u] =
                static_cast<int>(std::upper_bound(edges.begin(), edges.end(), f2) - edges.begin()) - 1;
        }
    return bin;
}

// What every crop shares: its window, its frequencies' bins, |H|^2 there.
struct CropPlan {
    int side = 0;
    std::vector<double> window, transfer;
    std::vector<int> bin;
};

// The crop's power spectrum, windowed, without its mean and over the
// window's power (so white noise of sigma reads sigma^2), into the bins.
std::vector<Bin> cropBins(const psf::ScenePixels& scene, cv::Rect crop, const CropPlan& plan)
{
    const int n = plan.side;
    cv::Mat values(n, n, CV_32FC1);
    double mean = 0.0;
    for (int y = 0; y < n; ++y) {
        const psf::ScenePixels::Row row = scene.row(crop.y + y);
        float* out = values.ptr<float>(y);
        for (int x = 0; x < n; ++x) {
            out[x] = row[crop.x + x];
            mean += out[x];
        }
    }
    mean /= static_cast<double>(n) * n;
    double windowPower = 0.0;
    for (int y = 0; y < n; ++y) {
        float* out = values.ptr<float>(y);
        for (int x = 0; x < n; ++x) {
            const double w = plan.window[y] * plan.window[x];
            out[x] = static_cast<float>((out[x] - mean) * w);
            windowPower += w * w;
        }
    }
    cv::Mat spectrum;
    cv::dft(values, spectrum, cv::DFT_COMPLEX_OUTPUT);
    std::vector<Bin> bins(kBins);
    for (int v = 0; v < n; ++v) {
        const cv::Vec2f* row = spectrum.ptr<cv::Vec2f>(v);
        for (int u = 0; u < n; ++u) {
            const std::size_t at = static_cast<std::size_t>(v) * n + u;
            const int b = plan.bin[at];
            if (b < 0)
                continue;
            const double re = row[u][0], im = row[u][1];
            Bin& bin = bins[static_cast<std::size_t>(b)];
            bin.blurred += (re * re + im * im) / windowPower;
            bin.transfer += plan.transfer[at];
            bin.count += 1.0;
        }
    }
    return bins;
}

// The bins of every crop, each crop computed apart and summed in order.
std::vector<Bin> imageBins(const psf::ScenePixels& scene, const psf::SeparablePsf& psf, int side)
{
    CropPlan plan;
    plan.side = side;
    plan.window = hannWindow(side);
    plan.transfer = transferPower(psf, side);
    plan.bin = binsOf(side);
    const std::vector<cv::Rect> crops = cropsOf({scene.cols(), scene.rows()}, side);
    std::vector<std::vector<Bin>> perCrop(crops.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(crops.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            perCrop[static_cast<std::size_t>(i)] = cropBins(scene, crops[static_cast<std::size_t>(i)], plan);
    });
    std::vector<Bin> bins(kBins);
    for (const std::vector<Bin>& c : perCrop)
        for (int b = 0; b < kBins; ++b) {
            bins[b].blurred += c[b].blurred;
            bins[b].transfer += c[b].transfer;
            bins[b].count += c[b].count;
        }
    // The bins' mean frequencies, the same for every crop.
    std::vector<double> frequency(kBins, 0.0), count(kBins, 0.0);
    for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u) {
            const int b = plan.bin[static_cast<std::size_t>(v) * side + u];
            if (b < 0)
                continue;
            frequency[b] += std::sqrt(squaredFrequency(u, v, side));
            count[b] += 1.0;
        }
    for (int b = 0; b < kBins; ++b)
        bins[b].frequency = count[b] > 0.0 ? frequency[b] / count[b] : 0.0;
    return bins;
}

}  // namespace

WienerNoise chooseNoiseToSignal(const psf::ScenePixels& scene, const psf::SeparablePsf& psf,
                                double sigma)
{
    const int side = std::min({kMostCropSide, scene.cols(), scene.rows()}) / 2 * 2;
    if (side < kLeastCropSide)
        return kNoSignal;
    const double noise = sigma * sigma;
    // Weighted least squares of log S = log c - a log |f| over the bins
    // that show the signal, each weighed by its frequencies: the fit
    // follows the many high frequencies where the weight's choice matters.
    double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (const Bin& b : imageBins(scene, psf, side)) {
        if (b.count == 0.0)
            continue;
        const double blurred = b.blurred / b.count, passed = b.transfer / b.count;
        if (!(blurred > kSignalOverNoise * noise) || !(passed > kLeastTransfer))
            continue;
        const double x = std::log(b.frequency), y = std::log((blurred - noise) / passed);
        sw += b.count;
        sx += b.count * x;
        sy += b.count * y;
        sxx += b.count * x * x;
        sxy += b.count * x * y;
    }
    if (!(sw > 0.0))
        return kNoSignal;
    const double spread = sw * sxx - sx * sx;
    const double slope = spread > 1e-9 * sw * sw ? -(sw * sxy - sx * sy) / spread : kEdgeExponent;
    if (!(slope >= kLeastExponent))
        return kPsfTooWide;
    const double a = std::min(slope, kMostExponent);
    const double logC = (sy + a * sx) / sw;  // the intercept for that slope
    return {noise / std::exp(logC), a};
}

}  // namespace sorvel::wiener
