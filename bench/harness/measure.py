# SPDX-License-Identifier: MIT
"""Measurement: the order of the runs of the table and the sweep, the waits for a quiet
machine and the repeats, into one Records object (records.py). Nothing here computes a figure.

A round of the table runs each group (a native build with huge pages as built, the same with
4 KiB pages, its Windows build, a diagnostic run where there is one) and the reference once, the
reference first in every other round; a group that met more other work than --quiet-cpus is
run again, at most --retries times.
"""

import sys
import time

from . import programs
from .records import PATTERNS, Config, PeerRun, SweepRun, TableRun, WidthRun, width_loop

# The 64-bit build's memcpy told to store non-temporally from 4 MiB on (its own threshold sits
# far above one thread's block): explains its Copy figure.
MEMCPY_NT = {"GLIBC_TUNABLES": "glibc.cpu.x86_non_temporal_threshold=0x400000"}


def log(msg):
    print(msg, file=sys.stderr, flush=True)


class Measurement:
    def __init__(self, session, records, args):
        self.session = session
        self.records = records
        self.args = args
        self.ref_choice = {}

    def settle(self):
        """Waits, at most --settle seconds, until the other work on the shared machine falls
        below --quiet-cpus processors; notes what was busy when the runs began."""
        deadline = time.time() + self.args.settle
        while True:
            busy = programs.busy_processors()
            if not busy > self.args.quiet_cpus or time.time() >= deadline:
                self.records.busy.append(busy)
                return
            time.sleep(0.5)

    def reference_loops(self, elements, threads, stride):
        """The loops of each pattern for this array size and team: every loop on both kinds of
        pages, interleaved trial by trial, 20 trials; of each pattern the one that is fastest
        most steadily, of all and on each kind of pages. Later runs time only those, as many
        passes as the benchmark."""
        key = (elements, threads, stride)
        if key not in self.ref_choice:
            res = programs.run_reference(self.session, elements, threads, stride, trials=20)
            self.ref_choice[key] = res
            log(
                f"  reference loops for {elements} elements, {threads} threads, stride {stride}: "
                f"copy {res.steadiest[0]}, read2write1 {res.steadiest[1]}; on 4 KiB pages "
                f"{' '.join(res.steadiest_by_pages['4k'])}, on huge pages "
                f"{' '.join(res.steadiest_by_pages['huge'])}"
            )
        return self.ref_choice[key]

    def reference(self, elements, threads, stride, both_pages=True):
        """The reference beside a group: with both_pages, the steadiest loop of each pattern on
        each kind of pages, the rate of the faster and the rate on 4 KiB pages for the runs that
        have only those; else the steadiest loop of all."""
        choice = self.reference_loops(elements, threads, stride)
        if both_pages:
            by = choice.steadiest_by_pages
            loops = [",".join(by[pages][i] for pages in ("4k", "huge")) for i in (0, 1)]
        else:
            loops = choice.steadiest
        return programs.run_reference(self.session, elements, threads, stride, loops)

    def bench(self, config, placement=True):
        return programs.run_benchmark(
            self.session,
            config.program,
            config.threads,
            config.stride,
            config.extra_env,
            small_pages=config.pages == "4k",
            placement=placement,
        )

    # --------------------------------------------------------------------------------------
    def table(self, native, wine):
        args = self.args
        n = self.session.cpus
        configs = []
        for b in native:
            team = (n, 1) if b.team else (1, 1)
            configs.append(Config(b.key, b, *team, group=b.key))
            configs.append(
                Config(b.key + " 4k", b, *team, group=b.key, pages="4k", diag="4 KiB pages")
            )
            configs += [
                Config(w.key + ".exe", w, *team, group=b.key) for w in wine if w.key == b.key
            ]
            if b.key == "omp64" and not args.quick and not args.no_explain:
                configs.append(
                    Config(
                        b.key + " nt",
                        b,
                        *team,
                        group=b.key,
                        extra_env=MEMCPY_NT,
                        diag="memcpy NT from 4 MiB",
                    )
                )
        self.records.configs = configs
        groups = []
        for c in configs:
            if not groups or groups[-1][0].group != c.group:
                groups.append([])
            groups[-1].append(c)
        for group in groups:
            self.reference_loops(group[0].program.elements, group[0].threads, group[0].stride)
        refs = {}
        for r in range(args.rounds):
            log(f"round {r + 1} of {args.rounds}")
            for group in groups:
                self.table_group(r, group, refs)
            self.peers(refs)

    def table_group(self, r, group, refs):
        args = self.args
        first = group[0]
        elements, threads, stride = first.program.elements, first.threads, first.stride
        for attempt in range(args.retries + 1):
            self.settle()
            # Benchmark runs and the reference alternate; every other round the reference goes
            # first and the order of the benchmark runs turns round.
            steps = group + [None] if r % 2 == 0 else [None] + group[::-1]
            done = []
            ref = None
            for c in steps:
                if c is None:
                    ref = self.reference(elements, threads, stride)
                else:
                    self.records.loads.append(programs.load_average())
                    done.append((c, self.bench(c)))
            worst = max([ref.others] + [res.others for _, res in done])
            if worst <= args.quiet_cpus:
                break
            log(
                f"  {first.program.label} group disturbed ({worst:.1f} processors of other work)"
                + (", again" if attempt < args.retries else ", kept as disturbed")
            )
        refs[(elements, threads)] = ref
        for c, res in done:
            run = TableRun(
                config=c.key,
                round=r,
                bench=res,
                ref=ref,
                quiet=worst <= args.quiet_cpus,
                worst=worst,
            )
            if c.program.wine:
                run.wine = programs.run_wine_baseline(self.session, c.program.bits, threads)
            if c.program.team and not c.diag:
                run.region = programs.run_region_probe(
                    self.session, c.program.bits if c.program.wine else "native", threads, stride
                )
            self.records.table.append(run)

    def peers(self, refs):
        s = self.session
        n = s.cpus
        # mbw against the one-thread reference, sysbench against the largest full team's.
        one = next((ref for (_, t), ref in refs.items() if t == 1), None)
        full_keys = [key for key in refs if key[1] == n]
        full = refs[max(full_keys)] if full_keys else None
        if s.mbw and one:
            self.records.peers.append(PeerRun("mbw", programs.run_mbw(s, 80), one.rates["copy"]))
        if s.sysbench and full:
            for oper in ("write", "read"):
                rate = programs.run_sysbench(s, n, oper)
                self.records.peers.append(PeerRun(f"sysbench {oper}", rate, full.rates["copy"]))

    # --------------------------------------------------------------------------------------
    def sweep(self, native, after_point=lambda: None):
        """after_point is called after each point, so that a stopped sweep keeps the points it
        has measured."""
        args = self.args
        chosen = [b for b in native if b.key in args.sweep_build]
        points = sweep_points(self.session.cpus, args.quick)
        for b in chosen:
            for i, (threads, stride) in enumerate(points):
                log(
                    f"sweep of {b.label}, {i + 1} of {len(points)}: {threads} threads, "
                    f"stride {stride}"
                )
                self.sweep_point(b, threads, stride)
                after_point()

    def sweep_point(self, program, threads, stride):
        args = self.args
        config = Config(program.key, program, threads, stride, group=program.key)
        nt = (
            Config(
                program.key + " nt",
                program,
                threads,
                stride,
                group=program.key,
                extra_env=MEMCPY_NT,
            )
            if program.key == "omp64" and not args.no_explain
            else None
        )
        self.reference_loops(program.elements, threads, stride)
        # The targets need their rounds at stride 1; the other strides only draw the plot.
        rounds = args.sweep_rounds if stride == 1 else min(args.sweep_rounds, 3)
        for r in range(rounds):
            for attempt in range(args.retries + 1):
                self.settle()
                bench = ref = copy_nt = None
                for step in ["bench", "ref"] if r % 2 == 0 else ["ref", "bench"]:
                    if step == "bench":
                        bench = self.bench(config, placement=False)
                        copy_nt = self.bench(nt, placement=False) if nt else None
                    else:
                        ref = self.reference(program.elements, threads, stride, both_pages=False)
                worst = max(bench.others, ref.others, copy_nt.others if copy_nt else 0.0)
                if worst <= args.quiet_cpus:
                    break
                log(
                    f"  disturbed ({worst:.1f} processors of other work)"
                    + (", again" if attempt < args.retries else ", kept")
                )
            self.records.sweep.append(
                SweepRun(
                    build=program.key,
                    threads=threads,
                    stride=stride,
                    blist=programs.binding_list(threads, stride, self.session.cpus),
                    bench=bench,
                    ref=ref,
                    worst=worst,
                    copy_nt=copy_nt,
                )
            )

    # --------------------------------------------------------------------------------------
    def widths(self, native, widths):
        """The store-width table: per team size, rounds that alternate the build at each
        width with the reference's loop of that width on huge pages, the build's pages;
        and the reference's best loops, its steadiest on huge pages (reference_loops), run
        beside them when they are not among those, so that every round has them."""
        args = self.args
        program = next(b for b in native if b.key == args.widths_build)
        self.records.width_build = program.key
        sizes = width_team_sizes(self.session.cpus) if program.team else [1]
        for threads in sizes:
            steadiest = self.reference_loops(program.elements, threads, 1).steadiest_by_pages[
                "huge"
            ]
            loops = [width_loop(w) for w in widths]
            if all(loop in loops for loop in steadiest):
                extra = []
                best = dict(zip(PATTERNS, steadiest))
            else:
                extra = [steadiest]
                best = dict.fromkeys(PATTERNS, ",".join(dict.fromkeys(steadiest)))
            for r in range(args.rounds):
                log(f"widths of {program.label}, {threads} threads: round {r + 1} of {args.rounds}")
                self.width_round(program, threads, r, widths, extra, best)

    def width_round(self, program, threads, r, widths, extra, best):
        """One round at one team size: each width's build run beside the reference at that
        width's loop, then the extra reference loops; every other round in reverse order."""
        args = self.args
        steps = [step for w in widths for step in (("bench", w), ("ref", [width_loop(w)] * 2))]
        steps += [("ref", loops) for loops in extra]
        if r % 2:
            steps.reverse()
        for attempt in range(args.retries + 1):
            self.settle()
            benches, refs = {}, {}
            for kind, what in steps:
                if kind == "bench":
                    config = Config(
                        program.key,
                        program,
                        threads,
                        1,
                        group=program.key,
                        extra_env={"KORVEX_VECTOR": what},
                    )
                    benches[what] = self.bench(config, placement=False)
                    programs.check_vector(benches[what].record, what)
                else:
                    ref = programs.run_reference(self.session, program.elements, threads, 1, what)
                    refs[",".join(dict.fromkeys(what))] = ref
            worst = max(run.others for run in list(benches.values()) + list(refs.values()))
            if worst <= args.quiet_cpus:
                break
            log(
                f"  disturbed ({worst:.1f} processors of other work)"
                + (", again" if attempt < args.retries else ", kept")
            )
        self.records.widths.append(
            WidthRun(threads=threads, round=r, benches=benches, refs=refs, best=best, worst=worst)
        )


def width_team_sizes(cpus):
    """1, 2, 4 and 8 threads and the full team, those the processors allow."""
    return sorted({t for t in (1, 2, 4, 8) if t < cpus} | {cpus})


def sweep_points(cpus, quick):
    """Team sizes 1, 2, 4, ... and the processor count at stride 1; strides 2, 4 and 8 where
    the list does not wrap (every thread on a processor of its own)."""
    sizes = []
    t = 1
    while t < cpus:
        sizes.append(t)
        t *= 2
    sizes.append(cpus)
    points = [(t, 1) for t in sizes]
    if not quick:
        for s in (2, 4, 8):
            points += [(t, s) for t in sizes if t > 1 and (t - 1) * s < cpus]
    return points
