// sorvel-scene: writes a synthetic blurred grid target, a deterministic
// stand-in for a camera frame, and prints the --grid that describes it.
#include <cstdlib>
#include <iostream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "grid_scene.h"

namespace {

const char* kUsage =
    "usage: sorvel-scene [--width W] [--height H] [--pitch P] [--blur SIGMA]\n"
    "                    [--noise SIGMA] [--seed N] OUTPUT\n"
    "Writes a 16-bit grid of bright dots, one per P x P cell, blurred by a\n"
    "Gaussian of SIGMA pixels and with Gaussian noise of SIGMA counts.\n"
    "Defaults: 960 x 720, pitch 24, blur 4, noise 30, seed 1. Prints the\n"
    "--grid option that matches the whole image.\n";

int fail(const std::string& message)
{
    std::cerr << "sorvel-scene: " << message << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    sorvel::scene::GridSceneOptions o;
    o.width = 960;
    o.height = 720;
    o.pitch = 24;
    o.blurSigma = 4.0;
    o.noiseSigma = 30.0;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (a.rfind("--", 0) == 0) {
            if (i + 1 >= argc)
                return fail(a + " needs a value");
            const char* v = argv[++i];
            if (a == "--width") o.width = std::atoi(v);
            else if (a == "--height") o.height = std::atoi(v);
            else if (a == "--pitch") o.pitch = std::atoi(v);
            else if (a == "--blur") o.blurSigma = std::atof(v);
            else if (a == "--noise") o.noiseSigma = std::atof(v);
            else if (a == "--seed") o.seed = std::strtoull(v, nullptr, 10);
            else return fail("unknown option " + a);
        } else if (output.empty()) {
            output = a;
        } else {
            return fail("more than one OUTPUT");
        }
    }
    if (output.empty())
        return fail("no OUTPUT given");
    if (o.width < 1 || o.height < 1 || o.pitch < 2)
        return fail("width and height must be at least 1, pitch at least 2");

    std::vector<unsigned short> samples = sorvel::scene::makeGridScene(o);
    const cv::Mat image(o.height, o.width, CV_16UC1, samples.data());
    if (!cv::imwrite(output, image)) {
        std::cerr << "sorvel-scene: " << output << ": cannot write the image\n";
        return 1;
    }
    std::cout << "--grid " << o.width / o.pitch << "x" << o.height / o.pitch << "\n";
    return 0;
}
