#!/usr/bin/env bash
# Renders icons/source/logo.svg into src/logo.png and the packaging icons of icons/.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3. The outputs are committed.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
svg="$root/icons/source/logo.svg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each size is rendered from the vector source, not scaled down from a large bitmap, so small sizes stay sharp.
render() { # size output
  rsvg-convert -w "$1" -h "$1" "$svg" -o "$work/raw.png"
  convert "$work/raw.png" -strip -interlace none -define png:bit-depth=8 -define png:color-type=6 "PNG32:$2"
}

for s in 16 24 32 48 64 128 256 512; do
  render "$s" "$work/$s.png"
done

cp "$work/128.png" "$root/src/logo.png"
cp "$work/32.png" "$root/icons/32x32.png"
cp "$work/128.png" "$root/icons/128x128.png"
cp "$work/256.png" "$root/icons/128x128@2x.png"

python3 - "$work" "$root/icons" <<'PY'
import struct, sys, os
work, out = sys.argv[1], sys.argv[2]
png = lambda s: open(os.path.join(work, f"{s}.png"), "rb").read()

# ICO: one directory entry per size, every image stored as PNG; 256 is written as 0 in the byte fields.
sizes = [16, 24, 32, 48, 64, 256]
blobs = [png(s) for s in sizes]
offset = 6 + 16 * len(sizes)
head = struct.pack("<HHH", 0, 1, len(sizes))
entries = b""
for s, b in zip(sizes, blobs):
    entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(b), offset)
    offset += len(b)
open(os.path.join(out, "icon.ico"), "wb").write(head + entries + b"".join(blobs))

# ICNS: PNG-carrying element types, big-endian lengths that include the 8-byte element header.
types = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]
body = b"".join(t + struct.pack(">I", 8 + len(png(s))) + png(s) for t, s in types)
open(os.path.join(out, "icon.icns"), "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY

echo "icons written"
