// Exact complex DFT of any length n >= 1, run on four sequences at once
// (lanes.h). The length is split into mixed-radix stages (4, 2, 3, 5 and
// small odd primes by direct butterflies); a large prime factor p is one
// stage done as a cyclic convolution at a length of its own (prime_dft.h:
// Rader's p - 1 or Bluestein's m >= 2p - 1), so only that factor pays for
// the detour. Tables and arithmetic are double.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "dft/kernel_table.h"
#include "dft/lanes.h"

namespace sorvel::dft {

class PrimeDft;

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
    // Lanes elements of scratch that forward and inverse need besides the data.
    std::size_t scratchLength() const { return scratch_; }
    // The part of it that is the ping-pong buffer: n, or 0 for a prime
    // length's single stage, which works in place.
    std::size_t pingPongLength() const { return inPlace() ? 0 : static_cast<std::size_t>(n_); }
    // Radices of the stages in the order they run; a Rader or Bluestein
    // stage shows its prime.
    std::vector<int> radices() const;

    // In place on data[0, n): forward X[k] = sum x[j] exp(-2 pi i jk / n),
    // inverse the same with +i; both unscaled. `scratch` holds scratchLength()
    // elements and must not overlap the data.
    void forward(Lanes* data, Lanes* scratch) const;
    void inverse(Lanes* data, Lanes* scratch) const;
    // The same, but the result stays where the last pass left it, in data
    // or in scratch[0, n), which saves a copy when the passes are odd in
    // number; returns which.
    Lanes* forwardAnywhere(Lanes* data, Lanes* scratch) const;
    Lanes* inverseAnywhere(Lanes* data, Lanes* scratch) const;
    // The same with the scratch in two parts: the ping-pong buffer (n
    // elements, the result's other place) and the rest (scratchLength() - n
    // elements, the prime stages' own), so that a caller may swap the
    // ping-pong buffer with the data between transforms.
    Lanes* forwardAnywhere(Lanes* data, Lanes* pingPong, Lanes* rest) const;
    Lanes* inverseAnywhere(Lanes* data, Lanes* pingPong, Lanes* rest) const;

    // For zero-padded convolutions (Bluestein's): the forward transform of
    // a sequence that is zero from (n + 1) / 2 on, where those elements
    // need not be set (a first radix-4 or radix-2 pass does not read them),
    // and the inverse transform of which only outputs [0, count) are wanted
    // (a last radix-4, -3 or -2 pass computes no others). Both leave their
    // result in data or in scratch[0, n), and return which.
    Lanes* forwardOfLowerHalf(Lanes* data, Lanes* scratch) const;
    Lanes* inverseToCount(Lanes* data, Lanes* scratch, int count) const;

private:
    struct Stage {
        int radix;
        int l1;   // product of the radices before this stage
        int ido;  // n / (l1 * radix)
        std::size_t twiddles;  // offset of this stage's (radix - 1) (ido - 1) roots
        std::size_t roots;     // offset of the radix-th roots of a direct odd stage
        int prime;             // index into primes_ for a Rader or Bluestein stage, or -1
    };

    template <bool Forward>
    Lanes* run(Lanes* data, Lanes* scratch) const;
    // The passes from `from`, ping-ponging with `to`; returns where the
    // result is. `lowerHalf` and `count` as for forwardOfLowerHalf and
    // inverseToCount (count n: every output).
    template <bool Forward>
    Lanes* runStages(Lanes* from, Lanes* to, Lanes* extra, bool lowerHalf, int count) const;
    template <bool Forward>
    void runStage(const Stage& st, const Lanes* from, Lanes* to, Lanes* extra) const;
    bool inPlace() const;

    int n_;
    InstructionSet set_;
    const KernelTable* kernels_;
    std::size_t scratch_ = 0;
    std::vector<Stage> stages_;
    std::vector<cv::Vec2d> table_;  // forward roots exp(-2 pi i k / n) and stage roots
    std::vector<std::unique_ptr<PrimeDft>> primes_;
};

// Largest prime a stage does by direct butterfly (kernels::passOdd);
// larger primes go through Rader or Bluestein.
constexpr int kLargestDirectPrime = 31;

}  // namespace sorvel::dft
