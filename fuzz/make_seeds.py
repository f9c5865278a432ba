#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers, one folder each under the folder
given: deblur/ (valid calls on small grid scenes and one of each kind of bad
parameter, in the byte layout that deblur_fuzzer.cpp reads), measured/ (the
same layout with the PSF's choice, for measured_fuzzer.cpp), image_file/ (small images in every format and sample type the reader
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
         samples=None, bg_samples=None, psf=None):
    """The deblur harness's bytes; with `psf` (the measured harness's PSF
    choice) between the parameters and the samples."""
    head = side(width) + side(height)
    head += bytes([0]) if count is None else bytes([201, count & 0xFF])
    head += bytes([background]) + bytes(grid) + bytes([len(corners)])
    for sx, sy in corners:
        head += bytes([sx, sy])
    head += struct.pack("<d", 0.0) + bytes([k])
    if psf is not None:
        head += psf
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


def chunk(kind, data):
    """A PNG chunk: length, kind, data and CRC."""
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def chessboard(width, height, pitch, sigma):
    """Row-major samples of a chessboard, the product of two square waves,
    each blurred by a sampled Gaussian."""
    reach = int(4 * sigma) + 1
    weights = [math.exp(-d * d / (2 * sigma * sigma)) for d in range(-reach, reach + 1)]

    def level(t):
        wave = [1 if ((t + d) // pitch) % 2 == 0 else -1 for d in range(-reach, reach + 1)]
        return sum(w * v for w, v in zip(weights, wave)) / sum(weights)
    return [int(32768 + 20000 * level(x) * level(y)) for y in range(height) for x in range(width)]


def measured_seeds():
    """Scenes within the measured harness's 40 x 40 pixels, with the
    measured PSF, and given PSFs of each kind."""
    dots = scene(40, 40, 10, 1.5)
    board = chessboard(40, 40, 10, 1.2)
    noisy = bytes([6, 6, 6, 0]) + bytes(range(20, 34)) + bytes((i * 37) % 256 for i in range(49))
    separable = bytes([6, 4, 6, 1]) + bytes([1, 4, 9, 16, 9, 4, 1]) + bytes([2, 8, 12, 8, 2])
    raw = bytes([6, 1, 1, 2]) + bytes(4) + struct.pack("<dddd", 0.25, -1e300, 1e300, 0.5)
    return {
        "measured_dots": case(40, 40, grid=(4, 4), samples=dots, psf=bytes([0])),
        "measured_chessboard": case(40, 40, grid=(4, 4), samples=board, psf=bytes([0])),
        "measured_chessboard_with_background": case(40, 40, grid=(4, 4), background=1,
                                                    samples=board, bg_samples=[300] * 1600,
                                                    psf=bytes([0])),
        "given_sigma": case(40, 40, grid=(4, 4), samples=dots, psf=bytes([4, 3])),
        "given_sigma_too_narrow": case(40, 40, samples=dots, psf=bytes([4, 8])),
        "given_disc": case(40, 40, grid=(4, 4), samples=board, psf=bytes([5, 3])),
        "given_disc_too_large": case(40, 40, samples=board, psf=bytes([5, 6])),
        "given_noisy_kernel": case(40, 40, grid=(4, 4), samples=board, psf=noisy),
        "given_separable_kernel": case(40, 40, grid=(4, 4), samples=dots, psf=separable),
        "given_kernel_of_extremes": case(40, 40, samples=dots, psf=raw),
    }


def png(width, height, bit_depth, colour_type, channels, interlaced=False, extra=b""):
    """A PNG whose samples count up, every scanline unfiltered; interlaced
    ones hold Adam7's seven passes, each a sub-image of its own."""
    def scanlines(w, h, start):
        row = bytes((start + i) & 0xFF for i in range((w * channels * bit_depth + 7) // 8))
        return b"".join(b"\0" + row for _ in range(h)) if w and h else b""
    if interlaced:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                  (1, 0, 2, 2), (0, 1, 1, 2)]
        raw = b"".join(scanlines((width - x + dx - 1) // dx, (height - y + dy - 1) // dy, 31 * k)
                       for k, (x, y, dx, dy) in enumerate(passes))
    else:
        raw = scanlines(width, height, 0)
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0,
                         1 if interlaced else 0)
    if colour_type == 3:
        extra = chunk(b"PLTE", bytes(range(48))) + extra
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def packbits(row):
    """PackBits of one row: literal runs of up to 128 bytes."""
    out = b""
    for i in range(0, len(row), 128):
        piece = row[i:i + 128]
        out += bytes([len(piece) - 1]) + piece
    return out


def tiff(width, height, bits, sample_format, big_endian=False, big_tiff=False,
         rows_per_strip=None, compression=1):
    """A TIFF of one image in strips, uncompressed or PackBits (32773)."""
    e = ">" if big_endian else "<"
    row_bytes = width * bits // 8
    rows = rows_per_strip or height
    strips = []
    for top in range(0, height, rows):
        raw = b"".join(bytes((r * 7 + i * 3) & 0xFF for i in range(row_bytes))
                       for r in range(top, min(height, top + rows)))
        if compression == 32773:
            raw = b"".join(packbits(raw[j:j + row_bytes]) for j in range(0, len(raw), row_bytes))
        strips.append(raw)
    offset_size, count_size, entry_size = (8, 8, 20) if big_tiff else (4, 2, 12)
    tags = [(256, 3, [width]), (257, 3, [height]), (258, 3, [bits]), (259, 3, [compression]),
            (262, 3, [1]), (273, 4, None), (277, 3, [1]), (278, 3, [rows]),
            (279, 4, [len(x) for x in strips]), (339, 3, [sample_format])]
    start = (16 if big_tiff else 8) + count_size + entry_size * len(tags) + offset_size
    arrays = b""  # values that do not fit their field, after the directory
    pixels_at = start + 4 * 2 * len(strips)
    offsets = []
    for x in strips:
        offsets.append(pixels_at)
        pixels_at += len(x)
    out = (b"MM" if big_endian else b"II")
    out += struct.pack(e + "HHHQ", 43, 8, 0, 16) if big_tiff else struct.pack(e + "HI", 42, 8)
    out += struct.pack(e + ("Q" if big_tiff else "H"), len(tags))
    for tag, kind, values in tags:
        values = offsets if tag == 273 else values
        packed = b"".join(struct.pack(e + ("H" if kind == 3 else "I"), v) for v in values)
        if len(packed) <= offset_size:
            field = packed.ljust(offset_size, b"\0")
        else:
            field = struct.pack(e + ("Q" if big_tiff else "I"), start + len(arrays))
            arrays += packed.ljust(4 * len(values), b"\0")
        out += struct.pack(e + ("HHQ" if big_tiff else "HHI"), tag, kind, len(values)) + field
    out += struct.pack(e + ("Q" if big_tiff else "I"), 0)
    return out + arrays.ljust(4 * 2 * len(strips), b"\0") + b"".join(strips)


def bmp(width, height, bits, top_down=False):
    colours = 1 << bits if bits <= 8 else 0
    row = (width * bits + 31) // 32 * 4
    palette = b"".join(bytes([i * 255 // max(1, colours - 1)] * 3 + [0]) for i in range(colours))
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0,
                       row * height, 2835, 2835, colours, 0)
    pixels = bytes((i * 5) & 0xFF for i in range(row * height))
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


# The tables of the JPEG standard's annex K (luminance), which every
# decoder takes.
DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALUES = list(range(12))
AC_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_VALUES = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728"
    "292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a83848586878889"
    "8a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2"
    "e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa")
ZIGZAG = sorted(range(64), key=lambda i: (i // 8 + i % 8, (i % 8) if (i // 8 + i % 8) % 2 == 0
                                          else (i // 8)))


def huffman_codes(bits, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def jpeg_image(width, height, components=1):
    """A whole baseline JPEG (quantizer of ones, annex K's tables, no
    subsampling) of a gradient, which every decoder reads."""
    dc, ac = huffman_codes(DC_BITS, DC_VALUES), huffman_codes(AC_BITS, AC_VALUES)
    bits = []

    def put(value, length):
        bits.extend((value >> (length - 1 - i)) & 1 for i in range(length))

    def magnitude(v):
        size = abs(v).bit_length()
        return size, (v if v >= 0 else v + (1 << size) - 1)
    previous = [0] * components
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            for c in range(components):
                block = [[((bx + x) * 9 + (by + y) * 5 + 40 * c) % 256 - 128
                          for x in range(8)] for y in range(8)]
                coefficients = []
                for v in range(8):
                    for u in range(8):
                        cu = math.sqrt(0.5) if u == 0 else 1.0
                        cv = math.sqrt(0.5) if v == 0 else 1.0
                        total = sum(block[y][x] * math.cos((2 * x + 1) * u * math.pi / 16) *
                                    math.cos((2 * y + 1) * v * math.pi / 16)
                                    for y in range(8) for x in range(8))
                        coefficients.append(int(round(0.25 * cu * cv * total)))
                zz = [coefficients[i] for i in ZIGZAG]
                size, value = magnitude(zz[0] - previous[c])
                previous[c] = zz[0]
                put(*dc[size])
                put(value, size)
                run = 0
                for coefficient in zz[1:]:
                    if coefficient == 0:
                        run += 1
                        continue
                    while run > 15:
                        put(*ac[0xF0])
                        run -= 16
                    size, value = magnitude(coefficient)
                    put(*ac[(run << 4) | size])
                    put(value, size)
                    run = 0
                if run:
                    put(*ac[0x00])
    bits.extend([1] * (-len(bits) % 8))
    data = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    data = data.replace(b"\xff", b"\xff\x00")

    def segment(marker, payload):
        return b"\xff" + bytes([marker]) + struct.pack(">H", 2 + len(payload)) + payload
    frame = struct.pack(">BHHB", 8, height, width, components)
    frame += b"".join(bytes([i + 1, 0x11, 0]) for i in range(components))
    tables = (bytes([0x00]) + bytes(DC_BITS) + bytes(DC_VALUES) +
              bytes([0x10]) + bytes(AC_BITS) + AC_VALUES)
    scan = bytes([components]) + b"".join(bytes([i + 1, 0x00]) for i in range(components))
    return (b"\xff\xd8" + segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0") +
            segment(0xDB, bytes([0]) + bytes([1] * 64)) + segment(0xC0, frame) +
            segment(0xC4, tables) + segment(0xDA, scan + b"\x00\x3f\x00") + data + b"\xff\xd9")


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
    """Whole files that the decoders read (PNG, TIFF, PNM, BMP, JPEG, of
    every sample type the reader knows of), and headers that they refuse."""
    return {
        "gray16.png": png(7, 5, 16, 0, 1),
        "gray16_interlaced.png": png(13, 11, 16, 0, 1, interlaced=True),
        "gray8.png": png(9, 4, 8, 0, 1),
        "gray8_with_text.png": png(9, 4, 8, 0, 1, extra=chunk(b"tEXt", b"ab\0cd")),
        "gray2.png": png(10, 3, 2, 0, 1),
        "gray1.png": png(11, 3, 1, 0, 1),
        "gray_alpha16.png": png(4, 4, 16, 4, 2),
        "rgb.png": png(5, 5, 8, 2, 3),
        "palette.png": png(6, 2, 8, 3, 1),
        "gray16.tif": tiff(7, 5, 16, 1),
        "gray16_strips_big_endian.tif": tiff(9, 7, 16, 1, big_endian=True, rows_per_strip=2),
        "gray8_packbits.tif": tiff(11, 6, 8, 1, rows_per_strip=4, compression=32773),
        "gray8_big_endian.tif": tiff(9, 4, 8, 1, big_endian=True),
        "uint32.tif": tiff(3, 3, 32, 1),
        "float.tif": tiff(3, 3, 32, 3),
        "big.tif": tiff(5, 4, 16, 1, big_tiff=True),
        "big_strips.tif": tiff(6, 5, 8, 1, big_tiff=True, rows_per_strip=2),
        "gray16.pgm": b"P5\n# a comment\n7 5\n65535\n" + bytes(range(70)),
        "gray10.pgm": b"P5 3 2 1023\n" + bytes([0, 1, 3, 255, 2, 0, 0, 9, 1, 1, 3, 0]),
        "gray8_ascii.pgm": b"P2 3 2 255 0 1 2 3 4 5\n",
        "gray16_ascii.pgm": b"P2\n# width\n3 # and height\n2\n65535\n0 300 65535\n7 8 9\n",
        "bitmap.pbm": b"P4\n8 2\n\x0f\xf0",
        "bitmap_ascii.pbm": b"P1 4 2 0 1 1 0 1 0 0 1",
        "rgb.ppm": b"P6 2 2 255\n" + bytes(range(12)),
        "gray8.bmp": bmp(6, 3, 8),
        "gray4.bmp": bmp(7, 2, 4),
        "mono.bmp": bmp(9, 3, 1),
        "rgb_top_down.bmp": bmp(5, 4, 24, top_down=True),
        "gray8.jpg": jpeg_image(16, 16),
        "gray8_odd_size.jpg": jpeg_image(13, 9),
        "rgb.jpg": jpeg_image(16, 8, components=3),
        "frame_header_only.jpg": jpeg(8, 8),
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
    for target, seeds in (("deblur", deblur_seeds()), ("measured", measured_seeds()),
                          ("image_file", image_file_seeds()),
                          ("command_line", command_line_seeds()), ("python", python_seeds())):
        out = root / target
        out.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "seeds")
