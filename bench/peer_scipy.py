#!/usr/bin/python3
"""The deblurring call's deconvolution written with scipy.fft, as a peer to time ours against.

Same steps as the library's call, in float32, on the benchmark's scenes
(sorvel-scene, pitch 16, blur 3, noise 20, seed 1) with the PSF the library
chooses for them (sorvel.measure): the u16 image as float32, rfft2 of the
image and of the PSF zero-padded and shifted so that its centre is at the
origin, the Wiener weight G conj(H) / (|H|^2 + K), irfft2, clip, stretch,
u16. Timed with workers=1 and workers=-1 (every core).

Ours are the benchmark's runs call/W/H/threads:T, at one thread and at
every thread: either run here, size by size between the peer's runs, so
that both see the same load (--build), or read from a saved JSON output
of sorvel_bench (--ours FILE). With --rounds N every figure is the shortest
of N rounds. Prints both, the ratios ours / peer and the targets.

Runs only where scipy is installed (Debian: python3-scipy), with Debian's
python3, for which the module is built.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
    import scipy
    import scipy.fft
    import cv2
except ImportError as missing:
    print(f"peer_scipy: {missing.name} is not installed (Debian: python3-scipy, python3-opencv);"
          " skipped")
    sys.exit(0)

SIZES = [(1024, 1024), (2048, 1536), (2039, 1531), (4096, 4096), (4000, 3000),
         (6576, 4384), (14192, 2048), (14400, 2048)]
PITCH = 16
NOISE_TO_SIGNAL = 0.01
# Both ratios at these sizes: all threads / all workers and one / one.
TARGETS = {(4096, 4096): (1.0, 0.5), (6576, 4384): (1.0, 0.5)}


def gaussian_psf(n, s):
    """n x n float32 Gaussian exp(-r^2 / s) / (pi s), centred at (n // 2, n // 2)."""
    d = np.arange(n, dtype=np.float64) - n // 2
    r2 = d[:, None] ** 2 + d[None, :] ** 2
    return (np.exp(-r2 / s) / (np.pi * s)).astype(np.float32)


def placed_psf(psf, height, width):
    """The PSF zero-padded to the image (larger half of an odd padding on top
    and left) and shifted circularly so that its centre element is at the origin."""
    dh, dw = height - psf.shape[0], width - psf.shape[1]
    padded = np.pad(psf, ((dh - dh // 2, dh // 2), (dw - dw // 2, dw // 2)))
    return np.roll(padded, (-(height // 2), -(width // 2)), axis=(0, 1))


def deblur(image, psf, k, workers):
    """u16 image -> u16 deconvolved image, every step in float32."""
    work = image.astype(np.float32)
    height, width = work.shape
    g = scipy.fft.rfft2(work, workers=workers)
    h = scipy.fft.rfft2(placed_psf(psf, height, width), workers=workers)
    power = h.real * h.real + h.imag * h.imag
    with np.errstate(divide="ignore", invalid="ignore"):
        g = np.where(power == 0, 0, g * np.conj(h) / (power + np.float32(k))).astype(np.complex64)
    restored = scipy.fft.irfft2(g, s=(height, width), workers=workers)
    restored = np.maximum(restored, 0)
    top = restored.max()
    factor = np.float32(65535.0 / top) if top > 0 else np.float32(1.0)
    return np.clip(restored * factor, 0, 65535).astype(np.uint16)


def median_time(call, min_seconds=2.0, min_runs=3):
    """Median time of repeated calls, after one warm-up call."""
    call()
    times = []
    while len(times) < min_runs or sum(times) < min_seconds:
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def our_times(path):
    """{(width, height, threads): seconds} from sorvel_bench's JSON output."""
    with open(path) as f:
        report = json.load(f)
    times = {}
    for run in report.get("benchmarks", []):
        m = re.match(r"call/(\d+)/(\d+)/threads:(\d+)", run.get("name", ""))
        if not m or run.get("run_type", "iteration") != "iteration":
            continue
        key = tuple(int(g) for g in m.groups())
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
        seconds = run["real_time"] * scale
        times[key] = min(seconds, times.get(key, seconds))
    return times


def run_ours(bench, width, height, folder):
    """Our calls at this size, one thread and every thread, run now."""
    out = os.path.join(folder, "ours.json")
    subprocess.run([bench, f"--benchmark_filter=^call/{width}/{height}/threads:",
                    f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return our_times(out)


def scene(scene_tool, width, height, folder):
    """The benchmark's scene of this size, as a u16 array."""
    path = os.path.join(folder, "scene.png")
    subprocess.run([scene_tool, "--width", str(width), "--height", str(height), "--pitch",
                    str(PITCH), "--blur", "3", "--noise", "20", "--seed", "1", path],
                   check=True, stdout=subprocess.DEVNULL)
    return cv2.imread(path, cv2.IMREAD_UNCHANGED)


def chosen_psf(image):
    """The library's PSF for the scene: side and width s = 2 sigma^2."""
    import sorvel
    report = sorvel.measure(image, grid=(image.shape[1] // PITCH, image.shape[0] // PITCH))
    if not report["deconvolved"]:
        raise SystemExit("peer_scipy: the scene does not take the deconvolution path")
    return report["psf_size"], round(2 * report["psf_sigma"] ** 2)


def milliseconds(seconds, width):
    return f"{seconds * 1e3:{width}.1f}" if seconds else "-".rjust(width)


def ratio(a, b, width):
    return f"{a / b:{width}.2f}" if a and b else "-".rjust(width)


def shortest(rounds):
    values = [r for r in rounds if r]
    return min(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True,
                        help="the build folder: its sorvel-scene, Python module and sorvel_bench")
    parser.add_argument("--ours", help="a saved JSON output of sorvel_bench instead of running it")
    parser.add_argument("--rounds", type=int, default=1, help="rounds; each figure the shortest")
    parser.add_argument("--sizes", help="comma-separated WxH list (default: the benchmark sizes)")
    args = parser.parse_args()
    sizes = SIZES
    if args.sizes:
        sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",")]
    sys.path.insert(0, os.path.join(args.build, "python"))
    scene_tool = os.path.join(args.build, "tools", "scene", "sorvel-scene")
    bench = os.path.join(args.build, "bench", "sorvel_bench")
    saved = our_times(args.ours) if args.ours else None
    cores = os.cpu_count() or 1

    print(f"scipy {scipy.__version__}, numpy {np.__version__}, {cores} cores, "
          f"load average {os.getloadavg()[0]:.1f} at the start")
    header = (f"{'size':>12} {'psf':>6} {'peer 1 ms':>10} {'peer all':>9} {'ours 1 ms':>10}"
              f" {'ours all':>9} {'1/1':>6} {'all/all':>7}")
    print(header, flush=True)
    results = {}
    with tempfile.TemporaryDirectory(prefix="sorvel-peer-") as folder:
        for width, height in sizes:
            image = scene(scene_tool, width, height, folder)
            side, s = chosen_psf(image)
            psf = gaussian_psf(side, s)
            rounds = {"peer 1": [], "peer all": [], "ours 1": [], "ours all": []}
            for _ in range(args.rounds):
                rounds["peer 1"].append(median_time(
                    lambda: deblur(image, psf, NOISE_TO_SIGNAL, 1)))
                rounds["peer all"].append(median_time(
                    lambda: deblur(image, psf, NOISE_TO_SIGNAL, -1)))
                ours = saved if saved is not None else run_ours(bench, width, height, folder)
                rounds["ours 1"].append(ours.get((width, height, 1)))
                rounds["ours all"].append(ours.get((width, height, cores)))
            best = {key: shortest(values) for key, values in rounds.items()}
            results[(width, height)] = best
            print(f"{width:>5}x{height:<6} {side:>2}/{s:<3} {milliseconds(best['peer 1'], 10)}"
                  f" {milliseconds(best['peer all'], 9)} {milliseconds(best['ours 1'], 10)}"
                  f" {milliseconds(best['ours all'], 9)}"
                  f" {ratio(best['ours 1'], best['peer 1'], 6)}"
                  f" {ratio(best['ours all'], best['peer all'], 7)}", flush=True)

    print(f"load average {os.getloadavg()[0]:.1f} at the end")
    print("targets:")
    for (width, height), (one_limit, all_limit) in TARGETS.items():
        best = results.get((width, height))
        if not best:
            continue
        for label, ours, peer, limit in (("1 thread / 1 worker", best["ours 1"], best["peer 1"],
                                          one_limit),
                                         ("all threads / all workers", best["ours all"],
                                          best["peer all"], all_limit)):
            if ours and peer:
                verdict = "met" if ours / peer <= limit else "NOT met"
                print(f"  {width}x{height} {label}: {ours / peer:.2f} (<= {limit}, {verdict})")


if __name__ == "__main__":
    main()
