#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of cli/korvex-compare: the tables from record files and from the groups of one
file, runs that failed validation, column names, fleet records, rounds (their medians, the
ratio's interval and word, too few rounds, series and pooling, summaries), the tables as
JSON and CSV, tables numbering their columns to fit 80 columns, standard input as a file,
bad records and command lines, faults of the plot and of the output, the plot, its rounds
and its legend, and records of real runs.

  korvex_compare_test.py [--program PATH]   PATH: a team build, run twice for real records
"""
import argparse
import csv
import glob
import importlib.machinery
import importlib.util
import io
import json
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import unittest

from e2e_support import run_tests  # noqa: E402

COMPARE = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "korvex-compare"
)
STATISTICS_ROWS = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "statistics_rows.json"
)
KERNELS = ["Copy", "Scale", "Add", "Triad"]
PROGRAM = None


def record(program, threads, rates, validated=True, **fleet):
    """A results record; fleet: node, rank and phase of a korvex-fleet record."""
    return dict(
        {
            "schema": 1,
            "program": program,
            "threads": threads,
            "time": "2026-12-24T10:00:00Z",
            "kernels": {
                k: {"rate_mb_s": r, "avg_s": 0.1, "min_s": 0.1, "max_s": 0.1}
                for k, r in zip(KERNELS, rates)
            },
            "validated": validated,
        },
        **fleet,
    )


def with_rate(rate):
    return {"kernels": {k: {"rate_mb_s": rate} for k in KERNELS}}


def rounds(program, threads, series, rates, failed=()):
    """The round records of a series: rates holds each round's four rates; the rounds
    numbered in failed did not validate."""
    return [
        dict(
            record(program, threads, r, validated=n not in failed),
            series=series,
            round=n,
            rounds=len(rates),
        )
        for n, r in enumerate(rates, 1)
    ]


def summary_of(series_records, rate):
    """A series' summary record as korvex writes it, its figures all rate: so that a reader
    that took it for a run would show it."""
    first = series_records[0]
    figures = {
        "rate_mb_s": rate,
        "median_mb_s": rate,
        "min_mb_s": rate,
        "max_mb_s": rate,
        "ci_low_mb_s": None,
        "ci_high_mb_s": None,
        "ci_level": None,
        "spread": 0.0,
    }
    return dict(
        {k: v for k, v in first.items() if k != "round"},
        summary=True,
        kernels={k: dict(figures) for k in KERNELS},
        verdict="steady",
        evidence=[],
    )


# Small relative offsets of ten rounds around their middle (the middle two 0 and 0.001: the
# median of 1000 * (1 + offset) is 1000.5), and the same twenty times as wide.
SMALL = [-0.004, 0.003, -0.001, 0.002, 0.0, -0.003, 0.004, 0.001, -0.002, 0.0015]
LARGE = [20 * d for d in SMALL]


# Scripts that the compare command's own interpreter runs (the tests' may lack matplotlib).
# A matplotlib that is not there:
NO_MATPLOTLIB = "raise ImportError(\"No module named 'matplotlib'\")\n"
# The figures that the command saves, drawn: per legend its texts and the panels it overlaps,
# and per panel its title, bars (heights per column), points (per column) and error bars
# (per column: the marks' heights and each bar's ends, null without bars).
FIGURE_CHECK = r"""
import importlib.machinery, importlib.util, json, sys
import matplotlib
matplotlib.use("Agg")
from matplotlib.collections import PathCollection
from matplotlib.container import BarContainer, ErrorbarContainer
from matplotlib.figure import Figure
figures = []
save = Figure.savefig
def keep(fig, *args, **kwargs):
    figures.append(fig)
    return save(fig, *args, **kwargs)
Figure.savefig = keep
loader = importlib.machinery.SourceFileLoader("korvex_compare", sys.argv[2])
compare = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(compare)
status = compare.main(sys.argv[3:])
legends, panels = [], []
for fig in figures:
    renderer = fig.canvas.get_renderer()
    for legend in fig.legends + [ax.get_legend() for ax in fig.axes if ax.get_legend()]:
        box = legend.get_window_extent(renderer)
        legends.append({"texts": [t.get_text() for t in legend.get_texts()],
                        "covers": [ax.get_title() for ax in fig.axes
                                   if box.overlaps(ax.get_window_extent(renderer))]})
    for ax in fig.axes:
        panels.append({
            "title": ax.get_title(),
            "bars": [[float(bar.get_height()) for bar in c] for c in ax.containers
                     if isinstance(c, BarContainer)],
            "points": [[[float(v) for v in xy] for xy in c.get_offsets()]
                       for c in ax.collections if isinstance(c, PathCollection)],
            "errorbars": [{"marks": [float(y) for y in c.lines[0].get_ydata()],
                           "ends": [[float(s[0][1]), float(s[1][1])]
                                    for s in c.lines[2][0].get_segments()]
                           if c.has_yerr else None}
                          for c in ax.containers if isinstance(c, ErrorbarContainer)]})
with open(sys.argv[1], "w") as f:
    json.dump({"status": status, "figures": len(figures), "legends": legends,
               "panels": panels}, f)
"""


def unwrapped(text):
    """The command's text with each title, note and legend on one line: the lines that go on
    from one, indented by two spaces, joined to it."""
    return re.sub(r"\n  (?=\S)", " ", text)


def text_lines(text):
    return unwrapped(text).split("\n")


def interpreter_of(script):
    with open(script) as f:
        return shlex.split(f.readline()[2:])


class CompareTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, lines):
        path = os.path.join(self.dir.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            for line in lines:
                f.write((line if isinstance(line, str) else json.dumps(line)) + "\n")
        return path

    def compare(self, *args, command=(COMPARE,), **options):
        return subprocess.run(
            [*command, *args],
            **dict(
                dict(
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    text=True,
                    errors="replace",
                    timeout=120,
                ),
                **options,
            ),
        )

    def figures(self, *args):
        """What FIGURE_CHECK saw of the figures the command saved with these arguments."""
        result = os.path.join(self.dir.name, "figures.json")
        subprocess.run(
            [*interpreter_of(COMPARE), "-c", FIGURE_CHECK, result, COMPARE, *args],
            stdout=subprocess.DEVNULL,
            check=True,
            timeout=120,
        )
        with open(result) as f:
            return json.load(f)

    def assert_refused(self, r, *messages):
        """Status 2 and one line on standard error that holds the messages."""
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertTrue(r.stderr.startswith("korvex-compare: "), r.stderr)
        for message in messages:
            self.assertIn(message, r.stderr)

    def test_best_rate_per_file_and_ratio_to_the_first(self):
        before = self.write(
            "before.jsonl",
            [
                record("korvex5.8_omp-32", 4, [1000, 2000, 3000, 4000]),
                record("korvex5.8_omp-32", 4, [1100, 1900, 3000, 4000]),
                record("korvex5.8-32", 1, [500, 500, 500, 500]),
            ],
        )
        after = self.write("after.jsonl", [record("korvex5.8_omp-32", 4, [2200, 2000, 1500, 4000])])
        r = self.compare(before, after)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(
            text_lines(r.stdout),
            [
                "korvex5.8_omp-32, 4 threads (best MB/s, ratio to the first)",
                "Kernel  before.jsonl    after.jsonl",
                "Copy:         1100.0  2200.0 x2.000",
                "Scale:        2000.0  2000.0 x1.000",
                "Add:          3000.0  1500.0 x0.500",
                "Triad:        4000.0  4000.0 x1.000",
                "",
                "korvex5.8-32, 1 thread (best MB/s, ratio to the first)",
                "Kernel  before.jsonl  after.jsonl",
                "Copy:          500.0            -",
                "Scale:         500.0            -",
                "Add:           500.0            -",
                "Triad:         500.0            -",
                "",
            ],
        )

    def test_a_single_file_compares_its_groups(self):
        runs = self.write(
            "runs.jsonl",
            [
                record("korvex5.8_omp-64", 2, [100, 100, 100, 100]),
                record("korvex5.8_omp-64", 8, [400, 300, 200, 100]),
                record("korvex5.8_omp-64", 2, [150, 50, 100, 125]),
            ],
        )
        r = self.compare(runs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(
            text_lines(r.stdout),
            [
                "runs.jsonl, korvex5.8_omp-64 (best MB/s, ratio to the first)",
                "Kernel  2 threads     8 threads",
                "Copy:       150.0  400.0 x2.667",
                "Scale:      100.0  300.0 x3.000",
                "Add:        100.0  200.0 x2.000",
                "Triad:      125.0  100.0 x0.800",
                "",
            ],
        )

    def test_the_sizes_of_a_sweep_are_groups_of_their_own(self):
        # A sweep of sizes: one build, one team, the rates of caches and of memory. Pooled
        # into one group, the best would be a cache's rate standing for the whole sweep.
        def sized(size, rate):
            return dict(record("sized", 1, [rate] * 4), array_size=size, sweep="sizes")

        before = self.write("before.jsonl", [sized(2896, 90000), sized(40000000, 30000)])
        after = self.write("after.jsonl", [sized(2896, 99000), sized(40000000, 15000)])
        r = self.compare(before, after)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(
            [lines[0], lines[2], lines[7], lines[9]],
            [
                "sized, 1 thread, 2896 elements (best MB/s, ratio to the first)",
                "Copy:        90000.0  99000.0 x1.100",
                "sized, 1 thread, 40000000 elements (best MB/s, ratio to the first)",
                "Copy:        30000.0  15000.0 x0.500",
            ],
        )
        r = self.compare(before)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(
            text_lines(r.stdout)[:3],
            [
                "before.jsonl, sized, 1 thread (best MB/s, ratio to the first)",
                "Kernel  2896 elements  40000000 elements",
                "Copy:         90000.0     30000.0 x0.333",
            ],
        )

    def test_runs_that_failed_validation_are_never_the_best(self):
        before = self.write(
            "before.jsonl",
            [
                record("p", 4, [1000, 1000, 1000, 1000]),
                record("p", 4, [9000, 9000, 9000, 9000], validated=False),
            ],
        )
        after = self.write(
            "after.jsonl",
            [
                record("p", 4, [9000, 9000, 9000, 9000], validated=False),
                record("p", 4, [8000, 8000, 8000, 8000], validated=False),
                record("p", 8, [2000, 2000, 2000, 2000]),
            ],
        )
        r = self.compare(before, after)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(
            [line.split() for line in lines[2:6]], [[f"{k}:", "1000.0", "-"] for k in KERNELS]
        )
        self.assertEqual(
            lines[6],
            "Left out (validation failed): 1 run of before.jsonl, " "2 runs of after.jsonl",
        )
        self.assertEqual(lines[8], "p, 8 threads (best MB/s, ratio to the first)")
        self.assertNotIn("Left out", "\n".join(lines[8:]), "no run of 8 threads failed")
        r = self.compare(after)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(
            [line.split() for line in lines[2:6]], [[f"{k}:", "-", "2000.0"] for k in KERNELS]
        )
        self.assertEqual(lines[6], "Left out (validation failed): 2 runs of 4 threads")

    def test_files_of_one_group_each_are_one_table(self):
        # "Change the setting, then compare the two files": each file one group, another
        # team or array size in each; one table, each column naming what sets it apart.
        files = [
            self.write("t1.jsonl", [record("p", 1, [1000] * 4), record("p", 1, [1005] * 4)]),
            self.write("t2.jsonl", [record("p", 2, [1900] * 4)]),
            self.write("small.jsonl", [dict(record("p", 2, [95] * 4), array_size=2000)]),
        ]
        r = self.compare(*files)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(lines[0], "p (best MB/s, ratio to the first)")
        # The labels would make the table wider than a terminal: numbered, named below it.
        self.assertEqual(re.split(r"\s{2,}", lines[1]), ["Kernel", "(1)", "(2)", "(3)"])
        self.assertEqual(
            re.split(r"\s{2,}", lines[2]), ["Copy:", "1005.0", "1900.0 x1.891", "95.0 x0.095"]
        )
        self.assertEqual(
            lines[6:],
            [
                "(1) t1.jsonl (1 thread)",
                "(2) t2.jsonl (2 threads)",
                "(3) small.jsonl (2 threads, 2000 elements)",
                "",
            ],
            "one table",
        )

    def test_pairs_of_korvex_ab_are_compared_as_pairs(self):
        # Seven pairs in the order A B, B A, ..., B 4 % above A with small noise that moves
        # both runs of a pair alike, under a drift of 1 % a pair: the drift falls on both
        # sides, the pairs show the 4 %. Pair 3's B failed validation, and a last A has no
        # partner: both pairs are left out. The summary record is skipped.
        runs = []
        for pair in range(1, 9):
            level = 1000 * (1 + 0.01 * pair) * (1 + SMALL[pair])
            for side in ("AB" if pair % 2 else "BA")[: 1 if pair == 8 else 2]:
                rate = level * (1.04 if side == "B" else 1)
                runs.append(
                    dict(
                        record("p", 2, [rate] * 4, validated=not (pair == 3 and side == "B")),
                        side=side,
                        pair=pair,
                        round=len(runs) + 1,
                        rounds=16,
                        series="2026-12-24T10:00:00Z-h-1",
                    )
                )
        summary = {
            k: v for k, v in runs[0].items() if k not in ("side", "pair", "round", "kernels")
        }
        figures = {"a_median_mb_s": 1.0, "b_median_mb_s": 1.0, "ratio": 1.0}
        summary.update(
            summary=True, ab=True, pairs=7, rounds=14, kernels={k: figures for k in KERNELS}
        )
        path = self.write("ab.jsonl", runs + [summary])
        r = self.compare(path)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(
            lines[0],
            "ab.jsonl, korvex ab series 2026-12-24T10:00:00Z-h-1: A p, 2 threads; B p, 2 threads "
            "(median MB/s of each side, ratio B / A of the pairs with its 95 % interval)",
        )
        for line in lines[2:6]:
            name, a, b = re.split(r"\s{2,}", line.strip())
            match = re.fullmatch(r"\S+ x(\S+) \[(\S+), (\S+)\] faster", b)
            self.assertIsNotNone(match, line)
            self.assertTrue(float(match[2]) <= 1.04 <= float(match[3]), line)
        self.assertEqual(lines[6].split(), ["Pairs:", "6", "6"])
        self.assertEqual(lines[7], "Left out (validation failed): 1 run of B")

    def test_columns_are_named_by_what_tells_their_files_apart(self):
        cases = [
            (["before.jsonl", "after.jsonl"], ["before.jsonl", "after.jsonl"]),
            (
                ["x/runs.jsonl", "y/runs.jsonl", "z.jsonl"],
                ["x/runs.jsonl", "y/runs.jsonl", "z.jsonl"],
            ),
            (["old/x/r.jsonl", "new/x/r.jsonl"], ["old/x/r.jsonl", "new/x/r.jsonl"]),
            (["r.jsonl", "sub/r.jsonl"], ["r.jsonl", "sub/r.jsonl"]),
            (["r.jsonl", "./r.jsonl"], ["r.jsonl", "r.jsonl (2)"]),
            ([os.fsdecode(b"b\xff.jsonl"), "c.jsonl"], ["b\\udcff.jsonl", "c.jsonl"]),
        ]
        for paths, labels in cases:
            with self.subTest(paths=paths):
                for path in paths:
                    self.write(path, [record("p", 1, [1, 2, 3, 4])])
                r = self.compare(*paths, cwd=self.dir.name)
                self.assertEqual(r.returncode, 0, r.stderr)
                header = text_lines(r.stdout)[1]
                self.assertEqual(header.split("  ")[0], "Kernel")
                self.assertEqual(
                    [line.strip() for line in header.split("  ")[1:] if line.strip()], labels
                )

    def test_fleet_records_are_compared_per_node_rank_and_phase(self):
        def fleet_run(copy):
            return [
                record(
                    "korvex-fleet",
                    2,
                    [copy + 10 * rank + phase, 1, 1, 1],
                    node=f"n{rank}",
                    rank=rank,
                    phase=("alone", "together")[phase],
                )
                for rank in (0, 1)
                for phase in (0, 1)
            ]

        first = self.write("first.jsonl", fleet_run(1000))
        second = self.write("second.jsonl", fleet_run(2000))
        r = self.compare(first, second)
        self.assertEqual(r.returncode, 0, r.stderr)
        tables = unwrapped(r.stdout).rstrip("\n").split("\n\n")
        self.assertEqual(
            [t.split("\n")[0] for t in tables],
            [
                f"korvex-fleet, 2 threads, n{rank}, rank {rank}, {phase} (best MB/s, ratio to the "
                "first)"
                for rank in (0, 1)
                for phase in ("alone", "together")
            ],
        )
        self.assertEqual(
            [t.split("\n")[2].split()[:3] for t in tables],
            [["Copy:", f"{1000 + d:.1f}", f"{2000 + d:.1f}"] for d in (0, 1, 10, 11)],
        )
        r = self.compare(first)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(
            lines[0], "first.jsonl, korvex-fleet, 2 threads (best MB/s, ratio to the first)"
        )
        self.assertEqual(lines[1].split(), ["Kernel", "(1)", "(2)", "(3)", "(4)"])
        self.assertEqual(
            lines[2].split(),
            ["Copy:", "1000.0", "1001.0", "x1.001", "1010.0", "x1.010", "1011.0", "x1.011"],
        )
        self.assertEqual(
            lines[6:11],
            [
                "(1) n0, rank 0, alone",
                "(2) n0, rank 0, together",
                "(3) n1, rank 1, alone",
                "(4) n1, rank 1, together",
                "",
            ],
        )

    SEQUENTIAL = "median MB/s of the rounds, ratio of the medians to the first, not tested"
    ALTERNATED = "median MB/s of the series' medians, ratio to the first with its 95 % interval"

    def rounds_table(self, *paths, heading=SEQUENTIAL):
        """The table of rounds the command prints for these files, its heading the one given:
        {row name: cells}, the cells split at two or more spaces, and the lines after the
        rows (Rounds:, and Series: for series taken alternately, are rows)."""
        r = self.compare(*paths)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertTrue(lines[0].endswith(f" ({heading})"), lines[0])
        names = [k + ":" for k in KERNELS] + ["Rounds:"]
        if heading == self.ALTERNATED:
            names.append("Series:")
        rows = {}
        for line in lines[2 : 2 + len(names)]:
            name, *cells = re.split(r"\s{2,}", line.strip())
            rows[name] = cells
        self.assertEqual(list(rows), names)
        return rows, lines[2 + len(names) :]

    def alternated(self, samples, order=None):
        """Files a.jsonl, b.jsonl, ... whose series were taken in the order given (a string of
        their letters; default a b a b ...): samples holds per file its series' medians, per
        series one value per kernel; each series has three rounds around its median (0.1 %
        below, at, 0.1 % above)."""
        letters = [chr(ord("a") + i) for i in range(len(samples))]
        if order is None:
            order = "".join(
                x
                for j in range(max(map(len, samples)))
                for x, s in zip(letters, samples)
                if j < len(s)
            )
        series_of = {x: [] for x in letters}
        for taken, x in enumerate(order):
            name = f"2026-12-24T10:{taken // 60:02d}:{taken % 60:02d}Z-h-{taken}"
            median = samples[letters.index(x)][len(series_of[x]) // 3]
            series_of[x] += rounds(
                "p", 4, name, [[v * (1 + d) for v in median] for d in (-0.001, 0.0, 0.001)]
            )
        return [self.write(f"{x}.jsonl", series_of[x]) for x in letters]

    def test_series_one_after_the_other_give_the_ratio_of_their_medians_untested(self):
        # Ten rounds each, one series per file; per kernel another difference of the medians,
        # 5 % with a spread of +-0.4 %, 1 % with +-8 %, 5 % slower, none. Taken one after the
        # other, the two series differ on a machine that drifts whether the setups do or not:
        # the ratio of the medians is shown, no word, and the note says what can be tested.
        # The same for two series per file taken a a b b: not in turn.
        factors = {"Copy": (1050, SMALL), "Scale": (1010, LARGE), "Add": (950, SMALL)}
        factors["Triad"] = (1000, SMALL)

        def series_of(name, scale, order):
            return rounds(
                "p",
                4,
                name,
                [[scale(k) * (1 + factors[k][1][i]) for k in KERNELS] for i in order],
            )

        forward, backward = range(10), range(9, -1, -1)
        before = series_of("s1", lambda k: 1000, forward)
        after = series_of("s2", lambda k: factors[k][0], backward)
        # The medians: the middle two of each ten offsets are 0 and 0.001 (SMALL) or 0.02.
        cells = {
            "Copy": ["1000.5", "1050.5 x1.050"],
            "Scale": ["1010.0", "1020.1 x1.010"],
            "Add": ["1000.5", "950.5 x0.950"],
            "Triad": ["1000.5", "1000.5 x1.000"],
        }
        cases = [
            ("one series each", [before], [after], "10"),
            (
                "two each, a a b b",
                [before, series_of("2026-12-24T10:01:00Z-h-2", lambda k: 1000, forward)],
                [after, series_of("2026-12-24T10:03:00Z-h-4", lambda k: factors[k][0], backward)],
                "20",
            ),
        ]
        for what, first, second in ((c[0], c[1], c[2]) for c in cases):
            with self.subTest(what):
                a = self.write("before.jsonl", [r for s in first for r in s])
                b = self.write("after.jsonl", [r for s in second for r in s])
                rows, rest = self.rounds_table(a, b)
                self.assertEqual({k: rows[k + ":"] for k in KERNELS}, cells)
                count = str(10 * len(first))
                self.assertEqual(rows["Rounds:"], [count, count])
                self.assertTrue(rest[-2].startswith("Not tested: series taken one after"), rest)
                self.assertIn("korvex ab --a 'OPTIONS' --b 'OPTIONS'", rest[-2])
                self.assertIn("three series or more of each setup alternately", rest[-2])

    def test_series_taken_in_turn_are_compared_by_their_medians_worked_by_hand(self):
        # Five series each, taken a b a b ..., their medians 1000 * 1.001^i (i = 0 .. 4)
        # against 1000 * 1.001^(s + 5 j) (j = 0 .. 4), a shift s per kernel. On logs, in units
        # of log 1.001, the 25 differences s + 5 j - i are s - 4, s - 3, ..., s + 20, each
        # once: the k-th smallest is s - 5 + k. Of the 252 orders of 5 and 5 medians, 1, 1, 2
        # and 3 have a Mann-Whitney count U of 0, 1, 2 and 3: U <= 2 holds 4/252 (1.6 %),
        # U <= 3 7/252 (2.8 %, more than 2.5 %), so the interval runs from the 3rd smallest
        # difference, s - 2, to the 3rd largest, s + 18; the median (the 13th) is s + 8. The
        # medians of the series' medians are 1000 * 1.001^2 = 1002.0 and 1000 * 1.001^(s + 10).
        shifts = {"Copy": 3, "Scale": -19, "Add": -8, "Triad": 1}
        paths = self.alternated(
            [
                [[1000 * 1.001**i] * 4 for i in range(5)],
                [[1000 * 1.001 ** (shifts[k] + 5 * j) for k in KERNELS] for j in range(5)],
            ]
        )
        rows, rest = self.rounds_table(*paths, heading=self.ALTERNATED)
        self.assertEqual(
            {k: rows[k + ":"] for k in KERNELS},
            {
                # 1.001^13 = 1.013078, ^11 = 1.011055, ^1 = 1.001, ^21 = 1.021211
                "Copy": ["1002.0", "1013.1 x1.011 [1.001, 1.021] faster"],
                # 1.001^-9 = 0.991045, ^-11 = 0.989066, ^-21 = 0.979229, ^-1 = 0.999001
                "Scale": ["1002.0", "991.0 x0.989 [0.979, 0.999] slower"],
                # 1.001^2 = 1.002001, ^0 = 1, ^-10 = 0.990055, ^10 = 1.010045
                "Add": ["1002.0", "1002.0 x1.000 [0.990, 1.010] no difference shown"],
                # 1.001^11 = 1.011055, ^9 = 1.009036, ^-1 = 0.999001, ^19 = 1.019172
                "Triad": ["1002.0", "1011.1 x1.009 [0.999, 1.019] no difference shown"],
            },
        )
        self.assertEqual((rows["Rounds:"], rows["Series:"]), (["15", "15"], ["5", "5"]))
        self.assertEqual(rest, ["Series taken alternately: compared by their medians", ""])

    def test_too_few_series_in_turn_give_no_interval(self):
        # Series' medians 50 % apart, which would show with enough of them. An interval at
        # 95 % needs more than 40 orders of the two samples: 3 and 3 have 20, 4 and 3 35; 4
        # and 4 have 70 and 5 and 4 126. Fewer than three series of a file, or three taken
        # a a a b b b, are not in turn: not tested.
        too_few = "(too few series for a 95 % interval) no difference shown"
        cases = [(3, 3, too_few), (4, 3, too_few), (4, 4, "faster"), (5, 4, "faster")]
        for m, n, shown in cases:
            with self.subTest(series=(m, n)):
                paths = self.alternated(
                    [
                        [[1000 * (1 + SMALL[i])] * 4 for i in range(m)],
                        [[1500 * (1 + SMALL[i])] * 4 for i in range(n)],
                    ]
                )
                rows, _ = self.rounds_table(*paths, heading=self.ALTERNATED)
                for k in KERNELS:
                    self.assertTrue(rows[k + ":"][1].endswith(shown), rows[k + ":"])
                    self.assertEqual(shown == too_few, "[" not in rows[k + ":"][1])
                self.assertEqual(rows["Series:"], [str(m), str(n)])
        for count, order in ((2, None), (3, "aaabbb")):
            with self.subTest(order=order or "abab"):
                paths = self.alternated([[[1000] * 4] * count, [[1500] * 4] * count], order)
                rows, _ = self.rounds_table(*paths)
                for k in KERNELS:
                    self.assertTrue(rows[k + ":"][1].endswith("x1.500"), rows[k + ":"])

    def test_json_and_csv_hold_the_tables_figures(self):
        # The series of test_series_taken_in_turn_are_compared_by_their_medians_worked_by_hand
        # (Copy: medians 1000 * 1.001^2 and 1000 * 1.001^13, ratio 1.001^11, interval 1.001^1
        # to 1.001^21), and beside them in each file a single run of another group, whose
        # first column failed validation: a table of series and one of best rates.
        paths = self.alternated(
            [
                [[1000 * 1.001**i] * 4 for i in range(5)],
                [[1000 * 1.001 ** (3 + 5 * j)] * 4 for j in range(5)],
            ]
        )
        with open(paths[0], "a") as f:
            f.write(json.dumps(record("q", 1, [500] * 4, validated=False)) + "\n")
        with open(paths[1], "a") as f:
            f.write(json.dumps(record("q", 1, [750] * 4)) + "\n")
        runs = self.compare(*paths, "--json")
        self.assertEqual(runs.returncode, 0, runs.stderr)
        tables = json.loads(runs.stdout)["tables"]
        self.assertEqual(
            [(t["title"], t["kind"], t["heading"]) for t in tables],
            [
                ("p, 4 threads", "series", self.ALTERNATED),
                ("q, 1 thread", "best", "best MB/s, ratio to the first"),
            ],
        )
        self.assertEqual(
            [t["columns"] for t in tables],
            [
                [
                    {"label": x, "runs": 15, "left_out": 0, "series": 5}
                    for x in ("a.jsonl", "b.jsonl")
                ],
                [
                    {"label": "a.jsonl", "runs": 0, "left_out": 1},
                    {"label": "b.jsonl", "runs": 1, "left_out": 0},
                ],
            ],
        )
        series, best = tables
        self.assertEqual([k["kernel"] for k in series["kernels"]], KERNELS)
        first, copy = series["kernels"][0]["cells"]
        self.assertEqual(
            first,
            {
                "mb_s": first["mb_s"],
                "ratio": None,
                "ratio_low": None,
                "ratio_high": None,
                "word": None,
            },
        )
        # Unrounded: the figures, not the text's digits.
        for got, want in (
            (first["mb_s"], 1000 * 1.001**2),
            (copy["mb_s"], 1000 * 1.001**13),
            (copy["ratio"], 1.001**11),
            (copy["ratio_low"], 1.001),
            (copy["ratio_high"], 1.001**21),
        ):
            self.assertAlmostEqual(got / want, 1, places=9)
        self.assertEqual(copy["word"], "faster")
        self.assertEqual(
            best["kernels"][0]["cells"],
            [
                {"mb_s": None, "ratio": None, "ratio_low": None, "ratio_high": None, "word": None},
                {"mb_s": 750.0, "ratio": None, "ratio_low": None, "ratio_high": None, "word": None},
            ],
        )
        self.assertEqual(series["notes"], ["Series taken alternately: compared by their medians"])
        self.assertEqual(best["notes"], ["Left out (validation failed): 1 run of a.jsonl"])
        # The text shows the same figures, rounded.
        text = text_lines(self.compare(*paths).stdout)
        self.assertEqual(
            text[2].split(),
            [
                "Copy:",
                f"{first['mb_s']:.1f}",
                f"{copy['mb_s']:.1f}",
                f"x{copy['ratio']:.3f}",
                f"[{copy['ratio_low']:.3f},",
                f"{copy['ratio_high']:.3f}]",
                "faster",
            ],
        )

        # CSV: a line per table, kernel and column, the JSON's figures in full.
        rows = self.compare(*paths, "--csv")
        self.assertEqual(rows.returncode, 0, rows.stderr)
        lines = list(csv.reader(io.StringIO(rows.stdout)))
        self.assertEqual(
            lines[0],
            [
                "table",
                "title",
                "kind",
                "kernel",
                "column",
                "mb_s",
                "ratio",
                "ratio_low",
                "ratio_high",
                "word",
            ],
        )
        expected = [
            [str(n), t["title"], t["kind"], k["kernel"], column["label"]]
            + [
                "" if cell[key] is None else str(cell[key])
                for key in ("mb_s", "ratio", "ratio_low", "ratio_high", "word")
            ]
            for n, t in enumerate(tables, 1)
            for k in t["kernels"]
            for column, cell in zip(t["columns"], k["cells"])
        ]
        self.assertEqual(lines[1:], expected)
        self.assertEqual(len(expected), 2 * 4 * 2)

        # A table of rounds taken one after the other: untested ratios, the pooled sample
        # and the note; columns keep their whole labels where the text numbers them.
        one = rounds("p", 4, "2026-12-24T10:00:00Z-h-1", [[100 + i, 1, 1, 1] for i in range(3)])
        two = rounds("p", 4, "2026-12-24T11:00:00Z-h-2", [[200 + i, 1, 1, 1] for i in range(3)])
        three = rounds("p", 4, "2026-12-24T12:00:00Z-h-3", [[300 + i, 1, 1, 1] for i in range(3)])
        (table,) = json.loads(
            self.compare(self.write("runs.jsonl", one + two + three), "--json").stdout
        )["tables"]
        self.assertEqual(table["kind"], "rounds")
        self.assertEqual(
            [c["label"] for c in table["columns"]],
            [f"series 2026-12-24T1{h}:00:00Z-h-{h + 1}" for h in range(3)],
        )
        self.assertEqual(
            [(c["mb_s"], c["ratio"], c["word"]) for c in table["kernels"][0]["cells"]],
            [
                (101.0, None, None),
                (201.0, 201 / 101, "not tested"),
                (301.0, 301 / 101, "not tested"),
            ],
        )
        self.assertTrue(
            table["notes"][-1].startswith("Not tested: series taken one after"), table["notes"]
        )

    def test_tables_of_a_few_columns_fit_80_columns(self):
        # Two team sizes, each with two series of rounds, in one file: four columns named by
        # both; and a fleet of four ranks. Where the labels would make a table wider than 79
        # columns, the columns are numbered and named below the table; titles and notes are
        # wrapped, the lines after the first indented.
        def series(threads, hour, base):
            name = f"2026-12-24T{hour:02d}:00:00Z-host-{1234 + hour}"
            return rounds(
                "korvex5.8_omp-64", threads, name, [[base + 10 * i] * 4 for i in range(6)]
            )

        groups = self.write(
            "groups.jsonl",
            series(2, 10, 30000)
            + series(2, 11, 30500)
            + series(8, 12, 39000)
            + series(8, 13, 39400),
        )
        fleet = self.write(
            "fleet.jsonl",
            [
                record(
                    "korvex-fleet",
                    16,
                    [30000 + rank] * 4,
                    node=f"node{17 + rank}",
                    rank=rank,
                    phase=phase,
                )
                for rank in range(2)
                for phase in ("alone", "together")
            ],
        )
        labels = {
            groups: [
                f"{t} threads, series 2026-12-24T{h}:00:00Z-host-{1234 + h}"
                for t, h in ((2, 10), (2, 11), (8, 12), (8, 13))
            ],
            fleet: [
                f"node{17 + r}, rank {r}, {p}" for r in range(2) for p in ("alone", "together")
            ],
        }
        for path, names in labels.items():
            with self.subTest(os.path.basename(path)):
                r = self.compare(path)
                self.assertEqual(r.returncode, 0, r.stderr)
                wide = [line for line in r.stdout.split("\n") if len(line) > 79]
                self.assertEqual(wide, [], r.stdout)
                lines = text_lines(r.stdout)
                self.assertEqual(lines[1].split(), ["Kernel", "(1)", "(2)", "(3)", "(4)"])
                legend = [line for line in lines if re.match(r"\(\d\)", line)]
                self.assertEqual(legend, [f"({i}) {name}" for i, name in enumerate(names, 1)])
        # Wrapped, a note reads as before once joined: every word kept, in order.
        note = next(
            line
            for line in text_lines(self.compare(groups).stdout)
            if line.startswith("Not tested:")
        )
        self.assertIn(
            "measure both setups in turn: korvex ab --a 'OPTIONS' --b 'OPTIONS'. For one", note
        )

    def test_standard_input_is_read_once_as_a_file(self):
        before = self.write("before.jsonl", [record("p", 4, [1000, 2000, 3000, 4000])])
        after = self.write(
            "after.jsonl", [record("p", 4, [2200, 2000, 1500, 4000]), record("p", 8, [1, 1, 1, 1])]
        )

        def piped(*args, source=after):
            with open(source) as f:
                return self.compare(*args, stdin=f)

        # Its figures are those of the file it holds, in a column named "standard input".
        named = json.loads(self.compare(before, after, "--json").stdout)
        read = piped(before, "-", "--json")
        self.assertEqual(read.returncode, 0, read.stderr)
        for table in named["tables"]:
            table["columns"][1]["label"] = "standard input"
        self.assertEqual(json.loads(read.stdout), named)
        r = piped("-")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(lines[0], "standard input, p (best MB/s, ratio to the first)")
        self.assertEqual(re.split(r"\s{2,}", lines[1]), ["Kernel", "4 threads", "8 threads"])
        bad = self.write("bad.jsonl", [record("p", 4, [1, 2, 3, 4]), "{"])
        cases = [
            ("twice", [before, "-", "-"], {}, "standard input (-) can be read only once"),
            (
                "a bad record",
                [before, "-"],
                {"source": bad},
                "standard input:2: not a results record",
            ),
            ("empty", [before, "-"], {"source": os.devnull}, "standard input: no records"),
            (
                "closed",
                [before, "-"],
                {"command": ("sh", "-c", 'exec "$0" "$@" <&-', COMPARE)},
                "standard input is closed",
            ),
        ]
        for what, args, options, message in cases:
            with self.subTest(what):
                if "command" in options:
                    r = self.compare(*args, **options)
                else:
                    r = piped(*args, **options)
                self.assert_refused(r, message)
                self.assertEqual(r.stdout, "")

    def test_bad_command_lines_give_the_usage_and_status_2(self):
        a = self.write("a.jsonl", [record("p", 4, [1, 2, 3, 4])])
        cases = [
            ([], "the following arguments are required: FILE"),
            (["--json", "--csv", a], "argument --csv: not allowed with argument --json"),
            (["--bogus", a], "unrecognized arguments: --bogus"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.compare(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                usage, error = r.stderr.split("\n", 1)
                self.assertTrue(usage.startswith("Usage: korvex-compare "), r.stderr)
                self.assertEqual(error, f"korvex-compare: error: {message}\n")

    def test_the_interval_of_the_median_follows_the_rows(self):
        # The rule both korvex and this command take their intervals from: the rows of
        # tests/statistics_rows.json, worked out in exact fractions.
        loader = importlib.machinery.SourceFileLoader("korvex_compare", COMPARE)
        module = importlib.util.module_from_spec(
            importlib.util.spec_from_loader(loader.name, loader)
        )
        loader.exec_module(module)
        with open(STATISTICS_ROWS) as f:
            rows = json.load(f)["median_interval"]
        for row in rows:
            with self.subTest(n=row["n"]):
                self.assertEqual(module.median_rank(row["n"]), row["lower"])

    def test_rates_near_the_largest_float_keep_their_median_and_ratio(self):
        # A crafted file: six rounds at 1e308 each side. The midpoint of two of them must not
        # overflow to inf (which made the ratio "x0.000 slower").
        a = self.write("a.jsonl", rounds("p", 4, "s1", [[1e308] * 4] * 6))
        b = self.write("b.jsonl", rounds("p", 4, "s2", [[1e308] * 4] * 6))
        rows, _ = self.rounds_table(a, b)
        for k in KERNELS:
            self.assertTrue(rows[k + ":"][0].startswith("1000000000"), rows[k + ":"])
            self.assertNotIn("inf", " ".join(rows[k + ":"]))
            self.assertTrue(rows[k + ":"][1].endswith(" x1.000"), rows[k + ":"])

    def test_series_single_runs_and_failed_rounds(self):
        def copy_rates(*rates):
            return [[r, 1, 1, 1] for r in rates]

        one = rounds("p", 4, "2026-12-24T10:00:00Z-h-1", copy_rates(100, 101, 102))
        two = rounds(
            "p", 4, "2026-12-24T11:00:00Z-h-2", copy_rates(200, 201, 202, 9999), failed=[4]
        )
        single = [record("p", 4, [300, 1, 1, 1]), record("p", 4, [303, 1, 1, 1])]
        # One file: each series a column, and the single runs of the group another.
        runs = self.write("runs.jsonl", one + single + two)
        r = self.compare(runs)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(lines[0], f"runs.jsonl, p, 4 threads ({self.SEQUENTIAL})")
        self.assertEqual(lines[1].split(), ["Kernel", "(1)", "(2)", "(3)"])
        self.assertEqual(
            [re.split(r"\s{2,}", line.strip()) for line in (lines[2], lines[6])],
            [["Copy:", "101.0", "301.5 x2.985", "201.0 x1.990"], ["Rounds:", "3", "2", "3"]],
        )
        self.assertEqual(
            lines[7:11],
            [
                "(1) series 2026-12-24T10:00:00Z-h-1",
                "(2) single runs",
                "(3) series 2026-12-24T11:00:00Z-h-2",
                "Left out (validation failed): 1 run of (3)",
            ],
        )
        # Files: a file's column pools its series and single runs, and says so; a column of
        # single runs beside rounds shows their median, not the best.
        pooled = self.write("pooled.jsonl", one + two + single)
        plain = self.write("plain.jsonl", [record("p", 4, [r, 1, 1, 1]) for r in (10, 20, 90)])
        rows, rest = self.rounds_table(plain, pooled)
        self.assertEqual(rows["Copy:"][0], "20.0")
        # The median of 100, 101, 102, 200, 201, 202, 300 and 303, over the median of 10, 20, 90.
        self.assertEqual(rows["Copy:"][1], "200.5 x10.025")
        self.assertEqual(rows["Rounds:"], ["3", "8"])
        self.assertEqual(
            [line[:11] for line in rest],
            ["Left out (v", "Pooled into", "Not tested:", ""],
        )
        self.assertEqual(
            rest[:2],
            [
                "Left out (validation failed): 1 run of pooled.jsonl",
                "Pooled into one sample: 2 series and 2 single runs of pooled.jsonl",
            ],
        )

    def test_summaries_of_rounds_are_skipped(self):
        # Each summary's rate is far above every run's: counted as a run it would show.
        series = rounds("p", 4, "s1", [[1000 + i] * 4 for i in range(6)])
        other = rounds("p", 4, "s2", [[1100 + i] * 4 for i in range(6)])
        plain = [record("q", 1, [500, 500, 500, 500])]
        without = [self.write("a.jsonl", series + plain), self.write("b.jsonl", other + plain)]
        expected = self.compare(*without)
        self.assertEqual(expected.returncode, 0, expected.stderr)
        self.assertRegex(expected.stdout, r"\nRounds: +6 +6\n")
        self.assertIn("Copy:     500.0", expected.stdout, "the single runs' table: the best")
        summaries = [
            self.write("a.jsonl", series + [summary_of(series, 99999)] + plain),
            self.write(
                "b.jsonl", [summary_of(other, 99999)] + other + plain + [summary_of(other, 88888)]
            ),
        ]
        r = self.compare(*summaries)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, expected.stdout)

    def test_bad_input_is_named_with_its_line_and_ends_with_status_2(self):
        good = self.write("good.jsonl", [record("p", 1, [1, 2, 3, 4])])
        no_kernel = record("p", 1, [1, 2, 3, 4])
        del no_kernel["kernels"]["Add"]
        base = record("p", 1, [1, 2, 3, 4])
        summary = summary_of(rounds("p", 1, "s", [[1, 2, 3, 4]]), 2)

        def broken_summary(key, value):
            changed = json.loads(json.dumps(summary))
            changed["kernels"]["Add"][key] = value
            return changed

        def raw(changed, old, new):  # JSON that json.dumps does not write
            return json.dumps(changed).replace(old, new)

        # (what, the second line of the file, what the message names)
        bad_lines = [
            ("not JSON", "Copy: 1.0", ""),
            ("other schema", dict(base, schema=2), "schema 2"),
            ("no Add", no_kernel, "its kernels (Copy, Scale, Triad) are not those of the first"),
            ("a list", "[1, 2]", "not a JSON object"),
            ("rate as text", dict(base, **with_rate("1000")), '"rate_mb_s"'),
            ("rate true", dict(base, **with_rate(True)), '"rate_mb_s"'),
            ("rate NaN", raw(dict(base, **with_rate(12345)), "12345", "NaN"), '"rate_mb_s"'),
            (
                "rate beyond doubles",
                raw(dict(base, **with_rate(12345)), "12345", "1e400"),
                '"rate_mb_s"',
            ),
            ("rate a huge whole number", dict(base, **with_rate(10**400)), '"rate_mb_s"'),
            ("negative rate", dict(base, **with_rate(-1)), '"rate_mb_s"'),
            ("rate 0", dict(base, **with_rate(0)), "a rate must be above 0"),
            ("fractional threads", dict(base, threads=2.5), '"threads"'),
            ("threads as a float", dict(base, threads=2.0), '"threads"'),
            ("boolean threads", dict(base, threads=True), '"threads"'),
            ("threads beyond doubles", raw(base, '"threads": 1', '"threads": 1e400'), '"threads"'),
            ("no threads", dict(base, threads=0), '"threads"'),
            ("threads beyond an int", dict(base, threads=2**31), '"threads"'),
            ("too many digits", raw(base, '"threads": 1', '"threads": ' + "9" * 5000), ""),
            ("null program", dict(base, program=None), '"program"'),
            ("array size as text", dict(base, array_size="2896"), '"array_size"'),
            ("no elements", dict(base, array_size=0), '"array_size"'),
            ("boolean schema", dict(base, schema=True), '"schema"'),
            ("no validated", {k: v for k, v in base.items() if k != "validated"}, '"validated"'),
            ("validated as text", dict(base, validated="yes"), '"validated"'),
            ("lone surrogate", json.dumps(dict(base, program="\ud800")), "lone surrogate"),
            (
                "nested deeply",
                raw(dict(base, host="@"), '"@"', "[" * 100000 + "]" * 100000),
                "nested too deeply",
            ),
            ("fleet record without a phase", dict(base, node="n1", rank=0), '"phase"'),
            ("another phase", dict(base, node="n1", rank=0, phase="after"), '"phase"'),
            ("negative rank", dict(base, node="n1", rank=-1, phase="alone"), '"rank"'),
            ("round without a series", dict(base, round=1, rounds=2), '"series"'),
            ("round 0", dict(base, series="s", round=0, rounds=1), '"round"'),
            ("round beyond its rounds", dict(base, series="s", round=3, rounds=2), '"rounds"'),
            ("summary as text", dict(base, summary="yes"), '"summary"'),
            (
                "summary without a series",
                {k: v for k, v in summary.items() if k != "series"},
                '"series"',
            ),
            (
                "summary without rounds",
                {k: v for k, v in summary.items() if k != "rounds"},
                '"rounds"',
            ),
            ("summary with a round", dict(summary, round=1), '"round"'),
            ("summary without its rate", broken_summary("rate_mb_s", None), '"rate_mb_s"'),
            ("summary's median as text", broken_summary("median_mb_s", "1"), '"median_mb_s"'),
            ("summary's median 0", broken_summary("median_mb_s", 0), "a rate must be above 0"),
            ("summary's interval as text", broken_summary("ci_low_mb_s", "1"), '"ci_low_mb_s"'),
            (
                "summary without validated",
                {k: v for k, v in summary.items() if k != "validated"},
                '"validated"',
            ),
        ]
        for what, line, message in bad_lines:
            with self.subTest(what):
                bad = self.write("bad.jsonl", [base, line])
                r = self.compare(good, bad)
                self.assert_refused(r, "bad.jsonl:2: not a results record (", message)
                self.assertEqual(r.stdout, "")
        with open(os.path.join(self.dir.name, "latin1.jsonl"), "wb") as f:
            f.write(
                json.dumps(base).encode()
                + b"\n"
                + json.dumps(dict(base, program="\xe9"), ensure_ascii=False).encode("latin-1")
            )
        cases = [
            ("missing file", [os.path.join(self.dir.name, "absent.jsonl"), good], "absent.jsonl"),
            (
                "not UTF-8",
                [os.path.join(self.dir.name, "latin1.jsonl"), good],
                "latin1.jsonl:2: not a results record (not UTF-8 text)",
            ),
            ("empty file", [self.write("empty.jsonl", []), good], "empty.jsonl: no records"),
            ("one run only", [good], "nothing to compare"),
            ("one group only", [self.write("same.jsonl", [base, base])], "nothing to compare"),
            (
                "a round twice",
                [
                    self.write(
                        "twice.jsonl",
                        rounds("p", 1, "s", [[1, 2, 3, 4]] * 2)
                        + rounds("p", 1, "s", [[1, 2, 3, 4]]),
                    ),
                    good,
                ],
                "twice.jsonl:3: round 1 of series s again (also on line 1)",
            ),
            (
                "summaries only",
                [self.write("summaries.jsonl", [summary]), good],
                "summaries.jsonl: no runs, only summaries of rounds",
            ),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                r = self.compare(*args)
                self.assert_refused(r, message)
                self.assertEqual(r.stdout, "")

    def test_plot_and_output_faults_end_with_status_2(self):
        a = self.write("a.jsonl", [record("p", 4, [1, 2, 3, 4])])
        b = self.write("b.jsonl", [record("p", 4, [2, 2, 3, 4])])
        many = self.write("many.jsonl", [record("p", n, [1, 2, 3, 4]) for n in range(1, 66)])
        self.write(os.path.join("stub", "matplotlib", "__init__.py"), [NO_MATPLOTLIB])
        out = os.path.join(self.dir.name, "plot.png")
        read_end, closed_pipe = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, closed_pipe)
        full = open("/dev/full", "w")
        self.addCleanup(full.close)
        closing = ("sh", "-c", 'exec "$0" "$@" >&-', COMPARE)
        no_matplotlib = {"env": dict(os.environ, PYTHONPATH=os.path.join(self.dir.name, "stub"))}
        # (what, command line, subprocess options, message)
        cases = [
            (
                "unknown plot extension",
                [a, b, "--plot", out[:-3] + "xyz"],
                {},
                "plot.xyz does not end in a known extension",
            ),
            (
                "plot without extension",
                [a, b, "--plot", out[:-4]],
                {},
                "does not end in a known extension",
            ),
            ("matplotlib missing", [a, b, "--plot", out], no_matplotlib, "needs matplotlib"),
            (
                "too many panels",
                [many, a, "--plot", out],
                {},
                "too many groups for a plot: 65 panels",
            ),
            (
                "too many columns",
                [many, "--plot", out],
                {},
                "too many groups for a plot: 65 columns",
            ),
            ("output full", [a, b], {"stdout": full}, "could not be written: No space left"),
            (
                "output a closed pipe",
                [a, b],
                {"stdout": closed_pipe},
                "could not be written: Broken pipe",
            ),
            ("output closed", [a, b], {"command": closing}, "standard output is closed"),
            (
                "help to a full device",
                ["--help"],
                {"stdout": full},
                "could not be written: No space left",
            ),
        ]
        for what, args, options, message in cases:
            with self.subTest(what):
                r = self.compare(*args, **options)
                self.assert_refused(r, message)
                self.assertIn(r.stdout, ("", None), "nothing printed before the refusal")
                self.assertEqual(glob.glob(out[:-4] + "*"), [], "no plot")

    def test_plot_is_a_png_image(self):
        a = self.write("a.jsonl", [record("p", 4, [1, 2, 3, 4])])
        b = self.write("b.jsonl", [record("p", 4, [2, 2, 3, 4]), record("q", 1, [1, 1, 1, 1])])
        out = os.path.join(self.dir.name, "plot.png")
        r = self.compare(a, b, "--plot", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", head[16:24])
        self.assertGreater(width, 100)
        self.assertGreater(height, width // 2, "two panels, one above the other")
        r = self.compare(a, b, "--plot", os.path.join(self.dir.name, "no dir", "plot.png"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("the plot could not be written", r.stderr)

    def test_the_legend_names_every_column_and_covers_no_panel(self):
        a = self.write("a.jsonl", [record("p", 4, [1, 2, 3, 4]), record("q", 1, [4, 3, 2, 1])])
        b = self.write("b.jsonl", [record("p", 4, [2, 2, 3, 4]), record("q", 1, [1, 1, 1, 1])])
        _c = self.write("_c.jsonl", [record("p", 4, [3, 2, 3, 4])])
        cases = [
            ("files", [a, b, _c], [["a.jsonl", "b.jsonl", "_c.jsonl"]]),
            ("the groups of one file", [a], [["p, 4 threads", "q, 1 thread"]]),
        ]
        for what, files, texts in cases:
            with self.subTest(what):
                seen = self.figures(*files, "--plot", os.path.join(self.dir.name, "plot.svg"))
                self.assertEqual((seen["status"], seen["figures"]), (0, 1))
                self.assertEqual(
                    [[text.strip() for text in legend["texts"]] for legend in seen["legends"]],
                    texts,
                )
                self.assertEqual([legend["covers"] for legend in seen["legends"]], [[]])

    def test_plot_draws_rounds_as_points_with_the_median_and_its_interval(self):
        # Copy's rounds 1000, 1010, ... in a shuffled order, the other kernels' 100 more
        # each; a single run of another group in each file: a panel of bars.
        order = [3, 1, 4, 0, 9, 2, 6, 5, 8, 7]
        files = []
        for name, n in (("ten.jsonl", 10), ("six.jsonl", 6), ("five.jsonl", 5)):
            files.append(
                self.write(
                    name,
                    rounds(
                        "p",
                        4,
                        name,
                        [[1000 + 10 * i + 100 * j for j in range(4)] for i in order if i < n],
                    )
                    + [record("q", 1, [n, 2 * n, 3 * n, 4 * n])],
                )
            )
        out = os.path.join(self.dir.name, "plot.svg")
        seen = self.figures(*files, "--plot", out)
        self.assertEqual((seen["status"], seen["figures"]), (0, 1))
        with open(out) as f:
            self.assertIn("<svg", f.read(4096))
        rounds_panel, bars_panel = seen["panels"]
        self.assertEqual(rounds_panel["bars"], [])
        self.assertEqual(
            [sorted(y for _, y in points) for points in rounds_panel["points"]],
            [
                sorted(1000 + 10 * i + 100 * j for j in range(4) for i in range(n))
                for n in (10, 6, 5)
            ],
            "every round a point",
        )
        places = [sorted({round(x) for x, _ in points}) for points in rounds_panel["points"]]
        self.assertEqual(places, [[0, 1, 2, 3]] * 3, "each kernel's points at its place")
        # The interval of the median of n runs, from the k-th smallest to the k-th largest:
        # P(binomial(10, 1/2) <= 1) = 11/1024 (1.1 %), <= 2 56/1024 (5.5 %): k = 2; for 6
        # runs 1/64 (1.6 %) and 7/64: k = 1; for 5 runs already 1/32 (3.1 %): none.
        self.assertEqual(
            rounds_panel["errorbars"],
            [
                {
                    "marks": [1045 + 100 * j for j in range(4)],
                    "ends": [[1010 + 100 * j, 1080 + 100 * j] for j in range(4)],
                },
                {
                    "marks": [1025 + 100 * j for j in range(4)],
                    "ends": [[1000 + 100 * j, 1050 + 100 * j] for j in range(4)],
                },
                {"marks": [1020 + 100 * j for j in range(4)], "ends": None},
            ],
        )
        self.assertEqual(bars_panel["bars"], [[n, 2 * n, 3 * n, 4 * n] for n in (10, 6, 5)])
        self.assertEqual((bars_panel["points"], bars_panel["errorbars"]), ([], []))
        self.assertEqual(
            [legend["texts"] for legend in seen["legends"]],
            [["ten.jsonl", "six.jsonl", "five.jsonl"]],
        )

    @unittest.skipUnless(PROGRAM or "--program" in sys.argv, "no program given")
    def test_records_of_real_runs(self):
        best = []
        paths = []
        for name in ("one.jsonl", "two.jsonl"):
            path = os.path.join(self.dir.name, name)
            env = dict(os.environ, KORVEX_RESULTS=path, OMP_NUM_THREADS="2", MP_BIND="no")
            subprocess.run([PROGRAM], env=env, stdout=subprocess.DEVNULL, check=True, timeout=600)
            with open(path) as f:
                rates = json.loads(f.readline())["kernels"]
            best.append({k: rates[k]["rate_mb_s"] for k in KERNELS})
            paths.append(path)
        r = self.compare(*paths)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = text_lines(r.stdout)
        self.assertEqual(
            lines[0], f"{os.path.basename(PROGRAM)}, 2 threads (best MB/s, ratio to the first)"
        )
        for k, line in zip(KERNELS, lines[2:6]):
            self.assertEqual(
                line.split(),
                [
                    f"{k}:",
                    f"{best[0][k]:.1f}",
                    f"{best[1][k]:.1f}",
                    f"x{best[1][k] / best[0][k]:.3f}",
                ],
            )


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    args = parser.parse_args()
    PROGRAM = args.program
    sys.exit(run_tests(CompareTest, args))
