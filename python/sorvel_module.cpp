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
using Image8 = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using Kernel = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Grid = std::optional<std::pair<int, int>>;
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
    if (name == "automatic")
        return sorvel::PsfModel::automatic;
    if (name == "table")
        return sorvel::PsfModel::table;
    if (name == "measured")
        return sorvel::PsfModel::measured;
    if (name == "given")
        return sorvel::PsfModel::given;
    throw py::value_error("psf must be \"automatic\", \"table\", \"measured\" or \"given\", not \"" +
                          name + "\"");
}

sorvel::Scale scaleOf(const std::string& name)
{
    if (name == "input")
        return sorvel::Scale::input;
    if (name == "full")
        return sorvel::Scale::full;
    throw py::value_error("scale must be \"input\" or \"full\", not \"" + name + "\"");
}

const char* psfModelName(sorvel::PsfModel m)
{
    switch (m) {
    case sorvel::PsfModel::measured: return "measured";
    case sorvel::PsfModel::given: return "given";
    default: return "table";
    }
}

const char* psfShapeName(sorvel::PsfShape s)
{
    switch (s) {
    case sorvel::PsfShape::disc: return "disc";
    case sorvel::PsfShape::kernel: return "kernel";
    default: return "gaussian";
    }
}

// K, or "auto" for K from the image's noise.
double noiseToSignalOf(const py::object& value)
{
    if (py::isinstance<py::str>(value)) {
        const std::string text = value.cast<std::string>();
        if (text == "auto")
            return sorvel::kAutoNoiseToSignal;
        throw py::value_error("noise_to_signal must be a number or \"auto\", not \"" + text + "\"");
    }
    if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value) &&
        !py::hasattr(value, "__float__"))
        throw py::type_error("noise_to_signal must be a number or \"auto\", not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    const double k = py::float_(value).cast<double>();
    // The library's own word for "auto" is not a number to be given.
    if (k == sorvel::kAutoNoiseToSignal)
        throw py::value_error("noise_to_signal must be finite and >= 0, or \"auto\"");
    return k;
}

// The kernel as a C-contiguous float64 array, copied only when needed.
Kernel checkedKernel(const py::array& array)
{
    if (array.ndim() != 2)
        throw py::value_error("kernel must be 2-D (rows, columns), not " +
                              std::to_string(array.ndim()) + "-D");
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX)
        throw py::value_error("kernel is too large for the library's int sizes");
    // An empty matrix means no kernel to the library.
    if (array.size() == 0)
        throw py::value_error("the PSF kernel is empty");
    return Kernel(py::reinterpret_borrow<py::object>(array));
}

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
    return d;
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
    d["psf_shape"] = psfShapeName(r.psfShape);
    d["psf_sigma"] = r.psfSigma;
    d["psf_radius"] = r.psfRadius;
    d["gaussian_residual"] = r.gaussianResidual;
    d["disc_residual"] = r.discResidual;
    d["psf_model"] = psfModelName(r.psfModel);
    d["psf_reason"] = r.psfReason;
    d["noise_to_signal"] = r.noiseToSignal;
    d["noise_sigma"] = r.noiseSigma;
    d["grid"] = gridDict(r.grid);
    d["grid_found"] = r.gridFound;
    return d;
}

// A PSF known beforehand, as the caller gave it.
struct KnownPsf {
    std::optional<double> sigma;
    std::optional<double> disc;
    std::optional<py::array> kernel;
};

// Everything a call needs besides the image, checked before the work; the
// background and kernel arrays are kept alive by the caller's reference.
struct Call {
    Image image;
    std::optional<Image> background;
    std::optional<Kernel> kernel;
    bool findGrid = false;  // no grid given: found in the image
    cv::Size cells;
    std::vector<cv::Point> corners;
    sorvel::Options options;

    sorvel::Report deblur(cv::Mat& out) const
    {
        const cv::Mat in = matOf(image);
        return findGrid ? sorvel::deblur(in, out, options) : sorvel::deblur(in, out, cells, corners, options);
    }
    sorvel::Report measure() const
    {
        const cv::Mat in = matOf(image);
        return findGrid ? sorvel::measure(in, options) : sorvel::measure(in, cells, corners, options);
    }
};

Call callOf(const py::array& image, const Grid& grid, const Corners& corners,
            const py::object& noiseToSignal, const std::optional<py::array>& background,
            const std::string& psf, const std::string& edges, const std::string& scale,
            const KnownPsf& known)
{
    if (!grid && corners && !corners->empty())
        throw py::value_error("corners need a grid (without both, the grid is found in the image)");
    Call call{checkedImage(image, "image"), std::nullopt, std::nullopt, !grid,
              grid ? cv::Size(grid->first, grid->second) : cv::Size(), pointsOf(corners), {}};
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
    call.options.noiseToSignal = noiseToSignalOf(noiseToSignal);
    call.options.psf = psfModelOf(psf);
    call.options.sigma = known.sigma;
    call.options.disc = known.disc;
    if (known.kernel) {
        call.kernel = checkedKernel(*known.kernel);
        call.options.kernel = cv::Mat(static_cast<int>(call.kernel->shape(0)),
                                      static_cast<int>(call.kernel->shape(1)), CV_64FC1,
                                      const_cast<double*>(call.kernel->data()));
    }
    call.options.edges = edgesOf(edges);
    call.options.scale = scaleOf(scale);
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

py::object deblur(const py::array& image, const Grid& grid, const Corners& corners,
                  const py::object& noiseToSignal, const std::optional<py::array>& background,
                  const std::string& psf, const std::string& edges, const std::string& scale,
                  bool report, std::optional<double> sigma, std::optional<double> disc,
                  const std::optional<py::array>& kernel)
{
    const Call call = callOf(image, grid, corners, noiseToSignal, background, psf, edges, scale,
                             {sigma, disc, kernel});
    py::array_t<std::uint16_t> result({call.image.shape(0), call.image.shape(1)});
    cv::Mat out(static_cast<int>(result.shape(0)), static_cast<int>(result.shape(1)), CV_16UC1,
                result.mutable_data());
    const sorvel::Report r = run([&] { return call.deblur(out); });
    if (report)
        return py::make_tuple(result, dictOf(r));
    return std::move(result);
}

py::dict measure(const py::array& image, const Grid& grid, const Corners& corners,
                 const std::optional<py::array>& background, const std::string& psf,
                 const py::object& noiseToSignal, std::optional<double> sigma,
                 std::optional<double> disc, const std::optional<py::array>& kernel)
{
    const Call call = callOf(image, grid, corners, noiseToSignal, background, psf, "tapered",
                             "input", {sigma, disc, kernel});
    return dictOf(run([&] { return call.measure(); }));
}

py::dict findGrid(const py::array& image)
{
    if (image.ndim() != 2)
        throw py::value_error("image must be 2-D (rows, columns), not " + std::to_string(image.ndim()) + "-D");
    cv::Mat m;
    std::optional<Image> wide;
    std::optional<Image8> narrow;
    if (image.dtype().is(py::dtype::of<std::uint8_t>())) {
        // As contiguous() does: a copy that cannot be made is a MemoryError.
        narrow = Image8(py::reinterpret_borrow<py::object>(image));
        m = cv::Mat(static_cast<int>(narrow->shape(0)), static_cast<int>(narrow->shape(1)), CV_8UC1,
                    const_cast<std::uint8_t*>(narrow->data()));
    } else {
        wide = checkedImage(image, "image");
        m = matOf(*wide);
    }
    sorvel::Grid g;
    run([&] {
        g = sorvel::findGrid(m);
        return sorvel::Report();
    });
    return gridDict(g);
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
    m.def("deblur", &deblur, py::arg("image"), py::arg("grid") = py::none(),
          py::arg("corners") = py::none(), py::arg("noise_to_signal") = 0.01,
          py::arg("background") = py::none(), py::arg("psf") = "automatic",
          py::arg("edges") = "tapered", py::arg("scale") = "input", py::arg("report") = false,
          py::arg("sigma") = py::none(), py::arg("disc") = py::none(),
          py::arg("kernel") = py::none(),
          R"(Deblur a 16-bit grayscale image of a regular grid scene.

With the image alone, finds its grid (see find_grid), measures the blur on
the grid's edges (a uniform disc, the blur of a defocus, where the edges
show one, else a Gaussian) and deconvolves the image with that PSF, its
borders tapered, at the input's own scale. A sharp image only has the
background subtracted. The input array is never modified. Same as
sorvel::deblur in C++.

Args:
    image: 2-D uint16 array (rows, columns), C-contiguous or not.
    grid: (cols, rows), the number of grid cells the corner region spans;
        default (None): the grid is found in the image.
    corners: with grid, the corner region's points as (x, y) pixel pairs,
        normally four; default (None or empty): the whole image.
    noise_to_signal: the Wiener constant K, finite and >= 0; 0.01 suits
        moderately noisy frames, larger values smooth more. "auto": K from
        the image's own noise, estimated in it (the report gives the noise
        and the K used).
    background: optional uint16 frame of the image's shape, subtracted
        first (saturating at 0).
    psf: how the blur is found. "automatic" (the default): measured where
        the scene shows its blur, else the table; the report says which and
        why. "measured": a unit-sum Gaussian of the blur measured on the
        grid's straight edges (a chessboard, squares, lines or dots); a
        scene whose blur cannot be measured (flat, too few straight edges,
        edges too close for their blur) raises ValueError with the reason,
        one without blur is returned with only the background subtracted.
        "table": the blur table of the exported C++ class, from the grid
        pitch and the centre's peak-to-valley ratio. "given": insists on
        one of sigma, disc and kernel.
    edges: how the borders are treated. "tapered" (the default): blended
        toward the blurred image first and handed back to the input after,
        so the transform's wrap does not ring along the frame; right for
        any frame that cuts the scene (a photograph). "periodic": the image
        wraps around, as in the exported class; right for a pattern that
        repeats across the frame.
    scale: "input" (the default): the result at the input's own levels,
        clipped to 0..65535, so the frames of a batch keep one gain. "full":
        stretched so that its brightest sample is 65535, as the exported
        class does. psf="table", edges="periodic", scale="full" give the
        class's result to the bit.
    report: also return what was measured and chosen (see measure).
    sigma, disc, kernel: a PSF known beforehand, at most one, which
        replaces the measurement and the table: a unit-sum Gaussian of
        standard deviation sigma pixels; a uniform disc of radius disc
        pixels; or any 2-D array of the PSF's values (normalised to unit
        sum, its centre at [rows // 2, cols // 2]). With one, an image in
        which no grid is found is deblurred all the same.

Returns:
    A new uint16 array of the image's shape, or (array, dict) with report.

Raises:
    TypeError: image or background is not a uint16 array.
    ValueError: wrong number of dimensions, a background of another shape,
        corners without a grid, an unknown psf, edges or scale, a parameter
        the library refuses (two of sigma, disc and kernel, a sigma or
        radius not > 0, a kernel that is empty, holds NaN, sums to 0 or
        less or is larger than the image), no grid found in the image or, with
        psf="measured", a blur that cannot be measured (the reason is in the
        message).
    MemoryError: an allocation failed: the contiguous copy of an input
        that needs one, the result or the call's own work.
    RuntimeError: the image library's error, for instance a corner region
        whose measurement window does not fit the image.

The GIL is released during the work, so threads can deblur in parallel.)");
    m.def("measure", &measure, py::arg("image"), py::arg("grid") = py::none(),
          py::arg("corners") = py::none(), py::arg("background") = py::none(),
          py::arg("psf") = "automatic", py::arg("noise_to_signal") = 0.01,
          py::arg("sigma") = py::none(), py::arg("disc") = py::none(),
          py::arg("kernel") = py::none(),
          R"(Measure a grid scene as deblur would, without deblurring it.

Validates like deblur and raises the same errors. Same as sorvel::measure in
C++: reads only the measurement window and, for the measured PSF, sparse
pixels of the corner region (a bounded number of scanlines and small bands
across edges), and, without a grid, the few tiles findGrid looks at, so it is
cheap and allocates nothing of the image's size.

Args:
    image, grid, corners, background, psf, noise_to_signal, sigma, disc,
    kernel: as for deblur.

Returns:
    A dict: pitch (across, down) in pixels; radius, half the side of the
    measurement window at the centre; peak and valley there; ratio,
    peak / valley (inf for a zero valley, 0 when no valley was found);
    deconvolved, whether deblur would deconvolve; psf_size, the larger side
    of the PSF it would use (0 if none); psf_shape, "gaussian", "disc" or
    "kernel" (one given); psf_sigma, that PSF's standard deviation along
    an axis in pixels (a Gaussian's sigma, r / 2 for a disc of radius r);
    psf_radius, a disc's radius (0 for other shapes); gaussian_residual and
    disc_residual, the RMS residuals in counts of either model's fit of the
    edges where the blur was measured (0 otherwise); psf_model,
    "measured", "table" or "given", the one that chose the PSF, and
    psf_reason, why (for psf="automatic"); noise_to_signal, the K used,
    and noise_sigma, the noise's standard deviation in counts it came from
    with noise_to_signal="auto" (0 otherwise); grid, the grid used (as
    find_grid returns it; a given grid has its pitch from the corners'
    extent and angle 0; empty where a given PSF went without one), and
    grid_found, whether it was found.)");
    m.def("find_grid", &findGrid, py::arg("image"),
          R"(Find the grid of a regular pattern in an image.

Finds a chessboard, squares, dots, lines or a mesh of two or more levels, at
any rotation and under a mild perspective, with a pitch of 6 to 200 pixels,
blurred and noisy, covering at least a quarter of the frame. Same as
sorvel::findGrid in C++; the result does not depend on the thread count.

Args:
    image: 2-D uint8 or uint16 array (rows, columns).

Returns:
    A dict: corners, the four (x, y) corners of the largest region of whole
    cells that the pattern fills, clockwise on screen from the top left (as
    deblur's corners take them); cells, (across, down), how many cells it
    spans along the lattice direction nearest the image's x axis and the
    other; pitch, (x, y), the cell pitch along those two directions in
    pixels; angle, the first direction in degrees from the image's x axis
    toward its y axis (clockwise on screen), in (-45, 45]. A cell is one
    square of a chessboard and one period of the other patterns.

Raises:
    TypeError: image is not a uint8 or uint16 array.
    ValueError: not 2-D, or no grid can be found (no regular pattern, two
        competing periods, too small a pattern), with the reason.)");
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
