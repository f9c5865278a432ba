// The noise term of the Wiener weight: K(f) = k |f|^exponent, |f| the
// spatial frequency in cycles per pixel. An exponent of 0 is the constant
// noise-to-signal ratio k at every frequency.
#pragma once

namespace sorvel::wiener {

struct WienerNoise {
    double k;
    double exponent;
};

}  // namespace sorvel::wiener
