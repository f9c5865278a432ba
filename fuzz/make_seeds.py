#!/usr/bin/env python3
"""Writes the seed corpus of the deblur fuzzer into a folder: valid calls on
small grid scenes and one of each kind of bad parameter, in the byte layout
that deblur_fuzzer.cpp reads."""
import math
import pathlib
import struct
import sys

WHOLE = [(0, 0), (1, 0), (1, 1), (0, 1)]  # selectors: 0 -> 0, 1 -> the extent


def scene(width, height, pitch, sigma):
    """Row-major samples: a dot per cell and one on the centre, Gaussian blurred."""
    centres = [(x + pitch // 2, y + pitch // 2)
               for y in range(0, height, pitch) for x in range(0, width, pitch)]
    centres.append((width // 2, height // 2))
    out = []
    for y in range(height):
        for x in range(width):
            v = 1000.0
            for cx, cy in centres:
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if d2 < 9 * sigma * sigma + 4:
                    v += 20000.0 * math.exp(-d2 / (2 * sigma * sigma + 1e-9))
            out.append(min(65535, int(v)))
    return out


def side(n):
    return bytes([n]) if n <= 64 else bytes([240, n - 101])


def case(width, height, grid=(4, 4), corners=WHOLE, k=9, count=None, background=0,
         samples=None, bg_samples=None):
    head = side(width) + side(height)
    head += bytes([0]) if count is None else bytes([201, count & 0xFF])
    head += bytes([background]) + bytes(grid) + bytes([len(corners)])
    for sx, sy in corners:
        head += bytes([sx, sy])
    head += struct.pack("<d", 0.0) + bytes([k])
    body = b"".join(struct.pack("<H", v) for v in (samples or []))
    body += b"".join(struct.pack("<H", v) for v in (bg_samples or []))
    return head + body


def main(folder):
    out = pathlib.Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    blurred = scene(64, 64, 16, 3.0)
    sharp = scene(64, 64, 16, 0.0)
    cases = {
        "blurred_grid": case(64, 64, samples=blurred),
        "sharp_grid": case(64, 64, samples=sharp),
        "with_background": case(64, 64, background=1, samples=blurred, bg_samples=[300] * 4096),
        "background_wrong_length": case(64, 64, background=2, samples=blurred),
        "count_not_whole_rows": case(64, 64, count=5, samples=blurred),
        "nan_noise_to_signal": case(64, 64, k=4, samples=blurred),
        "negative_noise_to_signal": case(64, 64, k=3, samples=blurred),
        "infinite_noise_to_signal": case(64, 64, k=5, samples=blurred),
        "no_corners": case(64, 64, corners=[], samples=blurred),
        "three_corners": case(64, 64, corners=WHOLE[:3], samples=blurred),
        "six_extreme_corners": case(64, 64, corners=WHOLE + [(4, 5), (5, 4)], samples=blurred),
        "zero_grid": case(64, 64, grid=(0, 4), samples=blurred),
        "negative_grid": case(64, 64, grid=(9, 6), samples=blurred),
        "window_outside_image": case(64, 64, grid=(1, 1), samples=blurred),
        "prime_width": case(257, 48, grid=(16, 3), samples=scene(257, 48, 16, 3.0)),
        "zero_frame": case(32, 32, grid=(2, 2), samples=[0] * 1024),
        "saturated_frame": case(32, 32, grid=(2, 2), samples=[65535] * 1024),
    }
    for name, data in cases.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "seeds")
