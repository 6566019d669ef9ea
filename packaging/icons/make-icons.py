#!/usr/bin/env python3
"""Renders the PNG sizes of Kelvo's icon from the window's own drawing,
ui/public/icon.svg, so that the desktop, the package and the window show one
icon. The drawing is made of (rounded) rectangles on a 16 x 16 grid; each is
painted with 8 x 8 samples per pixel and composited in document order.
Run it again after the drawing changes."""
import os
import struct
import xml.etree.ElementTree as ET
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..", "ui", "public", "icon.svg")
SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
SAMPLES = 8
NS = "{http://www.w3.org/2000/svg}"


def parse_color(text):
    text = text.lstrip("#")
    if len(text) == 3:
        text = "".join(c * 2 for c in text)
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def rectangles(svg):
    """(x, y, w, h, r, rgb) for every rect, with the fill inherited from groups."""
    out = []

    def walk(node, fill):
        fill = node.get("fill", fill)
        if node.tag == NS + "rect":
            x, y = float(node.get("x", 0)), float(node.get("y", 0))
            w, h = float(node.get("width")), float(node.get("height"))
            r = min(float(node.get("rx", node.get("ry", 0))), w / 2, h / 2)
            out.append((x, y, w, h, r, parse_color(fill)))
        for child in node:
            walk(child, fill)

    walk(svg, "#000000")
    return out


def covers(rect, px, py):
    x, y, w, h, r, _ = rect
    if not (x <= px < x + w and y <= py < y + h):
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render(rects, view, size):
    unit = view / size
    pixels = []
    for j in range(size):
        row = []
        for i in range(size):
            rgb, alpha = [0.0, 0.0, 0.0], 0.0
            for rect in rects:
                hits = sum(covers(rect, (i + (a + 0.5) / SAMPLES) * unit, (j + (b + 0.5) / SAMPLES) * unit)
                           for a in range(SAMPLES) for b in range(SAMPLES))
                if not hits:
                    continue
                fa = hits / SAMPLES ** 2
                out_a = fa + alpha * (1 - fa)
                rgb = [(c * fa + old * alpha * (1 - fa)) / out_a for c, old in zip(rect[5], rgb)]
                alpha = out_a
            row.append(tuple(round(c) for c in rgb) + (round(alpha * 255),))
        pixels.append(row)
    return pixels


def write_png(path, pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    svg = ET.parse(SOURCE).getroot()
    view = float(svg.get("viewBox").split()[2])
    rects = rectangles(svg)
    for s in SIZES:
        write_png(os.path.join(HERE, f"org.kelvo.Kelvo-{s}.png"), render(rects, view, s))
