// sorvel-deblur end to end: the built tool on files made by the test.
#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

#include "child_process.h"
#include "grid_scene.h"
#include "pattern_scene.h"
#include "photo_scene.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode;
    std::string err;
    std::string out;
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

    ToolRun run(const std::vector<std::string>& args) const
    {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const int code = sorvel::test::runProgram(SORVEL_DEBLUR_PATH, args, out, err);
        ToolRun r{code, withUnixLineEnds(slurp(err)), withUnixLineEnds(slurp(out))};
        fs::remove(out);
        fs::remove(err);
        return r;
    }

#ifndef _WIN32
    // Runs the tool with stdout and stderr on a terminal of its own; `err`
    // is everything the terminal showed.
    ToolRun runOnTerminal(const std::vector<std::string>& args) const
    {
        std::vector<char*> argv = {const_cast<char*>(SORVEL_DEBLUR_PATH)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int terminal = -1;
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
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
        return {child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown, ""};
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
    return o;
}

cv::Mat sceneImage(const sorvel::scene::GridSceneOptions& o)
{
    std::vector<unsigned short> s = sorvel::scene::makeGridScene(o);
    return cv::Mat(o.height, o.width, CV_16UC1, s.data()).clone();
}

// What the library itself makes of the same samples with the tool's
// defaults (the library's), for --grid COLSxROWS: whole-image corners.
cv::Mat libraryResult(const cv::Mat& image16, cv::Size grid)
{
    cv::Mat out;
    sorvel::deblur(image16, out, grid);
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
    const ToolRun r = run({"--grid", "6x5", path("in.png"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat widened;
    image8.convertTo(widened, CV_16U, 257.0);
    const cv::Mat got = cv::imread(path("out.png"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(got, libraryResult(widened, {6, 5}), cv::NORM_INF), 0.0);
}

TEST_F(DeblurTool, ClassOptionsGiveTheClassResultToTheBit)
{
    const cv::Mat image = sceneImage(smallScene());
    ASSERT_TRUE(cv::imwrite(path("in.png"), image));
    const ToolRun r = run({"--grid", "6x5", "--psf", "table", "--edges", "periodic", "--scale", "full",
                           path("in.png"), path("out.png")});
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
};

class Refused : public DeblurTool, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, ExitsWithItsCodeAndLeavesNoOutput)
{
    const Refusal& c = GetParam();
    ASSERT_TRUE(cv::imwrite(path("in.png"), sceneImage(smallScene())));
    cv::Mat colour(80, 96, CV_8UC3, cv::Scalar(10, 200, 30));
    ASSERT_TRUE(cv::imwrite(path("colour.ppm"), colour));
    ASSERT_TRUE(cv::imwrite(path("bg-small.png"), cv::Mat(40, 40, CV_16UC1, cv::Scalar(1))));
    ASSERT_TRUE(cv::imwrite(path("flat.png"), cv::Mat(80, 96, CV_16UC1, cv::Scalar(900))));
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
    const ToolRun r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    expectOneLineMessage(r, inThisBuild(c.mentions));
    EXPECT_FALSE(fs::exists(path("out.png")));
    EXPECT_TRUE(filesExcept({"in.png", "colour.ppm", "bg-small.png", "flat.png"}).empty());
}

std::ostream& operator<<(std::ostream& os, const Refusal& c)
{
    return os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        Refusal{"MissingFile", {"--grid", "6x5", "@missing.png", "@out.png"}, 1, "no such file"},
        Refusal{"ColourFile", {"--grid", "6x5", "@colour.ppm", "@out.png"}, 1, "3 channels"},
        Refusal{"BadGrid", {"--grid", "6by5", "@in.png", "@out.png"}, 2, "--grid"},
        Refusal{"NoGridFound", {"@flat.png", "@out.png"}, 2, "no grid found: no regular pattern"},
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
                "--psf: expected automatic, table or measured"},
        Refusal{"UnknownEdges", {"--grid", "6x5", "--edges", "mirrored", "@in.png", "@out.png"}, 2,
                "--edges: expected periodic or tapered"},
        Refusal{"NoBlurToMeasure", {"--grid", "6x5", "--psf", "measured", "@flat.png", "@out.png"},
                2, "no blur can be measured in the corner region: the region is flat"},
        Refusal{"NegativeThreads", {"--grid", "6x5", "--threads", "-2", "@in.png", "@out.png"}, 2,
                "--threads"}),
    [](const auto& p) { return std::string(p.param.name); });

// Bad files and folders. A truncated PNG or PGM once let libpng and
// OpenCV's PGM reader print lines of their own on stderr next to the
// tool's; the one-line check below is the regression test for that.
struct BadFile {
    const char* name;
    std::vector<std::string> args;  // "@name" is a path in the test's folder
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
    fs::create_directory(path("adir.png"));
    const std::vector<std::string> inputs = {"in.png",        "in.pgm",        "empty.png",
                                             "garbage.png",   "truncated.png", "truncated.pgm",
                                             "afile"};

    const BadFile& c = GetParam();
    if (c.format)
        SKIP_WITHOUT_CODEC(c.format);
    std::vector<std::string> args = {"--grid", "6x5"};
    for (const std::string& a : c.args)
        args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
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
        BadFile{"OutputDirIsAFile", {"--output-dir", "@afile", "@in.png"}, "output folder"}),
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
    EXPECT_NE(r.out.find("pitch 16 x 16 px"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PSF "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" s\n"), std::string::npos) << r.out;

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
    std::ostringstream sigma;
    sigma << std::setprecision(3) << report.psfSigma;
    EXPECT_NE(r.out.find("measured blur: PSF " + std::to_string(report.psfSize) + "x" +
                         std::to_string(report.psfSize) + ", sigma " + sigma.str() + " px"),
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
            expected_[name] = libraryResult(image, {6, 5});
            names.push_back(name);
        }
        return names;
    }

    std::vector<std::string> batchArgs(const std::vector<std::string>& options,
                                       const std::vector<std::string>& names) const
    {
        std::vector<std::string> args = {"--grid", "6x5", "--output-dir", path("sharp")};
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
        EXPECT_TRUE(startsWith(lines.back(), "sorvel-deblur: 15/15 files in ")) << r.err;
        EXPECT_NE(lines.back().find(", 3 failed"), std::string::npos) << r.err;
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
            EXPECT_TRUE(startsWith(lines[i], file + ": after: ")) << r.out;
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
    EXPECT_NE(r.err.find("3/3 files in "), std::string::npos) << r.err;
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
    const ToolRun r = runOnTerminal(batchArgs({"--jobs", "2"}, inputs));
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
    EXPECT_TRUE(startsWith(last, "sorvel-deblur: 7/7 files in ")) << r.err;
    EXPECT_NE(last.find(", 1 failed\r\n"), std::string::npos) << r.err;
    // Everything else is the live line, drawn over itself without newlines.
    std::string rest = r.err.substr(0, closing);
    rest.erase(rest.find(problem), problem.size());
    EXPECT_EQ(rest.find('\n'), std::string::npos) << r.err;
}
#endif

// The file alone: the grid found, -v telling what was found, --show-grid
// drawing it; the result is the library's for the image alone.
TEST_F(DeblurTool, TheFileAloneIsEnoughAndTheGridCanBeShown)
{
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(2.5, 6);
    ASSERT_TRUE(cv::imwrite(path("in.png"), s.blurred));
    const ToolRun r = run({"-v", "--show-grid", path("grid.png"), path("in.png"), path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cv::Mat expected;
    const sorvel::Report report = sorvel::deblur(s.blurred, expected);
    EXPECT_EQ(cv::norm(cv::imread(path("out.png"), cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0);
    const std::string cells = std::to_string(report.grid.cells.width) + " x " +
                              std::to_string(report.grid.cells.height) + " cells";
    EXPECT_NE(r.out.find("grid found: " + cells), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("measured PSF: the blur was measured on"), std::string::npos) << r.out;
    const cv::Mat picture = cv::imread(path("grid.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.type(), CV_8UC3);
    EXPECT_EQ(picture.size(), s.blurred.size());
    // The outline is drawn in red over a gray picture.
    std::vector<cv::Mat> planes;
    cv::split(picture, planes);
    EXPECT_GT(cv::countNonZero(planes[2] > planes[1] + 100), 100);
}

TEST_F(DeblurTool, HelpDocumentsEveryOption)
{
    const ToolRun r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"--grid", "--corners", "--nsr", "--psf", "--edges", "--scale",
                               "--background", "--compare", "--show-grid",
                               "--output-dir", "--jobs", "--threads", "--skip-existing",
                               "--quiet", "--verbose", "example"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
