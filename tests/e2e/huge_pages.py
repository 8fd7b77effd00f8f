#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks from outside that a native benchmark build's arrays are on transparent huge pages.

  huge_pages.py --array-bytes N -- PROGRAM [ARGS...]

Runs the program twice and reads its AnonHugePages (/proc/<pid>/smaps_rollup) every 20 ms
while it runs:
  - as it is: at least half of the N bytes of the arrays are on huge pages at some moment;
  - with transparent huge pages refused to it (prctl PR_SET_THP_DISABLE, which a child
    inherits): none are, and the report is still complete ("Solution Validates", exit 0).
Skipped (exit 77) where the machine has transparent huge pages off ("[never]" in
/sys/kernel/mm/transparent_hugepage/enabled) or the kernel does not report AnonHugePages.
"""
import argparse
import subprocess
import sys
import time

from e2e_support import DriverTest, run_tests  # the paths of the harness

# How the bench harness sees and refuses huge pages from outside: one home for both.
from harness.programs import anon_huge_bytes, refuse_huge_pages  # noqa: E402

THP_ENABLED = "/sys/kernel/mm/transparent_hugepage/enabled"


def thp_mode():
    try:
        with open(THP_ENABLED) as f:
            text = f.read()
    except OSError:
        return None
    return text[text.index("[") + 1 : text.index("]")] if "[" in text else None


def run_and_watch(command, refused):
    """Runs the command; returns (exit status, standard output, most huge-page bytes seen,
    whether any reading succeeded)."""
    proc = subprocess.Popen(
        command,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        preexec_fn=refuse_huge_pages if refused else None,
    )
    most, seen = 0, False
    # The pipe is read after the run: a report is a few kilobytes, which no pipe blocks on.
    while proc.poll() is None:
        value = anon_huge_bytes(proc.pid)
        if value is not None:
            seen = True
            most = max(most, value)
        time.sleep(0.02)
    out = proc.stdout.read().decode(errors="replace")
    proc.stdout.close()
    return proc.returncode, out, most, seen


class HugePagesTest(DriverTest):
    def test_huge_pages(self):
        """the arrays on huge pages, and not when refused"""
        t, args, command = self, self.args, self.args.command
        mode = thp_mode()
        if mode is None or mode == "never":
            t.skipTest(f"transparent huge pages are off ({THP_ENABLED}: {mode})")
        for refused in (False, True):
            case = "huge pages refused" if refused else "huge pages allowed"
            status, out, most, seen = run_and_watch(command, refused)
            if not seen:
                t.skipTest(f"no AnonHugePages in /proc/<pid>/smaps_rollup ({case})")
            print(
                f"{case}: at most {most // 1024} kB of AnonHugePages seen, "
                f"arrays {args.array_bytes // 1024} kB"
            )
            t.check(
                status == 0 and "Solution Validates" in out,
                f"{case}: exit {status}, report:\n{out}",
            )
            if refused:
                t.check(most == 0, f"{case}: {most} bytes on huge pages")
            else:
                t.check(
                    most >= args.array_bytes // 2,
                    f"{case}: only {most} of {args.array_bytes} bytes on huge pages",
                )


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--array-bytes", type=int, required=True)
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args()
    args.command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not args.command:
        p.error("no program given")
    return run_tests(HugePagesTest, args, ["test_huge_pages"])


if __name__ == "__main__":
    sys.exit(main())
