// sorvel-deblur end to end: the built tool on files made by the test.
#ifndef _WIN32
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

#include "camera_scene.h"
#include "child_process.h"
#include "test_support.h"
#include "grid_scene.h"
#include "pattern_scene.h"
#include "photo_scene.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode;
    std::string err;
    std::string out;
    std::string bytes;  // stdout as written, for an image on it
};

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tool's output with Windows line ends ("\r\n", text-mode stdout) read
// as "\n".
std::string withUnixLineEnds(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A new, empty folder in the system's temporary folder.
fs::path makeTemporaryFolder()
{
    std::random_device seed;
    std::mt19937_64 engine(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("sorvel-tool-" + std::to_string(engine() % 1000000000));
        if (fs::create_directory(candidate))  // false when it already exists
            return candidate;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

// OpenCV's PNG and TIFF codecs are optional; the Windows build has neither.
// Where one is missing, the files these tests name *.png or *.tif are PGM
// files instead, so that the tool's own behaviour is still tested there;
// the tests of those formats themselves skip.
std::string inThisBuild(std::string text)
{
    const std::vector<std::pair<const char*, bool>> formats = {
        {".png", cv::haveImageWriter(".png")}, {".tif", cv::haveImageWriter(".tif")}};
    for (const auto& [extension, present] : formats)
        for (std::size_t at = 0; !present && (at = text.find(extension, at)) != std::string::npos;)
            text.replace(at, 4, ".pgm");
    return text;
}

#define SKIP_WITHOUT_CODEC(extension)                                                       \
    if (!cv::haveImageWriter(extension))                                                   \
    GTEST_SKIP() << "this build's OpenCV has no codec for " << (extension) << " files"

class DeblurTool : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTemporaryFolder(); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / inThisBuild(name)).string(); }

    // Runs the tool with `args`, its stdin the file `stdinFile` (empty when
    // not given).
    ToolRun run(const std::vector<std::string>& args, const fs::path& stdinFile = {}) const
    {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const int code = sorvel::test::runProgram(SORVEL_DEBLUR_PATH, args, out, err, stdinFile);
        const std::string bytes = slurp(out);
        ToolRun r{code, withUnixLineEnds(slurp(err)), withUnixLineEnds(bytes), bytes};
        fs::remove(out);
        fs::remove(err);
        return r;
    }

#ifndef _WIN32
    // Runs the tool with stdout and stderr on a terminal of its own; `err`
    // is everything the terminal showed. Sets `noTerminal` to the reason
    // when no pseudo-terminal can be opened (a container without devpts).
    ToolRun runOnTerminal(const std::vector<std::string>& args, std::string& noTerminal) const
    {
        std::vector<char*> argv = {const_cast<char*>(SORVEL_DEBLUR_PATH)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int terminal = -1;
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child < 0)
            noTerminal = std::strerror(errno);
        if (child == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::string shown;
        char buffer[4096];
        // Reading fails (EIO) once the tool has exited and closed its side.
        for (ssize_t n; child > 0 && (n = read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        if (child > 0) {
            close(terminal);
            waitpid(child, &status, 0);
        }
        return {child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown, "", ""};
    }
#endif

    // Files in the folder other than `keep`: leftovers of a failed run.
    std::vector<std::string> filesExcept(const std::vector<std::string>& keep) const
    {
        std::vector<std::string> extra;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            const auto kept = [&](const std::string& k) { return inThisBuild(k) == name; };
            if (entry.is_regular_file() && std::none_of(keep.begin(), keep.end(), kept))
                extra.push_back(name);
        }
        return extra;
    }

    fs::path dir_;
};

sorvel::scene::GridSceneOptions smallScene()
{
    sorvel::scene::GridSceneOptions o;
    o.width = 96;
    o.height = 80;
    o.pitch = 16;
    // A blur its harmonics show: the default call measures it.
    o.blurSigma = 2.0;
    return o;
}

// Dots too small for their blur to be measured.
sorvel::scene::GridSceneOptions unmeasurableDots()
{
    sorvel::scene::GridSceneOptions o = smallScene();
    o.blurSigma = 3.0;
    return o;
}

cv::Mat sceneImage(const sorvel::scene::GridSceneOptions& o)
{
    std::vector<unsigned short> s = sorvel::scene::makeGridScene(o);
    return cv::Mat(o.height, o.width, CV_16UC1, s.data()).clone();
}

// CRC-32 as PNG chunks carry it.
std::uint32_t pngCrc(const std::string& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian32(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string pngChunk(const std::string& type, const std::string& data)
{
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + type + data +
           bigEndian32(pngCrc(type + data));
}

// A 16-bit grayscale PNG that declares `width` x `height` and holds only
// the start of its compressed rows: a decoder allocates the whole image
// from the header before it finds the rows missing.
std::string declaredPng(std::uint32_t width, std::uint32_t height)
{
    const std::string header = bigEndian32(width) + bigEndian32(height) + std::string("\x10\0\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", std::string("\x78\x9c", 2));
}

// A JPEG that declares `width` x `height` (a JFIF segment, then the frame
// header of one 8-bit component) and holds no image data.
std::string declaredJpeg(std::uint16_t width, std::uint16_t height)
{
    const std::string jfif("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    const std::string frame = std::string("\xff\xc0\x00\x0b\x08", 5) + char(height >> 8) +
                              char(height & 0xff) + char(width >> 8) + char(width & 0xff) +
                              std::string("\x01\x01\x11\x00", 4);
    return std::string("\xff\xd8", 2) + jfif + frame + std::string("\xff\xd9", 2);
}

// A little-endian TIFF of `width` x `height` zero samples, one per pixel,
// of `bits` bits in sample format `format` (1 unsigned, 2 signed, 3 float).
std::string tiffFile(int width, int height, int bits, int format)
{
    std::string out("II*\0", 4);
    auto add16 = [&](int v) { out += char(v & 0xff); out += char((v >> 8) & 0xff); };
    auto add32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff); };
    add32(8);
    const std::uint32_t bytes = std::uint32_t(width) * std::uint32_t(height) * std::uint32_t(bits / 8);
    const int entries[][3] = {{256, 3, width}, {257, 3, height}, {258, 3, bits}, {259, 3, 1},
                              {262, 3, 1},     {273, 4, 0},      {277, 3, 1},    {278, 3, height},
                              {279, 4, 0},     {339, 3, format}};
    const std::uint32_t data = 8 + 2 + 10 * 12 + 4;
    add16(10);
    for (const auto& e : entries) {
        add16(e[0]);
        add16(e[1]);
        add32(1);
        const std::uint32_t value = e[0] == 273 ? data : e[0] == 279 ? bytes : std::uint32_t(e[2]);
        if (e[1] == 3) {
            add16(static_cast<int>(value));
            add16(0);
        } else {
            add32(value);
        }
    }
    add32(0);
    return out + std::string(bytes, '\0');
}

// What the library itself makes of the same samples with the tool's
// defaults (the library's), for --grid COLSxROWS: whole-image corners.
// With `table`, what it makes with --psf table: the runs that test how the
// tool handles files take the table, whose PSF needs no edges to measure.
cv::Mat libraryResult(const cv::Mat& image16, cv::Size grid, bool table = false)
{
    cv::Mat out;
    sorvel::Options o;
    if (table)
        o.psf = sorvel::PsfModel::table;
    sorvel::deblur(image16, out, grid, {}, o);
    return out;
}

// What the exported class makes of them: whole-image corners, K = 0.01.
cv::Mat classResult(const cv::Mat& image16, ostrel::HVSize grid)
{
    std::vector<unsigned short> samples(image16.begin<unsigned short>(),
                                        image16.end<unsigned short>());
    std::vector<unsigned short> background;
    std::vector<ostrel::AlgorithmPoint> corners = {
        {0, 0}, {image16.cols, 0}, {image16.cols, image16.rows}, {0, image16.rows}};
    Csorveldll lib;
    EXPECT_EQ(lib.SorvelProc_WNR(samples, background, ostrel::HVSize(image16.cols, image16.rows),
                                 grid, corners, 0.0, 0.01),
              ostrel::Algorithm_Success);
    return cv::Mat(image16.size(), CV_16UC1, samples.data()).clone();
}

void expectOneLineMessage(const ToolRun& r, const std::string& mentions)
{
    EXPECT_EQ(r.err.rfind("sorvel-deblur: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
}

class RoundTrip : public DeblurTool, public ::testing::WithParamInterface<std::string> {};

TEST_P(RoundTrip, GivesExactlyTheLibraryResult)
{
    const std::string ext = GetParam();
    SKIP_WITHOUT_CODEC(ext);
    const cv::Mat image = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in" + ext), image));
    const ToolRun r = run({"--grid", "6x5", path("in" + ext), path("out" + ext)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const cv::Mat got = cv::imread(path("out" + ext), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(got.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(got, libraryResult(image, {6, 5}), cv::NORM_INF), 0.0);
    EXPECT_TRUE(filesExcept({"in" + ext, "out" + ext}).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values(".png", ".tif", ".tiff", ".pgm"),
                         [](const auto& p) { return p.param.substr(1); });

TEST_F(DeblurTool, EightBitInputIsWidened)
{
    cv::Mat image8;
    sceneImage(smallScene()).convertTo(image8, CV_8U, 1.0 / 257.0);
    ASSERT_TRUE(cv::imwrite(path("in.png"), image8));
    const ToolRun r = run({"--grid", "6x5", "--psf", "table", path("in.png"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat widened;
    image8.convertTo(widened, CV_16U, 257.0);
    const cv::Mat got = cv::imread(path("out.png"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(got, libraryResult(widened, {6, 5}, true), cv::NORM_INF), 0.0);
}

TEST_F(DeblurTool, ClassOptionsGiveTheClassResultToTheBit)
{
    const cv::Mat image = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    const ToolRun r = run({"--grid", "6x5", "--nsr", "0.01", "--psf", "table", "--edges", "periodic",
                           "--scale", "full", path("in.png"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat got = cv::imread(path("out.png"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(got, classResult(image, ostrel::HVSize(6, 5)), cv::NORM_INF), 0.0);
}

TEST_F(DeblurTool, BackgroundIsSubtractedFirst)
{
    const cv::Mat image = sceneImage(smallScene());
    const cv::Mat background(image.size(), CV_16UC1, cv::Scalar(700));
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    ASSERT_TRUE(cv::imwrite(path("bg.png"), background));
    const ToolRun r = run({"--grid", "6x5", "--background", path("bg.png"), path("in.png"),
                       path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat got = cv::imread(path("out.png"), cv::IMREAD_UNCHANGED);
    cv::Mat subtracted = image - background;  // saturating
    EXPECT_EQ(cv::norm(got, libraryResult(subtracted, {6, 5}), cv::NORM_INF), 0.0);
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // "@name" is a file in the test's folder
    int exitCode;
    const char* mentions;
    const char* format = nullptr;   // the codec the case needs, if any
};

class Refused : public DeblurTool, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, ExitsWithItsCodeAndLeavesNoOutput)
{
    const Refusal& c = GetParam();
    if (c.format)
        SKIP_WITHOUT_CODEC(c.format);
    ASSERT_TRUE(cv::imwrite(path("in.png"), sceneImage(smallScene())));
    cv::Mat colour(80, 96, CV_8UC3, cv::Scalar(10, 200, 30));
    ASSERT_TRUE(cv::imwrite(path("colour.ppm"), colour));
    if (cv::haveImageWriter(".png")) {  // a PGM holds no alpha
        ASSERT_TRUE(cv::imwrite(path("alpha.png"), cv::Mat(80, 96, CV_8UC4, cv::Scalar::all(90))));
    }
    ASSERT_TRUE(cv::imwrite(path("bg-small.png"), cv::Mat(40, 40, CV_16UC1, cv::Scalar(1))));
    ASSERT_TRUE(cv::imwrite(path("flat.png"), cv::Mat(80, 96, CV_16UC1, cv::Scalar(900))));
    ASSERT_TRUE(cv::imwrite(path("zero-kernel.png"), cv::Mat(5, 5, CV_16UC1, cv::Scalar(0))));
    ASSERT_TRUE(cv::imwrite(path("big-kernel.png"), cv::Mat(81, 97, CV_16UC1, cv::Scalar(1))));
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(!a.empty() && a[0] == '@' ? path(a.substr(1)) : a);
    const ToolRun r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    expectOneLineMessage(r, inThisBuild(c.mentions));
    EXPECT_FALSE(fs::exists(path("out.png")));
    for (const char* output : {"out.pgm", "out.jpg"})
        EXPECT_FALSE(fs::exists(path(output)));
    EXPECT_TRUE(filesExcept({"in.png", "colour.ppm", "alpha.png", "bg-small.png", "flat.png",
                             "zero-kernel.png", "big-kernel.png"})
                    .empty());
}

std::ostream& operator<<(std::ostream& os, const Refusal& c)
{
    return os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        Refusal{"MissingFile", {"--grid", "6x5", "@missing.png", "@out.png"}, 1, "no such file"},
        // Colour was refused outright; now only where the output cannot
        // hold it, before any work.
        Refusal{"ColourIntoPgm", {"--grid", "6x5", "@colour.ppm", "@out.pgm"}, 2,
                "a .pgm file holds one channel and the image has 3: write the result as "},
        Refusal{"AlphaIntoJpeg", {"--grid", "6x5", "@alpha.png", "@out.jpg"}, 2,
                "a JPEG file holds no alpha channel", ".png"},
        Refusal{"GreyBackgroundOfAColourImage",
                {"--grid", "6x5", "--background", "@in.png", "@colour.ppm", "@out.png"}, 2,
                "the background has 1 channel but the image has 3"},
        Refusal{"SixteenBitJpeg", {"--depth", "16", "@in.png", "@out.jpg"}, 2,
                "--depth: a JPEG file holds 8 bits"},
        Refusal{"TwelveBits", {"--depth", "12", "@in.png", "@out.png"}, 2,
                "--depth: expected 8 or 16, got '12'"},
        Refusal{"QualityOfAPng", {"--quality", "80", "@in.png", "@out.png"}, 2,
                "--quality: for a JPEG OUTPUT only"},
        Refusal{"QualityAboveTheTop", {"--quality", "101", "@in.png", "@out.jpg"}, 2,
                "--quality: expected a JPEG quality from 1 to 100, got '101'"},
        Refusal{"QualityInABatch", {"--quality", "80", "--output-dir", "@sharp", "@in.png"}, 2,
                "a batch writes no JPEG"},
        Refusal{"OutputOptionAndTwoPositionals", {"-o", "@out.png", "@in.png", "@other.png"}, 2,
                "expected one INPUT with -o OUTPUT"},
        Refusal{"OutputOptionInABatch", {"-o", "@out.png", "--output-dir", "@sharp", "@in.png"}, 2,
                "-o: give an OUTPUT or --output-dir, not both"},
        Refusal{"BadGrid", {"--grid", "6by5", "@in.png", "@out.png"}, 2, "--grid"},
        Refusal{"NoGridFound", {"@flat.png", "@out.png"}, 2,
                "no grid found: no regular pattern"},
        // The default model no longer falls back to the blur table where the
        // blur cannot be measured: it refuses, naming what gets past that.
        Refusal{"NoGridFoundSaysWhatToGive", {"@flat.png", "@out.png"}, 2,
                "give the grid (--grid COLSxROWS, --corners) or the blur (--sigma or --disc)"},
        Refusal{"BlurNotMeasurableSaysWhatToGive", {"--grid", "6x5", "@flat.png", "@out.png"}, 2,
                "the region is flat; give the blur (--sigma or --disc), or --psf table for the class's table"},
        Refusal{"CornersWithoutGrid", {"--corners", "0,0,96,0,96,80,0,80", "@in.png", "@out.png"}, 2,
                "--corners needs --grid"},
        Refusal{"UnknownScale", {"--scale", "stretched", "@in.png", "@out.png"}, 2,
                "--scale: expected input or full"},
        Refusal{"BackgroundOfAnotherSize",
                {"--grid", "6x5", "--background", "@bg-small.png", "@in.png", "@out.png"}, 2,
                "40x40"},
        Refusal{"LibraryParameterError", {"--grid", "6x5", "--nsr", "-1", "@in.png", "@out.png"}, 2,
                "noise-to-signal"},
        Refusal{"PitchTooSmall", {"--grid", "96x80", "@in.png", "@out.png"}, 2,
                "invalid parameters: a grid cell of 1 pixel"},
        Refusal{"WindowOutsideImage", {"--grid", "1x1", "@in.png", "@out.png"}, 1, "does not fit"},
        Refusal{"NoJobs", {"--grid", "6x5", "--jobs", "0", "@in.png", "@out.png"}, 2, "--jobs"},
        Refusal{"UnknownPsf", {"--grid", "6x5", "--psf", "guessed", "@in.png", "@out.png"}, 2,
                "--psf: expected automatic, table, measured or varying"},
        Refusal{"UnknownEdges", {"--grid", "6x5", "--edges", "mirrored", "@in.png", "@out.png"}, 2,
                "--edges: expected periodic or tapered"},
        Refusal{"NoBlurToMeasure", {"--grid", "6x5", "--psf", "measured", "@flat.png", "@out.png"},
                2, "no blur can be measured in the corner region: the region is flat"},
        Refusal{"ZeroSigma", {"--sigma", "0", "@in.png", "@out.png"}, 2,
                "--sigma: expected a width in pixels > 0, got '0'"},
        Refusal{"NegativeDisc", {"--disc", "-1", "@in.png", "@out.png"}, 2,
                "--disc: expected a width in pixels > 0, got '-1'"},
        Refusal{"SigmaAndKernel",
                {"--sigma", "2", "--kernel", "@zero-kernel.png", "@in.png", "@out.png"}, 2,
                "give --sigma, --disc or both, or --kernel, not both"},
        Refusal{"ZeroKernel", {"--kernel", "@zero-kernel.png", "@in.png", "@out.png"}, 2,
                "the PSF kernel must have a positive sum, not 0"},
        Refusal{"KernelLargerThanTheImage", {"--kernel", "@big-kernel.png", "@in.png", "@out.png"},
                2, "the PSF given is larger than the image: 97x81 against 96x80"},
        Refusal{"DiscLargerThanTheImage", {"--disc", "1e300", "@in.png", "@out.png"}, 2,
                "the disc's radius must be from 0.5 to 39.5 pixels for a 96x80 image, not 1e+300"},
        // These gave an image of zeros, or blamed the image for the PSF.
        Refusal{"SigmaTooNarrowToShow", {"--sigma", "1e-200", "@in.png", "@out.png"}, 2,
                "invalid parameters: the PSF given is outside what a 16-bit image of its size can "
                "show: its sigma must be from 0.2 to 59.97 pixels for a 96x80 image, not 1e-200"},
        Refusal{"DiscWithinItsPixel", {"--disc", "1e-170", "@in.png", "@out.png"}, 2,
                "invalid parameters: the PSF given is outside what a 16-bit image of its size can "
                "show: the disc's radius must be from 0.5 to 39.5 pixels"},
        Refusal{"NoiseToSignalBeyondWhatSixteenBitsHold", {"--nsr", "1e300", "@in.png", "@out.png"},
                2, "invalid parameters: the noise-to-signal constant K must be from 0 to 1.288e+10"},
        // A 5000-digit number was echoed in full.
        Refusal{"LongNumberShownShort",
                {"--grid", std::string(5000, '9') + "x3", "@in.png", "@out.png"}, 2,
                "--grid: '999999999999999999999999... (5000 characters)' is not an integer"},
        Refusal{"MissingKernel", {"--kernel", "@missing.png", "@in.png", "@out.png"}, 1,
                "missing.png: no such file"},
        Refusal{"TheLibrarysAutoIsNoNumber", {"--nsr", "-inf", "@in.png", "@out.png"}, 2,
                "--nsr: expected a number >= 0 or auto, got '-inf'"},
        Refusal{"NegativeThreads", {"--grid", "6x5", "--threads", "-2", "@in.png", "@out.png"}, 2,
                "--threads"},
        Refusal{"ThreadsAboveTheMaximum",
                {"--grid", "6x5", "--threads", "1025", "@in.png", "@out.png"}, 2,
                "--threads: expected a count from 1 to 1024, got '1025'"},
        Refusal{"NoPixels", {"--grid", "6x5", "--max-pixels", "0", "@in.png", "@out.png"}, 2,
                "--max-pixels: expected a count from 1 to 1073741824"},
        // Found by fuzzing the command line: an empty name gave a line
        // naming no file, and an empty folder meant no batch.
        Refusal{"EmptyInputName", {"--grid", "6x5", "", "@out.png"}, 2, "an empty file name"},
        Refusal{"EmptyOutputFolder", {"--grid", "6x5", "--output-dir", "", "@in.png", "@out.png"},
                2, "--output-dir: an empty file name"},
        // A newline in a name would have split the problem's line.
        Refusal{"NewlineInAName", {"--grid", "6x5", "@missing\nname.png", "@out.png"}, 1,
                "missing\\x0aname.png: no such file"},
        // --option=value: a value for an option that takes none, an empty one.
        Refusal{"ValueForAFlag", {"--verbose=yes", "@in.png", "@out.png"}, 2,
                "--verbose takes no value, got '--verbose=yes'"},
        Refusal{"EmptyAttachedValue", {"--grid=", "@in.png", "@out.png"}, 2,
                "--grid: expected COLSxROWS, got ''"},
        Refusal{"UnknownOptionWithAValue", {"--sharpen=2", "@in.png", "@out.png"}, 2,
                "unknown option --sharpen"},
        // Standard input and output: read once, hold one file.
        Refusal{"StandardInputTwice", {"--background", "-", "-", "@out.png"}, 2,
                "cannot both be - (standard input)"},
        Refusal{"StandardOutputTwice", {"--compare", "-", "@in.png", "-"}, 2,
                "the --compare picture - is also the output of"},
        Refusal{"FormatOfAFile", {"--format", "tif", "@in.png", "@out.png"}, 2,
                "--format: for an OUTPUT of - (standard output) only"},
        Refusal{"UnknownFormat", {"--format", "gif", "@in.png", "-"}, 2,
                "--format: expected png, tif, tiff, pgm, jpg or jpeg, got 'gif'"},
        Refusal{"StandardInputInABatch", {"--output-dir", "@sharp", "@in.png", "-"}, 2,
                "- (standard input) has no name"}),
    [](const auto& p) { return std::string(p.param.name); });

// Bad files and folders. A truncated PNG or PGM once let libpng and
// OpenCV's PGM reader print lines of their own on stderr next to the
// tool's; the one-line check below is the regression test for that.
struct BadFile {
    const char* name;
    // "@name" is a path in the test's folder, "%name" one whose extension
    // stays in every build
    std::vector<std::string> args;
    const char* mentions;
    const char* format = nullptr;   // the codec the case is about, if any
};

std::ostream& operator<<(std::ostream& os, const BadFile& c)
{
    return os << c.name;
}

class BadFiles : public DeblurTool, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, OneLineErrorExitOneAndNoOutputLeft)
{
    const cv::Mat scene = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in.png"), scene));
    ASSERT_TRUE(cv::imwrite(path("in.pgm"), scene));
    const std::string png = slurp(path("in.png")), pgm = slurp(path("in.pgm"));
    { std::ofstream(path("empty.png"), std::ios::binary); }
    { std::ofstream(path("garbage.png"), std::ios::binary) << "\x89PNG not really an image"; }
    { std::ofstream(path("truncated.png"), std::ios::binary) << png.substr(0, png.size() / 2); }
    { std::ofstream(path("truncated.pgm"), std::ios::binary) << pgm.substr(0, pgm.size() / 2); }
    { std::ofstream(path("afile"), std::ios::binary) << "x"; }
    { std::ofstream(path("huge.png"), std::ios::binary) << declaredPng(30000, 30000); }
    { std::ofstream(path("widest.png"), std::ios::binary) << declaredPng(0xffffffffu, 0xffffffffu); }
    { std::ofstream(path("huge.jpg"), std::ios::binary) << declaredJpeg(30000, 30000); }
    { std::ofstream(path("u32.tif"), std::ios::binary) << tiffFile(8, 6, 32, 1); }
    { std::ofstream(path("float.tif"), std::ios::binary) << tiffFile(8, 6, 32, 3); }
    fs::create_directory(path("adir.png"));
    const std::vector<std::string> inputs = {"in.png",        "in.pgm",        "empty.png",
                                             "garbage.png",   "truncated.png", "truncated.pgm",
                                             "afile",         "huge.png",      "u32.tif",
                                             "float.tif",     "widest.png",    "huge.jpg"};

    const BadFile& c = GetParam();
    if (c.format)
        SKIP_WITHOUT_CODEC(c.format);
    std::vector<std::string> args = {"--grid", "6x5"};
    for (const std::string& a : c.args)
        args.push_back(a[0] == '@'   ? path(a.substr(1))
                       : a[0] == '%' ? (dir_ / a.substr(1)).string()
                                     : a);
    const ToolRun r = run(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    expectOneLineMessage(r, inThisBuild(c.mentions));
    EXPECT_TRUE(filesExcept(inputs).empty());
}

// Moving a file onto a folder fails with the system's own reason: rename(2)
// says "Is a directory"; MoveFileEx says "access denied", worded differently
// by Windows versions and Wine.
#ifdef _WIN32
constexpr const char* kOntoAFolder = "cannot move the result into place as";
#else
constexpr const char* kOntoAFolder = "adir.png: Is a directory";
#endif

INSTANTIATE_TEST_SUITE_P(
    Table, BadFiles,
    ::testing::Values(
        BadFile{"EmptyFile", {"@empty.png", "@out.png"}, "empty.png: cannot read"},
        BadFile{"MalformedFile", {"@garbage.png", "@out.png"}, "garbage.png: cannot read"},
        BadFile{"TruncatedPng", {"@truncated.png", "@out.png"}, "truncated.png: cannot read", ".png"},
        BadFile{"TruncatedPgm", {"@truncated.pgm", "@out.pgm"}, "truncated.pgm: cannot read"},
        BadFile{"DirectoryAsInput", {"@adir.png", "@out.png"}, "is a directory"},
        BadFile{"OutputFolderIsAFile", {"@in.png", "@afile/out.png"}, "cannot create a file"},
        BadFile{"OutputIsADirectory", {"@in.png", "@adir.png"}, kOntoAFolder},
        BadFile{"OutputDirIsAFile", {"--output-dir", "@afile", "@in.png"}, "output folder"},
        // A 1.7 MB PNG once took 1.8 GB before it was found wanting.
        BadFile{"MorePixelsThanTheDefaultMaximum", {"@huge.png", "@out.png"},
                "huge.png: is 30000x30000 pixels, more than --max-pixels 268435456"},
        BadFile{"JpegMorePixelsThanTheDefaultMaximum", {"@huge.jpg", "@out.png"},
                "huge.jpg: is 30000x30000 pixels, more than --max-pixels 268435456"},
        // Found by fuzzing the reader: the product of the sides overflowed.
        BadFile{"SidesWhoseProductOverflows", {"@widest.png", "@out.png"},
                "widest.png: is 4294967295x4294967295 pixels, more than --max-pixels"},
        BadFile{"MorePixelsThanAsked", {"--max-pixels", "7679", "@in.pgm", "@out.pgm"},
                "in.pgm: is 96x80 pixels, more than --max-pixels 7679"},
        BadFile{"BackgroundWithMorePixelsThanAsked",
                {"--max-pixels", "7679", "--background", "@in.pgm", "@in.pgm", "@out.pgm"},
                "in.pgm: is 96x80 pixels"},
        BadFile{"UnsignedThirtyTwoBitTiff", {"@u32.tif", "@out.png"},
                "u32.tif: has 32-bit unsigned samples; only 8- and 16-bit unsigned"},
        BadFile{"FloatingPointTiff", {"@float.tif", "@out.png"},
                "float.tif: has 32-bit signed or floating-point samples"},
        // The output used to be in place already when the picture failed.
        BadFile{"ComparePictureCannotBeWritten",
                {"--compare", "%nowhere/cmp.png", "@in.pgm", "@out.pgm"},
                "cannot create a file in"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DeblurTool, FailedRunLeavesAnExistingOutputAlone)
{
    ASSERT_TRUE(cv::imwrite(path("in.png"), sceneImage(smallScene())));
    { std::ofstream(path("out.png")) << "keep me"; }
    const ToolRun r = run({"--grid", "6x5", "--nsr", "nan", path("in.png"), path("out.png")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(slurp(path("out.png")), "keep me");
}

// The move into place replaces a file that is there (MoveFileEx on
// Windows, rename(2) elsewhere).
TEST_F(DeblurTool, SuccessfulRunReplacesAnExistingOutput)
{
    const cv::Mat image = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in.pgm"), image));
    { std::ofstream(path("out.pgm")) << "an older result"; }
    const ToolRun r = run({"--grid", "6x5", path("in.pgm"), path("out.pgm")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat got = cv::imread(path("out.pgm"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(got.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(got, libraryResult(image, {6, 5}), cv::NORM_INF), 0.0);
    EXPECT_TRUE(filesExcept({"in.pgm", "out.pgm"}).empty());
}

TEST_F(DeblurTool, ComparePictureShowsBothImagesAndBothProfiles)
{
    SKIP_WITHOUT_CODEC(".png");  // the picture is always a PNG
    ASSERT_TRUE(cv::imwrite(path("in.png"), sceneImage(smallScene())));
    const ToolRun r = run({"-v", "--grid", "6x5", "--compare", path("cmp.png"), path("in.png"),
                       path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("grid given: 6 x 5 cells, pitch 16 x 16 px"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("done: deblurred with a Gaussian PSF"), std::string::npos) << r.out;

    const cv::Mat picture = cv::imread(path("cmp.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.type(), CV_8UC3);
    ASSERT_GT(picture.cols, picture.rows / 2);
    // Upper half: two grayscale panels side by side; lower part: the plot
    // with a blue "before" and a red "after" curve.
    const cv::Mat top = picture.rowRange(0, picture.rows / 2);
    const cv::Mat left = top.colRange(0, picture.cols / 2), right = top.colRange(picture.cols / 2, picture.cols);
    auto nonWhite = [](const cv::Mat& m) {
        cv::Mat gray;
        cv::cvtColor(m, gray, cv::COLOR_BGR2GRAY);
        return cv::countNonZero(gray < 200);
    };
    EXPECT_GT(nonWhite(left), left.total() / 4);
    EXPECT_GT(nonWhite(right), right.total() / 4);
    const cv::Mat plot = picture.rowRange(picture.rows * 2 / 3, picture.rows);
    cv::Mat blue, red;
    cv::inRange(plot, cv::Scalar(150, 60, 0), cv::Scalar(255, 170, 90), blue);
    cv::inRange(plot, cv::Scalar(0, 0, 150), cv::Scalar(90, 120, 255), red);
    EXPECT_GT(cv::countNonZero(blue), 50);
    EXPECT_GT(cv::countNonZero(red), 50);
}

TEST_F(DeblurTool, MeasuredPsfAndTaperedEdgesGiveTheLibraryResultAndTellTheSigma)
{
    sorvel::scene::PatternScene p;
    p.size = {200, 180};
    p.pitch = 20;
    p.sigma = 2.0;
    const cv::Mat image = sorvel::scene::renderPatternScene(p);
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    const ToolRun r = run({"-v", "--grid", "10x9", "--psf", "measured", "--edges", "tapered",
                           path("in.png"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    sorvel::Options options;
    options.psf = sorvel::PsfModel::measured;
    options.edges = sorvel::Edges::tapered;
    cv::Mat expected;
    const sorvel::Report report = sorvel::deblur(image, expected, {10, 9}, {}, options);
    const cv::Mat got = cv::imread(path("out.png"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
    char sigma[32];
    std::snprintf(sigma, sizeof sigma, "%.2f", report.psfSigma);
    EXPECT_NE(r.out.find("measured: a blur of " + std::string(sigma) + " px (sigma) on the grid's "
                         "straight edges"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("done: deblurred with a Gaussian PSF of sigma " + std::string(sigma) + " px (" +
                         std::to_string(report.psfSize) + " x " + std::to_string(report.psfSize) +
                         " px)"),
              std::string::npos)
        << r.out;
}

TEST_F(DeblurTool, BatchGoesOnAfterABadFile)
{
    ASSERT_TRUE(cv::imwrite(path("a.png"), sceneImage(smallScene())));
    { std::ofstream(path("b.png")) << "not an image"; }
    ASSERT_TRUE(cv::imwrite(path("c.tif"), sceneImage(smallScene())));
    // Quiet: the problem is then all there is on stderr.
    const ToolRun r = run({"--grid", "6x5", "--quiet", "--output-dir", path("sharp"), path("a.png"),
                           path("b.png"), path("c.tif")});
    EXPECT_EQ(r.exitCode, 1);
    expectOneLineMessage(r, inThisBuild("b.png"));
    EXPECT_TRUE(fs::exists(path("sharp/a.png")));
    EXPECT_TRUE(fs::exists(path("sharp/c.tif")));
    EXPECT_FALSE(fs::exists(path("sharp/b.png")));
}

// Batches: several files at once, each written under its own name with
// exactly the library's result for it.
class Batch : public DeblurTool {
protected:
    // Scenes that differ in noise, size and format, so that a result
    // written under another file's name shows; one --grid fits them all.
    std::vector<std::string> writeScenes(int count)
    {
        const char* extensions[] = {".png", ".tif", ".pgm"};
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            sorvel::scene::GridSceneOptions o = smallScene();
            o.seed = static_cast<std::uint64_t>(i + 1);
            o.width += 16 * (i % 3);
            const std::string name = "s" + std::to_string(i) + extensions[i % 3];
            const cv::Mat image = sceneImage(o);
            EXPECT_TRUE(cv::imwrite(path(name), image));
            expected_[name] = libraryResult(image, {6, 5}, true);
            names.push_back(name);
        }
        return names;
    }

    std::vector<std::string> batchArgs(const std::vector<std::string>& options,
                                       const std::vector<std::string>& names) const
    {
        std::vector<std::string> args = {"--grid", "6x5", "--psf", "table", "--output-dir", path("sharp")};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& name : names)
            args.push_back(path(name));
        return args;
    }

    void expectLibraryResults(const std::vector<std::string>& names) const
    {
        for (const std::string& name : names) {
            const cv::Mat got = cv::imread(path("sharp/" + name), cv::IMREAD_UNCHANGED);
            ASSERT_EQ(got.type(), CV_16UC1) << name;
            EXPECT_EQ(cv::norm(got, expected_.at(name), cv::NORM_INF), 0.0) << name;
        }
    }

    std::map<std::string, cv::Mat> expected_;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool startsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

class BatchOptions : public Batch,
                     public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(BatchOptions, EveryOutputIsTheLibraryResultForItsOwnFile)
{
    const std::vector<std::string> names = writeScenes(12);
    const ToolRun r = run(batchArgs(GetParam(), names));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectLibraryResults(names);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(path("sharp")))
        written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> sortedNames;
    for (const std::string& name : names)
        sortedNames.push_back(inThisBuild(name));
    std::sort(sortedNames.begin(), sortedNames.end());
    EXPECT_EQ(written, sortedNames);  // and no temporary file left behind
}

INSTANTIATE_TEST_SUITE_P(
    JobsAndThreads, BatchOptions,
    ::testing::Values(std::vector<std::string>{"--jobs", "1", "--threads", "1"},
                      std::vector<std::string>{"--jobs", "1"}, std::vector<std::string>{},
                      std::vector<std::string>{"--jobs", "3", "--threads", "2"},
                      std::vector<std::string>{"--jobs", "64", "--threads", "1"}),
    [](const auto& p) {
        std::string name;
        for (const std::string& a : p.param)
            name += a[0] == '-' ? "" : a + "_";
        return name.empty() ? std::string("Defaults") : "Jobs_Threads_" + name.substr(0, name.size() - 1);
    });

// Bad files among good ones, all at once: each problem is one whole line
// naming its file, the others are done, and the exit code is the worst.
class BatchFailures : public Batch, public ::testing::WithParamInterface<bool> {};

TEST_P(BatchFailures, OtherFilesGoOnAndTheExitCodeIsTheWorst)
{
    const bool quiet = GetParam();
    std::vector<std::string> names = writeScenes(12);
    { std::ofstream(path("junk.png")) << "not an image"; }
    // One grid cell per pixel: invalid parameters for this file only.
    ASSERT_TRUE(cv::imwrite(path("tiny.png"), cv::Mat(5, 6, CV_16UC1, cv::Scalar(9))));
    std::vector<std::string> inputs = names;
    inputs.insert(inputs.begin() + 3, "junk.png");
    inputs.insert(inputs.begin() + 7, "tiny.png");
    inputs.insert(inputs.begin() + 9, "missing.png");

    const ToolRun r = run(batchArgs(quiet ? std::vector<std::string>{"--jobs", "4", "--quiet"}
                                          : std::vector<std::string>{"--jobs", "4"},
                                    inputs));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    expectLibraryResults(names);
    std::vector<std::string> lines = linesOf(r.err);
    ASSERT_FALSE(lines.empty());
    if (!quiet) {
        EXPECT_TRUE(startsWith(lines.back(), "sorvel-deblur: 12 of 15 files deblurred in ")) << r.err;
        EXPECT_NE(lines.back().find("; 3 failed (named above)"), std::string::npos) << r.err;
        lines.pop_back();
    }
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_TRUE(startsWith(lines[0], "sorvel-deblur: " + path("junk.png") + ": cannot read"));
    EXPECT_TRUE(startsWith(lines[1], "sorvel-deblur: " + path("missing.png") + ": no such file"));
    EXPECT_TRUE(startsWith(lines[2], "sorvel-deblur: " + path("tiny.png") + ": invalid parameters"));
    EXPECT_FALSE(fs::exists(path("sharp/junk.png")));
    EXPECT_FALSE(fs::exists(path("sharp/tiny.png")));
}

INSTANTIATE_TEST_SUITE_P(WithProgressOrQuiet, BatchFailures, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Quiet" : "WithProgress"; });

#ifndef _WIN32
// Under a low limit of open files, the codecs' own opening failed unsaid
// and a file "could not be read": every failure now says the system's
// reason. With 5 descriptors the tool has none left for any file; with 7,
// files in flight at once take each other's, as the scheduler has it.
TEST_F(Batch, TooManyOpenFilesIsSaidAsSuch)
{
    if (sorvel::test::kUnderSanitizer)
        GTEST_SKIP() << "the sanitizers' checks open files of their own, which the limit refuses";
    const std::vector<std::string> names = writeScenes(12);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const rlim_t limit : {5, 7}) {
        rlimit low = saved;
        low.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        const ToolRun r = run(batchArgs({"--jobs", "8", "--quiet"}, names));
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        const std::vector<std::string> lines = linesOf(r.err);
        EXPECT_EQ(r.exitCode, lines.empty() ? 0 : 1) << r.err;
        if (limit == 5) {
            EXPECT_EQ(lines.size(), names.size()) << r.err;
        }
        for (const std::string& line : lines)
            EXPECT_NE(line.find(": Too many open files"), std::string::npos) << line;
    }
}
#endif

TEST_F(Batch, EachFilesExplanationStaysInOnePiece)
{
    const std::vector<std::string> names = writeScenes(8);
    const ToolRun r = run(batchArgs({"-v", "--jobs", "4"}, names));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each file's lines (the PSF chosen, its measurement, its result) one
    // after the other, ending with its result.
    const std::vector<std::string> lines = linesOf(r.out);
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string file = lines[i].substr(0, lines[i].find(": "));
        if (seen.empty() || seen.back() != file) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), file), 0) << "split: " << r.out;
            seen.push_back(file);
        }
        if (i + 1 == lines.size() || lines[i + 1].rfind(file + ": ", 0) != 0) {
            EXPECT_TRUE(startsWith(lines[i], file + ": result: ")) << r.out;
        }
    }
    EXPECT_EQ(seen.size(), names.size()) << r.out;
}

TEST_F(Batch, QuietCleanBatchWritesNothingOnStderr)
{
    const std::vector<std::string> names = writeScenes(3);
    const ToolRun r = run(batchArgs({"-q"}, names));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Batch, SkipExistingKeepsNewerOutputsAndRedoesOlderOnes)
{
    const std::vector<std::string> names = writeScenes(3);
    fs::create_directory(path("sharp"));
    const auto inputTime = fs::last_write_time(path(names[0]));
    { std::ofstream(path("sharp/" + names[0])) << "newer: keep me"; }
    { std::ofstream(path("sharp/" + names[1])) << "older: redo me"; }
    fs::last_write_time(path("sharp/" + names[0]), inputTime + std::chrono::seconds(10));
    fs::last_write_time(path("sharp/" + names[1]), inputTime - std::chrono::seconds(10));
    fs::last_write_time(path(names[1]), inputTime);

    const ToolRun r = run(batchArgs({"--skip-existing"}, names));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(path("sharp/" + names[0])), "newer: keep me");
    expectLibraryResults({names[1], names[2]});
    EXPECT_NE(r.err.find("2 of 3 files deblurred in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 already up to date"), std::string::npos) << r.err;

    // Without the option every output is made again.
    ASSERT_EQ(run(batchArgs({}, names)).exitCode, 0);
    expectLibraryResults(names);
}

// A terminal of its own takes a pseudo-terminal; a Windows console has no
// such stand-in that Wine could give a test without a display.
#ifndef _WIN32
TEST_F(Batch, OnATerminalProgressIsOneLiveLineWithProblemsAboveIt)
{
    std::vector<std::string> names = writeScenes(6);
    std::vector<std::string> inputs = names;
    inputs.insert(inputs.begin() + 2, "missing.png");
    std::string noTerminal;
    const ToolRun r = runOnTerminal(batchArgs({"--jobs", "2"}, inputs), noTerminal);
    if (!noTerminal.empty())
        GTEST_SKIP() << "no pseudo-terminal can be opened here: " << noTerminal;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    expectLibraryResults(names);
    // The terminal turns each "\n" into "\r\n".
    const std::string erase = "\r\033[K";
    EXPECT_TRUE(startsWith(r.err, erase + "sorvel-deblur: 0/7 files")) << r.err;
    const std::string problem =
        erase + "sorvel-deblur: " + path("missing.png") + ": no such file\r\n";
    EXPECT_NE(r.err.find(problem), std::string::npos) << r.err;
    const std::size_t closing = r.err.rfind(erase);
    ASSERT_NE(closing, std::string::npos);
    const std::string last = r.err.substr(closing + erase.size());
    EXPECT_TRUE(startsWith(last, "sorvel-deblur: 6 of 7 files deblurred in ")) << r.err;
    EXPECT_NE(last.find("; 1 failed (named above)\r\n"), std::string::npos) << r.err;
    // Everything else is the live line, drawn over itself without newlines.
    std::string rest = r.err.substr(0, closing);
    rest.erase(rest.find(problem), problem.size());
    EXPECT_EQ(rest.find('\n'), std::string::npos) << r.err;
}
#endif

// Outputs on one name, or on a file the run reads: once the second output
// silently replaced the first ("2/2 files", exit 0), and a batch into the
// inputs' folder replaced the inputs. Refused before any work, one line per
// clash, every file left as it was.
struct Clash {
    const char* name;
    std::vector<std::string> args;  // "@name" is a path in the test's folder
    std::vector<std::string> lines;  // what each line says after "sorvel-deblur: "; "@" as above
};

std::ostream& operator<<(std::ostream& os, const Clash& c)
{
    return os << c.name;
}

// Names with '/' only: Windows paths mix in '\\'.
std::string forwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Nothing is decoded, so the files need not be images and keep their names
// on every platform.
class NameClashes : public DeblurTool, public ::testing::WithParamInterface<Clash> {
protected:
    std::string raw(const std::string& name) const { return (dir_ / name).string(); }

    std::string expand(const std::string& text) const
    {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '@') {
                out += text[i];
                continue;
            }
            const std::size_t end = text.find_first_of(" :", i);
            out += raw(text.substr(i + 1, end - i - 1));
            i = (end == std::string::npos ? text.size() : end) - 1;
        }
        return out;
    }
};

TEST_P(NameClashes, AreRefusedBeforeAnyWorkAndNothingChanges)
{
    const Clash& c = GetParam();
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    for (const char* name : {"a/x.png", "b/x.png", "y.bmp", "y.jpg", "bg.png"})
        std::ofstream(raw(name), std::ios::binary) << "the content of " << name;
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        if (entry.is_regular_file())
            before[entry.path().string()] = slurp(entry.path());

    std::vector<std::string> args = {"--grid", "6x5", "-q"};
    for (const std::string& a : c.args)
        args.push_back(a[0] == '@' ? raw(a.substr(1)) : a);
    const ToolRun r = run(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    std::vector<std::string> expected;
    for (const std::string& line : c.lines)
        expected.push_back(forwardSlashes("sorvel-deblur: " + expand(line)));
    EXPECT_EQ(linesOf(forwardSlashes(r.err)), expected);

    std::map<std::string, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        if (entry.is_regular_file())
            after[entry.path().string()] = slurp(entry.path());
    EXPECT_TRUE(after == before) << "a file was written or changed";
    EXPECT_FALSE(fs::exists(raw("sharp")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameClashes,
    ::testing::Values(
        Clash{"OneNameInTwoFolders",
              {"--output-dir", "@sharp", "@a/x.png", "@b/x.png"},
              {"@b/x.png: its output @sharp/x.png is also the output of @a/x.png"}},
        Clash{"ExtensionsThatGiveOneOutput",
              {"--output-dir", "@sharp", "@y.bmp", "@y.jpg"},
              {"@y.jpg: its output @sharp/y.png is also the output of @y.bmp"}},
        Clash{"OneInputTwice",
              {"--output-dir", "@sharp", "@a/x.png", "@b/x.png", "@a/x.png"},
              {"@b/x.png: its output @sharp/x.png is also the output of @a/x.png",
               "@a/x.png: its output @sharp/x.png is also the output of @a/x.png"}},
        Clash{"OutputFolderOfTheInputs",
              {"--output-dir", "@a", "@a/x.png"},
              {"@a/x.png: its output @a/x.png would replace the input (give --in-place to allow it)"}},
        Clash{"OutputIsTheInput",
              {"@a/x.png", "@a/../a/x.png"},
              {"@a/x.png: its output @a/../a/x.png would replace the input (give --in-place to "
               "allow it)"}},
        Clash{"ComparePictureIsTheInput",
              {"--in-place", "--compare", "@a/x.png", "@a/x.png", "@out.png"},
              {"@a/x.png: the --compare picture @a/x.png would replace the input @a/x.png"}},
        Clash{"ComparePictureIsTheOutput",
              {"--compare", "@out.png", "@a/x.png", "@out.png"},
              {"@a/x.png: the --compare picture @out.png is also the output of @a/x.png"}},
        Clash{"OutputIsTheBackground",
              {"--background", "@bg.png", "@a/x.png", "@bg.png"},
              {"@a/x.png: its output @bg.png would replace the background"}}),
    sorvel::test::RowName());

TEST_F(DeblurTool, InPlaceReplacesTheInputWithItsResult)
{
    const cv::Mat image = sceneImage(smallScene());
    const cv::Mat expected = libraryResult(image, {6, 5});
    for (const char* name : {"one.png", "batch/a.png", "batch/b.png"}) {
        fs::create_directories(fs::path(path(name)).parent_path());
        ASSERT_TRUE(cv::imwrite(path(name), image));
    }
    ASSERT_EQ(run({"--grid", "6x5", "--in-place", path("one.png"), path("one.png")}).exitCode, 0);
    const ToolRun r = run({"--grid", "6x5", "--in-place", "-q", "--output-dir", path("batch"),
                           path("batch/a.png"), path("batch/b.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"one.png", "batch/a.png", "batch/b.png"})
        EXPECT_EQ(cv::norm(cv::imread(path(name), cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0)
            << name;
    EXPECT_TRUE(filesExcept({"one.png", "a.png", "b.png"}).empty());
}

// Beyond the processors the pool runs no more threads; TBB said so on
// stderr, and some 70000 threads crashed the tool at its exit.
TEST_F(DeblurTool, MoreThreadsThanProcessorsRunQuietly)
{
    ASSERT_TRUE(cv::imwrite(path("in.png"), sceneImage(smallScene())));
    const ToolRun r = run({"--grid", "6x5", "--threads", "1024", path("in.png"), path("out.png")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

// The temporary name adds 12 bytes to the output's: for a name near the
// longest a folder takes, its stem is shortened.
TEST_F(DeblurTool, OutputNameNearTheLongestAllowedIsWritten)
{
#ifdef _WIN32
    GTEST_SKIP() << "the test folder's path and such a name pass Windows' MAX_PATH";
#endif
    const cv::Mat image = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    const std::string name = std::string(251 - 4, 'n') + inThisBuild(".png");
    for (const std::string& output : {name, std::string(245, 'm') + inThisBuild(".png")}) {
        const ToolRun r = run({"--grid", "6x5", path("in.png"), (dir_ / output).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(cv::norm(cv::imread((dir_ / output).string(), cv::IMREAD_UNCHANGED),
                           libraryResult(image, {6, 5}), cv::NORM_INF),
                  0.0);
    }
    EXPECT_EQ(filesExcept({"in.png"}).size(), 2u);
}

#ifndef _WIN32
// What the system says goes into the line: once every failed write was
// "cannot write the image in this format" and every unreadable input the
// generic "cannot read". Run as an unprivileged user, so that file
// permissions hold when the tests run as root.
TEST_F(DeblurTool, PermissionDeniedIsSaidSo)
{
    ASSERT_TRUE(cv::imwrite(path("in.png"), sceneImage(smallScene())));
    ASSERT_TRUE(cv::imwrite(path("locked.png"), sceneImage(smallScene())));
    fs::create_directory(path("readonly"));
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(path("locked.png"), fs::perms::none);
    fs::permissions(path("readonly"), fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{path("locked.png"), path("out.png")}, path("locked.png") + ": cannot open: Permission denied"},
        {{path("in.png"), path("readonly/out.png")},
         path("in.png") + ": cannot create a file in " + path("readonly") + "/: Permission denied"}};
    for (const auto& [files, line] : cases) {
        std::vector<std::string> args = {"--grid", "6x5"};
        args.insert(args.end(), files.begin(), files.end());
        const int code = sorvel::test::runProgramUnprivileged(SORVEL_DEBLUR_PATH, args, out, err);
        // 127: the user could not run the tool (or load its library) at all.
        if (code == 127)
            GTEST_SKIP() << "the unprivileged user cannot run the tool where it was built";
        EXPECT_EQ(code, 1);
        EXPECT_EQ(slurp(err), "sorvel-deblur: " + line + "\n");
    }
    fs::permissions(path("locked.png"), fs::perms::owner_all);
    fs::permissions(path("readonly"), fs::perms::owner_all);
}

// A full device, from a file system of 64 KB mounted for the test (as
// root; skipped elsewhere).
TEST_F(DeblurTool, FullDeviceIsSaidSo)
{
    sorvel::scene::GridSceneOptions o = smallScene();
    o.width = 320;
    o.height = 240;  // 150 KB as a 16-bit PGM
    ASSERT_TRUE(cv::imwrite(path("in.pgm"), sceneImage(o)));
    fs::create_directory(path("full"));
    if (mount("sorvel-test", path("full").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    const ToolRun r = run({"--grid", "20x15", path("in.pgm"), path("full/out.pgm")});
    const bool empty = fs::is_empty(path("full"));
    umount2(path("full").c_str(), MNT_DETACH);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "sorvel-deblur: " + path("in.pgm") + ": cannot write " + path("full/out.pgm") +
                         ": No space left on device\n");
    EXPECT_TRUE(empty) << "a temporary file was left";
}

// A signal in the middle of a batch: the closing line, the exit code a
// shell reports for the signal, every temporary file gone and every output
// there complete. Once the files being written stayed behind.
class Interrupted : public Batch, public ::testing::WithParamInterface<int> {};

TEST_P(Interrupted, BatchRemovesItsTemporaryFilesAndTellsWhatWasDone)
{
    const int signal = GetParam();
    sorvel::scene::GridSceneOptions o;
    o.width = 1024;
    o.height = 768;
    o.pitch = 32;
    const cv::Mat image = sceneImage(o);
    ASSERT_TRUE(cv::imwrite(path("s0.png"), image));
    std::vector<std::string> args = {"--grid", "32x24", "--jobs", "4", "--threads", "4",
                                     "--output-dir", path("sharp")};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "s" + std::to_string(i) + ".png";
        if (i > 0)
            fs::copy_file(path("s0.png"), path(name));
        args.push_back(path(name));
    }
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    const int child = sorvel::test::startProgram(SORVEL_DEBLUR_PATH, args, out, err);
    ASSERT_GT(child, 0);
    // Once the first output is in place, the other files are in flight.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto anyOutput = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(path("sharp"), ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (it->path().filename().string()[0] != '.')
                return true;
        return false;
    };
    while (std::chrono::steady_clock::now() < deadline && !anyOutput())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(child, signal);
    EXPECT_EQ(sorvel::test::waitForProgram(child), 128 + signal);

    const std::vector<std::string> lines = linesOf(slurp(err));
    ASSERT_FALSE(lines.empty());
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_TRUE(startsWith(lines.back(), "sorvel-deblur: interrupted by " + name + ": "))
        << slurp(err);
    EXPECT_NE(lines.back().find(" of 40 files deblurred in "), std::string::npos) << lines.back();
    const cv::Mat expected = libraryResult(image, {32, 24});
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(path("sharp"))) {
        const std::string file = entry.path().filename().string();
        EXPECT_EQ(file.find(".tmp-"), std::string::npos) << "left behind: " << file;
        EXPECT_EQ(cv::norm(cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED), expected,
                           cv::NORM_INF),
                  0.0)
            << file;
        ++outputs;
    }
    EXPECT_GE(outputs, 1u);
    EXPECT_LT(outputs, 40u) << "the batch ended before the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& p) { return p.param == SIGINT ? "Sigint" : "Sigterm"; });

#ifdef __linux__
// A memory control group of its own for the test, under the test's own
// (cgroup v1's memory controller or cgroup v2), limited to `limit` bytes;
// empty where none can be made (it needs root and a writable cgroupfs).
fs::path makeMemoryGroup(std::uint64_t limit)
{
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const std::size_t colon = line.find(':'), second = line.find(':', colon + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(colon + 1, second - colon - 1);
        const std::string path = line.substr(second + 1);
        fs::path folder;
        std::string limitFile;
        if (controllers == "memory") {
            folder = "/sys/fs/cgroup/memory" + path;
            limitFile = "memory.limit_in_bytes";
        } else if (line.compare(0, 3, "0::") == 0) {
            folder = "/sys/fs/cgroup" + path;
            limitFile = "memory.max";
        } else {
            continue;
        }
        folder /= "sorvel-test-" + std::to_string(getpid());
        std::error_code ec;
        if (fs::create_directory(folder, ec) && (std::ofstream(folder / limitFile) << limit).flush())
            return folder;
        if (!ec)
            fs::remove(folder, ec);
    }
    return {};
}

// Eight 2560 x 2560 files at once need more than 150 MB; the batch once
// decoded them all together and was killed by the control group's limit
// (exit 137, no output). Holding back decodes, and handing freed images
// back to the system (glibc's heaps of the other threads kept them), it
// makes them all.
TEST_F(Batch, JobsHoldBackDecodesToStayWithinTheAvailableMemory)
{
    if (sorvel::test::kUnderSanitizer)
        GTEST_SKIP() << "a sanitized tool takes memory of its own";
    const fs::path group = makeMemoryGroup(150u << 20);
    if (group.empty())
        GTEST_SKIP() << "no memory control group can be made here (needs root and cgroupfs)";
    struct Removed {
        fs::path folder;
        ~Removed() { rmdir(folder.c_str()); }
    } const removed{group};
    sorvel::scene::GridSceneOptions o;
    o.width = o.height = 2560;
    o.pitch = 40;
    const cv::Mat image = sceneImage(o);
    ASSERT_TRUE(cv::imwrite(path("s0.png"), image));
    std::vector<std::string> args = {
        "-c", "echo $$ > \"$0\" && shift && exec \"$@\"", (group / "cgroup.procs").string(),
        "x", SORVEL_DEBLUR_PATH, "-q", "--grid", "64x64", "--jobs", "8", "--threads", "8",
        "--output-dir", path("sharp")};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "s" + std::to_string(i) + ".png";
        if (i > 0)
            fs::copy_file(path("s0.png"), path(name));
        args.push_back(path(name));
    }
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    EXPECT_EQ(sorvel::test::runProgram("/bin/sh", args, out, err), 0) << slurp(err);
    const cv::Mat expected = libraryResult(image, {64, 64});
    for (int i = 0; i < 8; ++i) {
        const std::string name = "sharp/s" + std::to_string(i) + ".png";
        EXPECT_EQ(cv::norm(cv::imread(path(name), cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0)
            << name;
    }
}
#endif

// The temporary files of a killed run, which no process holds any more, go
// at the next run for the same outputs; those that a live process holds,
// or that belong to other names, stay.
TEST_F(Batch, StaleTemporaryFilesOfItsOutputsAreRemoved)
{
    const std::vector<std::string> names = writeScenes(2);
    fs::create_directory(path("sharp"));
    const std::string stem = fs::path(inThisBuild(names[0])).stem().string();
    const std::string ext = fs::path(inThisBuild(names[0])).extension().string();
    const std::string stale = "." + stem + ".tmp-Ab12cd" + ext, held = "." + stem + ".tmp-zz99ZZ" + ext,
                      other = ".unrelated.tmp-Ab12cd" + ext, notOurs = "." + stem + ".tmp-toolong" + ext;
    for (const std::string& name : {stale, held, other, notOurs})
        std::ofstream(path("sharp/" + name)) << "half a file";
    const int holder = open(path("sharp/" + held).c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    const ToolRun r = run(batchArgs({"-q"}, names));
    close(holder);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectLibraryResults(names);
    EXPECT_FALSE(fs::exists(path("sharp/" + stale)));
    EXPECT_TRUE(fs::exists(path("sharp/" + held)));
    EXPECT_TRUE(fs::exists(path("sharp/" + other)));
    EXPECT_TRUE(fs::exists(path("sharp/" + notOurs)));
}
#endif


// The file alone: the grid found, -v telling what was found, --show-grid
// drawing it; the result is the library's for the image alone.
TEST_F(DeblurTool, TheFileAloneIsEnoughAndTheGridCanBeShown)
{
    SKIP_WITHOUT_CODEC(".png");  // the picture of the grid is always a PNG
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(2.5, 6);
    ASSERT_TRUE(cv::imwrite(path("in.png"), s.blurred));
    const ToolRun r = run({"-v", "--nsr", "0.01", "--show-grid", path("grid.png"), path("in.png"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat expected;
    sorvel::Options o;
    o.noiseToSignal = 0.01;
    const sorvel::Report report = sorvel::deblur(s.blurred, expected, o);
    EXPECT_EQ(cv::norm(cv::imread(path("out.png"), cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0);
    const std::string cells = std::to_string(report.grid.cells.width) + " x " +
                              std::to_string(report.grid.cells.height) + " cells";
    EXPECT_NE(r.out.find("grid found: " + cells), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result: sharper"), std::string::npos) << r.out;
    const cv::Mat picture = cv::imread(path("grid.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.type(), CV_8UC3);
    EXPECT_EQ(picture.size(), s.blurred.size());
    // The outline is drawn in red over a gray picture, the lattice's points
    // in yellow, one dot each.
    std::vector<cv::Mat> planes;
    cv::split(picture, planes);
    EXPECT_GT(cv::countNonZero(planes[2] > planes[1] + 100), 100);
    ASSERT_FALSE(report.grid.points.empty());
    const cv::Mat yellow = (planes[2] > 200) & (planes[1] > 180) & (planes[0] < 80);
    EXPECT_GE(cv::countNonZero(yellow), static_cast<int>(report.grid.points.size()));
    for (const cv::Point2d& p : report.grid.points) {
        if (cv::norm(p - cv::Point2d(report.grid.corners[0])) > 6.0) {  // the corner's mark is over it
            EXPECT_NE(yellow.at<unsigned char>(cvRound(p.y), cvRound(p.x)), 0) << p;
        }
    }
}

// A blur that rises across the frame: --psf varying gives the library's
// result, -v says from what sigma to what and where, --blur-map paints the
// map in colour over the grey frame, a colour bar beside it.
TEST_F(DeblurTool, BlurThatVariesIsMappedAndShown)
{
    SKIP_WITHOUT_CODEC(".png");
    sorvel::scene::PatternScene p;
    p.size = {480, 360};
    p.pitch = 24.0;
    p.angleDeg = 10.0;
    sorvel::scene::CameraBlur blur;
    blur.kind = sorvel::scene::CameraBlurKind::linear;
    blur.size = 1.0;
    blur.size2 = 3.5;
    const cv::Mat image = sorvel::scene::takePatternPicture(p, blur, {}, 3);
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    const ToolRun r = run({"-v", "--psf", "varying", "--blur-map", path("map.png"), path("in.png"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat expected;
    sorvel::Options o;
    o.psf = sorvel::PsfModel::varying;
    sorvel::deblur(image, expected, o);
    EXPECT_EQ(cv::norm(cv::imread(path("out.png"), cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0);
    EXPECT_NE(r.out.find("blur map: sigma from "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("varying by more than its uncertainty"), std::string::npos) << r.out;
    const cv::Mat picture = cv::imread(path("map.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.type(), CV_8UC3);
    EXPECT_EQ(picture.rows, image.rows);
    EXPECT_GT(picture.cols, image.cols);
    // Colour over most of the frame: the board covers it.
    cv::Mat hsv;
    cv::cvtColor(picture(cv::Rect(0, 0, image.cols, image.rows)), hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    EXPECT_GT(cv::countNonZero(planes[1] > 80), static_cast<int>(image.total() / 2));
}

// A PSF known beforehand, and K from the noise: the library's result with
// the same options, and -v says what was used. The kernel is read from a
// 16-bit file as its samples; a given PSF needs no grid in the image.
struct KnownPsf {
    const char* name;
    std::vector<std::string> args;  // "@name" is a file in the test's folder
    sorvel::Options call;
    bool flat;             // an image without any grid
    const char* mentions;  // in -v's lines
};

std::ostream& operator<<(std::ostream& os, const KnownPsf& c)
{
    return os << c.name;
}

sorvel::Options knownPsf(std::optional<double> sigma, std::optional<double> disc,
                         const cv::Mat& kernel, double k = sorvel::kAutoNoiseToSignal)
{
    sorvel::Options o;
    o.sigma = sigma;
    o.disc = disc;
    o.kernel = kernel;
    o.noiseToSignal = k;
    return o;
}

cv::Mat kernelSamples()
{
    return (cv::Mat_<unsigned short>(3, 5) << 0, 10, 20, 10, 0, 10, 40, 90, 40, 10, 0, 10, 20, 10, 0);
}

cv::Mat kernelValues()
{
    cv::Mat k;
    kernelSamples().convertTo(k, CV_32F);
    return k;
}

class GivenPsf : public DeblurTool, public ::testing::WithParamInterface<KnownPsf> {};

TEST_P(GivenPsf, GivesTheLibraryResultAndTellsWhatWasUsed)
{
    const KnownPsf& c = GetParam();
    cv::Mat image = sceneImage(smallScene());
    if (c.flat) {
        cv::Mat noise(image.size(), CV_16UC1);
        cv::randu(noise, 20000, 20200);
        image = noise;
    }
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    ASSERT_TRUE(cv::imwrite(path("kernel.png"), kernelSamples()));
    std::vector<std::string> args = {"-v"};
    for (const std::string& a : c.args)
        args.push_back(!a.empty() && a[0] == '@' ? path(a.substr(1)) : a);
    args.insert(args.end(), {path("in.png"), path("out.png")});
    const ToolRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat expected;
    sorvel::deblur(image, expected, c.call);
    EXPECT_EQ(cv::norm(cv::imread(path("out.png"), cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0);
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GivenPsf,
    ::testing::Values(
        KnownPsf{"Sigma", {"--sigma", "1.5"}, knownPsf(1.5, {}, {}), false,
                 "done: deblurred with a Gaussian PSF of sigma 1.50 px (11 x 11 px)"},
        KnownPsf{"Disc", {"--disc", "2.5"}, knownPsf({}, 2.5, {}), false,
                 "done: deblurred with a disc PSF of radius 2.50 px (5 x 5 px)"},
        KnownPsf{"DiscThroughALens", {"--disc", "2.5", "--sigma", "0.8"}, knownPsf(0.8, 2.5, {}), false,
                 "done: deblurred with a disc PSF of radius 2.50 px through a Gaussian of sigma 0.80 px (11 x 11 px)"},
        KnownPsf{"Kernel", {"--kernel", "@kernel.png"}, knownPsf({}, {}, kernelValues()), false,
                 "done: deblurred with the kernel given (5 x 5 px)"},
        KnownPsf{"KernelWithoutAGrid", {"--kernel", "@kernel.png"}, knownPsf({}, {}, kernelValues()),
                 true, "grid: none needed, the PSF was given"},
        KnownPsf{"NoiseToSignalChosen", {"--disc", "2"}, knownPsf({}, 2.0, {}), false,
                 "(chosen for the image and the PSF, its noise "},
        KnownPsf{"NoiseToSignalGiven", {"--disc", "2", "--nsr", "0.02"}, knownPsf({}, 2.0, {}, 0.02), false,
                 "noise-to-signal 0.02, borders"}),
    [](const auto& p) { return std::string(p.param.name); });


TEST_F(DeblurTool, VersionIsTheProjectsVersion)
{
    const ToolRun r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("sorvel-deblur ") + SORVEL_VERSION + "\n");
}

// Every option that takes a value takes it after "=" too: the same run
// either way gives the same bytes.
TEST_F(DeblurTool, OptionEqualsValueIsOptionThenValue)
{
    const cv::Mat image = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    ASSERT_TRUE(cv::imwrite(path("bg.png"), cv::Mat(image.size(), CV_16UC1, cv::Scalar(100))));
    const std::vector<std::pair<std::string, std::string>> options = {
        {"--grid", "6x5"},          {"--corners", "0,0,96,0,96,80,0,80"},
        {"--nsr", "0.02"},          {"--psf", "table"},
        {"--edges", "periodic"},    {"--scale", "full"},
        {"--background", path("bg.png")}, {"--max-pixels", "100000"},
        {"--threads", "1"}};
    std::vector<std::string> separate, attached;
    for (const auto& [option, value] : options) {
        separate.insert(separate.end(), {option, value});
        attached.push_back(option + "=" + value);
    }
    for (auto* args : {&separate, &attached})
        args->insert(args->end(), {path("in.png"), path("out.png")});
    ASSERT_EQ(run(separate).exitCode, 0);
    const std::string expected = slurp(path("out.png"));
    fs::remove(path("out.png"));
    const ToolRun r = run(attached);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(path("out.png")), expected);
}

// "-" for INPUT reads standard input, for OUTPUT writes standard output,
// as PNG or as --format says; -v then goes to stderr.
struct Stream {
    const char* name;
    std::vector<std::string> args;  // "@name" is a file in the test's folder
    bool stdinIsInput;              // else stdin is empty
    const char* format;             // of the result on stdout, or nullptr: in out.png
};

std::ostream& operator<<(std::ostream& os, const Stream& c)
{
    return os << c.name;
}

class Streams : public DeblurTool, public ::testing::WithParamInterface<Stream> {};

TEST_P(Streams, CarryTheImageAndNothingElse)
{
    const Stream& c = GetParam();
    if (c.format)
        SKIP_WITHOUT_CODEC(c.format);
    const cv::Mat image = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    std::vector<std::string> args = {"--grid", "6x5", "-v"};
    for (const std::string& a : c.args)
        args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
    const ToolRun r = run(args, c.stdinIsInput ? fs::path(path("in.png")) : fs::path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat got;
    if (c.format) {
        const std::vector<unsigned char> bytes(r.bytes.begin(), r.bytes.end());
        got = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(startsWith(r.err, (c.stdinIsInput ? std::string("-") : path("in.png")) +
                                          ": grid given: "))
            << r.err;
    } else {
        got = cv::imread(path("out.png"), cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(startsWith(r.out, "-: grid given: ")) << r.out;
    }
    ASSERT_EQ(got.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(got, libraryResult(image, {6, 5}), cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Streams,
    ::testing::Values(Stream{"InputFromStdin", {"-", "@out.png"}, true, nullptr},
                      Stream{"OutputToStdoutAsPng", {"@in.png", "-"}, false, ".png"},
                      Stream{"OutputToStdoutAsTiff", {"--format=tif", "@in.png", "-"}, false, ".tif"},
                      Stream{"Both", {"-", "-"}, true, ".png"}),
    sorvel::test::RowName());

TEST_F(DeblurTool, BackgroundAndPictureThroughTheStandardStreams)
{
    SKIP_WITHOUT_CODEC(".png");  // the picture is always a PNG
    const cv::Mat image = sceneImage(smallScene());
    const cv::Mat background(image.size(), CV_16UC1, cv::Scalar(700));
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    ASSERT_TRUE(cv::imwrite(path("bg.png"), background));
    const ToolRun r = run({"--grid", "6x5", "--background", "-", "--compare", "-", path("in.png"),
                           path("out.png")},
                          path("bg.png"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat subtracted = image - background;
    EXPECT_EQ(cv::norm(cv::imread(path("out.png"), cv::IMREAD_UNCHANGED),
                       libraryResult(subtracted, {6, 5}), cv::NORM_INF),
              0.0);
    const cv::Mat picture =
        cv::imdecode(std::vector<unsigned char>(r.bytes.begin(), r.bytes.end()), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(picture.type(), CV_8UC3);
}

#ifndef _WIN32
// Standard input was read whole before any check: an endless stream grew
// until the machine ran out. It is read as far as the header, and then as
// far as a file of the header's size takes, and no further. The stream
// here is a pipe that a thread fills until the tool closes it.
struct EndlessInput {
    const char* name;
    std::string header;  // then zeros without end
    std::vector<std::string> args;
    int exitCode;
    const char* mentions;  // in stderr; nullptr: nothing
    std::uint64_t mostBytesRead;
};

std::ostream& operator<<(std::ostream& os, const EndlessInput& c)
{
    return os << c.name;
}

class EndlessStandardInput : public DeblurTool, public ::testing::WithParamInterface<EndlessInput> {};

TEST_P(EndlessStandardInput, IsReadOnlyAsFarAsTheImageNeeds)
{
    const EndlessInput& c = GetParam();
    const std::string fifo = path("stdin.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
    std::uint64_t written = 0;
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        const std::vector<char> zeros(1 << 16, 0);
        bool open = ::write(fd, c.header.data(), c.header.size()) >= 0;
        // Beyond 4 GB the tool has read on without end: the pipe ends then.
        for (ssize_t n = 0; open && written < (std::uint64_t(4) << 30); written += std::uint64_t(n))
            open = (n = ::write(fd, zeros.data(), zeros.size())) > 0;
        close(fd);
    });
    std::vector<std::string> args = c.args;
    args.push_back("-");
    args.push_back(path("out.png"));
    const ToolRun r = run(args, fifo);
    writer.join();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.mentions) {
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    }
    EXPECT_LE(written, c.mostBytesRead);
}

// The pipe itself holds up to 1 MB besides what the tool read.
constexpr std::uint64_t kMB = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Table, EndlessStandardInput,
    ::testing::Values(
        EndlessInput{"Zeros", "", {}, 1, "-: cannot read the image", 2 * kMB},
        // 64 x 64 pixels take at most 8 bytes each and 16 MB besides.
        EndlessInput{"ZerosAfterAHeader", "P5\n64 64\n65535\n", {"--sigma", "2"}, 0, nullptr,
                     18 * kMB},
        EndlessInput{"AHeaderAboveMaxPixels", "P5\n4096 4096\n65535\n",
                     {"--sigma", "2", "--max-pixels", "1000"}, 1, "more than --max-pixels 1000",
                     2 * kMB}),
    sorvel::test::RowName());

// With standard output closed, the image went into stderr, which the
// watcher's copy of it had taken the place of, and the exit code was 0.
struct ClosedOutput {
    const char* name;
    std::vector<std::string> args;  // "@name" is a file in the test's folder
};

std::ostream& operator<<(std::ostream& os, const ClosedOutput& c)
{
    return os << c.name;
}

class ClosedStandardOutput : public DeblurTool, public ::testing::WithParamInterface<ClosedOutput> {};

TEST_P(ClosedStandardOutput, IsAnErrorOfOneLine)
{
    ASSERT_TRUE(cv::imwrite(path("in.png"), sceneImage(smallScene())));
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args)
        args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
    const fs::path err = dir_ / "stderr.txt";
    const int code = sorvel::test::runProgram(SORVEL_DEBLUR_PATH, args, {}, err);
    const std::vector<std::string> lines = linesOf(slurp(err));
    EXPECT_EQ(code, 1);
    ASSERT_EQ(lines.size(), 1u) << slurp(err);
    EXPECT_NE(lines[0].find("cannot write to standard output"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedStandardOutput,
    ::testing::Values(ClosedOutput{"TheImage", {"--grid", "6x5", "@in.png", "-"}},
                      ClosedOutput{"TheExplanation", {"--grid", "6x5", "-v", "@in.png", "@out.png"}},
                      ClosedOutput{"TheVersion", {"--version"}}),
    sorvel::test::RowName());
#endif

// Issue 20's header reader once refused JPEG files, which the tool read
// before; an 8-bit grayscale JPEG is widened like any 8-bit file.
TEST_F(DeblurTool, EightBitJpegIsRead)
{
    SKIP_WITHOUT_CODEC(".jpg");
    cv::Mat image8;
    sceneImage(smallScene()).convertTo(image8, CV_8U, 1.0 / 257.0);
    ASSERT_TRUE(cv::imwrite(path("in.jpg"), image8, {cv::IMWRITE_JPEG_QUALITY, 95}));
    const ToolRun r = run({"--grid", "6x5", "--psf", "table", path("in.jpg"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat widened;
    cv::imread(path("in.jpg"), cv::IMREAD_UNCHANGED).convertTo(widened, CV_16U, 257.0);
    EXPECT_EQ(cv::norm(cv::imread(path("out.png"), cv::IMREAD_UNCHANGED),
                       libraryResult(widened, {6, 5}, true), cv::NORM_INF),
              0.0);
}

using sorvel::test::narrowed;
using sorvel::test::widened;

// Colour, and what each OUTPUT holds. A tinted photo-like board as 8-bit
// BGR, and with an alpha ramp as BGRA.
cv::Mat tintedPhoto(int channels)
{
    cv::Mat grey8;
    sorvel::scene::renderPhotoScene(2.0, 3).blurred.convertTo(grey8, CV_8U, 1.0 / 257.0);
    std::vector<cv::Mat> planes = {grey8 * 0.55, grey8 * 0.8, grey8};
    if (channels == 4) {
        cv::Mat alpha(grey8.size(), CV_8UC1);
        for (int r = 0; r < alpha.rows; ++r)
            alpha.row(r).setTo(r % 256);
        planes.push_back(alpha);
    }
    cv::Mat image;
    cv::merge(planes, image);
    return image;
}

// The library's result of the file's samples, found grid and defaults.
cv::Mat foundGridResult(const cv::Mat& image16)
{
    cv::Mat out;
    sorvel::deblur(image16, out);
    return out;
}

struct ColourOutput {
    const char* name;
    int channels;
    const char* input;
    const char* output;
    std::vector<std::string> options;
    int depth;  // of the file written
};

std::ostream& operator<<(std::ostream& os, const ColourOutput& c)
{
    return os << c.name;
}

class ColourFiles : public DeblurTool, public ::testing::WithParamInterface<ColourOutput> {};

// Colour in, colour out: the library's result of the widened samples, in
// the input's channels, at 16 bits or, with --depth 8, rounded to 8; the
// alpha exactly as it was.
TEST_P(ColourFiles, KeepTheirChannelsAndAreTheLibraryResult)
{
    const ColourOutput& c = GetParam();
    SKIP_WITHOUT_CODEC(".png");
    const cv::Mat image = tintedPhoto(c.channels);
    ASSERT_TRUE(cv::imwrite(path(c.input), image));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {path(c.input), path(c.output)});
    const ToolRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat got = cv::imread(path(c.output), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(got.channels(), c.channels);
    const cv::Mat expected16 = foundGridResult(widened(cv::imread(path(c.input), cv::IMREAD_UNCHANGED)));
    const cv::Mat expected = c.depth == 8 ? narrowed(expected16) : expected16;
    ASSERT_EQ(got.depth(), c.depth == 8 ? CV_8U : CV_16U);
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
    if (c.channels == 4) {
        cv::Mat alpha, given;
        cv::extractChannel(got, alpha, 3);
        cv::extractChannel(image, given, 3);
        EXPECT_EQ(cv::norm(c.depth == 8 ? alpha : narrowed(alpha), given, cv::NORM_INF), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColourFiles,
    ::testing::Values(ColourOutput{"PpmToPng", 3, "in.ppm", "out.png", {}, 16},
                      ColourOutput{"PngToTiff", 3, "in.png", "out.tif", {}, 16},
                      ColourOutput{"AlphaPngToPng", 4, "in.png", "out.png", {}, 16},
                      ColourOutput{"AlphaPngToEightBitPng", 4, "in.png", "out.png", {"--depth", "8"}, 8},
                      ColourOutput{"PngToEightBitTiff", 3, "in.png", "out.tif", {"--depth=8"}, 8}),
    sorvel::test::RowName());

// .jpg and .jpeg give an 8-bit JPEG of the rounded result, grey or colour,
// at --quality (95 unless asked), and -o names the OUTPUT as the second
// positional name does, to the byte.
TEST_F(DeblurTool, JpegOutputIsEightBitsAtItsQuality)
{
    SKIP_WITHOUT_CODEC(".jpg");
    const cv::Mat image = tintedPhoto(3);
    ASSERT_TRUE(cv::imwrite(path("in.ppm"), image));
    for (const char* output : {"out.jpg", "out.jpeg"})
        ASSERT_EQ(run({path("in.ppm"), path(output)}).exitCode, 0) << output;
    ASSERT_EQ(run({"-o", path("o.jpg"), path("in.ppm")}).exitCode, 0);
    ASSERT_EQ(run({"--quality", "60", path("in.ppm"), "-o", path("q60.jpg")}).exitCode, 0);
    ASSERT_TRUE(cv::imwrite(path("grey.png"), sceneImage(smallScene())));
    const ToolRun grey = run({"--grid", "6x5", "--depth", "8", path("grey.png"), path("grey.jpg")});
    ASSERT_EQ(grey.exitCode, 0) << grey.err;
    EXPECT_EQ(cv::imread(path("grey.jpg"), cv::IMREAD_UNCHANGED).type(), CV_8UC1);

    const std::string bytes = slurp(path("out.jpg"));
    EXPECT_EQ(bytes.substr(0, 3), std::string("\xff\xd8\xff", 3));
    EXPECT_EQ(bytes, slurp(path("out.jpeg")));
    EXPECT_EQ(bytes, slurp(path("o.jpg")));
    EXPECT_LT(slurp(path("q60.jpg")).size(), bytes.size());
    const cv::Mat got = cv::imread(path("out.jpg"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(got.type(), CV_8UC3);
    const cv::Mat expected = narrowed(foundGridResult(widened(image)));
    cv::Mat error;
    cv::absdiff(got, expected, error);
    EXPECT_LT(cv::mean(error.reshape(1))[0], 1.5);  // JPEG's own loss at quality 95
}

TEST_F(DeblurTool, OutputOptionGivesThePositionalOutputsBytes)
{
    const cv::Mat image = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    ASSERT_EQ(run({"--grid", "6x5", path("in.png"), path("positional.png")}).exitCode, 0);
    ASSERT_EQ(run({"-o", path("before.png"), "--grid", "6x5", path("in.png")}).exitCode, 0);
    ASSERT_EQ(run({"--grid", "6x5", path("in.png"), "-o", path("after.png")}).exitCode, 0);
    const std::string positional = slurp(path("positional.png"));
    EXPECT_FALSE(positional.empty());
    EXPECT_EQ(slurp(path("before.png")), positional);
    EXPECT_EQ(slurp(path("after.png")), positional);
}

// A batch writes its JPEG inputs' results losslessly, as .png at 16 bits.
// (The table: the compression leaves too few edges to measure the blur on.)
TEST_F(Batch, JpegInputsComeOutAsSixteenBitPng)
{
    SKIP_WITHOUT_CODEC(".jpg");
    cv::Mat image8;
    sceneImage(smallScene()).convertTo(image8, CV_8U, 1.0 / 257.0);
    ASSERT_TRUE(cv::imwrite(path("in.jpg"), image8));
    const ToolRun r = run({"--grid", "6x5", "--psf", "table", "--output-dir", path("sharp"), path("in.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(cv::imread(path("sharp/in.png"), cv::IMREAD_UNCHANGED).type(), CV_16UC1);
    EXPECT_FALSE(fs::exists(path("sharp/in.jpg")));
}

// -v once said "ratio 9.34 before, 1.08 after" of a photo it had made
// sharper, and "infinite" of a sharp one: the contrast walk of the table
// reads noise after deblurring. It now says what was measured, what was
// done and whether the result's blur, measured on the grid's edges, is
// smaller than the input's.
struct Verbose {
    const char* name;
    std::function<cv::Mat()> scene;
    std::vector<std::string> options;
    std::vector<std::string> says;  // in this order
};

std::ostream& operator<<(std::ostream& os, const Verbose& c)
{
    return os << c.name;
}

class VerboseRun : public DeblurTool, public ::testing::WithParamInterface<Verbose> {};

TEST_P(VerboseRun, SaysWhatWasMeasuredAndDoneAndWhetherItIsSharper)
{
    const Verbose& c = GetParam();
    ASSERT_TRUE(cv::imwrite(path("in.png"), c.scene()));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-v", path("in.png"), path("out.png")});
    const ToolRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t at = 0;
    for (const std::string& words : c.says) {
        const std::size_t found = r.out.find(words, at);
        ASSERT_NE(found, std::string::npos) << "'" << words << "' not in order in:\n" << r.out;
        at = found + words.size();
    }
    for (const char* jargon : {"infinite", "ratio", "after:"})
        EXPECT_EQ(r.out.find(jargon), std::string::npos) << jargon << " in:\n" << r.out;
}

cv::Mat photoScene()
{
    return sorvel::scene::renderPhotoScene(2.5, 3).blurred;
}

cv::Mat chessboard(double sigma, double noise)
{
    sorvel::scene::PatternScene p;
    p.size = {320, 240};
    p.pitch = 20;
    p.sigma = sigma;
    p.noise = noise;
    return sorvel::scene::renderPatternScene(p);
}

cv::Mat sharpDots()
{
    sorvel::scene::GridSceneOptions o = smallScene();
    o.blurSigma = 0;
    o.noiseSigma = 0;
    o.base = 0;
    return sceneImage(o);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerboseRun,
    ::testing::Values(
        Verbose{"PhotoMadeSharper", photoScene, {"--nsr", "0.01"},
                {": grid found: ", ": psf measured: the blur was measured on ",
                 " edge stretches, a Gaussian: their spectra show no zero",
                 ": measured: a blur of 2.", " px (sigma) on the grid's straight edges",
                 "(the spectra, not these, choose the shape)",
                 ": done: deblurred with a Gaussian PSF of sigma 2.", "borders tapered",
                 "at the input's levels", ": result: sharper: the blur on the grid's edges is "}},
        Verbose{"TableOnABlurredChessboard", [] { return chessboard(2, 100); },
                {"--grid", "16x12", "--psf", "table", "--edges", "periodic", "--scale", "full"},
                {": grid given: 16 x 12 cells, pitch 20 x 20 px", ": measured: contrast ",
                 "the blur table reads a blur of ", ": done: deblurred", "borders periodic",
                 "stretched to the full range", ": result: sharper: "}},
        Verbose{"SharpChessboard", [] { return chessboard(0, 0); }, {"--grid", "16x12"},
                {": measured: no blur, the edges are sharper than the pixels resolve",
                 ": done: left as it is"}},
        Verbose{"TableOnDotsTheBlurOfWhichCannotBeMeasured", [] { return sceneImage(unmeasurableDots()); },
                {"--grid", "6x5", "--psf", "table"},
                {": measured: contrast ", ": done: deblurred",
                 ": result: sharpness not compared: the input's blur cannot be measured"}},
        Verbose{"SharpDotsOnABlackBase", sharpDots, {"--grid", "6x5", "--psf", "table"},
                {": measured: the highest contrast there is at the image centre, a valley of 0",
                 "12 or more counts as sharp", ": done: left as it is"}}),
    sorvel::test::RowName());

TEST_F(DeblurTool, HelpDocumentsEveryOption)
{
    const ToolRun r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"--grid", "--corners", "--nsr", "auto", "--psf", "--sigma", "--disc",
                               "--kernel", "--edges", "--scale",
                               "--background", "--compare", "--show-grid", "--blur-map",
                               "--output-dir", "--jobs", "--threads", "--skip-existing",
                               "--max-pixels", "--in-place", "--format", "--version", "SIGINT", "--quiet", "--verbose",
                               "-o OUTPUT", "--depth", "--quality",
                               "example"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
