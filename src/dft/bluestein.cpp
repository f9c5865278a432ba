#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "dft/prime_dft.h"

namespace sorvel::dft {

namespace {

// exp(-i pi k^2 / p) with k^2 reduced modulo 2p first, so the angle stays
// below 2 pi and keeps its precision for large k; (2p)^2 fits 64 unsigned
// bits for every int p.
Complex<double> chirpAt(std::uint64_t k, std::uint64_t p)
{
    const std::uint64_t phase = (k % (2 * p)) * (k % (2 * p)) % (2 * p);
    const double angle = -std::acos(-1.0) * static_cast<double>(phase) / static_cast<double>(p);
    return {std::cos(angle), std::sin(angle)};
}

Complex<double> product(const Complex<double>& a, const Complex<double>& b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

Complex<double> conjugate(const Complex<double>& a)
{
    return {a.re, -a.im};
}

// DFT of the chirp c wrapped onto length m (k and m - k both hold c[k]),
// divided by m.
std::vector<Complex<double>> convolutionKernel(const std::vector<Complex<double>>& c, int m)
{
    cv::Mat b = cv::Mat::zeros(1, m, CV_64FC2);
    auto* v = b.ptr<cv::Vec2d>();
    for (std::size_t k = 0; k < c.size(); ++k) {
        v[k] = cv::Vec2d(c[k].re, c[k].im);
        if (k > 0)
            v[m - k] = v[k];
    }
    cv::dft(b, b);
    std::vector<Complex<double>> out(m);
    for (int k = 0; k < m; ++k)
        out[k] = {v[k][0] / m, v[k][1] / m};
    return out;
}

template <class T>
std::vector<Complex<T>> rounded(const std::vector<Complex<double>>& v)
{
    std::vector<Complex<T>> out(v.size());
    for (std::size_t k = 0; k < v.size(); ++k)
        out[k] = {static_cast<T>(v[k].re), static_cast<T>(v[k].im)};
    return out;
}

struct Chirps {
    std::vector<Complex<double>> forward, inverse;
};

Chirps chirps(int p)
{
    Chirps c{std::vector<Complex<double>>(p), std::vector<Complex<double>>(p)};
    for (int k = 0; k < p; ++k) {
        c.forward[k] = chirpAt(k, p);
        c.inverse[k] = conjugate(c.forward[k]);
    }
    return c;
}

}  // namespace

// Forward: a = x w, b = a (*) conj(w), X = w b; the inverse takes conj(w)
// throughout. a is zero from p on and only b[0, p) is wanted, so the first
// radix-2 pass of the convolution reads half its inputs and the last
// computes half its outputs: both fold in the chirp, the first its root
// exp(-2 pi i j / m), the last its conjugate.
template <class T>
Bluestein<T>::Bluestein(int p, InstructionSet set)
    : p_(p), kernels_(&kernelsOf<T>(set)),
      convolution_(dft::convolutionLength(p),
                   convolutionKernel(chirps(p).inverse, dft::convolutionLength(p)),
                   convolutionKernel(chirps(p).forward, dft::convolutionLength(p)), set)
{
    const int m = convolution_.length();
    const Chirps c = chirps(p);
    const std::vector<Complex<double>>* chirp[2] = {&c.inverse, &c.forward};
    for (int f = 0; f < 2; ++f) {
        std::vector<Complex<double>> in(p), out(p);
        for (int k = 0; k < p; ++k) {
            const Complex<double> w = unitRoot(k, m);
            in[k] = product((*chirp[f])[k], w);
            out[k] = product((*chirp[f])[k], conjugate(w));
        }
        chirp_[f] = rounded<T>(*chirp[f]);
        inHigh_[f] = rounded<T>(in);
        outHigh_[f] = rounded<T>(out);
    }
}

template <class T>
void Bluestein<T>::apply(bool forward, const Lanes<T>* in, std::ptrdiff_t inStride, Lanes<T>* out,
                         std::ptrdiff_t outStride, const Complex<T>* twiddles,
                         std::ptrdiff_t twiddleStride, Lanes<T>* scratch) const
{
    const int half = convolution_.length() / 2;
    kernels_->chirpIn(in, inStride, scratch, chirp_[forward].data(), inHigh_[forward].data(), p_,
                      half, forward ? nullptr : twiddles, twiddleStride);
    convolution_.run(forward, scratch, nullptr);
    kernels_->chirpOut(scratch, out, outStride, chirp_[forward].data(), outHigh_[forward].data(),
                       p_, half, forward ? twiddles : nullptr, twiddleStride);
}

template <class T>
void Bluestein<T>::applyInBuffer(bool forward, Lanes<T>* buffer) const
{
    apply(forward, buffer, 1, buffer, 1, nullptr, 0, buffer);
}

template class Bluestein<float>;
template class Bluestein<double>;

}  // namespace sorvel::dft
