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

from e2e_support import DriverTest, require, run_tests  # noqa: E402


class IconTest(DriverTest):
    def test_icon(self):
        """the committed icon: reproducible, nine images"""
        t = self
        icon_dir, scratch = self.args
        committed = os.path.join(icon_dir, "pelorun.ico")
        subprocess.run(
            [
                sys.executable,
                os.path.join(icon_dir, "make_icon.py"),
                os.path.join(icon_dir, "pelorun_icon.txt"),
                scratch,
            ],
            check=True,
        )
        with open(committed, "rb") as f:
            want = f.read()
        with open(scratch, "rb") as f:
            got = f.read()
        require(got == want, f"{committed} differs from what make_icon.py draws (run make_icon.sh)")
        reserved, kind, count = struct.unpack_from("<HHH", want, 0)
        t.check((reserved, kind, count) == (0, 1, 9), f"directory {reserved, kind, count}")
        seen = []
        for i in range(count):
            w, h, colours, _, planes, bpp, size, offset = struct.unpack_from(
                "<BBBBHHII", want, 6 + 16 * i
            )
            header = struct.unpack_from("<IiiHHIIiiII", want, offset)
            palette = 4 * (1 << bpp) if bpp <= 8 else 0
            row = (w * bpp + 31) // 32 * 4
            mask_row = (w + 31) // 32 * 4
            expected_size = 40 + palette + h * row + h * mask_row
            t.check(
                header[:5] == (40, w, 2 * h, 1, bpp) and size == expected_size and planes == 1,
                f"image {i}: header {header[:5]}, {size} bytes, want {expected_size}",
            )
            t.check(colours == (16 if bpp == 4 else 0), f"image {i}: colour count {colours}")
            seen.append((w, h, bpp))
        wanted = [(s, s, bpp) for s in (48, 32, 16) for bpp in (4, 8, 24)]
        t.check(seen == wanted, f"images {seen}, want {wanted}")


def main():
    return run_tests(IconTest, sys.argv[1:3], ["test_icon"])


if __name__ == "__main__":
    sys.exit(main())
