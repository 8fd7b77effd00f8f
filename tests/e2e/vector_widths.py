#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A native benchmark build run at each store width (KORVEX_VECTOR).

  vector_widths.py [--block-copy] -- PROGRAM [ARGS...]

Every width that runs here (the processor's flags in /proc/cpuinfo, which the kernel clears
where it does not save the registers), and widest: the run validates, one line on standard
error says which width ran (at classic, with --block-copy, that Copy is the C library's
block copy), and the results record gives it as "vector", and each kernel's. widest, where
it is wider than classic, is timed against classic first: the record has the figures, and
one more line names exactly the kernels whose classic figure was the higher. fastest: a line
of figures per kernel for every width that runs here, a line naming each kernel's width,
which is the one of its highest figure in the record, the record's "vector" "fastest", the
run validates and its report is the classic run's but for its figures. An empty value is the
build's own loops and says nothing. A width that does not run here: status 2, one line saying
why, no report and no record (skipped with the reason where every width runs). A value that
names no width: status 2, one line, nothing run; with KORVEX_VOICE=korvex (as korvex runs a
build) that line speaks as korvex, with any other value as the build. The team builds run 3
threads, so that blocks start off a 64-byte boundary.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

from e2e_support import (
    CLASSIC_AHEAD_LINE,
    FASTEST_LINE,
    KERNELS,
    DriverTest,
    TEAM_VARIABLES,
    WIDTHS_HERE,
    calibration_said,
    fastest_widths_said,
    lines_of,  # noqa: E402
    run_tests,
    vector_line,
)

NAMES_ERROR = "Error: KORVEX_VECTOR must be classic, avx2, avx512, widest or fastest"
ALL_WIDTHS = ("classic", "avx2", "avx512")
BLOCK_COPY = " (the C library's block copy)"


def fastest_of(rates):
    """The width of the highest rate in {width: MB/s}, the narrower on a tie."""
    best = None
    for width in ALL_WIDTHS:
        if width in rates and (best is None or rates[width] > rates[best]):
            best = width
    return best


def report_shape(report):
    """The report with every number replaced: what stays when only the figures change."""
    return [" ".join(re.sub(r"\d+(\.\d+)?(e[+-]?\d+)?", "#", line).split()) for line in report]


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
    block_copy = False  # the program's classic Copy is the C library's block copy

    def said(self, width, widest=False):
        return vector_line(width, widest=widest, block_copy=self.block_copy)

    def ran(self, value, width, said):
        """A run that validates, says `said` on standard error (a list of lines, or a
        function of them that checks them) and records `width` for the run and each kernel;
        returns (report, stderr lines, the record)."""
        status, report, errors, records = run(self.args, value)
        label = f"KORVEX_VECTOR={value!r}"
        self.check_equal(f"{label}: exit status", status, 0)
        self.check("Solution Validates" in report, f"{label}: report ends {report[-6:]}")
        if callable(said):
            said(label, errors, records[0] if len(records) == 1 else {})
        else:
            self.check_equal(f"{label}: standard error", errors, said)
        self.check_equal(
            f"{label}: the record's vector", [r.get("vector") for r in records], [width]
        )
        record = records[0] if len(records) == 1 else {}
        kernels = record.get("kernels", {})
        if width != "fastest":
            self.check_equal(
                f"{label}: each kernel's vector",
                [kernels.get(k, {}).get("vector") for k in KERNELS],
                [width] * len(KERNELS),
            )
        return report, errors, record

    def check_widest(self, label, errors, record):
        """widest's line first; where the widest is wider than classic, the two timed in the
        record, and a second line exactly when the classic figure is the higher for a
        kernel, naming those kernels and no other."""
        widest = WIDTHS_HERE[-1]
        self.check(
            errors[:1] == [self.said(widest, widest=True)], f"{label}: standard error {errors}"
        )
        calibration = record.get("vector_calibration")
        if widest == "classic":
            self.check_equal(f"{label}: the calibration", calibration, None)
            self.check_equal(f"{label}: lines after the width's", errors[1:], [])
            return
        rates = (calibration or {}).get("best_mb_s", {})
        self.check_equal(
            f"{label}: the widths timed",
            {k: sorted(rates.get(k, {})) for k in KERNELS},
            {k: sorted(["classic", widest]) for k in KERNELS},
        )
        ahead = [
            k
            for k in KERNELS
            if rates.get(k, {}).get("classic", 0) > rates.get(k, {}).get(widest, 0)
        ]
        if not ahead:
            self.check_equal(f"{label}: lines after the width's", errors[1:], [])
            return
        m = CLASSIC_AHEAD_LINE.fullmatch(errors[1]) if len(errors) == 2 else None
        if not self.check(m is not None, f"{label}: {errors[1:]} is not one line on {ahead}"):
            return
        named = re.findall(r"(\w+) \(\+\d+\.\d %\)", m.group(2))
        self.check_equal(f"{label}: the kernels named", (m.group(1), named), (widest, ahead))
        self.check_equal(
            f"{label}: threads and passes",
            (int(m.group(3)), int(m.group(4))),
            (calibration.get("threads"), calibration.get("passes")),
        )

    def check_fastest(self, label, errors, record):
        """A line of figures per kernel for each width here, then the line of each kernel's
        width: the one of its highest figure in the record."""
        calibration = record.get("vector_calibration") or {}
        said = calibration_said(errors[:-1])
        if not self.check(
            said is not None and list(said) == KERNELS,
            f"{label}: {errors[:-1]} are not the calibration's lines of {KERNELS}",
        ):
            return
        self.check_equal(
            f"{label}: the widths in each kernel's line",
            {k: [w for w, _ in said[k]] for k in KERNELS},
            {k: WIDTHS_HERE for k in KERNELS},
        )
        m = FASTEST_LINE.fullmatch(errors[-1]) if errors else None
        if not self.check(m is not None, f"{label}: last line {errors[-1:]}"):
            return
        rates = calibration.get("best_mb_s", {})
        chosen = {k: fastest_of(rates.get(k, {})) for k in KERNELS}
        named = {
            k: w + (BLOCK_COPY if k == "Copy" and w == "classic" and self.block_copy else "")
            for k, w in chosen.items()
        }
        self.check_equal(
            f"{label}: each kernel's width said", fastest_widths_said(m.group(3)), named
        )
        kernels = record.get("kernels", {})
        self.check_equal(
            f"{label}: each kernel's width recorded",
            {k: kernels.get(k, {}).get("vector") for k in KERNELS},
            chosen,
        )
        self.check_equal(
            f"{label}: passes and threads said and recorded",
            (int(m.group(1)), int(m.group(2))),
            (calibration.get("passes"), calibration.get("threads")),
        )
        # The figures said are the record's, to the tenth.
        self.check_equal(
            f"{label}: figures said",
            {k: [f"{r:.1f}" for _, r in said[k]] for k in KERNELS},
            {k: [f"{rates.get(k, {}).get(w, 0):.1f}" for w in WIDTHS_HERE] for k in KERNELS},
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
                self.ran(width, width, [self.said(width)])
        with self.subTest(width="widest"):
            self.ran("widest", WIDTHS_HERE[-1], self.check_widest)
        with self.subTest(width="(empty)"):
            _, _, record = self.ran("", "classic", [])
            self.check_equal("no calibration recorded", record.get("vector_calibration"), None)

    def test_fastest(self):
        """fastest: the calibration's lines, each kernel's width said and recorded, the
        classic run's report"""
        report, _, _ = self.ran("fastest", "fastest", self.check_fastest)
        classic = run(self.args, "classic")[1]
        self.check_equal("the report but its figures", report_shape(report), report_shape(classic))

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
        for value in ("AVX2", "sse2", "avx512 ", "128", "widest\nclassic", "Fastest", "fast"):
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
    words = sys.argv[1:]
    VectorWidthTest.block_copy = words[:1] == ["--block-copy"]
    if VectorWidthTest.block_copy:
        words = words[1:]
    if len(words) < 2 or words[0] != "--":
        sys.exit("usage: vector_widths.py [--block-copy] -- PROGRAM [ARGS...]")
    return run_tests(
        VectorWidthTest,
        words[1:],
        ["test_widths_here", "test_fastest", "test_widths_not_here", "test_names_of_no_width"],
    )


if __name__ == "__main__":
    sys.exit(main())
