#!/usr/bin/env python3
"""Draws the five pictures built into the receiver and writes them as XPM
data into ../builtinimages.cpp.

    python3 ui/images/makeimages.py [--preview DIR]

Each picture is shaded in floating point with supersampling, then reduced
(or split) to the exact colour count of its XPM header, so the header of a
picture never changes when its drawing is touched up.  --preview also
writes enlarged PNG copies for looking at.  Standard library only.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, os.pardir, "builtinimages.cpp")

# Key characters; '"', '\\' and '?' are left out so the rows need no escapes.
KEYS = (" .+@#$%&*=-;>,')!~{]^/(_:<[}|1234567890"
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


# ---------------------------------------------------------------- helpers

def clamp(v, lo=0.0, hi=255.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    t = clamp(t, 0.0, 1.0)
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smooth(e0, e1, v):
    t = clamp((v - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def hexrgb(text):
    text = text.lstrip("#")
    return tuple(float(int(text[i:i + 2], 16)) for i in (0, 2, 4))


def noise(x, y, seed):
    """Repeatable value in [-1, 1] for a pixel."""
    h = (x * 374761393 + y * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFF) / 32767.5 - 1.0


def render(width, height, shade, ss=8):
    """Average shade(x, y) -> (r, g, b, a) over ss x ss samples per pixel.
    Returns rows of (r, g, b) floats, or None where less than half covered."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = shade(px + (sx + 0.5) / ss, py + (sy + 0.5) / ss)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    cover += a
            if cover * 2 < ss * ss:
                row.append(None)
            else:
                row.append(tuple(c / cover for c in acc))
        rows.append(row)
    return rows


# ------------------------------------------------------ exact colour count

WEIGHT = (2.0, 4.0, 3.0)


def dist2(a, b):
    return sum(w * (x - y) ** 2 for w, x, y in zip(WEIGHT, a, b))


class Cluster:
    def __init__(self, pixels, colours, pinned=None):
        self.pixels = list(pixels)
        self.pinned = pinned
        self.total = [sum(colours[p][i] for p in self.pixels) for i in range(3)]

    def centre(self):
        if self.pinned is not None:
            return self.pinned
        n = len(self.pixels)
        return tuple(t / n for t in self.total)


def reduce_to(rows, count, pins=()):
    """Give the opaque pixels of rows exactly count distinct 8-bit colours.
    Nearest groups merge first (Ward's cost); when there are too few, the
    pixel farthest from its group's colour gets one of its own.  Colours in
    pins stay exactly as they are.  Returns rows of (r, g, b) int tuples."""
    colours = {}
    for y, row in enumerate(rows):
        for x, c in enumerate(row):
            if c is not None:
                colours[(x, y)] = c
    if len(colours) < count:
        raise SystemExit("not enough pixels for %d colours" % count)
    pinset = {tuple(float(v) for v in p) for p in pins}

    groups = {}
    for pos in sorted(colours, key=lambda p: (p[1], p[0])):
        key = tuple(round(v) for v in colours[pos])
        groups.setdefault(key, []).append(pos)
    clusters = []
    for key, pixels in groups.items():
        fkey = tuple(float(v) for v in key)
        clusters.append(Cluster(pixels, colours, fkey if fkey in pinset else None))

    def cost(a, b):
        if a.pinned is not None and b.pinned is not None:
            return math.inf
        na, nb = len(a.pixels), len(b.pixels)
        if a.pinned is not None:
            return nb * dist2(a.pinned, b.centre())
        if b.pinned is not None:
            return na * dist2(b.pinned, a.centre())
        return na * nb / (na + nb) * dist2(a.centre(), b.centre())

    while len(clusters) > count:
        best = None
        for i in range(len(clusters)):
            for j in range(i + 1, len(clusters)):
                c = cost(clusters[i], clusters[j])
                if best is None or c < best[0]:
                    best = (c, i, j)
        _, i, j = best
        a, b = clusters[i], clusters[j]
        a.pixels += b.pixels
        a.total = [x + y for x, y in zip(a.total, b.total)]
        a.pinned = a.pinned if a.pinned is not None else b.pinned
        del clusters[j]

    while len(clusters) < count:
        best = None
        for ci, cl in enumerate(clusters):
            if len(cl.pixels) < 2:
                continue
            centre = cl.centre()
            for pos in cl.pixels:
                d = dist2(colours[pos], centre)
                if best is None or d > best[0]:
                    best = (d, ci, pos)
        _, ci, pos = best
        cl = clusters[ci]
        cl.pixels.remove(pos)
        cl.total = [t - v for t, v in zip(cl.total, colours[pos])]
        clusters.append(Cluster([pos], colours))

    # Distinct 8-bit values: pinned first, then the larger groups, each taking
    # its rounded centre or the nearest value still free.
    order = sorted(range(len(clusters)),
                   key=lambda k: (clusters[k].pinned is None, -len(clusters[k].pixels), k))
    taken = set()
    out = [[None] * len(rows[0]) for _ in rows]
    for k in order:
        cl = clusters[k]
        want = tuple(int(clamp(round(v))) for v in cl.centre())
        value = nearest_free(want, taken)
        taken.add(value)
        for (x, y) in cl.pixels:
            out[y][x] = value
    assert len(taken) == count
    return out


def nearest_free(want, taken):
    if want not in taken:
        return want
    for radius in range(1, 64):
        options = []
        for dr in range(-radius, radius + 1):
            for dg in range(-radius, radius + 1):
                for db in range(-radius, radius + 1):
                    if max(abs(dr), abs(dg), abs(db)) != radius:
                        continue
                    c = (want[0] + dr, want[1] + dg, want[2] + db)
                    if all(0 <= v <= 255 for v in c) and c not in taken:
                        options.append((dr * dr + dg * dg + db * db, c))
        if options:
            return min(options)[1]
    raise SystemExit("no free colour near %r" % (want,))


# ------------------------------------------------------------ the pictures

SQRT_HALF = math.sqrt(0.5)


def lamp_rows(lit):
    """15 x 15 glass lamp sunk into a mid-grey square; lit is green."""
    cx = cy = 7.5
    ring_out, ring_in = 7.0, 5.75

    def glass(x, y):
        dx, dy = x - cx, y - cy
        # Light falls from the upper left; the body glows toward the lower right.
        q = math.hypot(x - 8.2, y - 8.5) / 6.4
        if lit:
            colour = mix((214, 255, 168), hexrgb("5EFF0E"), smooth(0.0, 0.45, q))
            colour = mix(colour, (22, 120, 4), smooth(0.4, 1.05, q))
        else:
            colour = mix((104, 108, 112), (58, 61, 64), smooth(0.0, 0.5, q))
            colour = mix(colour, (20, 21, 23), smooth(0.45, 1.05, q))
        r = math.hypot(dx, dy)
        # Inner shadow just inside the ring.
        colour = mix(colour, (0, 0, 0), 0.45 * smooth(ring_in - 1.0, ring_in, r))
        # Rim light on the lower right of the glass.
        u = (dx + dy) * SQRT_HALF / max(r, 1e-6)
        rim = smooth(3.2, 4.9, r) * (1 - smooth(4.9, ring_in, r)) * smooth(0.2, 1.0, u)
        colour = mix(colour, (160, 255, 110) if lit else (130, 134, 138), 0.55 * rim)
        # Specular spot at the upper left.
        h = math.exp(-((x - 5.5) ** 2 / 3.0 + (y - 5.2) ** 2 / 2.1))
        colour = mix(colour, (246, 255, 238) if lit else (236, 240, 244), (0.85 if lit else 0.7) * h)
        return colour

    def shade(x, y):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        u = (dx + dy) * SQRT_HALF / max(r, 1e-6)
        if r < ring_in:
            c = glass(x, y)
        elif r < ring_out:
            # Dark chrome ring, catching light at the lower right.
            p = (r - ring_in) / (ring_out - ring_in)
            c = mix((40, 42, 45), (118, 122, 127), smooth(-0.2, 1.0, u) * (0.6 + 0.4 * p))
            c = mix(c, (20, 21, 23), 0.35 * (1 - p) * smooth(-1.0, 0.0, -u))
        else:
            t = (x + y) / 30.0
            g = 171.0 - 36.0 * t
            c = (g, g + 2.0, g + 5.0)
            # The square is sunk around the ring: shade above-left, light below-right.
            edge = 1.0 - smooth(ring_out, ring_out + 1.6, r)
            c = mix(c, (60, 62, 66), 0.45 * edge * smooth(-0.3, 1.0, -u))
            c = mix(c, (230, 232, 236), 0.35 * edge * smooth(-0.3, 1.0, u))
        return c[0], c[1], c[2], 1.0

    rows = render(15, 15, shade, ss=8)
    for y, row in enumerate(rows):
        for x, c in enumerate(row):
            # A fine grain keeps the plate from looking flat.
            row[x] = tuple(clamp(v + 1.6 * noise(x, y, k + 11)) for k, v in enumerate(c))
    return rows


def polygon_sdf(x, y, pts):
    """Signed distance to a polygon, positive inside."""
    inside = False
    best = math.inf
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        t = clamp(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0)
        best = min(best, math.hypot(x - ax - ex * t, y - ay - ey * t))
        if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
            inside = not inside
    return best if inside else -best


def icon_rows():
    """32 x 32 blue cog with a caliper lying across its lower part."""
    shade, pins = icon_shade()
    return render(32, 32, shade, ss=6), pins


def icon_shade():
    """The icon's drawing on its 32 x 32 grid: shade(x, y) -> (r, g, b, a),
    and the colours kept exact.  Larger icons sample it on a finer grid."""
    body, outline = hexrgb("336699"), hexrgb("003366")
    cx, cy = 16.0, 13.0
    teeth, root, tip, hole = 8, 10.2, 13.2, 3.7
    pitch = 2 * math.pi / teeth

    def cog_d(x, y):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        phi = (math.atan2(dy, dx) / pitch + 0.5) % 1.0 - 0.5
        # Teeth narrow a little toward their tips.
        half = 0.25 + (0.19 - 0.25) * clamp((r - root) / (tip - root), 0.0, 1.0)
        d_tooth = min(tip - r, (half - abs(phi)) * pitch * r)
        return min(max(root - r, d_tooth), r - hole)

    def cog(x, y):
        d = cog_d(x, y)
        if d <= 0:
            return None
        if d < 1.0:
            return outline
        # Raised wheel: edges toward the upper left catch the light.
        if cog_d(x - 1.1, y - 1.1) < 1.0:
            return hexrgb("99CCFF") if x + y < 22 else hexrgb("6699CC")
        if cog_d(x + 1.1, y + 1.1) < 1.0:
            return hexrgb("1F4C7A")
        g = math.exp(-((x - 11.5) ** 2 + (y - 8.5) ** 2) / 12.0)
        return mix(body, hexrgb("4D80B3"), 0.9 * g)

    # The caliper: a beam with its fixed jaws, and a slider with its own jaws.
    fixed = [[(1, 19), (3, 19), (5, 15), (6, 15), (6, 19), (31, 19), (31, 25),
              (6, 25), (6, 31), (5, 31), (1, 27)]]
    sliding = [[(11, 15), (12, 15), (13, 17), (21, 17), (21, 27), (16, 27),
                (16, 28), (13, 31), (11, 31)]]

    def union_d(shapes, x, y):
        return max(polygon_sdf(x, y, s) for s in shapes)

    def metal(shapes, x, y, face, light, dark):
        d = union_d(shapes, x, y)
        if d <= 0:
            return None
        if d < 1.0:
            return (0.0, 0.0, 0.0)
        if union_d(shapes, x, y - 1.0) < 1.0 or union_d(shapes, x - 1.0, y) < 1.0:
            return light
        if union_d(shapes, x, y + 1.0) < 1.0 or union_d(shapes, x + 1.0, y) < 1.0:
            return dark
        return face

    def caliper(x, y):
        c = metal(sliding, x, y, hexrgb("808080"), hexrgb("C0C0C0"), hexrgb("404040"))
        if c is not None:
            # Grip ridges on the slider.
            if 19.0 < y < 25.0 and x > 15.0 and int(x) % 2 == 1 and c == hexrgb("808080"):
                return hexrgb("404040")
            return c
        c = metal(fixed, x, y, hexrgb("C0C0C0"), (255.0, 255.0, 255.0), hexrgb("808080"))
        if c is not None and c != (0.0, 0.0, 0.0) and 20.0 < y < 23.0 and 22.0 < x < 30.0:
            # Scale: a tick every two pixels, longer every four.
            if int(x) % 2 == 0 and (y < 22.0 or int(x) % 4 == 0):
                return (0.0, 0.0, 0.0)
        return c

    def shade(x, y):
        c = caliper(x, y)
        if c is None:
            c = cog(x, y)
        if c is None:
            return 0.0, 0.0, 0.0, 0.0
        return c[0], c[1], c[2], 1.0

    return shade, [body, outline, (0, 0, 0), (255, 255, 255)]


def badge_rows():
    """16 x 16 raised brownish-red badge with a white exclamation mark."""
    base = hexrgb("7D5656")
    cx = cy = 8.0
    radius = 7.75

    def mark(x, y):
        # Tapered stroke and a round dot.
        if 2.6 < y < 9.6:
            half = 1.35 - 0.45 * (y - 2.6) / 7.0
            if abs(x - 8.0) < half:
                return True
        return math.hypot(x - 8.0, y - 12.0) < 1.3

    def shade(x, y):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        if r > radius:
            return 0.0, 0.0, 0.0, 0.0
        u = (dx + dy) * SQRT_HALF / max(r, 1e-6)
        # Dome: lighter toward the upper left, darker toward the lower right.
        g = clamp(-(dx + dy) * SQRT_HALF / radius, -1.0, 1.0)
        c = mix(base, (170, 128, 128), smooth(0.0, 1.0, g)) if g > 0 else mix(base, (74, 44, 44), smooth(0.0, 1.0, -g))
        # Raised rim: a bright upper-left edge, a dark lower-right edge.
        rim = smooth(radius - 2.0, radius - 0.9, r)
        c = mix(c, (196, 156, 156) if u < 0 else (60, 34, 34), rim * abs(u) * 0.8)
        c = mix(c, (52, 28, 28), smooth(radius - 0.9, radius - 0.2, r))
        # Gloss over the top half.
        gl = math.exp(-((x - 7.0) ** 2 / 9.0 + (y - 4.2) ** 2 / 3.2))
        c = mix(c, (230, 200, 200), 0.35 * gl)
        if mark(x, y):
            c = mix((255, 255, 255), (232, 224, 224), smooth(4.0, 13.0, y))
            if y < 4.0 and abs(x - 8.0) < 1.0:
                c = (255.0, 255.0, 255.0)
        elif mark(x - 0.8, y - 0.8):
            c = mix(c, (40, 20, 20), 0.6)
        return c[0], c[1], c[2], 1.0

    return render(16, 16, shade, ss=8), [base, (255, 255, 255)]


def segment_rows():
    dark = (0x48, 0x48, 0x48)
    rows = []
    for y in range(8):
        rows.append([dark if 1 <= x <= 6 and 1 <= y <= 6 else None for x in range(8)])
    return rows


# ------------------------------------------------------------- XPM output

def to_xpm(rows):
    """XPM lines for rows of int colours (None = transparent)."""
    height, width = len(rows), len(rows[0])
    colours = []
    has_none = any(c is None for row in rows for c in row)
    for row in rows:
        for c in row:
            if c is not None and c not in colours:
                colours.append(c)
    # Darkest first, so related shades sit together in the table.
    colours.sort(key=lambda c: (sum(c), c))
    total = len(colours) + (1 if has_none else 0)
    cpp = 1 if total <= len(KEYS) else 2
    if cpp == 1:
        keys = list(KEYS)
    else:
        keys = [a + b for a in KEYS for b in KEYS]
    key_of = {}
    lines = ["%d %d %d %d" % (width, height, total, cpp)]
    k = 0
    if has_none:
        key_of[None] = keys[0]
        lines.append("%s c None" % keys[0])
        k = 1
    for c in colours:
        key_of[c] = keys[k]
        lines.append("%s c #%02X%02X%02X" % ((keys[k],) + c))
        k += 1
    for row in rows:
        lines.append("".join(key_of[c] for c in row))
    return lines


def c_array(name, lines, what):
    out = ["// %s" % what, "const char *const %s[] = {" % name]
    for i, line in enumerate(lines):
        out.append('    "%s"%s' % (line, "," if i + 1 < len(lines) else ""))
    out.append("};")
    return "\n".join(out)


def count_colours(rows):
    return len({c for row in rows for c in row if c is not None})


# ----------------------------------------------------------- PNG previews

def write_png(path, rows, scale):
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for y in range(height * scale):
        raw.append(0)
        for x in range(width * scale):
            c = rows[y // scale][x // scale]
            if c is None:
                checker = ((x // 4) + (y // 4)) % 2
                c = (204, 204, 204) if checker else (255, 255, 255)
            raw += bytes(int(v) for v in c)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width * scale, height * scale, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ------------------------------------------------------------------ main

HEAD = """\
// Generated by images/makeimages.py: change the drawing there and run it again.
#include "builtinimages.h"

#include <QPixmap>

// The pictures are drawn row by row, one string a row.
// clang-format off
"""

TAIL = """// clang-format on

QPixmap programIcon()
{
    return QPixmap(programIconImage);
}
"""


def main(argv):
    preview = None
    if len(argv) == 3 and argv[1] == "--preview":
        preview = argv[2]
    elif len(argv) != 1:
        sys.exit(__doc__)

    icon, icon_pins = icon_rows()
    badge, badge_pins = badge_rows()
    images = [
        ("programIconImage", reduce_to(icon, 16, icon_pins), 17,
         "Window icon: a blue cog wheel with a caliper."),
        ("lightOffImage", reduce_to(lamp_rows(False), 174), 174,
         "Connection light while no client is connected."),
        ("lightOnImage", reduce_to(lamp_rows(True), 214), 214,
         "Connection light while a client is connected."),
        ("rejectImage", reduce_to(badge, 36, badge_pins), 37,
         "Shown once a line was not recognised."),
        ("segmentImage", segment_rows(), 2,
         "One cell of an activity bar: 6 x 6 dark pixels in a clear border."),
    ]
    parts = [HEAD]
    for name, rows, total, what in images:
        lines = to_xpm(rows)
        if int(lines[0].split()[2]) != total:
            sys.exit("%s: %s colours, wanted %d" % (name, lines[0], total))
        parts.append(c_array(name, lines, what))
        if preview:
            os.makedirs(preview, exist_ok=True)
            write_png(os.path.join(preview, name + ".png"), rows, 16)
        print("%-18s %s" % (name, lines[0]))
    with open(OUTPUT, "w", newline="\n") as f:
        f.write("\n".join(parts[:1]) + "\n" + "\n\n".join(parts[1:]) + "\n" + TAIL)


if __name__ == "__main__":
    main(sys.argv)
