// How a length is split into the stages of its passes (kernels.h): the
// radices, each stage's roots, the digit-reversed order the forward
// passes leave, and the cost model that chooses between plans. The plan
// depends on the length alone, never on the instruction set, so that
// every set rounds alike.
#pragma once

#include <cstddef>
#include <vector>

#include "dft/lanes.h"

namespace sorvel::dft {

struct Stage {
    int radix;
    int l1;                 // product of the radices before this stage
    int ido;                // n / (l1 * radix)
    std::size_t twiddles;   // offset of this stage's (radix - 1) (ido - 1) roots
    std::size_t roots;      // offset of the (cos, sin) of 2 pi q / radix of a direct odd radix
    int prime = -1;         // index of a Rader or Bluestein stage, or -1
};

// Radices in the order the passes run: eights, then a four or a two,
// threes, fives, then the other primes in increasing order.
std::vector<int> factorize(int n);

// The stages of a length-n transform by `radices` (whose product is n),
// their roots appended to `table`, exact in double and then rounded to T.
// A radix above kLargestDirectPrime gets no roots: its stage is a
// convolution, which the caller numbers.
template <class T>
std::vector<Stage> makeStages(int n, const std::vector<int>& radices,
                              std::vector<Complex<T>>& table);

// The frequency each position holds after the forward passes of
// `radices`: the digits of the position, read from the last radix to the
// first, weighted from the first radix on.
std::vector<int> frequencyOfPositions(const std::vector<int>& radices);

// The passes keep to the L1 cache: stage by stage while a stage's blocks
// are larger than this, then each such block through all its remaining
// stages before the next. Every butterfly computes the same values in
// either order.
constexpr std::size_t kCacheBlockBytes = 32 * 1024;

// Runs stages [first, end) on `groups` consecutive blocks of stage `first`
// from element `offset`, depth first as above: down(t, offset, groups) on
// the way into stage t's blocks, leaf(offset, groups) on the blocks of
// stage `end` below them, up(t, offset, groups) on the way back (the
// inverse passes run in reverse stage order).
template <class Down, class Leaf, class Up>
void depthFirst(const std::vector<Stage>& stages, std::size_t first, std::size_t end,
                std::size_t elementBytes, std::size_t offset, int groups, Down& down, Leaf& leaf,
                Up& up)
{
    if (first == end) {
        leaf(offset, groups);
        return;
    }
    const Stage& st = stages[first];
    const std::size_t length = static_cast<std::size_t>(st.ido) * st.radix;
    if (groups * length * elementBytes <= kCacheBlockBytes) {
        int g = groups;
        for (std::size_t t = first; t < end; ++t) {
            down(t, offset, g);
            g *= stages[t].radix;
        }
        leaf(offset, g);
        for (std::size_t t = end; t-- > first;) {
            g /= stages[t].radix;
            up(t, offset, g);
        }
        return;
    }
    for (int b = 0; b < groups; ++b) {
        const std::size_t block = offset + b * length;
        down(first, block, 1);
        depthFirst(stages, first + 1, end, elementBytes, block, st.radix, down, leaf, up);
        up(first, block, 1);
    }
}

// exp(-2 pi i q / n), with q reduced modulo n first.
Complex<double> unitRoot(long long q, long long n);

// Time per element of a length-n transform as planned, in the units of
// the model (measured on one x86-64 core, AVX-512, sixteen float lanes):
// only the ratios matter, to choose between methods and lengths.
double planCost(int n);

// Whether a prime p takes Rader's convolution rather than Bluestein's:
// p - 1 must split into direct radices, and cost less.
bool prefersRader(int p);

// Bluestein's convolution length for prime p: the even m >= 2p - 1 made
// of 2, 3, 5 and 7 that costs least by the model.
int convolutionLength(int p);

}  // namespace sorvel::dft
