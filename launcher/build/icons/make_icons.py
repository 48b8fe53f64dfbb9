#!/usr/bin/python3
# Draws the application icon (a rounded square with a ringed emblem) and
# writes it as 8-bit RGBA, non-interlaced PNG at 256 and 1024 pixels.
# Run from this folder; the PNG files are committed beside it.
import math
import struct
import zlib


def chunk(kind, data):
    c = struct.pack(">I", len(data)) + kind + data
    return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pixel(x, y, n):
    # Coordinates in 0..1, pixel centres.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    # Rounded square, corner radius 0.18, edge antialiased over one pixel.
    r, m = 0.18, 0.04
    dx = max(abs(u - 0.5) - (0.5 - m - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - m - r), 0.0)
    d = math.hypot(dx, dy) - r
    a = min(max(0.5 - d * n, 0.0), 1.0)
    if a == 0.0:
        return (0, 0, 0, 0)
    # Night-blue gradient.
    top, bottom = (34, 58, 94), (12, 20, 40)
    col = [top[i] + (bottom[i] - top[i]) * v for i in range(3)]
    # Gold ring and a five-pointed star inside it.
    cx, cy = u - 0.5, v - 0.5
    rr = math.hypot(cx, cy)
    ring = 1.0 - min(abs(rr - 0.3) / 0.025, 1.0)
    ang = math.atan2(cy, cx) + math.pi / 2
    k = (ang % (2 * math.pi / 5)) / (2 * math.pi / 5)
    star_r = 0.1 + 0.12 * abs(1 - 2 * k) ** 1.6
    star = 1.0 if rr < star_r else max(0.0, 1.0 - (rr - star_r) * n)
    gold = (232, 190, 92)
    t = max(min(ring * 1.5, 1.0), min(star, 1.0))
    col = [col[i] * (1 - t) + gold[i] * t for i in range(3)]
    return (int(col[0]), int(col[1]), int(col[2]), int(a * 255))


def png(n):
    rows = bytearray()
    for y in range(n):
        rows.append(0)
        for x in range(n):
            rows.extend(pixel(x, y, n))
    ihdr = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


for size in (256, 1024):
    with open("corvanthile_%d.png" % size, "wb") as f:
        f.write(png(size))
