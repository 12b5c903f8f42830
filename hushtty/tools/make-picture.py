#!/usr/bin/env python3
"""Draws the picture warp saver's built-in picture and writes it as a data module.

A lake at sunset: a starry sky over mountains, the sun low over the far range,
its glitter on the water, and pines on the near shore. The scene is rendered in
full colour, reduced to 253 colours by median cut, and written with the three
fixed palette entries 0 (black), 1 (white) and 255 (251, 251, 251).

usage: make-picture.py [-o hushtty/picture.cc] [--png preview.png] [--check]

Everything is computed from fixed seeds, so a new run writes the same file.
"""
import argparse
import math
import os
import struct
import sys
import zlib

W, H = 320, 200
HORIZON = 124
SUN_X, SUN_Y, SUN_R = 206.0, 74.0, 12.0
FIXED = {0: (0, 0, 0), 1: (255, 255, 255), 255: (251, 251, 251)}


def hash01(*ints):
    """A repeatable pseudo-random number in [0, 1) for integer coordinates."""
    h = 2166136261
    for v in ints:
        h ^= v & 0xFFFFFFFF
        h = (h * 16777619) & 0xFFFFFFFF
        h ^= h >> 13
        h = (h * 1274126177) & 0xFFFFFFFF
    return (h & 0xFFFFFF) / float(0x1000000)


def smooth(t):
    return t * t * (3 - 2 * t)


def noise1(x, seed):
    i = math.floor(x)
    f = smooth(x - i)
    return hash01(i, seed) * (1 - f) + hash01(i + 1, seed) * f


def fbm1(x, seed, octaves=5):
    total, amp, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amp * noise1(x * (2 ** o), seed + o)
        norm += amp
        amp *= 0.5
    return total / norm


def noise2(x, y, seed):
    i, j = math.floor(x), math.floor(y)
    fx, fy = smooth(x - i), smooth(y - j)
    a = hash01(i, j, seed)
    b = hash01(i + 1, j, seed)
    c = hash01(i, j + 1, seed)
    d = hash01(i + 1, j + 1, seed)
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy


def fbm2(x, y, seed, octaves=4):
    total, amp, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        s = 2 ** o
        total += amp * noise2(x * s, y * s, seed + 17 * o)
        norm += amp
        amp *= 0.5
    return total / norm


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def gradient(stops, t):
    t = max(0.0, min(1.0, t))
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


SKY = [(0.0, (8, 8, 34)), (0.3, (40, 26, 84)), (0.55, (118, 52, 118)),
       (0.78, (222, 100, 96)), (1.0, (255, 186, 112))]


def sky(x, y):
    t = y / HORIZON
    c = gradient(SKY, t)
    d = math.hypot(x - SUN_X, (y - SUN_Y) * 1.4)
    c = mix(c, (255, 214, 150), 0.85 * math.exp(-d / 46.0))
    # Clouds: long streaks, lit from below by the low sun.
    band = smooth(max(0.0, min(1.0, (y - 22) / 18.0))) * smooth(max(0.0, min(1.0, (88 - y) / 14.0)))
    density = fbm2(x / 70.0, y / 9.0, 11)
    cover = band * smooth(max(0.0, min(1.0, (density - 0.5) / 0.18)))
    if cover > 0:
        lit = math.exp(-abs(x - SUN_X) / 130.0) * (0.5 + 0.5 * (y / 88.0))
        cloud = mix((70, 40, 92), (255, 150, 118), lit)
        c = mix(c, cloud, cover * 0.9)
    # Stars fade out toward the glow of the horizon.
    if t < 0.5 and cover < 0.05:
        h = hash01(int(x), int(y), 5)
        if h < 0.006 * (1 - t / 0.5):
            return (251, 251, 251) if hash01(int(x), int(y), 6) < 0.5 else (255, 255, 255)
    return c


PEAKS = [(30, 26, 46), (92, 50, 62), (148, 30, 40), (250, 40, 52), (300, 30, 36)]


def far_ridge(x):
    top = max(h * max(0.0, 1 - abs(x - px) / w) for px, h, w in PEAKS)
    return 108 - top - 7 * fbm1(x / 12.0, 3, 3)


def near_ridge(x):
    return 100 + 16 * fbm1(x / 40.0 + 9.0, 41)


def mountains(x, y):
    """The colour of a mountain at (x, y), or None where there is sky."""
    near = near_ridge(x)
    if y >= near:
        depth = (y - near) / max(1.0, HORIZON - near)
        c = mix((34, 30, 58), (20, 22, 40), depth)
        return mix(c, (120, 70, 90), 0.25 * (1 - depth) * math.exp(-abs(x - SUN_X) / 80))
    far = far_ridge(x)
    if y >= far:
        slope = (far_ridge(x + 3) - far_ridge(x - 3)) / 6.0
        lit = 0.5 + 0.5 * max(-1.0, min(1.0, -slope * (1 if x < SUN_X else -1) * 1.5))
        c = mix((60, 42, 96), (150, 92, 130), lit)
        if y - far < 3 + 3 * hash01(int(x), 9) and far < 80:
            c = mix(c, (250, 206, 214), 0.7)  # snow on the high peaks
        haze = (y - far) / max(1.0, HORIZON - far)
        return mix(c, (210, 116, 112), 0.45 * haze)
    return None


def scene(x, y):
    c = mountains(x, y)
    if c is not None:
        return c
    d = math.hypot(x - SUN_X, y - SUN_Y)
    if d < SUN_R:
        return mix((255, 250, 226), (255, 206, 120), (d / SUN_R) ** 2)
    return sky(x, y)


def water(x, y):
    depth = (y - HORIZON) / (H - HORIZON)
    wave = math.sin(y * 1.3 + 4 * fbm2(x / 30.0, y / 4.0, 23)) * (1 + 5 * depth)
    rx = max(0.0, min(W - 1.0, x + wave))
    ry = 2 * HORIZON - y - 1
    c = scene(rx, max(0, ry))
    c = mix(c, (12, 18, 44), 0.35 + 0.3 * depth)
    ripple = fbm2(x / 24.0, y / 2.0, 29)
    c = tuple(v * (0.85 + 0.3 * ripple) for v in c)
    # The sun's glitter: a widening path of bright dashes under the sun.
    half = 6 + 40 * depth
    if abs(x - SUN_X) < half:
        edge = 1 - abs(x - SUN_X) / half
        if hash01(int(x) // 3, y, 31) < 0.45 * edge:
            c = mix(c, (255, 224, 160), 0.5 + 0.5 * edge)
    return c


def tree_cover(x, y, trees):
    for tx, base, height, width in trees:
        top = base - height
        if top <= y <= base:
            tier = ((y - top) % 7) / 7.0
            w = width * ((y - top) / height) * (0.6 + 0.4 * tier) + 0.6
            if abs(x - tx) <= w:
                return True
    return False


def shore_line(x):
    return 150 + x * 0.5 + 6 * fbm1(x / 20.0, 51) if x < 120 else H + 1


def make_trees():
    trees = []
    tx = 2.0
    k = 0
    while tx < 112:
        base = shore_line(tx) + 2
        height = 44 + 44 * hash01(k, 61) - tx * 0.25
        width = height * (0.16 + 0.05 * hash01(k, 62))
        trees.append((tx, base, height, width))
        tx += 7 + 9 * hash01(k, 63)
        k += 1
    return trees


def render():
    trees = make_trees()
    pixels = []
    for y in range(H):
        for x in range(W):
            if tree_cover(x, y, trees):
                c = (8, 12, 16)
            elif y >= shore_line(x):
                g = fbm2(x / 6.0, y / 6.0, 71)
                c = mix((10, 14, 14), (38, 34, 36), g)
            elif y < HORIZON:
                c = scene(x, y)
            else:
                c = water(x, y)
            pixels.append(tuple(int(max(0, min(255, round(v)))) for v in c))
    return pixels


def box_split_score(box):
    """The axis along which a box of colours is widest, and how worth splitting it is."""
    best = (0, 0)
    for axis in range(3):
        values = [p[axis] for p in box]
        score = (max(values) - min(values)) * math.sqrt(len(box))
        if score > best[0]:
            best = (score, axis)
    return best


def median_cut(pixels, boxes_wanted):
    boxes = [(box_split_score(pixels), list(pixels))]
    while len(boxes) < boxes_wanted:
        best = max(range(len(boxes)), key=lambda i: boxes[i][0][0])
        (score, axis), box = boxes[best]
        if score <= 0:
            break
        del boxes[best]
        box.sort(key=lambda p: p[axis])
        half = len(box) // 2
        for part in (box[:half], box[half:]):
            boxes.append((box_split_score(part), part))
    colours = []
    for _, box in boxes:
        n = len(box)
        colours.append(tuple(round(sum(p[k] for p in box) / n) for k in range(3)))
    return colours


def build_palette(pixels):
    free = [i for i in range(256) if i not in FIXED]
    found = median_cut(pixels, len(free))
    found.sort(key=lambda c: (0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2], c))
    palette = [(0, 0, 0)] * 256
    for i, c in FIXED.items():
        palette[i] = c
    for i, c in zip(free, found):
        palette[i] = c
    return palette


def index_pixels(pixels, palette):
    cache = {}
    out = bytearray()
    for p in pixels:
        idx = cache.get(p)
        if idx is None:
            idx = min(range(256), key=lambda i: sum((p[k] - palette[i][k]) ** 2 for k in range(3)))
            cache[p] = idx
        out.append(idx)
    return out


def module_text(indexed, palette):
    lines = [
        "// The picture warp saver's built-in picture: a lake at sunset.",
        "// Made by hushtty/tools/make-picture.py; run it again to remake this file.",
        '#include "picture.h"',
        "",
        "const std::uint8_t fudge_picture[PICTURE_BYTES] = {",
    ]
    for y in range(H):
        row = indexed[y * W:(y + 1) * W]
        for half in (row[:W // 2], row[W // 2:]):
            lines.append("    " + ",".join(str(v) for v in half) + ",")
    lines.append("};")
    lines.append("")
    lines.append("const int fudge_palette[PALETTE_COMPONENTS] = {")
    for i in range(0, 256, 8):
        lines.append("    " + " ".join("%d, %d, %d," % palette[j] for j in range(i, i + 8)))
    lines.append("};")
    return "\n".join(lines) + "\n"


def write_png(path, indexed, palette):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(indexed[y * W:(y + 1) * W]) for y in range(H))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", bytes(v for c in palette for v in c))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Writes the built-in picture's data module.")
    parser.add_argument("-o", "--output", default=os.path.join(here, "..", "picture.cc"))
    parser.add_argument("--png", help="also write the picture as a PNG file")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail when the module differs from what this script makes")
    args = parser.parse_args()
    pixels = render()
    palette = build_palette(pixels)
    indexed = index_pixels(pixels, palette)
    text = module_text(indexed, palette)
    if args.check:
        with open(args.output) as f:
            if f.read() != text:
                print("%s is not what %s makes" % (args.output, sys.argv[0]), file=sys.stderr)
                return 1
        return 0
    with open(args.output, "w") as f:
        f.write(text)
    if args.png:
        write_png(args.png, indexed, palette)
    return 0


if __name__ == "__main__":
    sys.exit(main())
