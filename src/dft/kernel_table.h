// The radix passes of ComplexDft and the root products of its convolution
// stages, compiled once per instruction set and chosen at run time: the SSE2 baseline (two doubles a register, every
// x86-64 CPU) and AVX2 (four doubles a register, where the CPU has it).
// Both do the same operations in the same order on every lane, and no
// file of either may contract a multiply and an add into one FMA (the
// build compiles them with -ffp-contract=off), so both give the same
// result to the bit.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "dft/lanes.h"

namespace sorvel::dft {

// A pass of radix `radix` with l1 = product of the earlier radices and
// ido = n / (l1 radix): see kernels.h.
struct PassShape {
    int ido, l1, radix;
};

enum class InstructionSet { sse2, avx2 };

// Every pass, [0] the inverse and [1] the forward transform.
struct KernelTable {
    using Pass = void (*)(const PassShape&, const Lanes*, Lanes*, const cv::Vec2d*);
    using OddPass = void (*)(const PassShape&, const Lanes*, Lanes*, const cv::Vec2d*,
                             const cv::Vec2d*);
    using CountedPass = void (*)(const PassShape&, const Lanes*, Lanes*, int);
    // out[k os] = in[k is] times roots[k rs] (its conjugate for the
    // inverse), k < count; in and out may be the same.
    using RootProducts = void (*)(const Lanes* in, std::ptrdiff_t is, Lanes* out,
                                  std::ptrdiff_t os, const cv::Vec2d* roots, std::ptrdiff_t rs,
                                  int count);

    Pass pass2[2], pass3[2], pass4[2], pass5[2];
    OddPass passOdd[2];
    Pass pass4LowerHalf[2], pass2LowerHalf[2];
    CountedPass pass4Outputs[2], pass3Outputs[2], pass2Outputs[2];
    RootProducts rootProducts[2];
};

// The fastest set this CPU runs (AVX2 where the build has it and
// cv::checkHardwareSupport says so, which also honours OpenCV's
// OPENCV_CPU_DISABLE=AVX2).
InstructionSet bestInstructionSet();

// Whether this build and CPU can run `set`.
bool supports(InstructionSet set);

// CAUTION: only for a set that supports() allows.
const KernelTable& kernelsOf(InstructionSet set);

namespace sse2 {
const KernelTable& kernels();
}
namespace avx2 {
const KernelTable& kernels();
}

}  // namespace sorvel::dft
