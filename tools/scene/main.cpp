// sorvel-scene: writes a synthetic grid target, a deterministic stand-in for
// a camera frame, and prints the sorvel-deblur options that describe it.
#include <cstdlib>
#include <iostream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "grid_scene.h"
#include "pattern_scene.h"
#include "photo_scene.h"

namespace {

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
    "--sharp FILE also writes the scene without the blur and the noise.\n"
    "Defaults: dots, 960 x 720, pitch 24, blur 4, noise 30, seed 1 (noise 100\n"
    "for the other patterns). Each option takes its value as --option VALUE\n"
    "or --option=VALUE. -h, --help shows this help, --version the version.\n";

int fail(const std::string& message)
{
    std::cerr << "sorvel-scene: " << message << "\n" << kUsage;
    return 2;
}

struct Request {
    std::string pattern = "dots";
    int width = 960, height = 720, pitch = 24;
    double blur = 4.0, angle = 0.0;
    double noise = -1.0;  // negative: the pattern's default
    std::uint64_t seed = 1;
    std::string output, sharp;
};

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

bool write(const std::string& path, const cv::Mat& image)
{
    if (cv::imwrite(path, image))
        return true;
    std::cerr << "sorvel-scene: " << path << ": cannot write the image\n";
    return false;
}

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
    if (!write(r.output, cv::Mat(o.height, o.width, CV_16UC1, samples.data())))
        return 1;
    if (!r.sharp.empty()) {
        o.blurSigma = 0.0;
        o.noiseSigma = 0.0;
        samples = sorvel::scene::makeGridScene(o);
        if (!write(r.sharp, cv::Mat(o.height, o.width, CV_16UC1, samples.data())))
            return 1;
    }
    std::cout << "--grid " << o.width / o.pitch << "x" << o.height / o.pitch << "\n";
    return 0;
}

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
    for (std::size_t i = 0; i < s.corners.size(); ++i)
        std::cout << (i ? "," : "") << s.corners[i].x << "," << s.corners[i].y;
    std::cout << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Request r;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--version") {
            std::cout << "sorvel-scene " << SORVEL_VERSION << "\n";
            return 0;
        }
        if (a.rfind("--", 0) == 0) {
            // --option=value is --option value.
            const std::size_t equals = a.find('=');
            std::string attached;
            if (equals != std::string::npos) {
                attached = a.substr(equals + 1);
                a.erase(equals);
            } else if (i + 1 >= argc) {
                return fail(a + " needs a value");
            }
            const char* v = equals != std::string::npos ? attached.c_str() : argv[++i];
            if (a == "--pattern") r.pattern = v;
            else if (a == "--width") r.width = std::atoi(v);
            else if (a == "--height") r.height = std::atoi(v);
            else if (a == "--pitch") r.pitch = std::atoi(v);
            else if (a == "--blur") r.blur = std::atof(v);
            else if (a == "--noise") r.noise = std::atof(v);
            else if (a == "--angle") r.angle = std::atof(v);
            else if (a == "--seed") r.seed = std::strtoull(v, nullptr, 10);
            else if (a == "--sharp") r.sharp = v;
            else return fail("unknown option " + a);
        } else if (r.output.empty()) {
            r.output = a;
        } else {
            return fail("more than one OUTPUT");
        }
    }
    if (r.output.empty())
        return fail("no OUTPUT given");
    if (r.width < 1 || r.height < 1 || r.pitch < 2)
        return fail("width and height must be at least 1, pitch at least 2");
    if (!(r.blur >= 0.0))
        return fail("blur must be 0 or more");

    if (r.pattern == "dots")
        return writeDots(r);
    if (r.pattern == "photo")
        return writePhoto(r);
    sorvel::scene::Pattern pattern;
    if (patternOf(r.pattern, pattern))
        return writePattern(r, pattern);
    return fail("unknown pattern " + r.pattern);
}
