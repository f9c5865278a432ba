// The Wiener filter's noise-to-signal ratio chosen for an image and its
// PSF: the noise's power over the sharp signal's, per frequency. The
// signal's power spectrum is read off the blurred image's, less the noise's
// and over the PSF's transfer function, on a few crops spread over the
// image, and fitted by a power law c / |f|^a (the spectra of scenes of
// edges fall about so); the ratio is then sigma^2 |f|^a / c, the filter
// that minimises the expected error for such a signal. That beats every
// constant K where the PSF's transfer function has zeros (a disc), and
// matches the best one on Gaussians.
#pragma once

#include "psf/scene_pixels.h"
#include "psf/separable_psf.h"
#include "wiener/wiener_weight.h"

namespace sorvel::wiener {

// For white noise of `sigma` counts (> 0). Reads at most nine crops of
// 128 x 128 pixels, whatever the image's size; an image smaller than
// 16 x 16 gets the constant K of 1. The result does not depend on the
// number of threads.
WienerNoise chooseNoiseToSignal(const psf::ScenePixels& scene, const psf::SeparablePsf& psf,
                                double sigma);

}  // namespace sorvel::wiener
