#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The committed icon is what its script draws: regenerates it and compares the bytes, then
checks the nine images (48, 32 and 16 pixels in 4, 8 and 24 bits per pixel) and their masks.

    dialog_icon_check.py <launcher/icon directory> <scratch .ico path>
"""
import os
import struct
import subprocess
import sys


def main():
    icon_dir, scratch = sys.argv[1], sys.argv[2]
    committed = os.path.join(icon_dir, "pelorun.ico")
    subprocess.run([sys.executable, os.path.join(icon_dir, "make_icon.py"),
                    os.path.join(icon_dir, "pelorun_icon.txt"), scratch], check=True)
    with open(committed, "rb") as f:
        want = f.read()
    with open(scratch, "rb") as f:
        got = f.read()
    if got != want:
        print(f"FAIL: {committed} differs from what make_icon.py draws (run make_icon.sh)")
        return 1
    reserved, kind, count = struct.unpack_from("<HHH", want, 0)
    problems = []
    if (reserved, kind, count) != (0, 1, 9):
        problems.append(f"directory {reserved, kind, count}")
    seen = []
    for i in range(count):
        w, h, colours, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", want, 6 + 16 * i)
        header = struct.unpack_from("<IiiHHIIiiII", want, offset)
        palette = 4 * (1 << bpp) if bpp <= 8 else 0
        row = (w * bpp + 31) // 32 * 4
        mask_row = (w + 31) // 32 * 4
        expected_size = 40 + palette + h * row + h * mask_row
        if header[:5] != (40, w, 2 * h, 1, bpp) or size != expected_size or planes != 1:
            problems.append(f"image {i}: header {header[:5]}, {size} bytes, want {expected_size}")
        if colours != (16 if bpp == 4 else 0):
            problems.append(f"image {i}: colour count {colours}")
        seen.append((w, h, bpp))
    wanted = [(s, s, bpp) for s in (48, 32, 16) for bpp in (4, 8, 24)]
    if seen != wanted:
        problems.append(f"images {seen}, want {wanted}")
    if problems:
        print("FAIL: " + "; ".join(problems))
        return 1
    print("PASS: nine images, reproducible")
    return 0


if __name__ == "__main__":
    sys.exit(main())
