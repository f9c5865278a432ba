// The picture taken of a camera scene's sharp picture: the blur under test,
// the noise and the encoding.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "blur_kernels.h"
#include "camera_scene.h"
#include "seeded_rng.h"

namespace sorvel::scene {

namespace {

void require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::invalid_argument("camera scene: " + what);
}

// How far the blur reaches from a pixel, pixels: as far as the kernels of
// blur_kernels.h reach.
double reachOf(const CameraBlur& b)
{
    // With the margin of 24 in takePatternPicture these limits allow a Gaussian of sigma 6, a disc
    // of radius 24 or a motion of 46 pixels at most.
    switch (b.kind) {
    case CameraBlurKind::none: return 0.0;
    case CameraBlurKind::gaussian: return 4.0 * b.size;
    case CameraBlurKind::disc: return b.size;
    case CameraBlurKind::defocus: return b.size + 4.0 * b.size2;
    case CameraBlurKind::elliptic:
    case CameraBlurKind::linear:
    case CameraBlurKind::radial: return 4.0 * std::max(b.size, b.size2);
    case CameraBlurKind::motion: return 0.5 * b.size + 1.0;
    }
    // No margin is enough for a kind outside the enum.
    return HUGE_VAL;
}

// Bounds the blur by the margin: what lies beyond the rendered picture is reflected, not rendered,
// and must not reach the frame.
void validate(const CameraBlur& b, int margin)
{
    require(b.size >= 0.0 && b.size2 >= 0.0 && std::isfinite(b.angleDeg), "blur sizes must be 0 or more");
    const bool twoSizes = b.kind == CameraBlurKind::defocus || b.kind == CameraBlurKind::elliptic;
    // The two varying kinds may have a sigma of 0 at either end, since blurVarying copies the
    // picture for that level. The elliptic kernel divides by its sizes, so they must be above 0.
    require(b.kind == CameraBlurKind::none || b.kind == CameraBlurKind::linear ||
                b.kind == CameraBlurKind::radial || (b.size > 0.0 && (!twoSizes || b.size2 > 0.0)),
            std::string("a ") + cameraBlurName(b.kind) + " blur needs sizes above 0");
    require(reachOf(b) <= margin, "the blur reaches farther than the " + std::to_string(margin) +
                                      " pixels rendered beyond the frame");
}

void validate(const CameraNoise& n)
{
    require(n.sigma >= 0.0 && n.sigma <= 65535.0, "noise of 0 to 65535 counts");
    require(n.kind != CameraNoiseKind::camera || (n.fullWell > 0.0 && std::isfinite(n.fullWell)),
            "a full well of more than 0 electrons");
    require(n.encoding != CameraEncoding::jpeg || (n.jpegQuality >= 1 && n.jpegQuality <= 100),
            "a JPEG quality of 1 to 100");
}

// An empty matrix tells takePicture that no single kernel describes the blur. No blur at all is a
// 1 x 1 kernel of 1 instead, which goes through the ordinary filter and changes nothing.
cv::Mat kernelOf(const CameraBlur& b)
{
    switch (b.kind) {
    case CameraBlurKind::gaussian: return gaussianBlurKernel(b.size);
    case CameraBlurKind::disc: return discBlurKernel(b.size);
    case CameraBlurKind::defocus: return defocusBlurKernel(b.size, b.size2);
    case CameraBlurKind::elliptic: return ellipticBlurKernel(b.size, b.size2, b.angleDeg);
    case CameraBlurKind::motion: return motionBlurKernel(b.size, b.angleDeg);
    case CameraBlurKind::none: return cv::Mat(1, 1, CV_32FC1, cv::Scalar(1.0));
    case CameraBlurKind::linear:
    case CameraBlurKind::radial: break;
    }
    return cv::Mat();
}

// The sigma of a varying blur at every pixel of the frame and its margin:
// rising along the direction from one side of the frame to the other, or
// from its centre to its corners.
cv::Mat sigmaMapOf(const CameraBlur& b, cv::Size frame, int margin)
{
    cv::Mat map(frame.height + 2 * margin, frame.width + 2 * margin, CV_32FC1);
    const double a = b.angleDeg * CV_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const cv::Point2d centre(0.5 * (frame.width - 1), 0.5 * (frame.height - 1));
    // The frame's extent along the direction, so that t runs from about 0 to about 1 between
    // opposite sides: at angle 0 and width 640, x = 0 gives 0.5 - 319.5 / 640 = 0.0008.
    const double across = std::abs(c) * frame.width + std::abs(s) * frame.height;
    const double corner = std::hypot(centre.x, centre.y);
    for (int y = 0; y < map.rows; ++y) {
        float* row = map.ptr<float>(y);
        for (int x = 0; x < map.cols; ++x) {
            const cv::Point2d d = cv::Point2d(x - margin, y - margin) - centre;
            const double t = b.kind == CameraBlurKind::linear ? 0.5 + (c * d.x + s * d.y) / across
                                                              : std::hypot(d.x, d.y) / corner;
            // The clamp holds the end values where the margin goes past them; sizes 1 and 3 give
            // sigma 2 at t = 0.5.
            row[x] = static_cast<float>(b.size + (b.size2 - b.size) * std::clamp(t, 0.0, 1.0));
        }
    }
    return map;
}

// A Gaussian blur whose sigma follows `sigma` pixel by pixel: between the
// two nearest of levels 0.1 px apart, weighted so that the variances mix
// to the pixel's.
cv::Mat blurVarying(const cv::Mat& image, const cv::Mat& sigma)
{
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(sigma, &lo, &hi);
    // Sigmas from 1 to 3 give 21 levels 0.1 apart. A constant map still gets two levels, and the
    // least range of 1e-9 keeps them apart, so that the weight below does not divide by 0.
    const int levels = std::max(2, static_cast<int>(std::ceil((hi - lo) / 0.1)) + 1);
    const double step = std::max(hi - lo, 1e-9) / (levels - 1);
    auto blurred = [&](int k) {
        const double s = lo + k * step;
        cv::Mat out;
        if (s > 0.0)
            cv::GaussianBlur(image, out, cv::Size(), s, s, cv::BORDER_REFLECT);
        else
            out = image.clone();
        return out;
    };
    cv::Mat out(image.size(), CV_32FC1);
    cv::Mat below = blurred(0);
    for (int k = 0; k + 1 < levels; ++k) {
        const cv::Mat above = blurred(k + 1);
        const double s0 = lo + k * step, s1 = lo + (k + 1) * step;
        for (int y = 0; y < image.rows; ++y) {
            const float* sg = sigma.ptr<float>(y);
            const float* b0 = below.ptr<float>(y);
            const float* b1 = above.ptr<float>(y);
            float* o = out.ptr<float>(y);
            for (int x = 0; x < image.cols; ++x) {
                const double sx = sg[x];
                // A pixel is written in the interval that holds its sigma; the upper end belongs
                // to the next interval, except in the last. `out` starts uninitialised, so the
                // intervals must leave no gap, and the 1e-9 absorbs rounding at their ends.
                if (sx < s0 - 1e-9 || (sx > s1 + 1e-9) || (k + 2 < levels && sx >= s1))
                    continue;
                // Sigma 1.05 between levels 1.0 and 1.1 gives (1.1025 - 1) / (1.21 - 1) = 0.49.
                const double w = std::clamp((sx * sx - s0 * s0) / (s1 * s1 - s0 * s0), 0.0, 1.0);
                o[x] = static_cast<float>((1.0 - w) * b0[x] + w * b1[x]);
            }
        }
        // Shares the data instead of blurring this level again; `blurred` returns a new matrix on
        // each call, so nothing overwrites it.
        below = above;
    }
    return out;
}

void addNoise(cv::Mat& counts, const CameraNoise& n, cv::RNG& rng)
{
    if (n.kind == CameraNoiseKind::none)
        return;
    cv::Mat unit(counts.size(), CV_32FC1);
    // Unit noise is drawn for the whole picture and scaled afterwards, so the same generator state
    // gives the same pattern at any strength.
    rng.fill(unit, cv::RNG::NORMAL, 0.0, 1.0);
    for (int y = 0; y < counts.rows; ++y) {
        float* c = counts.ptr<float>(y);
        const float* u = unit.ptr<float>(y);
        for (int x = 0; x < counts.cols; ++x) {
            // Shot noise: a level of v counts holds v fullWell / 65535
            // electrons, whose count varies by its square root.
            const double var = n.kind == CameraNoiseKind::camera
                                   ? std::max(0.0, double(c[x])) * 65535.0 / n.fullWell + n.sigma * n.sigma
                                   : n.sigma * n.sigma;
            // With a full well of 15000, a level of 30000 has a shot variance of 30000 * 65535 /
            // 15000 = 131070, a deviation of 362 counts. The sum may leave the range 0 to 65535
            // until encode saturates it.
            c[x] += static_cast<float>(u[x] * std::sqrt(var));
        }
    }
}

cv::Mat encode(const cv::Mat& counts, const CameraNoise& n)
{
    cv::Mat out;
    if (n.encoding == CameraEncoding::sixteenBit) {
        counts.convertTo(out, CV_16UC1);  // rounds and saturates
        return out;
    }
    cv::Mat eight;
    // Eight bits go back to the 16-bit scale by the same factor, as 255 * 257 = 65535: a level of
    // 30000 becomes 117 and then 30069.
    counts.convertTo(eight, CV_8UC1, 1.0 / 257.0);
    if (n.encoding == CameraEncoding::jpeg) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", eight, bytes, {cv::IMWRITE_JPEG_QUALITY, n.jpegQuality});
        eight = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    }
    eight.convertTo(out, CV_16UC1, 257.0);
    return out;
}

}  // namespace

// `sharp` includes the margin on each side, the returned picture does not. The arguments are
// checked before `psf` and `sigmaMap` are touched, so a refused call leaves both as they were.
// Afterwards one of them is empty: the map for a blur of one kernel, the PSF for a varying blur.
cv::Mat takePicture(const cv::Mat& sharp, int margin, const CameraBlur& blur, const CameraNoise& noise,
                    std::uint64_t seed, cv::Mat& psf, cv::Mat& sigmaMap)
{
    validate(blur, margin);
    validate(noise);
    CV_Assert(sharp.type() == CV_32FC1 && sharp.cols > 2 * margin && sharp.rows > 2 * margin);
    const cv::Size size(sharp.cols - 2 * margin, sharp.rows - 2 * margin);
    const cv::Rect frame(margin, margin, size.width, size.height);
    cv::Mat blurred;
    psf = kernelOf(blur);
    sigmaMap = cv::Mat();
    if (psf.empty()) {
        const cv::Mat sigma = sigmaMapOf(blur, size, margin);
        blurred = blurVarying(sharp, sigma);
        sigmaMap = sigma(frame).clone();
    } else {
        // filter2D correlates, which is the same as convolving here because a half turn leaves
        // these kernels unchanged.
        cv::filter2D(sharp, blurred, CV_32F, psf, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT);
    }
    cv::Mat counts = blurred(frame).clone();
    cv::RNG rng = seededRng(seed, 2);
    addNoise(counts, noise, rng);
    return encode(counts, noise);
}

// The sharp picture and its margin are kept, so a frame can be taken again and again; its image,
// PSF and sigma map are replaced.
void retake(CameraFrame& f, const CameraBlur& blur, const CameraNoise& noise, std::uint64_t seed)
{
    f.image = takePicture(f.sharpBeyond, f.margin, blur, noise, seed, f.psf, f.sigmaMap);
}

cv::Mat takePatternPicture(PatternScene scene, const CameraBlur& blur, const CameraNoise& noise,
                           std::uint64_t seed, cv::Mat* sharp, cv::Mat* sigmaMap)
{
    // Wide enough for the widest blur the scenes take.
    constexpr int margin = 24;
    const cv::Size frame = scene.size;
    scene.size = {frame.width + 2 * margin, frame.height + 2 * margin};
    // `scene` is a copy, so these changes stay local. Its own sigma and noise are set to 0 so that
    // what takePicture adds is not added on top of them.
    scene.sigma = 0.0;
    scene.noise = 0.0;
    cv::Mat beyond, psf, sigmas;
    renderPatternScene(scene).convertTo(beyond, CV_32F);
    const cv::Mat picture = takePicture(beyond, margin, blur, noise, seed, psf, sigmas);
    if (sharp)
        beyond(cv::Rect(margin, margin, frame.width, frame.height)).copyTo(*sharp);
    // The map is empty for a blur of one kernel.
    if (sigmaMap)
        *sigmaMap = sigmas;
    return picture;
}

}  // namespace sorvel::scene
