#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Draws Pelorun's icon from its shape list and writes the .ico: nine images, 48, 32 and 16
# pixels, each in 16 colours (4 bits per pixel), 256 colours (8 bits) and 24-bit colour,
# every one with its transparency mask.
#
#   make_icon.py <shape list> <output .ico>
#
# Everything is computed here with integer and float arithmetic of Python's own, no image
# library, so the same shape list gives the same bytes on every machine.
import struct
import sys

SIZES = (48, 32, 16)
CANVAS = 48.0
SAMPLES = 8  # samples per pixel along each axis

# The standard Windows 16-colour palette, in palette order.
PALETTE16 = [
    ("black", (0, 0, 0)),
    ("maroon", (128, 0, 0)),
    ("green", (0, 128, 0)),
    ("olive", (128, 128, 0)),
    ("navy", (0, 0, 128)),
    ("purple", (128, 0, 128)),
    ("teal", (0, 128, 128)),
    ("silver", (192, 192, 192)),
    ("gray", (128, 128, 128)),
    ("red", (255, 0, 0)),
    ("lime", (0, 255, 0)),
    ("yellow", (255, 255, 0)),
    ("blue", (0, 0, 255)),
    ("fuchsia", (255, 0, 255)),
    ("aqua", (0, 255, 255)),
    ("white", (255, 255, 255)),
]
INDEX16 = {name: i for i, (name, _) in enumerate(PALETTE16)}


class Shape:
    def __init__(self, kind, rgb, index16, numbers, line_number):
        self.kind = kind
        self.rgb = rgb
        self.index16 = index16
        self.n = numbers
        wanted = {"rect": 4, "roundrect": 5, "circle": 3}.get(kind)
        if kind == "polygon":
            if len(numbers) < 6 or len(numbers) % 2:
                raise ValueError(f"line {line_number}: a polygon needs three or more x y pairs")
        elif wanted is None:
            raise ValueError(f"line {line_number}: unknown shape '{kind}'")
        elif len(numbers) != wanted:
            raise ValueError(f"line {line_number}: {kind} takes {wanted} numbers")

    def covers(self, x, y):
        n = self.n
        if self.kind == "rect":
            return n[0] <= x < n[2] and n[1] <= y < n[3]
        if self.kind == "circle":
            return (x - n[0]) ** 2 + (y - n[1]) ** 2 < n[2] ** 2
        if self.kind == "roundrect":
            x0, y0, x1, y1, r = n
            if not (x0 <= x < x1 and y0 <= y < y1):
                return False
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 < r * r
        # polygon, even-odd rule
        inside = False
        points = list(zip(n[0::2], n[1::2]))
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return inside


def read_shapes(path):
    shapes = []
    with open(path, encoding="ascii") as f:
        for number, raw in enumerate(f, 1):
            # Colours start with '#' too: a comment is a line that starts with '#', or the
            # rest of a line from a word after the coordinates that starts with '#'.
            fields = raw.split()
            if not fields or fields[0].startswith("#"):
                continue
            if len(fields) < 4 or not fields[1].startswith("#") or len(fields[1]) != 7:
                raise ValueError(f"line {number}: expected <shape> #rrggbb <name> <numbers>")
            try:
                rgb = tuple(int(fields[1][i : i + 2], 16) for i in (1, 3, 5))
            except ValueError:
                raise ValueError(f"line {number}: bad colour '{fields[1]}'") from None
            if fields[2] not in INDEX16:
                raise ValueError(f"line {number}: unknown 16-colour name '{fields[2]}'")
            numbers = []
            for word in fields[3:]:
                if word.startswith("#"):
                    break
                try:
                    numbers.append(float(word))
                except ValueError:
                    raise ValueError(f"line {number}: bad number '{word}'") from None
            shapes.append(Shape(fields[0], rgb, INDEX16[fields[2]], numbers, number))
    if not shapes:
        raise ValueError(f"{path}: no shapes")
    return shapes


def render(shapes, size):
    """Returns rows (top first) of pixels (rgb or None for transparent, index16 or None)."""
    scale = CANVAS / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            counts = {}
            sums = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                y = (py + (sy + 0.5) / SAMPLES) * scale
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    top = None
                    for shape in shapes:
                        if shape.covers(x, y):
                            top = shape
                    if top is None:
                        continue
                    covered += 1
                    for c in range(3):
                        sums[c] += top.rgb[c]
                    counts[top.index16] = counts.get(top.index16, 0) + 1
            if covered * 2 < SAMPLES * SAMPLES:
                row.append((None, None))
                continue
            # Edge pixels average only the covered samples: no dark fringe towards the
            # transparent background.
            rgb = tuple((s + covered // 2) // covered for s in sums)
            index16 = max(sorted(counts), key=lambda i: counts[i])
            row.append((rgb, index16))
        rows.append(row)
    return rows


def palette256(images):
    """One 256-entry palette for an image: its own colours when they fit, else a fixed cube."""
    colours = sorted({p for row in images for p, _ in row if p is not None})
    if len(colours) <= 255:
        return [(0, 0, 0)] + colours + [(0, 0, 0)] * (255 - len(colours))
    cube = [
        (r * 255 // 5, g * 255 // 6, b * 255 // 5)
        for r in range(6)
        for g in range(7)
        for b in range(6)
    ]
    return [(0, 0, 0)] + cube + [(0, 0, 0)] * (255 - len(cube))


def nearest(palette, rgb, start):
    best = start
    best_d = None
    for i in range(start, len(palette)):
        d = sum((a - b) ** 2 for a, b in zip(palette[i], rgb))
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def row_bytes(bits):
    return ((bits + 31) // 32) * 4


def pack_bits(values, bpp):
    out = bytearray()
    acc = 0
    nbits = 0
    for v in values:
        acc = (acc << bpp) | v
        nbits += bpp
        if nbits == 8:
            out.append(acc)
            acc = 0
            nbits = 0
    if nbits:
        out.append(acc << (8 - nbits))
    return bytes(out)


def encode(rows, bpp):
    size = len(rows)
    if bpp == 4:
        palette = [rgb for _, rgb in PALETTE16]
    elif bpp == 8:
        palette = palette256(rows)
    else:
        palette = []
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom-up
        if bpp == 24:
            line = bytearray()
            for rgb, _ in row:
                r, g, b = rgb if rgb is not None else (0, 0, 0)
                line += bytes((b, g, r))
        elif bpp == 4:
            line = bytearray(pack_bits([i if i is not None else 0 for _, i in row], 4))
        else:
            # Entry 0 is black, the colour of the transparent pixels; image colours from 1 on.
            line = bytearray(
                bytes(0 if rgb is None else nearest(palette, rgb, 1) for rgb, _ in row)
            )
        line += bytes(row_bytes(size * bpp) - len(line))
        xor += line
        bits = pack_bits([1 if rgb is None else 0 for rgb, _ in row], 1)
        mask += bits + bytes(row_bytes(size) - len(bits))
    header = struct.pack(
        "<IiiHHIIiiII", 40, size, 2 * size, 1, bpp, 0, len(xor) + len(mask), 0, 0, len(palette), 0
    )
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + colours + bytes(xor) + bytes(mask)


def main(argv):
    if len(argv) != 3:
        print("usage: make_icon.py <shape list> <output .ico>", file=sys.stderr)
        return 2
    try:
        shapes = read_shapes(argv[1])
    except (OSError, ValueError) as e:
        print(f"make_icon.py: {e}", file=sys.stderr)
        return 1
    images = []
    for size in SIZES:
        rows = render(shapes, size)
        for bpp in (4, 8, 24):
            images.append((size, bpp, encode(rows, bpp)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    data = b""
    for size, bpp, image in images:
        entries += struct.pack(
            "<BBBBHHII",
            size,
            size,
            16 if bpp == 4 else 0,
            0,
            1,
            bpp,
            len(image),
            offset + len(data),
        )
        data += image
    with open(argv[2], "wb") as f:
        f.write(directory + entries + data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
