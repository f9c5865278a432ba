// The Python module `sorvel`: one function, deblur, over NumPy arrays.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "entry/deblur.h"

namespace py = pybind11;

namespace {

using Samples = std::vector<unsigned short>;
using Image = py::array_t<std::uint16_t, py::array::c_style | py::array::forcecast>;

// A 2-D uint16 array's samples in row-major order, copied whatever its
// strides; anything else is refused with the argument's name.
Samples samplesOf(const py::array& array, const char* name)
{
    if (!array.dtype().is(py::dtype::of<std::uint16_t>()))
        throw py::type_error(std::string(name) + " must be a uint16 array, not " +
                             std::string(py::str(array.dtype())));
    if (array.ndim() != 2)
        throw py::value_error(std::string(name) + " must be 2-D (rows, columns), not " +
                              std::to_string(array.ndim()) + "-D");
    const Image contiguous = Image::ensure(array);
    Samples samples(static_cast<std::size_t>(contiguous.size()));
    if (!samples.empty())
        std::memcpy(samples.data(), contiguous.data(), samples.size() * sizeof(std::uint16_t));
    return samples;
}

py::array_t<std::uint16_t> deblur(const py::array& image, std::pair<int, int> grid,
                                  std::optional<std::vector<std::pair<int, int>>> corners,
                                  double noiseToSignal, std::optional<py::array> background)
{
    Samples samples = samplesOf(image, "image");
    const auto rows = static_cast<py::ssize_t>(image.shape(0));
    const auto cols = static_cast<py::ssize_t>(image.shape(1));
    if (rows > INT32_MAX || cols > INT32_MAX)
        throw py::value_error("image is too large for the library's int sizes");
    const int width = static_cast<int>(cols), height = static_cast<int>(rows);

    Samples backgroundSamples;
    if (background) {
        if (background->ndim() == 2 &&
            (background->shape(0) != rows || background->shape(1) != cols))
            throw py::value_error("background has shape (" + std::to_string(background->shape(0)) +
                                  ", " + std::to_string(background->shape(1)) +
                                  "), the image (" + std::to_string(rows) + ", " +
                                  std::to_string(cols) + ")");
        backgroundSamples = samplesOf(*background, "background");
    }

    std::vector<ostrel::AlgorithmPoint> points;
    if (corners)
        for (const auto& [x, y] : *corners)
            points.push_back({x, y});
    else
        points = sorvel::entry::wholeImageCorners(width, height);

    sorvel::entry::DeblurStatus status;
    try {
        const py::gil_scoped_release unlocked;
        status = sorvel::entry::deblur(samples, backgroundSamples, ostrel::HVSize(width, height),
                                       ostrel::HVSize(grid.first, grid.second), points,
                                       noiseToSignal);
    } catch (const cv::Exception& e) {
        throw std::runtime_error(e.what());
    }
    if (status != sorvel::entry::DeblurStatus::ok)
        throw py::value_error(sorvel::entry::describe(status));

    py::array_t<std::uint16_t> result({rows, cols});
    if (!samples.empty())
        std::memcpy(result.mutable_data(), samples.data(), samples.size() * sizeof(std::uint16_t));
    return result;
}

}  // namespace

PYBIND11_MODULE(sorvel, m)
{
    m.doc() = "Wiener deblurring of 16-bit grayscale images of a regular grid scene.";
    m.def("deblur", &deblur, py::arg("image"), py::arg("grid"), py::arg("corners") = py::none(),
          py::arg("noise_to_signal") = 0.01, py::arg("background") = py::none(),
          R"(Deblur a 16-bit grayscale image of a regular grid scene.

Measures the blur at the image centre and, if it is blurred, deconvolves it
with a Gaussian PSF chosen from the grid pitch, then stretches it to the
full 16-bit range. The input array is never modified.

Args:
    image: 2-D uint16 array (rows, columns), C-contiguous or not.
    grid: (cols, rows), the number of grid cells the corner region spans.
    corners: the corner region's points as (x, y) pixel pairs, normally
        four; default: the whole image, (0, 0), (W, 0), (W, H), (0, H).
    noise_to_signal: the Wiener constant K, finite and >= 0; 0.01 suits
        moderately noisy frames, larger values smooth more.
    background: optional uint16 frame of the image's shape, subtracted
        first (saturating at 0).

Returns:
    A new uint16 array of the image's shape.

Raises:
    TypeError: image or background is not a uint16 array.
    ValueError: wrong number of dimensions, a background of another shape,
        or a parameter the library refuses (the reason is in the message).
    RuntimeError: the image library's error, for instance a corner region
        whose measurement window does not fit the image.

The GIL is released during the work, so threads can deblur in parallel.)");
}
