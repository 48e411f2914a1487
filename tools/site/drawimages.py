#!/usr/bin/env python3
"""Draws the site's small images (GIFs and the favicon) into a site folder.

Usage: drawimages.py DOCUMENTS   (the site's folder site/documents)

The pictures are drawn here from simple shapes, so the site carries no
image from elsewhere. Each GIF has four colours, the first transparent, and
is stored with a clear code after every two pixels: the codes stay three
bits wide, which keeps the writer a few lines long at the cost of a few
bytes.
"""
import math
import os
import struct
import sys

SLATE = (0x3B, 0x55, 0x70)
LIGHT = (0xE9, 0xEE, 0xF3)
RED = (0xC0, 0x39, 0x2B)
GREEN = (0x2E, 0x8B, 0x57)
AMBER = (0xE0, 0x8A, 0x1E)
BLUE = (0x1F, 0x5F, 0x99)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0] * w for _ in range(h)]

    def dot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c, fill=True):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if fill or x in (x0, x1) or y in (y0, y1):
                    self.dot(x, y, c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.dot(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def ring(self, cx, cy, r, c, fill=False):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x - cx, y - cy)
                if d <= r + 0.5 and (fill or d >= r - 0.7):
                    self.dot(x, y, c)

    def star(self, cx, cy, r, c, fill):
        pts = []
        for k in range(10):
            a = -math.pi / 2 + k * math.pi / 5
            rr = r if k % 2 == 0 else r * 0.45
            pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
        for y in range(self.h):
            for x in range(self.w):
                inside = False
                j = len(pts) - 1
                for i in range(len(pts)):
                    (xi, yi), (xj, yj) = pts[i], pts[j]
                    if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                        inside = not inside
                    j = i
                if inside and fill:
                    self.dot(x, y, c)
        for i in range(len(pts)):
            (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % len(pts)]
            self.line(round(x0), round(y0), round(x1), round(y1), c)


def gif(canvas, colours):
    """A GIF89a of the canvas: colour 0 transparent, colours 1 to 3 given."""
    palette = [(0xFF, 0xFF, 0xFF)] + list(colours)
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", canvas.w, canvas.h, 0x81, 0, 0)
    for rgb in palette:
        out += bytes(rgb)
    out += b"\x21\xF9\x04\x01\x00\x00\x00\x00"
    out += b"\x2C" + struct.pack("<HHHHB", 0, 0, canvas.w, canvas.h, 0)
    pixels = [c for row in canvas.px for c in row]
    codes = []
    for i in range(0, len(pixels), 2):
        codes.append(4)
        codes.extend(pixels[i:i + 2])
    codes.append(5)
    bits, nbits, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 3
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    out.append(2)
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3B"
    return bytes(out)


def ico(canvas, colours):
    """A 16 by 16 icon of the canvas: one 32-bit image with its mask."""
    palette = [None] + list(colours)
    rows = bytearray()
    for y in reversed(range(canvas.h)):
        for x in range(canvas.w):
            c = canvas.px[y][x]
            rows += bytes([0, 0, 0, 0]) if c == 0 else bytes(reversed(palette[c])) + b"\xFF"
    mask = bytearray()
    for y in reversed(range(canvas.h)):
        bits = 0
        for x in range(canvas.w):
            bits = bits << 1 | (1 if canvas.px[y][x] == 0 else 0)
        mask += struct.pack(">H", bits) + b"\x00\x00"
    header = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h * 2, 1, 32, 0, len(rows) + len(mask), 0, 0, 0, 0)
    image = header + rows + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", canvas.w, canvas.h, 0, 0, 1, 32, len(image),
                                                      22) + image


def handset(c, colour):
    c.line(4, 3, 7, 3, colour)
    c.rect(3, 3, 5, 5, colour)
    c.line(5, 6, 10, 11, colour)
    c.line(6, 6, 11, 11, colour)
    c.rect(11, 10, 13, 12, colour)
    c.line(11, 12, 14, 12, colour)


def phone():
    c = Canvas(20, 15)
    handset(c, 1)
    c.line(15, 3, 17, 5, 2)
    c.line(14, 1, 18, 5, 2)
    return c


def house():
    c = Canvas(20, 15)
    c.line(3, 7, 10, 1, 1)
    c.line(10, 1, 17, 7, 1)
    c.rect(5, 7, 15, 13, 1, fill=False)
    c.rect(9, 9, 11, 13, 2)
    return c


def distance():
    c = Canvas(20, 15)
    c.ring(4, 10, 2, 1, fill=True)
    c.ring(16, 10, 2, 2, fill=True)
    for x in range(4, 17):
        c.dot(x, round(10 - 7 * math.sin(math.pi * (x - 4) / 12)), 1)
    return c


def note():
    c = Canvas(20, 15)
    c.rect(5, 1, 14, 13, 3)
    c.rect(5, 1, 14, 13, 1, fill=False)
    for y in (4, 7, 10):
        c.line(7, y, 12, y, 1)
    c.line(13, 13, 17, 9, 2)
    return c


def noentry(colour, slash):
    c = Canvas(20, 15)
    c.ring(10, 7, 6, colour)
    if slash:
        c.line(6, 3, 14, 11, colour)
    else:
        c.line(7, 7, 9, 9, colour)
        c.line(9, 9, 13, 4, colour)
    return c


def nis(ok):
    c = Canvas(20, 15)
    handset(c, 1)
    if ok:
        c.line(13, 4, 15, 6, 2)
        c.line(15, 6, 18, 1, 2)
    else:
        c.line(13, 1, 18, 6, 2)
        c.line(13, 6, 18, 1, 2)
    return c


def star(fill):
    c = Canvas(20, 15)
    c.star(10, 8, 7, 2, fill)
    return c


def zoom():
    c = Canvas(10, 10)
    c.ring(4, 4, 3, 1)
    c.line(6, 6, 9, 9, 1)
    c.line(6, 7, 8, 9, 1)
    return c


def logo(size):
    c = Canvas(size, size)
    c.rect(0, 0, size - 1, size - 1, 1)
    for (x, y) in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
        c.dot(x, y, 0)
    t = size // 8
    c.rect(2 * t, 2 * t, size - 2 * t - 1, 3 * t - 1, 3)
    c.rect(size // 2 - t // 2 - 1, 2 * t, size // 2 + t // 2, size - 2 * t - 1, 3)
    c.rect(size - 3 * t, size - 3 * t, size - 2 * t - 1, size - 2 * t - 1, 2)
    return c


def advert(mark):
    """The advert frame's pictures: the logo with a mark of the page."""
    c = logo(48)
    if mark == "ring":
        c.ring(36, 36, 7, 2, True)
    elif mark == "star":
        c.star(36, 36, 8, 2, True)
    return c


IMAGES = [
    ("images/phone.gif", phone, (SLATE, GREEN, LIGHT)),
    ("images/local.gif", house, (SLATE, GREEN, LIGHT)),
    ("images/longd2.gif", distance, (SLATE, AMBER, LIGHT)),
    ("images/note1.gif", note, (SLATE, BLUE, LIGHT)),
    ("images/dnc.gif", lambda: noentry(2, True), (SLATE, RED, LIGHT)),
    ("images/undnc.gif", lambda: noentry(2, False), (SLATE, GREEN, LIGHT)),
    ("images/nis.gif", lambda: nis(False), (SLATE, RED, LIGHT)),
    ("images/unnis.gif", lambda: nis(True), (SLATE, GREEN, LIGHT)),
    ("images/mark.gif", lambda: star(False), (SLATE, AMBER, LIGHT)),
    ("images/unmark.gif", lambda: star(True), (SLATE, AMBER, LIGHT)),
    ("images/zoom.gif", zoom, (SLATE, BLUE, LIGHT)),
    ("default/images/tolvaneicon.gif", lambda: logo(32), (SLATE, AMBER, LIGHT)),
    # Served from the advert depot, which the site tool makes of this folder.
    ("adverts/adimages/advert1.gif", lambda: advert("ring"), (SLATE, GREEN, LIGHT)),
    ("adverts/adimages/advert2.gif", lambda: advert("star"), (SLATE, AMBER, LIGHT)),
    ("adverts/adimages/noadvert.gif", lambda: advert(None), (SLATE, BLUE, LIGHT)),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: drawimages.py DOCUMENTS")
    site = sys.argv[1]
    for name, draw, colours in IMAGES:
        os.makedirs(os.path.dirname(os.path.join(site, name)), exist_ok=True)
        with open(os.path.join(site, name), "wb") as f:
            f.write(gif(draw(), colours))
    with open(os.path.join(site, "images/favicon.ico"), "wb") as f:
        f.write(ico(logo(16), (SLATE, AMBER, LIGHT)))


if __name__ == "__main__":
    main()
