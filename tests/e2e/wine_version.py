#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a Windows program under Wine set to report a given Windows version, and checks the
first lines of its report.

  wine_version.py --version winxp --expect "Windows XP detected." --expect "OS Build number 2600"
                  [--manifest] -- <wine command ...> <program.exe>

Wine's version applies per file name through the key HKCU\\Software\\Wine\\AppDefaults\\<name>,
so the program is copied to a name of its own for this version and the key is set for that
name only: tests for different versions can run at the same time in one Wine prefix. With
--manifest the copy gets a manifest that declares Windows 10 support; without one, Windows
(and Wine) report at most 6.2 to a program.
"""
import argparse
import os
import shutil
import subprocess
import sys

from e2e_support import DriverTest, lf, run_tests  # noqa: E402

WIN10_MANIFEST = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
</assembly>
"""


class WineVersionTest(DriverTest):
    def test_version(self):
        """the report's first lines under the Windows version"""
        args = self.args
        wine, program = args.command[:-1], args.command[-1]

        stem = os.path.splitext(os.path.basename(program))[0]
        suffix = "_m" if args.manifest else ""
        name = f"{stem}_{args.version}{suffix}.exe"
        folder = os.path.abspath("wine_version")
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, name)
        shutil.copyfile(program, copy)
        if args.manifest:
            with open(copy + ".manifest", "w") as f:
                f.write(WIN10_MANIFEST)
        key = f"HKCU\\Software\\Wine\\AppDefaults\\{name}"

        def reg(*words):
            subprocess.run(
                wine + ["reg", *words],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                check=True,
            )

        try:
            reg("add", key, "/v", "Version", "/d", args.version, "/f")
            run = subprocess.run(
                wine + [copy],
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL,
                timeout=600,
            )
        finally:
            subprocess.run(
                wine + ["reg", "delete", key, "/f"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            for path in (copy, copy + ".manifest"):
                if os.path.exists(path):
                    os.remove(path)

        out = lf(run.stdout.decode("latin-1")).split("\n")
        got = out[: len(args.expect)]
        ok = got == args.expect and run.returncode == 0
        if not ok:
            print(f"Wine version {args.version}{' with manifest' if args.manifest else ''}:")
            for want, have in zip(args.expect, got + [None] * len(args.expect)):
                print(f"  expected {want!r}\n  got      {have!r}")
            print(f"exit status {run.returncode}")
            sys.stdout.write(run.stderr.decode("latin-1"))
        self.check_equal("the report's first lines", got, args.expect)
        self.check_equal("exit status", run.returncode, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True, help="Wine's name of a Windows version")
    parser.add_argument("--expect", action="append", default=[], help="next expected line")
    parser.add_argument("--manifest", action="store_true")
    parser.add_argument("command", nargs="+", help="the Wine command, then the program")
    return run_tests(WineVersionTest, parser.parse_args(), ["test_version"])


if __name__ == "__main__":
    sys.exit(main())
