#!/usr/bin/env python3
"""Draws the console's window and menu-bar icon: a rounded teal square with a
white "V" and a small headset arc. Writes window_icon.rgba (32 x 32 RGBA, rows
top to bottom, 4,096 bytes) and icons/32x32.png and icons/128x128.png beside
this script. Run it again after changing the drawing."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def coverage(size, x, y):
    """Colour of pixel (x, y) in a size x size icon, as (r, g, b, a) floats."""
    s = size / 32.0
    px, py = (x + 0.5) / s, (y + 0.5) / s  # in 32-unit space
    # Rounded square, corner radius 7, 1 unit margin.
    def inside_rounded(u, v):
        lo, hi, r = 1.0, 31.0, 7.0
        cx = min(max(u, lo + r), hi - r)
        cy = min(max(v, lo + r), hi - r)
        return (u - cx) ** 2 + (v - cy) ** 2 <= r * r and lo <= u <= hi and lo <= v <= hi

    def dist_segment(u, v, ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(u - (ax + t * dx), v - (ay + t * dy))

    samples = 4
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(samples):
        for sx in range(samples):
            u = px + (sx + 0.5) / samples / s - 0.5 / s
            v = py + (sy + 0.5) / samples / s - 0.5 / s
            if not inside_rounded(u, v):
                continue
            # Teal gradient background, lighter at the top.
            t = (v - 1.0) / 30.0
            col = (0.05 + 0.04 * (1 - t), 0.52 + 0.12 * (1 - t), 0.58 + 0.1 * (1 - t))
            # The "V": two strokes meeting at the bottom.
            stroke = min(dist_segment(u, v, 9.0, 9.0, 16.0, 24.0),
                         dist_segment(u, v, 23.0, 9.0, 16.0, 24.0))
            # Headset arc over the V.
            arc = abs(math.hypot(u - 16.0, v - 13.0) - 10.5)
            on_arc = arc < 1.1 and v < 12.0
            if stroke < 2.1 or on_arc:
                col = (1.0, 1.0, 1.0)
            for i in range(3):
                acc[i] += col[i]
            acc[3] += 1.0
    n = samples * samples
    a = acc[3] / n
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(255 * acc[i] / acc[3])) for i in range(3)) + (int(round(255 * a)),)


def pixels(size):
    return bytes(c for y in range(size) for x in range(size) for c in coverage(size, x, y))


def png(size, rgba):
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    small = pixels(32)
    assert len(small) == 4096
    with open(os.path.join(HERE, "window_icon.rgba"), "wb") as f:
        f.write(small)
    os.makedirs(os.path.join(HERE, "icons"), exist_ok=True)
    with open(os.path.join(HERE, "icons", "32x32.png"), "wb") as f:
        f.write(png(32, small))
    with open(os.path.join(HERE, "icons", "128x128.png"), "wb") as f:
        f.write(png(128, pixels(128)))


if __name__ == "__main__":
    main()
