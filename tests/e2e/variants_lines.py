#!/usr/bin/env python3
"""Runs a benchmark program and checks single lines of its report.

  --line N TEXT      line N (from 1) of standard output is TEXT
  --line-re N RE     line N matches the regular expression RE as a whole
  --first RE N       the first line that matches RE as a whole is line N
  --count RE N       exactly N lines match RE as a whole
  --cpus LIST        start the program restricted to these processors (e.g. "1" or "0,2");
                     the test is skipped (exit 77) when this process may not use all of them
  --mask-bits N      width of the program's affinity masks (default 32)
  --status S         expected exit status (default 0)
  --stderr-re RE     every line of standard error matches RE (default: no standard error)

TEXT and RE may hold {affinity}: the affinity mask the program starts with, in lower-case
hexadecimal without leading zeros, and {uname}: the kernel's name and release ("Linux 6.1.0").
Line ends are normalised (a Windows program writes CR LF).
"""
import argparse
import os
import re
import subprocess
import sys


def mask_hex(cpus, bits):
    mask = 0
    for p in cpus:
        if p < bits:
            mask |= 1 << p
    return format(mask, "x")


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--line", nargs=2, action="append", default=[], metavar=("N", "TEXT"))
    parser.add_argument("--line-re", nargs=2, action="append", default=[], metavar=("N", "RE"))
    parser.add_argument("--first", nargs=2, action="append", default=[], metavar=("RE", "N"))
    parser.add_argument("--count", nargs=2, action="append", default=[], metavar=("RE", "N"))
    parser.add_argument("--cpus", default=None)
    parser.add_argument("--mask-bits", type=int, default=32)
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--stderr-re", default=None)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    start_cpus = os.sched_getaffinity(0)
    if args.cpus is not None:
        wanted = parse_cpus(args.cpus)
        if not wanted <= start_cpus:
            print(f"SKIPPED: needs processors {sorted(wanted)}, this process may use "
                  f"{sorted(start_cpus)}")
            return 77
        start_cpus = wanted

    uts = os.uname()
    values = {"{affinity}": mask_hex(start_cpus, args.mask_bits),
              "{uname}": f"{uts.sysname} {uts.release}"}

    def text_of(t):
        for k, v in values.items():
            t = t.replace(k, v)
        return t

    def regex_of(r):
        for k, v in values.items():
            r = r.replace(k, re.escape(v))
        return re.compile(r + r"\Z")

    def start():
        if args.cpus is not None:
            os.sched_setaffinity(0, start_cpus)

    run = subprocess.run(args.command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, preexec_fn=start, timeout=600)
    out = run.stdout.decode("latin-1").replace("\r\n", "\n").split("\n")[:-1]
    err = run.stderr.decode("latin-1").replace("\r\n", "\n").split("\n")[:-1]

    failures = []

    def line(n):
        return out[n - 1] if 1 <= n <= len(out) else None

    for n, text in args.line:
        want, got = text_of(text), line(int(n))
        if got != want:
            failures.append(f"line {n}: expected {want!r}, got {got!r}")
    for n, r in args.line_re:
        got = line(int(n))
        if got is None or not regex_of(r).match(got):
            failures.append(f"line {n}: expected to match {text_of(r)!r}, got {got!r}")
    for r, n in args.first:
        pattern = regex_of(r)
        found = next((i + 1 for i, l in enumerate(out) if pattern.match(l)), None)
        if found != int(n):
            failures.append(f"first line matching {text_of(r)!r}: expected {n}, got {found}")
    for r, n in args.count:
        pattern = regex_of(r)
        found = sum(1 for l in out if pattern.match(l))
        if found != int(n):
            failures.append(f"lines matching {text_of(r)!r}: expected {n}, got {found}")
    if args.stderr_re is None:
        if err:
            failures.append(f"unexpected standard error: {err!r}")
    else:
        pattern = regex_of(args.stderr_re)
        bad = [l for l in err if not pattern.match(l)]
        if bad:
            failures.append(f"standard error lines not matching {args.stderr_re!r}: {bad!r}")
    if run.returncode != args.status:
        failures.append(f"exit status {run.returncode}, expected {args.status}")

    if failures:
        print("Standard output:")
        for i, l in enumerate(out, 1):
            print(f"{i:4}: {l}")
        for f in failures:
            print("FAILED:", f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
