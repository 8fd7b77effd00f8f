#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes a build's release zip with CPack and checks what it holds.

  variants_package.py --cpack CPACK --config CPackConfig.cmake --out DIR
                      --expect NAME:i386|x86-64 ... [--text README.txt]

Every expected program is in the zip, in one folder with the text and every other member,
and is a Windows program for the named machine. Other members are allowed only when they
are programs of the bundle too (a build named in KORVEX_PACKAGE_WITH adds its own).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import zipfile

from e2e_support import DriverTest, require, run_tests  # noqa: E402

BUNDLE = {"korvex5.8_omp-32.exe", "korvex5.8-32.exe", "korvex5.8_omp-64.exe", "Pelorun.exe"}
MACHINES = {0x14C: "i386", 0x8664: "x86-64"}


def machine_of(data):
    if data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        return None
    return MACHINES.get(struct.unpack_from("<H", data, pe + 4)[0], "other")


class PackageTest(DriverTest):
    def test_package(self):
        """the release zip"""
        t, args = self, self.args
        shutil.rmtree(args.out, ignore_errors=True)
        os.makedirs(args.out)
        run = subprocess.run(
            [args.cpack, "-G", "ZIP", "--config", args.config, "-B", args.out],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        if run.returncode != 0:
            sys.stdout.write(run.stdout.decode("latin-1"))
        require(run.returncode == 0, f"cpack exit status {run.returncode}")
        zips = [f for f in os.listdir(args.out) if f.endswith(".zip")]
        require(len(zips) == 1, f"expected one zip in {args.out}, found {zips}")

        with zipfile.ZipFile(os.path.join(args.out, zips[0])) as z:
            members = {os.path.basename(n): n for n in z.namelist() if not n.endswith("/")}
            folders = {os.path.dirname(n) for n in members.values()}
            print(f"{zips[0]}: {sorted(members.values())}")
            t.check(len(folders) == 1, f"members in more than one folder: {sorted(folders)}")
            if t.check(args.text in members, f"no {args.text}"):
                text = z.read(members[args.text])
                t.check(
                    b"\r\n" in text and b"\n" not in text.replace(b"\r\n", b""),
                    f"{args.text} does not have Windows line ends",
                )
            for entry in args.expect:
                name, machine = entry.split(":")
                if not t.check(name in members, f"no {name}"):
                    continue
                found = machine_of(z.read(members[name]))
                t.check(found == machine, f"{name} is for {found}, expected {machine}")
            for name in members:
                t.check(name == args.text or name in BUNDLE, f"unexpected member {name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--text", default="README.txt")
    return run_tests(PackageTest, parser.parse_args(), ["test_package"])


if __name__ == "__main__":
    sys.exit(main())
