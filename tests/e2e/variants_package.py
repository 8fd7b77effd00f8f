#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes a build's release zip with CPack and checks what it holds.

  variants_package.py --cpack CPACK --config CPackConfig.cmake --out DIR
                      --license LICENSE --winpthreads-copyright FILE
                      --expect NAME:i386|x86-64 ... [--text README.txt]

Every expected program is in the zip, in one folder with the text, the licence, the threads
library's notice and every other member, and is a Windows program for the named machine.
Other members are allowed only when they are programs of the bundle too (a build named in
KORVEX_PACKAGE_WITH adds its own). The licence is LICENSE; the notice holds the paragraphs
of the library's sources from the toolchain's copyright file (--winpthreads-copyright) and
the licences they name, as that file has them; the text names both. The notice's maker
refuses a file without such paragraphs, and one it cannot read, with a line and status 1.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

from e2e_support import DriverTest, require, run_tests  # noqa: E402

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUNDLE = {"korvex5.8_omp-32.exe", "korvex5.8-32.exe", "korvex5.8_omp-64.exe", "Pelorun.exe"}
LICENSE = "LICENSE.txt"
NOTICE = "LICENSE-winpthreads.txt"
NOTICE_SCRIPT = os.path.join(ROOT, "packaging", "winpthreads_notice.py")
MACHINES = {0x14C: "i386", 0x8664: "x86-64"}


def windows_lines(t, name, data):
    """The text of a member with Windows line ends, None (and a failed check) otherwise."""
    if t.check(
        b"\r\n" in data and b"\n" not in data.replace(b"\r\n", b""),
        f"{name} does not have Windows line ends",
    ):
        return data.decode("utf-8").replace("\r\n", "\n")
    return None


def paragraphs(text):
    return [p.strip("\n") for p in re.split(r"\n\s*\n", text) if p.strip()]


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
                text = windows_lines(t, args.text, z.read(members[args.text]))
                for name in (LICENSE, NOTICE):
                    t.check(text is None or name in text, f"{args.text} does not name {name}")
            if t.check(LICENSE in members, f"no {LICENSE}"):
                licence = windows_lines(t, LICENSE, z.read(members[LICENSE]))
                with open(args.license, encoding="utf-8") as f:
                    t.check(licence in (None, f.read()), f"{LICENSE} is not {args.license}")
            if t.check(NOTICE in members, f"no {NOTICE}"):
                notice = windows_lines(t, NOTICE, z.read(members[NOTICE])) or ""
                self.check_notice(notice)
            for entry in args.expect:
                name, machine = entry.split(":")
                if not t.check(name in members, f"no {name}"):
                    continue
                found = machine_of(z.read(members[name]))
                t.check(found == machine, f"{name} is for {found}, expected {machine}")
            for name in members:
                t.check(
                    name in {args.text, LICENSE, NOTICE} or name in BUNDLE,
                    f"unexpected member {name}",
                )

    def check_notice(self, notice):
        """The notice: after its first paragraph (what it is), paragraphs of the toolchain's
        copyright file as they are there, those of the library's sources and the text of
        every licence they name."""
        t = self
        with open(self.args.winpthreads_copyright, encoding="utf-8") as f:
            theirs = paragraphs(f.read())
        ours = paragraphs(notice)[1:]
        t.check(ours != [], "the notice holds no paragraph of the copyright file")
        for paragraph in ours:
            t.check(
                paragraph in theirs,
                f"{NOTICE}: a paragraph that is not the toolchain's: {paragraph[:200]!r}",
            )
        files = [p for p in ours if p.startswith("Files: ")]
        t.check(
            any(p.startswith("Files: mingw-w64-libraries/winpthreads/*\n") for p in files),
            f"{NOTICE}: no paragraph of the library's sources",
        )
        for paragraph in files:
            licence = re.search(r"^License: (.*)$", paragraph, re.M).group(1)
            if "\n " not in paragraph.split("License:", 1)[1]:  # named, its text elsewhere
                t.check(
                    any(p.startswith(f"License: {licence}\n") for p in ours),
                    f"{NOTICE}: the licence {licence} is named but its text is missing",
                )

    def test_notice_refusals(self):
        """the notice's maker refuses what it cannot use"""
        t, args = self, self.args
        os.makedirs(args.out, exist_ok=True)
        unrelated = os.path.join(args.out, "unrelated-copyright")
        with open(unrelated, "w") as f:
            f.write("Files: *\nCopyright: 2009 someone\nLicense: expat\n")
        out = os.path.join(args.out, "notice.txt")
        rows = [
            (unrelated, f"{unrelated} has no paragraph of mingw-w64-libraries/winpthreads/"),
            (os.path.join(args.out, "missing"), "No such file or directory"),
        ]
        for source, said in rows:
            with t.subTest(row=source):
                if os.path.exists(out):
                    os.remove(out)
                run = subprocess.run(
                    [sys.executable, NOTICE_SCRIPT, source, out], capture_output=True, text=True
                )
                t.check(
                    run.returncode == 1
                    and run.stderr.startswith("winpthreads_notice.py: ")
                    and said in run.stderr
                    and not os.path.exists(out),
                    f"{source}: {run.returncode} {run.stderr!r}, not 1 with {said!r}",
                )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--text", default="README.txt")
    parser.add_argument("--license", required=True)
    parser.add_argument("--winpthreads-copyright", required=True)
    return run_tests(PackageTest, parser.parse_args(), ["test_package", "test_notice_refusals"])


if __name__ == "__main__":
    sys.exit(main())
