"""The Python module against the command-line tool (which gives exactly the
library's result) and its refusals."""
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import sorvel

DEBLUR = os.environ["SORVEL_DEBLUR"]
SCENE = os.environ["SORVEL_SCENE"]


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P5" and int(fields[3]) == 65535
    width, height = int(fields[1]), int(fields[2])
    samples = np.frombuffer(fields[4], dtype=">u2", count=width * height)
    return samples.reshape(height, width).astype(np.uint16)


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """A blurred grid target from sorvel-scene, with its grid and path."""
    path = tmp_path_factory.mktemp("scene") / "scene.pgm"
    out = subprocess.run([SCENE, "--width", "160", "--height", "120", "--pitch", "16", str(path)],
                         check=True, capture_output=True, text=True).stdout
    cols, rows = out.split()[1].split("x")
    return read_pgm(path), (int(cols), int(rows)), path


@pytest.fixture(scope="module")
def photo(tmp_path_factory):
    """A photo-like chessboard from sorvel-scene, with its grid, corners and path."""
    path = tmp_path_factory.mktemp("photo") / "photo.pgm"
    out = subprocess.run([SCENE, "--pattern", "photo", "--blur", "2", "--seed", "5", str(path)],
                         check=True, capture_output=True, text=True).stdout.split()
    cols, rows = out[1].split("x")
    xy = [int(v) for v in out[3].split(",")]
    return read_pgm(path), (int(cols), int(rows)), list(zip(xy[0::2], xy[1::2])), path, out


def tool_result(path, grid, tmp_path, *options):
    out = tmp_path / "out.pgm"
    subprocess.run([DEBLUR, "--grid", f"{grid[0]}x{grid[1]}", *options, str(path), str(out)],
                   check=True, capture_output=True)
    return read_pgm(out)


def test_result_equals_the_library_call_and_input_is_untouched(scene, tmp_path):
    image, grid, path = scene
    before = image.copy()
    result = sorvel.deblur(image, grid)
    assert result.dtype == np.uint16 and result.shape == image.shape
    np.testing.assert_array_equal(result, tool_result(path, grid, tmp_path))
    np.testing.assert_array_equal(image, before)
    assert not np.array_equal(result, image)


def test_layout_and_keyword_arguments_do_not_change_the_result(scene):
    image, grid, _ = scene
    h, w = image.shape
    expected = sorvel.deblur(image, grid)
    np.testing.assert_array_equal(sorvel.deblur(np.asfortranarray(image), grid), expected)
    np.testing.assert_array_equal(sorvel.deblur(image.T.copy().T, grid), expected)
    whole = [(0, 0), (w, 0), (w, h), (0, h)]
    np.testing.assert_array_equal(
        sorvel.deblur(image, grid, corners=whole, noise_to_signal=0.01,
                      background=np.zeros_like(image)), expected)


def test_background_is_subtracted_first(scene, tmp_path):
    image, grid, path = scene
    background = np.full_like(image, 300)
    raised = image.astype(np.uint32) + 300
    np.testing.assert_array_equal(
        sorvel.deblur(np.minimum(raised, 65535).astype(np.uint16), grid, background=background),
        sorvel.deblur(image, grid))


@pytest.mark.parametrize("call, error, words", [
    (lambda im, g: sorvel.deblur(im.astype(np.float32), g), TypeError, "uint16"),
    (lambda im, g: sorvel.deblur(im.astype(np.int32), g), TypeError, "uint16"),
    (lambda im, g: sorvel.deblur(im[np.newaxis], g), ValueError, "2-D"),
    (lambda im, g: sorvel.deblur(im[0], g), ValueError, "2-D"),
    (lambda im, g: sorvel.deblur(im, g, background=im[:-1]), ValueError, "background"),
    (lambda im, g: sorvel.deblur(im, g, background=im.astype(np.float64)), TypeError, "background"),
    (lambda im, g: sorvel.deblur(im, (0, 7)), ValueError, "grid size"),
    (lambda im, g: sorvel.deblur(im, g, noise_to_signal=-1.0), ValueError, "noise-to-signal"),
    (lambda im, g: sorvel.deblur(im, g, noise_to_signal=float("nan")), ValueError, "noise-to-signal"),
    (lambda im, g: sorvel.deblur(im, g, psf="measured-by-hand"), ValueError, "psf"),
    (lambda im, g: sorvel.deblur(im, g, edges="mirrored"), ValueError, "edges"),
    (lambda im, g: sorvel.measure(im, (0, 7)), ValueError, "grid size"),
    (lambda im, g: sorvel.measure(im, g, background=im[:-1]), ValueError, "background"),
    (lambda im, g: sorvel.deblur(im, (1, 1), corners=[(0, 0), (500, 0), (500, 400), (0, 400)]),
     RuntimeError, "search window"),
])
def test_refusals_raise_with_a_clear_message(scene, call, error, words):
    image, grid, _ = scene
    before = image.copy()
    with pytest.raises(error, match=words):
        call(image, grid)
    np.testing.assert_array_equal(image, before)


def test_empty_corners_mean_the_whole_image(scene):
    image, grid, _ = scene
    np.testing.assert_array_equal(sorvel.deblur(image, grid, corners=[]), sorvel.deblur(image, grid))


def test_measure_reports_what_deblur_does(scene):
    image, grid, _ = scene
    report = sorvel.measure(image, grid, psf="table")
    assert set(report) == {"pitch", "radius", "peak", "valley", "ratio", "deconvolved",
                           "psf_size", "psf_shape", "psf_sigma", "psf_radius",
                           "gaussian_residual", "disc_residual", "psf_model", "psf_reason",
                           "noise_to_signal", "noise_sigma", "grid", "grid_found"}
    assert report["pitch"] == (16, 17) and report["radius"] == 16
    assert report["ratio"] == pytest.approx(report["peak"] / report["valley"])
    assert report["psf_model"] == "table" and not report["grid_found"]
    assert report["grid"]["cells"] == grid
    result, deblurred = sorvel.deblur(image, grid, psf="table", edges="periodic", scale="full",
                                      report=True)
    assert deblurred == report and report["deconvolved"]
    assert report["psf_size"] > 0 and report["psf_sigma"] > 0
    np.testing.assert_array_equal(result, sorvel.deblur(image, grid, psf="table", edges="periodic",
                                                        scale="full"))


def test_measured_psf_and_tapered_edges_give_the_tool_result(photo, tmp_path):
    image, grid, corners, path, options = photo
    result, report = sorvel.deblur(image, grid, corners=corners, psf="measured", edges="tapered",
                                   report=True)
    np.testing.assert_array_equal(
        result, tool_result(path, grid, tmp_path, "--corners", options[3], "--psf", "measured",
                            "--edges", "tapered"))
    measured = sorvel.measure(image, grid, corners=corners, psf="measured")
    assert measured == report and report["deconvolved"]
    # The photo's own blur adds to the 2 px applied, in quadrature.
    assert 2.0 < report["psf_sigma"] < 2.4
    assert report["psf_size"] == 2 * int(np.ceil(3 * report["psf_sigma"])) + 1
    assert sorvel.measure(image, grid, corners=corners, psf="table")["psf_sigma"] > 4


def test_the_frame_alone_is_enough(photo, tmp_path):
    image, _, _, path, _ = photo
    found = sorvel.find_grid(image)
    assert set(found) == {"corners", "cells", "pitch", "angle"}
    assert len(found["corners"]) == 4 and -45 < found["angle"] <= 45
    assert found["cells"][0] >= 2 and found["cells"][1] >= 2
    result, report = sorvel.deblur(image, report=True)
    assert report["grid_found"] and report["grid"] == found
    assert report["psf_model"] == "measured" and report["psf_reason"]
    assert sorvel.measure(image) == report
    out = tmp_path / "alone.pgm"
    subprocess.run([DEBLUR, str(path), str(out)], check=True, capture_output=True)
    np.testing.assert_array_equal(result, read_pgm(out))
    # 8-bit levels find the same grid.
    assert sorvel.find_grid((image // 257).astype(np.uint8)) == found


@pytest.mark.parametrize("call, error, words", [
    (lambda im: sorvel.find_grid(np.full_like(im, 1000)), ValueError, "no grid found"),
    (lambda im: sorvel.deblur(np.full_like(im, 1000)), ValueError, "no grid found"),
    (lambda im: sorvel.find_grid(im.astype(np.float32)), TypeError, "uint16"),
    (lambda im: sorvel.find_grid(im[np.newaxis]), ValueError, "2-D"),
    (lambda im: sorvel.deblur(im, corners=[(0, 0), (10, 10)]), ValueError, "corners need a grid"),
    (lambda im: sorvel.deblur(im, scale="stretched"), ValueError, "scale"),
])
def test_finding_refusals_raise_with_a_clear_message(photo, call, error, words):
    image = photo[0]
    with pytest.raises(error, match=words):
        call(image)


KERNEL = np.array([[0, 1, 2, 1, 0], [1, 4, 9, 4, 1], [0, 1, 2, 1, 0]], dtype=np.float32)


@pytest.mark.parametrize("known, shape, tool_options", [
    ({"sigma": 1.5}, "gaussian", ["--sigma", "1.5"]),
    ({"disc": 2.5}, "disc", ["--disc", "2.5"]),
    ({"kernel": KERNEL}, "kernel", None),
    ({"disc": 2.0, "noise_to_signal": "auto"}, "disc", ["--disc", "2", "--nsr", "auto"]),
])
def test_a_known_psf_replaces_the_measurement(scene, tmp_path, known, shape, tool_options):
    image, grid, path = scene
    result, report = sorvel.deblur(image, grid, report=True, **known)
    assert report["psf_model"] == "given" and report["psf_shape"] == shape
    assert sorvel.measure(image, grid, **known) == report
    if "disc" in known:
        assert report["psf_radius"] == known["disc"] and report["psf_sigma"] == known["disc"] / 2
    if known.get("noise_to_signal") == "auto":
        assert report["noise_sigma"] > 0 and report["noise_to_signal"] > 0
    else:
        assert report["noise_sigma"] == 0 and report["noise_to_signal"] == 0.01
    if tool_options:
        np.testing.assert_array_equal(result, tool_result(path, grid, tmp_path, *tool_options))
    # Any layout or dtype of the kernel is the same kernel.
    if "kernel" in known:
        np.testing.assert_array_equal(
            sorvel.deblur(image, grid, kernel=np.asfortranarray(KERNEL.astype(np.float64))), result)


def test_a_known_psf_needs_no_grid():
    noise = np.random.default_rng(3).integers(20000, 20200, (90, 100)).astype(np.uint16)
    result, report = sorvel.deblur(noise, disc=2.0, report=True)
    assert not report["grid_found"] and report["pitch"] == (0, 0) and report["deconvolved"]
    assert result.shape == noise.shape
    with pytest.raises(ValueError, match="no grid found"):
        sorvel.deblur(noise)


@pytest.mark.parametrize("known, words", [
    ({"sigma": 1.0, "kernel": KERNEL}, "at most one"),
    ({"sigma": 1.0, "disc": 2.0}, "at most one"),
    ({"sigma": 0.0}, "sigma must be finite and > 0"),
    ({"disc": -1.0}, "radius must be finite and > 0"),
    ({"disc": float("inf")}, "radius must be finite and > 0"),
    ({"kernel": np.zeros((3, 3))}, "positive sum"),
    ({"kernel": np.full((3, 3), np.nan)}, "NaN"),
    ({"kernel": np.zeros((0, 3))}, "empty"),
    ({"kernel": np.ones((3, 3, 1))}, "2-D"),
    ({"kernel": np.ones((200, 10))}, "larger than the image: 10x200 against 160x120"),
    ({"disc": 100.0}, "larger than the image"),
    ({"psf": "given"}, "needs a sigma, disc or kernel"),
    ({"noise_to_signal": "guess"}, "noise_to_signal"),
    ({"noise_to_signal": float("-inf")}, "noise_to_signal"),
])
def test_a_bad_known_psf_is_a_value_error(scene, known, words):
    image, grid, _ = scene
    for call in (sorvel.deblur, sorvel.measure):
        with pytest.raises(ValueError, match=words):
            call(image, grid, **known)


def test_a_blur_that_cannot_be_measured_is_a_value_error_with_the_reason():
    flat = np.full((120, 160), 900, dtype=np.uint16)
    for call in (lambda: sorvel.deblur(flat, (10, 8), psf="measured"),
                 lambda: sorvel.measure(flat, (10, 8), psf="measured")):
        with pytest.raises(ValueError, match="no blur can be measured .*: the region is flat"):
            call()
    with pytest.raises(ValueError, match="psf"):
        sorvel.measure(flat, (10, 8), psf="guessed")


def test_threads_deblur_in_parallel_with_the_serial_result(scene):
    image, grid, _ = scene
    images = [np.roll(image, shift, axis=1) for shift in range(6)]
    serial = [sorvel.deblur(im, grid) for im in images]
    results = [None] * len(images)

    def work(i):
        results[i] = sorvel.deblur(images[i], grid)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, expected in zip(results, serial):
        np.testing.assert_array_equal(got, expected)


def test_thread_count_is_set_for_the_process_and_does_not_change_results(scene):
    image, grid, _ = scene
    default = sorvel.get_num_threads()
    expected = sorvel.deblur(image, grid)
    try:
        for n in (1, 3):
            sorvel.set_num_threads(n)
            assert sorvel.get_num_threads() == n
            np.testing.assert_array_equal(sorvel.deblur(image, grid), expected)
        for wrong in (0, 1025, 100000):
            with pytest.raises(ValueError, match="from 1 to 1024"):
                sorvel.set_num_threads(wrong)
        assert sorvel.get_num_threads() == 3
    finally:
        sorvel.set_num_threads(default)


def test_help_explains_every_argument():
    text = sorvel.deblur.__doc__
    for name in ("image", "grid", "corners", "noise_to_signal", "background", "uint16", "psf",
                 "edges", "report", "sigma", "disc", "kernel", '"auto"'):
        assert name in text
    for word in ('"measured"', '"tapered"', "photograph"):
        assert word in text
    for key in ("pitch", "radius", "ratio", "psf_size", "psf_sigma", "psf", '"measured"',
                "psf_shape", "psf_radius", "noise_sigma", "noise_to_signal", '"disc"'):
        assert key in sorvel.measure.__doc__
    assert "OPENCV_FOR_THREADS_NUM" in sorvel.set_num_threads.__doc__


def run_capped(setup, call, headroom_mb):
    """Runs `setup`, then `call` with the address space capped `headroom_mb`
    above what the interpreter maps by then, in a fresh interpreter on one
    OpenCV thread (a pool thread could not even start). Prints what `call`
    ended with: "ok" or the name of its exception. Returns the exit code,
    stdout and stderr."""
    code = textwrap.dedent(f"""
        import resource, numpy as np, sorvel
        sorvel.set_num_threads(1)
        {setup}
        with open("/proc/self/status") as status:
            mapped = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
        cap = mapped + {headroom_mb} * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        try:
            {call}
            print("ok")
        except Exception as e:
            print(type(e).__name__)
        """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout.strip(), done.stderr


# An input whose contiguous copy cannot be made once crashed the
# interpreter: the module used the null array that the failed copy left.
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.parametrize("call", ["sorvel.deblur(huge, (40, 30))", "sorvel.measure(huge, (40, 30))"])
def test_an_input_that_cannot_be_copied_raises_memory_error(call):
    setup = "huge = np.broadcast_to(np.uint16(1), (200000, 200000))"
    code, out, err = run_capped(setup, call, 512)
    assert (code, out) == (0, "MemoryError"), err


# Whatever allocation runs out, the copy of a strided input, the result or
# the call's work matrix and buffers: MemoryError, never a crash.
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
def test_any_allocation_that_fails_raises_memory_error():
    setup = "image = np.asfortranarray(np.tile(np.arange(256, dtype=np.uint16) * 200, (1024, 4)))"
    outcomes = set()
    for headroom in range(0, 72, 4):
        code, out, err = run_capped(setup, "sorvel.deblur(image, (64, 64), report=True)", headroom)
        assert code == 0 and out in ("ok", "MemoryError"), (headroom, code, out, err)
        outcomes.add(out)
    assert outcomes == {"ok", "MemoryError"}


# Above the processors the pool runs no more threads: such a count is taken
# as one per processor, without TBB's warning on stderr, and nothing
# crashes at the interpreter's exit.
def test_more_threads_than_processors_mean_one_per_processor():
    done = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import numpy as np, os, sorvel
        sorvel.set_num_threads(1024)
        assert sorvel.get_num_threads() == len(os.sched_getaffinity(0)), sorvel.get_num_threads()
        sorvel.deblur(np.tile(np.arange(16, dtype=np.uint16) * 900, (64, 4)), (4, 4))
        """)], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
