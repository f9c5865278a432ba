/*
 * Turns a DFT of prime length p into a cyclic convolution by reordering its non-zero indices as
 * powers of a primitive root. The constructor prepares the index tables, the first pass's roots
 * and a kernel spectrum per direction. Each transform then gathers its input into scratch,
 * convolves there and scatters the result, with element 0 handled apart. Both index tables must
 * come from the same root, or the convolution's indices no longer match.
 */
#include <cstdint>

#include <opencv2/core.hpp>

#include "dft/prime_dft.h"

namespace sorvel::dft {

namespace {

std::vector<int> primeFactors(int n)
{
    std::vector<int> out;
    for (int f = 2; static_cast<std::int64_t>(f) * f <= n; ++f)
        if (n % f == 0) {
            out.push_back(f);
            while (n % f == 0)
                n /= f;
        }
    // What remains has no factor up to its square root, so it is prime: 12 yields 2, then leaves
    // 3.
    if (n > 1)
        out.push_back(n);
    return out;
}

int powMod(std::int64_t base, std::int64_t e, std::int64_t p)
{
    // Both factors stay below p, an int, so 64 bits hold every product.
    std::int64_t r = 1;
    base %= p;
    for (; e > 0; e >>= 1, base = base * base % p)
        if (e & 1)
            r = r * base % p;
    return static_cast<int>(r);
}

// Smallest g whose powers run through every non-zero residue mod p.
int primitiveRoot(int p)
{
    const std::vector<int> factors = primeFactors(p - 1);
    for (int g = 2;; ++g) {
        bool generates = true;
        // The order of g divides p - 1, so it is full unless some (p - 1) / f power is already 1.
        // For p = 7, 2 fails as 2^3 = 8 = 1, while 3 passes with 3^3 = 6 and 3^2 = 2.
        for (int f : factors)
            generates = generates && powMod(g, (p - 1) / f, p) != 1;
        if (generates)
            return g;
    }
}

// g^-q mod p for q < p - 1.
std::vector<int> scatterOf(int p)
{
    // By Fermat g^(p - 2) is the inverse of g for prime p: for p = 7, 3^5 = 5 and 3 * 5 = 1.
    const int gInverse = powMod(primitiveRoot(p), p - 2, p);
    std::vector<int> scatter(p - 1);
    std::int64_t down = 1;
    for (int q = 0; q < p - 1; ++q) {
        scatter[q] = static_cast<int>(down);
        down = down * gInverse % p;
    }
    return scatter;
}

// DFT of exp(-+2 pi i scatter[s] / p) over s, divided by its length.
std::vector<Complex<double>> raderKernel(int p, bool inverse)
{
    const std::vector<int> scatter = scatterOf(p);
    const int n = p - 1;
    cv::Mat b(1, n, CV_64FC2);
    auto* v = b.ptr<cv::Vec2d>();
    for (int s = 0; s < n; ++s) {
        const Complex<double> w = unitRoot(scatter[s], p);
        v[s] = cv::Vec2d(w.re, inverse ? -w.im : w.im);
    }
    // Size and type stay the same, so the result lands in b's own memory and v remains valid.
    cv::dft(b, b);
    std::vector<Complex<double>> out(n);
    for (int k = 0; k < n; ++k)
        out[k] = {v[k][0] / n, v[k][1] / n};
    return out;
}

}  // namespace

template <class T>
Rader<T>::Rader(int p, InstructionSet set)
    : p_(p), kernels_(&kernelsOf<T>(set)), gather_(p - 1), scatter_(scatterOf(p)),
      roots_((p - 1) / 2),
      convolution_(p - 1, raderKernel(p, false), raderKernel(p, true), set)
{
    const int g = primitiveRoot(p);
    std::int64_t up = 1;
    for (int r = 0; r < p - 1; ++r) {
        gather_[r] = static_cast<int>(up);
        up = up * g % p;
    }
    for (int i = 0; i < (p - 1) / 2; ++i) {
        const Complex<double> w = unitRoot(i, p - 1);
        roots_[i] = {static_cast<T>(w.re), static_cast<T>(w.im)};
    }
}

// a[r] = x[g^r]; c = a (*) b with b[s] = root^(g^-s); X[g^-q] = x[0] + c[q]
// and X[0] = x[0] + sum a, the convolution's spectrum at 0. The first pass
// gathers a, the last scatters X.
template <class T>
void Rader<T>::apply(bool forward, const Lanes<T>* in, std::ptrdiff_t inStride, Lanes<T>* out,
                     std::ptrdiff_t outStride, const Complex<T>* twiddles,
                     std::ptrdiff_t twiddleStride, Lanes<T>* scratch) const
{
    const int half = (p_ - 1) / 2;
    // Copied first, since out may alias in and x[0] is needed until the last pass.
    const Lanes<T> x0 = in[0];
    // The inverse takes the stage's twiddles here, before the convolution, the forward transform
    // in scatterOut.
    kernels_->gatherIn(in, inStride, scratch, gather_.data(), roots_.data(), half,
                       forward ? nullptr : twiddles, twiddleStride);
    Lanes<T> sum;
    convolution_.run(forward, scratch, &sum);
    for (int l = 0; l < kLanes<T>; ++l) {
        sum.re[l] += x0.re[l];
        sum.im[l] += x0.im[l];
    }
    out[0] = sum;
    kernels_->scatterOut(scratch, x0, out, outStride, scatter_.data(), roots_.data(), half,
                         forward ? twiddles : nullptr, twiddleStride);
}

template <class T>
void Rader<T>::applyInBuffer(bool forward, Lanes<T>* buffer) const
{
    // The scratch starts behind the p data elements and takes p - 1 more, which makes up
    // bufferLength().
    apply(forward, buffer, 1, buffer, 1, nullptr, 0, buffer + p_);
}

template class Rader<float>;
template class Rader<double>;

}  // namespace sorvel::dft
