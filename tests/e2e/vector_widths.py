#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A native benchmark build run at each store width (KORVEX_VECTOR).

  vector_widths.py -- PROGRAM [ARGS...]

Every width that runs here (the processor's flags in /proc/cpuinfo, which the kernel clears
where it does not save the registers), and widest: the run validates, one line on standard
error says which width ran, and the results record gives it as "vector". An empty value is
the build's own loops and says nothing. A width that does not run here: status 2, one line
saying why, no report and no record (skipped with the reason where every width runs). A
value that names no width: status 2, one line, nothing run; with KORVEX_VOICE=korvex (as korvex
runs a build) that line speaks as korvex, with any other value as the build. The team builds
run 3 threads, so that blocks start off a 64-byte boundary.
"""
import json
import os
import subprocess
import sys
import tempfile

from e2e_support import (
    DriverTest,
    TEAM_VARIABLES,
    WIDTHS_HERE,
    lines_of,  # noqa: E402
    run_tests,
    vector_line,
)

NAMES_ERROR = "Error: KORVEX_VECTOR must be classic, avx2, avx512 or widest"
ALL_WIDTHS = ("classic", "avx2", "avx512")


def run(command, value, voice=None):
    """One run with KORVEX_VECTOR=value (and KORVEX_VOICE=voice): (status, report lines,
    stderr lines, records)."""
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "runs.jsonl")
        env = {
            k: v
            for k, v in os.environ.items()
            if k not in TEAM_VARIABLES and not k.startswith("KORVEX_")
        }
        env.update(
            OMP_NUM_THREADS="3",
            MP_BIND="no",
            MP_WARN="no",
            KORVEX_VECTOR=value,
            KORVEX_RESULTS=path,
        )
        if voice is not None:
            env["KORVEX_VOICE"] = voice
        r = subprocess.run(command, env=env, capture_output=True, timeout=600)
        records = []
        if os.path.exists(path):
            with open(path) as f:
                records = [json.loads(line) for line in f.read().splitlines()]
    return (
        r.returncode,
        lines_of(r.stdout.decode("latin-1")),
        lines_of(r.stderr.decode("latin-1")),
        records,
    )


class VectorWidthTest(DriverTest):
    def ran(self, value, width, said):
        status, report, errors, records = run(self.args, value)
        label = f"KORVEX_VECTOR={value!r}"
        self.check_equal(f"{label}: exit status", status, 0)
        self.check("Solution Validates" in report, f"{label}: report ends {report[-6:]}")
        self.check_equal(f"{label}: standard error", errors, said)
        self.check_equal(
            f"{label}: the record's vector", [r.get("vector") for r in records], [width]
        )

    def refused(self, value, line, whole=False, voice=None):
        """Status 2, nothing run, and one line on standard error: line, or (whole False)
        line and the reason."""
        status, report, errors, records = run(self.args, value, voice)
        label = f"KORVEX_VECTOR={value!r}"
        self.check_equal(f"{label}: exit status", status, 2)
        self.check_equal(f"{label}: report", report, [])
        self.check(
            len(errors) == 1 and (errors[0] == line if whole else errors[0].startswith(line)),
            f"{label}: standard error {errors}, not one line {line!r}",
        )
        self.check_equal(f"{label}: records", records, [])

    def test_widths_here(self):
        """every width that runs here validates, says so and records it"""
        for width in WIDTHS_HERE:
            with self.subTest(width=width):
                self.ran(width, width, [vector_line(width)])
        with self.subTest(width="widest"):
            self.ran("widest", WIDTHS_HERE[-1], [vector_line(WIDTHS_HERE[-1], widest=True)])
        with self.subTest(width="(empty)"):
            self.ran("", "classic", [])

    def test_widths_not_here(self):
        """a width this machine cannot run is refused before anything runs"""
        absent = [w for w in ALL_WIDTHS if w not in WIDTHS_HERE]
        if not absent:
            self.skipTest("this machine runs every width (" + ", ".join(ALL_WIDTHS) + ")")
        for width in absent:
            with self.subTest(width=width):
                self.refused(width, f"Error: KORVEX_VECTOR is {width}, but ")

    def test_names_of_no_width(self):
        """a value that names no width: one line, status 2, nothing run"""
        for value in ("AVX2", "sse2", "avx512 ", "128", "widest\nclassic"):
            with self.subTest(value=value):
                self.refused(value, NAMES_ERROR, whole=True)
        for voice, line in (
            ("korvex", NAMES_ERROR.replace("Error: ", "korvex: ")),
            ("someone", NAMES_ERROR),
            ("", NAMES_ERROR),
        ):
            with self.subTest(voice=voice):
                self.refused("sse2", line, whole=True, voice=voice)


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        sys.exit("usage: vector_widths.py -- PROGRAM [ARGS...]")
    return run_tests(
        VectorWidthTest,
        sys.argv[2:],
        ["test_widths_here", "test_widths_not_here", "test_names_of_no_width"],
    )


if __name__ == "__main__":
    sys.exit(main())
