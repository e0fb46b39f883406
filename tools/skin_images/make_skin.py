#!/usr/bin/env python3
"""Draws the skin images of 3DEchora.exe: the dialog background (645x378 RGBA),
the banner of the main dialog (791x47 RGBA) and the application icon (16x16 and
32x32). Only the standard library: the PNG and ICO files are written by hand.

Remake the committed files with:
    python3 tools/skin_images/make_skin.py tool/skin

The look: a pale blue-grey field with faint rings spreading from the lower right
(sound leaving a speaker), light enough that the dialogs' black text stays
readable on it; the banner is a deep blue bar that fades out at both ends, with
a row of level bars and the name in a blocky pixel font.
"""
import math
import os
import struct
import sys
import zlib


def png(width, height, rgba):
    """rgba: list of rows, each a bytes-like of width*4."""
    raw = b"".join(b"\x00" + bytes(row) for row in rgba)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def mix(a, b, t):
    return a + (b - a) * t


def clamp8(v):
    return max(0, min(255, int(round(v))))


def background(width=645, height=378):
    cx, cy = width * 0.86, height * 0.80
    rows = []
    for y in range(height):
        row = bytearray()
        t = y / (height - 1)
        base = (mix(0xF2, 0xD6, t), mix(0xF5, 0xE2, t), mix(0xF9, 0xEE, t))
        for x in range(width):
            d = math.hypot(x - cx, y - cy)
            # Rings every 22 px, fading with distance; a smooth profile keeps
            # them soft instead of aliased.
            ring = 0.5 + 0.5 * math.cos(2 * math.pi * d / 22.0)
            strength = 0.10 * ring ** 6 * math.exp(-d / 260.0)
            r = mix(base[0], 0x3A, strength)
            g = mix(base[1], 0x6E, strength)
            b = mix(base[2], 0xA8, strength)
            row += bytes((clamp8(r), clamp8(g), clamp8(b), 255))
        rows.append(row)
    return width, height, rows


# A 5x7 pixel font for the banner's name.
GLYPHS = {
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    " ": ["00000"] * 7,
}


def banner(width=791, height=47):
    pixels = [[(0, 0, 0, 0)] * width for _ in range(height)]
    # The main dialog shows rows 5..40 of the banner (drawn at y = -5 into a
    # 22-unit control), so everything sits inside that band.
    top, bottom = 7, 39
    for y in range(height):
        for x in range(width):
            if y < top or y > bottom:
                continue
            edge = min(x, width - 1 - x)
            fade = min(1.0, edge / 90.0)
            t = x / (width - 1)
            r, g, b = mix(0x14, 0x1F, t), mix(0x2C, 0x6F, t), mix(0x5C, 0x9A, t)
            vertical = 1.0 - abs((y - (top + bottom) / 2) / ((bottom - top) / 2 + 1)) ** 4
            pixels[y][x] = (clamp8(r), clamp8(g), clamp8(b), clamp8(235 * fade * vertical))
    # Level bars on the right half.
    for i in range(38):
        x0 = 330 + i * 11
        level = 0.5 + 0.45 * math.sin(i * 0.55) * math.cos(i * 0.17)
        h = int(4 + level * 22)
        for y in range(bottom - 3 - h, bottom - 3):
            for x in range(x0, x0 + 7):
                if 0 <= x < width:
                    r, g, b, a = pixels[y][x]
                    k = 0.55
                    pixels[y][x] = (clamp8(mix(r, 0xCF, k)), clamp8(mix(g, 0xEA, k)), clamp8(mix(b, 0xFF, k)), a)
    # The name, 3 px per font pixel.
    text, scale = "3D ECHORA", 3
    x = 40
    y0 = (top + bottom) // 2 - (7 * scale) // 2
    for ch in text:
        glyph = GLYPHS[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            pixels[y0 + gy * scale + dy][x + gx * scale + dx] = (255, 255, 255, 255)
        x += 6 * scale
    rows = [bytes(v for p in row for v in p) for row in pixels]
    return width, height, rows


def icon_image(size):
    """A 32-bit BGRA DIB with its AND mask, as an ICO entry wants it."""
    c = (size - 1) / 2.0
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            d = math.hypot(x - c, y - c) / (size / 2.0)
            if d > 1.0:
                row.append((0, 0, 0, 0))
                continue
            ring = 0.5 + 0.5 * math.cos(d * math.pi * 4)
            r, g, b = mix(0x1F, 0xCF, ring * (1 - d)), mix(0x4F, 0xEA, ring * (1 - d)), mix(0x8A, 0xFF, ring * (1 - d))
            a = 255 if d < 0.92 else clamp8(255 * (1.0 - d) / 0.08)
            row.append((clamp8(r), clamp8(g), clamp8(b), a))
        pixels.append(row)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def ico(sizes=(32, 16)):
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tool/skin"
    os.makedirs(out, exist_ok=True)
    for name, (w, h, rows) in (("background.png", background()), ("banner.png", banner())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(w, h, rows))
    with open(os.path.join(out, "app.ico"), "wb") as f:
        f.write(ico())


if __name__ == "__main__":
    main()
