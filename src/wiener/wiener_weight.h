// The per-frequency Wiener weight, applied between the engine's forward
// and inverse column transforms: g -> g conj(h) / (|h|^2 + K(f)) with
// K(f) = k |f|^a (wiener_noise.h) and h either the sum of A Hx(u) Hy(v)
// over the separable transfer function's terms or read from a whole
// kernel's stored transfer function; h exactly 0 gives 0. Both weights run
// in the transforms' precision on the instruction set of their passes, the
// same bits on every set.
#pragma once

#include <vector>

#include "dft/real_dft_2d.h"
#include "wiener/kernel_otf.h"
#include "wiener/separable_otf.h"
#include "wiener/wiener_noise.h"

namespace sorvel::wiener {

// Weighs one batch; every weight is also multiplied by `scale`, which is
// how the inverse transform's 1 / (rows cols) is applied without a
// rounding of its own. A NaN h stays NaN.
template <class T>
void applyWienerWeight(const dft::ColumnBatch<T>& batch, const std::vector<SeparableOtf>& otf,
                       WienerNoise noise, double scale);

// The same with h from a whole kernel's transfer function, made for the
// batch's image size.
template <class T>
void applyKernelWeight(const dft::ColumnBatch<T>& batch, const KernelOtf& otf, WienerNoise noise,
                       double scale);

// Whether float transforms keep the call's samples within a count of the
// exact result: the rounding of a float transform is about 1e-7 of the
// image's level, and the weight amplifies it by at most its largest gain
// over its gain at frequency 0, which this bounds from the 1-D factors.
// Where it cannot be bounded (K = 0, or h = 0 at frequency 0) the answer
// is no.
bool floatSuffices(const std::vector<SeparableOtf>& otf, cv::Size size, WienerNoise noise);

// The same for a whole kernel's transfer function, by the bound every h
// obeys, 1 / (2 sqrt K): none holds for a K that is 0 at frequency 0.
bool floatSuffices(const KernelOtf& otf, WienerNoise noise);

}  // namespace sorvel::wiener
