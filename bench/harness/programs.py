# SPDX-License-Identifier: MIT
"""Starting one program and reading what it gave: a benchmark build, the reference, the probes
and the peers. Each function runs one program and returns its record (records.py). A
benchmark build writes its results record into a file of the harness's (KORVEX_RESULTS); the
reference, the probes and the peers print theirs, which is read from their output.

Every run is timed by the harness itself (its wall time, and from wait4 the program's peak
resident memory and its own processor time); meanwhile the machine's busy time is read from
/proc/stat, so that each record carries the other work that the run met on the shared
machine.
"""

import ctypes
import json
import os
import re
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional

from korvex_record import RecordError, read_lines

from .procfs import binding_list, cpu_flags, cpuinfo, stat_of, task_placement  # noqa: F401
from .records import BenchRun, Placement, ReferenceRun, RegionCost, WineBaseline, check_record

MIB = 1048576
# Variables that would change how a thread run time places its threads: cleared for every run,
# so only OMP_NUM_THREADS, MP_BIND and MP_BLIST decide; and KORVEX_RESULTS, so that no run
# appends a record to a file of the user's (a benchmark run gets a file of the harness's own).
CLEARED_PREFIXES = ("OMP_", "GOMP_", "KMP_", "MP_", "NCPUS", "GLIBC_TUNABLES", "KORVEX_")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PR_SET_THP_DISABLE = 41


@dataclass
class Session:
    """The programs and places of one harness run."""

    cpus: int
    run_dir: str
    log_path: str
    reference: str = ""
    reference_team: str = "region"  # korvex_reference --team
    region_probe: Dict[str, List[str]] = field(default_factory=dict)  # native, 32, 64
    wine_probe: Dict[str, List[str]] = field(default_factory=dict)  # 32, 64
    wine_env: Dict[str, str] = field(default_factory=dict)
    wine_server: Optional[str] = None
    wine_server_pid: Optional[int] = None
    mbw: Optional[str] = None
    sysbench: Optional[str] = None


def cpu_model():
    return cpuinfo("model name") or "unknown processor"


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(CLEARED_PREFIXES)}
    env["LC_ALL"] = "C"
    env.update(extra or {})
    return env


def team_env(threads, stride, cpus, extra=None):
    env = clean_env(extra)
    env.update(
        OMP_NUM_THREADS=str(threads), MP_BIND="yes", MP_BLIST=binding_list(threads, stride, cpus)
    )
    return env


def refuse_huge_pages():
    """In the child before it starts the program: no transparent huge pages for it or its
    children (the kernel keeps this across exec)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_THP_DISABLE)")


def anon_huge_bytes(pid):
    """AnonHugePages of the process in bytes, or None when the system does not say."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("AnonHugePages:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


class Watcher(threading.Thread):
    """Reads /proc while a program runs: its transparent huge pages and, when asked, the allowed
    processors of each of its threads and the processor each was last seen on."""

    def __init__(self, pid, placement):
        super().__init__(daemon=True)
        self.pid = pid
        self.placement = placement
        self.stop = threading.Event()
        self.tasks = {}  # tid -> {"allowed": str, "seen": set}
        self.huge_bytes = 0

    def run(self):
        while not self.stop.is_set():
            self.huge_bytes = max(self.huge_bytes, anon_huge_bytes(self.pid) or 0)
            if self.placement:
                self.sample_threads(self.pid)
            self.stop.wait(0.05)

    def sample_threads(self, pid):
        for tid, (allowed, last_cpu) in task_placement(pid).items():
            # Only samples taken once the thread is bound count: before its binding a thread
            # may run anywhere.
            task = self.tasks.setdefault(tid, {"allowed": allowed, "seen": set()})
            task["allowed"] = allowed
            if re.fullmatch(r"\d+", allowed):
                task["seen"].add((int(allowed), last_cpu))

    def summary(self, expected_cpus):
        """Whether the program's threads sat one per listed processor."""
        tasks = [self.tasks[t] for t in sorted(self.tasks)]
        if not tasks:
            return Placement(None, "no threads seen")
        singles = [t for t in tasks if re.fullmatch(r"\d+", t["allowed"])]
        allowed = sorted(int(t["allowed"]) for t in singles)
        strays = [t for t in singles if any(a != c for a, c in t["seen"])]
        ok = allowed == sorted(expected_cpus) and not strays
        return Placement(
            ok,
            f"{len(tasks)} threads, {len(singles)} bound to one processor "
            f"({','.join(map(str, allowed)) or '-'}), "
            f"{len(strays)} seen off their processor",
        )


def cpu_ticks():
    """The machine's clock ticks since boot (/proc/stat): (all, idle and waiting)."""
    with open("/proc/stat") as f:
        vals = [int(v) for v in f.readline().split()[1:]]
    return sum(vals[:8]), vals[3] + vals[4]


def busy_seconds():
    """Processor seconds that the whole machine has spent on work since boot."""
    total, idle = cpu_ticks()
    return (total - idle) / CLOCK_TICKS


def process_seconds(pid):
    """Processor seconds that one process has spent, or 0 when it is gone."""
    stat = stat_of(pid)
    try:
        return (int(stat[1][11]) + int(stat[1][12])) / CLOCK_TICKS
    except (TypeError, ValueError, IndexError):  # gone (None), or a short line
        return 0.0


@dataclass
class Timed:
    out: str
    rss_bytes: int
    wall_seconds: float
    others: float
    watcher: Watcher


def run_timed(session, cmd, env, placement=False, small_pages=False, check=True):
    """Runs cmd and times it. The other work during the run is the machine's busy time less
    the program's own processor time (and the Wine server's, which works for it)."""
    server_pid = session.wine_server_pid
    with open(session.log_path, "a") as logf:
        logf.write("$ " + " ".join(cmd) + (" (4 KiB pages)" if small_pages else "") + "\n")
        logf.write(
            "  env: "
            + " ".join(
                f"{k}={env[k]}"
                for k in sorted(env)
                if k.startswith(("OMP_", "MP_", "GLIBC_", "WINE"))
            )
            + "\n"
        )
        server0 = process_seconds(server_pid) if server_pid else 0.0
        busy0 = busy_seconds()
        started = time.monotonic()
        proc = subprocess.Popen(
            cmd,
            env=env,
            cwd=session.run_dir,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            preexec_fn=refuse_huge_pages if small_pages else None,
        )
        watcher = Watcher(proc.pid, placement)
        watcher.start()
        out = proc.stdout.read()
        proc.stdout.close()
        # Reaped here rather than by Popen, for its resource use (wait4).
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - started
        busy = busy_seconds() - busy0
        server = (process_seconds(server_pid) - server0) if server_pid else 0.0
        watcher.stop.set()
        watcher.join()
        logf.write(out + "\n")
    if check and proc.returncode != 0:
        raise RuntimeError(
            f"{' '.join(cmd)} failed (exit {proc.returncode}); " f"see {session.log_path}"
        )
    rss = usage.ru_maxrss * 1024  # KiB on Linux
    own = usage.ru_utime + usage.ru_stime
    others = max(0.0, busy - own - server) / wall if wall > 0 else 0.0
    with open(session.log_path, "a") as logf:
        logf.write(
            f"  rss {rss} wall {wall:.2f} own {own:.2f} wineserver {server:.2f} "
            f"other work {others:.2f} processors, huge pages {watcher.huge_bytes}\n"
        )
    return Timed(out, rss, wall, others, watcher)


def read_record(path):
    """The one results record that a run appended to the harness's file at path."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise RuntimeError(f"cannot read the results record {path}: {e}")
    try:
        records = [record for _, record in read_lines(data, check_record)]
    except RecordError as e:
        raise RuntimeError(f"the results record in {path} is unusable: {e}")
    if len(records) != 1:
        raise RuntimeError(f"{path} holds {len(records)} results records, not one")
    return records[0]


def check_team(record, threads, binding):
    """Whether the program ran on the team it was started for: threads threads bound to the
    processors of binding, or (binding None) one thread pinned to processor 0. A thread whose
    binding failed has null in the record's binding, and so fails the check."""
    if binding is None:
        pinned = record.get("pinned")
        return (
            record["threads"] == 1
            and isinstance(pinned, dict)
            and pinned.get("new_process_mask") == 1
        )
    return record["threads"] == threads and record["bind"] and record["binding"] == binding


def run_benchmark(
    session, program, threads, stride, extra_env=None, small_pages=False, placement=False
):
    if program.team:
        env = team_env(threads, stride, session.cpus, extra_env)
        expected = [int(x) for x in env["MP_BLIST"].split(",")]
    else:
        env = clean_env(extra_env)
        expected = [0]
    if program.wine:
        env.update(session.wine_env)
    # A fresh file of the harness's own for the record of this run. The program gets its name
    # relative to its working directory, the run directory, which also serves under Wine (the
    # directory is the Windows process's current directory there).
    fd, path = tempfile.mkstemp(prefix="record-", suffix=".jsonl", dir=session.run_dir)
    os.close(fd)
    env["KORVEX_RESULTS"] = os.path.basename(path)
    run = run_timed(
        session,
        program.runner + [program.path],
        env,
        placement=placement and not program.wine,
        small_pages=small_pages,
    )
    record = read_record(path)
    os.unlink(path)
    with open(session.log_path, "a") as logf:
        logf.write("  record: " + json.dumps(record, sort_keys=True) + "\n")
    res = BenchRun(
        record=record,
        rss_bytes=run.rss_bytes,
        wall_seconds=run.wall_seconds,
        others=run.others,
        huge_bytes=run.watcher.huge_bytes,
    )
    if placement and not program.wine:
        res.placement = run.watcher.summary(expected)
    if not res.validates:
        raise RuntimeError(f"{program.label}: validation failed; see {session.log_path}")
    if not check_team(record, threads, expected if program.team else None):
        unbound = [t for t, p in enumerate(record.get("binding") or []) if p is None]
        failed = f" (binding failed for thread(s) {','.join(map(str, unbound))})" if unbound else ""
        raise RuntimeError(
            f"{program.label} was started for {threads if program.team else 1} thread(s) on "
            f"{','.join(map(str, expected))}, its record says {record['threads']} on "
            f"{record.get('binding') or record.get('pinned')}{failed}; see {session.log_path}"
        )
    return res


def check_vector(record, width):
    """A run asked for a store width (KORVEX_VECTOR) must say in its record that it ran it."""
    if record.get("vector") != width:
        raise RuntimeError(
            f"{record.get('program')} was asked for the {width} loops, its record "
            f"says {record.get('vector')!r}"
        )


def run_wine_baseline(session, bits, threads):
    """Wine's share of a Windows build's run: resident memory of a program that holds the
    team's workers as idle threads, and the wall time of a program that starts and ends."""
    env = clean_env(session.wine_env)
    probe = session.wine_probe[bits]
    rss = run_timed(session, probe + [str(threads - 1), "300"], env).rss_bytes
    wall = run_timed(session, probe + ["0", "0"], env).wall_seconds
    return WineBaseline(rss, wall)


REGION_LINE = re.compile(r"region_probe: threads=(\d+) median_us=([\d.]+) best_us=([\d.]+)")


def run_region_probe(session, which, threads, stride, count=500):
    """One empty team region on the team of the benchmark runs; which: native, 32 or 64."""
    env = team_env(threads, stride, session.cpus)
    if which != "native":
        env.update(session.wine_env)
    m = REGION_LINE.search(run_timed(session, session.region_probe[which] + [str(count)], env).out)
    if not m:
        raise RuntimeError(f"region_probe gave no result; see {session.log_path}")
    return RegionCost(float(m.group(2)) * 1e-6, float(m.group(3)) * 1e-6)


REF_LINE = re.compile(
    r"^(copy|scale|read2write1|triad)(?: (4k|huge))?: variant=(\S+) rate=([\d.]+)"
)
STEADIEST_LINE = re.compile(r"^steadiest(?: (4k|huge))?: copy=(\S+) read2write1=(\S+)")


def run_reference(session, elements, threads, stride, variants=None, trials=40):
    """One reference run: the rates of its four passes (copy, scale, read2write1, triad).
    variants: (copy, read2write1), each LOOP:PAGES or a comma-separated list of one per kind of
    pages; None times every loop that the processor runs on both kinds of pages."""
    env = team_env(threads, stride, session.cpus)
    cmd = [session.reference, "--elements", str(elements), "--trials", str(trials)]
    cmd += ["--team", session.reference_team]
    if variants:
        cmd += ["--copy-variant", variants[0], "--two-variant", variants[1]]
    run = run_timed(session, cmd, env)
    res = ReferenceRun(rates={}, variants={}, others=run.others)
    for line in run.out.splitlines():
        m = REF_LINE.match(line)
        if m:
            pattern, pages, variant, rate = m.groups()
            if pages:
                res.rates_by_pages.setdefault(pages, {})[pattern] = float(rate)
                res.variants_by_pages.setdefault(pages, {})[pattern] = variant
            else:
                res.rates[pattern] = float(rate)
                res.variants[pattern] = variant
        m = STEADIEST_LINE.match(line)
        if m:
            if m.group(1):
                res.steadiest_by_pages[m.group(1)] = [m.group(2), m.group(3)]
            else:
                res.steadiest = [m.group(2), m.group(3)]
        if line.startswith("placement:"):
            res.placement = line.split(":", 1)[1].strip()
        if line.startswith("huge pages:"):
            res.huge_text = line.split(":", 1)[1].strip()
    if len(res.rates) != 4 or "values: ok" not in run.out:
        raise RuntimeError(f"reference run failed; see {session.log_path}")
    return res


MBW_LINE = re.compile(r"^\d+\s+Method: MEMCPY\s+Elapsed: ([\d.]+)\s+MiB: ([\d.]+)")


def run_mbw(session, mib):
    """Best of 10 memcpy passes of mib MiB on processor 0. mbw counts the bytes copied once;
    in the benchmark's counting a copy moves them twice (read + write):
    MB/s = 2 x MiB x 1.048576 / seconds."""
    out = run_timed(
        session, ["taskset", "-c", "0", session.mbw, "-q", "-n", "10", "-t0", str(mib)], clean_env()
    ).out
    rates = [
        2 * float(m.group(2)) * MIB / float(m.group(1)) / 1e6
        for m in map(MBW_LINE.match, out.splitlines())
        if m
    ]
    if not rates:
        raise RuntimeError(f"mbw gave no result; see {session.log_path}")
    return max(rates)


SYSBENCH_LINE = re.compile(r"([\d.]+) MiB transferred \(([\d.]+) MiB/sec\)")


def run_sysbench(session, threads, oper, seconds=2):
    """sysbench memory test, one 64 MiB buffer per thread (scope local), sequential, on the
    processors 0..threads-1 (sysbench cannot bind single threads). It counts every byte read or
    written once, as the benchmark counts each element of a stream: MB/s = MiB/s x 1.048576."""
    cmd = [
        "taskset",
        "-c",
        f"0-{threads - 1}",
        session.sysbench,
        "memory",
        f"--threads={threads}",
        "--memory-scope=local",
        "--memory-block-size=64M",
        "--memory-total-size=10000G",
        f"--memory-oper={oper}",
        "--memory-access-mode=seq",
        f"--time={seconds}",
        "run",
    ]
    m = SYSBENCH_LINE.search(run_timed(session, cmd, clean_env()).out)
    if not m:
        raise RuntimeError(f"sysbench gave no result; see {session.log_path}")
    return float(m.group(2)) * MIB / 1e6


def memcpy_nt_threshold():
    """glibc's size from which memcpy uses non-temporal stores, in bytes, or None."""
    for loader in ("/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"):
        if not os.access(loader, os.X_OK):
            continue
        try:
            out = subprocess.run(
                [loader, "--list-tunables"], capture_output=True, text=True, timeout=10
            ).stdout
        except (OSError, subprocess.SubprocessError):
            continue
        m = re.search(r"glibc\.cpu\.x86_non_temporal_threshold: (0x[0-9a-f]+|\d+)", out)
        if m:
            return int(m.group(1), 0)
    return None


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return float("nan")


def busy_processors(interval=0.25):
    """Processors' worth of work that the machine did over the interval."""
    try:
        t0, i0 = cpu_ticks()
        threading.Event().wait(interval)
        t1, i1 = cpu_ticks()
    except (OSError, ValueError, IndexError):
        return float("nan")
    total = t1 - t0
    return (os.cpu_count() or 1) * (total - (i1 - i0)) / total if total > 0 else float("nan")
