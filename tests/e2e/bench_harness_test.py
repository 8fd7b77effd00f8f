#!/usr/bin/env python3
"""Tests of the bench harness's pure steps (bench/harness): reading a report, the records on
disk, and the analysis that turns records into verdicts. No program runs."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from harness import analyse, records as R, render  # noqa: E402
from harness.programs import parse_report  # noqa: E402

REPORT = """\
Array size = 10000000, Offset = 0\r
Total memory required = 228.9 MB.\r
Function      Rate (MB/s)   Avg time     Min time     Max time\r
Copy:       30000.0000     0.0060       0.0053       0.0070\r
Scale:      31000.0000     0.0060       0.0052       0.0070\r
Add:        33000.0000     0.0080       0.0073       0.0090\r
Triad:      34000.0000     0.0080       0.0071       0.0090\r
Solution Validates\r
"""


def bench_run(rate, huge_bytes=0):
    rows = {k: R.Row(rate, 0.006, 0.005, 0.007) for k in R.KERNELS}
    return R.BenchRun(rows=rows, validates=True, elements=10000000, rss_bytes=230 << 20,
                      wall_seconds=1.5, others=0.1, huge_bytes=huge_bytes,
                      placement=R.Placement(True, "15 threads"))


def ref_run(rate, rate_4k=None):
    ref = R.ReferenceRun(rates={"copy": rate, "read2write1": rate},
                         variants={"copy": "avx-256/none:huge", "read2write1": "sse2-128/none:4k"},
                         others=0.1, huge_text="1 kB of 2 kB", steadiest=["a:4k", "b:huge"])
    if rate_4k:
        ref.rates_by_pages["4k"] = {"copy": rate_4k, "read2write1": rate_4k}
        ref.variants_by_pages["4k"] = {"copy": "avx-256/none:4k", "read2write1": "a:4k"}
    return ref


def records_with(program, rates, quiet, rate_4k=None):
    """A table of one configuration: round i has the kernel rate rates[i] against a reference
    of 1000 (rate_4k on 4 KiB pages), quiet or not."""
    config = R.Config(program.key, program, 15, 1, group=program.key)
    rec = R.Records(host="h", cpu_model="cpu", cpus=15, started="now", quiet_cpus=1.0, settle=5,
                    retries=2, rounds=len(rates), sweep_rounds=5, programs=[program],
                    configs=[config])
    rec.table = [R.TableRun(config=config.key, round=i, bench=bench_run(rate),
                            ref=ref_run(1000.0, rate_4k), quiet=q, worst=0.0 if q else 3.0,
                            region=R.RegionCost(4e-6, 3e-6),
                            wine=R.WineBaseline(0, 0.01) if program.wine else None)
                 for i, (rate, q) in enumerate(zip(rates, quiet))]
    return rec


OMP32 = R.Program("omp32", "korvex5.8_omp-32", "/bin/true", True, elements=10000000)
OMP64 = R.Program("omp64", "korvex5.8_omp-64", "/bin/true", True, elements=40000000)
OMP32_WINE = R.Program("omp32", "korvex5.8_omp-32.exe", "/bin/true", True, ["wine"], wine=True,
                       elements=10000000)


class Report(unittest.TestCase):
    def test_rows_and_array_size_with_windows_line_ends(self):
        rows, elements = parse_report(REPORT)
        self.assertEqual(elements, 10000000)
        self.assertEqual(rows["Triad"], R.Row(34000.0, 0.008, 0.0071, 0.009))

    def test_a_report_without_its_size_or_a_row_is_refused(self):
        for broken in (REPORT.replace("Array size", "Array"), REPORT.replace("Add:", "Ad:")):
            with self.subTest(broken=broken[:40]), self.assertRaises(RuntimeError):
                parse_report(broken)


class Records(unittest.TestCase):
    def test_saved_records_load_as_the_same_data_classes(self):
        rec = records_with(OMP32, [900.0, 950.0], [True, False])
        rec.sweep = [R.SweepRun("omp64", 2, 1, "0,1", bench_run(5.0, 1 << 21), ref_run(6.0), 0.2,
                                copy_nt=bench_run(7.0))]
        rec.peers = [R.PeerRun("mbw", 1.0, 2.0)]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "table.json")
            R.save(rec, path)
            loaded = R.load(path)
        self.assertEqual(loaded, rec)
        self.assertIsInstance(loaded.table[0].bench.rows["Copy"], R.Row)
        self.assertIsInstance(loaded.sweep[0].copy_nt.placement, R.Placement)

    def test_table_and_sweep_records_part(self):
        rec = records_with(OMP32, [900.0], [True])
        rec.sweep = [R.SweepRun("omp32", 1, 1, "0", bench_run(5.0), ref_run(6.0), 0.2)]
        self.assertEqual(rec.only("table").sweep, [])
        self.assertEqual(rec.only("sweep").table, [])
        self.assertEqual(len(rec.only("sweep").sweep), 1)


class Analysis(unittest.TestCase):
    def verdicts(self, program, rates, quiet):
        figures = analyse.analyse_table(records_with(program, rates, quiet))
        return {v.what: v for v in figures.verdicts}, figures.configs[0]

    def test_medians_over_the_quiet_rounds_once_there_are_enough(self):
        # Five quiet rounds at 0.96 and two disturbed ones at 0.5: the quiet ones decide.
        verdicts, fig = self.verdicts(OMP32, [960.0] * 5 + [500.0] * 2, [True] * 5 + [False] * 2)
        v = verdicts["korvex5.8_omp-32 Copy >= 0.95 of reference"]
        self.assertTrue(v.ok and v.settled)
        self.assertAlmostEqual(fig.kernels[0].ratio.median, 0.96)

    def test_too_few_quiet_rounds_count_all_and_do_not_settle(self):
        # Three quiet rounds are too few: all seven count, and the verdict is marked unsettled.
        verdicts, fig = self.verdicts(OMP32, [960.0] * 3 + [500.0] * 4, [True] * 3 + [False] * 4)
        v = verdicts["korvex5.8_omp-32 Copy >= 0.95 of reference"]
        self.assertFalse(v.ok)
        self.assertFalse(v.settled)
        self.assertAlmostEqual(fig.kernels[0].ratio.median, 0.5)

    def test_the_64_bit_copy_is_reported_without_a_target(self):
        verdicts, fig = self.verdicts(OMP64, [700.0] * 5, [True] * 5)
        self.assertNotIn("korvex5.8_omp-64 Copy >= 0.95 of reference", verdicts)
        self.assertIsNone(fig.kernels[0].target)
        self.assertIn("korvex5.8_omp-64 Scale >= 0.95 of reference", verdicts)

    def test_runs_on_4_kib_pages_are_held_against_the_reference_on_4_kib_pages(self):
        # The Windows build's 780 MB/s: 0.78 of the best reference, 0.975 of the one on 4 KiB
        # pages, which is the limit for its pages.
        figures = analyse.analyse_table(records_with(OMP32_WINE, [780.0] * 5, [True] * 5, 800.0))
        verdicts = {v.what: v for v in figures.verdicts}
        self.assertTrue(verdicts["korvex5.8_omp-32.exe (Wine) Copy >= 0.95 of reference 4k"].ok)
        self.assertAlmostEqual(figures.configs[0].kernels[0].ratio.median, 0.975)

    def test_the_table_says_the_pages_and_counts_the_targets(self):
        text = render.table_text(analyse.analyse_table(
            records_with(OMP32, [960.0] * 4 + [900.0], [True] * 5)))
        self.assertIn("arrays on huge pages: 0 of 229 MiB", text)
        self.assertIn("copy=avx-256/none:huge", text)
        # Four kernels, resident memory and run time: six targets, all met but none missed.
        self.assertIn("Targets: 6 of 6 met, 0 missed", text)


if __name__ == "__main__":
    unittest.main()
