#!/usr/bin/env python3
"""Writes the RGBA pixels of the square image of one size in an .ico file (PNG-stored), decoded by
ImageMagick: the reference the icon read back from the executable must match.
Usage: ico_entry_rgba.py ICO SIZE OUT"""
import struct
import subprocess
import sys

ico, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(ico, "rb").read()
_, kind, count = struct.unpack_from("<HHH", data, 0)
if kind != 1:
    sys.exit(f"{ico} is not an icon file")
for i in range(count):
    w, h, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    if (w or 256) == size and (h or 256) == size:
        image = data[offset:offset + length]
        break
else:
    sys.exit(f"{ico} has no {size}x{size} image")
if not image.startswith(b"\x89PNG"):
    sys.exit(f"the {size}x{size} image of {ico} is not stored as PNG")
rgba = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=image, capture_output=True,
                      check=True).stdout
if len(rgba) != size * size * 4:
    sys.exit(f"decoded {len(rgba)} bytes, expected {size * size * 4}")
open(out, "wb").write(rgba)
