#!/usr/bin/env python3
"""Tests of scripts/korvex-compare: the tables from record files and from the groups of one
file, runs that failed validation, column names, fleet records, bad records, faults of the
plot and of the output, the plot and its legend, and records of real runs.

  korvex_compare_test.py [--program PATH]   PATH: a team build, run twice for real records
"""
import argparse
import glob
import json
import os
import shlex
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import run_tests  # noqa: E402

COMPARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "korvex-compare")
KERNELS = ["Copy", "Scale", "Add", "Triad"]
PROGRAM = None


def record(program, threads, rates, validated=True, **fleet):
    """A results record; fleet: node, rank and phase of a korvex-fleet record."""
    return dict({"schema": 1, "program": program, "threads": threads,
                 "time": "2026-12-24T10:00:00Z",
                 "kernels": {k: {"rate_mb_s": r, "avg_s": 0.1, "min_s": 0.1, "max_s": 0.1}
                             for k, r in zip(KERNELS, rates)},
                 "validated": validated}, **fleet)


def with_rate(rate):
    return {"kernels": {k: {"rate_mb_s": rate} for k in KERNELS}}


# Scripts that the compare command's own interpreter runs (the tests' may lack matplotlib).
# A matplotlib that is not there:
NO_MATPLOTLIB = "raise ImportError(\"No module named 'matplotlib'\")\n"
# The figure that the command saves, drawn: per legend its texts and the panels it overlaps.
LEGEND_CHECK = r"""
import importlib.machinery, importlib.util, json, sys
import matplotlib
matplotlib.use("Agg")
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
legends = []
for fig in figures:
    renderer = fig.canvas.get_renderer()
    for legend in fig.legends + [ax.get_legend() for ax in fig.axes if ax.get_legend()]:
        box = legend.get_window_extent(renderer)
        legends.append({"texts": [t.get_text() for t in legend.get_texts()],
                        "covers": [ax.get_title() for ax in fig.axes
                                   if box.overlaps(ax.get_window_extent(renderer))]})
with open(sys.argv[1], "w") as f:
    json.dump({"status": status, "figures": len(figures), "legends": legends}, f)
"""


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
        return subprocess.run([*command, *args], **dict(
            dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                 timeout=120),
            **options))

    def assert_refused(self, r, *messages):
        """Status 2 and one line on standard error that holds the messages."""
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertTrue(r.stderr.startswith("korvex-compare: "), r.stderr)
        for message in messages:
            self.assertIn(message, r.stderr)

    def test_best_rate_per_file_and_ratio_to_the_first(self):
        before = self.write("before.jsonl", [
            record("korvex5.8_omp-32", 4, [1000, 2000, 3000, 4000]),
            record("korvex5.8_omp-32", 4, [1100, 1900, 3000, 4000]),
            record("korvex5.8-32", 1, [500, 500, 500, 500])])
        after = self.write("after.jsonl", [record("korvex5.8_omp-32", 4, [2200, 2000, 1500, 4000])])
        r = self.compare(before, after)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split("\n"), [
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
            ""])

    def test_a_single_file_compares_its_groups(self):
        runs = self.write("runs.jsonl", [
            record("korvex5.8_omp-64", 2, [100, 100, 100, 100]),
            record("korvex5.8_omp-64", 8, [400, 300, 200, 100]),
            record("korvex5.8_omp-64", 2, [150, 50, 100, 125])])
        r = self.compare(runs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split("\n"), [
            "runs.jsonl, korvex5.8_omp-64 (best MB/s, ratio to the first)",
            "Kernel  2 threads     8 threads",
            "Copy:       150.0  400.0 x2.667",
            "Scale:      100.0  300.0 x3.000",
            "Add:        100.0  200.0 x2.000",
            "Triad:      125.0  100.0 x0.800",
            ""])

    def test_runs_that_failed_validation_are_never_the_best(self):
        before = self.write("before.jsonl", [
            record("p", 4, [1000, 1000, 1000, 1000]),
            record("p", 4, [9000, 9000, 9000, 9000], validated=False)])
        after = self.write("after.jsonl", [
            record("p", 4, [9000, 9000, 9000, 9000], validated=False),
            record("p", 4, [8000, 8000, 8000, 8000], validated=False),
            record("p", 8, [2000, 2000, 2000, 2000])])
        r = self.compare(before, after)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.split("\n")
        self.assertEqual([l.split() for l in lines[2:6]],
                         [[f"{k}:", "1000.0", "-"] for k in KERNELS])
        self.assertEqual(lines[6], "Left out (validation failed): 1 run of before.jsonl, "
                                   "2 runs of after.jsonl")
        self.assertEqual(lines[8], "p, 8 threads (best MB/s, ratio to the first)")
        self.assertNotIn("Left out", "\n".join(lines[8:]), "no run of 8 threads failed")
        r = self.compare(after)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.split("\n")
        self.assertEqual([l.split() for l in lines[2:6]],
                         [[f"{k}:", "-", "2000.0"] for k in KERNELS])
        self.assertEqual(lines[6], "Left out (validation failed): 2 runs of 4 threads")

    def test_columns_are_named_by_what_tells_their_files_apart(self):
        cases = [
            (["before.jsonl", "after.jsonl"], ["before.jsonl", "after.jsonl"]),
            (["x/runs.jsonl", "y/runs.jsonl", "z.jsonl"],
             ["x/runs.jsonl", "y/runs.jsonl", "z.jsonl"]),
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
                header = r.stdout.split("\n")[1]
                self.assertEqual(header.split("  ")[0], "Kernel")
                self.assertEqual([l.strip() for l in header.split("  ")[1:] if l.strip()], labels)

    def test_fleet_records_are_compared_per_node_rank_and_phase(self):
        def fleet_run(copy):
            return [record("korvex-fleet", 2, [copy + 10 * rank + phase, 1, 1, 1], node=f"n{rank}",
                           rank=rank, phase=("alone", "together")[phase])
                    for rank in (0, 1) for phase in (0, 1)]
        first = self.write("first.jsonl", fleet_run(1000))
        second = self.write("second.jsonl", fleet_run(2000))
        r = self.compare(first, second)
        self.assertEqual(r.returncode, 0, r.stderr)
        tables = r.stdout.rstrip("\n").split("\n\n")
        self.assertEqual([t.split("\n")[0] for t in tables], [
            f"korvex-fleet, 2 threads, n{rank}, rank {rank}, {phase} (best MB/s, ratio to the "
            "first)" for rank in (0, 1) for phase in ("alone", "together")])
        self.assertEqual([t.split("\n")[2].split()[:3] for t in tables], [
            ["Copy:", f"{1000 + d:.1f}", f"{2000 + d:.1f}"] for d in (0, 1, 10, 11)])
        r = self.compare(first)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.split("\n")
        self.assertEqual(lines[0],
                         "first.jsonl, korvex-fleet, 2 threads (best MB/s, ratio to the first)")
        self.assertEqual([label.strip() for label in lines[1].split("  ")[1:] if label.strip()],
                         ["n0, rank 0, alone", "n0, rank 0, together",
                          "n1, rank 1, alone", "n1, rank 1, together"])
        self.assertEqual(lines[2].split(), ["Copy:", "1000.0", "1001.0", "x1.001", "1010.0",
                                            "x1.010", "1011.0", "x1.011"])

    def test_bad_input_is_named_with_its_line_and_ends_with_status_2(self):
        good = self.write("good.jsonl", [record("p", 1, [1, 2, 3, 4])])
        no_kernel = record("p", 1, [1, 2, 3, 4])
        del no_kernel["kernels"]["Add"]
        base = record("p", 1, [1, 2, 3, 4])

        def raw(changed, old, new):  # JSON that json.dumps does not write
            return json.dumps(changed).replace(old, new)
        # (what, the second line of the file, what the message names)
        bad_lines = [
            ("not JSON", "Copy: 1.0", ""),
            ("other schema", dict(base, schema=2), "schema 2"),
            ("no Add", no_kernel, '"Add"'),
            ("a list", "[1, 2]", "not a JSON object"),
            ("rate as text", dict(base, **with_rate("1000")), '"rate_mb_s"'),
            ("rate true", dict(base, **with_rate(True)), '"rate_mb_s"'),
            ("rate NaN", raw(dict(base, **with_rate(12345)), "12345", "NaN"), '"rate_mb_s"'),
            ("rate beyond doubles", raw(dict(base, **with_rate(12345)), "12345", "1e400"),
             '"rate_mb_s"'),
            ("rate a huge whole number", dict(base, **with_rate(10**400)), '"rate_mb_s"'),
            ("negative rate", dict(base, **with_rate(-1)), '"rate_mb_s"'),
            ("fractional threads", dict(base, threads=2.5), '"threads"'),
            ("threads as a float", dict(base, threads=2.0), '"threads"'),
            ("boolean threads", dict(base, threads=True), '"threads"'),
            ("threads beyond doubles", raw(base, '"threads": 1', '"threads": 1e400'), '"threads"'),
            ("no threads", dict(base, threads=0), '"threads"'),
            ("threads beyond an int", dict(base, threads=2**31), '"threads"'),
            ("too many digits", raw(base, '"threads": 1', '"threads": ' + "9" * 5000), ""),
            ("null program", dict(base, program=None), '"program"'),
            ("boolean schema", dict(base, schema=True), '"schema"'),
            ("no validated", {k: v for k, v in base.items() if k != "validated"}, '"validated"'),
            ("validated as text", dict(base, validated="yes"), '"validated"'),
            ("lone surrogate", json.dumps(dict(base, program="\ud800")), "lone surrogate"),
            ("nested deeply", raw(dict(base, host="@"), '"@"', "[" * 100000 + "]" * 100000),
             "nested too deeply"),
            ("fleet record without a phase", dict(base, node="n1", rank=0), '"phase"'),
            ("another phase", dict(base, node="n1", rank=0, phase="after"), '"phase"'),
            ("negative rank", dict(base, node="n1", rank=-1, phase="alone"), '"rank"'),
        ]
        for what, line, message in bad_lines:
            with self.subTest(what):
                bad = self.write("bad.jsonl", [base, line])
                r = self.compare(good, bad)
                self.assert_refused(r, "bad.jsonl:2: not a results record (", message)
                self.assertEqual(r.stdout, "")
        with open(os.path.join(self.dir.name, "latin1.jsonl"), "wb") as f:
            f.write(json.dumps(base).encode() + b"\n" +
                    json.dumps(dict(base, program="\xe9"), ensure_ascii=False).encode("latin-1"))
        cases = [
            ("missing file", [os.path.join(self.dir.name, "absent.jsonl"), good], "absent.jsonl"),
            ("not UTF-8", [os.path.join(self.dir.name, "latin1.jsonl"), good],
             "latin1.jsonl:2: not a results record (not UTF-8 text)"),
            ("empty file", [self.write("empty.jsonl", []), good], "empty.jsonl: no records"),
            ("one run only", [good], "nothing to compare"),
            ("one group only", [self.write("same.jsonl", [base, base])], "nothing to compare"),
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
            ("unknown plot extension", [a, b, "--plot", out[:-3] + "xyz"], {},
             "plot.xyz does not end in a known extension"),
            ("plot without extension", [a, b, "--plot", out[:-4]], {},
             "does not end in a known extension"),
            ("matplotlib missing", [a, b, "--plot", out], no_matplotlib, "needs matplotlib"),
            ("too many panels", [many, a, "--plot", out], {}, "too many groups for a plot: 65 panels"),
            ("too many columns", [many, "--plot", out], {}, "too many groups for a plot: 65 columns"),
            ("output full", [a, b], {"stdout": full}, "could not be written: No space left"),
            ("output a closed pipe", [a, b], {"stdout": closed_pipe}, "could not be written: Broken pipe"),
            ("output closed", [a, b], {"command": closing}, "standard output is closed"),
            ("help to a full device", ["--help"], {"stdout": full}, "could not be written: No space left"),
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
        result = os.path.join(self.dir.name, "legend.json")
        cases = [("files", [a, b, _c], [["a.jsonl", "b.jsonl", "_c.jsonl"]]),
                 ("the groups of one file", [a], [["p, 4 threads", "q, 1 thread"]])]
        for what, files, texts in cases:
            with self.subTest(what):
                subprocess.run([*interpreter_of(COMPARE), "-c", LEGEND_CHECK, result, COMPARE,
                                *files, "--plot", os.path.join(self.dir.name, "plot.svg")],
                               stdout=subprocess.DEVNULL, check=True, timeout=120)
                with open(result) as f:
                    seen = json.load(f)
                self.assertEqual((seen["status"], seen["figures"]), (0, 1))
                self.assertEqual([[text.strip() for text in legend["texts"]]
                                  for legend in seen["legends"]], texts)
                self.assertEqual([legend["covers"] for legend in seen["legends"]], [[]])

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
        lines = r.stdout.split("\n")
        self.assertEqual(lines[0], f"{os.path.basename(PROGRAM)}, 2 threads (best MB/s, ratio to the first)")
        for k, line in zip(KERNELS, lines[2:6]):
            self.assertEqual(line.split(), [f"{k}:", f"{best[0][k]:.1f}", f"{best[1][k]:.1f}",
                                            f"x{best[1][k] / best[0][k]:.3f}"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    args = parser.parse_args()
    PROGRAM = args.program
    sys.exit(run_tests(CompareTest, args))
