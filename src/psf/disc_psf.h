// The uniform disc (pillbox) point-spread function of a defocus blur,
// rendered on the pixel grid by exact area coverage, and where its line
// spread function's spectrum first falls to zero, by which a measured
// spectrum tells its radius.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::psf {

// The area of the disc of `radius` about the origin inside the rectangle
// [x0, x1] x [y0, y1] (x0 <= x1, y0 <= y1), exactly.
double discAreaIn(double radius, double x0, double x1, double y0, double y1);

// The disc of `radius` pixels (> 0 and finite, else cv::Exception) centred
// on the middle pixel: each pixel holds the part of its square the disc
// covers, the whole normalised to unit sum. CV_64FC1, of the odd side
// 2 ceil(radius + 1/2) - 1 (every pixel the disc reaches).
cv::Mat discKernel(double radius);

// The line spread function of discKernel(radius) (its sum along one axis),
// from the middle outward: element k is the share of the disc in the strip
// of pixels k columns from the middle (k = 0 .. ceil(radius + 1/2) - 1),
// exactly.
std::vector<double> discLineSpread(double radius);

// The first zero, in cycles per pixel, of the spectrum of the line spread
// function (the kernel's sum along one axis) of discKernel(radius). The
// continuous disc's lies at 0.6098 / radius; the rendered one's a few per
// cent away, which is why a measured zero is matched against this one.
double discLineSpreadZero(double radius);

// The radius whose rendered disc has its line spread zero at `frequency`
// (cycles per pixel, in (0, 0.5)), for radii 0.5 to 64 pixels.
double discRadiusForZero(double frequency);

}  // namespace sorvel::psf
