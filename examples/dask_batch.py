#!/usr/bin/env python3
"""Deblur many files on a Dask cluster with the sorvel module.

usage: dask_batch.py [--grid COLSxROWS [--corners X0,Y0,X1,Y1,X2,Y2,X3,Y3]]
                     [--nsr auto|K] [--scheduler ADDRESS | --workers N]
                     --output-dir DIR INPUT...

What `sorvel-deblur --output-dir DIR INPUT...` does on one machine, spread
over the workers of a dask.distributed cluster: each task reads one file,
deblurs it and writes DIR/<name> (as .png when the input's extension is not
.png, .tif, .tiff or .pgm), giving the tool's output sample for sample.
The options mean what the tool's do (without --grid, the grid is found in
each image, and the tool's defaults apply). Without --scheduler the files run on a
local cluster of worker processes, one per core unless --workers says.

Every worker reads its inputs and writes its outputs itself: the paths must
name the same files on every worker (shared storage), or each worker must
have its own copy at that path. Every worker needs the sorvel module and
OpenCV's Python module (Debian: python3-opencv) importable.

Exit codes, as the tool's: 0 success; 2 invalid parameters or usage; 1 any
other failure. A failed file is one line on stderr; the others go on.
"""
import argparse
import os
import sys
import tempfile
import time

from distributed import Client, LocalCluster, WorkerPlugin, as_completed

NAME = os.path.basename(sys.argv[0] or "dask_batch.py")
OUTPUT_EXTENSIONS = (".png", ".tif", ".tiff", ".pgm")
EXIT_OK, EXIT_FAILURE, EXIT_USAGE = 0, 1, 2


class FileProblem(Exception):
    """A file that cannot be read or written; exit code 1."""


def parse_noise_to_signal(text):
    """--nsr's value: "auto", or a number that the library judges."""
    return text if text == "auto" else float(text)


def parse_grid(text):
    parts = text.split("x")
    try:
        if len(parts) == 2:
            return int(parts[0]), int(parts[1])
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"expected COLSxROWS, got '{text}'")


def parse_corners(text):
    parts = text.split(",")
    try:
        if len(parts) == 8:
            values = [int(p) for p in parts]
            return [(values[i], values[i + 1]) for i in range(0, 8, 2)]
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"expected X0,Y0,X1,Y1,X2,Y2,X3,Y3, got '{text}'")


def parse_count(text):
    try:
        if int(text) >= 1:
            return int(text)
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"expected a count of at least 1, got '{text}'")


def output_path(output_dir, input_path):
    """Where the tool's batch writes `input_path`."""
    name = os.path.basename(input_path)
    stem, extension = os.path.splitext(name)
    if extension.lower() not in OUTPUT_EXTENSIONS:
        name = stem + ".png"
    return os.path.join(output_dir, name)


def read_gray16(path):
    """The file's samples as a 2-D uint16 array, 8-bit ones widened x257,
    read by OpenCV's own codecs, as the tool reads them."""
    import cv2
    import numpy as np

    if not os.path.exists(path):
        raise FileProblem("no such file")
    if os.path.isdir(path):
        raise FileProblem("is a directory, not an image file")
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        raise FileProblem("cannot read the image (unreadable, truncated or not a PNG, TIFF, "
                          "PGM, BMP or JPEG file)")
    if image.ndim != 2:
        raise FileProblem(f"has {image.shape[2]} channels; only single-channel grayscale "
                          "is supported")
    if image.dtype == np.uint8:
        return image.astype(np.uint16) * 257
    if image.dtype != np.uint16:
        raise FileProblem(f"has {image.dtype} samples; only 8- and 16-bit unsigned are supported")
    return image


def write_atomically(path, image):
    """Writes through a temporary file in the same folder that is renamed
    into place, so that a failure leaves no partial output."""
    import cv2

    folder = os.path.dirname(path) or "."
    stem, extension = os.path.splitext(os.path.basename(path))
    try:
        os.makedirs(folder, exist_ok=True)
        fd, temporary = tempfile.mkstemp(prefix=f".{stem}.tmp-", suffix=extension, dir=folder)
        os.close(fd)
    except OSError as e:
        raise FileProblem(f"cannot create a file in {folder}: {e.strerror}") from e
    try:
        if not cv2.imwrite(temporary, image):
            raise FileProblem("cannot write the image in this format")
        os.replace(temporary, path)
    except OSError as e:
        raise FileProblem(f"cannot move the result into place as {path}: {e.strerror}") from e
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def deblur_file(input_path, output, grid, corners, noise_to_signal):
    """One task: returns (exit code, problem) for the file."""
    import sorvel

    try:
        image = read_gray16(input_path)
        result = sorvel.deblur(image, grid, corners=corners, noise_to_signal=noise_to_signal)
        write_atomically(output, result)
        return EXIT_OK, ""
    except FileProblem as e:
        return EXIT_FAILURE, str(e)
    # The tool's words: each refusal names the options that get past it.
    except sorvel.GridNotFoundError as e:
        return EXIT_USAGE, f"{e}; give the grid (--grid COLSxROWS, --corners) or the blur (--sigma or --disc)"
    except sorvel.BlurNotMeasurableError as e:
        return EXIT_USAGE, f"{e}; give the blur (--sigma or --disc), or --psf table for the class's table"
    except ValueError as e:
        return EXIT_USAGE, f"invalid parameters: {e}"
    except RuntimeError as e:
        return EXIT_FAILURE, f"the image library refused the image: {e}"
    except MemoryError:
        return EXIT_FAILURE, "out of memory"


class OneOpenCVThread(WorkerPlugin):
    """Every call runs on its worker thread alone: Dask's workers and
    threads are the parallelism, one file each, as in the tool's batch;
    more OpenCV threads per call would oversubscribe the machine."""

    def setup(self, worker):
        import sorvel

        sorvel.set_num_threads(1)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog=NAME, description="Deblur many grid-scene images on a Dask cluster.")
    parser.add_argument("--grid", type=parse_grid, metavar="COLSxROWS",
                        help="the number of grid cells the corner region spans across and down "
                             "(default: found in each image)")
    parser.add_argument("--corners", type=parse_corners, metavar="X0,Y0,X1,Y1,X2,Y2,X3,Y3",
                        help="with --grid: the region's corner points in pixels "
                             "(default: the whole image)")
    parser.add_argument("--nsr", type=parse_noise_to_signal, default="auto", metavar="auto|K",
                        help="Wiener noise-to-signal power ratio: auto (the default), chosen "
                             "for each image, or a constant K >= 0")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running cluster's scheduler, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--workers", type=parse_count, default=os.cpu_count() or 1, metavar="N",
                       help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--output-dir", required=True, metavar="DIR")
    parser.add_argument("inputs", nargs="+", metavar="INPUT")
    args = parser.parse_args(argv)
    if args.corners is not None and args.grid is None:
        parser.error("--corners needs --grid (without both, the grid is found in the image)")
    return args


def deblur_all(client, args):
    """Submits every file and reports as they finish; returns the exit code."""
    client.register_worker_plugin(OneOpenCVThread(), name="sorvel-one-opencv-thread")
    start = time.monotonic()
    # Absolute paths: a worker's working folder need not be ours.
    futures = {
        client.submit(deblur_file, os.path.abspath(path),
                      os.path.abspath(output_path(args.output_dir, path)), args.grid,
                      args.corners, args.nsr, pure=False): path
        for path in args.inputs
    }
    worst, failed = EXIT_OK, 0
    for future in as_completed(futures):
        code, problem = future.result()
        if code != EXIT_OK:
            print(f"{NAME}: {futures[future]}: {problem}", file=sys.stderr, flush=True)
            worst = max(worst, code)
            failed += 1
    seconds = time.monotonic() - start
    closing = (f"{NAME}: {len(futures)}/{len(futures)} files in {seconds:.1f} s, "
               f"{len(futures) / seconds:.3g} files/s")
    print(closing + (f", {failed} failed" if failed else ""), file=sys.stderr)
    return worst


def run(args):
    """On the given scheduler's cluster, or on a local cluster of worker
    processes (one thread each, listening on this host only)."""
    if args.scheduler:
        with Client(args.scheduler) as client:
            return deblur_all(client, args)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None) as cluster, \
            Client(cluster) as client:
        return deblur_all(client, args)


def main(argv):
    args = parse_args(argv)
    try:
        return run(args)
    except (OSError, TimeoutError) as e:
        where = args.scheduler or "the local cluster"
        print(f"{NAME}: {where}: {e}", file=sys.stderr)
        return EXIT_FAILURE


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
