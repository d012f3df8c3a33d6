#!/usr/bin/env python3
"""Draws Velmora's application icons (icons/*.png) without any imaging library:
a rounded violet square with a white chevron and underscore, the prompt mark of a workbench."""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")


def png(width, height, rgba_rows):
    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def coverage(size, fx, fy):
    """1.0 inside the shape, 0.0 outside, for a point in unit coordinates (0..1)."""
    r = 0.2  # corner radius
    cx = min(max(fx, r), 1 - r)
    cy = min(max(fy, r), 1 - r)
    return 1.0 if (fx - cx) ** 2 + (fy - cy) ** 2 <= r * r else 0.0


def on_line(px, py, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    qx, qy = ax + t * dx, ay + t * dy
    return (px - qx) ** 2 + (py - qy) ** 2 <= half_width * half_width


def draw(size):
    ss = 4  # supersampling per axis
    rows = []
    top, bottom = (124, 58, 237), (79, 70, 229)
    for y in range(size):
        row = []
        for x in range(size):
            bg = fg = 0
            for sy in range(ss):
                for sx in range(ss):
                    fx = (x + (sx + 0.5) / ss) / size
                    fy = (y + (sy + 0.5) / ss) / size
                    if not coverage(size, fx, fy):
                        continue
                    bg += 1
                    w = 0.055
                    if (on_line(fx, fy, 0.28, 0.30, 0.50, 0.50, w) or on_line(fx, fy, 0.50, 0.50, 0.28, 0.70, w)
                            or on_line(fx, fy, 0.56, 0.70, 0.74, 0.70, w)):
                        fg += 1
            n = ss * ss
            if bg == 0:
                row += [0, 0, 0, 0]
                continue
            t = y / max(size - 1, 1)
            base = [round(top[i] * (1 - t) + bottom[i] * t) for i in range(3)]
            a = fg / bg
            color = [round(base[i] * (1 - a) + 255 * a) for i in range(3)]
            row += color + [round(255 * bg / n)]
        rows.append(row)
    return png(size, size, rows)


if __name__ == "__main__":
    os.makedirs(ROOT, exist_ok=True)
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)):
        with open(os.path.join(ROOT, name), "wb") as f:
            f.write(draw(size))
