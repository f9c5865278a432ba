// libFuzzer harness for the Python module's conversions: an embedded
// interpreter holds the module (its sources are compiled into this
// program), and a script turns the input bytes into the arguments of
// sorvel.deblur and sorvel.measure: arrays of any dtype, dimensions, strides
// (transposed, reversed, sliced, broadcast) and contents, grids and corners
// of any type and range, odd noise-to-signal values, backgrounds of other
// shapes and types, unknown names. A call returns an array of the image's
// dtype and shape (or the report) or raises TypeError, ValueError,
// MemoryError or RuntimeError, and never changes its arguments; anything
// else, a crash included, breaks the contract.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <Python.h>
#include <pybind11/embed.h>

namespace py = pybind11;

extern "C" PyObject* PyInit__sorvel();

// The interpreter keeps what it allocated until the process ends.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

namespace {

const char* const kScript = R"(
import math
import numpy as np
import _sorvel as sorvel

sorvel.set_num_threads(1)
DTYPES = [np.uint16, np.uint16, np.uint16, np.uint8, np.int16, np.int32, np.float32, np.float64,
          np.bool_, np.uint64, ">u2"]
EXPECTED = (TypeError, ValueError, MemoryError, RuntimeError)
INTS = [0, 1, 2, 3, 4, 7, 8, 16, -1, -5, 2**31 - 1, -2**31, 2**31, 2**63, 1000]
FLOATS = [0.0, 0.01, 1e-300, 1e300, -1.0, math.nan, math.inf, -math.inf, 0.5]


class Bytes:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def byte(self):
        b = self.data[self.pos] if self.pos < len(self.data) else 0
        self.pos += 1
        return b

    def pick(self, options):
        return options[self.byte() % len(options)]

    def rest(self, count):
        chunk = self.data[self.pos:self.pos + count]
        self.pos += len(chunk)
        return chunk


def array(b):
    dtype = b.pick(DTYPES)
    ndim = b.pick([2, 2, 2, 2, 1, 3, 0])
    shape = tuple(b.byte() % 41 for _ in range(ndim))
    count = int(np.prod(shape)) if shape else 1
    raw = b.rest(count * np.dtype(dtype).itemsize)
    values = np.frombuffer(raw.ljust(count * np.dtype(dtype).itemsize, b"\0"), dtype=dtype)
    a = values.reshape(shape).copy()
    layout = b.byte() % 7
    if layout == 1 and a.ndim == 2:
        a = np.asfortranarray(a)
    elif layout == 2 and a.ndim == 2:
        a = a.T
    elif layout == 3 and a.ndim >= 1:
        a = a[::-1]
    elif layout == 4 and a.ndim == 2:
        a = a[::2, ::3]
    elif layout == 5 and a.ndim == 2 and a.shape[0] > 0:
        a = np.broadcast_to(a[:1], (b.byte() % 41, a.shape[1]))
    elif layout == 6 and a.size > 0:
        a = np.broadcast_to(a.reshape(-1)[0], (b.byte() % 41,) * 2)
    return a


def grid(b):
    kind = b.byte() % 8
    if kind == 6:
        return b.pick([None, "4x4", 4.5, (4,), (4, 4, 4), [4, 4], (4.0, 4)])
    return (b.pick(INTS), b.pick(INTS))


def corners(b):
    kind = b.byte() % 8
    if kind == 0:
        return None
    if kind == 1:
        return b.pick([[], "corners", [(0,)], [(0, 0, 0)], [None], 5])
    if kind in (2, 3):
        # As OpenCV returns points: float32 of shape (N, 1, 2), or (N, 2).
        points = np.array([(b.pick(FLOATS), b.pick(FLOATS)) for _ in range(b.byte() % 7)],
                          dtype=np.float32).reshape(-1, 1, 2)
        return points if kind == 2 else points.reshape(-1, 2)
    return [(b.pick(INTS), b.pick(INTS)) for _ in range(b.byte() % 7)]


def arguments(b):
    kwargs = {"grid": grid(b)}
    if b.byte() % 2:
        kwargs["corners"] = corners(b)
    if b.byte() % 3 == 0:
        kwargs["noise_to_signal"] = b.pick(FLOATS + ["0.01", None])
    if b.byte() % 3 == 0:
        kwargs["background"] = b.pick([None, "same", "array"])
    if b.byte() % 3 == 0:
        kwargs["psf"] = b.pick(["table", "measured", "guessed", 3])
    return kwargs


def run(data):
    b = Bytes(data)
    image = array(b)
    kwargs = arguments(b)
    if kwargs.get("background") == "same":
        kwargs["background"] = np.zeros_like(image)
    elif kwargs.get("background") == "array":
        kwargs["background"] = array(b)
    measure = b.byte() % 4 == 0
    if not measure:
        if b.byte() % 3 == 0:
            kwargs["edges"] = b.pick(["periodic", "tapered", "mirrored"])
        kwargs["report"] = bool(b.byte() % 2)
    before = [np.array(image, copy=True)] + [
        np.array(v, copy=True) for v in kwargs.values() if isinstance(v, np.ndarray)]
    try:
        out = sorvel.measure(image, **kwargs) if measure else sorvel.deblur(image, **kwargs)
    except EXPECTED:
        out = None
    after = [np.asarray(image)] + [np.asarray(v) for v in kwargs.values()
                                   if isinstance(v, np.ndarray)]
    for x, y in zip(before, after):
        if x.shape != y.shape or not np.array_equal(x, y, equal_nan=True):
            raise AssertionError("a call changed its argument")
    if out is None or measure:
        return
    result = out[0] if kwargs.get("report") else out
    # The image's own dtype (in the machine's byte order) and shape.
    if result.dtype != image.dtype.newbyteorder("=") or result.shape != image.shape:
        raise AssertionError("the result is not of the image's dtype and shape")
)";

py::object runner;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    PyImport_AppendInittab("_sorvel", &PyInit__sorvel);
    py::initialize_interpreter();
    py::dict scope;
    py::exec(kScript, scope);
    runner = scope["run"];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        runner(py::bytes(reinterpret_cast<const char*>(data), size));
    } catch (const py::error_already_set& e) {
        std::fprintf(stderr, "contract broken: %s\n", e.what());
        std::abort();
    }
    return 0;
}
