// The noise term of the Wiener weight: K(f) = k |f|^exponent, |f| the
// spatial frequency in cycles per pixel, the noise's power over a signal
// whose power falls as 1 / |f|^exponent. An exponent of 0 is the constant
// noise-to-signal ratio k of the classic filter, at every frequency.
// |f| = sqrt(fx^2 + fy^2) with fx = u / cols and fy = v / rows, each
// folded to [-0.5, 0.5].
#pragma once

namespace sorvel::wiener {

struct WienerNoise {
    double k = 0;
    double exponent = 0;
};

// k |f|^exponent at zero frequency: k for a constant, else 0.
inline double noiseAtZero(const WienerNoise& noise)
{
    return noise.exponent == 0.0 ? noise.k : 0.0;
}

}  // namespace sorvel::wiener
