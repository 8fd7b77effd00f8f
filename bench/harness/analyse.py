# SPDX-License-Identifier: MIT
"""Analysis: records (records.py) to figures. Medians of ratios over the rounds, the quiet
rounds that count, and the verdicts against the targets. No program runs here and nothing is
formatted; render.py turns the figures into the table, the CSV and the plot.

Each ratio is a kernel's best rate over the reference's rate of the same pattern in the same
round; a figure is the median over the rounds, the quiet ones when there are at least
MIN_ROUNDS_FOR_TARGETS of them.
"""

import statistics
from dataclasses import dataclass, field
from typing import List, Optional

from .records import ARITHMETIC, KERNELS, PATTERN, PATTERNS, WIDTHS, width_loop

TEAM_TARGET = 0.95  # every build, every kernel but the 64-bit Copy, against the reference
WINE_TOLERANCE = 0.03  # a Windows build under Wine against its native build on 4 KiB pages
RSS_SLACK_BYTES = 16 * 1048576
MIN_ROUNDS_FOR_TARGETS = 5


def med(values):
    return statistics.median(values) if values else float("nan")


@dataclass
class Spread:
    """The median of a list of ratios, with its smallest and largest."""

    median: float
    low: float
    high: float

    @classmethod
    def of(cls, values):
        if not values:
            return None
        return cls(med(values), min(values), max(values))


@dataclass
class Verdict:
    what: str
    ok: bool
    settled: bool  # from at least MIN_ROUNDS_FOR_TARGETS quiet rounds


@dataclass
class KernelFigure:
    kernel: str
    rate: float
    pattern: str
    ref: float
    ratio: Spread
    target: Optional[float]
    verdict: Optional[Verdict]


@dataclass
class ConfigFigures:
    key: str
    name: str
    program: object
    threads: int
    stride: int
    diag: str
    quiet_rounds: int
    all_rounds: int
    settled: bool
    kernels: List[KernelFigure]
    huge_bytes: float  # median over the counted rounds
    rss_bytes: int  # most over all rounds
    wall_seconds: float
    timed_seconds: float
    timed_share: float
    wine_rss_bytes: float = 0.0
    wine_start_seconds: float = 0.0
    timed_share_without_wine: float = 0.0
    placement_ok: Optional[bool] = None
    placement_texts: List[str] = field(default_factory=list)
    ref_placements: List[str] = field(default_factory=list)
    ref_huge: List[str] = field(default_factory=list)
    ref_loops: List[str] = field(default_factory=list)  # "pattern LOOP:PAGES" that won


@dataclass
class WineFigures:
    label: str
    team: bool
    rounds: int
    settled: bool
    against_4k: List[Spread]  # per kernel: Wine / native on 4 KiB pages
    verdicts: List[Verdict]
    huge_gain: List[Spread]  # per kernel: native huge pages / native 4 KiB pages
    region_native: Optional[Spread] = None  # seconds, over (median, best) of the probe
    region_wine: Optional[Spread] = None
    region_expect: List[float] = field(default_factory=list)


@dataclass
class PeerFigures:
    name: str
    rate: float
    ratio: Spread


@dataclass
class TableFigures:
    records: object
    busy: Spread
    quiet_groups: int
    groups: int
    group_runs: int
    groups_ended_quiet: int
    loads: Spread
    configs: List[ConfigFigures]
    wine: List[WineFigures]
    peers: List[PeerFigures]
    reference_loops: List[str]
    verdicts: List[Verdict]


@dataclass
class SweepPoint:
    build: str
    label: str
    elements: int
    threads: int
    stride: int
    blist: str
    rounds: int
    quiet_rounds: int
    rates: dict  # kernel (lower case) -> median MB/s
    refs: dict  # pattern -> median MB/s
    ratios: dict  # kernel (lower case) -> median ratio
    copy_nt: Optional[float]  # median MB/s of the 64-bit Copy with memcpy storing NT
    ratio_copy_nt: Optional[float]
    huge_bytes: float
    ref_pages: str  # the pages of the reference loops that won
    other_work: float
    verdicts: List[Verdict]


def counted(runs, rounds):
    """The rounds that count: the quiet ones when there are enough of them for the targets,
    else all. Returns (runs, whether the quiet ones were enough)."""
    quiet = [run for run in runs if run.quiet]
    if len(quiet) >= min(MIN_ROUNDS_FOR_TARGETS, rounds):
        return quiet, len(quiet) >= MIN_ROUNDS_FOR_TARGETS
    return runs, False


def has_target(program, kernel):
    """Every kernel has the target but the 64-bit build's Copy, which is the C library's block
    copy as the build asks: its figure is reported, not held to the reference."""
    return not (program.key == "omp64" and kernel == "Copy")


def on_small_pages(config):
    """The runs whose arrays are on 4 KiB pages: the Windows builds and the native runs with
    huge pages refused. They are held against the reference on 4 KiB pages."""
    return config.program.wine or config.pages == "4k"


def ref_rate(config, ref, pattern):
    if on_small_pages(config) and "4k" in ref.rates_by_pages:
        return ref.rates_by_pages["4k"][pattern]
    return ref.rates[pattern]


def config_name(config):
    p = config.program
    return p.label + (" (Wine)" if p.wine else "") + (f" [{config.diag}]" if config.diag else "")


def analyse_table(records):
    rounds = records.rounds
    by_config = {
        c.key: [run for run in records.table if run.config == c.key] for c in records.configs
    }
    verdicts = []
    configs = []
    for c in records.configs:
        all_runs = by_config[c.key]
        runs, settled = counted(all_runs, rounds)
        name = config_name(c)
        kernels = []
        pages = " 4k" if on_small_pages(c) else ""
        for k in KERNELS:
            ratios = [run.bench.rows[k].rate / ref_rate(c, run.ref, PATTERN[k]) for run in runs]
            target = TEAM_TARGET if not c.diag and has_target(c.program, k) else None
            verdict = None
            if target is not None:
                verdict = Verdict(
                    f"{name} {k} >= {target:.2f} of reference{pages}",
                    med(ratios) >= target,
                    settled,
                )
                verdicts.append(verdict)
            kernels.append(
                KernelFigure(
                    k,
                    med([run.bench.rows[k].rate for run in runs]),
                    PATTERN[k] + pages,
                    med([ref_rate(c, run.ref, PATTERN[k]) for run in runs]),
                    Spread.of(ratios),
                    target,
                    verdict,
                )
            )
        timed = [sum(row.avg * run.bench.trials for row in run.bench.rows.values()) for run in runs]
        fig = ConfigFigures(
            key=c.key,
            name=name,
            program=c.program,
            threads=c.threads,
            stride=c.stride,
            diag=c.diag,
            quiet_rounds=sum(1 for run in all_runs if run.quiet),
            all_rounds=len(all_runs),
            settled=settled,
            kernels=kernels,
            huge_bytes=med([run.bench.huge_bytes for run in runs]),
            rss_bytes=max(run.bench.rss_bytes for run in all_runs),
            wall_seconds=med([run.bench.wall_seconds for run in runs]),
            timed_seconds=med(timed),
            timed_share=med([t / run.bench.wall_seconds for t, run in zip(timed, runs)]),
        )
        if c.program.wine:
            fig.wine_rss_bytes = med([run.wine.rss_bytes for run in runs])
            fig.wine_start_seconds = med([run.wine.start_seconds for run in runs])
            fig.timed_share_without_wine = med(
                [
                    t / max(run.bench.wall_seconds - run.wine.start_seconds, 1e-9)
                    for t, run in zip(timed, runs)
                ]
            )
        else:
            placements = [run.bench.placement for run in all_runs if run.bench.placement]
            fig.placement_ok = bool(placements) and all(p.ok for p in placements)
            fig.placement_texts = sorted({p.text for p in placements})
        fig.ref_placements = sorted({run.ref.placement for run in all_runs})
        fig.ref_huge = sorted({run.ref.huge_text for run in all_runs if run.ref.huge_text})
        fig.ref_loops = sorted(
            {f"{pat} {run.ref.variants[pat]}" for run in all_runs for pat in PATTERNS}
            | {
                f"{pat} 4k {run.ref.variants_by_pages['4k'][pat]}"
                for run in all_runs
                for pat in PATTERNS
                if pat in run.ref.variants_by_pages.get("4k", {})
            }
        )
        if not c.diag or c.pages == "4k":
            program_bytes = fig.rss_bytes - c.program.array_bytes - fig.wine_rss_bytes
            verdicts.append(
                Verdict(
                    f"{name} resident memory below arrays + 16 MiB",
                    program_bytes < RSS_SLACK_BYTES,
                    True,
                )
            )
            verdicts.append(
                Verdict(
                    f"{name} run time dominated by the timed passes", fig.timed_share > 0.5, True
                )
            )
        configs.append(fig)

    wine = [analyse_wine(c, by_config, rounds, verdicts) for c in records.configs if c.program.wine]

    peers = []
    for name in ("mbw", "sysbench write", "sysbench read"):
        vals = [p for p in records.peers if p.name == name]
        if vals:
            peers.append(
                PeerFigures(
                    name, med([p.rate for p in vals]), Spread.of([p.rate / p.ref for p in vals])
                )
            )

    group_rounds = {}
    group_of = {c.key: c.group for c in records.configs}
    for run in records.table:
        group_rounds[(group_of[run.config], run.round)] = run.quiet
    loops = sorted({f"{pat}={run.ref.variants[pat]}" for run in records.table for pat in PATTERNS})
    busy = records.busy or [float("nan")]
    return TableFigures(
        records=records,
        busy=Spread.of(busy),
        quiet_groups=sum(1 for b in busy if b <= records.quiet_cpus),
        groups=len(busy),
        group_runs=len(group_rounds),
        groups_ended_quiet=sum(group_rounds.values()),
        loads=Spread.of(records.loads or [0.0]),
        configs=configs,
        wine=wine,
        peers=peers,
        reference_loops=loops,
        verdicts=verdicts,
    )


def analyse_wine(config, by_config, rounds, verdicts):
    """A Windows build under Wine against its native build on the same 4 KiB pages, round by
    round (the runs follow each other directly), and what huge pages give the native build."""
    key = config.program.key
    wine_runs = by_config[config.key]
    small = {run.round: run for run in by_config.get(key + " 4k", [])}
    huge = {run.round: run for run in by_config.get(key, [])}
    pairs = [(w, small[w.round], huge.get(w.round)) for w in wine_runs if w.round in small]
    quiet = [p for p in pairs if p[0].quiet]
    settled = len(quiet) >= MIN_ROUNDS_FOR_TARGETS
    if settled:
        pairs = quiet
    against, gains, mine = [], [], []
    for k in KERNELS:
        ratios = [w.bench.rows[k].rate / s.bench.rows[k].rate for w, s, _ in pairs]
        against.append(Spread.of(ratios))
        v = Verdict(
            f"{config.program.label} under Wine {k} within {WINE_TOLERANCE:.0%} of "
            "native on 4 KiB pages",
            abs(med(ratios) - 1.0) <= WINE_TOLERANCE,
            settled,
        )
        mine.append(v)
        gains.append(
            Spread.of([h.bench.rows[k].rate / s.bench.rows[k].rate for _, s, h in pairs if h])
        )
    verdicts.extend(mine)
    fig = WineFigures(
        config.program.label, config.program.team, len(pairs), settled, against, mine, gains
    )
    with_region = [(w, s, h) for w, s, h in pairs if w.region and h and h.region]
    if config.program.team and with_region:
        # Every kernel pass is one team region, so a dearer region start and join adds to every
        # time: what the best region cost alone makes of the native best times (the best region
        # beside the best pass: both are the luckiest of many).
        best_w = med([w.region.best for w, _, _ in with_region])
        best_n = med([h.region.best for _, _, h in with_region])
        fig.region_wine = Spread(med([w.region.median for w, _, _ in with_region]), best_w, best_w)
        fig.region_native = Spread(
            med([h.region.median for _, _, h in with_region]), best_n, best_n
        )
        for k in KERNELS:
            t = med([s.bench.rows[k].min for _, s, _ in with_region])
            fig.region_expect.append(t / (t + best_w - best_n))
    return fig


def block_bytes(elements, threads):
    """Bytes of one array in thread 0's block (the division rule: N / T rounded down to 4)."""
    q = elements // threads
    return 8 * (q - q % 4)


def analyse_sweep(records):
    labels = {p.key: p for p in records.programs if not p.wine}
    points = []
    keys = []
    for run in records.sweep:
        key = (run.build, run.threads, run.stride)
        if key not in keys:
            keys.append(key)
    for build, threads, stride in keys:
        runs = [
            r for r in records.sweep if (r.build, r.threads, r.stride) == (build, threads, stride)
        ]
        quiet = [r for r in runs if r.worst <= records.quiet_cpus]
        settled = len(quiet) >= MIN_ROUNDS_FOR_TARGETS
        counted_runs = quiet if settled else runs
        program = labels[build]
        ratios = {
            k.lower(): med([r.bench.rows[k].rate / r.ref.rates[PATTERN[k]] for r in counted_runs])
            for k in KERNELS
        }
        nt = [r for r in counted_runs if r.copy_nt]
        verdicts = []
        if stride == 1:
            for k in KERNELS:
                if has_target(program, k):
                    verdicts.append(
                        Verdict(
                            f"{program.label} {k} at {threads} threads >= {TEAM_TARGET:.2f} of "
                            "reference",
                            ratios[k.lower()] >= TEAM_TARGET,
                            settled,
                        )
                    )
        points.append(
            SweepPoint(
                build=build,
                label=program.label,
                elements=program.elements,
                threads=threads,
                stride=stride,
                blist=runs[0].blist,
                rounds=len(runs),
                quiet_rounds=len(quiet),
                rates={
                    k.lower(): med([r.bench.rows[k].rate for r in counted_runs]) for k in KERNELS
                },
                refs={pat: med([r.ref.rates[pat] for r in counted_runs]) for pat in PATTERNS},
                ratios=ratios,
                copy_nt=med([r.copy_nt.rows["Copy"].rate for r in nt]) if nt else None,
                ratio_copy_nt=med([r.copy_nt.rows["Copy"].rate / r.ref.rates["copy"] for r in nt])
                if nt
                else None,
                huge_bytes=med([r.bench.huge_bytes for r in counted_runs]),
                ref_pages="/".join(
                    sorted(
                        {
                            r.ref.variants[pat].rsplit(":", 1)[-1]
                            for r in counted_runs
                            for pat in PATTERNS
                        }
                    )
                ),
                other_work=med([r.worst for r in runs]),
                verdicts=verdicts,
            )
        )
    return points


# ------------------------------------------------------------------------------------------
# The store widths: every width against the reference's loop of the same width and pages,
# and the widest against the classic loops and against the best loop the reference has.

WIDTH_TARGET = 0.97  # every width and kernel against the reference's loop of its width
BEST_TARGET = 0.95  # the widest width against the best loop the reference has


@dataclass
class WidthKernel:
    kernel: str
    rates: dict  # width -> median MB/s
    against: dict  # width -> Spread of bench / reference loop of that width
    verdicts: dict  # width -> Verdict (none for a kernel without a target)
    gain: Spread  # widest / classic, per round
    best: Spread  # widest / the best reference loop of the round
    best_verdict: Verdict
    # The reference's own loop of the widest width / its best loop: what a loop with the
    # builds' prefetch rule reaches at that width, the ceiling of `best`.
    ceiling: Spread


@dataclass
class WidthPoint:
    threads: int
    rounds: int
    quiet_rounds: int
    settled: bool
    kernels: List[WidthKernel]
    ref_rates: dict  # width -> pattern -> median MB/s of its reference loop
    best_loops: dict  # pattern -> the reference's best loops (LOOP:PAGES)
    huge_bytes: dict  # width -> median bytes of the arrays on huge pages


@dataclass
class WidthFigures:
    records: object
    program: object
    widths: List[str]  # the widths measured, narrowest first
    widest: str
    points: List[WidthPoint]
    verdicts: List[Verdict]
    # Scale and Triad held against the reference's passes that multiply as they do; false for
    # records from before the reference had those passes (then against copy and read2write1).
    arithmetic: bool


def analyse_widths(records):
    program = next(p for p in records.programs if p.key == records.width_build and not p.wine)
    widths = [w for w in WIDTHS if any(w in run.benches for run in records.widths)]
    widest = widths[-1]
    arithmetic = all("triad" in ref.rates for run in records.widths for ref in run.refs.values())
    points, verdicts = [], []
    for threads in sorted({run.threads for run in records.widths}):
        all_runs = [run for run in records.widths if run.threads == threads]
        quiet = [run for run in all_runs if run.worst <= records.quiet_cpus]
        settled = len(quiet) >= MIN_ROUNDS_FOR_TARGETS
        runs = quiet if len(quiet) >= min(MIN_ROUNDS_FOR_TARGETS, len(all_runs)) else all_runs
        kernels = []
        for k in KERNELS:
            # The loops are chosen per traffic pattern; their rate is that of the kernel's pass.
            pattern = PATTERN[k]
            passed = ARITHMETIC[k] if arithmetic else pattern

            def rate(run, width):
                return run.benches[width].rows[k].rate

            def ref(run, width):
                return run.refs[width_loop(width)].rates[passed]

            def best(run):
                return run.refs[run.best[pattern]].rates[passed]

            against, width_verdicts = {}, {}
            for w in widths:
                against[w] = Spread.of([rate(run, w) / ref(run, w) for run in runs])
                if w != "classic" or has_target(program, k):
                    v = Verdict(
                        f"{program.label} {w} {k} at {threads} threads >= "
                        f"{WIDTH_TARGET:.2f} of the reference's {width_loop(w)}",
                        against[w].median >= WIDTH_TARGET,
                        settled,
                    )
                    width_verdicts[w] = v
                    verdicts.append(v)
            best_spread = Spread.of([rate(run, widest) / best(run) for run in runs])
            best_verdict = Verdict(
                f"{program.label} widest ({widest}) {k} at {threads} threads "
                f">= {BEST_TARGET:.2f} of the reference's best loop",
                best_spread.median >= BEST_TARGET,
                settled,
            )
            verdicts.append(best_verdict)
            kernels.append(
                WidthKernel(
                    kernel=k,
                    rates={w: med([rate(run, w) for run in runs]) for w in widths},
                    against=against,
                    verdicts=width_verdicts,
                    gain=Spread.of([rate(run, widest) / rate(run, "classic") for run in runs]),
                    best=best_spread,
                    best_verdict=best_verdict,
                    ceiling=Spread.of([ref(run, widest) / best(run) for run in runs]),
                )
            )
        best_loops = {
            pattern: sorted({run.refs[run.best[pattern]].variants[pattern] for run in all_runs})
            for pattern in PATTERNS
        }
        points.append(
            WidthPoint(
                threads=threads,
                rounds=len(all_runs),
                quiet_rounds=len(quiet),
                settled=settled,
                kernels=kernels,
                ref_rates={
                    w: {
                        pat: med([run.refs[width_loop(w)].rates[pat] for run in runs])
                        for pat in PATTERNS
                    }
                    for w in widths
                },
                best_loops=best_loops,
                huge_bytes={w: med([run.benches[w].huge_bytes for run in runs]) for w in widths},
            )
        )
    return WidthFigures(records, program, widths, widest, points, verdicts, arithmetic)
