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
