#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of the bench harness's pure steps (bench/harness): reading a program's results record,
the records on disk, the analysis that turns records into verdicts, and the order of the
store-width table's runs. No program runs."""
import argparse
import dataclasses
import json
import os
import sys
import tempfile
import unittest

from e2e_support import run_tests  # the paths of the harness and the record module

from harness import analyse, programs, records, render  # noqa: E402
from harness.measure import Measurement, width_team_sizes  # noqa: E402
from harness.programs import check_team, read_record  # noqa: E402


def record(rate=30000.0, **changes):
    """A results record as a team build appends it, with every kernel at rate."""
    rec = {
        "schema": 1,
        "program": "korvex5.8_omp-32",
        "time": "2026-12-24T12:00:00Z",
        "host": "h",
        "os": "Linux 6.1",
        "processor": "cpu",
        "processors": 15,
        "array_size": 10000000,
        "offset": 0,
        "trials": 40,
        "bytes_per_word": 8,
        "memory_mb": 228.8818359375,
        "threads": 2,
        "bind": True,
        "binding": [0, 2],
        "pinned": None,
        "clock_granularity_us": 1,
        "kernels": {
            k: {"rate_mb_s": rate, "avg_s": 0.006, "min_s": 0.005, "max_s": 0.007}
            for k in records.KERNELS
        },
        "validated": True,
        "validation_failure": None,
    }
    rec.update(changes)
    return rec


def bench_run(rate, huge_bytes=0):
    return records.BenchRun(
        record=record(rate),
        rss_bytes=230 << 20,
        wall_seconds=1.5,
        others=0.1,
        huge_bytes=huge_bytes,
        placement=records.Placement(True, "15 threads"),
    )


def ref_run(rate, rate_4k=None):
    ref = records.ReferenceRun(
        rates={"copy": rate, "read2write1": rate},
        variants={"copy": "avx-256/none:huge", "read2write1": "sse2-128/none:4k"},
        others=0.1,
        huge_text="1 kB of 2 kB",
        steadiest=["a:4k", "b:huge"],
    )
    if rate_4k:
        ref.rates_by_pages["4k"] = {"copy": rate_4k, "read2write1": rate_4k}
        ref.variants_by_pages["4k"] = {"copy": "avx-256/none:4k", "read2write1": "a:4k"}
    return ref


def new_records(rounds, cpus=15, **fields):
    """Records of a run on host "h" with the harness's default settings and no runs yet."""
    return records.Records(
        host="h",
        cpu_model="cpu",
        cpus=cpus,
        started="now",
        quiet_cpus=1.0,
        settle=5,
        retries=2,
        rounds=rounds,
        sweep_rounds=5,
        **fields,
    )


def records_with(program, rates, quiet, rate_4k=None):
    """A table of one configuration: round i has the kernel rate rates[i] against a reference
    of 1000 (rate_4k on 4 KiB pages), quiet or not."""
    config = records.Config(program.key, program, 15, 1, group=program.key)
    rec = new_records(len(rates), programs=[program], configs=[config])
    rec.table = [
        records.TableRun(
            config=config.key,
            round=i,
            bench=bench_run(rate),
            ref=ref_run(1000.0, rate_4k),
            quiet=q,
            worst=0.0 if q else 3.0,
            region=records.RegionCost(4e-6, 3e-6),
            wine=records.WineBaseline(0, 0.01) if program.wine else None,
        )
        for i, (rate, q) in enumerate(zip(rates, quiet))
    ]
    return rec


OMP32 = records.Program("omp32", "korvex5.8_omp-32", "/bin/true", True, elements=10000000)
OMP64 = records.Program("omp64", "korvex5.8_omp-64", "/bin/true", True, elements=40000000)
OMP32_WINE = records.Program(
    "omp32", "korvex5.8_omp-32.exe", "/bin/true", True, ["wine"], wine=True, elements=10000000
)


class ResultsRecord(unittest.TestCase):
    def read(self, text):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "record.jsonl")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return read_record(path)

    def test_the_run_reads_rates_times_size_and_validation_from_its_record(self):
        rec = record()
        rec["kernels"]["Triad"] = {
            "rate_mb_s": 34000.123456789,
            "avg_s": 0.008,
            "min_s": 0.0071,
            "max_s": 0.009,
        }
        rec["validated"] = False
        run = records.BenchRun(
            record=self.read(json.dumps(rec) + "\n"),
            rss_bytes=0,
            wall_seconds=1.0,
            others=0.0,
            huge_bytes=0,
        )
        self.assertEqual(run.elements, 10000000)
        self.assertEqual(run.rows["Triad"], records.Row(34000.123456789, 0.008, 0.0071, 0.009))
        self.assertFalse(run.validates)
        self.assertEqual(run.trials, 40)

    def test_a_file_without_exactly_one_usable_record_is_refused(self):
        kernels = record()["kernels"]
        cases = {
            "no record": "",
            "two records": json.dumps(record()) + "\n" + json.dumps(record()) + "\n",
            "cut short": json.dumps(record())[:-20],
            "another schema": json.dumps(record(schema=2)),
            "no array size": json.dumps(record(array_size=None)),
            "validated as text": json.dumps(record(validated="true")),
            "binding not numbers": json.dumps(record(binding=["0", "2"])),
            "a kernel missing": json.dumps(
                record(kernels={k: kernels[k] for k in records.KERNELS[:3]})
            ),
            "a rate as text": json.dumps(
                record(kernels=dict(kernels, Add=dict(kernels["Add"], rate_mb_s="33000.0")))
            ),
            "not an object": "[1, 2]\n",
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(RuntimeError):
                self.read(text)

    def test_a_binding_that_failed_is_read_and_fails_the_team_check(self):
        # The record gives null for a thread left unbound: the record is usable, its team is
        # not the one the run was started for.
        for binding in ([0, None], [None, None]):
            with self.subTest(binding=binding):
                rec = self.read(json.dumps(record(binding=binding)) + "\n")
                self.assertEqual(rec["binding"], binding)
                self.assertFalse(check_team(rec, 2, [0, 2]))

    def test_the_team_is_checked_against_the_one_the_run_was_started_for(self):
        single = record(
            threads=1,
            bind=False,
            binding=None,
            pinned={"old_process_mask": 32767, "system_mask": 32767, "new_process_mask": 1},
        )
        cases = [
            (record(), 2, [0, 2], True),
            (record(), 2, [0, 1], False),  # other processors
            (record(threads=1, binding=[0]), 2, [0, 2], False),
            (record(bind=False, binding=None), 2, [0, 2], False),
            (single, 1, None, True),
            (dict(single, pinned=dict(single["pinned"], new_process_mask=2)), 1, None, False),
            (record(), 1, None, False),
        ]  # a team where none belongs
        for rec, threads, binding, ok in cases:
            with self.subTest(threads=threads, binding=binding, record=rec["binding"]):
                self.assertEqual(check_team(rec, threads, binding), ok)


class Records(unittest.TestCase):
    def test_saved_records_load_as_the_same_data_classes(self):
        rec = records_with(OMP32, [900.0, 950.0], [True, False])
        rec.sweep = [
            records.SweepRun(
                "omp64",
                2,
                1,
                "0,1",
                bench_run(5.0, 1 << 21),
                ref_run(6.0),
                0.2,
                copy_nt=bench_run(7.0),
            )
        ]
        rec.peers = [records.PeerRun("mbw", 1.0, 2.0)]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "table.json")
            records.save(rec, path)
            loaded = records.load(path)
        self.assertEqual(loaded, rec)
        self.assertIsInstance(loaded.table[0].bench.rows["Copy"], records.Row)
        self.assertIsInstance(loaded.sweep[0].copy_nt.placement, records.Placement)
        # The program's record is kept whole, keys the harness does not read included, and the
        # loaded records render the same table.
        self.assertEqual(loaded.table[1].bench.record, record(950.0))
        self.assertEqual(
            render.table_text(analyse.analyse_table(loaded)),
            render.table_text(analyse.analyse_table(rec)),
        )

    def test_runs_saved_with_the_report_rows_still_load(self):
        # A harness file written before the runs carried their records: per run the report's
        # rows, array size and validation.
        rec = records_with(OMP32, [960.0] * 5, [True] * 5)
        saved = dataclasses.asdict(rec)
        for run in saved["table"]:
            bench = run["bench"]
            del bench["record"]
            bench.update(
                rows={
                    k: {"rate": 960.0, "avg": 0.006, "min": 0.005, "max": 0.007}
                    for k in records.KERNELS
                },
                validates=True,
                elements=10000000,
            )
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "table.json")
            with open(path, "w") as f:
                json.dump(saved, f)
            loaded = records.load(path)
        self.assertEqual(loaded.table[0].bench.rows, rec.table[0].bench.rows)
        self.assertEqual(loaded.table[0].bench.elements, 10000000)
        self.assertEqual(
            render.table_text(analyse.analyse_table(loaded)),
            render.table_text(analyse.analyse_table(rec)),
        )

    def test_table_and_sweep_records_part(self):
        rec = records_with(OMP32, [900.0], [True])
        rec.sweep = [records.SweepRun("omp32", 1, 1, "0", bench_run(5.0), ref_run(6.0), 0.2)]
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
        text = render.table_text(
            analyse.analyse_table(records_with(OMP32, [960.0] * 4 + [900.0], [True] * 5))
        )
        self.assertIn("arrays on huge pages: 0 of 229 MiB", text)
        self.assertIn("copy=avx-256/none:huge", text)
        # Four kernels, resident memory and run time: six targets, all met but none missed.
        self.assertIn("Targets: 6 of 6 met, 0 missed", text)


def width_records(
    program,
    rounds,
    widths=("classic", "avx2", "avx512"),
    threads=(1, 15),
    quiet=None,
    extra=None,
    best=None,
    arithmetic=1.0,
):
    """A widths table: in each round and team size, the build at width w moves rate(w, kernel,
    threads, round) MB/s and the reference's loop of width w refs(w) MB/s in its copy and
    read2write1 passes, `arithmetic` times that in its scale and triad passes (None: a record
    from before it had those); extra: another reference loop (LOOP:PAGES) and its rate, run
    beside them. The reference's best loops: best (pattern -> refs key), else extra, else the
    widest's own loop."""
    rec = new_records(rounds, programs=[program], width_build=program.key)

    def ref(loop, rate):
        rates = {"copy": rate, "read2write1": rate}
        if arithmetic is not None:
            rates.update(scale=rate * arithmetic, triad=rate * arithmetic)
        return records.ReferenceRun(
            rates=rates, variants={"copy": loop, "read2write1": loop}, others=0.1
        )

    for t in threads:
        for r in range(rounds):
            benches, refs = {}, {}
            for w in widths:
                run = bench_run(0.0)
                for k in records.KERNELS:
                    run.record["kernels"][k] = dict(
                        run.record["kernels"][k], rate_mb_s=WIDTH_RATE[w][k] * t + r
                    )
                run.record["vector"] = w
                benches[w] = run
                loop = records.width_loop(w)
                refs[loop] = ref(loop, WIDTH_REF[w] * t)
            if extra:
                loop, rate = extra
                refs[loop] = ref(loop, rate * t)
            worst = 0.1 if quiet is None or quiet[r] else 3.0
            chosen = best or dict.fromkeys(
                records.PATTERNS, extra[0] if extra else records.width_loop(w)
            )
            rec.widths.append(
                records.WidthRun(
                    threads=t, round=r, benches=benches, refs=refs, best=chosen, worst=worst
                )
            )
    return rec


# Per width and kernel the build's rate at one thread (a round adds r MB/s), and the rate of
# the reference's loop of the width: classic Scale at 0.96 of its loop (misses 0.97), avx2 at
# 0.98 and 0.99, avx512 Copy at 0.965 (misses), the rest at 1.0.
WIDTH_RATE = {
    "classic": {"Copy": 600.0, "Scale": 960.0, "Add": 990.0, "Triad": 1000.0},
    "avx2": {"Copy": 1078.0, "Scale": 1089.0, "Add": 1100.0, "Triad": 1100.0},
    "avx512": {"Copy": 1158.0, "Scale": 1200.0, "Add": 1200.0, "Triad": 1200.0},
}
WIDTH_REF = {"classic": 1000.0, "avx2": 1100.0, "avx512": 1200.0}


class Widths(unittest.TestCase):
    def figures(self, rec):
        figures = analyse.analyse_widths(rec)
        return figures, {v.what: v for v in figures.verdicts}

    def test_each_width_against_its_own_loop_and_the_widest_against_the_classic(self):
        figures, verdicts = self.figures(width_records(OMP64, 5))
        self.assertEqual(
            (figures.widths, figures.widest), (["classic", "avx2", "avx512"], "avx512")
        )
        self.assertEqual([p.threads for p in figures.points], [1, 15])
        one = {k.kernel: k for k in figures.points[0].kernels}
        # Medians of the rounds' ratios: rounds add 0..4 MB/s, the median round adds 2.
        self.assertAlmostEqual(one["Scale"].against["classic"].median, 962.0 / 1000.0)
        self.assertAlmostEqual(one["Scale"].against["avx2"].median, 1091.0 / 1100.0)
        self.assertAlmostEqual(one["Triad"].gain.median, 1202.0 / 1002.0)
        self.assertAlmostEqual(one["Copy"].rates["avx512"], 1160.0)
        # 0.97 per width and kernel, at each team size; the 64-bit build's classic Copy is
        # the block copy, reported without a target.
        name = "korvex5.8_omp-64 {} {} at {} threads >= 0.97 of the reference's {}"
        self.assertFalse(verdicts[name.format("classic", "Scale", 1, "sse2-128/nta512:huge")].ok)
        self.assertTrue(verdicts[name.format("classic", "Add", 1, "sse2-128/nta512:huge")].ok)
        self.assertTrue(verdicts[name.format("avx2", "Copy", 15, "avx-256/nta512:huge")].ok)
        self.assertFalse(verdicts[name.format("avx512", "Copy", 1, "avx512-512/nta512:huge")].ok)
        self.assertNotIn(name.format("classic", "Copy", 1, "sse2-128/nta512:huge"), verdicts)
        self.assertIn("classic", one["Copy"].against)
        # Per team size: 3 widths x 4 kernels less the classic Copy, and 4 widest-to-best.
        self.assertEqual(len(figures.verdicts), 2 * (11 + 4))
        self.assertTrue(all(v.settled for v in figures.verdicts))

    def test_the_widest_is_held_against_the_reference_s_best_loop(self):
        # The reference's best loop, run beside the widths' own at 1250 MB/s per thread.
        _, verdicts = self.figures(width_records(OMP32, 5, extra=("avx512-512/none:huge", 1250.0)))
        best = (
            "korvex5.8_omp-32 widest (avx512) {} at {} threads >= 0.95 of the reference's best loop"
        )
        self.assertTrue(verdicts[best.format("Add", 1)].ok)  # 1202 / 1250 = 0.962
        self.assertFalse(verdicts[best.format("Copy", 1)].ok)  # 1160 / 1250 = 0.928
        # The reference's own avx512 loop at 1200 against the best at 1250: 0.96, shown
        # beside the verdict as what a loop of that width and prefetch reaches.
        figures, _ = self.figures(width_records(OMP32, 5, extra=("avx512-512/none:huge", 1250.0)))
        self.assertAlmostEqual(figures.points[0].kernels[0].ceiling.median, 1200.0 / 1250.0)
        self.assertIn("avx512-512/nta512 / best", render.widths_text(figures))
        # The best is the loop chosen before the rounds, not the fastest run of a round: a
        # faster loop beside it does not count, and each pattern has its own.
        figures, _ = self.figures(
            width_records(
                OMP32,
                5,
                extra=("avx512-512/none:huge", 1250.0),
                best={
                    "copy": records.width_loop("avx512"),
                    "read2write1": records.width_loop("classic"),
                },
            )
        )
        kernels = {k.kernel: k for k in figures.points[0].kernels}
        self.assertAlmostEqual(kernels["Copy"].best.median, 1160.0 / 1200.0)
        self.assertAlmostEqual(kernels["Add"].best.median, 1202.0 / 1000.0)
        self.assertEqual(
            figures.points[0].best_loops,
            {"copy": ["avx512-512/nta512:huge"], "read2write1": ["sse2-128/nta512:huge"]},
        )

    def test_scale_and_triad_are_held_against_the_reference_s_passes_that_multiply(self):
        # The reference's scale and triad passes at 0.98 of its copy and read2write1 passes;
        # its best loop, run beside the widths' own, at 1250 MB/s per thread.
        rec = width_records(OMP32, 5, extra=("avx512-512/none:huge", 1250.0), arithmetic=0.98)
        figures, _ = self.figures(rec)
        one = {k.kernel: k for k in figures.points[0].kernels}
        self.assertAlmostEqual(one["Scale"].against["classic"].median, 962.0 / 980.0)
        self.assertAlmostEqual(one["Triad"].best.median, 1202.0 / (1250.0 * 0.98))
        self.assertAlmostEqual(one["Triad"].ceiling.median, 1200.0 / 1250.0)
        self.assertAlmostEqual(one["Add"].against["classic"].median, 992.0 / 1000.0)
        self.assertAlmostEqual(one["Copy"].best.median, 1160.0 / 1250.0)
        self.assertIn(
            "Scale and Triad against its scale and triad passes", render.widths_text(figures)
        )
        # Records from before those passes: every kernel against copy and read2write1, and
        # the table says so.
        figures, _ = self.figures(width_records(OMP32, 5, arithmetic=None))
        self.assertAlmostEqual(figures.points[0].kernels[1].against["classic"].median, 0.962)
        self.assertIn("records from before its scale and triad passes", render.widths_text(figures))

    def test_a_processor_without_avx512_has_avx2_as_its_widest(self):
        figures, verdicts = self.figures(width_records(OMP32, 5, widths=("classic", "avx2")))
        self.assertEqual((figures.widths, figures.widest), (["classic", "avx2"], "avx2"))
        self.assertFalse(any("avx512" in v for v in verdicts))
        text = render.widths_text(figures)
        self.assertIn("avx2 / classic", text)
        self.assertNotIn("avx512", text)

    def test_disturbed_rounds_count_only_when_too_few_are_quiet(self):
        # Five quiet rounds of seven decide; with three quiet, all count and nothing settles.
        quiet = [True] * 5 + [False] * 2
        figures, _ = self.figures(width_records(OMP32, 7, quiet=quiet))
        self.assertEqual((figures.points[0].quiet_rounds, figures.points[0].rounds), (5, 7))
        self.assertAlmostEqual(figures.points[0].kernels[3].rates["classic"], 1002.0)
        self.assertTrue(all(v.settled for v in figures.verdicts))
        figures, _ = self.figures(width_records(OMP32, 7, quiet=[True] * 3 + [False] * 4))
        self.assertAlmostEqual(figures.points[0].kernels[3].rates["classic"], 1003.0)
        self.assertFalse(any(v.settled for v in figures.verdicts))
        self.assertIn("not settled", render.widths_text(figures))

    def test_runs_of_one_build_pool_their_rounds(self):
        # Two runs of 5 rounds: one analysis of 10, its medians over all of them.
        a, b = width_records(OMP32, 5), width_records(OMP32, 5)
        for run in b.widths:
            run.benches["classic"].record["kernels"]["Scale"]["rate_mb_s"] += 10.0
        a.started, b.started = "09:00", "10:00"
        pooled = records.pooled_widths([a, b])
        figures, _ = self.figures(pooled)
        self.assertEqual((figures.points[0].rounds, pooled.rounds), (10, 10))
        # Scale's classic ratios: 960..964 and 970..974 over 1000, the median between them.
        self.assertAlmostEqual(figures.points[0].kernels[1].against["classic"].median, 0.967)
        self.assertIn("10 rounds, 09:00, 10:00", render.widths_text(figures))
        other = width_records(OMP64, 5)
        for runs in ([a, other], [a, new_records(5)]):
            with self.assertRaises(ValueError):
                records.pooled_widths(runs)

    def test_a_pool_names_the_programs_whose_files_differ_between_its_runs(self):
        runs = [width_records(dataclasses.replace(OMP32, sha256=d), 5) for d in ("1a", "1a", "")]
        for run in runs:
            run.reference_sha256 = "r1"
        self.assertEqual(records.programs_that_differ(runs), [])  # "": a record from before
        runs[1].programs[0].sha256 = "2b"
        runs[2].reference_sha256 = "r2"
        self.assertEqual(
            records.programs_that_differ(runs),
            [(OMP32.label, ["1a", "2b"]), ("korvex_reference", ["r1", "r1", "r2"])],
        )

    def test_saved_widths_load_and_render_the_same_table(self):
        rec = width_records(OMP64, 5)
        rec.busy = [0.2, 0.4]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "widths.json")
            records.save(rec.only("widths"), path)
            loaded = records.load(path)
        self.assertEqual(loaded.widths, rec.widths)
        self.assertIsInstance(loaded.widths[0].benches["avx2"], records.BenchRun)
        text = render.widths_text(analyse.analyse_widths(loaded))
        self.assertEqual(text, render.widths_text(analyse.analyse_widths(rec)))
        # The summary: per team size the classic and the widest figure and their ratio.
        self.assertRegex(text, r"\n\s+1  Copy\s+602\s+1160\s+1\.927 \[")
        self.assertRegex(text, r"\n\s+15  Copy\s+9002\s+17372\s+1\.930 \[")
        self.assertIn("Targets: 26 of 30 met, 4 missed", text)

    def measured(self, steadiest):
        """The runs that the widths table makes for classic and avx2 on 2 processors, 2
        rounds, when the reference's steadiest loops on huge pages are steadiest."""
        seen = []

        class Stub(Measurement):
            def settle(self):
                pass

            def bench(self, config, placement=True):
                seen.append(("bench", config.extra_env["KORVEX_VECTOR"], config.threads))
                run = bench_run(1.0)
                run.record["vector"] = config.extra_env["KORVEX_VECTOR"]
                return run

            def reference_loops(self, elements, threads, stride):
                return records.ReferenceRun(
                    rates={}, variants={}, others=0.0, steadiest_by_pages={"huge": steadiest}
                )

        def reference(session, elements, threads, stride, loops):
            seen.append(("ref", ",".join(loops), threads))
            return ref_run(1.0)

        rec = new_records(2, cpus=2)
        args = argparse.Namespace(widths_build="omp32", rounds=2, retries=2, quiet_cpus=1.0)
        stub = Stub(programs.Session(cpus=2, run_dir="/tmp", log_path="/dev/null"), rec, args)
        real = programs.run_reference
        programs.run_reference = reference
        try:
            stub.widths([OMP32], ["classic", "avx2"])
        finally:
            programs.run_reference = real
        return seen, rec

    def test_a_round_alternates_each_width_with_its_loop(self):
        seen, rec = self.measured(["avx512-512/none:huge", "avx-256/nta512:huge"])
        one_round = [
            ("bench", "classic"),
            ("ref", "sse2-128/nta512:huge,sse2-128/nta512:huge"),
            ("bench", "avx2"),
            ("ref", "avx-256/nta512:huge,avx-256/nta512:huge"),
            ("ref", "avx512-512/none:huge,avx-256/nta512:huge"),
        ]
        expected = [
            step + (t,)
            for t in (1, 2)
            for r in range(2)
            for step in (one_round if r == 0 else one_round[::-1])
        ]
        self.assertEqual(seen, expected)
        self.assertEqual(
            [(w.threads, w.round) for w in rec.widths], [(1, 0), (1, 1), (2, 0), (2, 1)]
        )
        self.assertEqual(
            sorted(rec.widths[0].refs),
            [
                "avx-256/nta512:huge",
                "avx512-512/none:huge,avx-256/nta512:huge",
                "sse2-128/nta512:huge",
            ],
        )
        # Its best loops are the steadiest, run beside the widths, for both patterns.
        self.assertEqual(
            rec.widths[0].best,
            dict.fromkeys(records.PATTERNS, "avx512-512/none:huge,avx-256/nta512:huge"),
        )

    def test_best_loops_among_the_widths_own_are_not_run_again(self):
        seen, rec = self.measured(["avx-256/nta512:huge", "sse2-128/nta512:huge"])
        self.assertEqual(len(seen), 2 * 2 * 4)  # team sizes x rounds x (2 builds, 2 refs)
        self.assertEqual(
            rec.widths[-1].best,
            {"copy": "avx-256/nta512:huge", "read2write1": "sse2-128/nta512:huge"},
        )

    def test_team_sizes(self):
        self.assertEqual(width_team_sizes(15), [1, 2, 4, 8, 15])
        self.assertEqual(width_team_sizes(8), [1, 2, 4, 8])
        self.assertEqual(width_team_sizes(2), [1, 2])
        self.assertEqual(width_team_sizes(1), [1])


if __name__ == "__main__":
    sys.exit(run_tests([ResultsRecord, Records, Analysis, Widths], None))
