# SPDX-License-Identifier: MIT
"""Bench harness: KORVEX's bandwidth against this machine's own practical limit.

Started by bench/run.sh (which picks a Python that has matplotlib). In one run it

  table  measures the native builds (korvex5.8_omp-64 and korvex5.8_omp-32 on a team of one
         bound thread per processor, korvex5.8-32 on processor 0), each with its arrays on
         huge pages as built and again with huge pages refused (4 KiB pages), and with --wine
         the Windows builds under Wine; each group of runs alternates with a run of
         korvex_reference on the same threads, processors and array size; peers from Debian
         (mbw, sysbench) are measured beside them. It prints one table with the medians of the
         ratios over the rounds and checks the targets.
  sweep  runs the native team builds and the reference over team sizes 1, 2, 4, ... and the
         processor count, for strides 1, 2, 4 and 8 where the list does not wrap, checks the
         targets at every team size of stride 1 and writes a CSV file and a PNG plot.
  widths (not part of all) runs one native build (--widths-build, default omp64) at every
         store width the processor has (KORVEX_VECTOR: classic, avx2, avx512) at 1, 2, 4 and
         8 threads and the full team, each width beside the reference's loop of the same
         width on huge pages, alternately, and the reference's best loop; it prints per team
         size the classic and the widest figure and their ratio, every width against its
         reference loop and the widest against the best, and checks the targets.

Every run's figures go to table-<host>.json, sweep-<host>.json and widths-<host>.json first;
--records FILE... analyses and renders such files again without running anything.

Byte counting is the benchmark's throughout: MB = 10^6 bytes; Copy and Scale move 2 x 8 x N
bytes per pass (read + write), Add and Triad 3 x 8 x N.
"""

import argparse
import hashlib
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from harness import analyse, programs, records, render
from harness.measure import Measurement, log
from harness.procfs import environment_of, processes, stat_of

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_ROUNDS = 7
DEFAULT_WIDTH_ROUNDS = 11  # the widths' targets are 3 % apart: more rounds settle them
BUILDS = [
    ("omp64", "korvex5.8_omp-64", True),
    ("omp32", "korvex5.8_omp-32", True),
    ("single32", "korvex5.8-32", False),
]
BITS = {"omp64": "64", "omp32": "32", "single32": "32"}


def cmake_build(preset, build_dir, targets):
    log(f"building {' '.join(targets)} in {build_dir}")
    subprocess.run(
        ["cmake", "--preset", preset, "-B", build_dir],
        cwd=ROOT,
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(
        ["cmake", "--build", build_dir, "--target", *targets],
        cwd=ROOT,
        check=True,
        stdout=subprocess.DEVNULL,
    )


def native_programs(session, args):
    if not args.no_build:
        cmake_build(
            "linux",
            args.build_dir,
            ["korvex_omp64", "korvex_omp32", "korvex_single32", "korvex_reference", "region_probe"],
        )
    b = os.path.join(args.build_dir, "bin")
    session.reference = os.path.join(b, "korvex_reference")
    session.region_probe["native"] = [os.path.join(b, "region_probe")]
    return [
        records.Program(key, label, os.path.join(b, label), team, bits=BITS[key])
        for key, label, team in BUILDS
    ]


def wine_tools():
    wine32 = shutil.which("wine")
    wine64 = "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else wine32
    server = (
        "/usr/lib/wine/wineserver"
        if os.access("/usr/lib/wine/wineserver", os.X_OK)
        else shutil.which("wineserver")
    )
    return wine32, wine64, server


def wine_programs(session, args):
    wine32, wine64, server = wine_tools()
    if not wine32 or not server:
        raise RuntimeError("Wine is not installed (bash scripts/install-deps.sh all)")
    dirs = {"32": args.w32_dir, "64": args.w64_dir}
    # Without address randomisation, as in the test sessions: Debian's 64-bit loader sits at a
    # fixed address, and a randomised heap now and then covers the page Windows' shared user
    # data needs, which ends the process before the program runs.
    norandom = ["setarch", platform.machine(), "-R"]
    loaders = {"32": norandom + [wine32], "64": norandom + [wine64]}
    if not args.no_build:
        cmake_build(
            "mingw32",
            args.w32_dir,
            ["korvex_omp32", "korvex_single32", "region_probe", "wine_probe"],
        )
        cmake_build("mingw64", args.w64_dir, ["korvex_omp64", "region_probe", "wine_probe"])
    for bits in ("32", "64"):
        b = os.path.join(dirs[bits], "bin")
        session.wine_probe[bits] = loaders[bits] + [os.path.join(b, "wine_probe.exe")]
        session.region_probe[bits] = loaders[bits] + [os.path.join(b, "region_probe.exe")]
    session.wine_env = {
        "WINEPREFIX": args.wineprefix,
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    }
    env = programs.clean_env(session.wine_env)
    # One Wine session for the whole run: a booted prefix and a wineserver that stays.
    log(f"starting a Wine session in {args.wineprefix}")
    subprocess.run(
        norandom + [server, "-p"],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    subprocess.run(
        norandom + [wine32, "wineboot"],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=300,
    )
    session.wine_server = server
    session.wine_server_pid = find_wine_server(args.wineprefix)
    return [
        records.Program(
            key,
            label + ".exe",
            os.path.join(dirs[BITS[key]], "bin", label + ".exe"),
            team,
            loaders[BITS[key]],
            wine=True,
            bits=BITS[key],
        )
        for key, label, team in BUILDS
    ]


def find_wine_server(prefix):
    """The process id of the Wine server of our prefix: its work for the Windows builds is
    theirs, not the machine's other work."""
    for pid in processes():
        stat = stat_of(pid)
        if stat is None or not stat[0].startswith("wineserver"):
            continue
        if (environment_of(pid) or {}).get(b"WINEPREFIX") == prefix.encode():
            return pid
    return None


def stop_wine(session):
    if session.wine_server:
        subprocess.run(
            [session.wine_server, "-k"],
            env=programs.clean_env(session.wine_env),
            stderr=subprocess.DEVNULL,
        )


def read_array_sizes(session, native, wine):
    """Each build's array size, from its own report: one run of each native build, which also
    warms the machine up. A Windows build has the size of its native build."""
    for p in native:
        p.elements = programs.run_benchmark(session, p, session.cpus, 1).elements
        log(f"  {p.label}: {p.elements} elements per array")
    for w in wine:
        w.elements = next(p.elements for p in native if p.key == w.key)
    for p in native + wine:
        p.sha256 = file_sha256(p.path)


def file_sha256(path):
    """The digest that tells two builds of a program apart in the records."""
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def widths_here():
    """The store widths of the native builds' loops that this processor runs: the kernel
    shows avx2 and avx512f only where it also saves their registers."""
    flags = programs.cpu_flags()
    return ["classic"] + [
        w
        for w, needs in (("avx2", {"avx", "avx2"}), ("avx512", {"avx", "avx2", "avx512f"}))
        if needs <= flags
    ]


def print_and_write(text, path, what):
    print(text)
    with open(path, "w") as f:
        f.write(text)
    log(f"{what} written to {path}")


def write_results(rec, args, host):
    """Analysis and rendering: from the records, the tables, the CSV and the plots."""
    if rec.widths:
        print_and_write(
            render.widths_text(analyse.analyse_widths(rec)),
            os.path.join(args.out, f"widths-{host}.txt"),
            "widths",
        )
    if rec.table:
        print_and_write(
            render.table_text(analyse.analyse_table(rec)),
            os.path.join(args.out, f"table-{host}.txt"),
            "table",
        )
    if rec.sweep:
        points = analyse.analyse_sweep(rec)
        text = render.sweep_text(rec, points)
        print(text)
        base = os.path.join(args.out, f"sweep-{host}")
        with open(base + ".txt", "w") as f:
            f.write(text)
        rows = render.sweep_rows(rec, points)
        render.write_csv(rows, base + ".csv")
        builds = []
        for row in rows:
            if row["build"] not in builds:
                builds.append(row["build"])
        for i, build in enumerate(builds):
            path = base + ("" if i == 0 else "-" + build) + ".png"
            render.plot_sweep(rec, [row for row in rows if row["build"] == build], path)
        log(f"sweep written to {base}.txt, .csv and .png")


def parse_args():
    p = argparse.ArgumentParser(
        prog="bench/run.sh",
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    p.add_argument(
        "what",
        nargs="?",
        default="all",
        choices=["all", "table", "sweep", "widths"],
        help="table, sweep, both (default), or widths",
    )
    p.add_argument("--wine", action="store_true", help="also the Windows builds under Wine")
    p.add_argument(
        "--reference-team",
        choices=["region", "spin"],
        default="region",
        help="how the reference times a pass: each pass one team region as the builds do "
        "(default), or the threads in one region throughout, meeting at a spinning barrier "
        "around each pass (what a region's start and join cost the builds)",
    )
    p.add_argument(
        "--quick",
        action="store_true",
        help="3 rounds for the table, stride 1 only and 1 round for the sweep, "
        "no diagnostic run",
    )
    p.add_argument(
        "--rounds",
        type=int,
        help=f"table rounds (default {DEFAULT_ROUNDS}; widths: "
        f"{DEFAULT_WIDTH_ROUNDS}; targets need {analyse.MIN_ROUNDS_FOR_TARGETS})",
    )
    p.add_argument(
        "--widths-build",
        default="omp64",
        choices=["omp64", "omp32", "single32"],
        help="the native build of widths (default omp64; single32 runs one thread)",
    )
    p.add_argument(
        "--sweep-rounds",
        type=int,
        help=f"rounds per sweep point (default {analyse.MIN_ROUNDS_FOR_TARGETS})",
    )
    p.add_argument(
        "--sweep-build",
        default="omp64,omp32",
        help="the native team builds of the sweep, comma separated (default " "omp64,omp32)",
    )
    p.add_argument(
        "--no-explain",
        action="store_true",
        help="skip the diagnostic runs of the 64-bit build with memcpy's threshold " "lowered",
    )
    p.add_argument("--no-peers", action="store_true", help="skip mbw and sysbench")
    p.add_argument(
        "--settle",
        type=float,
        default=5.0,
        help="before each group of runs, wait at most this many seconds for the "
        "machine to quieten (default 5; 0: do not wait)",
    )
    p.add_argument(
        "--quiet-cpus",
        type=float,
        default=1.0,
        help="quiet means less than this many processors busy with other work " "(default 1)",
    )
    p.add_argument(
        "--retries",
        type=int,
        default=2,
        help="runs again a group of runs that met other work, at most this many "
        "times (default 2)",
    )
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build", "linux"))
    p.add_argument("--w32-dir", default=os.path.join(ROOT, "build", "mingw32"))
    p.add_argument("--w64-dir", default=os.path.join(ROOT, "build", "mingw64"))
    p.add_argument("--wineprefix", default=os.path.join(ROOT, "build", "wineprefix"))
    p.add_argument("--no-build", action="store_true", help="use the programs already built")
    p.add_argument(
        "--out",
        default=os.path.join(ROOT, "bench", "results"),
        help="where the records, table, CSV and PNG go (default bench/results)",
    )
    p.add_argument(
        "--host",
        default=socket.gethostname().split(".")[0],
        help="host name in the file names and titles",
    )
    p.add_argument(
        "--records",
        metavar="FILE",
        nargs="+",
        help="run nothing: analyse and render the records of earlier runs "
        "(table-<host>.json, sweep-<host>.json)",
    )
    p.add_argument(
        "--pool",
        action="store_true",
        help="with --records: the widths records of all the files as one run, their rounds "
        "together (runs of one build on one machine); the table goes to --out",
    )
    args = p.parse_args()
    if args.rounds is None:
        args.rounds = (
            3 if args.quick else (DEFAULT_WIDTH_ROUNDS if args.what == "widths" else DEFAULT_ROUNDS)
        )
    if args.sweep_rounds is None:
        args.sweep_rounds = 1 if args.quick else analyse.MIN_ROUNDS_FOR_TARGETS
    if args.rounds < 1 or args.sweep_rounds < 1:
        p.error("rounds must be 1 or more")
    args.sweep_build = args.sweep_build.split(",")
    if not set(args.sweep_build) <= {"omp64", "omp32"}:
        p.error("--sweep-build takes omp64 and omp32")
    for d in ("build_dir", "w32_dir", "w64_dir", "wineprefix", "out"):
        setattr(args, d, os.path.abspath(getattr(args, d)))
    return args


def main():
    args = parse_args()
    host = re.sub(r"[^A-Za-z0-9_.-]", "_", args.host)
    os.makedirs(args.out, exist_ok=True)
    if args.records:
        loaded = []
        for path in args.records:
            try:
                loaded.append(records.load(path))
            except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
                sys.exit(f"bench: cannot read the records {path}: {e}")
        if args.pool:
            try:
                pooled = records.pooled_widths(loaded)
            except ValueError as e:
                sys.exit(f"bench: cannot pool the widths records: {e}")
            for name, digests in records.programs_that_differ(loaded):
                log(
                    f"bench: warning: the runs measured {len(set(digests))} different files of "
                    f"{name} (sha256 {', '.join(d[:12] for d in digests)}): the pooled cells of "
                    "every loop that changed between them mix its versions"
                )
            loaded = [pooled]
        for rec in loaded:
            write_results(rec, args, rec.host)
        return
    run_dir = tempfile.mkdtemp(prefix="korvex-bench-")
    # The team's limit is 64 threads.
    session = programs.Session(
        cpus=min(os.cpu_count() or 1, 64),
        run_dir=run_dir,
        log_path=os.path.join(run_dir, "runs.log"),
    )
    if not args.no_peers:
        session.mbw, session.sysbench = shutil.which("mbw"), shutil.which("sysbench")
        if not (session.mbw and session.sysbench):
            log("mbw or sysbench missing: peers skipped (bash scripts/install-deps.sh bench)")
            session.mbw = session.sysbench = None
    rec = records.Records(
        host=host,
        cpu_model=programs.cpu_model(),
        cpus=session.cpus,
        started=time.strftime("%Y-%m-%d %H:%M"),
        quiet_cpus=args.quiet_cpus,
        settle=args.settle,
        retries=args.retries,
        rounds=args.rounds,
        sweep_rounds=args.sweep_rounds,
        memcpy_nt_threshold=programs.memcpy_nt_threshold(),
    )
    log(f"logs of every run: {session.log_path}")
    flags = programs.cpu_flags()
    log(
        f"{rec.cpu_model}, {session.cpus} processors; non-temporal store widths: "
        f"{'512' if 'avx512f' in flags else ''} {'256' if 'avx' in flags else ''} 128 bits"
    )
    start = time.time()
    saved = []
    # A stopped harness still ends its Wine session.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: stopped"))
    try:
        native = native_programs(session, args)
        wine = wine_programs(session, args) if args.wine and args.what in ("all", "table") else []
        read_array_sizes(session, native, wine)
        rec.programs = native + wine
        rec.reference_sha256 = file_sha256(session.reference)
        rec.reference_team = session.reference_team = args.reference_team
        measurement = Measurement(session, rec, args)
        # The table and the sweep each go to a file of their own, so that measuring one again
        # keeps the other's records.
        table_path = os.path.join(args.out, f"table-{host}.json")
        sweep_path = os.path.join(args.out, f"sweep-{host}.json")
        widths_path = os.path.join(args.out, f"widths-{host}.json")
        if args.what in ("all", "table"):
            measurement.table(native, wine)
            records.save(rec.only("table"), table_path)
            saved.append(table_path)
        if args.what in ("all", "sweep"):
            saved.append(sweep_path)
            measurement.sweep(native, lambda: records.save(rec.only("sweep"), sweep_path))
        if args.what == "widths":
            widths = widths_here()
            log(f"store widths: {', '.join(widths)}")
            measurement.widths(native, widths)
            records.save(rec.only("widths"), widths_path)
            saved.append(widths_path)
    except (RuntimeError, subprocess.CalledProcessError) as e:
        sys.exit(f"bench: {e}")
    finally:
        stop_wine(session)
    log(f"records written to {', '.join(saved)}")
    write_results(rec, args, host)
    log(f"harness run time {time.time() - start:.0f} s; logs in {run_dir}")


if __name__ == "__main__":
    main()
