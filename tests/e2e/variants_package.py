#!/usr/bin/env python3
"""Makes a build's release zip with CPack and checks what it holds.

  variants_package.py --cpack CPACK --config CPackConfig.cmake --out DIR
                      --expect NAME:i386|x86-64 ... [--text README.txt]

Every expected program is in the zip, in one folder with the text and every other member,
and is a Windows program for the named machine. Other members are allowed only when they
are programs of the bundle too (a build named in KORVEX_PACKAGE_WITH adds its own).
"""
import argparse
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile

BUNDLE = {"korvex5.8_omp-32.exe", "korvex5.8-32.exe", "korvex5.8_omp-64.exe", "Pelorun.exe"}
MACHINES = {0x14C: "i386", 0x8664: "x86-64"}


def machine_of(data):
    if data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    return MACHINES.get(struct.unpack_from("<H", data, pe + 4)[0], "other")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--text", default="README.txt")
    args = parser.parse_args()

    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    run = subprocess.run([args.cpack, "-G", "ZIP", "--config", args.config, "-B", args.out],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode != 0:
        sys.stdout.write(run.stdout.decode("latin-1"))
        print(f"FAILED: cpack exit status {run.returncode}")
        return 1
    zips = [f for f in os.listdir(args.out) if f.endswith(".zip")]
    if len(zips) != 1:
        print(f"FAILED: expected one zip in {args.out}, found {zips}")
        return 1

    failures = []
    with zipfile.ZipFile(os.path.join(args.out, zips[0])) as z:
        members = {os.path.basename(n): n for n in z.namelist() if not n.endswith("/")}
        folders = {os.path.dirname(n) for n in members.values()}
        print(f"{zips[0]}: {sorted(members.values())}")
        if len(folders) != 1:
            failures.append(f"members in more than one folder: {sorted(folders)}")
        if args.text not in members:
            failures.append(f"no {args.text}")
        else:
            text = z.read(members[args.text])
            if b"\r\n" not in text or b"\n" in text.replace(b"\r\n", b""):
                failures.append(f"{args.text} does not have Windows line ends")
        for entry in args.expect:
            name, machine = entry.split(":")
            if name not in members:
                failures.append(f"no {name}")
                continue
            found = machine_of(z.read(members[name]))
            if found != machine:
                failures.append(f"{name} is for {found}, expected {machine}")
        for name in members:
            if name != args.text and name not in BUNDLE:
                failures.append(f"unexpected member {name}")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
