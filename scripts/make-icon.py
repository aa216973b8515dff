#!/usr/bin/env python3
"""Draws Tavelin's application icon, a clipboard, and writes app/tavelin.ico and its PNGs.

Images of 64, 48, 32, 24 and 16 pixels at 32 bits per pixel. Every edge sits on a whole pixel
of its size (only the rounded corners are smoothed), so the small images stay crisp instead of
being a blurred copy of the big one.

The same images go as PNG files into a hicolor icon theme tree (app/icons/hicolor/NxN/apps/
tavelin.png) for the Linux desktop version, which shows and installs them.

Usage: scripts/make-icon.py [--out app/tavelin.ico] [--png-dir app/icons] [--preview sheet.png]
Needs nothing beyond Python's standard library.
"""

import argparse
import os
import struct
import zlib

SIZES = (64, 48, 32, 24, 16)

BOARD = (0x9C, 0x5B, 0x2E)
BOARD_EDGE = (0x5E, 0x33, 0x14)
PAPER = (0xFF, 0xFF, 0xFF)
PAPER_EDGE = (0xC4, 0xC8, 0xCE)
LINE = (0x2F, 0x74, 0xD0)
CLIP = (0xD5, 0xDA, 0xE1)
CLIP_EDGE = (0x4A, 0x51, 0x5C)
HOLE = (0x4A, 0x51, 0x5C)

SUPERSAMPLE = 8


def layout(size):
    """Pixel rectangles (left, top, right, bottom; right/bottom exclusive) for one size.

    The 16 px layout is drawn by hand on its grid; the larger ones scale it and round each edge
    to a whole pixel, with outlines that grow with the size.
    """
    if size == 16:
        return {
            "edge": 1,
            "board": (2, 1, 14, 16, 1.5),
            "paper": (4, 4, 12, 14, 0.0),
            "paper_edge": 0,
            "clip": (5, 0, 11, 4, 1.0),
            "hole": (7, 1, 9, 2, 0.0),
            "lines": [(5, 6, 11, 7), (5, 8, 10, 9), (5, 10, 11, 11), (5, 12, 9, 13)],
        }
    f = size / 16.0
    edge = max(1, round(size / 32))

    def r(v):
        return int(round(v * f))

    line_h = max(1, round(size / 24))
    lines = []
    for i, (y, right) in enumerate(((6.5, 11.0), (8.5, 10.0), (10.5, 11.0), (12.5, 9.0))):
        top = r(y)
        lines.append((r(5.0), top, r(right), top + line_h))
    return {
        "edge": edge,
        "board": (r(2), r(1.25), r(14), size, 1.5 * f),
        "paper": (r(4), r(3.75), r(12), r(14.25), 0.5 * f),
        "paper_edge": edge if size >= 32 else 0,
        "clip": (r(5), 0, r(11), r(4), 1.0 * f),
        "hole": (r(7), r(1.0), r(9), r(2.0), 0.5 * f),
        "lines": lines,
    }


def rounded_rect_coverage(x, y, rect):
    """Share of pixel (x, y) inside a rectangle with rounded corners (supersampled)."""
    left, top, right, bottom, radius = rect
    if x + 1 <= left or x >= right or y + 1 <= top or y >= bottom:
        return 0.0
    inside = 0
    n = SUPERSAMPLE
    for sy in range(n):
        py = y + (sy + 0.5) / n
        for sx in range(n):
            px = x + (sx + 0.5) / n
            if not (left <= px < right and top <= py < bottom):
                continue
            if radius > 0:
                cx = min(max(px, left + radius), right - radius)
                cy = min(max(py, top + radius), bottom - radius)
                if (px - cx) ** 2 + (py - cy) ** 2 > radius * radius:
                    continue
            inside += 1
    return inside / (n * n)


def shrink(rect, by):
    left, top, right, bottom, radius = rect
    return (left + by, top + by, right - by, bottom - by, max(0.0, radius - by))


def blend(dst, color, alpha):
    """Source-over of a straight-alpha colour onto a straight-alpha pixel."""
    if alpha <= 0:
        return dst
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0:
        return (0, 0, 0, 0.0)
    mix = [(c * alpha + d * a * (1 - alpha)) / out_a for c, d in zip(color, (r, g, b))]
    return (mix[0], mix[1], mix[2], out_a)


def render(size):
    shape = layout(size)
    edge = shape["edge"]
    pixels = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]

    def fill(rect, color, outline=None, outline_width=0):
        for y in range(size):
            row = pixels[y]
            for x in range(size):
                if outline is not None and outline_width > 0:
                    row[x] = blend(row[x], outline, rounded_rect_coverage(x, y, rect))
                    row[x] = blend(row[x], color,
                                   rounded_rect_coverage(x, y, shrink(rect, outline_width)))
                else:
                    row[x] = blend(row[x], color, rounded_rect_coverage(x, y, rect))

    def plain(rect4, color):
        fill((*rect4, 0.0), color)

    fill(shape["board"], BOARD, BOARD_EDGE, edge)
    fill(shape["paper"], PAPER, PAPER_EDGE if shape["paper_edge"] else None, shape["paper_edge"])
    for line in shape["lines"]:
        plain(line, LINE)
    fill(shape["clip"], CLIP, CLIP_EDGE, edge)
    fill(shape["hole"], HOLE)

    return [[(int(round(r)), int(round(g)), int(round(b)), int(round(a * 255)))
             for (r, g, b, a) in row] for row in pixels]


def dib_entry(image):
    """A 32-bit BITMAPINFOHEADER image with its AND mask, as stored in an .ico file."""
    size = len(image)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(image):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(image):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def write_ico(path, images):
    entries = [dib_entry(img) for img in images]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for img, data in zip(images, entries):
        size = len(img)
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in entries:
        out += data
    with open(path, "wb") as f:
        f.write(out)


def png_bytes(width, height, color_type, raw):
    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data +
                struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_pngs(folder, images):
    """One RGBA PNG per size, where the hicolor icon theme looks for it."""
    for img in images:
        size = len(img)
        target = os.path.join(folder, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(target, exist_ok=True)
        raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in img)
        with open(os.path.join(target, "tavelin.png"), "wb") as f:
            f.write(png_bytes(size, size, 6, raw))


def write_preview(path, images, scale=6):
    """Every image side by side, enlarged, on a light and on a dark strip."""
    gap = 8
    width = sum(len(img) * scale + gap for img in images) + gap
    height = 2 * (max(len(img) for img in images) * scale + 2 * gap)
    canvas = [[(0, 0, 0)] * width for _ in range(height)]
    for y in range(height):
        bg = (0xF0, 0xF0, 0xF0) if y < height // 2 else (0x20, 0x24, 0x2A)
        canvas[y] = [bg] * width
    for band in range(2):
        x0 = gap
        y0 = band * (height // 2) + gap
        for img in images:
            size = len(img)
            for y in range(size * scale):
                for x in range(size * scale):
                    r, g, b, a = img[y // scale][x // scale]
                    br, bg_, bb = canvas[y0 + y][x0 + x]
                    al = a / 255
                    canvas[y0 + y][x0 + x] = (int(r * al + br * (1 - al)),
                                              int(g * al + bg_ * (1 - al)),
                                              int(b * al + bb * (1 - al)))
            x0 += size * scale + gap
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in canvas)
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, 2, raw))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(root, "app", "tavelin.ico"))
    parser.add_argument("--png-dir", default=os.path.join(root, "app", "icons"))
    parser.add_argument("--preview", help="also write an enlarged PNG of every image")
    args = parser.parse_args()
    images = [render(size) for size in SIZES]
    write_ico(args.out, images)
    write_pngs(args.png_dir, images)
    if args.preview:
        write_preview(args.preview, images)


if __name__ == "__main__":
    main()
