#!/usr/bin/env python3
"""Writes a 32 x 32, 32-bit icon with a known pixel pattern (see icon_pixel in os_win32_test.cpp)."""
import struct
import sys

W = H = 32


def pixel(x, y):
    # (blue, green, red, alpha)
    return (x * 8, y * 8, 128, 255 if (x + y) % 2 else 96)


rows = []
for y in reversed(range(H)):  # DIB rows bottom-up
    rows.append(b"".join(struct.pack("4B", *pixel(x, y)) for x in range(W)))
xor = b"".join(rows)
and_mask = b"\x00" * (4 * H)  # 32 bits per row, all opaque
header = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
image = header + xor + and_mask
icon_dir = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", W, H, 0, 0, 1, 32, len(image), 6 + 16)
with open(sys.argv[1], "wb") as f:
    f.write(icon_dir + entry + image)
