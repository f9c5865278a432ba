#include "dft/exact_dft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace sorvel::dft {

namespace {

// Per-sample costs in nanoseconds of one complex row transform, fitted to
// measurements on a 2.45 GHz x86-64 machine (OpenCV 4.6, one thread).
// OpenCV: 8 to 15 for lengths made of 2, 3 and 5, plus about 0.5 p for every
// prime factor p > 5 (its generic butterfly visits p inputs per output).
double directCost(int n)
{
    double cost = 10.0;
    int rest = n;
    for (int p : {2, 3, 5})
        while (rest % p == 0)
            rest /= p;
    for (int p = 7; static_cast<int64_t>(p) * p <= rest; p += 2)
        while (rest % p == 0) {
            cost += 0.5 * p;
            rest /= p;
        }
    if (rest > 1)
        cost += 0.5 * rest;
    return cost;
}

// The chirp-z: 21 to 50 per sample of its smooth length m (two double
// transforms and three products), about 30 on the lengths that matter.
double chirpZCost(int n)
{
    const int m = cv::getOptimalDFTSize(2 * n - 1);
    return 30.0 * m / n;
}

// exp(-i pi k^2 / n) with k^2 reduced modulo 2n first, so the angle stays
// below 2 pi; (2n)^2 fits 64 unsigned bits for every int n.
std::complex<double> chirpAt(uint64_t k, int n)
{
    const uint64_t twoN = 2 * static_cast<uint64_t>(n);
    const uint64_t phase = (k % twoN) * (k % twoN) % twoN;
    const double angle = -std::acos(-1.0) * static_cast<double>(phase) / n;
    return {std::cos(angle), std::sin(angle)};
}

}  // namespace

bool prefersChirpZ(int n)
{
    return n > 64 && chirpZCost(n) < directCost(n);
}

ExactDft::ExactDft(int n, DftMethod method)
    : n_(n),
      chirpZ_(method == DftMethod::chirpZ || (method == DftMethod::cheapest && prefersChirpZ(n)))
{
    CV_Assert(n >= 1);
    if (!chirpZ_)
        return;

    m_ = cv::getOptimalDFTSize(2 * n - 1);
    chirp_.create(1, n, CV_64FC2);
    kernel_ = cv::Mat::zeros(1, m_, CV_64FC2);
    auto* w = chirp_.ptr<cv::Vec2d>();
    auto* b = kernel_.ptr<cv::Vec2d>();
    for (int k = 0; k < n; ++k) {
        const std::complex<double> c = chirpAt(k, n);
        w[k] = cv::Vec2d(c.real(), c.imag());
        b[k] = cv::Vec2d(c.real(), -c.imag());
        if (k > 0)
            b[m_ - k] = b[k];
    }
    cv::dft(kernel_, kernel_, 0);
    kernel_ *= 1.0 / m_;
}

void ExactDft::forward(cv::Mat& rows) const
{
    CV_Assert(rows.type() == CV_32FC2 && rows.cols == n_);
    if (chirpZ_)
        chirpZ(rows, false);
    else
        cv::dft(rows, rows, cv::DFT_ROWS);
}

void ExactDft::inverse(cv::Mat& rows) const
{
    CV_Assert(rows.type() == CV_32FC2 && rows.cols == n_);
    if (chirpZ_)
        chirpZ(rows, true);
    else
        cv::dft(rows, rows, cv::DFT_ROWS | cv::DFT_INVERSE);
}

// X[k] = w[k] sum_j (x[j] w[j]) conj(w[k - j]) with w[k] = exp(-i pi k^2 / n):
// the sum is a cyclic convolution of length m with the wrapped conjugate
// chirp. The inverse transform is conj(forward(conj(x))). The work is done
// in double precision: it costs little more than float here, the long
// transforms being bound by memory, and keeps the result closer to the exact
// DFT than OpenCV's own float transform of the same length.
void ExactDft::chirpZ(cv::Mat& rows, bool inverse) const
{
    using complexd = cv::Vec2d;
    constexpr int block = 8;
    const double sign = inverse ? -1.0 : 1.0;
    const auto* w = chirp_.ptr<complexd>();
    const auto* kernel = kernel_.ptr<complexd>();
    auto multiply = [](complexd a, complexd b) {
        return complexd(a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0]);
    };
    cv::Mat work(std::min(block, rows.rows), m_, CV_64FC2);

    for (int first = 0; first < rows.rows; first += block) {
        const int count = std::min(block, rows.rows - first);
        cv::Mat part = work.rowRange(0, count);
        for (int r = 0; r < count; ++r) {
            const auto* x = rows.ptr<cv::Vec2f>(first + r);
            auto* a = part.ptr<complexd>(r);
            for (int j = 0; j < n_; ++j)
                a[j] = multiply(complexd(x[j][0], sign * x[j][1]), w[j]);
            std::fill(a + n_, a + m_, complexd(0.0, 0.0));
        }
        cv::dft(part, part, cv::DFT_ROWS);
        for (int r = 0; r < count; ++r) {
            auto* a = part.ptr<complexd>(r);
            for (int j = 0; j < m_; ++j)
                a[j] = multiply(a[j], kernel[j]);
        }
        cv::dft(part, part, cv::DFT_ROWS | cv::DFT_INVERSE);
        for (int r = 0; r < count; ++r) {
            const auto* a = part.ptr<complexd>(r);
            auto* x = rows.ptr<cv::Vec2f>(first + r);
            for (int k = 0; k < n_; ++k) {
                const complexd v = multiply(a[k], w[k]);
                x[k] = cv::Vec2f(static_cast<float>(v[0]), static_cast<float>(sign * v[1]));
            }
        }
    }
}

}  // namespace sorvel::dft
