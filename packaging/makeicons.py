#!/usr/bin/env python3
"""Writes the desktop icons of the package: the receiver's own window icon
(the cog and caliper drawn by ui/images/makeimages.py) as RGBA PNG files
for the hicolor theme.

    python3 packaging/makeicons.py OUTDIR [SIZE ...]

OUTDIR/<size>x<size>/apps/duzodi.png for each size (default 32 48 128 256).
32 px is the built-in window icon pixel for pixel; the larger sizes sample
the same drawing on a finer grid, edges smoothed by coverage.  Standard
library only.
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "ui", "images"))

import makeimages  # noqa: E402

GRID = 32


def built_in_icon():
    """The window icon exactly as built in: its 16 colours, and clear
    where the XPM has "None"."""
    rows, pins = makeimages.icon_rows()
    exact = makeimages.reduce_to(rows, 16, pins)
    return [[(0, 0, 0, 0) if c is None else (c[0], c[1], c[2], 255) for c in row] for row in exact]


def sampled_icon(size, shade, ss):
    """The drawing on a size x size grid, ss x ss samples per pixel."""
    scale = GRID / size
    out = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = shade((px + (sx + 0.5) / ss) * scale, (py + (sy + 0.5) / ss) * scale)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    cover += a
            if cover == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(c / cover)) for c in acc) + (int(round(255 * cover / (ss * ss))),))
        out.append(row)
    return out


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    outdir = argv[1]
    sizes = [int(s) for s in argv[2:]] or [32, 48, 128, 256]
    shade, _ = makeimages.icon_shade()
    for size in sizes:
        if size == GRID:
            rows = built_in_icon()
        else:
            rows = sampled_icon(size, shade, 4 if size <= 64 else 2)
        folder = os.path.join(outdir, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "duzodi.png"), rows)
        print("%dx%d" % (size, size))


if __name__ == "__main__":
    main(sys.argv)
