// DFTs of a large prime length p, done as one cyclic convolution by smooth
// transforms: Rader's when p - 1 splits into direct radices (length
// p - 1), Bluestein's chirp-z otherwise (a smooth length m >= 2p - 1).
// Each is a stage of a ComplexDft, called once per group of p strided
// elements, or the whole transform of a prime length.
//
// The convolution runs in place in one buffer: the forward passes leave
// its spectrum in digit-reversed order, where the kernel is stored in the
// same order, and the inverse passes bring it back. Its first and last
// pass are radix 2 and fold in the stage's own products (Bluestein's
// chirp, Rader's permutations) and the stage roots of the transform
// around it; the last forward pass, the kernel's product and the first
// inverse pass are one pass too.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "dft/kernel_table.h"
#include "dft/lanes.h"
#include "dft/stages.h"

namespace sorvel::dft {

template <class T>
class PrimeDft {
public:
    virtual ~PrimeDft() = default;

    // Lanes elements of scratch that apply needs.
    virtual std::size_t scratchLength() const = 0;
    // Elements of the buffer that applyInBuffer needs, the data first.
    virtual std::size_t bufferLength() const = 0;

    // Reads x[j] = in[j * inStride] for j < p and writes X[k] to
    // out[k * outStride]; in and out may alias. Unless twiddles is null,
    // the forward transform multiplies X[k], k >= 1, by
    // twiddles[(k - 1) * twiddleStride] after, and the inverse multiplies
    // x[j], j >= 1, by its conjugate before: the stage's roots in a
    // forward or an inverse pass (kernels.h).
    virtual void apply(bool forward, const Lanes<T>* in, std::ptrdiff_t inStride, Lanes<T>* out,
                       std::ptrdiff_t outStride, const Complex<T>* twiddles,
                       std::ptrdiff_t twiddleStride, Lanes<T>* scratch) const = 0;

    // The transform of buffer[0, p) in place, the rest of the buffer
    // (bufferLength() in all) as scratch.
    virtual void applyInBuffer(bool forward, Lanes<T>* buffer) const = 0;
};

// The cheaper of the two for prime p (> kLargestDirectPrime), on `set`.
template <class T>
std::unique_ptr<PrimeDft<T>> makePrimeDft(int p, InstructionSet set);

// A cyclic convolution of even length L with a fixed kernel, in place, the
// first forward and the last inverse pass (radix 2) left to the caller.
template <class T>
class CyclicConvolution {
public:
    // kernel: the convolution kernel's DFT of length L in natural order,
    // divided by L (in double); one per direction of the stage.
    CyclicConvolution(int length, const std::vector<Complex<double>>& forwardKernel,
                      const std::vector<Complex<double>>& inverseKernel, InstructionSet set);

    int length() const { return length_; }

    // After the first pass (done by the caller) up to before the last:
    // the forward passes, the kernel's product, the inverse passes. dc,
    // unless null, receives the spectrum at frequency 0.
    void run(bool forward, Lanes<T>* buffer, Lanes<T>* dc) const;

private:
    int length_;
    const KernelTable<T>* kernels_;
    std::vector<Stage> stages_;  // the first (radix 2) is the caller's
    std::vector<Complex<T>> table_;
    std::vector<Complex<T>> kernel_[2];  // [forward], in digit-reversed order
};

// Bluestein: X[k] = w[k] sum_j (x[j] w[j]) conj(w[k - j]), w[k] = exp(-i pi k^2 / p),
// the sum a cyclic convolution of length m; the inverse takes conj(w).
template <class T>
class Bluestein final : public PrimeDft<T> {
public:
    Bluestein(int p, InstructionSet set);
    int convolutionLength() const { return convolution_.length(); }
    std::size_t scratchLength() const override { return convolution_.length(); }
    std::size_t bufferLength() const override { return convolution_.length(); }
    void apply(bool forward, const Lanes<T>* in, std::ptrdiff_t inStride, Lanes<T>* out,
               std::ptrdiff_t outStride, const Complex<T>* twiddles, std::ptrdiff_t twiddleStride,
               Lanes<T>* scratch) const override;
    void applyInBuffer(bool forward, Lanes<T>* buffer) const override;

private:
    int p_;
    const KernelTable<T>* kernels_;
    CyclicConvolution<T> convolution_;
    // [forward]: the chirp (the first pass's low half and the last's),
    // times the first pass's root (its high half), times the last's.
    std::vector<Complex<T>> chirp_[2], inHigh_[2], outHigh_[2];
};

// Rader: with g a primitive root mod p, X[0] = sum x, and
// X[g^-q] = x[0] + sum_r x[g^r] exp(-2 pi i g^(r - q) / p), a cyclic
// convolution of length p - 1.
template <class T>
class Rader final : public PrimeDft<T> {
public:
    Rader(int p, InstructionSet set);
    std::size_t scratchLength() const override { return p_ - 1; }
    std::size_t bufferLength() const override { return 2 * p_ - 1; }
    void apply(bool forward, const Lanes<T>* in, std::ptrdiff_t inStride, Lanes<T>* out,
               std::ptrdiff_t outStride, const Complex<T>* twiddles, std::ptrdiff_t twiddleStride,
               Lanes<T>* scratch) const override;
    void applyInBuffer(bool forward, Lanes<T>* buffer) const override;

private:
    int p_;
    const KernelTable<T>* kernels_;
    std::vector<int> gather_;   // p - 1: g^r mod p
    std::vector<int> scatter_;  // p - 1: g^-q mod p
    std::vector<Complex<T>> roots_;  // (p - 1) / 2: the first pass's exp(-2 pi i r / (p - 1))
    CyclicConvolution<T> convolution_;
};

}  // namespace sorvel::dft
