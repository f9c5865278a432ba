"""Wiener deblurring of images of a regular grid scene.

    import sorvel
    sharp = sorvel.deblur(frame)   # uint8, uint16, float32 or float64; grey or colour

finds the grid in the frame, measures the blur on the grid's edges and
removes it. The C++ header sorvel/deblur.hpp is the reference for what the
calls do; these functions take NumPy arrays and give NumPy arrays back.
"""
from __future__ import annotations

from typing import Any, Literal, TypedDict, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

from . import _sorvel

__version__: str = _sorvel.__version__

#: No grid found in the image where the call needs one (give grid and
#: corners, or the blur: sigma, disc or kernel). A ValueError.
GridNotFoundError: type[ValueError] = _sorvel.GridNotFoundError
#: The blur cannot be measured on the scene (give sigma, disc or kernel, or
#: psf="table" for the exported class's table). A ValueError.
BlurNotMeasurableError: type[ValueError] = _sorvel.BlurNotMeasurableError

__all__ = ["BlurNotMeasurableError", "Grid", "GridNotFoundError", "Report", "deblur", "find_grid",
           "get_num_threads", "measure",
           "set_num_threads", "__version__"]

# The sample types an image may have; a result has its image's.
Sample = TypeVar("Sample", np.uint8, np.uint16, np.float32, np.float64)

PsfModel = Literal["automatic", "table", "measured", "given", "varying"]
NoiseToSignal = Union[float, Literal["auto"]]
Edges = Literal["tapered", "periodic"]
Scale = Literal["input", "full"]


class Grid(TypedDict):
    """A regular pattern's grid as find_grid finds it."""

    corners: list[tuple[int, int]]
    cells: tuple[int, int]
    pitch: tuple[float, float]
    angle: float
    points: list[tuple[float, float]]
    indices: list[tuple[int, int]]
    pitch_range: tuple[float, float]
    other_lattices: int


class BlurMap(TypedDict):
    """The blur across the frame (see measure)."""

    x: npt.NDArray[np.float64]
    y: npt.NDArray[np.float64]
    sigma: npt.NDArray[np.float64]
    radius: npt.NDArray[np.float64]


class Report(TypedDict):
    """What a call measured and decided (see measure)."""

    pitch: tuple[int, int]
    radius: int
    peak: float
    valley: float
    ratio: float
    deconvolved: bool
    psf_size: int
    psf_shape: Literal["gaussian", "disc", "kernel", "motion"]
    psf_sigma: float
    measured_sigma: float
    psf_radius: float
    disc_radius: float
    lens_sigma: float
    psf_sigma2: float
    psf_angle: float
    motion_length: float
    gaussian_residual: float
    disc_residual: float
    psf_model: Literal["table", "measured", "given", "varying"]
    psf_reason: str
    blur_map: BlurMap
    noise_to_signal: float
    noise_sigma: float
    noise_exponent: float
    channel_noise_to_signal: list[float]
    channel_noise_exponent: list[float]
    channel_noise_sigma: list[float]
    grid: Grid
    grid_found: bool


@overload
def deblur(image: npt.NDArray[Sample], grid: tuple[int, int] | None = None,
           corners: npt.ArrayLike | None = None, noise_to_signal: NoiseToSignal = "auto",
           background: npt.NDArray[Any] | None = None, psf: PsfModel = "automatic",
           edges: Edges = "tapered", scale: Scale = "input",
           report: Literal[False] = False,
           sigma: float | None = None, disc: float | None = None,
           kernel: npt.ArrayLike | None = None) -> npt.NDArray[Sample]: ...


@overload
def deblur(image: npt.NDArray[Sample], grid: tuple[int, int] | None = None,
           corners: npt.ArrayLike | None = None, noise_to_signal: NoiseToSignal = "auto",
           background: npt.NDArray[Any] | None = None, psf: PsfModel = "automatic",
           edges: Edges = "tapered", scale: Scale = "input", *,
           report: Literal[True],
           sigma: float | None = None, disc: float | None = None,
           kernel: npt.ArrayLike | None = None) -> tuple[npt.NDArray[Sample], Report]: ...


@overload
def deblur(image: npt.NDArray[Sample], grid: tuple[int, int] | None = None,
           corners: npt.ArrayLike | None = None, noise_to_signal: NoiseToSignal = "auto",
           background: npt.NDArray[Any] | None = None, psf: PsfModel = "automatic",
           edges: Edges = "tapered", scale: Scale = "input", report: bool = False,
           sigma: float | None = None, disc: float | None = None,
           kernel: npt.ArrayLike | None = None
           ) -> Union[npt.NDArray[Sample], tuple[npt.NDArray[Sample], Report]]: ...


def deblur(image: npt.NDArray[Sample], grid: tuple[int, int] | None = None,
           corners: npt.ArrayLike | None = None, noise_to_signal: NoiseToSignal = "auto",
           background: npt.NDArray[Any] | None = None, psf: PsfModel = "automatic",
           edges: Edges = "tapered", scale: Scale = "input", report: bool = False,
           sigma: float | None = None, disc: float | None = None,
           kernel: npt.ArrayLike | None = None
           ) -> Union[npt.NDArray[Sample], tuple[npt.NDArray[Sample], Report]]:
    """Deblur an image of a regular grid scene, grey or colour.

    With the image alone, finds its grid (see find_grid), measures the blur
    on the grid's edges (or, for a lattice too fine for edge fits, from its
    harmonics) and deconvolves the image with a PSF (the point-spread
    function: the image of one point) of that blur: a uniform disc (the blur
    of a defocus) where the edges' spectra fall to zero as a disc's do, else
    a Gaussian; the report's psf_reason says which evidence chose it. The
    borders are tapered and the result is at the input's own levels. A sharp
    image only has the background subtracted. Of a colour image, the grid
    and the blur are found on its luminance and every colour channel is
    deconvolved with that PSF (each with its own K for noise_to_signal=
    "auto"); an alpha channel comes back as it was. The input array is never
    modified. Same as sorvel::deblur in C++.

    Args:
        image: array of uint8, uint16 (either byte order), float32 or float64,
            C-contiguous or not: (rows, columns), or (rows, columns, channels)
            with 1, 3 or 4 channels. The luminance weighs 3 and 4 channels as
            OpenCV's BGR and BGRA (as cv2.imread gives them); an RGB array
            works the same, its red and blue weighed the other way round.
            uint8 samples are taken times 257, floats as [0, 1] (times 65535,
            rounded); values outside [0, 1] or NaN raise ValueError.
        grid: (cols, rows), the number of grid cells the corner region spans;
            default (None): the grid is found in the image.
        corners: with grid, the corner region's points in pixels: any
            array-like of (x, y) points, ints or floats (rounded to the nearest
            pixel), of shape (N, 2) or (N, 1, 2) as cv2.findChessboardCorners
            returns them; normally four. Default (None or empty): the whole
            image.
        noise_to_signal: the Wiener filter's noise-to-signal power ratio.
            "auto" (the default): chosen for the image and its PSF, from the
            image's noise and spectrum, as k |f|^a at a radial frequency of
            |f| cycles per pixel (the report gives the noise, k and a). A
            number: that constant K, from 0 to 1.29e10; larger values smooth
            more.
        background: optional frame of the image's shape, of any of the image
            dtypes (scaled the same way), subtracted first (saturating at 0;
            from each colour channel, not from alpha).
        psf: how the blur is found. "automatic" (the default) and
            "measured": the blur measured on the grid's own edges (a
            chessboard, squares, lines or dots, wherever the lattice found in
            the image lies; or, without a grid, on the frame's straight edges
            where many agree), a uniform disc where the edges' spectra show
            its zero, else a Gaussian; the report says which and why. A scene
            whose blur cannot be measured (flat, too few straight edges,
            edges too close for their blur) raises BlurNotMeasurableError
            with the reason, never a guess; one without blur is returned with
            only the background subtracted.
            "table": the blur table of the exported C++ class, from the grid
            pitch and the centre's peak-to-valley ratio (its brightest sample
            over the valley next to it). "given": insists on one of sigma,
            disc and kernel. "varying": a PSF that varies across the frame,
            from the blur map (see measure): overlapping tiles, each with the
            measured PSF of its part of the map and its own noise-to-signal
            ratio, blended without seams; "automatic" takes it where the map
            varies by more than its uncertainty, "measured" keeps one PSF
            (the map's median where the edges disagree because the blur
            varies).
        edges: how the borders are treated. "tapered" (the default): blended
            toward the blurred image first and handed back to the input after,
            so the transform's wrap does not ring along the frame; right for
            any frame that cuts the scene (a photograph). "periodic": the image
            wraps around, as in the exported class; right for a pattern that
            repeats across the frame.
        scale: "input" (the default): the result at the input's own levels,
            clipped to the type's range, so the frames of a batch keep one
            gain. "full": stretched so that its brightest sample is the top
            of the type's range, as the exported class does. psf="table",
            edges="periodic", scale="full" give the class's result to the bit.
        report: also return what was measured and chosen (see measure).
        sigma, disc, kernel: a PSF known beforehand, which replaces the
            measurement and the table: a unit-sum Gaussian of standard
            deviation sigma pixels; a uniform disc of radius disc pixels; both,
            the disc seen through a lens (convolved with the Gaussian); or any
            2-D array of the PSF's values (normalised to unit sum, its centre
            at [rows // 2, cols // 2]). With one, an image in which no grid is
            found is deblurred all the same.

    Returns:
        A new array of the image's shape (channels included) and dtype (native
        byte order), in its scale (uint8 0..255, uint16 0..65535, floats
        0..1), or (array, report) with report=True.

    Raises:
        TypeError: an argument of the wrong type, named in the message (an
            image or background that is no array of the four dtypes, corners
            that are no numbers, a grid of no whole numbers, a psf, edges or
            scale that is no string).
        ValueError: a shape other than (rows, columns) or (rows, columns,
            1, 3 or 4), floats outside [0, 1], a
            background of another shape, corners of another shape or without a
            grid, an unknown psf, edges or scale, a parameter the library
            refuses (a kernel with a sigma or disc; a sigma, disc or
            noise_to_signal outside what a 16-bit image of that size can
            show, with the usable range; a kernel that is empty, holds NaN,
            sums to 0 or less or is larger than the image). Its subclasses:
            GridNotFoundError, no grid found in the image (and no straight
            edges of one blur either); BlurNotMeasurableError, a blur that
            cannot be measured (the reason is in the message).
        MemoryError: an allocation failed: a converted or contiguous copy of
            an input, the result or the call's own work.
        RuntimeError: the image library's error, for instance a corner region
            whose measurement window does not fit the image.

    The GIL is released during the work, so threads can deblur in parallel.
    """
    result: Union[npt.NDArray[Sample], tuple[npt.NDArray[Sample], Report]] = _sorvel.deblur(
        image, grid, corners, noise_to_signal, background, psf, edges, scale, report, sigma, disc,
        kernel)
    return result


def measure(image: npt.NDArray[Any], grid: tuple[int, int] | None = None,
            corners: npt.ArrayLike | None = None, background: npt.NDArray[Any] | None = None,
            psf: PsfModel = "automatic", noise_to_signal: NoiseToSignal = "auto",
            sigma: float | None = None, disc: float | None = None,
            kernel: npt.ArrayLike | None = None) -> Report:
    """Measure a grid scene as deblur would, without deblurring it.

    Validates like deblur and raises the same errors. Same as sorvel::measure
    in C++: reads only the measurement window and, for the measured PSF,
    sparse pixels of the corner region (a bounded number of scanlines and
    small bands across edges), and, without a grid, the few tiles find_grid
    looks at, so it is cheap and allocates nothing of the image's size but
    the conversion of an image that is not 2-D uint16 (and its luminance).

    Args:
        image, grid, corners, background, psf, noise_to_signal, sigma, disc,
        kernel: as for deblur.

    Returns:
        A dict: pitch (across, down) in pixels; radius, half the side of the
        measurement window at the centre; peak and valley there; ratio,
        peak / valley (inf for a zero valley, 0 when no valley was found), on
        16-bit levels; deconvolved, whether deblur would deconvolve; psf_size,
        the larger side of the PSF it would use (0 if none); psf_shape,
        "gaussian", "disc", "motion" or "kernel" (one given), of the PSF's
        dominant part;
        psf_sigma, that PSF's standard deviation along an axis in pixels (a
        Gaussian's sigma, r / 2 for a disc of radius r, sqrt(r^2 / 4 + s^2)
        for one through a Gaussian of s); psf_radius, the disc's radius where
        it is the dominant part (0 otherwise); disc_radius and lens_sigma,
        the PSF as a disc seen through a lens (a measured disc is
        deconvolved alone: its lens's blur is the optics' own); psf_sigma2
        and psf_angle, a blur that differs by direction: an elliptical
        Gaussian of psf_sigma along psf_angle (degrees from x toward y) and
        psf_sigma2 across it, or a motion blur of motion_length pixels along
        psf_angle (0 for a blur alike in every direction);
        gaussian_residual and disc_residual, the RMS residuals in
        counts of either model's fit of the edges where the blur was measured
        on them (0 otherwise; the shape is chosen by the edges' spectra, not
        by these: a small disc seen through a lens fits a Gaussian as well);
        psf_model, "measured", "table", "given" or "varying", the one that
        chose the PSF, and psf_reason, why in words (which evidence chose
        the shape, why the table was used, or how the blur varies; with
        "varying" the PSF fields are the middle tile's); blur_map, the blur
        across the frame measured on the lattice's own edges: x and y, the
        centres of its regions in pixels (float64 arrays of cols and rows),
        sigma, the blur's sigma at each (rows x cols, NaN where no edge lies
        near enough to tell), and radius, the disc's radius where the edges
        show a disc (0 otherwise); empty arrays without a lattice, for the
        table and a given PSF; noise_to_signal, the K used (k of
        k |f|^a), noise_exponent, its a (0 for a constant), and noise_sigma,
        the noise's standard deviation in counts it was chosen for with
        noise_to_signal="auto" (0 otherwise), for a colour image those of
        its noisiest channel; channel_noise_to_signal,
        channel_noise_exponent and channel_noise_sigma, a colour image's for
        each colour channel in its order (empty for a grey one); grid, the
        grid used (as find_grid returns it; a given grid
        has its pitch from the corners' extent and angle 0; empty where a
        given PSF went without one), and grid_found, whether it was found.
    """
    report: Report = _sorvel.measure(image, grid, corners, background, psf, noise_to_signal, sigma,
                                     disc, kernel)
    return report


def find_grid(image: npt.NDArray[Any]) -> Grid:
    """Find the grid of a regular pattern in an image.

    Finds a chessboard, squares, dots, lines or a mesh of two or more levels
    from their local features (a chessboard's crossings, the others' blobs),
    at any rotation, under perspective and a lens's distortion, with a pitch
    of 6 to 120 pixels, blurred and noisy, on part of the frame among
    clutter. Where the frame shows several lattices (a board on a monitor, a
    keyboard), the largest wins and other_lattices counts the rest. Same as
    sorvel::findGrid in C++; the result does not depend on the thread count.

    Args:
        image: an array of uint8, uint16, float32 or float64, grey or colour,
            as deblur takes it (a colour image's luminance is searched).

    Returns:
        A dict: corners, the four (x, y) corners of the largest region of whole
        cells that the pattern fills, clockwise on screen from the top left (as
        deblur's corners take them); cells, (across, down), how many cells it
        spans along the lattice direction nearest the image's x axis and the
        other; pitch, (x, y), the cell pitch (the size of one cell) along those
        two directions in pixels, at the region's centre; angle, the first
        direction in degrees from the image's x axis toward its y axis
        (clockwise on screen), in (-45, 45]; points, the lattice's points
        as (x, y) in pixels (a chessboard's inner corners, the other
        patterns' features' centres; np.asarray makes an (N, 2) array of
        them) and indices, their lattice indices (i, j) along the two
        directions, the least of each 0; pitch_range, the
        least and the largest pitch across the lattice; other_lattices, how
        many other lattices the frame shows. A cell is one square of a
        chessboard and one period of the other patterns.

    Raises:
        TypeError: image is no array of the four dtypes.
        ValueError: another shape, or floats outside [0, 1].
        GridNotFoundError: no grid can be found (no regular pattern, two
            competing periods, too small a pattern), with the reason.
    """
    grid: Grid = _sorvel.find_grid(image)
    return grid


def set_num_threads(n: int) -> None:
    """Set the number of threads the image library uses in this process.

    Applies to every later deblur call, from every Python thread, and to cv2
    in the same process, which shares the library. Called while other
    threads are inside deblur, measure or find_grid, it waits until those
    calls have ended (calls that start meanwhile wait for it), so a change
    applies to the calls that start after it. Debian's OpenCV ignores the
    OPENCV_FOR_THREADS_NUM environment variable, so this is the way to choose.
    Results do not depend on it.

    Args:
        n: the number of threads, from 1 to 1024; 1 runs every call on its
            caller's thread. More than the machine's processors count as one
            per processor: the thread pool runs no more.

    Raises:
        TypeError: n is no whole number.
        ValueError: n is below 1 or above 1024.
    """
    _sorvel.set_num_threads(n)


def get_num_threads() -> int:
    """The number of threads the image library uses in this process (see
    set_num_threads); by default one per core."""
    count: int = _sorvel.get_num_threads()
    return count
