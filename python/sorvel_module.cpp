// The extension module sorvel._sorvel: deblur, measure and find_grid over
// NumPy arrays, through the library's public interface (sorvel/deblur.hpp).
// The package sorvel (python/sorvel/__init__.py) gives these functions
// their signatures, types and documentation.
//
// Every argument arrives as a plain Python object and is converted here,
// once, by a function of its own, so that the library sees one type and a
// wrong argument is a TypeError or ValueError of one line that names it
// (never pybind11's list of the arguments, which printed whole images).
#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core/utility.hpp>
#include <sorvel/deblur.hpp>

namespace py = pybind11;

namespace {

using Image16 = py::array_t<std::uint16_t, py::array::c_style | py::array::forcecast>;
using Image8 = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// ---------------------------------------------------------------------------
// Conversions at the door.

// The Python type of `obj`, for messages: "list", "numpy.ndarray".
std::string typeName(const py::handle& obj)
{
    return Py_TYPE(obj.ptr())->tp_name;
}

// A caller's string as a message quotes it: whole, or for a long one its
// start and its length, so that the message stays a line.
std::string quoted(const std::string& text)
{
    constexpr std::size_t kLongest = 40, kStart = 24;
    if (text.size() <= kLongest)
        return "\"" + text + "\"";
    std::size_t cut = kStart;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 character
    return "\"" + text.substr(0, cut) + "...\" (" + std::to_string(text.size()) + " characters)";
}

// `obj` as a NumPy array of its own dtype, without a copy where it is one.
// A MemoryError stays one; anything NumPy cannot take is a TypeError that
// says what `name` must be.
py::array asArray(const py::handle& obj, const std::string& name, const std::string& mustBe)
{
    try {
        return py::module_::import("numpy").attr("asarray")(obj);
    } catch (const py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError))
            throw;
        throw py::type_error(name + " must be " + mustBe + ", not " + typeName(obj));
    }
}

std::string dtypeName(const py::array& a)
{
    return std::string(py::str(a.dtype()));
}

// What `obj` is, for a message after "not": "list", "an array of int32",
// "a tuple of float64". `array` is the array NumPy made of it.
std::string described(const py::handle& obj, const py::array& array)
{
    if (py::isinstance<py::array>(obj))
        return "an array of " + dtypeName(array);
    const char kind = array.dtype().kind();
    if (kind == 'U' || kind == 'S' || kind == 'O')
        return typeName(obj);
    return "a " + typeName(obj) + " of " + dtypeName(array);
}

std::string shapeText(const py::array& a)
{
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// An array of the caller's memory as a C-contiguous array of T, copied
// only where its layout or byte order needs it. A copy that cannot be made
// raises NumPy's MemoryError: array_t::ensure would swallow that error and
// hand back a null array.
template <class Contiguous>
Contiguous contiguous(const py::array& array)
{
    return Contiguous(py::reinterpret_borrow<py::object>(array));
}

// The sample types an image may have, and what the library is given for
// each: 16 bits as they are, 8 bits times 257, floats in [0, 1] times
// 65535, rounded.
enum class SampleKind { u8, u16, f32, f64 };

// An image argument in the library's type: `mat` views `storage`, which
// keeps the memory alive (the caller's array, or a converted copy).
struct Samples {
    SampleKind kind;
    cv::Mat mat;
    py::array storage;
};

SampleKind sampleKindOf(const py::handle& obj, const char* name)
{
    const std::string mustBe = "a NumPy array of uint8, uint16, float32 or float64";
    if (!py::isinstance<py::array>(obj))
        throw py::type_error(std::string(name) + " must be " + mustBe + ", not " + typeName(obj));
    const py::array array = py::reinterpret_borrow<py::array>(obj);
    const char kind = array.dtype().kind();
    const py::ssize_t size = array.dtype().itemsize();
    if (kind == 'u' && size == 1)
        return SampleKind::u8;
    if (kind == 'u' && size == 2)
        return SampleKind::u16;
    if (kind == 'f' && size == 4)
        return SampleKind::f32;
    if (kind == 'f' && size == 8)
        return SampleKind::f64;
    throw py::type_error(std::string(name) + " must be " + mustBe + ", not an array of " +
                         dtypeName(array));
}

// The channels of a 2-D array (1) or of a 3-D one (its last axis).
int channelsOf(const py::array& a)
{
    return a.ndim() == 3 ? static_cast<int>(a.shape(2)) : 1;
}

// A header over a C-contiguous 2-D or 3-D array's samples; `depth` is the
// samples' OpenCV depth, the last axis of a 3-D array its channels.
template <class T>
cv::Mat matOver(const py::array_t<T, py::array::c_style | py::array::forcecast>& a, int depth)
{
    return cv::Mat(static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)),
                   CV_MAKETYPE(depth, channelsOf(a)), const_cast<T*>(a.data()));
}

std::vector<py::ssize_t> shapeOf(const py::array& a)
{
    return std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim());
}

// A new uint16 array of `shape` and a header over it.
std::pair<py::array_t<std::uint16_t>, cv::Mat> newImage16(const std::vector<py::ssize_t>& shape)
{
    py::array_t<std::uint16_t> a(shape);
    const int channels = shape.size() == 3 ? static_cast<int>(shape[2]) : 1;
    return {a, cv::Mat(static_cast<int>(shape[0]), static_cast<int>(shape[1]), CV_16UC(channels),
                       a.mutable_data())};
}

// Float samples must lie in [0, 1]; NaN fails the check too. A sample's
// place is (row, column) or, with several channels, (row, column, channel).
template <class T>
void requireUnitRange(const cv::Mat& m, const char* name)
{
    const int channels = m.channels();
    for (int r = 0; r < m.rows; ++r) {
        const T* row = m.ptr<T>(r);
        for (int i = 0; i < m.cols * channels; ++i)
            if (!(row[i] >= 0 && row[i] <= 1))
                throw py::value_error(
                    std::string(name) + " has float samples outside [0, 1]: " +
                    std::string(py::repr(py::float_(row[i]))) + " at (" + std::to_string(r) + ", " +
                    std::to_string(i / channels) +
                    (channels > 1 ? ", " + std::to_string(i % channels) : std::string()) + ")");
    }
}

template <class T>
Samples floatSamples(const py::array& array, SampleKind kind, const char* name)
{
    const auto source = contiguous<py::array_t<T, py::array::c_style | py::array::forcecast>>(array);
    const cv::Mat unit = matOver(source, cv::DataType<T>::depth);
    requireUnitRange<T>(unit, name);
    auto [storage, mat] = newImage16(shapeOf(array));
    unit.convertTo(mat, CV_16U, 65535.0);  // rounds to the nearest count
    return {kind, mat, storage};
}

// The array `obj`, (rows, columns) or (rows, columns, channels) with 1, 3
// (BGR) or 4 (BGRA) channels, as 16-bit samples (or, with keepEightBits,
// 8-bit ones as they are): TypeError for anything but an array of the four
// dtypes, ValueError for another shape or floats outside [0, 1].
Samples samplesOf(const py::handle& obj, const char* name, bool keepEightBits = false)
{
    const SampleKind kind = sampleKindOf(obj, name);
    const py::array array = py::reinterpret_borrow<py::array>(obj);
    if (array.ndim() != 2 && array.ndim() != 3)
        throw py::value_error(std::string(name) +
                              " must be 2-D (rows, columns) or 3-D (rows, columns, channels), not " +
                              std::to_string(array.ndim()) + "-D");
    const int channels = channelsOf(array);
    if (channels != 1 && channels != 3 && channels != 4)
        throw py::value_error(std::string(name) + " has " + std::to_string(channels) +
                              " channels; it must have 1, 3 (BGR) or 4 (BGRA)");
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        throw py::value_error(std::string(name) + " is too large for the library's int sizes");
    switch (kind) {
    case SampleKind::u16: {
        const auto samples = contiguous<Image16>(array);
        return {kind, matOver(samples, CV_16U), samples};
    }
    case SampleKind::u8: {
        const auto narrow = contiguous<Image8>(array);
        const cv::Mat eight = matOver(narrow, CV_8U);
        if (keepEightBits)
            return {kind, eight, narrow};
        auto [storage, mat] = newImage16(shapeOf(array));
        eight.convertTo(mat, CV_16U, 257.0);
        return {kind, mat, storage};
    }
    case SampleKind::f32:
        return floatSamples<float>(array, kind, name);
    case SampleKind::f64:
        return floatSamples<double>(array, kind, name);
    }
    throw py::type_error(std::string(name) + ": unknown sample type");
}

// The library's continuous 16-bit result as a uint16 array of `shape`,
// without a copy: the array keeps the matrix's memory alive.
py::array arrayOver(const cv::Mat& mat, const std::vector<py::ssize_t>& shape)
{
    CV_Assert(mat.isContinuous() && mat.depth() == CV_16U);
    auto* kept = new cv::Mat(mat);
    const py::capsule owner(kept, [](void* m) { delete static_cast<cv::Mat*>(m); });
    return py::array_t<std::uint16_t>(shape, kept->ptr<std::uint16_t>(), owner);
}

// A 16-bit result in the dtype, scale and shape of the input it was made
// from: uint16 as it is, uint8 divided by 257, floats divided by 65535;
// each rounded to the nearest value of its type.
py::array resultIn(const cv::Mat& mat, const std::vector<py::ssize_t>& shape, SampleKind kind)
{
    if (kind == SampleKind::u16)
        return arrayOver(mat, shape);
    const auto convert = [&](auto array, int depth, double scale) -> py::array {
        const int type = CV_MAKETYPE(depth, mat.channels());
        cv::Mat out(mat.rows, mat.cols, type, array.mutable_data());
        mat.convertTo(out, type, scale);
        return array;
    };
    if (kind == SampleKind::u8)
        return convert(py::array_t<std::uint8_t>(shape), CV_8U, 1.0 / 257.0);
    if (kind == SampleKind::f32)
        return convert(py::array_t<float>(shape), CV_32F, 1.0 / 65535.0);
    return convert(py::array_t<double>(shape), CV_64F, 1.0 / 65535.0);
}

// The cell counts (cols, rows): None, or two whole numbers in any
// sequence or array.
std::optional<cv::Size> gridOf(const py::handle& obj)
{
    if (obj.is_none())
        return std::nullopt;
    const std::string mustBe = "two whole numbers (cols, rows)";
    const py::array counts = asArray(obj, "grid", mustBe);
    const char kind = counts.dtype().kind();
    if (kind != 'i' && kind != 'u')
        throw py::type_error("grid must be " + mustBe + ", not " + described(obj, counts));
    if (counts.ndim() != 1 || counts.shape(0) != 2)
        throw py::value_error("grid must be " + mustBe + ", not of shape " + shapeText(counts));
    const auto values = contiguous<Doubles>(counts);
    int cells[2];
    for (int i = 0; i < 2; ++i) {
        if (!(std::fabs(values.data()[i]) <= INT_MAX))
            throw py::value_error("grid: " + std::string(py::repr(counts[py::int_(i)])) +
                                  " is out of range");
        cells[i] = static_cast<int>(values.data()[i]);
    }
    return cv::Size(cells[0], cells[1]);
}

// The corner points: None or empty for the whole image, else any array-like
// of (x, y) points, of shape (N, 2) or (N, 1, 2) (as OpenCV's functions
// return them), ints or floats; floats are rounded to the nearest pixel.
std::vector<cv::Point> cornersOf(const py::handle& obj)
{
    if (obj.is_none())
        return {};
    const std::string mustBe = "(x, y) points of numbers";
    const py::array points = asArray(obj, "corners", mustBe);
    const char kind = points.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error("corners must be " + mustBe + ", not " + described(obj, points));
    if (points.size() == 0)
        return {};
    const bool pairs = points.ndim() == 2 && points.shape(1) == 2;
    const bool nested = points.ndim() == 3 && points.shape(1) == 1 && points.shape(2) == 2;
    if (!pairs && !nested)
        throw py::value_error("corners must be (x, y) points, of shape (N, 2) or (N, 1, 2), not " +
                              shapeText(points));
    const auto xy = contiguous<Doubles>(points);
    std::vector<cv::Point> corners;
    for (py::ssize_t i = 0; i < points.shape(0); ++i) {
        const double x = std::nearbyint(xy.data()[2 * i]), y = std::nearbyint(xy.data()[2 * i + 1]);
        if (!(std::fabs(x) <= INT_MAX && std::fabs(y) <= INT_MAX))
            throw py::value_error("corners: point " + std::to_string(i) + " (" +
                                  std::string(py::repr(py::float_(xy.data()[2 * i]))) + ", " +
                                  std::string(py::repr(py::float_(xy.data()[2 * i + 1]))) +
                                  ") is not a pixel position");
        corners.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
    return corners;
}

// A real number: a Python or NumPy int or float.
double numberOf(const py::handle& obj, const char* name)
{
    if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || PyComplex_Check(obj.ptr()) ||
        !PyNumber_Check(obj.ptr()))
        throw py::type_error(std::string(name) + " must be a number, not " + typeName(obj));
    const double value = PyFloat_AsDouble(obj.ptr());
    if (value == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            throw py::error_already_set();
        PyErr_Clear();  // an int beyond any double: a value out of range, not a type
        throw py::value_error(std::string(name) + " is too large for a float");
    }
    return value;
}

// A whole number: a Python or NumPy int.
long long integerOf(const py::handle& obj, const char* name)
{
    if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr()))
        throw py::type_error(std::string(name) + " must be a whole number, not " + typeName(obj));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(
        py::int_(py::reinterpret_borrow<py::object>(obj)).ptr(), &overflow);
    return overflow < 0 ? LLONG_MIN : overflow > 0 ? LLONG_MAX : value;
}

std::string textOf(const py::handle& obj, const char* name, const char* choices)
{
    if (!py::isinstance<py::str>(obj))
        throw py::type_error(std::string(name) + " must be a string (" + choices + "), not " +
                             typeName(obj));
    return obj.cast<std::string>();
}

bool flagOf(const py::handle& obj, const char* name)
{
    if (!PyBool_Check(obj.ptr()) &&
        !py::isinstance(obj, py::module_::import("numpy").attr("bool_")))
        throw py::type_error(std::string(name) + " must be True or False, not " + typeName(obj));
    return PyObject_IsTrue(obj.ptr()) == 1;
}

// ---------------------------------------------------------------------------
// Names of the library's choices.

// One of `choices`, named as sorvel::toString names it, as its value; a
// string that is none of them is a ValueError that lists them.
template <class Choice>
Choice choiceOf(const py::handle& obj, const char* name, std::initializer_list<Choice> choices)
{
    std::string names;  // "\"input\" or \"full\""
    for (auto it = choices.begin(); it != choices.end(); ++it)
        names += (it == choices.begin() ? "" : std::next(it) == choices.end() ? " or " : ", ") +
                 ("\"" + std::string(sorvel::toString(*it)) + "\"");
    const std::string given = textOf(obj, name, names.c_str());
    for (const Choice choice : choices)
        if (given == sorvel::toString(choice))
            return choice;
    throw py::value_error(std::string(name) + " must be " + names + ", not " + quoted(given));
}

sorvel::PsfModel psfModelOf(const py::handle& obj)
{
    using sorvel::PsfModel;
    return choiceOf(obj, "psf",
                    {PsfModel::automatic, PsfModel::table, PsfModel::measured, PsfModel::given,
                     PsfModel::varying});
}

sorvel::Edges edgesOf(const py::handle& obj)
{
    return choiceOf(obj, "edges", {sorvel::Edges::tapered, sorvel::Edges::periodic});
}

sorvel::Scale scaleOf(const py::handle& obj)
{
    return choiceOf(obj, "scale", {sorvel::Scale::input, sorvel::Scale::full});
}

// K, or "auto" for the ratio chosen for the image and its PSF.
double noiseToSignalOf(const py::handle& obj)
{
    if (py::isinstance<py::str>(obj)) {
        const std::string text = obj.cast<std::string>();
        if (text == "auto")
            return sorvel::kAutoNoiseToSignal;
        throw py::type_error("noise_to_signal must be a number or \"auto\", not the string " + quoted(text));
    }
    const double k = numberOf(obj, "noise_to_signal");
    // The library's own word for "auto" is not a number to be given.
    if (k == sorvel::kAutoNoiseToSignal)
        throw py::value_error("noise_to_signal must be finite and >= 0, or \"auto\"");
    return k;
}

std::optional<double> optionalNumberOf(const py::handle& obj, const char* name)
{
    if (obj.is_none())
        return std::nullopt;
    return numberOf(obj, name);
}

// ---------------------------------------------------------------------------
// Results as Python values.

py::dict gridDict(const sorvel::Grid& g)
{
    py::list corners;
    for (const cv::Point& c : g.corners)
        corners.append(py::make_tuple(c.x, c.y));
    py::dict d;
    d["corners"] = corners;
    d["cells"] = py::make_tuple(g.cells.width, g.cells.height);
    d["pitch"] = py::make_tuple(g.pitch.x, g.pitch.y);
    d["angle"] = g.angle;
    // The lattice's points as (x, y) in pixels and their indices as (i, j),
    // like the corners: lists of tuples, which compare as values.
    py::list points, indices;
    for (std::size_t k = 0; k < g.points.size(); ++k) {
        points.append(py::make_tuple(g.points[k].x, g.points[k].y));
        indices.append(py::make_tuple(g.indices[k].x, g.indices[k].y));
    }
    d["points"] = points;
    d["indices"] = indices;
    d["pitch_range"] = py::make_tuple(g.pitchRange.first, g.pitchRange.second);
    d["other_lattices"] = g.otherLattices;
    return d;
}

// A CV_64FC1 matrix or a vector as a new float64 array of its shape.
py::array_t<double> arrayOf(const cv::Mat& m)
{
    py::array_t<double> a({m.rows, m.cols});
    for (int j = 0; j < m.rows; ++j)
        std::copy(m.ptr<double>(j), m.ptr<double>(j) + m.cols, a.mutable_data(j, 0));
    return a;
}

py::array_t<double> arrayOf(const std::vector<double>& v)
{
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

py::list listOf(const std::vector<double>& values)
{
    py::list list;
    for (const double v : values)
        list.append(v);
    return list;
}

py::dict blurMapDict(const sorvel::BlurMap& m)
{
    py::dict d;
    d["x"] = arrayOf(m.x);
    d["y"] = arrayOf(m.y);
    d["sigma"] = arrayOf(m.sigma);
    d["radius"] = arrayOf(m.radius);
    return d;
}

py::dict dictOf(const sorvel::Report& r)
{
    py::dict d;
    d["pitch"] = py::make_tuple(r.pitch.width, r.pitch.height);
    d["radius"] = r.radius;
    d["peak"] = r.peak;
    d["valley"] = r.valley;
    d["ratio"] = r.ratio;
    d["deconvolved"] = r.deconvolved;
    d["psf_size"] = r.psfSize;
    d["psf_shape"] = sorvel::toString(r.psfShape);
    d["psf_sigma"] = r.psfSigma;
    d["measured_sigma"] = r.measuredSigma;
    d["psf_radius"] = r.psfRadius;
    d["disc_radius"] = r.discRadius;
    d["lens_sigma"] = r.lensSigma;
    d["psf_sigma2"] = r.psfSigma2;
    d["psf_angle"] = r.psfAngle;
    d["motion_length"] = r.motionLength;
    d["gaussian_residual"] = r.gaussianResidual;
    d["disc_residual"] = r.discResidual;
    d["psf_model"] = sorvel::toString(r.psfModel);
    d["psf_reason"] = r.psfReason;
    d["blur_map"] = blurMapDict(r.blurMap);
    d["noise_to_signal"] = r.noiseToSignal;
    d["noise_sigma"] = r.noiseSigma;
    d["noise_exponent"] = r.noiseExponent;
    d["channel_noise_to_signal"] = listOf(r.channelNoiseToSignal);
    d["channel_noise_exponent"] = listOf(r.channelNoiseExponent);
    d["channel_noise_sigma"] = listOf(r.channelNoiseSigma);
    d["grid"] = gridDict(r.grid);
    d["grid_found"] = r.gridFound;
    return d;
}

// ---------------------------------------------------------------------------
// The calls.

// Everything a call needs, converted and checked before the work; the
// arrays the matrices view are kept alive here.
struct Call {
    Samples image;
    std::optional<Samples> background;
    std::optional<Doubles> kernel;
    std::optional<cv::Size> cells;  // none: the grid is found in the image
    std::vector<cv::Point> corners;
    sorvel::Options options;

    sorvel::Report deblur(cv::Mat& out) const
    {
        return cells ? sorvel::deblur(image.mat, out, *cells, corners, options)
                     : sorvel::deblur(image.mat, out, options);
    }
    sorvel::Report measure() const
    {
        return cells ? sorvel::measure(image.mat, *cells, corners, options)
                     : sorvel::measure(image.mat, options);
    }
};

// A PSF known beforehand, as the caller gave it (None where not).
struct KnownPsf {
    py::handle sigma, disc, kernel;
};

// The kernel as a C-contiguous float64 array, copied only where needed.
Doubles kernelOf(const py::handle& obj)
{
    const std::string mustBe = "a 2-D array of numbers";
    const py::array array = asArray(obj, "kernel", mustBe);
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error("kernel must be " + mustBe + ", not " + described(obj, array));
    if (array.ndim() != 2)
        throw py::value_error("kernel must be 2-D (rows, columns), not of shape " + shapeText(array));
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        throw py::value_error("kernel is too large for the library's int sizes");
    // An empty matrix means no kernel to the library.
    if (array.size() == 0)
        throw py::value_error("the PSF kernel is empty");
    return contiguous<Doubles>(array);
}

Call callOf(const py::handle& image, const py::handle& grid, const py::handle& corners,
            const py::handle& noiseToSignal, const py::handle& background, const py::handle& psf,
            const py::handle& edges, const py::handle& scale, const KnownPsf& known)
{
    Call call{samplesOf(image, "image"), std::nullopt, std::nullopt, gridOf(grid), cornersOf(corners), {}};
    if (!call.cells && !call.corners.empty())
        throw py::value_error("corners need a grid (without both, the grid is found in the image)");
    if (!background.is_none()) {
        call.background = samplesOf(background, "background");
        const py::array given = py::reinterpret_borrow<py::array>(image);
        const py::array other = py::reinterpret_borrow<py::array>(background);
        if (shapeText(other) != shapeText(given))
            throw py::value_error("background has shape " + shapeText(other) + ", the image " +
                                  shapeText(given));
        call.options.background = call.background->mat;
    }
    call.options.noiseToSignal = noiseToSignalOf(noiseToSignal);
    call.options.psf = psfModelOf(psf);
    call.options.sigma = optionalNumberOf(known.sigma, "sigma");
    call.options.disc = optionalNumberOf(known.disc, "disc");
    if (!known.kernel.is_none()) {
        call.kernel = kernelOf(known.kernel);
        call.options.kernel = matOver(*call.kernel, CV_64FC1);
    }
    call.options.edges = edgesOf(edges);
    call.options.scale = scaleOf(scale);
    return call;
}

// OpenCV's cv::setNumThreads makes its thread pool anew under the loops
// that run in it: with TBB, a call inside the library crashed or hung.
// So a new count waits until the calls that run have ended, and calls
// that start meanwhile wait for it: a change applies to calls that start
// after it.
class ThreadCountGate {
public:
    void enterCall()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return changes_ == 0; });
        ++calls_;
    }

    void leaveCall()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--calls_ == 0)
            changed_.notify_all();
    }

    void setNumThreads(int threads)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++changes_;
        changed_.wait(lock, [&] { return calls_ == 0; });
        cv::setNumThreads(threads);
        --changes_;
        changed_.notify_all();
    }

    int numThreads()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return cv::getNumThreads();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;    // running
    int changes_ = 0;  // waiting for them, or being made
};

ThreadCountGate& threadCountGate()
{
    static ThreadCountGate gate;
    return gate;
}

// A call held inside the gate while it lives.
class CallInGate {
public:
    CallInGate() { threadCountGate().enterCall(); }
    ~CallInGate() { threadCountGate().leaveCall(); }
    CallInGate(const CallInGate&) = delete;
    CallInGate& operator=(const CallInGate&) = delete;
};

// The package's own exceptions, both ValueErrors: no grid in the image,
// and a blur that cannot be measured (set up with the module).
PyObject* gridNotFoundError = nullptr;
PyObject* blurNotMeasurableError = nullptr;

[[noreturn]] void raise(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Runs the library without the GIL and inside the thread count's gate; a
// refusal is a ValueError with the reason (GridNotFoundError and
// BlurNotMeasurableError where those are why), running out of memory a
// MemoryError, any other failure of the image library a RuntimeError.
template <class Work>
auto run(Work work)
{
    try {
        const py::gil_scoped_release unlocked;
        const CallInGate inGate;
        return work();
    } catch (const sorvel::Exception& e) {
        switch (e.error()) {
        case sorvel::Error::noGrid:
            raise(gridNotFoundError, e.err);
        case sorvel::Error::blurNotMeasurable:
            raise(blurNotMeasurableError, e.err);
        case sorvel::Error::invalidArgument:
            throw py::value_error(e.err);
        case sorvel::Error::outOfMemory:
            throw std::bad_alloc();
        default:
            throw std::runtime_error(e.err);
        }
    }
}

py::object deblur(const py::handle& image, const py::handle& grid, const py::handle& corners,
                  const py::handle& noiseToSignal, const py::handle& background,
                  const py::handle& psf, const py::handle& edges, const py::handle& scale,
                  const py::handle& report, const py::handle& sigma, const py::handle& disc,
                  const py::handle& kernel)
{
    const bool withReport = flagOf(report, "report");
    const Call call =
        callOf(image, grid, corners, noiseToSignal, background, psf, edges, scale, {sigma, disc, kernel});
    const py::array given = py::reinterpret_borrow<py::array>(image);
    cv::Mat out;  // the library allocates the result once the call is accepted
    const sorvel::Report r = run([&] { return call.deblur(out); });
    py::array converted = resultIn(out, shapeOf(given), call.image.kind);
    // The library passes alpha through at 16 bits; float alpha goes back as
    // it was given, not rounded to 1 / 65535.
    const bool floats = call.image.kind == SampleKind::f32 || call.image.kind == SampleKind::f64;
    if (floats && channelsOf(given) == 4) {
        const py::tuple alpha = py::make_tuple(py::ellipsis(), 3);
        converted[alpha] = given[alpha];
    }
    if (withReport)
        return py::make_tuple(converted, dictOf(r));
    return std::move(converted);
}

py::dict measure(const py::handle& image, const py::handle& grid, const py::handle& corners,
                 const py::handle& background, const py::handle& psf, const py::handle& noiseToSignal,
                 const py::handle& sigma, const py::handle& disc, const py::handle& kernel)
{
    const Call call = callOf(image, grid, corners, noiseToSignal, background, psf, py::str("tapered"),
                             py::str("input"), {sigma, disc, kernel});
    return dictOf(run([&] { return call.measure(); }));
}

py::dict findGrid(const py::handle& image)
{
    // 8-bit samples as they are: the grid is found in them directly.
    const Samples samples = samplesOf(image, "image", true);
    return gridDict(run([&] { return sorvel::findGrid(samples.mat); }));
}

// The most threads set_num_threads takes. Beyond the processors the pool
// runs no more threads anyway; TBB warns on stderr about such a request,
// and one of some 70000 threads ends the process at its exit.
constexpr int kMaxThreads = 1024;

// OpenCV's thread count for the process, at most one per processor;
// Debian's OpenCV schedules with TBB and does not read
// OPENCV_FOR_THREADS_NUM, so this is the way to set it. Without the GIL
// while it waits for the calls that run.
void setNumThreads(const py::handle& n)
{
    const long long threads = integerOf(n, "n");
    if (threads < 1 || threads > kMaxThreads)
        throw py::value_error("set_num_threads: n must be from 1 to " +
                              std::to_string(kMaxThreads) + ", not " + std::to_string(threads));
    const py::gil_scoped_release unlocked;
    threadCountGate().setNumThreads(
        std::min(static_cast<int>(threads), std::max(1, cv::getNumberOfCPUs())));
}

int numThreads()
{
    const py::gil_scoped_release unlocked;
    return threadCountGate().numThreads();
}

}  // namespace

PYBIND11_MODULE(_sorvel, m)
{
    m.doc() = "The compiled part of the package sorvel; use the package's functions.";
    m.attr("__version__") = SORVEL_VERSION;
    static py::exception<sorvel::Exception> noGrid(m, "GridNotFoundError", PyExc_ValueError);
    static py::exception<sorvel::Exception> notMeasurable(m, "BlurNotMeasurableError", PyExc_ValueError);
    gridNotFoundError = noGrid.ptr();
    blurNotMeasurableError = notMeasurable.ptr();
    m.def("deblur", &deblur, py::arg("image"), py::arg("grid") = py::none(),
          py::arg("corners") = py::none(), py::arg("noise_to_signal") = "auto",
          py::arg("background") = py::none(), py::arg("psf") = "automatic",
          py::arg("edges") = "tapered", py::arg("scale") = "input", py::arg("report") = false,
          py::arg("sigma") = py::none(), py::arg("disc") = py::none(), py::arg("kernel") = py::none(),
          "See sorvel.deblur.");
    m.def("measure", &measure, py::arg("image"), py::arg("grid") = py::none(),
          py::arg("corners") = py::none(), py::arg("background") = py::none(),
          py::arg("psf") = "automatic", py::arg("noise_to_signal") = "auto", py::arg("sigma") = py::none(),
          py::arg("disc") = py::none(), py::arg("kernel") = py::none(), "See sorvel.measure.");
    m.def("find_grid", &findGrid, py::arg("image"), "See sorvel.find_grid.");
    m.def("set_num_threads", &setNumThreads, py::arg("n"), "See sorvel.set_num_threads.");
    m.def("get_num_threads", &numThreads, "See sorvel.get_num_threads.");
}
