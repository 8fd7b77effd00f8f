#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of korvex latency and korvex loaded-latency.

  latency_test.py --list
  latency_test.py CASE --korvex K --work DIR

The cases, the functions test_<case> below:
  real
      korvex latency over three sizes on the first processor this process may use, with
      --csv and --results: the table's rows and the line of each cache level sysfs shows,
      the CSV's columns and one line per size, a record per size with the same figures;
      korvex loaded-latency with one streaming thread at two pauses likewise (or its
      refusal when this process may use one processor only); --rounds 6: the interval and
      the verdict.
  refusals
      The command lines that run nothing: a processor that may not be used, a size below two
      lines, sizes that do not rise, buffers beyond the memory room, loaded-latency on a
      single processor, options of the other commands, a picture that cannot be written: one
      line (and the usage line for a bad command line), status 2, nothing on standard output,
      no CSV made.
  interrupt
      Ctrl-C (SIGINT to korvex's process group, as a terminal sends it) once the first size's
      row is out: status 130, the line that says how many were kept, and the table, the CSV
      and the records holding the same points.
  plot
      --plot: an SVG of the latency against the size with the cache levels, a PNG of the
      loaded latency against the bandwidth. Exits 77 (skipped) without matplotlib.

The processors come from those this process may use, so the tests hold under taskset.
"""
import argparse
import csv
import json
import os
import re
import shutil
import signal
import subprocess
import sys

from e2e_support import CaseTest, require, run_case_driver  # noqa: E402

ALLOWED = sorted(os.sched_getaffinity(0))
PLOT_PYTHON = "/usr/bin/python3"
LATENCY_COLUMNS = (
    "point,bytes,lines,ns,rounds,min_ns,max_ns,ci_low_ns,ci_high_ns,ci_level,processor,pages,"
    "huge_share"
).split(",")
LOADED_COLUMNS = (
    "level,pause_cycles,bandwidth_mb_s,latency_ns,rounds,bandwidth_low_mb_s,bandwidth_high_mb_s,"
    "latency_low_ns,latency_high_ns,ci_level,traffic,threads,processor,bytes,pages,huge_share"
).split(",")
LATENCY_USAGE = [
    "Usage: korvex latency [--processor N] [--sizes LIST] [--pages huge|4k]",
    "       [--rounds N|auto] [--max-rounds M] [--results FILE] [--csv FILE]",
    "       [--plot FILE]",
]
LOADED_USAGE = [
    "Usage: korvex loaded-latency [--processor N] [--threads N] [--stride S]",
    "       [--traffic read|copy|triad] [--pauses LIST] [--pages huge|4k]",
    "       [--rounds N|auto] [--max-rounds M] [--results FILE] [--csv FILE]",
    "       [--plot FILE]",
]
SIZES = "4K,64K,2M"


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return os.path.realpath(path)


def environment():
    return {k: v for k, v in os.environ.items() if k not in ("KORVEX_RESULTS",)}


def run(command, timeout=300, cpus=None):
    return subprocess.run(
        command,
        capture_output=True,
        text=True,
        env=environment(),
        timeout=timeout,
        preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None,
    )


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return (rows[0], [dict(zip(rows[0], r)) for r in rows[1:]]) if rows else ([], [])


def read_records(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def cache_levels(processor):
    """The sizes of the data and unified cache levels that sysfs shows for a processor."""
    levels = {}
    base = f"/sys/devices/system/cpu/cpu{processor}/cache"
    for index in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        try:
            with open(os.path.join(base, index, "type")) as f:
                kind = f.read().strip()
            with open(os.path.join(base, index, "level")) as f:
                level = int(f.read())
        except (OSError, ValueError):
            continue
        if kind != "Instruction":
            levels[level] = True
    return sorted(levels)


def table_rows(stdout):
    """The rows of the table: the lines after its head that start with blanks."""
    lines = stdout.splitlines()
    return [x for x in lines[1:] if x.startswith(" ")]


def test_real(t, args):
    work = fresh(args.work)
    first = ALLOWED[0]
    table, records = os.path.join(work, "latency.csv"), os.path.join(work, "latency.jsonl")
    done = run(
        [args.korvex, "latency", "--sizes", SIZES, "--csv", table, "--results", records],
    )
    t.check_equal("latency: status", done.returncode, 0)
    t.check_equal(
        "latency: what runs",
        done.stderr.splitlines()[:1],
        [f"korvex: latency of 3 sizes (4 KiB to 2 MiB) on processor {first}, on huge pages"],
    )
    lines = done.stdout.splitlines()
    t.check(lines[:1] == ["      Size       Lines  Latency (ns)"], f"latency: head {lines[:1]}")
    rows = table_rows(done.stdout)
    t.check_equal(
        "latency: sizes in the table",
        [r.split()[0:2] for r in rows],
        [["4", "KiB"], ["64", "KiB"], ["2", "MiB"]],
    )
    levels = cache_levels(first)
    said = [x.split(":")[0] for x in lines if re.match(r"(L\d+ |beyond L)", x)]
    t.check_equal(
        "latency: a line per cache level",
        [s.split()[0] for s in said],
        [f"L{n}" for n in levels] + (["beyond"] if levels else []),
    )
    header, points = read_csv(table)
    t.check_equal("latency: CSV columns", header, LATENCY_COLUMNS)
    t.check_equal("latency: CSV sizes", [int(p["bytes"]) for p in points], [4096, 65536, 2 << 20])
    found = read_records(records)
    t.check_equal("latency: records", len(found), 3)
    for k, (point, record, row) in enumerate(zip(points, found, rows), 1):
        t.check(
            record.get("command") == "latency"
            and record.get("point") == k
            and record.get("points") == 3
            and record.get("chase_processor") == first
            and record.get("bytes") == int(point["bytes"])
            and record.get("lines") == int(point["lines"]) == int(point["bytes"]) // 64
            and record.get("ns") == float(point["ns"]) > 0
            and record.get("rounds") == 1,
            f"latency: point {k}, CSV {point}, record {record}",
        )
        t.check(
            abs(float(row.split()[-1]) - float(point["ns"])) <= 0.051 * float(point["ns"]),
            f"latency: point {k}: table {row!r}, CSV {point['ns']}",
        )

    # Loaded: one streaming thread on the second processor, two pauses.
    table, records = os.path.join(work, "loaded.csv"), os.path.join(work, "loaded.jsonl")
    command = [
        args.korvex,
        "loaded-latency",
        "--threads",
        "1",
        "--traffic",
        "copy",
        "--pauses",
        "0,1024",
        "--csv",
        table,
        "--results",
        records,
    ]
    done = run(command)
    if len(ALLOWED) < 2:
        t.check_equal("loaded-latency on one processor: status", done.returncode, 2)
        return
    t.check_equal("loaded-latency: status", done.returncode, 0)
    t.check(
        done.stderr.startswith(f"korvex: loaded latency on processor {first} over ")
        and f"1 thread on processor {ALLOWED[1]} streams copy traffic" in done.stderr,
        f"loaded-latency: what runs: {done.stderr!r}",
    )
    rows = table_rows(done.stdout)
    t.check_equal(
        "loaded-latency: pauses in the table", [r.split()[0] for r in rows], ["0", "1024"]
    )
    header, points = read_csv(table)
    t.check_equal("loaded-latency: CSV columns", header, LOADED_COLUMNS)
    found = read_records(records)
    t.check_equal("loaded-latency: records", len(found), 2)
    for point, record in zip(points, found):
        t.check(
            record.get("command") == "loaded-latency"
            and record.get("traffic") == "copy"
            and record.get("binding") == [ALLOWED[1]]
            and record.get("pause_cycles") == int(point["pause_cycles"])
            and record.get("bandwidth_mb_s") == float(point["bandwidth_mb_s"]) > 0
            and record.get("latency_ns") == float(point["latency_ns"]) > 0,
            f"loaded-latency: CSV {point}, record {record}",
        )
    # Full load moves more than one line per 1024 cycles does.
    if len(points) == 2:
        t.check(
            float(points[0]["bandwidth_mb_s"]) > float(points[1]["bandwidth_mb_s"]),
            f"loaded-latency: bandwidth at pauses 0 and 1024: {points}",
        )

    # Rounds: the median with its interval, then the machine and the verdict.
    done = run([args.korvex, "latency", "--sizes", "8K", "--rounds", "6"])
    t.check_equal("--rounds 6: status", done.returncode, 0)
    rows = table_rows(done.stdout)
    t.check(len(rows) == 1 and rows[0].endswith("(96.9 %)"), f"--rounds 6: {rows}")
    t.check(
        re.search(
            r"^Machine: .*\nVerdict: (steady|noisy|undecided): .*[01] of 1 point steady$",
            done.stdout,
            re.M,
        )
        is not None,
        f"--rounds 6: {done.stdout!r}",
    )


def test_refusals(t, args):
    work = fresh(args.work)
    table = os.path.join(work, "none.csv")
    outside = max(ALLOWED) + 1
    cases = [
        (
            ["latency", "--processor", str(outside)],
            [
                f"korvex: --processor {outside}: this process may not use processor {outside} "
                f"(it may use {ranges(ALLOWED)})"
            ],
            None,
        ),
        (
            ["latency", "--sizes", "64"],
            [
                "korvex: --sizes must be sizes in bytes from 128 (two lines) to 274877906944, "
                "each a number with K, M or G after it or none, and ranges FROM-TO of them, in a "
                "rising list, not '64'",
            ]
            + LATENCY_USAGE,
            None,
        ),
        (
            ["latency", "--sizes", "8K,4K"],
            ["korvex: --sizes must rise: 4096 comes after 8192 in '8K,4K'"] + LATENCY_USAGE,
            None,
        ),
        (
            ["latency", "--threads", "2"],
            ["korvex: korvex latency takes no --threads"] + LATENCY_USAGE,
            None,
        ),
        (
            ["loaded-latency", "--sizes", "4K"],
            ["korvex: korvex loaded-latency takes no --sizes"] + LOADED_USAGE,
            None,
        ),
        (
            ["loaded-latency", "--pauses", "9,3"],
            ["korvex: --pauses must rise: 3 comes after 9 in '9,3'"] + LOADED_USAGE,
            None,
        ),
        (
            ["loaded-latency"],
            [
                "korvex: korvex loaded-latency needs a processor for the chase and one or more "
                f"for the streaming threads: this process may use only processor {ALLOWED[0]}"
            ],
            {ALLOWED[0]},
        ),
    ]
    for words, said, cpus in cases:
        done = run([args.korvex] + words + ["--csv", table], timeout=60, cpus=cpus)
        t.check_equal(
            f"{' '.join(words)}",
            (done.returncode, done.stdout, done.stderr.splitlines()),
            (2, "", said),
        )
        t.check(not os.path.exists(table), f"{' '.join(words)}: a CSV was made")
    # A picture that cannot be written is refused before anything is measured.
    directory = os.path.join(work, "d.png")
    os.makedirs(directory)
    for words in (["latency"], ["loaded-latency"]):
        done = run([args.korvex] + words + ["--plot", directory, "--csv", table], timeout=60)
        t.check_equal(
            f"{words[0]} --plot DIRECTORY",
            (done.returncode, done.stdout, done.stderr.splitlines()),
            (2, "", [f"korvex: the picture could not be written to {directory}: Is a directory"]),
        )
        t.check(not os.path.exists(table), f"{words[0]} --plot DIRECTORY: a CSV was made")
    # More memory than the room: one line that names the room, nothing run.
    done = run([args.korvex, "latency", "--sizes", "256G", "--csv", table], timeout=60)
    t.check(
        done.returncode == 2
        and done.stdout == ""
        and re.fullmatch(
            r"korvex: korvex latency needs [\d.]+ MB for the chase's largest buffer \(256 GiB\) "
            r"and its cycle's successors, more than the [\d.]+ MB it may take \(90 % of the "
            r"[\d.]+ MB available: .*\)\n",
            done.stderr,
        )
        is not None,
        f"256G: {done.returncode} {done.stderr!r}",
    )
    t.check(not os.path.exists(table), "256G: a CSV was made")


def ranges(numbers):
    text, first = [], 0
    while first < len(numbers):
        last = first
        while last + 1 < len(numbers) and numbers[last + 1] == numbers[last] + 1:
            last += 1
        text.append(str(numbers[first]) + (f"-{numbers[last]}" if last > first else ""))
        first = last + 1
    return ",".join(text)


def test_interrupt(t, args):
    work = fresh(args.work)
    table, records = os.path.join(work, "cut.csv"), os.path.join(work, "cut.jsonl")
    proc = subprocess.Popen(
        [args.korvex, "latency", "--sizes", "4K-1M", "--csv", table, "--results", records],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=environment(),
        start_new_session=True,
    )
    shown = []
    try:
        for line in proc.stdout:
            shown.append(line.rstrip("\n"))
            if len(shown) == 2:  # the head and the first size
                os.killpg(proc.pid, signal.SIGINT)
                break
        out, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
    shown += out.splitlines()
    t.check_equal("SIGINT: status", proc.returncode, 130)
    last = err.splitlines()[-1:]
    match = re.fullmatch(
        r"korvex: stopped by SIGINT after (\d+) of 17 sizes; the table, the CSV and the records "
        r"file keep them",
        last[0] if last else "",
    )
    require(match is not None, f"SIGINT: the last line {last}")
    kept = int(match.group(1))
    t.check(1 <= kept < 17, f"SIGINT: {kept} kept")
    rows = [x for x in shown[1:] if x.startswith(" ")]
    _, points = read_csv(table)
    t.check_equal(
        "SIGINT: rows, CSV lines, records",
        (len(rows), len(points), len(read_records(records))),
        (kept, kept, kept),
    )


def has_matplotlib():
    return (
        os.access(PLOT_PYTHON, os.X_OK)
        and subprocess.run([PLOT_PYTHON, "-c", "import matplotlib"], capture_output=True).returncode
        == 0
    )


def test_plot(t, args):
    if not has_matplotlib():
        t.skipTest(f"matplotlib is not installed for {PLOT_PYTHON}: no picture is drawn")
    work = fresh(args.work)
    svg = os.path.join(work, "latency.svg")
    done = run([args.korvex, "latency", "--sizes", SIZES, "--plot", svg])
    t.check_equal("latency --plot: status", done.returncode, 0)
    t.check_equal(
        "latency --plot: the last line",
        done.stderr.splitlines()[-1:],
        [f"korvex: the picture is in {svg}"],
    )
    with open(svg) as f:
        text = f.read()
    for name in ("latency per load (ns)", "the chase's buffer", "each point: the best of 5 passes"):
        t.check(name in text, f"the SVG has no {name!r}")
    for level in cache_levels(ALLOWED[0]):
        t.check(
            re.search(rf">\s*L{level} [^<]*[KMG]iB<", text) is not None,
            f"the SVG has no line of the level {level} cache",
        )
    if len(ALLOWED) < 2:
        return
    png = os.path.join(work, "loaded.png")
    done = run([args.korvex, "loaded-latency", "-t", "1", "--pauses", "0,512", "--plot", png])
    t.check_equal("loaded-latency --plot: status", done.returncode, 0)
    with open(png, "rb") as f:
        t.check_equal("loaded-latency --plot: a PNG", f.read(8), b"\x89PNG\r\n\x1a\n")


def main():
    parser = argparse.ArgumentParser()
    for option in ("korvex", "work"):
        parser.add_argument(f"--{option}", required=True)
    return run_case_driver(CaseTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
