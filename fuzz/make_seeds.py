#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers, one folder each under the folder
given: deblur/ (valid calls on small grid scenes and one of each kind of bad
parameter, in the byte layout that deblur_fuzzer.cpp and measured_fuzzer.cpp
read), image_file/ (small images in every format and sample type the reader
knows of), command_line/ (argument lists, zero-separated) and python/ (calls
of the module)."""
import math
import pathlib
import struct
import sys
import zlib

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
    return bytes([n]) if n <= 40 else bytes([240, n - 41])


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


def deblur_seeds():
    blurred = scene(64, 64, 16, 3.0)
    sharp = scene(64, 64, 16, 0.0)
    return {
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
        "prime_width": case(127, 48, grid=(8, 3), samples=scene(127, 48, 16, 3.0)),
        "zero_frame": case(32, 32, grid=(2, 2), samples=[0] * 1024),
        "saturated_frame": case(32, 32, grid=(2, 2), samples=[65535] * 1024),
    }


def png(width, height, bit_depth, colour_type, channels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = bytes(i & 0xFF for i in range((width * channels * bit_depth + 7) // 8))
    raw = b"".join(b"\0" + row for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    extra = chunk(b"PLTE", bytes(range(48))) if colour_type == 3 else b""
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def tiff(width, height, bits, sample_format, big_endian=False, big_tiff=False):
    e = ">" if big_endian else "<"
    data = bytes((i * 7) & 0xFF for i in range(width * height * bits // 8))
    tags = [(256, 3, width), (257, 3, height), (258, 3, bits), (259, 3, 1), (262, 3, 1),
            (273, 4, 0), (277, 3, 1), (278, 3, height), (279, 4, len(data)), (339, 3, sample_format)]
    if big_tiff:
        start = 16 + 8 + 20 * len(tags) + 8
        out = (b"MM" if big_endian else b"II") + struct.pack(e + "HHHQ", 43, 8, 0, 16)
        out += struct.pack(e + "Q", len(tags))
        for tag, kind, value in tags:
            value = start if tag == 273 else value
            field = struct.pack(e + ("H" if kind == 3 else "I"), value).ljust(8, b"\0")
            out += struct.pack(e + "HHQ", tag, kind, 1) + field
        return out + struct.pack(e + "Q", 0) + data
    start = 8 + 2 + 12 * len(tags) + 4
    out = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8) + struct.pack(e + "H", len(tags))
    for tag, kind, value in tags:
        value = start if tag == 273 else value
        field = struct.pack(e + ("H" if kind == 3 else "I"), value).ljust(4, b"\0")
        out += struct.pack(e + "HHI", tag, kind, 1) + field
    return out + struct.pack(e + "I", 0) + data


def bmp(width, height, bits, top_down=False):
    row = (width * bits // 8 + 3) // 4 * 4
    palette = b"".join(bytes([i, i, i, 0]) for i in range(256)) if bits == 8 else b""
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0,
                       row * height, 2835, 2835, 0, 0)
    pixels = bytes((i * 5) & 0xFF for i in range(row * height))
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def jpeg(width, height, components=1, padding=0):
    """A baseline JPEG's segments up to its frame header (the decoder
    finds no image data after it): a JFIF segment, `padding` fill bytes
    before the frame marker, then the frame header."""
    jfif = b"\xff\xe0" + struct.pack(">H", 16) + b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0"
    frame = struct.pack(">BHHB", 8, height, width, components)
    frame += b"".join(bytes([i + 1, 0x11, 0]) for i in range(components))
    return (b"\xff\xd8" + jfif + b"\xff" * padding + b"\xff\xc0" +
            struct.pack(">H", 2 + len(frame)) + frame + b"\xff\xd9")


def image_file_seeds():
    return {
        "gray16.png": png(7, 5, 16, 0, 1),
        "gray8.png": png(9, 4, 8, 0, 1),
        "gray1.png": png(11, 3, 1, 0, 1),
        "rgb.png": png(5, 5, 8, 2, 3),
        "palette.png": png(6, 2, 8, 3, 1),
        "gray16.tif": tiff(7, 5, 16, 1),
        "gray8_big_endian.tif": tiff(9, 4, 8, 1, big_endian=True),
        "uint32.tif": tiff(3, 3, 32, 1),
        "float.tif": tiff(3, 3, 32, 3),
        "big.tif": tiff(5, 4, 16, 1, big_tiff=True),
        "gray16.pgm": b"P5\n# a comment\n7 5\n65535\n" + bytes(range(70)),
        "gray8_ascii.pgm": b"P2 3 2 255 0 1 2 3 4 5\n",
        "bitmap.pbm": b"P4\n8 2\n\x0f\xf0",
        "rgb.ppm": b"P6 2 2 255\n" + bytes(range(12)),
        "gray8.bmp": bmp(6, 3, 8),
        "rgb_top_down.bmp": bmp(5, 4, 24, top_down=True),
        "gray8.jpg": jpeg(8, 8),
        "rgb_fill_bytes.jpg": jpeg(16, 8, components=3, padding=3),
    }


def command_line_seeds():
    lists = {
        "single": ["--grid", "6x5", "in.png", "out.png"],
        "every_option": ["-v", "--grid", "9x6", "--corners", "1,2,3,4,5,6,7,8", "--nsr", "0.02",
                         "--psf", "measured", "--edges", "tapered", "--background", "bg.pgm",
                         "--compare", "cmp.png", "--threads", "3", "--max-pixels", "1000",
                         "--in-place", "in.tif", "out.tif"],
        "batch": ["--grid", "4x4", "--jobs", "2", "--skip-existing", "-q", "--output-dir", "out",
                  "a/x.png", "b/x.png", "y.bmp", "y.jpg", "--", "-odd.pgm"],
        "clashes": ["--grid", "4x4", "--background", "out/x.png", "--output-dir", "out",
                    "out/x.png", "./out/../out/x.png"],
        "help": ["--help"],
        "attached_values_and_streams": ["--grid=6x5", "--nsr=0.01", "--format=tif",
                                        "--background=-", "--show-grid=-", "-", "-"],
        "version": ["--version"],
    }
    return {name: b"\0".join(a.encode() for a in args) for name, args in lists.items()}


def python_seeds():
    """Byte strings as python_module_fuzzer.cpp's script reads them: dtype,
    dimensions, shape, samples and layout, then the arguments."""
    samples = b"".join(struct.pack("<H", v) for v in scene(32, 32, 8, 1.5))
    image = bytes([0, 0, 32, 32]) + samples
    return {
        "deblur_c_order": image + bytes([0, 0, 6, 6]) + bytes([0, 1, 1, 1, 0, 1]),
        "deblur_transposed_with_report": image + bytes([2, 0, 6, 6, 1, 2, 4, 0, 1, 0, 1, 1]),
        "measure_broadcast": image + bytes([5, 9, 0, 6, 6, 0, 1, 1, 1, 0]),
        "float_image": bytes([6, 0, 4, 4]) + bytes(64) + bytes([0, 0, 2, 2]),
    }


def main(folder):
    root = pathlib.Path(folder)
    for target, seeds in (("deblur", deblur_seeds()), ("image_file", image_file_seeds()),
                          ("command_line", command_line_seeds()), ("python", python_seeds())):
        out = root / target
        out.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "seeds")
