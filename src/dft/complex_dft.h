// Exact complex DFT of any length n >= 1, run on kLanes<T> sequences at
// once (lanes.h), in place. The length is split into mixed-radix stages
// (8, 4, 2, 3, 5 and odd primes up to kLargestDirectPrime by butterflies);
// a large prime factor p is one stage done as a cyclic convolution at a
// length of its own (prime_dft.h), so only that factor pays for the
// detour. The forward transform leaves its spectrum in digit-reversed
// order and the inverse takes it back from there (kernels.h): a
// pointwise product between them needs only the frequency of each place.
// Tables are computed in double and rounded to T.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "dft/kernel_table.h"
#include "dft/lanes.h"
#include "dft/stages.h"

namespace sorvel::dft {

template <class T>
class PrimeDft;

template <class T>
class ComplexDft {
public:
    // Runs its passes on `set` (CAUTION: one that supports() allows); every
    // set gives the same result to the bit.
    explicit ComplexDft(int n, InstructionSet set = bestInstructionSet());
    ~ComplexDft();
    ComplexDft(ComplexDft&&) noexcept;
    ComplexDft& operator=(ComplexDft&&) noexcept;

    int length() const { return n_; }
    InstructionSet instructionSet() const { return set_; }
    // Elements of the buffer the transforms work in: the data's n, then
    // the scratch of its convolution stages (none for smooth lengths).
    std::size_t bufferLength() const { return buffer_; }
    // Radices of the stages in the order the forward passes run; a Rader or
    // Bluestein stage shows its prime.
    std::vector<int> radices() const;

    // In place on buffer[0, n): the forward transform
    // X[k] = sum x[j] exp(-2 pi i jk / n), unscaled, X[k] left at
    // buffer[position(k)].
    void forwardToDigitOrder(Lanes<T>* buffer) const;
    // The inverse, sum X[k] exp(+2 pi i jk / n), unscaled, of a spectrum
    // so placed, into natural order.
    void inverseFromDigitOrder(Lanes<T>* buffer) const;
    // Where X[k] is, and which k is at a place (each a permutation of n).
    const std::vector<int>& positions() const { return position_; }
    const std::vector<int>& frequencies() const { return frequency_; }

    // The same in natural order both ways, through a copy: for tables and
    // tests, not for passes.
    void forward(Lanes<T>* buffer) const;
    void inverse(Lanes<T>* buffer) const;

private:
    template <bool Forward>
    void runStages(Lanes<T>* buffer) const;
    // Stage st on `groups` of its blocks from buffer[offset].
    template <bool Forward>
    void runStage(const Stage& st, Lanes<T>* buffer, std::size_t offset, int groups) const;
    bool lonePrime() const { return stages_.size() == 1 && stages_[0].prime >= 0; }

    int n_;
    InstructionSet set_;
    const KernelTable<T>* kernels_;
    std::size_t buffer_ = 0;
    std::vector<Stage> stages_;
    std::vector<Complex<T>> table_;
    std::vector<std::unique_ptr<PrimeDft<T>>> primes_;
    std::vector<int> position_, frequency_;
};

}  // namespace sorvel::dft
