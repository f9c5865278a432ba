// sorvel-scene: writes a synthetic grid target, a deterministic stand-in for
// a camera frame, and prints the sorvel-deblur options that describe it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "camera_request.h"
#include "grid_scene.h"
#include "pattern_scene.h"
#include "photo_scene.h"

namespace {

// Shown on standard output when asked for and on standard error after a bad command line. The
// defaults quoted here are set separately, in Request and in the functions that write each
// pattern, so a change there must be repeated here.
const char* kUsage =
    "usage: sorvel-scene [--pattern NAME] [--width W] [--height H] [--pitch P]\n"
    "                    [--blur SIGMA] [--noise SIGMA] [--angle DEG] [--seed N]\n"
    "                    [--sharp FILE] OUTPUT\n"
    "Writes a 16-bit grid target blurred by a Gaussian of SIGMA pixels, with\n"
    "Gaussian noise of SIGMA counts, and prints the --grid option (and for a\n"
    "photo the --corners) that describe it. Patterns:\n"
    "  dots        bright square dots a quarter of the pitch wide on a dark\n"
    "              base, blurred by a sampled kernel (the default; the demo's)\n"
    "  chessboard, squares (half the pitch wide), discs (half the pitch\n"
    "  across), lines (a quarter of the pitch wide): blurred exactly, in\n"
    "              closed form; --angle rotates the grid\n"
    "  photo       a photo-like chessboard on a table, 640 x 480, 8-bit\n"
    "              levels, drawn from --seed (--width, --height, --pitch and\n"
    "              --angle do not apply)\n"
    "  camera      a camera-like photograph of a board, 640 x 480: every\n"
    "              parameter drawn from --seed, the options given replacing\n"
    "              what was drawn; prints what it holds\n"
    "--sharp FILE also writes the scene without the blur and the noise.\n"
    "Defaults: dots, 960 x 720, pitch 24, blur 4, noise 30, seed 1 (noise 100\n"
    "for the other patterns). Each option takes its value as --option VALUE\n"
    "or --option=VALUE. -h, --help shows this help, --version the version.\n"
    "\n"
    "For --pattern camera (--pitch is the board's at its centre, --angle its\n"
    "turn in its plane; --blur alone a Gaussian, --noise alone Gaussian):\n"
    "  --board KIND       chessboard, squares, dots or lines\n"
    "  --tilt DEG         the board turned away from the camera, 0 to 75\n"
    "  --k1 K             radial distortion, -0.3 to 0.3 (negative: barrel)\n"
    "  --coverage C       the share of the frame its cells cover, 0.01 to 1\n"
    "  --blur-kind KIND   none, gaussian (--blur: sigma), disc (radius),\n"
    "                     defocus (radius, --blur2: the lens's sigma), elliptic\n"
    "                     (sigma along --blur-angle, --blur2 across), motion\n"
    "                     (length along --blur-angle), linear (sigma rising\n"
    "                     from --blur to --blur2 along --blur-angle), radial\n"
    "                     (from --blur at the centre to --blur2 at the corners)\n"
    "  --blur2 S, --blur-angle DEG   the blur's second size and its angle\n"
    "  --noise-kind KIND  none, gaussian (--noise counts) or camera (shot noise\n"
    "                     of --full-well electrons at 65535, read noise --noise)\n"
    "  --full-well E      electrons at full scale (default 10000)\n"
    "  --encoding ENC     16, 8 (8-bit levels times 257) or jpeg\n"
    "  --quality Q        the JPEG's quality, 1 to 100\n"
    "  --truth FILE       writes the truth as text: the lattice's figures, then\n"
    "                     each feature point's indices and position\n"
    "  --mask FILE        writes the board's cells seen (255) as an 8-bit image\n"
    "  --psf FILE         writes the blur's kernel, or a varying blur's sigma at\n"
    "                     every pixel, as a float TIFF (for sorvel-deblur\n"
    "                     --kernel)\n";

// Reports a bad command line and gives exit status 2, which callers return directly. Status 1 is
// kept for files that could not be written.
int fail(const std::string& message)
{
    std::cerr << "sorvel-scene: " << message << "\n" << kUsage;
    return 2;
}

// The command line after parsing. Common options are held twice, converted in their own fields and
// as text in the map, because the camera pattern needs to know which were given and not just their
// values.
struct Request {
    std::string pattern = "dots";
    int width = 960, height = 720, pitch = 24;
    double blur = 4.0, angle = 0.0;
    // The default differs by pattern, 30 for dots and 100 for the closed-form patterns and the
    // photo, so it is chosen where the scene is written. An explicit 0 is kept and means no noise.
    double noise = -1.0;  // negative: the pattern's default
    std::uint64_t seed = 1;
    std::string output, sharp;
    // Every option given, as given: the camera pattern's scene reads them.
    std::map<std::string, std::string> given;
    std::string truth, mask, psf;  // the camera pattern's other files
};

// Compares against the names the pattern module itself reports, so no second list of spellings is
// kept here. On false, `p` is left untouched.
bool patternOf(const std::string& name, sorvel::scene::Pattern& p)
{
    using sorvel::scene::Pattern;
    for (const Pattern candidate :
         {Pattern::chessboard, Pattern::squares, Pattern::discs, Pattern::lines})
        if (name == sorvel::scene::patternName(candidate)) {
            p = candidate;
            return true;
        }
    return false;
}

// Prints its own message on failure, so callers only have to return 1.
bool write(const std::string& path, const cv::Mat& image)
{
    if (cv::imwrite(path, image))
        return true;
    std::cerr << "sorvel-scene: " << path << ": cannot write the image\n";
    return false;
}

// Writes the blurred target first, then the sharp one if asked, and prints the grid option last,
// so that a failed write leaves no option on standard output.
int writeDots(const Request& r)
{
    sorvel::scene::GridSceneOptions o;
    o.width = r.width;
    o.height = r.height;
    o.pitch = r.pitch;
    o.blurSigma = r.blur;
    o.noiseSigma = r.noise < 0 ? 30.0 : r.noise;
    o.seed = r.seed;
    std::vector<unsigned short> samples = sorvel::scene::makeGridScene(o);
    // The matrix only borrows the samples' memory, so the vector must stay alive and unchanged
    // until the write returns.
    if (!write(r.output, cv::Mat(o.height, o.width, CV_16UC1, samples.data())))
        return 1;
    if (!r.sharp.empty()) {
        // The same options with blur and noise at zero keep size and pitch, so the sharp dots lie
        // exactly where the blurred ones do.
        o.blurSigma = 0.0;
        o.noiseSigma = 0.0;
        samples = sorvel::scene::makeGridScene(o);
        if (!write(r.sharp, cv::Mat(o.height, o.width, CV_16UC1, samples.data())))
            return 1;
    }
    // Whole cells only, by integer division: 960 x 720 at pitch 24 gives 40x30, and a width of 100
    // would give 4.
    std::cout << "--grid " << o.width / o.pitch << "x" << o.height / o.pitch << "\n";
    return 0;
}

// Follows the same course as writeDots with a scene that can also be rotated. Only blur and noise
// are cleared for the sharp image, so both share one geometry.
int writePattern(const Request& r, sorvel::scene::Pattern pattern)
{
    sorvel::scene::PatternScene s;
    s.pattern = pattern;
    s.size = {r.width, r.height};
    s.pitch = r.pitch;
    s.sigma = r.blur;
    s.angleDeg = r.angle;
    s.noise = r.noise < 0 ? 100.0 : r.noise;
    s.seed = r.seed;
    if (!write(r.output, sorvel::scene::renderPatternScene(s)))
        return 1;
    if (!r.sharp.empty()) {
        s.sigma = 0.0;
        s.noise = 0.0;
        if (!write(r.sharp, sorvel::scene::renderPatternScene(s)))
            return 1;
    }
    std::cout << "--grid " << r.width / r.pitch << "x" << r.height / r.pitch << "\n";
    return 0;
}

// One rendering supplies both images as well as the cells and corners, so nothing is drawn twice.
// Width, height, pitch and angle are not passed on.
int writePhoto(const Request& r)
{
    const sorvel::scene::PhotoScene s =
        sorvel::scene::renderPhotoScene(r.blur, r.seed, r.noise < 0 ? 100.0 : r.noise);
    if (!write(r.output, s.blurred))
        return 1;
    if (!r.sharp.empty()) {
        cv::Mat sharp;
        s.sharp.convertTo(sharp, CV_16UC1);  // rounds and saturates
        if (!write(r.sharp, sharp))
            return 1;
    }
    std::cout << "--grid " << s.cells.width << "x" << s.cells.height << " --corners ";
    // Coordinates are joined by commas without spaces, x then y for each corner, so the list stays
    // a single argument when pasted into a shell.
    for (std::size_t i = 0; i < s.corners.size(); ++i)
        std::cout << (i ? "," : "") << s.corners[i].x << "," << s.corners[i].y;
    std::cout << "\n";
    return 0;
}

// Hands over the seed and the options as typed; the converted blur, noise and size in the request
// are not used here. Files are written one after another, and the first failure ends the run,
// leaving those already written in place.
int writeCamera(const Request& r)
{
    sorvel::scene::CameraScene s;
    sorvel::scene::CameraFrame f;
    try {
        s = sorvel::scene::cameraSceneFor(r.seed, r.given);
        f = sorvel::scene::renderCameraScene(s);
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    if (!write(r.output, f.image))
        return 1;
    if (!r.sharp.empty()) {
        cv::Mat sharp;
        f.sharp.convertTo(sharp, CV_16UC1);  // rounds and saturates
        if (!write(r.sharp, sharp))
            return 1;
    }
    if (!r.mask.empty() && !write(r.mask, f.cells))
        return 1;
    // A single kernel is written when the frame has one; otherwise the map of sigmas takes its
    // place.
    if (!r.psf.empty() && !write(r.psf, f.psf.empty() ? f.sigmaMap : f.psf))
        return 1;
    if (!r.truth.empty()) {
        std::ofstream out(r.truth);
        sorvel::scene::writeCameraTruth(out, s, f);
        // Flushing forces buffered text out before the test. A file that could not be opened
        // leaves the stream failed as well, so this one check covers both cases.
        if (!out.flush()) {
            std::cerr << "sorvel-scene: " << r.truth << ": cannot write the truth\n";
            return 1;
        }
    }
    std::cout << sorvel::scene::describeCamera(s, f) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Request r;
    for (int i = 1; i < argc; ++i) {
        // A copy, because an attached value is cut off it below.
        std::string a = argv[i];
        // Acts as soon as it is reached, so later arguments are not looked at, while an error in
        // an earlier one has already ended the run.
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--version") {
            std::cout << "sorvel-scene " << SORVEL_VERSION << "\n";
            return 0;
        }
        // Matches the two dashes at the very start only. An argument with a single dash, other
        // than -h, is taken as the output path.
        if (a.rfind("--", 0) == 0) {
            // --option=value is --option value.
            const std::size_t equals = a.find('=');
            std::string attached;
            if (equals != std::string::npos) {
                // From "--blur=2.5" this keeps "2.5" and leaves "--blur" as the name. An empty
                // value after the sign is accepted here.
                attached = a.substr(equals + 1);
                a.erase(equals);
            } else if (i + 1 >= argc) {
                return fail(a + " needs a value");
            }
            // Points into `attached` or at the next argument, which is then consumed. That
            // argument is taken whatever it looks like, so "--angle -5" works.
            const char* v = equals != std::string::npos ? attached.c_str() : argv[++i];
            // A repeated option replaces the earlier value, here as in the fields below.
            r.given[a] = v;
            // Text that is not a number becomes 0 in atoi, which the size checks after the loop
            // then refuse. Options known only to the camera pattern pass the last test and stay in
            // the map.
            if (a == "--pattern") r.pattern = v;
            else if (a == "--width") r.width = std::atoi(v);
            else if (a == "--height") r.height = std::atoi(v);
            else if (a == "--pitch") r.pitch = std::atoi(v);
            else if (a == "--blur") r.blur = std::atof(v);
            else if (a == "--noise") r.noise = std::atof(v);
            else if (a == "--angle") r.angle = std::atof(v);
            else if (a == "--seed") r.seed = std::strtoull(v, nullptr, 10);
            else if (a == "--sharp") r.sharp = v;
            else if (a == "--truth") r.truth = v;
            else if (a == "--mask") r.mask = v;
            else if (a == "--psf") r.psf = v;
            else if (!sorvel::scene::isCameraOption(a)) return fail("unknown option " + a);
        } else if (r.output.empty()) {
            r.output = a;
        } else {
            return fail("more than one OUTPUT");
        }
    }
    if (r.output.empty())
        return fail("no OUTPUT given");
    // Checked for every pattern, including those that ignore the size; the defaults pass. The
    // later division by the pitch relies on it.
    if (r.width < 1 || r.height < 1 || r.pitch < 2)
        return fail("width and height must be at least 1, pitch at least 2");
    // Written as a negation so that a blur of "nan" is refused too, since comparisons with it are
    // false.
    if (!(r.blur >= 0.0))
        return fail("blur must be 0 or more");

    // Must come before the loop below, which rejects the very options this pattern accepts.
    if (r.pattern == "camera")
        return writeCamera(r);
    // Refuses options that would otherwise have no effect. The map is sorted, so the one reported
    // is the first by name, not the first typed.
    for (const auto& g : r.given)
        if (sorvel::scene::isCameraOption(g.first) || g.first == "--truth" || g.first == "--mask" ||
            g.first == "--psf")
            return fail(g.first + " applies to --pattern camera only");
    if (r.pattern == "dots")
        return writeDots(r);
    if (r.pattern == "photo")
        return writePhoto(r);
    // Filled in by patternOf only when it returns true, and read only then.
    sorvel::scene::Pattern pattern;
    if (patternOf(r.pattern, pattern))
        return writePattern(r, pattern);
    // Reached when no pattern has that name; nothing has been written by then.
    return fail("unknown pattern " + r.pattern);
}
