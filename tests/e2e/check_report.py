#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a program and compares its report with a golden file.

Golden lines are literal text, except for these placeholders:
  {int}    a signed decimal integer
  {f11.4}  a number printed with "%11.4f": right-aligned in 11 columns, 4 decimals
  {f}      a number with decimals
  {text}   anything up to the end of the line
A golden line that starts with "~" is a regular expression for the whole line.
Line ends are normalised (a Windows program writes CR LF). On a mismatch the test prints a
unified diff of the golden file against the output.

--stdout-to full|closed runs the program with its standard output on /dev/full (every write
fails: the disk is full) or closed, instead of captured; the golden output is then empty.
"""
import argparse
import difflib
import re
import os
import subprocess
import sys

from e2e_support import DriverTest, lines_of, run_tests  # noqa: E402

PLACEHOLDERS = {
    "{int}": r"-?\d+",
    "{f11.4}": r"(?= *-?\d+\.\d{4})[ \d.-]{11}",
    "{f}": r"-?\d+\.\d+",
    "{text}": r".*",
}


def line_pattern(golden_line):
    if golden_line.startswith("~"):
        return re.compile(golden_line[1:] + r"\Z")
    parts = re.split(r"(\{int\}|\{f11\.4\}|\{f\}|\{text\})", golden_line)
    return re.compile("".join(PLACEHOLDERS.get(p, re.escape(p)) for p in parts) + r"\Z")


def matches(golden_lines, actual_lines):
    if len(golden_lines) != len(actual_lines):
        return False
    return all(line_pattern(g).match(a) for g, a in zip(golden_lines, actual_lines))


def compare(what, golden_lines, actual_lines):
    if matches(golden_lines, actual_lines):
        return True
    print(f"{what} differs from the golden text:")
    sys.stdout.writelines(
        difflib.unified_diff(
            [g + "\n" for g in golden_lines], [a + "\n" for a in actual_lines], "golden", "actual"
        )
    )
    return False


class ReportTest(DriverTest):
    def test_report(self):
        """the program's output against the golden"""
        t, args = self, self.args
        with open(args.golden) as f:
            golden_out = lines_of(f.read())
        golden_err = []
        if args.stderr:
            with open(args.stderr) as f:
                golden_err = lines_of(f.read())

        if args.stdout_to == "full":
            with open("/dev/full", "wb") as full:
                run = subprocess.run(
                    args.command,
                    stdout=full,
                    stderr=subprocess.PIPE,
                    stdin=subprocess.DEVNULL,
                    timeout=600,
                )
        elif args.stdout_to == "closed":
            run = subprocess.run(
                args.command,
                stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL,
                preexec_fn=lambda: os.close(1),
                timeout=600,
            )
        else:
            run = subprocess.run(
                args.command,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL,
                timeout=600,
            )
        out = lines_of(run.stdout.decode("latin-1")) if run.stdout is not None else []
        err = lines_of(run.stderr.decode("latin-1"))
        t.check(
            compare("standard output", golden_out, out),
            f"standard output differs from {args.golden}",
        )
        t.check(
            compare("standard error", golden_err, err), "standard error differs from its golden"
        )
        t.check(
            run.returncode == args.status, f"exit status {run.returncode}, expected {args.status}"
        )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--golden", required=True, help="golden standard output")
    parser.add_argument("--stderr", default=None, help="golden standard error (default: empty)")
    parser.add_argument("--status", type=int, default=0, help="expected exit status")
    parser.add_argument(
        "--stdout-to",
        choices=["capture", "full", "closed"],
        default="capture",
        help="where the program's standard output goes",
    )
    parser.add_argument("command", nargs="+")
    return run_tests(ReportTest, parser.parse_args(), ["test_report"])


if __name__ == "__main__":
    sys.exit(main())
