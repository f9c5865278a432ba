"""The Python module against the command-line tool (which gives exactly the
library's result) and its refusals."""
import inspect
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
    """A blurred grid target from sorvel-scene whose blur its harmonics show, with its grid and path."""
    path = tmp_path_factory.mktemp("scene") / "scene.pgm"
    out = subprocess.run([SCENE, "--width", "160", "--height", "120", "--pitch", "16", "--blur", "2", str(path)],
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


def assert_same_report(a, b):
    """Reports compare as values; the blur map's arrays element by element, NaN alike."""
    assert set(a) == set(b)
    assert {k: v for k, v in a.items() if k != "blur_map"} == {k: v for k, v in b.items() if k != "blur_map"}
    for key in ("x", "y", "sigma", "radius"):
        np.testing.assert_array_equal(a["blur_map"][key], b["blur_map"][key])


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
        sorvel.deblur(image, grid, corners=whole, noise_to_signal="auto",
                      background=np.zeros_like(image)), expected)


def test_background_is_subtracted_first(scene, tmp_path):
    image, grid, path = scene
    background = np.full_like(image, 300)
    raised = image.astype(np.uint32) + 300
    np.testing.assert_array_equal(
        sorvel.deblur(np.minimum(raised, 65535).astype(np.uint16), grid, background=background),
        sorvel.deblur(image, grid))


@pytest.mark.parametrize("call, error, words", [
    (lambda im, g: sorvel.deblur(im.astype(np.float32), g), ValueError,
     r"image has float samples outside \[0, 1\]"),
    (lambda im, g: sorvel.deblur(im.astype(np.int32), g), TypeError,
     "image must be a NumPy array of uint8, uint16, float32 or float64, not an array of int32"),
    (lambda im, g: sorvel.deblur(im[np.newaxis], g), ValueError,
     r"image has 160 channels; it must have 1, 3 \(BGR\) or 4 \(BGRA\)"),
    (lambda im, g: sorvel.deblur(im[0], g), ValueError, "2-D .* or 3-D .*, not 1-D"),
    (lambda im, g: sorvel.deblur(np.dstack([im] * 3), g, background=im), ValueError,
     r"background has shape \(120, 160\), the image \(120, 160, 3\)"),
    (lambda im, g: sorvel.deblur(im, g, background=im[:-1]), ValueError, "background"),
    (lambda im, g: sorvel.deblur(im, g, background=im.astype(np.int64)), TypeError, "background"),
    (lambda im, g: sorvel.deblur(im, (0, 7)), ValueError, "grid size"),
    (lambda im, g: sorvel.deblur(im, g, noise_to_signal=-1.0), ValueError, "noise-to-signal"),
    (lambda im, g: sorvel.deblur(im, g, noise_to_signal=float("nan")), ValueError, "noise-to-signal"),
    # This gave an image of zeros.
    (lambda im, g: sorvel.deblur(im, g, noise_to_signal=1e300), ValueError,
     r"noise-to-signal constant K must be from 0 to 1\.288e\+10, not 1e\+300"),
    (lambda im, g: sorvel.deblur(im, g, noise_to_signal=10**400), ValueError,
     "noise_to_signal is too large for a float"),
    (lambda im, g: sorvel.deblur(im, g, psf="x" * 5000), ValueError,
     r'not "x{24}\.\.\." \(5000 characters\)$'),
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
                           "psf_size", "psf_shape", "psf_sigma", "measured_sigma", "psf_radius", "disc_radius",
                           "lens_sigma", "psf_sigma2", "psf_angle", "motion_length",
                           "gaussian_residual", "disc_residual", "psf_model", "psf_reason",
                           "blur_map", "noise_to_signal", "noise_sigma", "noise_exponent",
                           "channel_noise_to_signal", "channel_noise_exponent",
                           "channel_noise_sigma", "grid", "grid_found"}
    assert report["pitch"] == (16, 17) and report["radius"] == 16
    assert report["ratio"] == pytest.approx(report["peak"] / report["valley"])
    assert report["psf_model"] == "table" and not report["grid_found"]
    assert report["grid"]["cells"] == grid
    result, deblurred = sorvel.deblur(image, grid, psf="table", edges="periodic", scale="full",
                                      report=True)
    assert_same_report(deblurred, report)
    assert report["deconvolved"]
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
    assert_same_report(measured, report)
    assert report["deconvolved"]
    # The photo's own blur adds to the 2 px applied, in quadrature.
    assert 2.0 < report["psf_sigma"] < 2.4
    assert report["psf_size"] == 2 * int(np.ceil(3 * report["psf_sigma"])) + 1
    assert sorvel.measure(image, grid, corners=corners, psf="table")["psf_sigma"] > 4


def test_blur_that_rises_across_the_frame_is_mapped_and_undone_by_tiles(tmp_path):
    path = tmp_path / "rising.pgm"
    subprocess.run([SCENE, "--pattern", "camera", "--seed", "3", "--board", "chessboard", "--tilt", "0",
                    "--coverage", "0.8", "--blur-kind", "linear", "--blur", "1", "--blur2", "3.5",
                    str(path)], check=True, capture_output=True)
    image = read_pgm(path)
    report = sorvel.measure(image)
    blur_map = report["blur_map"]
    assert blur_map["sigma"].dtype == np.float64
    assert blur_map["sigma"].shape == blur_map["radius"].shape == (len(blur_map["y"]), len(blur_map["x"]))
    measured = ~np.isnan(blur_map["sigma"])
    assert measured.sum() >= blur_map["sigma"].size / 2
    assert np.nanmax(blur_map["sigma"]) > 2 * np.nanmin(blur_map["sigma"])
    assert report["psf_model"] == "varying"
    result, deblurred = sorvel.deblur(image, psf="varying", report=True)
    assert deblurred["psf_model"] == "varying" and result.shape == image.shape
    np.testing.assert_array_equal(result, sorvel.deblur(image))
    # One PSF for the whole frame, and no map for the table.
    assert sorvel.measure(image, psf="measured")["psf_model"] == "measured"
    assert sorvel.measure(image, psf="table")["blur_map"]["sigma"].size == 0


def test_the_frame_alone_is_enough(photo, tmp_path):
    image, _, _, path, _ = photo
    found = sorvel.find_grid(image)
    assert set(found) == {"corners", "cells", "pitch", "angle", "points", "indices", "pitch_range",
                          "other_lattices"}
    points, indices = np.asarray(found["points"]), np.asarray(found["indices"])
    assert points.shape == indices.shape == (len(found["points"]), 2) and indices.min() == 0
    assert found["pitch_range"][0] <= found["pitch"][0] <= found["pitch_range"][1]
    assert len(found["corners"]) == 4 and -45 < found["angle"] <= 45
    assert found["cells"][0] >= 2 and found["cells"][1] >= 2
    result, report = sorvel.deblur(image, report=True)
    assert report["grid_found"] and report["grid"] == found
    assert report["psf_model"] == "measured" and report["psf_reason"]
    assert_same_report(sorvel.measure(image), report)
    out = tmp_path / "alone.pgm"
    subprocess.run([DEBLUR, str(path), str(out)], check=True, capture_output=True)
    np.testing.assert_array_equal(result, read_pgm(out))
    # 8-bit levels find the same grid (but for the rounding of the levels).
    eight = sorvel.find_grid((image // 257).astype(np.uint8))
    assert eight["cells"] == found["cells"] and eight["corners"] == found["corners"]
    np.testing.assert_allclose(eight["pitch"], found["pitch"], rtol=1e-3)


@pytest.mark.parametrize("call, error, words", [
    (lambda im: sorvel.find_grid(np.full_like(im, 1000)), ValueError, "no grid found"),
    (lambda im: sorvel.deblur(np.full_like(im, 1000)), ValueError, "no grid found"),
    (lambda im: sorvel.find_grid(im.astype(np.int16)), TypeError, "uint8, uint16, float32 or float64"),
    (lambda im: sorvel.find_grid(im[np.newaxis]), ValueError, "channels"),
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
    ({"disc": 2.5, "sigma": 0.8}, "disc", ["--disc", "2.5", "--sigma", "0.8"]),
    ({"kernel": KERNEL}, "kernel", None),
    ({"disc": 2.0, "noise_to_signal": 0.02}, "disc", ["--disc", "2", "--nsr", "0.02"]),
])
def test_a_known_psf_replaces_the_measurement(scene, tmp_path, known, shape, tool_options):
    image, grid, path = scene
    result, report = sorvel.deblur(image, grid, report=True, **known)
    assert report["psf_model"] == "given" and report["psf_shape"] == shape
    assert_same_report(sorvel.measure(image, grid, **known), report)
    if "disc" in known:
        lens = known.get("sigma", 0.0)
        assert report["psf_radius"] == known["disc"] and report["disc_radius"] == known["disc"]
        assert report["lens_sigma"] == lens
        assert report["psf_sigma"] == pytest.approx(np.hypot(known["disc"] / 2, lens))
    if "noise_to_signal" in known:
        assert report["noise_sigma"] == 0 and report["noise_to_signal"] == known["noise_to_signal"]
        assert report["noise_exponent"] == 0
    else:
        assert report["noise_sigma"] > 0 and report["noise_to_signal"] > 0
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
    ({"sigma": 1.0, "kernel": KERNEL}, "or a kernel, not both"),
    ({"disc": 2.0, "kernel": KERNEL}, "or a kernel, not both"),
    ({"sigma": 0.0}, "sigma must be finite and > 0"),
    ({"disc": -1.0}, "radius must be finite and > 0"),
    ({"disc": float("inf")}, "radius must be finite and > 0"),
    ({"kernel": np.zeros((3, 3))}, "positive sum"),
    ({"kernel": np.full((3, 3), np.nan)}, "NaN"),
    ({"kernel": np.zeros((0, 3))}, "empty"),
    ({"kernel": np.ones((3, 3, 1))}, "2-D"),
    ({"kernel": np.ones((200, 10))}, "larger than the image: 10x200 against 160x120"),
    ({"disc": 100.0}, r"the disc's radius must be from 0\.5 to 59\.5 pixels for a 160x120 image, not 100"),
    # These gave an image of zeros, or a RuntimeError that blamed the image.
    ({"sigma": 1e-200}, r"its sigma must be from 0\.2 to 89\.95 pixels for a 160x120 image, not 1e-200"),
    ({"disc": 1e-170}, r"the disc's radius must be from 0\.5 to 59\.5 pixels"),
    ({"psf": "given"}, "needs a sigma, disc or kernel"),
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
    # More threads than the processors this process may run on count as one
    # per processor: a 2-core machine gets 2 for 3.
    several = min(3, len(os.sched_getaffinity(0)))
    try:
        for n in (1, several):
            sorvel.set_num_threads(n)
            assert sorvel.get_num_threads() == n
            np.testing.assert_array_equal(sorvel.deblur(image, grid), expected)
        for wrong in (0, 1025, 100000):
            with pytest.raises(ValueError, match="from 1 to 1024"):
                sorvel.set_num_threads(wrong)
        assert sorvel.get_num_threads() == several
    finally:
        sorvel.set_num_threads(default)


# set_num_threads while other threads were inside deblur crashed the
# interpreter or hung it (OpenCV makes its pool anew under running loops):
# a change now waits for the calls that run, and the results stay the
# serial ones. In a process of its own, so that a crash fails this test.
def test_the_thread_count_changed_while_calls_run_crashes_nothing():
    done = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import threading, numpy as np, sorvel
        y, x = np.mgrid[0:384, 0:512]
        board = (((x // 23) + (y // 23)) % 2 * 40000 + 10000).astype(np.uint16)
        expected = sorvel.deblur(board)
        stop, started, differ = threading.Event(), threading.Event(), []
        def work():
            while not stop.is_set():
                started.set()
                if not np.array_equal(sorvel.deblur(board), expected):
                    differ.append(1)
        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for i in range(150):
            started.wait()
            started.clear()
            sorvel.set_num_threads(1 + i % 8)
            assert sorvel.get_num_threads() >= 1
        stop.set()
        for t in threads:
            t.join()
        print(len(differ))
        """)], capture_output=True, text=True, timeout=600)
    assert (done.returncode, done.stdout.strip(), done.stderr) == (0, "0", "")


def to_dtype(image, dtype):
    """A uint16 image in another dtype's scale: uint8 / 257, floats / 65535."""
    if dtype == ">u2":
        return image.astype(">u2")
    if dtype == np.uint8:
        return np.rint(image / 257).astype(np.uint8)
    return (image / 65535).astype(dtype)


def from_dtype(image):
    """The samples the library is given for an image of any accepted dtype."""
    if image.dtype == np.uint8:
        return image.astype(np.uint16) * 257
    if image.dtype.kind == "f":
        return np.rint(image.astype(np.float64) * 65535).astype(np.uint16)
    return image.astype(np.uint16)


def expect_in_the_scale_of(result, expected, dtype):
    """`result` is the uint16 `expected` in the dtype and scale of `dtype`."""
    assert result.dtype == np.dtype(dtype).newbyteorder("=")
    if result.dtype.kind == "f":
        np.testing.assert_allclose(result, expected / 65535, rtol=1e-6, atol=0)
    elif result.dtype == np.uint8:
        np.testing.assert_array_equal(result, np.rint(expected / 257).astype(np.uint8))
    else:
        np.testing.assert_array_equal(result, expected)


# Only uint16 was taken: 8-bit frames (which the tool widens), floats in
# [0, 1] (scikit-image's convention) and big-endian arrays raised.
@pytest.mark.parametrize("dtype", [np.uint8, ">u2", np.float32, np.float64])
def test_other_dtypes_are_converted_at_the_door_and_back(scene, dtype):
    image, grid, _ = scene
    given = to_dtype(image, dtype)
    # The table: 8-bit levels leave too little of these small dots' edges
    # to measure.
    result, report = sorvel.deblur(given, grid, psf="table", report=True)
    expected, expected_report = sorvel.deblur(from_dtype(given), grid, psf="table", report=True)
    assert_same_report(report, expected_report)
    assert result.shape == image.shape
    expect_in_the_scale_of(result, expected, dtype)
    # A background of the same dtype is converted alike.
    background = to_dtype(np.full_like(image, 257 * 2), dtype)
    expect_in_the_scale_of(
        sorvel.deblur(given, grid, psf="table", background=background),
        sorvel.deblur(from_dtype(given), grid, psf="table", background=from_dtype(background)), dtype)


# Colour was refused ("image must be 2-D"). A neutral colour image is the
# grey one in every channel, in its own dtype and shape, and an alpha
# channel comes back as it was.
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("channels", [3, 4])
def test_colour_comes_back_in_its_dtype_and_shape(scene, dtype, channels):
    image, grid, _ = scene
    grey = to_dtype(image, dtype)
    alpha = to_dtype(np.linspace(0, 65535, image.size).reshape(image.shape).astype(np.uint16),
                     dtype)
    colour = np.dstack([grey] * 3 + [alpha] * (channels - 3))
    # The table, as above: these small dots' edges are too few to measure.
    result, report = sorvel.deblur(colour, grid, psf="table", report=True)
    assert result.shape == colour.shape and result.dtype == colour.dtype
    expected, expected_report = sorvel.deblur(grey, grid, psf="table", report=True)
    for c in range(3):
        np.testing.assert_array_equal(result[:, :, c], expected)
    if channels == 4:
        np.testing.assert_array_equal(result[:, :, 3], alpha)
    assert report["channel_noise_to_signal"] == [expected_report["noise_to_signal"]] * 3
    assert report["channel_noise_exponent"] == [expected_report["noise_exponent"]] * 3
    assert sorvel.measure(grey, grid, psf="table")["channel_noise_to_signal"] == []


def test_colour_finds_the_grid_of_its_luminance(photo):
    image = photo[0]
    eight = np.rint(image / 257).astype(np.uint8)
    tinted = np.dstack([np.rint(eight * 0.6), np.rint(eight * 0.85), eight]).astype(np.uint8)
    sharp = sorvel.deblur(tinted)
    assert sharp.shape == tinted.shape and sharp.dtype == np.uint8
    assert sorvel.find_grid(tinted)["cells"] == sorvel.find_grid(eight)["cells"]


@pytest.mark.parametrize("bad", [1.5, -0.25, float("nan")])
def test_float_samples_outside_the_unit_range_are_refused(scene, bad):
    image, grid, _ = scene
    floats = image / 65535
    floats[3, 5] = bad
    with pytest.raises(ValueError, match=r"image has float samples outside \[0, 1\]: .* at \(3, 5\)"):
        sorvel.deblur(floats, grid)
    colour = np.dstack([image / 65535] * 3)
    colour[3, 5, 2] = bad
    with pytest.raises(ValueError, match=r"outside \[0, 1\]: .* at \(3, 5, 2\)"):
        sorvel.deblur(colour, grid)


# A float32 array of corners was truncated (244.7 became 244), and the
# (N, 1, 2) array cv2.findChessboardCorners returns was refused.
@pytest.mark.parametrize("corners", [
    [(0.4, 0.2), (159.6, 0), (160, 119.5), (0, 120.49)],
    np.array([[0.4, 0.2], [159.6, 0], [160, 119.5], [0, 120.49]], dtype=np.float32),
    np.array([[[0.4, 0.2]], [[159.6, 0]], [[160, 119.5]], [[0, 120.49]]], dtype=np.float32),
    np.array([[0, 0], [160, 0], [160, 120], [0, 120]], dtype=np.int64),
    ((0, 0), (160, 0), (160, 120), (0, 120)),
], ids=["float-list", "float32-pairs", "float32-as-from-opencv", "int64", "tuple"])
def test_corners_are_any_array_like_of_points_rounded_to_the_nearest_pixel(scene, corners):
    image, grid, _ = scene
    report = sorvel.measure(image, grid, corners=corners, psf="table")
    assert report["grid"]["corners"] == [(0, 0), (160, 0), (160, 120), (0, 120)]


def test_a_corner_of_seven_tenths_rounds_up():
    image = np.tile(np.arange(16, dtype=np.uint16) * 900, (64, 16))
    corners = np.array([[0, 0], [244.7, 0], [244.7, 60.2], [0, 60.2]], dtype=np.float32)
    assert sorvel.measure(image, (8, 2), corners=corners, psf="table")["grid"]["corners"][1] == \
        (245, 0)


# A wrong type was pybind11's message, whose "Invoked with:" printed every
# argument: some 2 MB for a list as the image.
@pytest.mark.parametrize("call, name", [
    (lambda im, g: sorvel.deblur(im.tolist(), g), "image"),
    (lambda im, g: sorvel.deblur(im, g, background=im.tolist()), "background"),
    (lambda im, g: sorvel.deblur(im, "40x30"), "grid"),
    (lambda im, g: sorvel.deblur(im, (4.5, 3)), "grid"),
    (lambda im, g: sorvel.deblur(im, g, corners="corners"), "corners"),
    (lambda im, g: sorvel.deblur(im, g, corners=[[(0, 0)], [None]]), "corners"),
    (lambda im, g: sorvel.deblur(im, g, noise_to_signal="0.01"), "noise_to_signal"),
    (lambda im, g: sorvel.deblur(im, g, psf=3), "psf"),
    (lambda im, g: sorvel.deblur(im, g, edges=None), "edges"),
    (lambda im, g: sorvel.deblur(im, g, scale=b"input"), "scale"),
    (lambda im, g: sorvel.deblur(im, g, report="yes"), "report"),
    (lambda im, g: sorvel.measure(im.tolist(), g), "image"),
    (lambda im, g: sorvel.find_grid(im.tolist()), "image"),
    (lambda im, g: sorvel.set_num_threads("3"), "n"),
])
def test_a_wrong_type_is_a_type_error_of_one_short_line_naming_the_argument(scene, call, name):
    image, grid, _ = scene
    with pytest.raises(TypeError) as raised:
        call(np.tile(image, (4, 4)), grid)
    message = str(raised.value)
    assert message.startswith(name + " must be ") and "\n" not in message and len(message) < 120, \
        message


def test_the_version_is_the_projects():
    assert sorvel.__version__ == os.environ["SORVEL_VERSION"]


def test_signatures_and_types_are_those_of_python_functions():
    parameters = inspect.signature(sorvel.deblur).parameters
    assert list(parameters) == ["image", "grid", "corners", "noise_to_signal", "background",
                                "psf", "edges", "scale", "report", "sigma", "disc", "kernel"]
    assert parameters["noise_to_signal"].default == "auto"
    for function in (sorvel.deblur, sorvel.measure, sorvel.find_grid, sorvel.set_num_threads,
                     sorvel.get_num_threads):
        assert inspect.signature(function).return_annotation is not inspect.Signature.empty


def test_help_explains_every_argument():
    text = sorvel.deblur.__doc__
    for name in ("image", "grid", "corners", "noise_to_signal", "background", "uint8", "uint16",
                 "float32", "(N, 1, 2)", "psf", "edges", "report", "sigma", "disc", "kernel",
                 '"auto"'):
        assert name in text
    for word in ('"measured"', '"tapered"', "photograph"):
        assert word in text
    for key in ("pitch", "radius", "ratio", "psf_size", "psf_sigma", "psf", '"measured"',
                "psf_shape", "psf_radius", "disc_radius", "lens_sigma", "psf_sigma2", "psf_angle",
                "motion_length", "noise_sigma",
                "noise_to_signal", "noise_exponent",
                '"disc"'):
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
        code, out, err = run_capped(setup, "sorvel.deblur(image, (64, 64), psf=\"table\", report=True)", headroom)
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
        sorvel.deblur(np.tile(np.arange(16, dtype=np.uint16) * 900, (64, 4)), (4, 4), psf="table")
        """)], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
