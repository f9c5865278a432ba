#include "dft/complex_dft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "dft/prime_dft.h"

namespace sorvel::dft {

namespace {

// exp(-2 pi i q / n) for 0 <= q < n.
cv::Vec2d root(std::int64_t q, std::int64_t n)
{
    const double angle = -2.0 * std::acos(-1.0) * static_cast<double>(q) / static_cast<double>(n);
    return {std::cos(angle), std::sin(angle)};
}

// Radices in the order the passes run: fours, a two, threes, fives, then
// the other primes in increasing order; a prime above kLargestDirectPrime
// becomes a Rader or Bluestein stage, whichever planCost finds cheaper.
std::vector<int> factorize(int n)
{
    std::vector<int> radices;
    int rest = n;
    while (rest % 4 == 0) {
        radices.push_back(4);
        rest /= 4;
    }
    if (rest % 2 == 0) {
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

// Time per element of one stage in ns on four double lanes, measured on an
// x86-64 core (SSE2, 2.7 GHz) from transforms of powers of each radix (up
// to 4096 elements): only the ratios matter, to choose between methods and
// convolution lengths. The direct odd radices above 7 fit 0.15 p + 0.42
// (11: 2.08, 17: 2.95, 31: 5.1 measured).
double directStageCost(int radix)
{
    switch (radix) {
    case 2: return 0.40;
    case 3: return 0.64;
    case 4: return 0.60;
    case 5: return 0.92;
    case 7: return 1.67;
    default: return 0.15 * radix + 0.42;
    }
}

double planCost(int n);

// Gathering, the kernel product and the scattering cost about a stage
// (fitted to Rader at 97 and 137, Bluestein at 887 and 2039).
double raderCost(int p) { return static_cast<double>(p - 1) / p * 2.0 * planCost(p - 1) + 1.2; }

double bluesteinCost(int p)
{
    const int m = convolutionLength(p);
    return static_cast<double>(m) / p * (2.0 * planCost(m) + 1.0);
}

// Cost per element of a length-n transform as ComplexDft would plan it.
double planCost(int n)
{
    double cost = 0.0;
    for (const int radix : factorize(n))
        cost += radix <= kLargestDirectPrime ? directStageCost(radix)
                                             : std::min(raderCost(radix), bluesteinCost(radix));
    return cost;
}


// Every number in [lo, hi] whose prime factors are 2, 3, 5 and 7 (larger
// radices never make a cheaper convolution length), from `product` up.
void smoothNumbers(std::int64_t product, int smallestPrime, std::int64_t lo, std::int64_t hi,
                   std::vector<std::int64_t>& out)
{
    if (product >= lo)
        out.push_back(product);
    for (const int prime : {2, 3, 5, 7})
        if (prime >= smallestPrime && product * prime <= hi)
            smoothNumbers(product * prime, prime, lo, hi, out);
}

}  // namespace

int convolutionLength(int p)
{
    // Candidates up to twice the minimum; the cheapest of these is rarely
    // more than a few percent above the minimum itself.
    const std::int64_t least = 2 * static_cast<std::int64_t>(p) - 1;
    std::vector<std::int64_t> candidates;
    smoothNumbers(1, 2, least, 2 * least, candidates);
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

std::unique_ptr<PrimeDft> makePrimeDft(int p, InstructionSet set)
{
    if (raderCost(p) <= bluesteinCost(p))
        return std::make_unique<Rader>(p, set);
    return std::make_unique<Bluestein>(p, set);
}

ComplexDft::ComplexDft(int n, InstructionSet set) : n_(n), set_(set), kernels_(&kernelsOf(set))
{
    CV_Assert(n >= 1);
    std::size_t extra = 0;
    int l1 = 1;
    for (const int radix : factorize(n)) {
        Stage s{radix, l1, n / (l1 * radix), table_.size(), 0, -1};
        for (int m = 1; m < radix; ++m)
            for (int i = 1; i < s.ido; ++i)
                table_.push_back(root(static_cast<std::int64_t>(m) * i * l1 % n, n));
        if (radix > 5 && radix <= kLargestDirectPrime) {
            s.roots = table_.size();
            for (int q = 0; q < radix; ++q) {
                const cv::Vec2d w = root(q, radix);
                table_.push_back({w[0], -w[1]});  // (cos, sin) of 2 pi q / p
            }
        } else if (radix > kLargestDirectPrime) {
            s.prime = static_cast<int>(primes_.size());
            primes_.push_back(makePrimeDft(radix, set));
            extra = std::max(extra, primes_.back()->scratchLength());
        }
        stages_.push_back(s);
        l1 *= radix;
    }
    // A prime length is one Rader or Bluestein stage, which works in place
    // (it gathers its input into its own buffer first): no ping-pong buffer.
    scratch_ = (inPlace() ? 0 : static_cast<std::size_t>(n)) + extra;
}

bool ComplexDft::inPlace() const
{
    return stages_.size() == 1 && stages_[0].prime >= 0;
}

ComplexDft::~ComplexDft() = default;
ComplexDft::ComplexDft(ComplexDft&&) noexcept = default;
ComplexDft& ComplexDft::operator=(ComplexDft&&) noexcept = default;

std::vector<int> ComplexDft::radices() const
{
    std::vector<int> out;
    for (const Stage& s : stages_)
        out.push_back(s.radix);
    return out;
}

void ComplexDft::forward(Lanes* data, Lanes* scratch) const
{
    const Lanes* result = run<true>(data, scratch);
    if (result != data)
        std::copy(result, result + n_, data);
}

void ComplexDft::inverse(Lanes* data, Lanes* scratch) const
{
    const Lanes* result = run<false>(data, scratch);
    if (result != data)
        std::copy(result, result + n_, data);
}

Lanes* ComplexDft::forwardAnywhere(Lanes* data, Lanes* scratch) const
{
    return run<true>(data, scratch);
}

Lanes* ComplexDft::inverseAnywhere(Lanes* data, Lanes* scratch) const
{
    return run<false>(data, scratch);
}

Lanes* ComplexDft::forwardAnywhere(Lanes* data, Lanes* pingPong, Lanes* rest) const
{
    return inPlace() ? runStages<true>(data, data, rest, false, n_)
                     : runStages<true>(data, pingPong, rest, false, n_);
}

Lanes* ComplexDft::inverseAnywhere(Lanes* data, Lanes* pingPong, Lanes* rest) const
{
    return inPlace() ? runStages<false>(data, data, rest, false, n_)
                     : runStages<false>(data, pingPong, rest, false, n_);
}

Lanes* ComplexDft::forwardOfLowerHalf(Lanes* data, Lanes* scratch) const
{
    CV_DbgAssert(!inPlace());
    return runStages<true>(data, scratch, scratch + n_, true, n_);
}

Lanes* ComplexDft::inverseToCount(Lanes* data, Lanes* scratch, int count) const
{
    CV_DbgAssert(!inPlace() && count >= 0 && count <= n_);
    return runStages<false>(data, scratch, scratch + n_, false, count);
}

template <bool Forward>
Lanes* ComplexDft::run(Lanes* data, Lanes* scratch) const
{
    return inPlace() ? runStages<Forward>(data, data, scratch, false, n_)
                     : runStages<Forward>(data, scratch, scratch + n_, false, n_);
}

template <bool Forward>
void ComplexDft::runStage(const Stage& st, const Lanes* from, Lanes* to, Lanes* extra) const
{
    const PassShape shape{st.ido, st.l1, st.radix};
    const cv::Vec2d* wa = table_.data() + st.twiddles;
    const KernelTable& kt = *kernels_;
    switch (st.radix) {
    case 2: kt.pass2[Forward](shape, from, to, wa); break;
    case 3: kt.pass3[Forward](shape, from, to, wa); break;
    case 4: kt.pass4[Forward](shape, from, to, wa); break;
    case 5: kt.pass5[Forward](shape, from, to, wa); break;
    default:
        if (st.prime < 0) {
            kt.passOdd[Forward](shape, from, to, wa, table_.data() + st.roots);
            break;
        }
        // Group k of the stage reads from[i + ido (j + radix k)] and writes
        // to[i + ido (k + l1 m)] (kernels.h).
        const PrimeDft& prime = *primes_[st.prime];
        const std::size_t ido = static_cast<std::size_t>(st.ido);
        for (int k = 0; k < st.l1; ++k)
            for (int i = 0; i < st.ido; ++i)
                prime.apply(Forward, from + i + ido * st.radix * k, st.ido, to + i + ido * k,
                            static_cast<std::ptrdiff_t>(st.ido) * st.l1,
                            i == 0 ? nullptr : wa + (i - 1), st.ido - 1, extra);
    }
}

template <bool Forward>
Lanes* ComplexDft::runStages(Lanes* from, Lanes* to, Lanes* extra, bool lowerHalf,
                             int count) const
{
    if (lowerHalf && !stages_.empty() && stages_[0].radix != 4 && stages_[0].radix != 2)
        std::fill(from + (n_ + 1) / 2, from + n_, zeroLanes());
    for (std::size_t index = 0; index < stages_.size(); ++index) {
        const Stage& st = stages_[index];
        const PassShape shape{st.ido, st.l1, st.radix};
        const cv::Vec2d* wa = table_.data() + st.twiddles;
        const KernelTable& kt = *kernels_;
        const bool first = index == 0, last = index + 1 == stages_.size();
        if (first && lowerHalf && st.radix == 4)
            kt.pass4LowerHalf[Forward](shape, from, to, wa);
        else if (first && lowerHalf && st.radix == 2)
            kt.pass2LowerHalf[Forward](shape, from, to, wa);
        else if (last && count < n_ && st.ido == 1 && st.radix == 4)
            kt.pass4Outputs[Forward](shape, from, to, count);
        else if (last && count < n_ && st.ido == 1 && st.radix == 3)
            kt.pass3Outputs[Forward](shape, from, to, count);
        else if (last && count < n_ && st.ido == 1 && st.radix == 2)
            kt.pass2Outputs[Forward](shape, from, to, count);
        else
            runStage<Forward>(st, from, to, extra);
        std::swap(from, to);
    }
    return from;
}

}  // namespace sorvel::dft
