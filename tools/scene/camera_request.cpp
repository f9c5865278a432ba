/*
 * Turns option texts into a camera scene and writes the rendered result out as text. A scene is
 * first drawn whole from the seed, then the options given replace single fields, so what is not
 * named keeps its drawn value unless it depends on something that changed. Each option text passes
 * through a shared parser that throws std::invalid_argument with the option and value in its
 * message. The two writers at the end combine the scene that was asked for with what was measured
 * in the rendered frame.
 */
#include "camera_request.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <opencv2/core.hpp>

namespace sorvel::scene {

namespace {

// Options such as --width, --pitch, --blur and --noise are read below too but are not listed, so
// isCameraOption answers false for them.
const char* const kOptions[] = {"--board", "--tilt",  "--k1",      "--coverage",  "--blur-kind", "--blur2",
                                "--blur-angle", "--noise-kind", "--full-well", "--encoding", "--quality"};

// Being noreturn, it lets the parsers end on a refusal without a return value. A tilt of 80 gives
// "--tilt 80: must be 0 to 75".
[[noreturn]] void refuse(const std::string& option, const std::string& value, const std::string& why)
{
    throw std::invalid_argument(option + " " + value + ": " + why);
}

double number(const std::string& option, const std::string& value)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older value would
    // make a good number fail.
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    // An empty text needs its own test, because strtod then leaves end at the terminator, as after
    // a full parse. Trailing characters as in "12px" leave end short of it, and "inf" and "nan"
    // parse but are not finite.
    if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
        refuse(option, value, "not a number");
    return v;
}

// Both bounds are accepted.
double numberIn(const std::string& option, const std::string& value, double lo, double hi)
{
    const double v = number(option, value);
    if (!(v >= lo && v <= hi))
        refuse(option, value, cv::format("must be %g to %g", lo, hi));
    return v;
}

// Compares against the same name function that the output uses, so a name printed by the writers
// is also one that can be given. The match is exact, including case, and a failure lists every
// name in the array; a kind left out of that array cannot be chosen.
template <class Kind, std::size_t N>
Kind kindNamed(const std::string& option, const std::string& value, const Kind (&kinds)[N],
               const char* (*name)(Kind))
{
    for (const Kind k : kinds)
        if (value == name(k))
            return k;
    std::string known;
    for (const Kind k : kinds)
        known += (known.empty() ? "" : ", ") + std::string(name(k));
    refuse(option, value, "unknown; one of " + known);
}

// A blur kind's sizes where only the kind is given.
void typicalSizes(CameraBlur& b)
{
    // Fields not set here keep the values they had, so the caller resets the blur first.
    switch (b.kind) {
    case CameraBlurKind::none: break;
    case CameraBlurKind::gaussian: b.size = 2.0; break;
    case CameraBlurKind::disc: b.size = 3.0; break;
    case CameraBlurKind::defocus: b.size = 3.0, b.size2 = 0.8; break;
    case CameraBlurKind::elliptic: b.size = 2.5, b.size2 = 1.2; break;
    case CameraBlurKind::motion: b.size = 9.0; break;
    case CameraBlurKind::linear:
    case CameraBlurKind::radial: b.size = 1.0, b.size2 = 3.0; break;
    }
}

// Works from general to specific: the kind brings typical sizes, then explicit values replace
// them. "--blur-kind disc" gives size 3, and adding "--blur 5" makes it 5. With neither of these
// two options the drawn blur stays, and --blur2 or --blur-angle changes only its own field.
void setBlur(CameraBlur& b, const std::map<std::string, std::string>& given)
{
    const auto kind = given.find("--blur-kind");
    const auto size = given.find("--blur");
    if (kind != given.end()) {
        const CameraBlurKind kinds[] = {CameraBlurKind::none,     CameraBlurKind::gaussian, CameraBlurKind::disc,
                                        CameraBlurKind::defocus,  CameraBlurKind::elliptic, CameraBlurKind::motion,
                                        CameraBlurKind::linear,   CameraBlurKind::radial};
        // Clears the drawn blur, so that its second size and angle do not carry over into a kind
        // chosen by name.
        b = CameraBlur{};
        b.kind = kindNamed(kind->first, kind->second, kinds, cameraBlurName);
        typicalSizes(b);
    } else if (size != given.end()) {
        // --blur alone is a Gaussian's sigma, as for the other patterns.
        b = CameraBlur{};
        b.kind = CameraBlurKind::gaussian;
    }
    if (size != given.end())
        b.size = numberIn(size->first, size->second, 0.0, 100.0);
    if (const auto it = given.find("--blur2"); it != given.end())
        b.size2 = numberIn(it->first, it->second, 0.0, 100.0);
    if (const auto it = given.find("--blur-angle"); it != given.end())
        b.angleDeg = number(it->first, it->second);
}

// Unlike the blur, the noise is not reset as a whole: the drawn encoding and JPEG quality survive
// a new kind, and change only through their own options.
void setNoise(CameraNoise& n, const std::map<std::string, std::string>& given)
{
    const auto kind = given.find("--noise-kind");
    const auto sigma = given.find("--noise");
    if (kind != given.end()) {
        const CameraNoiseKind kinds[] = {CameraNoiseKind::none, CameraNoiseKind::gaussian, CameraNoiseKind::camera};
        n.kind = kindNamed(kind->first, kind->second, kinds, cameraNoiseName);
        // The kind's default sigma is set before --noise is read, so "--noise-kind camera" alone
        // gives 150 and with "--noise 50" gives 50.
        n.sigma = n.kind == CameraNoiseKind::camera ? 150.0 : n.kind == CameraNoiseKind::gaussian ? 100.0 : 0.0;
        n.fullWell = 10000.0;
    } else if (sigma != given.end()) {
        // --noise alone is Gaussian noise, as for the other patterns.
        n.kind = CameraNoiseKind::gaussian;
    }
    if (sigma != given.end())
        n.sigma = numberIn(sigma->first, sigma->second, 0.0, 65535.0);
    if (const auto it = given.find("--full-well"); it != given.end())
        n.fullWell = numberIn(it->first, it->second, 1.0, 1e9);
    if (const auto it = given.find("--encoding"); it != given.end()) {
        const CameraEncoding kinds[] = {CameraEncoding::sixteenBit, CameraEncoding::eightBit, CameraEncoding::jpeg};
        n.encoding = kindNamed(it->first, it->second, kinds, cameraEncodingName);
    }
    // The cast drops the fraction, so 85.9 becomes 85. The value is stored even where the encoding
    // is not JPEG.
    if (const auto it = given.find("--quality"); it != given.end())
        n.jpegQuality = static_cast<int>(numberIn(it->first, it->second, 1.0, 100.0));
}

}  // namespace

bool isCameraOption(const std::string& option)
{
    for (const char* o : kOptions)
        if (option == o)
            return true;
    return false;
}

// Overrides are applied after the complete draw, so they do not disturb the random sequence: the
// same seed with another --k1 keeps its pattern, pitch and light. Keys that are not looked up here
// or in the two setters are ignored, and a bad value throws.
CameraScene cameraSceneFor(std::uint64_t seed, const std::map<std::string, std::string>& given)
{
    CameraScene s = drawCameraScene(seed);
    bool placed = true;  // where the board's size or pose changes, its cells follow the coverage
    if (const auto it = given.find("--board"); it != given.end()) {
        const LatticePattern kinds[] = {LatticePattern::chessboard, LatticePattern::squares, LatticePattern::dots,
                                        LatticePattern::lines};
        s.pattern = kindNamed(it->first, it->second, kinds, latticePatternName);
    }
    if (const auto it = given.find("--width"); it != given.end())
        s.size.width = static_cast<int>(numberIn(it->first, it->second, 16, 8192)), placed = false;
    if (const auto it = given.find("--height"); it != given.end())
        s.size.height = static_cast<int>(numberIn(it->first, it->second, 16, 8192)), placed = false;
    if (const auto it = given.find("--pitch"); it != given.end())
        s.pitch = numberIn(it->first, it->second, 2.0, 2000.0), placed = false;
    // Any finite angle is taken, and neither this nor --k1 clears `placed`: the drawn cells and
    // centre are kept for them.
    if (const auto it = given.find("--angle"); it != given.end())
        s.rotationDeg = number(it->first, it->second);
    if (const auto it = given.find("--tilt"); it != given.end())
        s.tiltDeg = numberIn(it->first, it->second, 0.0, 75.0), placed = false;
    if (const auto it = given.find("--k1"); it != given.end())
        s.k1 = numberIn(it->first, it->second, -0.3, 0.3);
    if (const auto it = given.find("--coverage"); it != given.end())
        s.coverage = numberIn(it->first, it->second, 0.01, 1.0), placed = false;
    // The drawn cells and centre were chosen for the old size, pitch, tilt or coverage. Zero cells
    // have the count derived anew, and the board goes to the middle of the frame; no new search
    // for a place is made.
    if (!placed) {
        s.cells = {0, 0};
        s.centre = {0.5, 0.5};
    }
    setBlur(s.blur, given);
    setNoise(s.noise, given);
    return s;
}

// Pattern, blur and noise come from the scene; cells, pitch, angle and coverage come from the
// frame, so they describe the board as rendered.
std::string describeCamera(const CameraScene& s, const CameraFrame& f)
{
    std::string blur = cameraBlurName(s.blur.kind);
    if (s.blur.kind != CameraBlurKind::none)
        blur += cv::format(" %.2f", s.blur.size);
    // The second size is left out for kinds described by a single size, even if --blur2 has set
    // one.
    if (s.blur.size2 > 0.0 && s.blur.kind != CameraBlurKind::gaussian && s.blur.kind != CameraBlurKind::disc &&
        s.blur.kind != CameraBlurKind::motion)
        blur += cv::format(" %.2f", s.blur.size2);
    // The last two fields form one phrase: "JPEG quality 85" for JPEG, otherwise the encoding's
    // name followed by "-bit". Strings go in through c_str() because cv::format takes printf
    // arguments; the temporary one lives until the call is done.
    return cv::format("%s board of %d x %d cells, pitch %.2f x %.2f px at its centre, angle %.2f deg, %.2f to "
                      "%.2f px over it, %.0f %% of the frame; blur %s; noise %s, %s%s",
                      latticePatternName(s.pattern), f.boardCells.width, f.boardCells.height, f.centre.pitch.x,
                      f.centre.pitch.y, f.centre.angleDeg, f.pitchRange.first, f.pitchRange.second,
                      100.0 * f.coverage, blur.c_str(), cameraNoiseName(s.noise.kind),
                      s.noise.encoding == CameraEncoding::jpeg ? "JPEG quality" : cameraEncodingName(s.noise.encoding),
                      s.noise.encoding == CameraEncoding::jpeg ? cv::format(" %d", s.noise.jpegQuality).c_str()
                                                               : "-bit");
}

// Writes one keyword per line followed by its values, with the point count last so that a reader
// knows how many lines follow. Coverage is a fraction here, 0.35 where describeCamera prints 35 %.
void writeCameraTruth(std::ostream& out, const CameraScene& s, const CameraFrame& f)
{
    out << "pattern " << latticePatternName(s.pattern) << "\n"
        << "frame " << s.size.width << " " << s.size.height << "\n"
        << "cells " << f.boardCells.width << " " << f.boardCells.height << "\n"
        << cv::format("pitch %.4f %.4f\n", f.centre.pitch.x, f.centre.pitch.y)
        << cv::format("angle %.4f %.4f\n", f.centre.angleDeg, f.centre.vAngleDeg)
        << cv::format("pitch_range %.4f %.4f\n", f.pitchRange.first, f.pitchRange.second)
        << cv::format("coverage %.4f\n", f.coverage)
        << cv::format("tilt %.4f %.4f\nrotation %.4f\nk1 %.4f\nfov %.4f\n", s.tiltDeg, s.tiltDirectionDeg,
                      s.rotationDeg, s.k1, s.fovDeg)
        << cv::format("blur %s %.4f %.4f %.4f\n", cameraBlurName(s.blur.kind), s.blur.size, s.blur.size2,
                      s.blur.angleDeg)
        << cv::format("noise %s %.4f %.1f %s %d\n", cameraNoiseName(s.noise.kind), s.noise.sigma, s.noise.fullWell,
                      cameraEncodingName(s.noise.encoding), s.noise.jpegQuality)
        << cv::format("sharp_sigma %.4f\n", f.sharpSigma) << "points " << f.points.size() << "\n";
    // Indices and points are parallel arrays, so `indices` must have at least as many entries as
    // `points`. Each line holds the two integer indices, then the position to four decimals.
    for (std::size_t i = 0; i < f.points.size(); ++i)
        out << cv::format("%d %d %.4f %.4f\n", f.indices[i].x, f.indices[i].y, f.points[i].x, f.points[i].y);
}

}  // namespace sorvel::scene
