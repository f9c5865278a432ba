// libFuzzer harness for Csorveldll::SorvelProc_WNR: the input bytes choose
// every parameter, and after each call the harness checks the contract: the
// call returns 0 or 2 or raises cv::Exception; a failed call leaves `image`
// as it was; `background` and `corners` are never changed; a successful call
// keeps the sample count and every sample can be read. Where the class and
// sorvel::deblur take the same parameters, both must agree: the same
// samples, a refusal where the other refuses, an exception where the other
// throws. The measured PSF with tapered edges must return or throw
// cv::Exception, never crash.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

namespace {

using Samples = std::vector<unsigned short>;
using Corners = std::vector<ostrel::AlgorithmPoint>;

// Reads the input front to back; past the end every value is 0.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // The next sizeof(T) bytes as a T (2, 4 or 8 bytes), little-endian.
    template <class T>
    T take()
    {
        using Bits = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                        std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                           std::uint64_t>>;
        static_assert(sizeof(T) == sizeof(Bits));
        Bits bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= static_cast<Bits>(Bits(byte()) << (8 * i));
        T out;
        std::memcpy(&out, &bits, sizeof out);
        return out;
    }

    std::size_t remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

[[noreturn]] void contractBroken(const char* what)
{
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
}

// Side lengths up to 64 keep a run fast; a few go up to 356 so that lengths
// with a prime factor above 100 (the chirp-z path) are reached too.
int side(ByteReader& in)
{
    const std::uint8_t b = in.byte();
    return b < 240 ? b % 65 : 101 + in.byte();
}

int gridCount(ByteReader& in)
{
    static const int table[] = {0, 1, 2, 3, 4, 8, -1, -5, INT_MAX, INT_MIN, 1000};
    const std::uint8_t b = in.byte();
    return b < sizeof table / sizeof table[0] ? table[b] : in.take<std::int16_t>();
}

int coordinate(ByteReader& in, int extent)
{
    switch (in.byte() % 9) {
    case 0: return 0;
    case 1: return extent;
    case 2: return extent / 2;
    case 3: return -1;
    case 4: return INT_MAX;
    case 5: return INT_MIN;
    case 6: return in.take<std::int32_t>();
    default: return in.take<std::int16_t>();
    }
}

double noiseToSignal(ByteReader& in)
{
    switch (in.byte() % 10) {
    case 0: return 0.0;
    case 1: return 1e-300;
    case 2: return 1e300;
    case 3: return -1.0;
    case 4: return std::numeric_limits<double>::quiet_NaN();
    case 5: return std::numeric_limits<double>::infinity();
    case 6: return -std::numeric_limits<double>::infinity();
    case 7: return in.take<double>();
    default: return 0.01;
    }
}

// `count` samples from the input, repeating what there is, or a ramp when
// nothing is left.
Samples samples(ByteReader& in, std::size_t count)
{
    std::vector<unsigned short> pattern;
    while (in.remaining() >= 2 && pattern.size() < count)
        pattern.push_back(in.take<std::uint16_t>());
    Samples out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = pattern.empty() ? static_cast<unsigned short>(i * 37) : pattern[i % pattern.size()];
    return out;
}

bool sameCorners(const Corners& a, const Corners& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y)
            return false;
    return true;
}

// sorvel::deblur on the same parameters, as the class's result code: 0 with
// `out` filled, 2 for a refusal, -1 for any other cv::Exception. `measured`
// picks the measured PSF with tapered edges instead of the class's rule.
int modernResult(const Samples& image, const Samples& background, int width, int height,
                 int gridCols, int gridRows, const Corners& corners, double k, bool measured,
                 Samples& out)
{
    const cv::Mat src = image.empty() ? cv::Mat()
                                      : cv::Mat(height, width, CV_16UC1,
                                                const_cast<unsigned short*>(image.data()));
    // The class's call, where the two interfaces must agree.
    sorvel::Options options;
    options.psf = sorvel::PsfModel::table;
    options.edges = sorvel::Edges::periodic;
    options.scale = sorvel::Scale::full;
    options.noiseToSignal = k;
    if (measured) {
        options.psf = sorvel::PsfModel::measured;
        options.edges = sorvel::Edges::tapered;
    }
    if (!background.empty())
        options.background =
            background.size() == image.size()
                ? cv::Mat(height, width, CV_16UC1, const_cast<unsigned short*>(background.data()))
                : cv::Mat(1, static_cast<int>(background.size()), CV_16UC1,
                          const_cast<unsigned short*>(background.data()));
    std::vector<cv::Point> points;
    for (const auto& p : corners)
        points.emplace_back(p.x, p.y);
    cv::Mat dst;
    try {
        sorvel::deblur(src, dst, cv::Size(gridCols, gridRows), points, options);
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsBadArg ? 2 : -1;
    }
    if (dst.type() != CV_16UC1 || dst.size() != src.size())
        contractBroken("sorvel::deblur wrote a result of another type or size");
    out.assign(dst.begin<unsigned short>(), dst.end<unsigned short>());
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const int width = side(in);
    const int height = side(in);
    const std::size_t nominal = std::size_t(width) * std::size_t(height);
    const std::uint8_t countMode = in.byte();
    std::size_t count = nominal;
    if (countMode > 200) {
        const long long delta = static_cast<std::int8_t>(in.byte());
        count = static_cast<std::size_t>(std::max(0LL, static_cast<long long>(nominal) + delta));
    }
    const std::uint8_t backgroundMode = in.byte() % 3;
    const int gridCols = gridCount(in);
    const int gridRows = gridCount(in);
    Corners corners(in.byte() % 7);
    for (auto& p : corners) {
        p.x = coordinate(in, width);
        p.y = coordinate(in, height);
    }
    const double ignored = in.take<double>();
    const double k = noiseToSignal(in);

    Samples image = samples(in, count);
    Samples background;
    if (backgroundMode == 1)
        background = samples(in, count);
    else if (backgroundMode == 2)
        background = samples(in, count + 1 + in.byte() % 3);

    const Samples imageBefore = image;
    const Samples backgroundBefore = background;
    const Corners cornersBefore = corners;

    int result;
    try {
        Csorveldll lib;
        result = lib.SorvelProc_WNR(image, background, ostrel::HVSize(width, height),
                                    ostrel::HVSize(gridCols, gridRows), corners, ignored, k);
    } catch (const cv::Exception&) {
        result = -1;
    }

    if (background != backgroundBefore)
        contractBroken("background changed");
    if (!sameCorners(corners, cornersBefore))
        contractBroken("corners changed");
    if (result == ostrel::Algorithm_Success) {
        if (image.size() != imageBefore.size())
            contractBroken("sample count changed");
        volatile unsigned long long sum = 0;
        for (unsigned short v : image)
            sum = sum + v;
    } else if (result == ostrel::Algorithm_ParamError || result == -1) {
        if (image != imageBefore)
            contractBroken("a failed call changed the image");
    } else {
        contractBroken("undocumented result");
    }

    // Empty corners mean the whole image there, and the class's nominal size
    // must be the real one for both to measure the same window.
    if (count == nominal && !corners.empty()) {
        Samples modern;
        const int other = modernResult(imageBefore, background, width, height, gridCols, gridRows,
                                       corners, k, false, modern);
        if (other != result)
            contractBroken("the class and sorvel::deblur disagree on the outcome");
        if (result == ostrel::Algorithm_Success && modern != image)
            contractBroken("the class and sorvel::deblur give different samples");
        // Half the inputs also go through the measured PSF with tapered
        // edges, whose estimate reads the scene in ways of its own: it must
        // return a result of the image's size or throw cv::Exception.
        if (countMode % 2 == 1) {
            Samples measured;
            modernResult(imageBefore, background, width, height, gridCols, gridRows, corners, k,
                         true, measured);
        }
    }
    return 0;
}
