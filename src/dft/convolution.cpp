/*
 * Runs the inside of a cyclic convolution whose outermost radix-2 passes belong to the caller. The
 * constructor fixes the stage order and stores both kernels in digit order. The run takes the
 * remaining forward stages down, multiplies by the kernel in the innermost pass, and comes back up
 * through the inverse stages, so the spectrum is never reordered. The caller must have done the
 * first pass before the run and does the last one after it.
 */
#include <opencv2/core.hpp>

#include "dft/prime_dft.h"

namespace sorvel::dft {

template <class T>
CyclicConvolution<T>::CyclicConvolution(int length,
                                        const std::vector<Complex<double>>& forwardKernel,
                                        const std::vector<Complex<double>>& inverseKernel,
                                        InstructionSet set)
    : length_(length), kernels_(&kernelsOf<T>(set))
{
    // The caller's passes need a factor of 2, and at least one more stage must remain to carry the
    // kernel product: length 4 gives radices 2, 2, while length 2 would leave none.
    CV_Assert(length % 2 == 0 && length >= 4);
    std::vector<int> radices = {2};
    for (const int r : factorize(length / 2)) {
        CV_Assert(r <= kLargestDirectPrime);
        radices.push_back(r);
    }
    stages_ = makeStages<T>(length, radices, table_);
    const std::vector<int> frequency = frequencyOfPositions(radices);
    // Inverse first, so that the forward flag itself is the index: kernel_[true] is the forward
    // kernel.
    const std::vector<Complex<double>>* kernels[2] = {&inverseKernel, &forwardKernel};
    for (int f = 0; f < 2; ++f) {
        kernel_[f].resize(length);
        for (int position = 0; position < length; ++position) {
            const Complex<double> k = (*kernels[f])[frequency[position]];
            kernel_[f][position] = {static_cast<T>(k.re), static_cast<T>(k.im)};
        }
    }
}

template <class T>
void CyclicConvolution<T>::run(bool forward, Lanes<T>* buffer, Lanes<T>* dc) const
{
    const KernelTable<T>& kt = *kernels_;
    auto shapeOf = [](const Stage& s, int groups) { return PassShape{s.ido, groups, s.radix}; };
    auto down = [&](std::size_t t, std::size_t offset, int groups) {
        const Stage& st = stages_[t];
        kt.forward[radixKind(st.radix)](shapeOf(st, groups), buffer + offset,
                                        table_.data() + st.twiddles, table_.data() + st.roots);
    };
    const Stage& middle = stages_.back();
    auto leaf = [&](std::size_t offset, int groups) {
        // Kernel and buffer share the digit order, so one offset serves both. Frequency 0 sits at
        // place 0, which is why only the block at offset 0 receives dc.
        kt.kernelPass[radixKind(middle.radix)](shapeOf(middle, groups), buffer + offset,
                                               kernel_[forward].data() + offset,
                                               table_.data() + middle.roots,
                                               offset == 0 ? dc : nullptr);
    };
    auto up = [&](std::size_t t, std::size_t offset, int groups) {
        const Stage& st = stages_[t];
        kt.inverse[radixKind(st.radix)](shapeOf(st, groups), buffer + offset,
                                        table_.data() + st.twiddles, table_.data() + st.roots);
    };
    // After the first pass (the caller's) the buffer is two blocks of the
    // second stage.
    depthFirst(stages_, 1, stages_.size() - 1, sizeof(Lanes<T>), 0, 2, down, leaf, up);
}

template class CyclicConvolution<float>;
template class CyclicConvolution<double>;

}  // namespace sorvel::dft
