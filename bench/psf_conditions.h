// The evaluation of K and the PSF under the conditions a camera makes:
// real photographs and photo-like boards, blurred by Gaussians and discs
// seen through their own lens blur, under white, shot and read, 8-bit and
// JPEG noise; the library's defaults (the geometry given) against a Wiener
// filter with the true PSF and the best constant K in hindsight. And the
// blurs that differ by direction: elliptical Gaussians, motion, a board at
// 45 degrees.
#pragma once

namespace sorvel::bench {

// `scenes` photo-like boards beside the real photographs; `listCases`
// prints every case too.
void evaluateConditions(int scenes, bool listCases);

// Blurs that differ by direction, on `scenes` photo-like boards and the
// real photographs; `listCases` prints every case too.
void evaluateDirections(int scenes, bool listCases);

}  // namespace sorvel::bench
