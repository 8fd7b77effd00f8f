# SPDX-License-Identifier: MIT
"""The bench harness's data: what the measurement writes to disk, and what the analysis reads.

Plain data classes, and the check of the results record that a benchmark build appends for
each run (the harness keeps it as the program wrote it). One measured run of the harness is one
Records object, saved as JSON (table-<host>.json and sweep-<host>.json beside the table), so
that it can be analysed and rendered again without running anything.
"""

import dataclasses
import json
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

from korvex_record import FIGURES, check_schema, figure, kernels_of, truth, whole_number

# Which reference pattern each kernel is held against: same number of read streams.
# The builds' kernels as the harness holds them against the reference program's loops
# (bench/reference.cpp): each kernel's traffic pattern. A kernel of the builds' kernel table
# (benchmark/kernel_table.h) needs a row here and a pass of the reference.
PATTERN = {"Copy": "copy", "Scale": "copy", "Add": "read2write1", "Triad": "read2write1"}
KERNELS = list(PATTERN)
PATTERNS = ["copy", "read2write1"]
# Where a kernel is held against a loop of the same width (the widths table), it is held
# against the reference's pass that also does its arithmetic: the second pass of its pattern,
# which multiplies as Scale and Triad do.
ARITHMETIC = {"Copy": "copy", "Scale": "scale", "Add": "read2write1", "Triad": "triad"}
# The store widths of the native builds' loops (KORVEX_VECTOR), narrowest first, and the
# reference's loop of each: the same width and prefetch (NTA, 512 bytes ahead), on huge
# pages, where the native builds keep their arrays.
WIDTHS = ["classic", "avx2", "avx512"]
WIDTH_LOOPS = {
    "classic": "sse2-128/nta512",
    "avx2": "avx-256/nta512",
    "avx512": "avx512-512/nta512",
}


def width_loop(width):
    """The reference's loop of a width, as LOOP:PAGES."""
    return WIDTH_LOOPS[width] + ":huge"


@dataclass
class Program:
    """One benchmark build and how the harness starts it."""

    key: str  # omp64, omp32 or single32: the build, whichever platform
    label: str  # the program's file name
    path: str
    team: bool
    runner: List[str] = field(default_factory=list)  # the Wine loader, or nothing
    wine: bool = False
    bits: str = "32"  # the code's width, 32 or 64 (Wine runs pick their loader by it)
    elements: int = 0  # from the program's own report
    sha256: str = ""  # of the program's file when it ran ("" in records made before)

    @property
    def array_bytes(self):
        return 3 * 8 * self.elements


@dataclass
class Row:
    """One kernel's figures: best rate and the average, minimum and maximum time."""

    rate: float  # MB/s
    avg: float  # seconds
    min: float
    max: float


@dataclass
class Placement:
    """Where a program's threads ran, from /proc while it ran."""

    ok: Optional[bool]
    text: str


def check_record(record):
    """Refuses (ValueError) a results record that lacks what the harness reads from it: the
    array size, the trials, the validation, the team and its binding, and for every kernel
    its rate and times as numbers; returns it."""
    check_schema(record)
    for key in ("array_size", "trials", "threads"):
        whole_number(record, key, 1)
    for key in ("validated", "bind"):
        truth(record, key)
    # Each thread's processor, null for a thread whose binding failed.
    binding = record.get("binding")
    if binding is not None and not (
        isinstance(binding, list) and all(_is_int(p) or p is None for p in binding)
    ):
        raise ValueError(f"the record's binding is {binding!r}")
    kernels = kernels_of(record)
    for k in KERNELS:
        for key in FIGURES:
            figure(kernels, k, key)
    return record


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


@dataclass
class BenchRun:
    """One run of a benchmark build: the results record that the program appended
    (KORVEX_RESULTS), as it wrote it, and beside it what the harness measured itself."""

    record: Dict[str, Any]
    rss_bytes: int
    wall_seconds: float
    others: float  # processors of other work on the machine meanwhile
    huge_bytes: int  # most AnonHugePages seen during the run
    placement: Optional[Placement] = None

    @property
    def rows(self):
        kernels = self.record["kernels"]
        return {
            k: Row(
                kernels[k]["rate_mb_s"],
                kernels[k]["avg_s"],
                kernels[k]["min_s"],
                kernels[k]["max_s"],
            )
            for k in KERNELS
        }

    @property
    def validates(self):
        return self.record["validated"] is True

    @property
    def elements(self):
        return self.record["array_size"]

    @property
    def trials(self):
        return self.record["trials"]


def _bench_run_of_report(value):
    """A run saved by the harness before it read the programs' records: the report's rows,
    array size and validation make the part of a record that the analysis reads."""
    rest = {k: v for k, v in value.items() if k not in ("rows", "validates", "elements")}
    rest["record"] = {
        "array_size": value["elements"],
        "trials": 40,
        "validated": value["validates"],
        "kernels": {
            k: {
                "rate_mb_s": row["rate"],
                "avg_s": row["avg"],
                "min_s": row["min"],
                "max_s": row["max"],
            }
            for k, row in value["rows"].items()
        },
    }
    return rest


@dataclass
class ReferenceRun:
    """One run of korvex_reference: per pattern the rate and the loop (LOOP:PAGES) that gave it."""

    rates: Dict[str, float]
    variants: Dict[str, str]
    others: float
    huge_text: str = ""  # "N kB of M kB": the reference's own huge pages
    placement: str = "-"
    steadiest: Optional[List[str]] = None
    # The same per kind of pages (4k, huge): rates, loops, and the steadiest loops.
    rates_by_pages: Dict[str, Dict[str, float]] = field(default_factory=dict)
    variants_by_pages: Dict[str, Dict[str, str]] = field(default_factory=dict)
    steadiest_by_pages: Dict[str, List[str]] = field(default_factory=dict)


@dataclass
class RegionCost:
    """Seconds of one empty team region (bench/region_probe.cpp): median and best."""

    median: float
    best: float


@dataclass
class WineBaseline:
    """Wine's own share of a Windows build's run (bench/wine_probe.c)."""

    rss_bytes: int
    start_seconds: float


@dataclass
class TableRun:
    """One configuration's run in one round of the table, with the reference beside it."""

    config: str
    round: int
    bench: BenchRun
    ref: ReferenceRun
    quiet: bool
    worst: float
    region: Optional[RegionCost] = None
    wine: Optional[WineBaseline] = None


@dataclass
class Config:
    """One row group of the table: a program on a team, in one setting."""

    key: str
    program: Program
    threads: int
    stride: int
    group: str  # configurations of one group share the reference run
    pages: str = "as built"  # or "4k": transparent huge pages refused to the process
    extra_env: Dict[str, str] = field(default_factory=dict)
    diag: str = ""  # a diagnostic row: its name, and no target


@dataclass
class PeerRun:
    name: str  # mbw, sysbench write, sysbench read
    rate: float  # MB/s in the benchmark's counting
    ref: float  # the reference it is held against, same round


@dataclass
class SweepRun:
    """One round at one point of the sweep."""

    build: str  # Program.key
    threads: int
    stride: int
    blist: str
    bench: BenchRun
    ref: ReferenceRun
    worst: float
    copy_nt: Optional[BenchRun] = None  # 64-bit build, memcpy told to store non-temporally


@dataclass
class WidthRun:
    """One round at one team size of the store-width table: the build at every width the
    processor has, and the reference at each width's loop (and at its best loops, when they
    are others), run alternately; keyed by width and by the loops run (LOOP:PAGES, or the
    copy and read2write1 loops joined by a comma)."""

    threads: int
    round: int
    benches: Dict[str, BenchRun]
    refs: Dict[str, ReferenceRun]
    best: Dict[str, str]  # pattern -> the refs key of the reference's best loop
    worst: float  # most other work that a run of the round met


@dataclass
class Records:
    host: str
    cpu_model: str
    cpus: int
    started: str
    quiet_cpus: float
    settle: float
    retries: int
    rounds: int
    sweep_rounds: int
    memcpy_nt_threshold: Optional[int] = None
    programs: List[Program] = field(default_factory=list)
    configs: List[Config] = field(default_factory=list)
    table: List[TableRun] = field(default_factory=list)
    peers: List[PeerRun] = field(default_factory=list)
    busy: List[float] = field(default_factory=list)  # other work when each group began
    loads: List[float] = field(default_factory=list)
    sweep: List[SweepRun] = field(default_factory=list)
    width_build: str = ""  # Program.key of the widths' build
    widths: List[WidthRun] = field(default_factory=list)
    reference_sha256: str = ""  # of korvex_reference's file ("" in records made before)
    # How the reference timed a pass: "region" (one team region each, as the builds) or
    # "spin" (one region throughout, a spinning barrier around each pass).
    reference_team: str = "region"

    def only(self, what):
        """A copy with the records of the table, the sweep or the widths alone."""
        if what == "table":
            return dataclasses.replace(self, sweep=[], widths=[])
        if what == "widths":
            return dataclasses.replace(self, configs=[], table=[], peers=[], sweep=[])
        return dataclasses.replace(
            self, configs=[], table=[], peers=[], busy=[], loads=[], widths=[]
        )


def pooled_widths(runs):
    """The widths records of several runs of one build on one machine as one record: all
    their rounds together (the title lists when each run began). Raises ValueError for runs of
    another build, machine or array size, or without widths records."""
    first = runs[0]
    key = (first.width_build, first.host, first.cpus, [p.elements for p in first.programs])
    for run in runs:
        if not run.widths:
            raise ValueError("a file without widths records")
        if (run.width_build, run.host, run.cpus, [p.elements for p in run.programs]) != key:
            raise ValueError("runs of another build, machine or array size")
    return dataclasses.replace(
        first.only("widths"),
        widths=[w for run in runs for w in run.widths],
        busy=[b for run in runs for b in run.busy],
        rounds=sum(run.rounds for run in runs),
        started=", ".join(run.started for run in runs),
    )


def programs_that_differ(runs):
    """The programs of a widths pool (its build and the reference) whose files differ between
    the runs, as (name, [sha256 of each run that has one]); a pool of such runs mixes the
    versions of every loop that changed."""

    def digests(name, of_run):
        found = [d for d in map(of_run, runs) if d]
        return [(name, found)] if len(set(found)) > 1 else []

    def build(run):
        return next((p.sha256 for p in run.programs if p.key == run.width_build), "")

    label = next((p.label for p in runs[0].programs if p.key == runs[0].width_build), "the build")
    return digests(label, build) + digests("korvex_reference", lambda run: run.reference_sha256)


def save(records, path):
    with open(path, "w") as f:
        json.dump(dataclasses.asdict(records), f, indent=1)


def _build(cls, value):
    """Rebuilds a data class (and those inside it) from what dataclasses.asdict made."""
    if value is None or not dataclasses.is_dataclass(cls):
        return value
    if cls is BenchRun and "record" not in value and "rows" in value:
        value = _bench_run_of_report(value)
    hints = {f.name: f.type for f in dataclasses.fields(cls)}
    kwargs = {}
    for name, hint in hints.items():
        if name not in value:
            continue
        kwargs[name] = _convert(hint, value[name])
    return cls(**kwargs)


def _convert(hint, value):
    if value is None:
        return None
    origin = getattr(hint, "__origin__", None)
    args = getattr(hint, "__args__", ())
    if origin is list:
        return [_convert(args[0], v) for v in value]
    if origin is dict:
        return {k: _convert(args[1], v) for k, v in value.items()}
    if origin is not None and type(None) in args:  # Optional[X]
        return _convert(args[0], value)
    if dataclasses.is_dataclass(hint):
        return _build(hint, value)
    return value


def load(path):
    with open(path) as f:
        return _build(Records, json.load(f))
