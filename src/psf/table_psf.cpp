/*
 * Turns radius and ratio into a Gaussian's side and width: radius 10 gives side 24 at ratio 3 but
 * 22 at ratio 6.
 */
#include "psf/table_psf.h"

namespace sorvel::psf {

Gaussian tablePsf(std::int64_t radius, int ratio)
{
    const int j = static_cast<int>(radius);
    int side = 0;
    double factor = 0.0;
    if (j >= 10) {
        side = ratio < 6 ? 2 * j + 4 : 2 * j + 2;
        factor = 0.8;
    } else if (ratio < 3) {
        side = j + 2;
        factor = 0.4;
    } else {
        side = j;
        factor = 0.3;
    }
    return {side, gaussianWidth(side, factor)};
}

}  // namespace sorvel::psf
