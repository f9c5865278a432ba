// The four lanes of the transforms' values (dft/lanes.h) as complex
// numbers, for the unit tests that read and fill them.
#pragma once

#include <complex>

#include "dft/lanes.h"

namespace sorvel::test {

// Lane l's value.
inline std::complex<double> lane(const dft::Lanes& v, int l)
{
    double re[4], im[4];
    cv::v_store(re, v.re.lo);
    cv::v_store(re + 2, v.re.hi);
    cv::v_store(im, v.im.lo);
    cv::v_store(im + 2, v.im.hi);
    return {re[l], im[l]};
}

// values[l] in lane l.
inline dft::Lanes lanesOf(const std::complex<double>* values)
{
    double re[4], im[4];
    for (int l = 0; l < 4; ++l) {
        re[l] = values[l].real();
        im[l] = values[l].imag();
    }
    return {{cv::v_load(re), cv::v_load(re + 2)}, {cv::v_load(im), cv::v_load(im + 2)}};
}

}  // namespace sorvel::test
