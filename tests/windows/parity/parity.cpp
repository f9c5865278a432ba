// sorvel-parity: what the library makes of one scene, written as files that
// are the same bytes on every platform.
//
//   sorvel-parity deblur COLSxROWS SCENE.pgm PREFIX [BACKGROUND.pgm]
//       PREFIX-deblur.pgm  sorvel::deblur's result
//       PREFIX-class.pgm   Csorveldll::SorvelProc_WNR's result
//       PREFIX-report.txt  sorvel::deblur's report, doubles as bit patterns
//   sorvel-parity background WIDTH HEIGHT OUT.pgm
//       a 16-bit ramp to use as a background frame
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

namespace {

cv::Mat readScene(const std::string& path)
{
    cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (image.type() != CV_16UC1)
        throw std::runtime_error(path + ": not a 16-bit grayscale image");
    return image;
}

void write(const std::string& path, const cv::Mat& image)
{
    if (!cv::imwrite(path, image))
        throw std::runtime_error(path + ": cannot write");
}

std::vector<unsigned short> samplesOf(const cv::Mat& image)
{
    if (image.empty())
        return {};
    return std::vector<unsigned short>(image.begin<unsigned short>(), image.end<unsigned short>());
}

// The exact value, whatever the C runtime's formatting of doubles.
std::string bits(double v)
{
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, b);
    return text;
}

void writeReport(const std::string& path, const sorvel::Report& r)
{
    // Binary mode: no "\r\n" on Windows.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        throw std::runtime_error(path + ": cannot write");
    std::fprintf(out, "pitch %dx%d radius %d deconvolved %d psf %d\n", r.pitch.width,
                 r.pitch.height, r.radius, r.deconvolved ? 1 : 0, r.psfSize);
    std::fprintf(out, "peak %s valley %s ratio %s sigma %s\n", bits(r.peak).c_str(),
                 bits(r.valley).c_str(), bits(r.ratio).c_str(), bits(r.psfSigma).c_str());
    std::fclose(out);
}

int deblur(const std::string& gridText, const std::string& scenePath, const std::string& prefix,
           const std::string& backgroundPath)
{
    cv::Size cells;
    if (std::sscanf(gridText.c_str(), "%dx%d", &cells.width, &cells.height) != 2)
        throw std::runtime_error("bad grid " + gridText);
    const cv::Mat scene = readScene(scenePath);
    const cv::Mat background = backgroundPath.empty() ? cv::Mat() : readScene(backgroundPath);

    // The class's results: the table PSF, periodic edges, the full range,
    // and a K of its own (the modern default chooses one, which the class
    // does not take).
    sorvel::Options options;
    options.noiseToSignal = 0.01;
    options.psf = sorvel::PsfModel::table;
    options.edges = sorvel::Edges::periodic;
    options.scale = sorvel::Scale::full;
    options.background = background;
    cv::Mat sharp;
    writeReport(prefix + "-report.txt", sorvel::deblur(scene, sharp, cells, {}, options));
    write(prefix + "-deblur.pgm", sharp);

    std::vector<unsigned short> samples = samplesOf(scene), backgroundSamples = samplesOf(background);
    std::vector<ostrel::AlgorithmPoint> corners = {
        {0, 0}, {scene.cols, 0}, {scene.cols, scene.rows}, {0, scene.rows}};
    Csorveldll lib;
    const auto result = lib.SorvelProc_WNR(samples, backgroundSamples,
                                           ostrel::HVSize(scene.cols, scene.rows),
                                           ostrel::HVSize(cells.width, cells.height), corners,
                                           0.0, options.noiseToSignal);
    if (result != ostrel::Algorithm_Success)
        throw std::runtime_error("SorvelProc_WNR returned " + std::to_string(result));
    write(prefix + "-class.pgm", cv::Mat(scene.size(), CV_16UC1, samples.data()));
    return 0;
}

// A diagonal ramp from 0 to 1023 counts.
int background(int width, int height, const std::string& path)
{
    cv::Mat ramp(height, width, CV_16UC1);
    for (int y = 0; y < height; ++y) {
        auto* row = ramp.ptr<unsigned short>(y);
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<unsigned short>((std::int64_t(x) + y) * 1023 / (width + height));
    }
    write(path, ramp);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() >= 4 && a.size() <= 5 && a[0] == "deblur")
            return deblur(a[1], a[2], a[3], a.size() == 5 ? a[4] : std::string());
        if (a.size() == 4 && a[0] == "background")
            return background(std::stoi(a[1]), std::stoi(a[2]), a[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvel-parity: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: sorvel-parity deblur COLSxROWS SCENE.pgm PREFIX [BACKGROUND.pgm]\n"
                         "       sorvel-parity background WIDTH HEIGHT OUT.pgm\n");
    return 2;
}
