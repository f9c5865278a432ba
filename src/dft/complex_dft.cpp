/*
 * Plans and runs a complex DFT as a sequence of mixed-radix stages. The constructor factorizes the
 * length, builds the stages with their shared twiddle table, attaches a convolution to each large
 * prime factor and records the digit order. The transforms walk the stages depth first, and
 * runStage sends each one to a butterfly pass or to its prime's convolution. The natural-order
 * versions wrap the digit-order ones with a permutation through a copy. The plan is only read
 * while running, but the caller's buffer must have bufferLength() elements, since the convolutions
 * use its tail.
 */
#include "dft/complex_dft.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "dft/prime_dft.h"

namespace sorvel::dft {

template <class T>
std::unique_ptr<PrimeDft<T>> makePrimeDft(int p, InstructionSet set)
{
    if (prefersRader(p))
        return std::make_unique<Rader<T>>(p, set);
    return std::make_unique<Bluestein<T>>(p, set);
}

template std::unique_ptr<PrimeDft<float>> makePrimeDft(int, InstructionSet);
template std::unique_ptr<PrimeDft<double>> makePrimeDft(int, InstructionSet);

template <class T>
ComplexDft<T>::ComplexDft(int n, InstructionSet set)
    : n_(n), set_(set), kernels_(&kernelsOf<T>(set))
{
    CV_Assert(n >= 1);
    const std::vector<int> radices = factorize(n);
    stages_ = makeStages<T>(n, radices, table_);
    std::size_t scratch = 0;
    for (Stage& s : stages_)
        if (s.radix > kLargestDirectPrime) {
            // An index into primes_; runStage takes a negative value to mean a butterfly stage.
            s.prime = static_cast<int>(primes_.size());
            primes_.push_back(makePrimeDft<T>(s.radix, set));
            // Stages run one after another, so they share one scratch area as large as the
            // neediest of them.
            scratch = std::max(scratch, primes_.back()->scratchLength());
        }
    // A prime length is one convolution stage, which works in the data's
    // own buffer.
    buffer_ = lonePrime() ? std::max<std::size_t>(n, primes_[0]->bufferLength()) : n + scratch;
    // Must come from the same radices, in the same order, as the stages, or the recorded places
    // would not match where the passes leave the spectrum.
    frequency_ = frequencyOfPositions(radices);
    position_.resize(n);
    // Inverts the permutation: if place 1 holds frequency 2, then position_[2] is 1.
    for (int place = 0; place < n; ++place)
        position_[frequency_[place]] = place;
}

// Defined here, where PrimeDft is complete; the header only declares it, and destroying the
// unique_ptr members needs the full type.
template <class T>
ComplexDft<T>::~ComplexDft() = default;
template <class T>
ComplexDft<T>::ComplexDft(ComplexDft&&) noexcept = default;
template <class T>
ComplexDft<T>& ComplexDft<T>::operator=(ComplexDft&&) noexcept = default;

template <class T>
std::vector<int> ComplexDft<T>::radices() const
{
    std::vector<int> out;
    for (const Stage& s : stages_)
        out.push_back(s.radix);
    return out;
}

template <class T>
template <bool Forward>
void ComplexDft<T>::runStage(const Stage& st, Lanes<T>* buffer, std::size_t offset,
                             int groups) const
{
    const Complex<T>* twiddles = table_.data() + st.twiddles;
    Lanes<T>* blocks = buffer + offset;
    if (st.prime < 0) {
        const PassShape shape{st.ido, groups, st.radix};
        const auto pass = Forward ? kernels_->forward : kernels_->inverse;
        pass[radixKind(st.radix)](shape, blocks, twiddles, table_.data() + st.roots);
        return;
    }
    const PrimeDft<T>& prime = *primes_[st.prime];
    // The single stage spans the whole transform, so offset and groups play no part and there are
    // no twiddles to apply.
    if (lonePrime()) {
        prime.applyInBuffer(Forward, buffer);
        return;
    }
    // Group (i, k) of the stage is x[i + ido (j + radix k)], j < radix.
    const std::ptrdiff_t ido = st.ido;
    for (int k = 0; k < groups; ++k)
        for (int i = 0; i < st.ido; ++i) {
            // Element i = 0 has unit twiddles, so it passes null and the table starts at i = 1.
            // With ido = 4, i = 2 starts at twiddles + 1 and steps by 3. Every group reuses the
            // scratch behind the n_ data elements, so groups cannot run concurrently on one
            // buffer.
            Lanes<T>* group = blocks + i + ido * st.radix * k;
            prime.apply(Forward, group, ido, group, ido, i == 0 ? nullptr : twiddles + (i - 1),
                        ido - 1, buffer + n_);
        }
}

// The forward stages on the way down into the blocks, the inverse ones on
// the way back up (stages.h).
template <class T>
template <bool Forward>
void ComplexDft<T>::runStages(Lanes<T>* buffer) const
{
    auto stage = [&](std::size_t t, std::size_t offset, int groups) {
        runStage<Forward>(stages_[t], buffer, offset, groups);
    };
    auto none = [](auto...) {};
    if constexpr (Forward)
        depthFirst(stages_, 0, stages_.size(), sizeof(Lanes<T>), 0, 1, stage, none, none);
    else
        depthFirst(stages_, 0, stages_.size(), sizeof(Lanes<T>), 0, 1, none, none, stage);
}

template <class T>
void ComplexDft<T>::forwardToDigitOrder(Lanes<T>* buffer) const
{
    runStages<true>(buffer);
}

template <class T>
void ComplexDft<T>::inverseFromDigitOrder(Lanes<T>* buffer) const
{
    runStages<false>(buffer);
}

template <class T>
void ComplexDft<T>::forward(Lanes<T>* buffer) const
{
    forwardToDigitOrder(buffer);
    // The copy is needed because writing in place would overwrite values still to be moved.
    const std::vector<Lanes<T>> placed(buffer, buffer + n_);
    for (int k = 0; k < n_; ++k)
        buffer[k] = placed[position_[k]];
}

template <class T>
void ComplexDft<T>::inverse(Lanes<T>* buffer) const
{
    const std::vector<Lanes<T>> natural(buffer, buffer + n_);
    for (int k = 0; k < n_; ++k)
        buffer[position_[k]] = natural[k];
    inverseFromDigitOrder(buffer);
}

template class ComplexDft<float>;
template class ComplexDft<double>;

}  // namespace sorvel::dft
