#include "dft/stages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "dft/kernel_table.h"

namespace sorvel::dft {

std::vector<int> factorize(int n)
{
    std::vector<int> radices;
    int rest = n;
    while (rest % 8 == 0) {
        radices.push_back(8);
        rest /= 8;
    }
    if (rest % 4 == 0) {
        radices.push_back(4);
        rest /= 4;
    } else if (rest % 2 == 0) {
        radices.push_back(2);
        rest /= 2;
    }
    for (int p = 3; static_cast<std::int64_t>(p) * p <= rest; p += 2)
        while (rest % p == 0) {
            radices.push_back(p);
            rest /= p;
        }
    if (rest > 1)
        radices.push_back(rest);
    return radices;
}

Complex<double> unitRoot(long long q, long long n)
{
    const double angle = -2.0 * std::acos(-1.0) * static_cast<double>(q % n) / static_cast<double>(n);
    return {std::cos(angle), std::sin(angle)};
}

template <class T>
std::vector<Stage> makeStages(int n, const std::vector<int>& radices,
                              std::vector<Complex<T>>& table)
{
    std::vector<Stage> stages;
    int l1 = 1;
    for (const int radix : radices) {
        Stage s{radix, l1, n / (l1 * radix), table.size(), 0, -1};
        for (int m = 1; m < radix; ++m)
            for (int i = 1; i < s.ido; ++i) {
                const Complex<double> w = unitRoot(static_cast<long long>(m) * i * l1, n);
                table.push_back({static_cast<T>(w.re), static_cast<T>(w.im)});
            }
        if (radix > 5 && radix != 8 && radix <= kLargestDirectPrime) {
            s.roots = table.size();
            for (int q = 0; q < radix; ++q) {
                const Complex<double> w = unitRoot(q, radix);
                table.push_back({static_cast<T>(w.re), static_cast<T>(-w.im)});  // (cos, sin)
            }
        }
        stages.push_back(s);
        l1 *= radix;
    }
    return stages;
}

template std::vector<Stage> makeStages(int, const std::vector<int>&, std::vector<Complex<float>>&);
template std::vector<Stage> makeStages(int, const std::vector<int>&, std::vector<Complex<double>>&);

std::vector<int> frequencyOfPositions(const std::vector<int>& radices)
{
    // weight[s]: the product of the radices before s.
    std::vector<int> weight;
    int n = 1;
    for (const int r : radices) {
        weight.push_back(n);
        n *= r;
    }
    std::vector<int> frequency(n);
    for (int position = 0; position < n; ++position) {
        int rest = position, f = 0;
        for (std::size_t s = radices.size(); s-- > 0;) {
            f += rest % radices[s] * weight[s];
            rest /= radices[s];
        }
        frequency[position] = f;
    }
    return frequency;
}

namespace {

// Time per element of one pass, in ns on sixteen float lanes, measured on
// an AVX-512 core from transforms of powers of each radix (forward and
// inverse, depth first); four from the eights before it.
double directStageCost(int radix)
{
    switch (radix) {
    case 2: return 0.40;
    case 3: return 0.88;
    case 4: return 0.80;
    case 5: return 1.22;
    case 7: return 1.71;
    case 8: return 1.40;
    case 11: return 2.46;
    case 13: return 4.0;
    case 17: return 5.8;
    case 19: return 6.8;
    case 23: return 7.2;
    case 29: return 7.7;
    default: return 8.0;  // 31
    }
}

bool splitsIntoDirectRadices(int n)
{
    for (const int r : factorize(n))
        if (r > kLargestDirectPrime)
            return false;
    return true;
}

// A convolution of length L (prime_dft.h): a radix-2 pass and the plan
// of L / 2, forward and back; Bluestein's chirps add about a pass (fitted
// to Rader at 137 and 1531, Bluestein at 887 and 2039).
double convolutionCost(int length)
{
    return 2.0 * (directStageCost(2) + planCost(length / 2));
}

double raderCost(int p)
{
    return static_cast<double>(p - 1) / p * convolutionCost(p - 1);
}

double bluesteinCost(int p)
{
    const int m = convolutionLength(p);
    return static_cast<double>(m) / p * (convolutionCost(m) + 0.45);
}

// Every even number in [lo, hi] whose prime factors are 2, 3, 5 and 7
// (larger radices never make a cheaper convolution length), from
// `product` up.
void smoothNumbers(std::int64_t product, int smallestPrime, std::int64_t lo, std::int64_t hi,
                   std::vector<std::int64_t>& out)
{
    if (product >= lo && product % 2 == 0)
        out.push_back(product);
    for (const int prime : {2, 3, 5, 7})
        if (prime >= smallestPrime && product * prime <= hi)
            smoothNumbers(product * prime, prime, lo, hi, out);
}

}  // namespace

double planCost(int n)
{
    double cost = 0.0;
    for (const int radix : factorize(n))
        cost += radix <= kLargestDirectPrime
                    ? directStageCost(radix)
                    : (prefersRader(radix) ? raderCost(radix) : bluesteinCost(radix));
    return cost;
}

bool prefersRader(int p)
{
    return splitsIntoDirectRadices(p - 1) && raderCost(p) <= bluesteinCost(p);
}

int convolutionLength(int p)
{
    // Candidates up to twice the minimum; the cheapest of these is rarely
    // more than a few percent above the minimum itself.
    const std::int64_t least = 2 * static_cast<std::int64_t>(p) - 1;
    std::vector<std::int64_t> candidates;
    smoothNumbers(1, 2, least, 2 * least + 2, candidates);
    std::int64_t best = 0;
    double bestCost = 0.0;
    for (const std::int64_t m : candidates) {
        const double cost = static_cast<double>(m) * planCost(static_cast<int>(m));
        if (best == 0 || cost < bestCost || (cost == bestCost && m < best)) {
            best = m;
            bestCost = cost;
        }
    }
    CV_Assert(best > 0 && best <= INT32_MAX);
    return static_cast<int>(best);
}

}  // namespace sorvel::dft
