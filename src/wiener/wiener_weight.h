// The per-frequency Wiener weight, applied between the engine's forward
// and inverse column transforms: g -> g conj(h) / (|h|^2 + K(f)) with
// h = sum of A Hx(u) Hy(v) over the separable transfer function's terms;
// h exactly 0 gives 0. The weight runs in the transforms' precision on
// the instruction set of their passes, the same bits on every set.
#pragma once

#include <vector>

#include "dft/real_dft_2d.h"
#include "wiener/separable_otf.h"

namespace sorvel::wiener {

// The noise-to-signal term K(f) = k |f|^exponent, |f| = sqrt(fx^2 + fy^2)
// the radial frequency in cycles per pixel (fx = u / cols and fy = v / rows,
// folded to [-0.5, 0.5]). Exponent 0 is the constant k; for a larger one
// K(0) = 0.
struct WienerNoise {
    double k = 0;
    double exponent = 0;
};

// Weighs one batch; every weight is also multiplied by `scale`, which is
// how the inverse transform's 1 / (rows cols) is applied without a
// rounding of its own. A NaN h stays NaN.
template <class T>
void applyWienerWeight(const dft::ColumnBatch<T>& batch, const std::vector<SeparableOtf>& otf,
                       WienerNoise noise, double scale);

// Whether float transforms keep the call's samples within a count of the
// exact result: the rounding of a float transform is about 1e-7 of the
// image's level, and the weight amplifies it by at most its largest gain
// over its gain at frequency 0, which this bounds from the 1-D factors.
// Where it cannot be bounded (K = 0, or h = 0 at frequency 0) the answer
// is no.
bool floatSuffices(const std::vector<SeparableOtf>& otf, cv::Size size, WienerNoise noise);

}  // namespace sorvel::wiener
