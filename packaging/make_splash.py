#!/usr/bin/env python3
"""Draws the splash of the toolkit's own setup: the launcher's icon
(resources/make_icon.py) three times its size on white, at the left of a
320 x 160 bitmap, leaving the top for the splash title and the lower right
for its text. Written as an uncompressed bottom-up 24-bit .bmp.

    make_splash.py OUTPUT.bmp"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources"))
import make_icon  # noqa: E402

WIDTH, HEIGHT, SCALE = 320, 160, 3
LEFT, TOP = 16, 40
WHITE = (255, 255, 255)


def pixels():
    """Rows top to bottom of (red, green, blue)."""
    rows = [[WHITE] * WIDTH for _ in range(HEIGHT)]
    for y, row in enumerate(make_icon.draw()):
        for x, index in enumerate(row):
            if index is None:
                continue
            for dy in range(SCALE):
                for dx in range(SCALE):
                    rows[TOP + y * SCALE + dy][LEFT + x * SCALE + dx] = make_icon.PALETTE[index]
    return rows


def bmp_bytes(rows):
    stride = (WIDTH * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(rows):
        line = b"".join(struct.pack("<BBB", b, g, r) for (r, g, b) in row)
        body += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return header + info + bytes(body)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(bmp_bytes(pixels()))
