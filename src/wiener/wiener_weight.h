// The per-frequency Wiener weight, applied between the engine's forward
// and inverse column transforms: g -> g conj(h) / (|h|^2 + k |f|^a) with
// h = sum of A Hx(u) Hy(v) over the separable transfer function's terms
// and |f| the radial frequency in cycles per pixel, all in double (the
// column data are double there); h exactly 0 gives 0.
#pragma once

#include <vector>

#include "dft/real_dft_2d.h"
#include "wiener/separable_otf.h"
#include "wiener/wiener_noise.h"

namespace sorvel::wiener {

// Weighs one batch; every weight is also multiplied by `scale` in double,
// which is how the inverse transform's 1 / (rows cols) is applied without
// a rounding of its own. A NaN h stays NaN.
void applyWienerWeight(const dft::ColumnBatch& batch, const std::vector<SeparableOtf>& otf,
                       WienerNoise noise, double scale);

}  // namespace sorvel::wiener
