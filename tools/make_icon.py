#!/usr/bin/env python3
"""Draws the application icon (a page with blacked-out lines on a rounded
navy tile) and writes resources/icons/app.ico with PNG images of several sizes.

Standard library only. Run from anywhere: python3 tools/make_icon.py
"""
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SUPERSAMPLE = 4

NAVY = (31, 58, 95)
PAGE = (250, 250, 247)
FOLD = (208, 214, 222)
TEXT = (150, 160, 172)
BAR = (20, 20, 24)
ACCENT = (224, 82, 82)


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(u, v):
    """Colour (r, g, b, a) at unit coordinates u, v in [0, 1)."""
    if not inside_rounded(u, v, 0.02, 0.02, 0.98, 0.98, 0.18):
        return (0, 0, 0, 0)
    # The page, with its top-right corner folded.
    px0, py0, px1, py1, fold = 0.24, 0.14, 0.76, 0.86, 0.14
    if px0 <= u <= px1 and py0 <= v <= py1:
        if u > px1 - fold and v < py0 + fold:
            if (u - (px1 - fold)) > (v - py0):
                return NAVY + (255,)
            return FOLD + (255,)
        # Lines of text: grey ones, and black bars over the personal data.
        rows = ((0.36, 0.30, 0.62, TEXT), (0.46, 0.30, 0.70, BAR), (0.56, 0.30, 0.56, TEXT),
                (0.66, 0.30, 0.66, BAR), (0.76, 0.30, 0.50, TEXT))
        for row_y, x0, x1, colour in rows:
            h = 0.045 if colour is BAR else 0.03
            if x0 <= u <= x1 and abs(v - row_y) <= h:
                return colour + (255,)
        if 0.58 <= u <= 0.70 and abs(v - 0.76) <= 0.03:
            return ACCENT + (255,)
        return PAGE + (255,)
    return NAVY + (255,)


def render(size):
    n = SUPERSAMPLE
    rows = []
    for y in range(size):
        row = bytearray([0])  # PNG filter type: none
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            if alpha:
                row += bytes((acc[0] // alpha, acc[1] // alpha, acc[2] // alpha, alpha // (n * n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data
                + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = os.path.join(root, "resources", "icons", "app.ico")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    data = ico([(s, render(s)) for s in SIZES])
    with open(target, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (target, len(data)))


if __name__ == "__main__":
    main()
