"""Enlarged pixel-art sprites written as PNG with nothing but the standard
library, so the window tests need no imaging package."""
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
# Screenshots are read by the shared window harness; tests read them through here too.
from window.png import read_png  # noqa: E402,F401


def write_png(path, width, height, rgba_rows):
    """rgba_rows: list of rows, each a bytes object of width * 4 values."""
    raw = b"".join(b"\x00" + row for row in rgba_rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def sprite(native, seed, filled=False):
    """A native-size sprite: a filled blob of a few colours on transparency
    (or, `filled`, a whole square of them)."""
    rng = random.Random(seed)
    palette = [(rng.randrange(40, 255), rng.randrange(40, 255), rng.randrange(40, 255)) for _ in range(4)]
    pixels = []
    centre = (native - 1) / 2
    for y in range(native):
        row = []
        for x in range(native):
            inside = filled or (x - centre) ** 2 + (y - centre) ** 2 <= (native * 0.42) ** 2
            if inside:
                r, g, b = palette[rng.randrange(len(palette))]
                row.append((r, g, b, 255))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def enlarge(pixels, scale, noise_seed=None):
    """Every pixel drawn as a scale x scale block, with a little colour noise
    as an upscaler leaves it."""
    rng = random.Random(noise_seed)
    rows = []
    for row in pixels:
        line = bytearray()
        for r, g, b, a in row:
            line += bytes((r, g, b, a)) * scale
        for _ in range(scale):
            noisy = bytearray(line)
            if noise_seed is not None:
                for i in range(0, len(noisy), 4):
                    if noisy[i + 3]:
                        for c in range(3):
                            noisy[i + c] = max(0, min(255, noisy[i + c] + rng.randrange(-3, 4)))
            rows.append(bytes(noisy))
    return rows


def write_sprite(path, native=16, scale=4, seed=1, noise=True):
    rows = enlarge(sprite(native, seed), scale, noise_seed=seed if noise else None)
    write_png(path, native * scale, native * scale, rows)


def enlarge_to(pixels, size):
    """The sprite drawn nearest-neighbour on size x size pixels: a fractional
    factor gives cells of alternating widths (5.5 px: 5, 6, 5, 6, ...)."""
    native = len(pixels)
    source = [min(native - 1, int((i + 0.5) * native / size)) for i in range(size)]
    rows = []
    for y in range(size):
        row = pixels[source[y]]
        rows.append(b"".join(bytes(row[source[x]]) for x in range(size)))
    return rows


def write_sprite_at_size(path, native=32, size=176, seed=1, filled=False):
    write_png(path, size, size, enlarge_to(sprite(native, seed, filled), size))


def write_native(path, native=32, seed=1):
    """A tile that was never enlarged: one pixel per pixel."""
    pixels = sprite(native, seed)
    write_png(path, native, native, [b"".join(bytes(p) for p in row) for row in pixels])


def png_size(path):
    """(width, height) from a PNG file's header."""
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])
