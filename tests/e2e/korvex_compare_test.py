#!/usr/bin/env python3
"""Tests of scripts/korvex-compare: the table from record files and from the runs of one file,
bad input, the plot, and records of real runs.

  korvex_compare_test.py [--program PATH]   PATH: a team build, run twice for real records
"""
import argparse
import json
import os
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


def record(program, threads, rates, time="2026-12-24T10:00:00Z"):
    return {"schema": 1, "program": program, "threads": threads, "time": time,
            "kernels": {k: {"rate_mb_s": r, "avg_s": 0.1, "min_s": 0.1, "max_s": 0.1}
                        for k, r in zip(KERNELS, rates)}}


class CompareTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, lines):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            for line in lines:
                f.write((line if isinstance(line, str) else json.dumps(line)) + "\n")
        return path

    def compare(self, *args):
        return subprocess.run([COMPARE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=120)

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

    def test_the_runs_of_one_file_are_compared_within_their_group(self):
        runs = self.write("runs.jsonl", [
            record("korvex5.8_omp-64", 2, [100, 100, 100, 100], "2026-12-24T10:00:00Z"),
            record("korvex5.8_omp-64", 8, [400, 400, 400, 400], "2026-12-24T10:01:00Z"),
            record("korvex5.8_omp-64", 2, [150, 50, 100, 125], "2026-12-24T10:02:00Z")])
        r = self.compare(runs)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.split("\n")
        self.assertEqual(lines[0], "korvex5.8_omp-64, 2 threads (best MB/s, ratio to the first)")
        self.assertEqual(lines[1].split(), ["Kernel", "run", "1", "(2026-12-24T10:00:00Z)",
                                            "run", "2", "(2026-12-24T10:02:00Z)"])
        self.assertEqual([l.split() for l in lines[2:6]], [
            ["Copy:", "100.0", "150.0", "x1.500"], ["Scale:", "100.0", "50.0", "x0.500"],
            ["Add:", "100.0", "100.0", "x1.000"], ["Triad:", "100.0", "125.0", "x1.250"]])
        self.assertEqual(lines[7], "korvex5.8_omp-64, 8 threads (best MB/s, ratio to the first)")

    def test_bad_input_is_named_and_ends_with_status_2(self):
        good = self.write("good.jsonl", [record("p", 1, [1, 2, 3, 4])])
        no_kernel = record("p", 1, [1, 2, 3, 4])
        del no_kernel["kernels"]["Add"]
        cases = [
            ("missing file", [os.path.join(self.dir.name, "absent.jsonl"), good], "absent.jsonl"),
            ("not JSON", [self.write("text.jsonl", ["Copy: 1.0"]), good], "text.jsonl:1: not a results record"),
            ("other schema", [self.write("s2.jsonl", [dict(record("p", 1, [1, 2, 3, 4]), schema=2)]), good],
             "schema 2"),
            ("no Add", [self.write("noadd.jsonl", [no_kernel]), good], "noadd.jsonl:1: not a results record"),
            ("a list", [self.write("list.jsonl", ["[1, 2]"]), good], "not a JSON object"),
            ("empty file", [self.write("empty.jsonl", []), good], "empty.jsonl: no records"),
            ("one run only", [good], "nothing to compare"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                r = self.compare(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")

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
