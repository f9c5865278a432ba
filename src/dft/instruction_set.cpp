#include "dft/kernel_table.h"

namespace sorvel::dft {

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
    }
    return false;
}

InstructionSet bestInstructionSet()
{
    static const InstructionSet best =
        supports(InstructionSet::avx2) ? InstructionSet::avx2 : InstructionSet::sse2;
    return best;
}

const KernelTable& kernelsOf(InstructionSet set)
{
#if SORVEL_HAVE_AVX2_KERNELS
    if (set == InstructionSet::avx2)
        return avx2::kernels();
#endif
    (void)set;
    return sse2::kernels();
}

}  // namespace sorvel::dft
