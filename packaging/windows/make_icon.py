#!/usr/bin/env python3
"""Draws the program's icon and writes it as an .ico of 32-bit PNG images (256 to 16 px).

The artwork: a rounded teal square with a white ring, lit by a warm dot on its rim.
"""
import math
import struct
import sys
import zlib

SIZES = (256, 128, 64, 48, 32, 16)


def _coverage(distance):
    """How much of a pixel lies inside an edge `distance` pixels away (negative: inside)."""
    return max(0.0, min(1.0, 0.5 - distance))


def _rounded_square(x, y, size, radius):
    half = size / 2
    qx = abs(x - half) - (half - radius)
    qy = abs(y - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def _blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def draw(size):
    """RGBA rows of the icon at `size` pixels."""
    top, bottom = (20, 184, 166), (15, 94, 89)
    ring, glow = (255, 255, 255), (251, 191, 36)
    centre = size / 2
    outer, inner = size * 0.31, size * 0.19
    dot_x = centre + outer * math.cos(math.radians(-45)) * 0.87
    dot_y = centre + outer * math.sin(math.radians(-45)) * 0.87
    dot_r = size * 0.085
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            x, y = i + 0.5, j + 0.5
            shape = _coverage(_rounded_square(x, y, size, size * 0.22))
            colour = _blend(top, bottom, y / size)
            d = math.hypot(x - centre, y - centre)
            colour = _blend(colour, ring, _coverage(max(d - outer, inner - d)))
            colour = _blend(colour, glow, _coverage(math.hypot(x - dot_x, y - dot_y) - dot_r))
            row += bytes(round(c) for c in colour) + bytes([round(255 * shape)])
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in draw(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    count = len(images)
    out = struct.pack("<HHH", 0, 1, count)
    offset = 6 + 16 * count
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(ico([(size, png(size)) for size in SIZES]))


if __name__ == "__main__":
    main()
