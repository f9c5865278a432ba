#include "psf/lattice_harmonics.h"

#include <cmath>

#include "parallel/stripes.h"

namespace sorvel::psf {

namespace {

using complexd = std::complex<double>;

// The taper along one side: Hann over [0, n), never quite 0 at the ends.
std::vector<double> hann(int n)
{
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i)
        w[i] = 0.5 - 0.5 * std::cos(2.0 * CV_PI * (i + 0.5) / n);
    return w;
}

// Per row of the window, in row order: sums of weight * value * e^{-i k phi}
// (and, for the fundamental's slope, the same times x and y from the
// centre), then added up in row order, so threads never change the result.
struct Sums {
    std::vector<complexd> h;  // k = 0..count
    complexd x = 0.0, y = 0.0;
    double weight = 0.0, squares = 0.0;
};

Sums taperedSums(const ScenePixels& scene, cv::Rect window, const LatticeWave& wave, int count,
                 bool slopes, int rowStep)
{
    const std::vector<double> across = hann(window.width), down = hann(window.height);
    const double cx = window.x + 0.5 * (window.width - 1), cy = window.y + 0.5 * (window.height - 1);
    const int rows = (window.height + rowStep - 1) / rowStep;
    std::vector<Sums> perRow(rows);
    parallel::forEachStripe(rows, [&](const cv::Range& r) {
        std::vector<complexd> power(static_cast<std::size_t>(count) + 1);
        for (int j = r.start; j < r.end; ++j) {
            const int y = window.y + j * rowStep;
            const double wy = down[j * rowStep];
            const ScenePixels::Row row = scene.row(y);
            Sums& s = perRow[j];
            s.h.assign(static_cast<std::size_t>(count) + 1, 0.0);
            const double dy = y - cy;
            // e^{-i phi} along the row by a rotation per pixel, restarted
            // every 64 pixels from the exact value so that no error builds up.
            const complexd step = std::polar(1.0, -2.0 * CV_PI * wave.frequency.x);
            complexd e = 0.0;
            for (int i = 0; i < window.width; ++i) {
                const int x = window.x + i;
                const double dx = x - cx;
                if (i % 64 == 0)
                    e = std::polar(1.0, -2.0 * CV_PI * (wave.frequency.x * dx + wave.frequency.y * dy));
                const double w = wy * across[i];
                const double v = w * row[x];
                s.weight += w;
                s.squares += w * w;
                complexd p = v;
                for (int k = 0; k <= count; ++k) {
                    s.h[k] += p;
                    p *= e;
                }
                if (slopes) {
                    const complexd first = v * e;
                    s.x += dx * first;
                    s.y += dy * first;
                }
                e *= step;
            }
        }
    });
    Sums total;
    total.h.assign(static_cast<std::size_t>(count) + 1, 0.0);
    for (const Sums& s : perRow) {
        for (int k = 0; k <= count; ++k)
            total.h[k] += s.h[k];
        total.x += s.x;
        total.y += s.y;
        total.weight += s.weight;
        total.squares += s.squares;
    }
    return total;
}

// The taper's variance of x and of y about the window's centre.
double taperVariance(int n)
{
    const std::vector<double> w = hann(n);
    double sum = 0.0, moment = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = i - 0.5 * (n - 1);
        sum += w[i];
        moment += w[i] * d * d;
    }
    return moment / sum;
}

}  // namespace

RefinedWave refineWave(const ScenePixels& scene, cv::Rect window, LatticeWave wave, double least)
{
    const double varX = taperVariance(window.width), varY = taperVariance(window.height);
    RefinedWave refined{wave, 0.0, 0.0};
    for (int iteration = 0; iteration < 3; ++iteration) {
        const Sums s = taperedSums(scene, window, refined.wave, 1, true, 2);
        const complexd h = s.h[1];
        refined.fundamental = std::abs(h) / s.weight;
        refined.unitDeviation = std::sqrt(s.squares / 2.0) / s.weight;
        if (!(refined.fundamental > least * refined.unitDeviation))
            break;
        // With the true wave off by delta, the sums' phase runs as
        // 2 pi delta . r across the window: the slopes over the sum are
        // i 2 pi delta times the taper's variance.
        refined.wave.frequency.x += std::imag(s.x / h) / (2.0 * CV_PI * varX);
        refined.wave.frequency.y += std::imag(s.y / h) / (2.0 * CV_PI * varY);
    }
    return refined;
}

LatticeHarmonics latticeHarmonics(const ScenePixels& scene, cv::Rect window,
                                  const LatticeWave& first, const LatticeWave& second, int most,
                                  double highest, double noise)
{
    LatticeHarmonics out;
    for (int k1 = 0; k1 <= most; ++k1)
        for (int k2 = -most; k2 <= most; ++k2) {
            if (k1 == 0 && k2 <= 0)
                continue;
            const cv::Point2d f = k1 * first.frequency + k2 * second.frequency;
            if (std::abs(f.x) < highest && std::abs(f.y) < highest)
                out.harmonics.push_back({k1, k2, f, 0.0});
        }
    const std::size_t count = out.harmonics.size();
    const std::vector<double> across = hann(window.width), down = hann(window.height);
    const double cx = window.x + 0.5 * (window.width - 1), cy = window.y + 0.5 * (window.height - 1);
    // Per row, in row order, then added up in row order.
    std::vector<std::vector<complexd>> perRow(window.height);
    std::vector<double> weights(window.height), squares(window.height);
    parallel::forEachStripe(window.height, [&](const cv::Range& r) {
        std::vector<complexd> one(most + 1), two(2 * most + 1);
        for (int j = r.start; j < r.end; ++j) {
            const int y = window.y + j;
            const double dy = y - cy, wy = down[j];
            const ScenePixels::Row row = scene.row(y);
            std::vector<complexd>& sums = perRow[j];
            sums.assign(count, 0.0);
            for (int i = 0; i < window.width; ++i) {
                const double dx = window.x + i - cx, w = wy * across[i];
                const double v = w * row[window.x + i];
                weights[j] += w;
                squares[j] += w * w;
                // The waves' powers at this pixel: e1^k1 and e2^k2.
                const complexd e1 = std::polar(1.0, -2.0 * CV_PI * (first.frequency.x * dx + first.frequency.y * dy));
                const complexd e2 = std::polar(1.0, -2.0 * CV_PI * (second.frequency.x * dx + second.frequency.y * dy));
                one[0] = 1.0;
                for (int k = 1; k <= most; ++k)
                    one[k] = one[k - 1] * e1;
                two[most] = 1.0;
                for (int k = 1; k <= most; ++k) {
                    two[most + k] = two[most + k - 1] * e2;
                    two[most - k] = std::conj(two[most + k]);
                }
                for (std::size_t h = 0; h < count; ++h) {
                    const Harmonic& m = out.harmonics[h];
                    sums[h] += v * one[m.k1] * two[most + m.k2];
                }
            }
        }
    });
    double weight = 0.0, square = 0.0;
    for (int j = 0; j < window.height; ++j) {
        for (std::size_t h = 0; h < count; ++h)
            out.harmonics[h].value += perRow[j][h];
        weight += weights[j];
        square += squares[j];
    }
    for (Harmonic& h : out.harmonics)
        h.value /= weight;
    out.deviation = noise * std::sqrt(square / 2.0) / weight;
    return out;
}

}  // namespace sorvel::psf
