#!/usr/bin/env python3
"""Draws the program's mark (a dark pad with a screen, two knobs and six keys) as the web UI's
PNG and ICO files. Plain Python, no imaging library: 4x4 supersampled shapes. Output is
committed; run again only to change the artwork."""
import struct
import sys
import zlib
from pathlib import Path

# Shapes on a 256-unit square: (kind, x0, y0, x1, y1, radius, rgba)
SHAPES = [
    ("rr", 12, 28, 244, 228, 34, (0x2D, 0x32, 0x3B, 255)),   # pad body
    ("rr", 30, 46, 176, 142, 10, (0x08, 0x09, 0x0B, 255)),   # bezel
    ("rr", 38, 54, 168, 134, 4, (0x00, 0x00, 0x00, 255)),    # screen
    ("rr", 50, 66, 132, 84, 4, (0xD6, 0x24, 0x6E, 255)),     # magenta bar
    ("rr", 50, 96, 156, 106, 4, (0x6B, 0x72, 0x80, 255)),    # grey line
    ("rr", 50, 114, 120, 124, 4, (0x6B, 0x72, 0x80, 255)),   # grey line
    ("ci", 212, 72, 0, 0, 19, (0x4A, 0x52, 0x60, 255)),      # knob
    ("ci", 212, 118, 0, 0, 19, (0x4A, 0x52, 0x60, 255)),     # knob
    ("rr", 210, 55, 214, 66, 2, (0xFF, 0xFF, 0xFF, 230)),    # pointer
    ("rr", 210, 101, 214, 112, 2, (0xFF, 0xFF, 0xFF, 230)),  # pointer
] + [
    ("rr", 30 + i * 34, 164, 30 + i * 34 + 28, 206, 6, (0xD8, 0xDC, 0xE2, 255)) for i in range(6)
]


def inside(kind, x0, y0, x1, y1, r, px, py):
    if kind == "ci":
        return (px - x0) ** 2 + (py - y0) ** 2 <= r * r
    if px < x0 or px > x1 or py < y0 or py > y1:
        return False
    cx = min(max(px, x0 + r), x1 - r)
    cy = min(max(py, y0 + r), y1 - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render(size):
    ss = 4
    scale = 256.0 / size
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    px = (x + (sx + 0.5) / ss) * scale
                    py = (y + (sy + 0.5) / ss) * scale
                    c = (0, 0, 0, 0)
                    for kind, x0, y0, x1, y1, r, rgba in SHAPES:
                        if inside(kind, x0, y0, x1, y1, r, px, py):
                            a = rgba[3] / 255.0
                            c = tuple(rgba[i] * a + c[i] * (1 - a) for i in range(3)) + (
                                255 * a + c[3] * (1 - a),)
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            n = ss * ss
            alpha = acc[3] / n
            rgb = [acc[i] / acc[3] if acc[3] else 0 for i in range(3)]
            row += bytes(int(round(v)) for v in rgb) + bytes([int(round(alpha))])
        rows.append(bytes(row))
    return rows


def png(rows, size):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    dirs, blobs = b"", b""
    for size, data in images:
        dirs += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + dirs + blobs


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "web" / "img")
    out.mkdir(parents=True, exist_ok=True)
    pngs = {s: png(render(s), s) for s in (16, 24, 32, 48, 64, 128, 256)}
    (out / "studio-64.png").write_bytes(pngs[64])
    (out / "studio.png").write_bytes(pngs[256])
    (out / "studio.ico").write_bytes(ico(sorted(pngs.items())))


if __name__ == "__main__":
    main()
