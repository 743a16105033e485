#!/usr/bin/env python3
"""Draws the launcher's icon, a setup box with a downward arrow, as a 32 x 32
16-colour .ico file."""
import struct
import sys

# The 16 colours of the standard Windows palette, as (blue, green, red, 0).
PALETTE = [
    (0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128),
    (128, 128, 0), (192, 192, 192), (128, 128, 128), (0, 0, 255), (0, 255, 0),
    (0, 255, 255), (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255),
]  # (red, green, blue)
BLACK, NAVY, GREEN, GRAY, LIGHT_GRAY, LIME, YELLOW, WHITE, OLIVE = 0, 4, 2, 8, 7, 10, 11, 15, 3
TRANSPARENT = None
SIZE = 32


def draw():
    """Rows top to bottom; None is transparent."""
    img = [[TRANSPARENT] * SIZE for _ in range(SIZE)]
    # The box: a yellow-brown carton with a dark outline, rows 14..30.
    for y in range(14, 31):
        for x in range(4, 28):
            edge = y in (14, 30) or x in (4, 27)
            img[y][x] = BLACK if edge else (OLIVE if y < 18 else YELLOW)
    for x in range(4, 28):
        img[18][x] = BLACK
    # A label on the carton.
    for y in range(22, 27):
        for x in range(10, 22):
            img[y][x] = WHITE if y not in (22, 26) and x not in (10, 21) else GRAY
    # The arrow: a green shaft and head pointing into the box.
    for y in range(1, 11):
        for x in range(13, 19):
            img[y][x] = BLACK if x in (13, 18) else LIME
    for i, y in enumerate(range(10, 17)):
        for x in range(9 + i, 23 - i):
            img[y][x] = BLACK if x in (9 + i, 22 - i) or y == 16 else LIME
    return img


def ico_bytes(img) -> bytes:
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bitmaps are stored bottom-up
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += bits.to_bytes(4, "big")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    image = header + colours + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(ico_bytes(draw()))
