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
    CV_Assert(length % 2 == 0 && length >= 4);
    std::vector<int> radices = {2};
    for (const int r : factorize(length / 2)) {
        CV_Assert(r <= kLargestDirectPrime);
        radices.push_back(r);
    }
    stages_ = makeStages<T>(length, radices, table_);
    const std::vector<int> frequency = frequencyOfPositions(radices);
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
    auto shapeOf = [](const Stage& s) { return PassShape{s.ido, s.l1, s.radix}; };
    const std::size_t last = stages_.size() - 1;
    for (std::size_t s = 1; s < last; ++s) {
        const Stage& st = stages_[s];
        kt.forward[radixKind(st.radix)](shapeOf(st), buffer, table_.data() + st.twiddles,
                                        table_.data() + st.roots);
    }
    const Stage& middle = stages_[last];
    kt.kernelPass[radixKind(middle.radix)](shapeOf(middle), buffer, kernel_[forward].data(),
                                           table_.data() + middle.roots, dc);
    for (std::size_t s = last - 1; s >= 1; --s) {
        const Stage& st = stages_[s];
        kt.inverse[radixKind(st.radix)](shapeOf(st), buffer, table_.data() + st.twiddles,
                                        table_.data() + st.roots);
    }
}

template class CyclicConvolution<float>;
template class CyclicConvolution<double>;

}  // namespace sorvel::dft
