#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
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
  --golden FILE      the whole of standard output matches the golden file, with the
                     placeholders of check_report.py
  --ends-on-cpus L   while the program runs, ask Linux where its threads may run (every 20 ms,
                     /proc/<pid>/task/*/status): the last answer before it ends is L for every
                     thread. Needs a run that lasts long enough to be seen (a full-size one).

TEXT and RE may hold {affinity}: the affinity mask the program starts with, in lower-case
hexadecimal without leading zeros, and {uname}: the kernel's name and release ("Linux 6.1.0").
Line ends are normalised (a Windows program writes CR LF).
"""
import argparse
import os
import re
import subprocess
import sys
import time

import check_report  # noqa: E402
from e2e_support import (
    DriverTest,
    lines_of,
    parse_cpu_list,
    run_tests,  # noqa: E402
    task_cpus_allowed,
)


def mask_hex(cpus, bits):
    mask = 0
    for p in cpus:
        if p < bits:
            mask |= 1 << p
    return format(mask, "x")


def allowed_cpus(pid):
    """Processors each thread of the process may run on, by thread id."""
    return {tid: parse_cpu_list(text) for tid, text in (task_cpus_allowed(pid) or {}).items()}


def watch(proc, samples):
    """Collects the process's output while sampling where its threads may run."""
    import threading

    chunks = {"out": b"", "err": b""}

    def drain(stream, key):
        chunks[key] = stream.read()

    readers = [
        threading.Thread(target=drain, args=(proc.stdout, "out")),
        threading.Thread(target=drain, args=(proc.stderr, "err")),
    ]
    for r in readers:
        r.start()
    deadline = time.monotonic() + 600
    while proc.poll() is None and time.monotonic() < deadline:
        sample = allowed_cpus(proc.pid)
        if sample and proc.poll() is None:
            samples.append(sample)
        time.sleep(0.02)
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    for r in readers:
        r.join()
    return chunks["out"], chunks["err"]


class LinesTest(DriverTest):
    def test_lines(self):
        """the program's report, line by line"""
        t, args = self, self.args

        start_cpus = os.sched_getaffinity(0)
        if args.cpus is not None:
            wanted = parse_cpu_list(args.cpus)
            if not wanted <= start_cpus:
                t.skipTest(
                    f"needs processors {sorted(wanted)}, this process may use "
                    f"{sorted(start_cpus)}"
                )
            start_cpus = wanted

        if args.ends_on_cpus is not None and not parse_cpu_list(args.ends_on_cpus) <= start_cpus:
            t.skipTest(f"processors {args.ends_on_cpus} are not available to this process")

        uts = os.uname()
        values = {
            "{affinity}": mask_hex(start_cpus, args.mask_bits),
            "{uname}": f"{uts.sysname} {uts.release}",
        }

        def text_of(text):
            for k, v in values.items():
                text = text.replace(k, v)
            return text

        def regex_of(r):
            for k, v in values.items():
                r = r.replace(k, re.escape(v))
            return re.compile(r + r"\Z")

        def start():
            if args.cpus is not None:
                os.sched_setaffinity(0, start_cpus)

        samples = []
        with subprocess.Popen(
            args.command,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL,
            preexec_fn=start,
        ) as proc:
            if args.ends_on_cpus is None:
                stdout, stderr = proc.communicate(timeout=600)
            else:
                stdout, stderr = watch(proc, samples)
        out = lines_of(stdout.decode("latin-1"))
        err = lines_of(stderr.decode("latin-1"))

        held = []
        if args.golden is not None:
            with open(args.golden) as f:
                golden = lines_of(f.read())
            held.append(
                t.check(
                    check_report.compare("standard output", golden, out),
                    f"standard output differs from {args.golden}",
                )
            )
        if args.ends_on_cpus is not None:
            wanted = parse_cpu_list(args.ends_on_cpus)
            held.append(t.check(samples, "the program ended before its threads could be looked at"))
            if samples:
                held.append(
                    t.check(
                        all(cpus == wanted for cpus in samples[-1].values()),
                        f"at the end, threads could run on {samples[-1]}, expected "
                        f"{sorted(wanted)} ({len(samples)} looks)",
                    )
                )

        def line(n):
            return out[n - 1] if 1 <= n <= len(out) else None

        for n, text in args.line:
            want, got = text_of(text), line(int(n))
            held.append(t.check(got == want, f"line {n}: expected {want!r}, got {got!r}"))
        for n, r in args.line_re:
            got = line(int(n))
            held.append(
                t.check(
                    got is not None and regex_of(r).match(got),
                    f"line {n}: expected to match {text_of(r)!r}, got {got!r}",
                )
            )
        for r, n in args.first:
            pattern = regex_of(r)
            found = next((i + 1 for i, l in enumerate(out) if pattern.match(l)), None)
            held.append(
                t.check(
                    found == int(n),
                    f"first line matching {text_of(r)!r}: expected {n}, got {found}",
                )
            )
        for r, n in args.count:
            pattern = regex_of(r)
            found = sum(1 for line in out if pattern.match(line))
            held.append(
                t.check(
                    found == int(n), f"lines matching {text_of(r)!r}: expected {n}, got {found}"
                )
            )
        if args.stderr_re is None:
            held.append(t.check(not err, f"unexpected standard error: {err!r}"))
        else:
            pattern = regex_of(args.stderr_re)
            bad = [line for line in err if not pattern.match(line)]
            held.append(
                t.check(not bad, f"standard error lines not matching {args.stderr_re!r}: {bad!r}")
            )
        held.append(
            t.check(
                proc.returncode == args.status,
                f"exit status {proc.returncode}, expected {args.status}",
            )
        )

        if not all(held):
            print("Standard output:")
            for i, l in enumerate(out, 1):
                print(f"{i:4}: {l}")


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
    parser.add_argument("--golden", default=None)
    parser.add_argument("--ends-on-cpus", default=None)
    parser.add_argument("command", nargs="+")
    return run_tests(LinesTest, parser.parse_args(), ["test_lines"])


if __name__ == "__main__":
    sys.exit(main())
