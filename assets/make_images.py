#!/usr/bin/env python3
"""Draws the customer window's built-in images: the 64 x 64 window and
menu-bar icon (icon.png) and the 206 x 48 logo for the dark header (logo.png).

Shapes are thick strokes (segments and arcs) rendered with analytic
anti-aliasing; the PNGs are written with zlib only. Run it again after a
change: python3 assets/make_images.py
"""
import math
import os
import struct
import zlib

ORANGE = (0xF3, 0x75, 0x1E)
WHITE = (0xFF, 0xFF, 0xFF)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def arc_dist(px, py, cx, cy, r, a0, a1):
    """Distance to the arc from angle a0 to a1 (degrees, counter-clockwise
    on screen, 0 = right, 90 = up)."""
    ang = math.degrees(math.atan2(cy - py, px - cx)) % 360
    lo, hi = a0 % 360, (a0 % 360) + ((a1 - a0) % 360 or 360)
    if lo <= ang <= hi or lo <= ang + 360 <= hi:
        return abs(math.hypot(px - cx, py - cy) - r)
    ends = [(cx + r * math.cos(math.radians(a)), cy - r * math.sin(math.radians(a))) for a in (a0, a1)]
    return min(math.hypot(px - ex, py - ey) for ex, ey in ends)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0.0)] * w for _ in range(h)]

    def blend(self, x, y, rgb, a):
        if a <= 0:
            return
        r0, g0, b0, a0 = self.px[y][x]
        out = a + a0 * (1 - a)
        mix = lambda c, c0: (c * a + c0 * a0 * (1 - a)) / out if out else 0
        self.px[y][x] = (mix(rgb[0], r0), mix(rgb[1], g0), mix(rgb[2], b0), out)

    def stroke(self, shapes, width, rgb):
        """Draws the union of strokes: coverage from the nearest shape."""
        half = width / 2
        for y in range(self.h):
            for x in range(self.w):
                cx, cy = x + 0.5, y + 0.5
                d = min(s(cx, cy) for s in shapes)
                self.blend(x, y, rgb, max(0.0, min(1.0, half - d + 0.5)))

    def fill(self, inside_dist, rgb):
        """inside_dist(x, y) is the signed distance, negative inside."""
        for y in range(self.h):
            for x in range(self.w):
                d = inside_dist(x + 0.5, y + 0.5)
                self.blend(x, y, rgb, max(0.0, min(1.0, 0.5 - d)))

    def png(self, path):
        raw = bytearray()
        for row in self.px:
            raw.append(0)
            for r, g, b, a in row:
                raw += bytes((round(r), round(g), round(b), round(a * 255)))
        chunk = lambda tag, data: struct.pack(">I", len(data)) + tag + data + struct.pack(
            ">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
        data = b"\x89PNG\r\n\x1a\n"
        data += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        data += chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(data)


def rounded_square(x0, y0, size, radius):
    def d(px, py):
        qx = abs(px - (x0 + size / 2)) - (size / 2 - radius)
        qy = abs(py - (y0 + size / 2)) - (size / 2 - radius)
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius
    return d


def seg(ax, ay, bx, by):
    return lambda x, y: seg_dist(x, y, ax, ay, bx, by)


def arc(cx, cy, r, a0, a1):
    return lambda x, y: arc_dist(x, y, cx, cy, r, a0, a1)


def mark(c, x0, y0, size):
    """The product mark: an orange rounded square with a white V and a
    small signal arc above it."""
    c.fill(rounded_square(x0, y0, size, size * 0.24), ORANGE)
    s = size / 64
    v = [seg(x0 + 18 * s, y0 + 22 * s, x0 + 32 * s, y0 + 48 * s),
         seg(x0 + 32 * s, y0 + 48 * s, x0 + 46 * s, y0 + 22 * s)]
    c.stroke(v, 7 * s, WHITE)
    c.stroke([arc(x0 + 32 * s, y0 + 30 * s, 17 * s, 55, 125)], 4 * s, WHITE)


def word(c, x, base, rgb):
    """Lower-case "velmar" from strokes: x-height 20, stroke 4."""
    top, mid = base - 20, base - 10
    shapes = []
    # v
    shapes += [seg(x, top, x + 8, base), seg(x + 8, base, x + 16, top)]
    x += 22
    # e
    shapes += [seg(x, mid, x + 20, mid), arc(x + 10, mid, 10, 0, 320)]
    x += 27
    # l
    shapes += [seg(x, base - 30, x, base)]
    x += 8
    # m
    shapes += [seg(x, top, x, base), arc(x + 7, mid - 2, 7, 0, 180), seg(x + 14, mid - 2, x + 14, base),
               arc(x + 21, mid - 2, 7, 0, 180), seg(x + 28, mid - 2, x + 28, base)]
    x += 36
    # a
    shapes += [arc(x + 10, mid, 10, 0, 360), seg(x + 20, top, x + 20, base)]
    x += 28
    # r
    shapes += [seg(x, top, x, base), arc(x + 10, mid, 10, 80, 180)]
    c.stroke(shapes, 4, rgb)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    icon = Canvas(64, 64)
    mark(icon, 0, 0, 64)
    icon.png(os.path.join(here, "icon.png"))

    logo = Canvas(206, 48)
    mark(logo, 4, 4, 40)
    word(logo, 58, 36, WHITE)
    logo.png(os.path.join(here, "logo.png"))


if __name__ == "__main__":
    main()
