// DFTs of a large prime length p, done as one cyclic convolution by smooth
// transforms: Rader's when p - 1 splits into direct radices (length p - 1),
// Bluestein's chirp-z otherwise (a smooth length m >= 2p - 1). Each is a
// stage of a mixed-radix ComplexDft, called once per group of p strided
// elements.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "dft/complex_dft.h"
#include "dft/lanes.h"

namespace sorvel::dft {

class PrimeDft {
public:
    virtual ~PrimeDft() = default;

    // Lanes elements of scratch that apply needs.
    virtual std::size_t scratchLength() const = 0;

    // Reads x[j] = in[j * inStride] for j < p and writes X[k] to
    // out[k * outStride], X[k] for k >= 1 first multiplied by the stage root
    // twiddle[(k - 1) * twiddleStride] (conjugated for the inverse) unless
    // twiddle is null. in and out may alias.
    virtual void apply(bool forward, const Lanes* in, std::ptrdiff_t inStride, Lanes* out,
                       std::ptrdiff_t outStride, const cv::Vec2d* twiddle,
                       std::ptrdiff_t twiddleStride, Lanes* scratch) const = 0;
};

// The cheaper of the two for prime p (> kLargestDirectPrime), its inner
// transforms on `set`.
std::unique_ptr<PrimeDft> makePrimeDft(int p, InstructionSet set);

// Bluestein's convolution length for prime p: the m >= 2p - 1 made of 2, 3,
// 5 and 7 that costs least by the plan's cost model.
int convolutionLength(int p);

// Bluestein: X[k] = w[k] sum_j (x[j] w[j]) conj(w[k - j]), w[k] = exp(-i pi k^2 / p),
// the sum a cyclic convolution of length m.
class Bluestein final : public PrimeDft {
public:
    Bluestein(int p, InstructionSet set);
    int convolutionLength() const { return m_; }
    std::size_t scratchLength() const override { return m_ + inner_.scratchLength(); }
    void apply(bool forward, const Lanes* in, std::ptrdiff_t inStride, Lanes* out,
               std::ptrdiff_t outStride, const cv::Vec2d* twiddle, std::ptrdiff_t twiddleStride,
               Lanes* scratch) const override;

private:
    template <bool Forward>
    void transform(const Lanes* in, std::ptrdiff_t inStride, Lanes* out, std::ptrdiff_t outStride,
                   const cv::Vec2d* twiddle, std::ptrdiff_t twiddleStride, Lanes* scratch) const;

    int p_;
    int m_;
    const KernelTable* kernels_;
    ComplexDft inner_;
    std::vector<cv::Vec2d> chirp_;    // p: w[k]
    std::vector<cv::Vec2d> kernelF_;  // m: DFT of the wrapped conj(w), divided by m
    std::vector<cv::Vec2d> kernelI_;  // m: the same for w (inverse transform)
};

// Rader: with g a primitive root mod p, X[0] = sum x, and
// X[g^-q] = x[0] + sum_r x[g^r] exp(-2 pi i g^(r - q) / p), a cyclic
// convolution of length p - 1.
class Rader final : public PrimeDft {
public:
    Rader(int p, InstructionSet set);
    std::size_t scratchLength() const override { return (p_ - 1) + inner_.scratchLength(); }
    void apply(bool forward, const Lanes* in, std::ptrdiff_t inStride, Lanes* out,
               std::ptrdiff_t outStride, const cv::Vec2d* twiddle, std::ptrdiff_t twiddleStride,
               Lanes* scratch) const override;

private:
    template <bool Forward>
    void transform(const Lanes* in, std::ptrdiff_t inStride, Lanes* out, std::ptrdiff_t outStride,
                   const cv::Vec2d* twiddle, std::ptrdiff_t twiddleStride, Lanes* scratch) const;

    int p_;
    const KernelTable* kernels_;
    ComplexDft inner_;
    std::vector<int> gather_;         // p - 1: g^r mod p
    std::vector<int> scatter_;        // p - 1: g^-q mod p
    std::vector<cv::Vec2d> kernelF_;  // p - 1: DFT of exp(-2 pi i g^-s / p), divided by p - 1
    std::vector<cv::Vec2d> kernelI_;  // p - 1: the same for the conjugate roots
};

}  // namespace sorvel::dft
