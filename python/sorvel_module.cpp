// The Python module `sorvel`: deblur and measure over NumPy arrays, through
// the library's public interface (sorvel/deblur.hpp).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <opencv2/core/utility.hpp>
#include <sorvel/deblur.hpp>

namespace py = pybind11;

namespace {

using Image = py::array_t<std::uint16_t, py::array::c_style | py::array::forcecast>;
using Corners = std::optional<std::vector<std::pair<int, int>>>;

// The array as C-contiguous uint16, copied only when its strides need it.
// A copy that cannot be allocated raises NumPy's MemoryError: Image::ensure
// would swallow that error and hand back a null array.
Image contiguous(const py::array& array)
{
    return Image(py::reinterpret_borrow<py::object>(array));
}

// A C-contiguous view of a 2-D uint16 array; anything else is refused with
// the argument's name.
Image checkedImage(const py::array& array, const char* name)
{
    if (!array.dtype().is(py::dtype::of<std::uint16_t>()))
        throw py::type_error(std::string(name) + " must be a uint16 array, not " +
                             std::string(py::str(array.dtype())));
    if (array.ndim() != 2)
        throw py::value_error(std::string(name) + " must be 2-D (rows, columns), not " +
                              std::to_string(array.ndim()) + "-D");
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        throw py::value_error(std::string(name) + " is too large for the library's int sizes");
    return contiguous(array);
}

// The array's samples as a CV_16UC1 matrix, without copying.
cv::Mat matOf(const Image& image)
{
    return cv::Mat(static_cast<int>(image.shape(0)), static_cast<int>(image.shape(1)), CV_16UC1,
                   const_cast<std::uint16_t*>(image.data()));
}

std::vector<cv::Point> pointsOf(const Corners& corners)
{
    std::vector<cv::Point> points;
    if (corners)
        for (const auto& [x, y] : *corners)
            points.emplace_back(x, y);
    return points;
}

sorvel::PsfModel psfModelOf(const std::string& name)
{
    if (name == "table")
        return sorvel::PsfModel::table;
    if (name == "measured")
        return sorvel::PsfModel::measured;
    throw py::value_error("psf must be \"table\" or \"measured\", not \"" + name + "\"");
}

sorvel::Edges edgesOf(const std::string& name)
{
    if (name == "periodic")
        return sorvel::Edges::periodic;
    if (name == "tapered")
        return sorvel::Edges::tapered;
    throw py::value_error("edges must be \"periodic\" or \"tapered\", not \"" + name + "\"");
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
    d["psf_sigma"] = r.psfSigma;
    return d;
}

// Everything a call needs besides the image, checked before the work; the
// background array is kept alive by the caller's reference.
struct Call {
    Image image;
    std::optional<Image> background;
    cv::Size cells;
    std::vector<cv::Point> corners;
    sorvel::Options options;
};

Call callOf(const py::array& image, std::pair<int, int> grid, const Corners& corners,
            double noiseToSignal, const std::optional<py::array>& background,
            const std::string& psf, const std::string& edges)
{
    Call call{checkedImage(image, "image"), std::nullopt, cv::Size(grid.first, grid.second),
              pointsOf(corners), {}};
    if (background) {
        call.background = checkedImage(*background, "background");
        if (call.background->shape(0) != call.image.shape(0) ||
            call.background->shape(1) != call.image.shape(1))
            throw py::value_error(
                "background has shape (" + std::to_string(call.background->shape(0)) + ", " +
                std::to_string(call.background->shape(1)) + "), the image (" +
                std::to_string(call.image.shape(0)) + ", " + std::to_string(call.image.shape(1)) +
                ")");
        call.options.background = matOf(*call.background);
    }
    call.options.noiseToSignal = noiseToSignal;
    call.options.psf = psfModelOf(psf);
    call.options.edges = edgesOf(edges);
    return call;
}

// Runs the library without the GIL; a refusal is a ValueError with the
// reason, running out of memory a MemoryError, any other failure of the
// image library a RuntimeError.
template <class Work>
sorvel::Report run(Work work)
{
    try {
        const py::gil_scoped_release unlocked;
        return work();
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsBadArg)
            throw py::value_error(e.err);
        if (e.code == cv::Error::StsNoMem)
            throw std::bad_alloc();
        throw std::runtime_error(e.err);
    }
}

py::object deblur(const py::array& image, std::pair<int, int> grid, const Corners& corners,
                  double noiseToSignal, const std::optional<py::array>& background,
                  const std::string& psf, const std::string& edges, bool report)
{
    const Call call = callOf(image, grid, corners, noiseToSignal, background, psf, edges);
    py::array_t<std::uint16_t> result({call.image.shape(0), call.image.shape(1)});
    cv::Mat out(static_cast<int>(result.shape(0)), static_cast<int>(result.shape(1)), CV_16UC1,
                result.mutable_data());
    const sorvel::Report r = run([&] {
        return sorvel::deblur(matOf(call.image), out, call.cells, call.corners, call.options);
    });
    if (report)
        return py::make_tuple(result, dictOf(r));
    return std::move(result);
}

py::dict measure(const py::array& image, std::pair<int, int> grid, const Corners& corners,
                 const std::optional<py::array>& background, const std::string& psf)
{
    const Call call = callOf(image, grid, corners, 0.01, background, psf, "periodic");
    return dictOf(run(
        [&] { return sorvel::measure(matOf(call.image), call.cells, call.corners, call.options); }));
}

// The most threads set_num_threads takes. Beyond the processors the pool
// runs no more threads anyway; TBB warns on stderr about such a request,
// and one of some 70000 threads ends the process at its exit.
constexpr int kMaxThreads = 1024;

// The threads OpenCV is asked for: `threads`, at most one per processor.
int threadsToUse(int threads)
{
    if (threads < 1 || threads > kMaxThreads)
        throw py::value_error("set_num_threads: n must be from 1 to " +
                              std::to_string(kMaxThreads) + ", not " + std::to_string(threads));
    return std::min(threads, std::max(1, cv::getNumberOfCPUs()));
}

// OpenCV's thread count for the process; Debian's OpenCV schedules with
// TBB and does not read OPENCV_FOR_THREADS_NUM, so this is the way to set it.
void setNumThreads(int threads)
{
    cv::setNumThreads(threadsToUse(threads));
}

}  // namespace

PYBIND11_MODULE(sorvel, m)
{
    m.doc() = "Wiener deblurring of 16-bit grayscale images of a regular grid scene.\n\n"
              "The C++ header sorvel/deblur.hpp is the reference for what both functions do.";
    m.def("deblur", &deblur, py::arg("image"), py::arg("grid"), py::arg("corners") = py::none(),
          py::arg("noise_to_signal") = 0.01, py::arg("background") = py::none(),
          py::arg("psf") = "table", py::arg("edges") = "periodic", py::arg("report") = false,
          R"(Deblur a 16-bit grayscale image of a regular grid scene.

Finds the blur (from the grid pitch and the contrast at the image centre,
or measured on the scene's edges) and, if there is any, deconvolves the
image with a Gaussian PSF of it, then stretches it to the full 16-bit
range; a sharp image only has the background subtracted. The input array
is never modified. Same as sorvel::deblur in C++.

Args:
    image: 2-D uint16 array (rows, columns), C-contiguous or not.
    grid: (cols, rows), the number of grid cells the corner region spans.
    corners: the corner region's points as (x, y) pixel pairs, normally
        four; default (None or empty): the whole image.
    noise_to_signal: the Wiener constant K, finite and >= 0; 0.01 suits
        moderately noisy frames, larger values smooth more.
    background: optional uint16 frame of the image's shape, subtracted
        first (saturating at 0).
    psf: how the blur is found. "table" (the default): the blur table of
        the exported C++ class, from the grid pitch and the centre's
        peak-to-valley ratio; use it to get the class's results.
        "measured": a unit-sum Gaussian of the blur measured on the straight
        edges of the corner region (a chessboard, squares, lines or dots);
        use it for any other scene, photographs above all. A scene whose
        blur cannot be measured (flat, too few straight edges, edges too
        close for their blur) raises ValueError with the reason; one
        without blur is returned with only the background subtracted.
    edges: how the borders are treated. "periodic" (the default): the image
        wraps around, as in the exported class; right for a pattern that
        repeats across the frame. "tapered": the borders are blended toward
        the blurred image first and handed back to the input after, so the
        wrap does not ring along the frame; use it whenever the frame cuts
        the scene (a photograph). It costs about one more transform.
    report: also return what was measured and chosen (see measure).

Returns:
    A new uint16 array of the image's shape, or (array, dict) with report.

Raises:
    TypeError: image or background is not a uint16 array.
    ValueError: wrong number of dimensions, a background of another shape,
        an unknown psf or edges, a parameter the library refuses or, with
        psf="measured", a blur that cannot be measured (the reason is in the
        message).
    MemoryError: an allocation failed: the contiguous copy of an input
        that needs one, the result or the call's own work.
    RuntimeError: the image library's error, for instance a corner region
        whose measurement window does not fit the image.

The GIL is released during the work, so threads can deblur in parallel.)");
    m.def("measure", &measure, py::arg("image"), py::arg("grid"), py::arg("corners") = py::none(),
          py::arg("background") = py::none(), py::arg("psf") = "table",
          R"(Measure a grid scene as deblur would, without deblurring it.

Validates like deblur and raises the same errors. Same as sorvel::measure in
C++: reads only the measurement window and, with psf="measured", sparse
pixels of the corner region (a bounded number of scanlines and small bands
across edges), so it is cheap and allocates nothing of the image's size.

Args:
    image, grid, corners, background: as for deblur.
    psf: "table" or "measured", as for deblur (see there for which to use);
        "measured" measures the blur on the scene's edges.

Returns:
    A dict: pitch (across, down) in pixels; radius, half the side of the
    measurement window at the centre; peak and valley there; ratio,
    peak / valley (inf for a zero valley, 0 when no valley was found);
    deconvolved, whether deblur would deconvolve; psf_size, the side of the
    PSF it would use (0 if none); psf_sigma, that PSF's Gaussian standard
    deviation in pixels: with psf="measured", the measured blur.)");
    m.def("set_num_threads", &setNumThreads, py::arg("n"),
          R"(Set the number of threads the image library uses in this process.

Applies to every later deblur call, from every Python thread, and to cv2
in the same process, which shares the library. Call it before deblurring,
not while other threads are inside deblur. Debian's OpenCV ignores the
OPENCV_FOR_THREADS_NUM environment variable, so this is the way to choose.
Results do not depend on it.

Args:
    n: the number of threads, from 1 to 1024; 1 runs every call on its
        caller's thread. More than the machine's processors count as one
        per processor: the thread pool runs no more.

Raises:
    ValueError: n is below 1 or above 1024.)");
    m.def("get_num_threads", &cv::getNumThreads,
          R"(The number of threads the image library uses in this process (see
set_num_threads); by default one per core.)");
}
