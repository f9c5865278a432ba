// The per-frequency Wiener weight, applied between the engine's forward
// and inverse column transforms: g -> g conj(h) / (|h|^2 + k |f|^a) with
// h = sum of A Hx(u) Hy(v) over the separable transfer function's terms
// and |f| the radial frequency in cycles per pixel, all in double (the
// column data are double there); h exactly 0 gives 0.
#pragma once

#include <vector>

#include "dft/real_dft_2d.h"
#include "wiener/separable_otf.h"

namespace sorvel::wiener {

// The noise-to-signal ratio per frequency, k |f|^exponent: the noise's
// power over a signal whose power falls as 1 / |f|^exponent. An exponent
// of 0 is the constant K of the classic filter.
struct WienerNoise {
    double k = 0;
    double exponent = 0;
};

// k |f|^exponent at zero frequency: k for a constant, else 0.
inline double noiseAtZero(const WienerNoise& noise)
{
    return noise.exponent == 0.0 ? noise.k : 0.0;
}

// Weighs one batch; every weight is also multiplied by `scale` in double,
// which is how the inverse transform's 1 / (rows cols) is applied without
// a rounding of its own. A NaN h stays NaN.
void applyWienerWeight(const dft::ColumnBatch& batch, const std::vector<SeparableOtf>& otf,
                       WienerNoise noise, double scale);

}  // namespace sorvel::wiener
