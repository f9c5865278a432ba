"""examples/dask_batch.py on a local cluster of two worker processes, against
the command-line tool's batch on the same files."""
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

DEBLUR = os.environ["SORVEL_DEBLUR"]
SCENE = os.environ["SORVEL_SCENE"]
EXAMPLE = os.environ["SORVEL_DASK_BATCH"]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """Scenes that differ in noise, size and format (an 8-bit one too), one
    file that is no image, and one too small for the grid."""
    folder = tmp_path_factory.mktemp("inputs")
    paths = []
    for seed, (width, ext) in enumerate([(160, ".png"), (176, ".tif"), (192, ".pgm"),
                                         (160, ".tiff")], start=1):
        path = folder / f"scene{seed}{ext}"
        subprocess.run([SCENE, "--width", str(width), "--height", "120", "--pitch", "16", "--blur", "1.5",
                        "--seed", str(seed), str(path)], check=True, capture_output=True)
        paths.append(path)
    eight_bit = folder / "eight.png"
    cv2.imwrite(str(eight_bit), (cv2.imread(str(paths[0]), cv2.IMREAD_UNCHANGED) >> 8)
                .astype(np.uint8))
    paths.append(eight_bit)
    junk = folder / "junk.png"
    junk.write_bytes(b"not an image")
    tiny = folder / "tiny.png"
    cv2.imwrite(str(tiny), np.full((6, 9), 9, np.uint16))
    return paths, junk, tiny


def decoded(folder):
    return {name: cv2.imread(str(folder / name), cv2.IMREAD_UNCHANGED)
            for name in sorted(os.listdir(folder))}


def problems(stderr, prefix):
    """The problem lines, without the program's name, sorted."""
    return sorted(line[len(prefix):] for line in stderr.splitlines()
                  if line.startswith(prefix) and " files in " not in line)


@pytest.mark.parametrize("options", [[], ["--nsr", "0.05", "--corners",
                                          "8,8,152,8,152,104,8,104"]],
                         ids=["defaults", "nsr-and-corners"])
def test_cluster_gives_the_tool_outputs_problems_and_exit_code(inputs, tmp_path, options):
    images, junk, tiny = inputs
    files = [*map(str, images), str(junk), str(tiny)]
    grid = ["--grid", "9x6"]
    tool = subprocess.run([DEBLUR, *grid, *options, "--quiet", "--output-dir",
                           str(tmp_path / "tool"), *files], capture_output=True, text=True)
    dask = subprocess.run([sys.executable, EXAMPLE, "--workers", "2", *grid, *options,
                           "--output-dir", str(tmp_path / "dask"), *files],
                          capture_output=True, text=True, timeout=240)
    assert dask.returncode == tool.returncode != 0, dask.stderr
    assert problems(dask.stderr, "dask_batch.py: ") == problems(tool.stderr, "sorvel-deblur: ")
    assert len(problems(tool.stderr, "sorvel-deblur: ")) == 2, tool.stderr

    expected, got = decoded(tmp_path / "tool"), decoded(tmp_path / "dask")
    assert list(got) == list(expected) and len(got) == len(images)
    for name, image in expected.items():
        assert image.dtype == np.uint16 and got[name].dtype == np.uint16, name
        np.testing.assert_array_equal(got[name], image, err_msg=name)


@pytest.mark.parametrize("args, words", [
    (["--corners", "0,0,9,0,9,6,0,6", "--output-dir", "out", "a.png"], "--corners needs --grid"),
    (["--grid", "9by6", "--output-dir", "out", "a.png"], "COLSxROWS"),
    (["--grid", "9x6", "--corners", "1,2,3", "--output-dir", "out", "a.png"], "X0,Y0"),
    (["--grid", "9x6", "--workers", "0", "--output-dir", "out", "a.png"], "at least 1"),
])
def test_usage_errors_exit_2_before_any_cluster_starts(args, words):
    run = subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 2 and words in run.stderr, run.stderr
