// The table of one instruction set's kernels (kernel_table.h), defined in
// the one file compiled for that set, which includes this header after
// naming the set (simd.h).
#pragma once

#include "dft/kernels.h"
#include "dft/kernels_2d.h"

namespace sorvel::dft::SORVEL_KERNEL_ISA {

// Hands out one instruction set's kernels as a table of function pointers, built on the first call
// for each T and shared by every later caller, so the returned reference stays valid.
template <class T>
const KernelTable<T>& kernels()
{
    // Filled by position, so the order must match KernelTable's members, and each radix list must
    // follow kButterflyRadices: radixKind(8) is 5, and entry 5 is pass<8>. Swapping two radices,
    // or the forward and inverse lists, would still compile, since their types agree.
    static const KernelTable<T> table = {
        {pass<2, true, T>, pass<3, true, T>, pass<4, true, T>, pass<5, true, T>,
         pass<7, true, T>, pass<8, true, T>, pass<11, true, T>, pass<13, true, T>,
         pass<17, true, T>, pass<19, true, T>, pass<23, true, T>, pass<29, true, T>,
         pass<31, true, T>},
        {pass<2, false, T>, pass<3, false, T>, pass<4, false, T>, pass<5, false, T>,
         pass<7, false, T>, pass<8, false, T>, pass<11, false, T>, pass<13, false, T>,
         pass<17, false, T>, pass<19, false, T>, pass<23, false, T>, pass<29, false, T>,
         pass<31, false, T>},
        {kernelPass<2, T>, kernelPass<3, T>, kernelPass<4, T>, kernelPass<5, T>,
         kernelPass<7, T>, kernelPass<8, T>, kernelPass<11, T>, kernelPass<13, T>,
         kernelPass<17, T>, kernelPass<19, T>, kernelPass<23, T>, kernelPass<29, T>,
         kernelPass<31, T>},
        chirpIn<T>,
        chirpOut<T>,
        gatherIn<T>,
        scatterOut<T>,
        gatherRows<T>,
        splitRows<T>,
        mergeRows<T>,
        finishRows<T>,
        loadColumns<T>,
        storeColumns<T>,
    };
    return table;
}

// kernelsOf sees only the declaration of kernels, so it links against these two instantiations;
// another T would need its own line here.
template const KernelTable<float>& kernels<float>();
template const KernelTable<double>& kernels<double>();

}  // namespace sorvel::dft::SORVEL_KERNEL_ISA
