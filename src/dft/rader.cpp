#include <cmath>
#include <cstdint>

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
    if (n > 1)
        out.push_back(n);
    return out;
}

int powMod(std::int64_t base, std::int64_t e, std::int64_t p)
{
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
        for (int f : factors)
            generates = generates && powMod(g, (p - 1) / f, p) != 1;
        if (generates)
            return g;
    }
}

// DFT of exp(-+2 pi i scatter[s] / p) over s, divided by its length.
std::vector<cv::Vec2d> raderKernel(const std::vector<int>& scatter, int p, bool inverse)
{
    const int n = static_cast<int>(scatter.size());
    cv::Mat b(1, n, CV_64FC2);
    auto* v = b.ptr<cv::Vec2d>();
    for (int s = 0; s < n; ++s) {
        const double angle = -2.0 * std::acos(-1.0) * scatter[s] / p;
        v[s] = cv::Vec2d(std::cos(angle), inverse ? -std::sin(angle) : std::sin(angle));
    }
    cv::dft(b, b);
    std::vector<cv::Vec2d> out(n);
    for (int k = 0; k < n; ++k)
        out[k] = v[k] / n;
    return out;
}

}  // namespace

Rader::Rader(int p, InstructionSet set)
    : p_(p), kernels_(&kernelsOf(set)), inner_(p - 1, set), gather_(p - 1), scatter_(p - 1)
{
    const int g = primitiveRoot(p);
    const int gInverse = powMod(g, p - 2, p);
    std::int64_t up = 1, down = 1;
    for (int r = 0; r < p - 1; ++r) {
        gather_[r] = static_cast<int>(up);
        scatter_[r] = static_cast<int>(down);
        up = up * g % p;
        down = down * gInverse % p;
    }
    kernelF_ = raderKernel(scatter_, p, false);
    kernelI_ = raderKernel(scatter_, p, true);
}

void Rader::apply(bool forward, const Lanes* in, std::ptrdiff_t inStride, Lanes* out,
                  std::ptrdiff_t outStride, const cv::Vec2d* twiddle, std::ptrdiff_t twiddleStride,
                  Lanes* scratch) const
{
    if (forward)
        transform<true>(in, inStride, out, outStride, twiddle, twiddleStride, scratch);
    else
        transform<false>(in, inStride, out, outStride, twiddle, twiddleStride, scratch);
}

// a[r] = x[g^r]; c = a (*) b with b[s] = root^(g^-s); X[g^-q] = x[0] + c[q]
// and X[0] = x[0] + sum a = x[0] + A[0]. The inverse takes the conjugate
// roots. The inner transforms leave their results where their passes end,
// in a or in the ping-pong buffer after it, and are read from there.
template <bool Forward>
void Rader::transform(const Lanes* in, std::ptrdiff_t inStride, Lanes* out,
                      std::ptrdiff_t outStride, const cv::Vec2d* twiddle,
                      std::ptrdiff_t twiddleStride, Lanes* scratch) const
{
    const int n = p_ - 1;
    Lanes* a = scratch;
    Lanes* pingPong = scratch + n;
    Lanes* rest = pingPong + inner_.pingPongLength();
    const Lanes x0 = in[0];
    for (int r = 0; r < n; ++r)
        a[r] = in[gather_[r] * inStride];
    Lanes* spectrum = inner_.forwardAnywhere(a, pingPong, rest);
    const Lanes sum = x0 + spectrum[0];
    const std::vector<cv::Vec2d>& kernel = Forward ? kernelF_ : kernelI_;
    kernels_->rootProducts[true](spectrum, 1, spectrum, 1, kernel.data(), 1, n);
    const Lanes* c = inner_.inverseAnywhere(spectrum, spectrum == a ? pingPong : a, rest);
    out[0] = sum;
    for (int q = 0; q < n; ++q) {
        const int k = scatter_[q];
        Lanes y = x0 + c[q];
        if (twiddle != nullptr) {
            const cv::Vec2d w = twiddle[(k - 1) * twiddleStride];
            y = twiddled<Forward>(y, w[0], w[1]);
        }
        out[k * outStride] = y;
    }
}

}  // namespace sorvel::dft
