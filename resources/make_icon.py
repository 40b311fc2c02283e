#!/usr/bin/env python3
"""Writes installer.ico: icon group 101 of the installer, three 8-bit images (16, 32, 48 px).

The picture is a package box with a downward arrow, drawn from the same shapes at every size.
Run from any folder: python3 make_icon.py [output path]
"""
import struct
import sys
from pathlib import Path

# Palette (index -> RGB). Index 0 is the transparent background (masked by the AND bitmap).
PALETTE = {
    0: (0, 0, 0),
    1: (32, 32, 32),      # outline
    2: (196, 142, 74),    # box front
    3: (226, 180, 112),   # box top
    4: (150, 100, 48),    # box side
    5: (40, 110, 210),    # arrow
    6: (255, 255, 255),   # arrow highlight
}


def pixel(u, v):
    """Colour index at normalised coordinates u (left to right), v (top to bottom), both 0..1."""
    # Arrow above and into the box.
    if 0.42 <= u <= 0.58 and 0.04 <= v <= 0.42:
        return 6 if u < 0.46 else 5
    if 0.24 <= v <= 0.56 and abs(u - 0.5) <= (0.56 - v) * 0.9 and v >= 0.36:
        return 5
    # Box: top face, front face, side face, with an outline.
    top = 0.46
    bottom = 0.94
    left, right = 0.10, 0.90
    if left <= u <= right and top <= v <= bottom:
        edge = min(u - left, right - u, v - top, bottom - v)
        if edge < 0.045:
            return 1
        if v < top + 0.14:
            return 3
        if u > 0.72:
            return 4
        return 2
    return 0


def image(size):
    pixels = [[pixel((x + 0.5) / size, (y + 0.5) / size) for x in range(size)] for y in range(size)]
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    palette = b"".join(struct.pack("BBBB", *reversed(PALETTE.get(i, (0, 0, 0))), 0) for i in range(256))
    row_bytes = (size + 3) & ~3
    xor = b""
    for y in reversed(range(size)):  # bottom-up rows
        row = bytes(pixels[y])
        xor += row + b"\0" * (row_bytes - size)
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = b""
    for y in reversed(range(size)):
        bits = 0
        row = bytearray(mask_row_bytes)
        for x in range(size):
            if pixels[y][x] == 0:  # transparent
                row[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(row)
    return header + palette + xor + mask


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("installer.ico")
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(img), offset)
        offset += len(img)
    data += b"".join(images)
    out.write_bytes(data)


if __name__ == "__main__":
    main()
