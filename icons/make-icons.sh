#!/usr/bin/env bash
# Regenerates the packaging icons from icon.svg (needs rsvg-convert and python3).
# The .ico holds 16-64 px as 32-bit bitmaps with a mask and 256 px as PNG, like a Windows
# icon group; the program embeds it as its window icon.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 128 256; do rsvg-convert -w $s -h $s icon.svg -o "$tmp/$s.png"; done
cp "$tmp/32.png" 32x32.png; cp "$tmp/128.png" 128x128.png; cp "$tmp/256.png" 128x128@2x.png
python3 - "$tmp" <<'PY'
import struct, sys, zlib
tmp = sys.argv[1]

def read_png_rgba(path):
    data = open(path, 'rb').read()
    pos, chunks = 8, {}
    idat = b''
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
        if kind == b'IDAT': idat += body
        pos += 12 + n
    assert depth == 8 and ctype == 6, 'expects 8-bit RGBA'
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0; b = prev[i]; c = prev[i - 4] if i >= 4 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line)); prev = line
    return w, h, rows

def dib(path):
    w, h, rows = read_png_rgba(path)
    colour, mask_row = b'', ((w + 31) // 32) * 4
    mask = b''
    for row in reversed(rows):
        colour += b''.join(bytes((row[x*4+2], row[x*4+1], row[x*4], row[x*4+3])) for x in range(w))
        bits = bytearray(mask_row)
        for x in range(w):
            if row[x*4+3] == 0: bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask

images = [(s, dib(f'{tmp}/{s}.png')) for s in (16, 24, 32, 48, 64)]
images.append((256, open(f'{tmp}/256.png', 'rb').read()))
out = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
for s, blob in images:
    out += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(blob), offset)
    offset += len(blob)
out += b''.join(blob for _, blob in images)
open('icon.ico', 'wb').write(out)

# icon.icns: 128 and 256 px PNG entries.
entries = [(b'ic07', open(f'{tmp}/128.png', 'rb').read()), (b'ic08', open(f'{tmp}/256.png', 'rb').read())]
body = b''.join(k + struct.pack('>I', 8 + len(d)) + d for k, d in entries)
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', 8 + len(body)) + body)
PY
