#include <opencv2/core/utility.hpp>

#include "dft/kernel_table.h"

namespace sorvel::dft {

// cv::checkHardwareSupport asks the CPU and also whether the system saves
// the registers (XCR0: the YMM state for AVX2, the ZMM and mask state for
// AVX-512), so a set it names is one this process can run.
bool supports(InstructionSet set)
{
    switch (set) {
    case InstructionSet::sse2: return true;
    case InstructionSet::avx2:
#if SORVEL_HAVE_AVX2_KERNELS
        return cv::checkHardwareSupport(CV_CPU_AVX2);
#else
        return false;
#endif
    case InstructionSet::avx512:
#if SORVEL_HAVE_AVX512_KERNELS
        return cv::checkHardwareSupport(CV_CPU_AVX_512F);
#else
        return false;
#endif
    }
    return false;
}

InstructionSet bestInstructionSet()
{
    static const InstructionSet best = supports(InstructionSet::avx512) ? InstructionSet::avx512
                                       : supports(InstructionSet::avx2) ? InstructionSet::avx2
                                                                        : InstructionSet::sse2;
    return best;
}

template <class T>
const KernelTable<T>& kernelsOf(InstructionSet set)
{
#if SORVEL_HAVE_AVX512_KERNELS
    if (set == InstructionSet::avx512)
        return avx512::kernels<T>();
#endif
#if SORVEL_HAVE_AVX2_KERNELS
    if (set == InstructionSet::avx2)
        return avx2::kernels<T>();
#endif
    (void)set;
    return sse2::kernels<T>();
}

template const KernelTable<float>& kernelsOf<float>(InstructionSet);
template const KernelTable<double>& kernelsOf<double>(InstructionSet);

}  // namespace sorvel::dft
