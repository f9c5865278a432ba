// Transfer function of a separable PSF, A p(i) q(j), placed in an image of
// the call's size as psf_placement.h places it: H(u, v) = A Hx(u) Hy(v),
// each factor the 1-D DFT of the placed profile, in double; a PSF of
// several separable terms has the sum of theirs. The Wiener weight forms H
// per frequency from the factors, so no image-sized transfer function is
// ever made.
#pragma once

#include <complex>
#include <vector>

#include <opencv2/core.hpp>

#include "psf/separable_psf.h"

namespace sorvel::wiener {

struct SeparableOtf {
    // Hx(u) for u in [0, cols / 2].
    std::vector<std::complex<double>> x;
    // A Hy(v) for v in [0, rows).
    std::vector<std::complex<double>> y;
};

// The factors of amplitude * profile(i) * profile(j), an n x n PSF (n the
// profile's length), placed in an image of `size`, by transforms in double.
// CAUTION: n must fit both sides of the size.
SeparableOtf separableOtf(const std::vector<double>& profile, double amplitude, cv::Size size);

// The factors of every term of `psf`, placed as the whole PSF is (by its
// size), in an image of `size`: H is the sum of the terms' products. The
// last few sizes' and PSFs' factors are kept, and a call of one of them
// gets a copy instead of transforms. CAUTION: the PSF must fit the size.
std::vector<SeparableOtf> psfOtf(const psf::SeparablePsf& psf, cv::Size size);

}  // namespace sorvel::wiener
