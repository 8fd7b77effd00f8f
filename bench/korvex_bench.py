# SPDX-License-Identifier: MIT
"""Bench harness: KORVEX's bandwidth against this machine's own practical limit.

Started by bench/run.sh (which picks a Python that has matplotlib). In one run it

  table  measures the native builds (korvex5.8_omp-64 and korvex5.8_omp-32 on a team of one
         bound thread per processor, korvex5.8-32 on processor 0) and, with --wine, the
         Windows builds under Wine; each run alternates with a run of korvex_reference on
         the same threads, processors and array size; peers from Debian (mbw, sysbench)
         are measured beside them. It prints one table with the medians of the ratios over
         the rounds and checks the targets.
  sweep  runs korvex5.8_omp-64 and the reference over team sizes 1, 2, 4, ... and the
         processor count, for strides 1, 2, 4 and 8 where the list does not wrap, and
         writes a CSV file and a PNG plot.

Byte counting is the benchmark's throughout: MB = 10^6 bytes; Copy and Scale move 2 x 8 x N
bytes per pass (read + write), Add and Triad 3 x 8 x N.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KERNELS = ["Copy", "Scale", "Add", "Triad"]
# Which reference pattern each kernel is held against: same number of read streams.
PATTERN = {"Copy": "copy", "Scale": "copy", "Add": "read2write1", "Triad": "read2write1"}
MIB = 1048576
TEAM_TARGET = 0.95
SINGLE_TARGET = 0.90
WINE_TOLERANCE = 0.03
RSS_SLACK_BYTES = 16 * MIB
MIN_ROUNDS_FOR_TARGETS = 5
DEFAULT_ROUNDS = 7
# Variables that would change how a thread run time places its threads: cleared for every run,
# so only OMP_NUM_THREADS, MP_BIND and MP_BLIST decide.
CLEARED_PREFIXES = ("OMP_", "GOMP_", "KMP_", "MP_", "NCPUS", "GLIBC_TUNABLES")


class Build:
    """One benchmark program and how to start it."""

    def __init__(self, key, label, path, elements, team, runner=(), wine=False, bits="32"):
        self.key = key
        self.label = label
        self.path = path
        self.elements = elements
        self.team = team
        self.runner = list(runner)
        self.wine = wine
        self.bits = bits

    @property
    def array_bytes(self):
        return 3 * 8 * self.elements


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def blist(threads, stride, cpus):
    """The launcher's binding list: entry i is (i * stride) mod cpus."""
    return ",".join(str((i * stride) % cpus) for i in range(threads))


def clean_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith(CLEARED_PREFIXES)}
    env["LC_ALL"] = "C"
    return env


def team_env(threads, stride, cpus, extra=None):
    env = clean_env()
    env.update(OMP_NUM_THREADS=str(threads), MP_BIND="yes", MP_BLIST=blist(threads, stride, cpus))
    if extra:
        env.update(extra)
    return env


# ------------------------------------------------------------------------------------------
# Running programs

class PlacementSampler(threading.Thread):
    """Reads /proc while a program runs: the allowed processors of each of its threads and the
    processor each was last seen on. /usr/bin/time is the parent; its child is the program."""

    def __init__(self, time_pid):
        super().__init__(daemon=True)
        self.time_pid = time_pid
        self.stop = threading.Event()
        self.tasks = {}  # tid -> {"allowed": str, "seen": set}

    def child_pid(self):
        try:
            with open(f"/proc/{self.time_pid}/task/{self.time_pid}/children") as f:
                kids = f.read().split()
            return int(kids[0]) if kids else None
        except (OSError, ValueError):
            return None

    def run(self):
        pid = None
        while not self.stop.is_set():
            pid = pid or self.child_pid()
            if pid:
                try:
                    tids = os.listdir(f"/proc/{pid}/task")
                except OSError:
                    tids = []
                for tid in tids:
                    try:
                        with open(f"/proc/{pid}/task/{tid}/status") as f:
                            allowed = next(l.split(":", 1)[1].strip() for l in f
                                           if l.startswith("Cpus_allowed_list"))
                        with open(f"/proc/{pid}/task/{tid}/stat") as f:
                            fields = f.read().rsplit(")", 1)[1].split()
                        last_cpu = int(fields[36])  # field 39 of stat, counted after "(comm)"
                    except (OSError, StopIteration, IndexError, ValueError):
                        continue
                    # Only samples taken once the thread is bound count: before its
                    # binding a thread may run anywhere.
                    task = self.tasks.setdefault(int(tid), {"allowed": allowed, "seen": set()})
                    task["allowed"] = allowed
                    if re.fullmatch(r"\d+", allowed):
                        task["seen"].add((int(allowed), last_cpu))
            self.stop.wait(0.05)

    def summary(self, expected_cpus):
        """Checks that the program's threads sit one per listed processor."""
        tasks = [self.tasks[t] for t in sorted(self.tasks)]
        if not tasks:
            return {"ok": None, "text": "no threads seen"}
        singles = [t for t in tasks if re.fullmatch(r"\d+", t["allowed"])]
        allowed = sorted(int(t["allowed"]) for t in singles)
        strays = [t for t in singles if any(a != c for a, c in t["seen"])]
        ok = allowed == sorted(expected_cpus) and not strays
        text = (f"{len(tasks)} threads, {len(singles)} bound to one processor "
                f"({','.join(map(str, allowed)) or '-'}), "
                f"{len(strays)} seen off their processor")
        return {"ok": ok, "text": text}


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def busy_seconds():
    """Processor seconds that the whole machine has spent on work since boot (/proc/stat)."""
    with open("/proc/stat") as f:
        vals = [int(v) for v in f.readline().split()[1:]]
    return (sum(vals[:8]) - vals[3] - vals[4]) / CLOCK_TICKS


def process_seconds(pid):
    """Processor seconds that one process has spent, or 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    except (OSError, ValueError, IndexError):
        return 0.0


class Run:
    """What one program run gave: its output, peak resident memory (bytes), wall seconds, the
    placement sampler, and the other work on the machine meanwhile (in processors)."""

    def __init__(self, out, rss, wall, sampler, others):
        self.out, self.rss, self.wall, self.sampler, self.others = out, rss, wall, sampler, others


def run_timed(ctx, cmd, env, sample_placement=False, check=True):
    """Runs cmd under /usr/bin/time. The other work during the run is the machine's busy time
    less the program's own processor time (and the Wine server's, which works for it)."""
    fd, time_file = tempfile.mkstemp(prefix="kxtime")
    os.close(fd)
    full = ["/usr/bin/time", "-o", time_file, "-f", "%M %e %U %S"] + cmd
    with open(ctx.log_path, "a") as logf:
        logf.write("$ " + " ".join(cmd) + "\n")
        logf.write("  env: " + " ".join(f"{k}={env[k]}" for k in sorted(env)
                                        if k.startswith(("OMP_", "MP_", "GLIBC_", "WINE"))) + "\n")
        server0 = process_seconds(ctx.wine_server_pid) if ctx.wine_server_pid else 0.0
        busy0 = busy_seconds()
        proc = subprocess.Popen(full, env=env, cwd=ctx.run_dir, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        sampler = None
        if sample_placement:
            sampler = PlacementSampler(proc.pid)
            sampler.start()
        out, _ = proc.communicate()
        busy = busy_seconds() - busy0
        server = (process_seconds(ctx.wine_server_pid) - server0) if ctx.wine_server_pid else 0.0
        if sampler:
            sampler.stop.set()
            sampler.join()
        logf.write(out + "\n")
    with open(time_file) as f:
        parts = f.read().split()
    os.unlink(time_file)
    if len(parts) < 4 or (check and proc.returncode != 0):
        raise RuntimeError(f"{' '.join(cmd)} failed (exit {proc.returncode}); see {ctx.log_path}")
    rss, wall = int(parts[-4]) * 1024, float(parts[-3])
    own = float(parts[-2]) + float(parts[-1])
    others = max(0.0, busy - own - server) / wall if wall > 0 else 0.0
    with open(ctx.log_path, "a") as logf:
        logf.write(f"  rss {rss} wall {wall:.2f} own {own:.2f} wineserver {server:.2f} "
                   f"other work {others:.2f} processors\n")
    return Run(out, rss, wall, sampler, others)


ROW = re.compile(r"^(Copy|Scale|Add|Triad):\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s*$")


def parse_report(out):
    res = {}
    for line in out.splitlines():
        m = ROW.match(line.strip("\r"))
        if m:
            res[m.group(1)] = {"rate": float(m.group(2)), "avg": float(m.group(3)),
                               "min": float(m.group(4)), "max": float(m.group(5))}
    if len(res) != 4:
        raise RuntimeError("benchmark report without its four table rows")
    return res


def run_benchmark(ctx, build, threads, stride, extra_env=None, sample=False):
    if build.team:
        env = team_env(threads, stride, ctx.cpus, extra_env)
        expected = [int(x) for x in env["MP_BLIST"].split(",")]
    else:
        env = clean_env()
        if extra_env:
            env.update(extra_env)
        expected = [0]
    if build.wine:
        env.update(ctx.wine_env)
    run = run_timed(ctx, build.runner + [build.path], env,
                    sample_placement=sample and not build.wine)
    out, sampler = run.out, run.sampler
    rows = parse_report(out)
    # Timed part: trials 1..39 are avg x 39 per kernel; trial 0 is not reported, and is
    # counted here at the average.
    timed = sum(r["avg"] * 40 for r in rows.values())
    res = {"rates": {k: rows[k]["rate"] for k in KERNELS}, "rows": rows,
           "validates": "Solution Validates" in out, "rss": run.rss, "wall": run.wall,
           "timed": timed, "others": run.others}
    if sampler:
        res["placement"] = sampler.summary(expected)
    return res


def run_wine_baseline(ctx, build, threads):
    """Wine's share of a Windows build's run: resident memory of a program that holds the
    team's workers as idle threads, and the wall time of a program that starts and ends."""
    env = clean_env()
    env.update(ctx.wine_env)
    probe = ctx.wine_probe[build.bits]
    rss = run_timed(ctx, probe + [str(threads - 1), "300"], env).rss
    wall = run_timed(ctx, probe + ["0", "0"], env).wall
    return {"rss": rss, "start": wall}


def busy_processors(interval=0.25):
    """Processors' worth of work that the machine did over the interval (from /proc/stat)."""
    def sample():
        with open("/proc/stat") as f:
            vals = [int(v) for v in f.readline().split()[1:]]
        idle = vals[3] + (vals[4] if len(vals) > 4 else 0)
        return sum(vals[:8]), idle
    try:
        t0, i0 = sample()
        time.sleep(interval)
        t1, i1 = sample()
    except (OSError, ValueError, IndexError):
        return float("nan")
    total = t1 - t0
    return (os.cpu_count() or 1) * (total - (i1 - i0)) / total if total > 0 else float("nan")


def settle(ctx):
    """Waits, at most --settle seconds, until the other work on the shared machine falls below
    --quiet-cpus processors; returns what was busy when the runs began."""
    deadline = time.time() + ctx.args.settle
    while True:
        busy = busy_processors()
        if not busy > ctx.args.quiet_cpus or time.time() >= deadline:
            ctx.busy.append(busy)
            return busy
        time.sleep(0.5)


REGION_LINE = re.compile(r"region_probe: threads=(\d+) median_us=([\d.]+) best_us=([\d.]+)")


def run_region_probe(ctx, which, threads, stride, count=500):
    """Seconds of one empty team region on the team of the benchmark runs: (median, best)."""
    env = team_env(threads, stride, ctx.cpus)
    if which != "native":
        env.update(ctx.wine_env)
    m = REGION_LINE.search(run_timed(ctx, ctx.region_probe[which] + [str(count)], env).out)
    if not m:
        raise RuntimeError(f"region_probe gave no result; see {ctx.log_path}")
    return float(m.group(2)) * 1e-6, float(m.group(3)) * 1e-6


def memcpy_nt_threshold():
    """glibc's size from which memcpy uses non-temporal stores, in bytes, or None."""
    for loader in ("/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"):
        if not os.access(loader, os.X_OK):
            continue
        try:
            out = subprocess.run([loader, "--list-tunables"], capture_output=True, text=True,
                                 timeout=10).stdout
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


REF_LINE = re.compile(r"^(copy|read2write1): variant=(\S+) rate=([\d.]+)")


def run_reference(ctx, elements, threads, stride, variants=None, trials=40):
    """One reference run. variants: (copy loop, read2write1 loop) as chosen by select_reference;
    None times every loop variant the processor runs."""
    env = team_env(threads, stride, ctx.cpus)
    cmd = [ctx.reference, "--elements", str(elements), "--trials", str(trials)]
    if variants:
        cmd += ["--copy-variant", variants[0], "--two-variant", variants[1]]
    run = run_timed(ctx, cmd, env)
    out = run.out
    res = {"variants": {}, "others": run.others}
    for line in out.splitlines():
        m = REF_LINE.match(line)
        if m:
            res[m.group(1)] = float(m.group(3))
            res["variants"][m.group(1)] = m.group(2)
        if line.startswith("placement:"):
            res["placement"] = line.split(":", 1)[1].strip()
        m = re.match(r"steadiest: copy=(\S+) read2write1=(\S+)", line)
        if m:
            res["steadiest"] = (m.group(1), m.group(2))
    if "copy" not in res or "read2write1" not in res or "values: ok" not in out:
        raise RuntimeError(f"reference run failed; see {ctx.log_path}")
    return res


def select_reference(ctx, elements, threads, stride):
    """Chooses the loop of each pattern for this array size and team: every variant,
    interleaved trial by trial, 20 trials; the one that is fastest most steadily. Later runs time
    only the two chosen loops, the same number of passes as the benchmark."""
    key = (elements, threads, stride)
    if key not in ctx.ref_choice:
        res = run_reference(ctx, elements, threads, stride, trials=20)
        ctx.ref_choice[key] = res.get("steadiest") or (res["variants"]["copy"],
                                                       res["variants"]["read2write1"])
        log(f"  reference loops for {elements} elements, {threads} threads, stride {stride}: "
            f"copy {ctx.ref_choice[key][0]}, read2write1 {ctx.ref_choice[key][1]}")
    return ctx.ref_choice[key]


MBW_LINE = re.compile(r"^\d+\s+Method: MEMCPY\s+Elapsed: ([\d.]+)\s+MiB: ([\d.]+)")


def run_mbw(ctx, mib):
    """Best of 10 memcpy passes of mib MiB on processor 0. mbw counts the bytes copied once;
    in the benchmark's counting a copy moves them twice (read + write):
    MB/s = 2 x MiB x 1.048576 / seconds."""
    out = run_timed(ctx, ["taskset", "-c", "0", ctx.mbw, "-q", "-n", "10", "-t0", str(mib)],
                    clean_env()).out
    best = None
    for line in out.splitlines():
        m = MBW_LINE.match(line)
        if m:
            rate = 2 * float(m.group(2)) * MIB / float(m.group(1)) / 1e6
            best = rate if best is None else max(best, rate)
    if best is None:
        raise RuntimeError(f"mbw gave no result; see {ctx.log_path}")
    return best


SYSBENCH_LINE = re.compile(r"([\d.]+) MiB transferred \(([\d.]+) MiB/sec\)")


def run_sysbench(ctx, threads, oper, seconds=2):
    """sysbench memory test, one 64 MiB buffer per thread (scope local), sequential, on the
    processors 0..threads-1 (sysbench cannot bind single threads). It counts every byte read or
    written once, as the benchmark counts each element of a stream: MB/s = MiB/s x 1.048576."""
    cmd = ["taskset", "-c", f"0-{threads - 1}", ctx.sysbench, "memory", f"--threads={threads}",
           "--memory-scope=local", "--memory-block-size=64M", "--memory-total-size=10000G",
           f"--memory-oper={oper}", "--memory-access-mode=seq", f"--time={seconds}", "run"]
    out = run_timed(ctx, cmd, clean_env()).out
    m = SYSBENCH_LINE.search(out)
    if not m:
        raise RuntimeError(f"sysbench gave no result; see {ctx.log_path}")
    return float(m.group(2)) * MIB / 1e6


# ------------------------------------------------------------------------------------------
# Building

def build_native(ctx):
    d = ctx.args.build_dir
    if not ctx.args.no_build:
        log(f"building the native programs in {d}")
        subprocess.run(["cmake", "--preset", "linux", "-B", d], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", d, "--target", "korvex_omp64", "korvex_omp32",
                        "korvex_single32", "korvex_reference"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    b = os.path.join(d, "bin")
    ctx.reference = os.path.join(b, "korvex_reference")
    # The cost of an empty team region on the native thread run time.
    exe = os.path.join(ctx.run_dir, "region_probe")
    subprocess.run([shutil.which("cc") or "gcc", "-O2", "-fopenmp", "-o", exe,
                    os.path.join(ROOT, "bench", "region_probe.c")], check=True)
    ctx.region_probe = {"native": [exe]}
    return [Build("omp64", "korvex5.8_omp-64", os.path.join(b, "korvex5.8_omp-64"), 40000000, True),
            Build("omp32", "korvex5.8_omp-32", os.path.join(b, "korvex5.8_omp-32"), 10000000, True),
            Build("single32", "korvex5.8-32", os.path.join(b, "korvex5.8-32"), 10000000, False)]


def wine_tools():
    wine32 = shutil.which("wine")
    wine64 = "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else wine32
    server = "/usr/lib/wine/wineserver" if os.access("/usr/lib/wine/wineserver", os.X_OK) \
        else shutil.which("wineserver")
    return wine32, wine64, server


def build_wine(ctx):
    wine32, wine64, server = wine_tools()
    if not wine32 or not server:
        raise RuntimeError("Wine is not installed (bash scripts/install-deps.sh all)")
    if not ctx.args.no_build:
        for preset, d, targets in (("mingw32", ctx.args.w32_dir, ["korvex_omp32", "korvex_single32"]),
                                   ("mingw64", ctx.args.w64_dir, ["korvex_omp64"])):
            log(f"building the {preset} programs in {d}")
            subprocess.run(["cmake", "--preset", preset, "-B", d,
                            f"-DKX_WINEPREFIX={ctx.args.wineprefix}"], cwd=ROOT, check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", d, "--target"] + targets, cwd=ROOT, check=True,
                           stdout=subprocess.DEVNULL)
    # Wine's own cost (process start, about 1 MB per thread), measured with a small program.
    ctx.wine_probe = {}
    src = os.path.join(ROOT, "bench", "wine_probe.c")
    for bits, triple in (("32", "i686-w64-mingw32"), ("64", "x86_64-w64-mingw32")):
        cc = shutil.which(f"{triple}-gcc-posix") or shutil.which(f"{triple}-gcc")
        if not cc:
            raise RuntimeError(f"{triple}-gcc is missing (bash scripts/install-deps.sh all)")
        loader = [wine32] if bits == "32" else [wine64]
        exe = os.path.join(ctx.run_dir, f"wine_probe{bits}.exe")
        subprocess.run([cc, "-O2", "-static", "-o", exe, src], check=True)
        ctx.wine_probe[bits] = loader + [exe]
        # The probe waits as the team builds do (their link routes the run time's waits
        # through the platform layer).
        exe = os.path.join(ctx.run_dir, f"region_probe{bits}.exe")
        cxx = shutil.which(f"{triple}-g++-posix") or shutil.which(f"{triple}-g++")
        subprocess.run([cxx, "-O2", "-msse2", "-fopenmp", "-static", "-o", exe,
                        "-Wl,--wrap=sem_wait,--wrap=pthread_mutex_lock",
                        "-x", "c++", os.path.join(ROOT, "bench", "region_probe.c"), "-x", "none",
                        os.path.join(ROOT, "benchmark", "run_time", "waits_win32.cpp")],
                       check=True)
        ctx.region_probe[bits] = loader + [exe]
    ctx.wine_env = {"WINEPREFIX": ctx.args.wineprefix, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml="}
    env = clean_env()
    env.update(ctx.wine_env)
    # One Wine session for the whole run: a booted prefix and a wineserver that stays.
    log(f"starting a Wine session in {ctx.args.wineprefix}")
    subprocess.run([server, "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run([wine32, "wineboot"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    ctx.wine_server = server
    ctx.wine_server_pid = find_wine_server(ctx.args.wineprefix)
    b32 = os.path.join(ctx.args.w32_dir, "bin")
    b64 = os.path.join(ctx.args.w64_dir, "bin")
    return [Build("omp64", "korvex5.8_omp-64.exe", os.path.join(b64, "korvex5.8_omp-64.exe"),
                  40000000, True, [wine64], wine=True, bits="64"),
            Build("omp32", "korvex5.8_omp-32.exe", os.path.join(b32, "korvex5.8_omp-32.exe"),
                  10000000, True, [wine32], wine=True),
            Build("single32", "korvex5.8-32.exe", os.path.join(b32, "korvex5.8-32.exe"),
                  10000000, False, [wine32], wine=True)]


def find_wine_server(prefix):
    """The process id of the Wine server of our prefix: its work for the Windows builds is
    theirs, not the machine's other work."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    return None


def stop_wine(ctx):
    if getattr(ctx, "wine_server", None):
        env = clean_env()
        env.update(ctx.wine_env)
        subprocess.run([ctx.wine_server, "-k"], env=env, stderr=subprocess.DEVNULL)


# ------------------------------------------------------------------------------------------
# The table

def med(values):
    return statistics.median(values) if values else float("nan")


def fmt_ratio(values):
    if not values:
        return "-"
    return f"{med(values):.3f} [{min(values):.3f}..{max(values):.3f}]"


def table_run(ctx, native, wine):
    args = ctx.args
    n = ctx.cpus
    full = (n, 1)
    # Configurations: the builds of one word size share the reference run of their size and
    # team, measured right beside them in every round.
    # Groups of runs that share one reference run per round: a native build, its Windows build
    # right after it (so that the two meet the same state of the machine) and, for the 64-bit
    # build, the diagnostic run.
    configs = []
    for b in native:
        team = full if b.team else (1, 1)
        configs.append({"build": b, "team": team, "diag": None, "group": b.key})
        for w in wine:
            if w.key == b.key:
                configs.append({"build": w, "team": team, "diag": None, "group": b.key})
        if b.key == "omp64" and not args.quick and not args.no_explain:
            # Explains the 64-bit Copy: the same program with glibc's memcpy told to use
            # non-temporal stores from 4 MiB on (its own threshold sits far above one block).
            configs.append({"build": b, "team": team, "label_extra": " [memcpy NT from 4 MiB]",
                            "diag": {"GLIBC_TUNABLES": "glibc.cpu.x86_non_temporal_threshold=0x400000"},
                            "group": b.key})
    groups = []
    for c in configs:
        if not groups or groups[-1][0]["group"] != c["group"]:
            groups.append([])
        groups[-1].append(c)
    results = {id(c): [] for c in configs}
    refs = {}  # (elements, threads) -> list of reference results
    peers = {"mbw": [], "sysbench write": [], "sysbench read": []}

    for group in groups:
        threads, stride = group[0]["team"]
        select_reference(ctx, group[0]["build"].elements, threads, stride)
    for r in range(args.rounds):
        log(f"round {r + 1} of {args.rounds}")
        for group in groups:
            b0 = group[0]["build"]
            threads, stride = group[0]["team"]
            for attempt in range(args.retries + 1):
                settle(ctx)
                # Benchmark runs and the reference alternate; every other round the reference
                # goes first and the order of the benchmark runs turns round.
                steps = group + [None] if r % 2 == 0 else [None] + group[::-1]
                done = []
                ref_res = None
                for c in steps:
                    if c is None:
                        ref_res = run_reference(ctx, b0.elements, threads, stride,
                                                select_reference(ctx, b0.elements, threads, stride))
                        continue
                    b = c["build"]
                    ctx.loads.append(load_average())
                    res = run_benchmark(ctx, b, threads, stride, c["diag"], sample=True)
                    if not res["validates"]:
                        raise RuntimeError(f"{b.label}: validation failed; see {ctx.log_path}")
                    done.append((c, res))
                worst = max([ref_res["others"]] + [res["others"] for _, res in done])
                if worst <= args.quiet_cpus:
                    break
                log(f"  {b0.label} group disturbed ({worst:.1f} processors of other work)"
                    + (", again" if attempt < args.retries else ", kept as disturbed"))
            ctx.group_runs.append(worst <= args.quiet_cpus)
            refs.setdefault((b0.elements, threads), []).append(ref_res)
            for c, res in done:
                if c["build"].wine:
                    res["wine"] = run_wine_baseline(ctx, c["build"], threads)
                if c["build"].team and not c["diag"]:
                    res["region"] = run_region_probe(
                        ctx, c["build"].bits if c["build"].wine else "native", threads, stride)
                res["ref"] = ref_res
                res["quiet"] = worst <= args.quiet_cpus
                res["worst"] = worst
                results[id(c)].append(res)
        if ctx.mbw:
            peers["mbw"].append((run_mbw(ctx, 80), refs[(10000000, 1)][-1]["copy"]))
        if ctx.sysbench:
            ref_full = refs[(40000000, n)][-1]["copy"]
            peers["sysbench write"].append((run_sysbench(ctx, n, "write"), ref_full))
            peers["sysbench read"].append((run_sysbench(ctx, n, "read"), ref_full))

    # Table
    lines = []
    lines.append(f"KORVEX bench on {ctx.host}: {cpu_model()}, {n} processors, "
                 f"{args.rounds} rounds, {time.strftime('%Y-%m-%d %H:%M')}")
    quiet = sum(1 for b in ctx.busy if b <= args.quiet_cpus)
    lines.append(f"Shared machine: other work when a group of runs began {min(ctx.busy):.1f} to "
                 f"{max(ctx.busy):.1f} processors (median {med(ctx.busy):.1f}; {quiet} of "
                 f"{len(ctx.busy)} groups began below {args.quiet_cpus:g} after waiting at most "
                 f"{args.settle:g} s); load average {min(ctx.loads):.1f} to {max(ctx.loads):.1f}. "
                 "Each benchmark run is paired with a reference run right beside it; a group of "
                 f"runs that met more than {args.quiet_cpus:g} processors of other work is run "
                 f"again, at most {args.retries} times ({sum(ctx.group_runs)} of "
                 f"{len(ctx.group_runs)} groups ended quiet).")
    lines.append("Rates in MB/s (10^6 bytes/s) with the benchmark's counting; medians over the "
                 "rounds; ratio = kernel / reference of the same traffic pattern, same round, "
                 "median [min..max].")
    hdr = f"{'build':34} {'kernel':6} {'rate':>9} {'reference':>22} {'ratio':>22}  {'target':7} result"
    lines.append("")
    lines.append(hdr)
    lines.append("-" * len(hdr))
    verdicts = []
    for c in configs:
        b = c["build"]
        runs, settled = counted_runs(results[id(c)], args.rounds)
        threads, stride = c["team"]
        where = f"{threads} thr, list {blist(threads, stride, n) if b.team else '0 (pinned)'}"
        if len(where) > 30:
            where = f"{threads} thr bound 0..{threads - 1}"
        quiet = sum(1 for run in results[id(c)] if run["quiet"])
        where += (f"; {quiet} of {len(results[id(c)])} rounds quiet"
                  + (", medians over those" if settled else ", too few: medians over all"))
        name = f"{b.label}{' (Wine)' if b.wine else ''}{c.get('label_extra', '')}"
        target = TEAM_TARGET if b.team else SINGLE_TARGET
        if c["diag"]:
            target = None
        for k in KERNELS:
            ratios = [run["rates"][k] / run["ref"][PATTERN[k]] for run in runs]
            rate = med([run["rates"][k] for run in runs])
            ref = med([run["ref"][PATTERN[k]] for run in runs])
            verdict = "-"
            if target is not None:
                ok = med(ratios) >= target
                verdict = verdict_text(ok, args.rounds, settled)
                verdicts.append((f"{name} {k} >= {target:.2f} of reference", ok, settled))
            lines.append(f"{name if k == 'Copy' else '':34} {k:6} {rate:9.0f} "
                         f"{PATTERN[k] + ' ' + format(ref, '.0f'):>22} {fmt_ratio(ratios):>22}  "
                         f"{('>=' + format(target, '.2f')) if target else 'diag':7} {verdict}")
        lines.append(f"{'  ' + where:34}")
    threshold = memcpy_nt_threshold()
    if threshold is not None:
        block = team_block_bytes(native[0].elements, n)
        lines.append("")
        lines.append(f"korvex5.8_omp-64 Copy is the C library's memcpy per thread block: glibc "
                     f"stores non-temporally only from {threshold / 1e6:.1f} MB "
                     f"(glibc.cpu.x86_non_temporal_threshold); a block at {n} threads is "
                     f"{block / 1e6:.1f} MB, so "
                     + ("it is copied with ordinary stores, and the processor reads every "
                        "written line first: 3 x 8 x N bytes move instead of 2 x 8 x N, at best "
                        "2/3 of the copy reference. The [memcpy NT from 4 MiB] row is the same "
                        "program with the threshold lowered." if block < threshold else
                        "it is copied with non-temporal stores."))
    # Wine against native: the two runs follow each other directly in every round.
    if wine:
        lines.append("")
        lines.append("Windows builds under Wine against the native builds: Wine rate / native rate "
                     "of the run right beside it, median [min..max] over the rounds; target within "
                     f"{WINE_TOLERANCE:.0%}")
        by_key = {c["build"].key: results[id(c)] for c in configs
                  if not c["build"].wine and not c["diag"]}
        for c in configs:
            b = c["build"]
            if not b.wine:
                continue
            pairs = list(zip(results[id(c)], by_key[b.key]))
            quiet = [(w, nv) for w, nv in pairs if w["quiet"]]
            settled = len(quiet) >= MIN_ROUNDS_FOR_TARGETS
            if settled:
                pairs = quiet
            parts = []
            for k in KERNELS:
                ratios = [w["rates"][k] / nv["rates"][k] for w, nv in pairs]
                ok = abs(med(ratios) - 1.0) <= WINE_TOLERANCE
                verdicts.append((f"{b.label} under Wine {k} within {WINE_TOLERANCE:.0%} of native",
                                 ok, settled))
                parts.append(f"{k} {fmt_ratio(ratios)} {verdict_text(ok, args.rounds, settled)}")
            lines.append(f"  {b.label:22} " + "; ".join(parts)
                         + f" ({len(pairs)} {'quiet ' if settled else ''}rounds)")
            if b.team:
                # Every kernel pass is one team region, so a dearer region start and join
                # adds to every time: what that alone makes of the native best times.
                # The best region beside the best pass: both are the luckiest of many.
                c_w = med([w["region"][1] for w, _ in pairs])
                c_n = med([nv["region"][1] for _, nv in pairs])
                m_w = med([w["region"][0] for w, _ in pairs])
                m_n = med([nv["region"][0] for _, nv in pairs])
                expect = []
                for k in KERNELS:
                    t = med([nv["rows"][k]["min"] for _, nv in pairs])
                    expect.append(f"{k} {t / (t + c_w - c_n):.3f}")
                lines.append(f"  {'':22} empty team region (bench/region_probe.c), median / best: "
                             f"native {m_n * 1e6:.1f} / {c_n * 1e6:.1f} us, Wine "
                             f"{m_w * 1e6:.0f} / {c_w * 1e6:.0f} us; Wine / native from the best "
                             "region cost alone at the native best times: " + ", ".join(expect))
    # Peers
    if ctx.mbw or ctx.sysbench:
        lines.append("")
        lines.append("Peers (Debian packages), converted to the benchmark's counting, beside the "
                     "reference of the same round:")
        notes = {"mbw": ("mbw -t0 memcpy, 80 MiB, 1 thread on processor 0, best of 10",
                         "MB/s = 2 x MiB/s x 1.048576 (a copy reads and writes each byte)",
                         "1-thread copy reference"),
                 "sysbench write": (f"sysbench memory write seq, 64 MiB per thread, {n} threads",
                                    "MB/s = MiB/s x 1.048576 (each byte written once)",
                                    f"{n}-thread copy reference"),
                 "sysbench read": (f"sysbench memory read seq, 64 MiB per thread, {n} threads",
                                   "MB/s = MiB/s x 1.048576 (each byte read once)",
                                   f"{n}-thread copy reference")}
        for name, vals in peers.items():
            if not vals:
                continue
            what, conv, against = notes[name]
            ratios = [p / r for p, r in vals]
            lines.append(f"  {what}: {med([p for p, _ in vals]):.0f} MB/s, "
                         f"ratio to the {against} {fmt_ratio(ratios)}; {conv}")
    # Memory and time
    lines.append("")
    lines.append("Peak resident memory (max over rounds) against the arrays, and the timed "
                 "passes' share of the wall time (timed = sum of avg x 40 per kernel, trial 0 "
                 "counted at the average; medians). Under Wine, Wine's own part is measured with "
                 "bench/wine_probe.c: resident memory with the team's workers as idle threads, "
                 "and the time to start and end a process.")
    for c in configs:
        b = c["build"]
        if c["diag"]:
            continue
        rss = max(run["rss"] for run in results[id(c)])
        runs, _ = counted_runs(results[id(c)], args.rounds)
        wall = med([run["wall"] for run in runs])
        timed = med([run["timed"] for run in runs])
        share = med([run["timed"] / run["wall"] for run in runs])
        name = f"{b.label}{' (Wine)' if b.wine else ''}"
        if b.wine:
            wine_rss = med([run["wine"]["rss"] for run in runs])
            start = med([run["wine"]["start"] for run in runs])
            own = rss - b.array_bytes - wine_rss
            mem = (f"RSS {rss / MIB:6.1f} MiB = arrays {b.array_bytes / MIB:5.1f} + Wine "
                   f"{wine_rss / MIB:4.1f} + program {own / MIB:4.1f} MiB")
            own_share = med([run["timed"] / max(run["wall"] - run["wine"]["start"], 1e-9)
                             for run in runs])
            tim = (f"wall {wall:5.2f} s (Wine start/end {start:4.2f} s), timed {timed:5.2f} s = "
                   f"{share:.0%} ({own_share:.0%} without Wine's start/end)")
        else:
            own = rss - b.array_bytes
            mem = f"RSS {rss / MIB:6.1f} MiB = arrays {b.array_bytes / MIB:5.1f} + {own / MIB:4.1f} MiB"
            tim = f"wall {wall:5.2f} s, timed {timed:5.2f} s = {share:.0%}"
        ok_mem = own < RSS_SLACK_BYTES
        ok_time = share > 0.5
        verdicts.append((f"{name} resident memory below arrays + 16 MiB", ok_mem, True))
        verdicts.append((f"{name} run time dominated by the timed passes", ok_time, True))
        lines.append(f"  {name:27} {mem} ({'ok' if ok_mem else 'MISS'})")
        lines.append(f"  {'':27} {tim} ({'ok' if ok_time else 'MISS'})")
    # Placement as the kernel saw it
    lines.append("")
    lines.append("Where the threads ran (from /proc during the native runs, and the reference's own "
                 "check):")
    for c in configs:
        b = c["build"]
        if b.wine:
            continue
        runs = results[id(c)]
        texts = sorted({run["placement"]["text"] for run in runs if "placement" in run})
        good = all(run.get("placement", {}).get("ok") for run in runs)
        ref_texts = sorted({run["ref"].get("placement", "-") for run in runs})
        name = f"{b.label}{c.get('label_extra', '')}"
        lines.append(f"  {name:44} {'ok' if good else 'CHECK'}: {' | '.join(texts)}")
        lines.append(f"  {'  reference':44} {' | '.join(ref_texts)}")
    variants = sorted({f"{pat}={run['ref']['variants'][pat]}" for c in configs
                       for run in results[id(c)] for pat in ("copy", "read2write1")})
    lines.append(f"  reference loops chosen: {', '.join(variants)}")
    lines.append("")
    missed = [v for v, ok, settled in verdicts if not ok and settled]
    unsettled = [v for v, ok, settled in verdicts if not settled]
    if args.rounds < MIN_ROUNDS_FOR_TARGETS:
        lines.append(f"Targets not checked: {args.rounds} rounds (at least "
                     f"{MIN_ROUNDS_FOR_TARGETS} needed); the figures above are indicative.")
    else:
        lines.append(f"Targets: {len(verdicts) - len(missed) - len(unsettled)} of {len(verdicts)} "
                     f"met, {len(missed)} missed, {len(unsettled)} not settled (fewer than "
                     f"{MIN_ROUNDS_FOR_TARGETS} quiet rounds; marked ? above).")
        for v in missed:
            lines.append(f"  missed: {v}")
        for v in unsettled:
            lines.append(f"  not settled: {v}")
    text = "\n".join(lines) + "\n"
    print(text)
    path = os.path.join(args.out, f"table-{ctx.host}.txt")
    with open(path, "w") as f:
        f.write(text)
    log(f"table written to {path}")
    with open(os.path.join(ctx.run_dir, "table.json"), "w") as f:
        json.dump({str(i): [{k: v for k, v in run.items() if k != "placement"} for run in runs]
                   for i, runs in enumerate(results.values())}, f, indent=1, default=str)


def verdict_text(ok, rounds, settled=True):
    if rounds < MIN_ROUNDS_FOR_TARGETS:
        return "(indicative)"
    return ("ok" if ok else "MISS") + ("" if settled else "?")


def counted_runs(runs, rounds):
    """The rounds that count: the quiet ones when there are enough of them for the targets,
    else all. Returns (runs, whether the quiet ones were enough)."""
    quiet = [run for run in runs if run["quiet"]]
    if len(quiet) >= min(MIN_ROUNDS_FOR_TARGETS, rounds):
        return quiet, len(quiet) >= MIN_ROUNDS_FOR_TARGETS
    return runs, False


# ------------------------------------------------------------------------------------------
# The sweep

def team_block_bytes(elements, threads):
    """Bytes of one array in thread 0's block (the division rule: N / T rounded down to 4)."""
    q = elements // threads
    return 8 * (q - q % 4)


def sweep_points(cpus, quick):
    sizes = []
    t = 1
    while t < cpus:
        sizes.append(t)
        t *= 2
    sizes.append(cpus)
    points = [(t, 1) for t in sizes]
    if not quick:
        for s in (2, 4, 8):
            # Only lists that do not wrap: every thread on a processor of its own.
            points += [(t, s) for t in sizes if t > 1 and (t - 1) * s < cpus]
    return points


def sweep_run(ctx, native):
    args = ctx.args
    build = {b.key: b for b in native}[args.sweep_build]
    rounds = args.sweep_rounds
    points = sweep_points(ctx.cpus, args.quick)
    rows = []
    for i, (threads, stride) in enumerate(points):
        log(f"sweep {i + 1} of {len(points)}: {threads} threads, stride {stride}")
        runs, refs, others = [], [], []
        variants = select_reference(ctx, build.elements, threads, stride)
        for r in range(rounds):
            for attempt in range(args.retries + 1):
                settle(ctx)
                pair = {}
                for step in (["bench", "ref"] if r % 2 == 0 else ["ref", "bench"]):
                    if step == "bench":
                        pair[step] = run_benchmark(ctx, build, threads, stride)
                    else:
                        pair[step] = run_reference(ctx, build.elements, threads, stride, variants)
                worst = max(pair["bench"]["others"], pair["ref"]["others"])
                if worst <= args.quiet_cpus:
                    break
                log(f"  disturbed ({worst:.1f} processors of other work)"
                    + (", again" if attempt < args.retries else ", kept"))
            runs.append(pair["bench"])
            refs.append(pair["ref"])
            others.append(worst)
        quiet = sum(1 for o in others if o <= args.quiet_cpus)
        row = {"host": ctx.host, "cpu_model": cpu_model(), "build": build.label,
               "elements": build.elements, "stride": stride, "threads": threads,
               "blist": blist(threads, stride, ctx.cpus), "rounds": rounds,
               "quiet_rounds": quiet}
        for k in KERNELS:
            row[k.lower()] = round(med([run["rates"][k] for run in runs]), 1)
        row["ref_copy"] = round(med([ref["copy"] for ref in refs]), 1)
        row["ref_read2write1"] = round(med([ref["read2write1"] for ref in refs]), 1)
        for k in KERNELS:
            row["ratio_" + k.lower()] = round(
                med([run["rates"][k] / ref[PATTERN[k]] for run, ref in zip(runs, refs)]), 3)
        row["other_work_cpus"] = round(med(others), 2)
        rows.append(row)
    base = os.path.join(args.out, f"sweep-{ctx.host}")
    with open(base + ".csv", "w") as f:
        cols = list(rows[0].keys())
        f.write(",".join(cols) + "\n")
        for row in rows:
            f.write(",".join(f'"{row[c]}"' if c in ("blist", "cpu_model") else str(row[c])
                             for c in cols) + "\n")
    log(f"sweep written to {base}.csv")
    plot_sweep(rows, base + ".png", ctx)
    log(f"plot written to {base}.png")


def plot_sweep(rows, path, ctx):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    strides = sorted({r["stride"] for r in rows})
    one = [r for r in rows if r["threads"] == 1]
    fig, axes = plt.subplots(1, len(strides), figsize=(max(9.0, 4.0 * len(strides) + 1.5), 5.8),
                             sharey=True, squeeze=False)
    colours = {"copy": "tab:blue", "scale": "tab:cyan", "add": "tab:red", "triad": "tab:orange"}
    ymax = max(max(r["ref_copy"], r["ref_read2write1"], r["copy"], r["scale"], r["add"],
                   r["triad"]) for r in rows) / 1000.0
    for ax, s in zip(axes[0], strides):
        pts = sorted(({r["threads"]: r for r in one + [r for r in rows if r["stride"] == s]})
                     .values(), key=lambda r: r["threads"])
        x = [r["threads"] for r in pts]
        for k in ("copy", "scale", "add", "triad"):
            ax.plot(x, [r[k] / 1000.0 for r in pts], marker="o", color=colours[k],
                    label=k.capitalize())
        ax.plot(x, [r["ref_copy"] / 1000.0 for r in pts], linestyle="--", color="black",
                marker="x", label="reference: copy (Copy, Scale)")
        ax.plot(x, [r["ref_read2write1"] / 1000.0 for r in pts], linestyle=":",
                color="dimgray", marker="x", label="reference: 2 reads + 1 write (Add, Triad)")
        names = {1: "every core", 2: "every other core", 4: "every fourth core",
                 8: "every eighth core"}
        ax.set_title(f"stride {s} ({names.get(s, '')})", fontsize=10)
        ax.set_xlabel("team size (threads)")
        ax.set_xticks(x)
        ax.set_xlim(0, max(r["threads"] for r in rows) + 1)
        ax.set_ylim(0, ymax * 1.08)
        ax.grid(True, alpha=0.3)
    axes[0][0].set_ylabel("best rate (GB/s = 10^9 bytes/s, benchmark counting)")
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=3, fontsize=9, frameon=False)
    r0 = rows[0]
    fig.suptitle(f"{r0['build']} (native, {r0['elements']:,} doubles per array) against this "
                 f"machine's bandwidth reference\n{r0['cpu_model']}, {ctx.cpus} processors, host "
                 f"{r0['host']}; threads bound to the launcher's list 0, s, 2s, ...; "
                 f"medians of {r0['rounds']} rounds", fontsize=11)
    fig.tight_layout(rect=(0, 0.1, 1, 0.93))
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ------------------------------------------------------------------------------------------

class Context:
    pass


def main():
    p = argparse.ArgumentParser(prog="bench/run.sh", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", nargs="?", default="all", choices=["all", "table", "sweep"],
                   help="table, sweep, or both (default)")
    p.add_argument("--wine", action="store_true", help="also the Windows builds under Wine")
    p.add_argument("--quick", action="store_true",
                   help="3 rounds for the table, stride 1 only and 1 round for the sweep, "
                        "no diagnostic run")
    p.add_argument("--rounds", type=int, help=f"table rounds (default {DEFAULT_ROUNDS}; targets need {MIN_ROUNDS_FOR_TARGETS})")
    p.add_argument("--sweep-rounds", type=int, help="rounds per sweep point (default 3)")
    p.add_argument("--sweep-build", default="omp64", choices=["omp64", "omp32"])
    p.add_argument("--no-explain", action="store_true",
                   help="skip the diagnostic run of the 64-bit build with memcpy's threshold lowered")
    p.add_argument("--no-peers", action="store_true", help="skip mbw and sysbench")
    p.add_argument("--settle", type=float, default=5.0,
                   help="before each group of runs, wait at most this many seconds for the "
                        "machine to quieten (default 5; 0: do not wait)")
    p.add_argument("--quiet-cpus", type=float, default=1.0,
                   help="quiet means less than this many processors busy with other work "
                        "(default 1)")
    p.add_argument("--retries", type=int, default=2,
                   help="runs again a group of runs that met other work, at most this many "
                        "times (default 2)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build", "linux"))
    p.add_argument("--w32-dir", default=os.path.join(ROOT, "build", "mingw32"))
    p.add_argument("--w64-dir", default=os.path.join(ROOT, "build", "mingw64"))
    p.add_argument("--wineprefix", default=os.path.join(ROOT, "build", "wineprefix"))
    p.add_argument("--no-build", action="store_true", help="use the programs already built")
    p.add_argument("--out", default=os.path.join(ROOT, "bench", "results"),
                   help="where the table, CSV and PNG go (default bench/results)")
    p.add_argument("--host", default=socket.gethostname().split(".")[0],
                   help="host name in the file names and titles")
    args = p.parse_args()
    if args.rounds is None:
        args.rounds = 3 if args.quick else DEFAULT_ROUNDS
    if args.sweep_rounds is None:
        args.sweep_rounds = 1 if args.quick else 3
    if args.rounds < 1 or args.sweep_rounds < 1:
        p.error("rounds must be 1 or more")
    for d in ("build_dir", "w32_dir", "w64_dir", "wineprefix", "out"):
        setattr(args, d, os.path.abspath(getattr(args, d)))

    ctx = Context()
    ctx.args = args
    ctx.host = re.sub(r"[^A-Za-z0-9_.-]", "_", args.host)
    ctx.cpus = os.cpu_count() or 1
    if ctx.cpus > 64:
        ctx.cpus = 64  # the team's limit
    os.makedirs(args.out, exist_ok=True)
    ctx.run_dir = tempfile.mkdtemp(prefix="korvex-bench-")
    ctx.log_path = os.path.join(ctx.run_dir, "runs.log")
    ctx.mbw = None if args.no_peers else shutil.which("mbw")
    ctx.sysbench = None if args.no_peers else shutil.which("sysbench")
    ctx.wine_env = {}
    ctx.ref_choice = {}
    ctx.loads = []
    ctx.busy = []
    ctx.group_runs = []
    ctx.wine_server_pid = None
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("bench: /usr/bin/time is missing (bash scripts/install-deps.sh bench)")
    if not args.no_peers and not (ctx.mbw and ctx.sysbench):
        log("mbw or sysbench missing: peers skipped (bash scripts/install-deps.sh bench)")
    log(f"logs of every run: {ctx.log_path}")
    flags = cpu_flags()
    log(f"{cpu_model()}, {ctx.cpus} processors; non-temporal store widths: "
        f"{'512' if 'avx512f' in flags else ''} {'256' if 'avx' in flags else ''} 128 bits")
    start = time.time()
    # A stopped harness still ends its Wine session.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: stopped"))
    try:
        native = build_native(ctx)
        wine = build_wine(ctx) if args.wine and args.what in ("all", "table") else []
        if args.what in ("all", "table"):
            table_run(ctx, native, wine)
        if args.what in ("all", "sweep"):
            sweep_run(ctx, native)
    except (RuntimeError, subprocess.CalledProcessError) as e:
        sys.exit(f"bench: {e}")
    finally:
        stop_wine(ctx)
    log(f"harness run time {time.time() - start:.0f} s; logs in {ctx.run_dir}")


if __name__ == "__main__":
    main()
