#!/usr/bin/env python3
"""Draws the application icon (a copper disc with a white crescent and a finch's
eye) at every size the icon group carries, and packs the PNGs into app.ico.
Run it after changing the drawing; its output is committed."""
import math
import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]
HERE = os.path.dirname(os.path.abspath(__file__))


def coverage(size, inside, samples=4):
    """Anti-aliased coverage grid of a shape given as inside(x, y) in unit space."""
    grid = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    hits += inside(x, y)
            row.append(hits / (samples * samples))
        grid.append(row)
    return grid


def disc(x, y):
    return (x - 0.5) ** 2 + (y - 0.5) ** 2 <= 0.47 ** 2


def crescent(x, y):
    outer = (x - 0.5) ** 2 + (y - 0.52) ** 2 <= 0.30 ** 2
    inner = (x - 0.62) ** 2 + (y - 0.44) ** 2 <= 0.26 ** 2
    return outer and not inner


def eye(x, y):
    return (x - 0.64) ** 2 + (y - 0.36) ** 2 <= 0.055 ** 2


def pixels(size):
    d, c, e = coverage(size, disc), coverage(size, crescent), coverage(size, eye)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            shade = 1.0 - 0.35 * (py / size)
            base = (int(0xC8 * shade), int(0x7A * shade), int(0x3E * shade))
            white = max(c[py][px], e[py][px])
            rgb = [round(b * (1 - white) + 255 * white) for b in base]
            row += bytes(rgb + [round(255 * d[py][px])])
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\x00" + row for row in pixels(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    images = []
    for size in SIZES:
        data = png(size)
        with open(os.path.join(HERE, "icon", f"app-{size}.png"), "wb") as f:
            f.write(data)
        images.append((size, data))
    offset = 6 + 16 * len(images)
    directory, blobs = b"", b""
    for size, data in images:
        edge = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    with open(os.path.join(HERE, "app.ico"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + directory + blobs)


if __name__ == "__main__":
    main()
