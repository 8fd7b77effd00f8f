#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of korvex sweep.

  sweep_test.py --list
  sweep_test.py CASE --korvex K --probe P --work DIR

The cases, the functions test_<case> below:
  real
      A sweep of three small sizes and one of one and two threads (at most the processors
      this process may use) with the real sized build: the CSV's columns and one whole line
      per point, the records with their sweep keys and the same rates, the progress lines;
      a bad list refused with status 2 before anything runs.
  plot
      --plot: an SVG with every kernel and the cache levels sysfs shows, and a PNG; without
      matplotlib (a stand-in package that fails to import) one line and status 2 before
      any point runs. Exits 77 (skipped) when matplotlib is not installed, after the check
      without it.
  interrupt
      Ctrl-C (SIGINT to korvex, and to its process group as a terminal sends it) once the
      first point's line is on standard error, against the stand-in build whose second run
      waits: the waiting build stopped, status 130, a message, the CSV and the records
      with the first point whole, korvex's private files gone.
"""
import argparse
import csv
import os
import re
import shutil
import signal
import subprocess
import sys

from cli_test import BUILDS, clean_environment, read_records, stand_in_builds  # noqa: E402
from e2e_support import KERNELS, CaseTest, require, run_case_driver  # noqa: E402

ALLOWED = sorted(os.sched_getaffinity(0))
COLUMNS = [
    "point",
    "program",
    "threads",
    "stride",
    "array_size",
    "arrays_bytes",
    "copy_mb_s",
    "scale_mb_s",
    "add_mb_s",
    "triad_mb_s",
    "validated",
    "vector",
]
SWEEP_USAGE = [
    "Usage: korvex sweep threads|sizes [--threads LIST|N] [--stride S]",
    "       [--build omp64|omp32] [--vector classic|avx2|avx512|widest|fastest]",
    "       [--array-size N] [--sizes LIST] [--results FILE] [--csv FILE]",
    "       [--plot FILE] [--quiet]",
]
PLOT_PYTHON = "/usr/bin/python3"  # the script's own interpreter, Debian's, with its packages


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def read_csv(text):
    rows = list(csv.reader(text.splitlines()))
    return rows[0] if rows else [], [dict(zip(rows[0], r)) for r in rows[1:]]


def check_points(t, label, header, rows, records, sweep, expected):
    """The CSV's lines and the records of a sweep whose points are expected: a list of
    (threads, array_size)."""
    t.check_equal(f"{label}: CSV columns", header, COLUMNS)
    t.check_equal(
        f"{label}: CSV points",
        [(int(r["point"]), int(r["threads"]), int(r["array_size"])) for r in rows],
        [(k, threads, size) for k, (threads, size) in enumerate(expected, 1)],
    )
    t.check_equal(f"{label}: records", len(records), len(expected))
    t.check(
        len({r.get("series") for r in records}) == 1
        and isinstance(records[0].get("series") if records else None, str),
        f"{label}: series {[r.get('series') for r in records]}",
    )
    for k, (row, record) in enumerate(zip(rows, records), 1):
        t.check_equal(
            f"{label}: record {k}'s sweep keys",
            (
                record.get("sweep"),
                record.get("point"),
                record.get("points"),
                record.get("program"),
                record.get("threads"),
                record.get("array_size"),
            ),
            (sweep, k, len(expected), row["program"], int(row["threads"]), int(row["array_size"])),
        )
        t.check_equal(
            f"{label}: point {k}'s arrays", int(row["arrays_bytes"]), 24 * int(row["array_size"])
        )
        t.check_equal(
            f"{label}: point {k}'s rates, CSV and record",
            [float(row[f"{n.lower()}_mb_s"]) for n in KERNELS],
            [record["kernels"][n]["rate_mb_s"] for n in KERNELS],
        )
        t.check_equal(
            f"{label}: point {k} validated",
            (row["validated"], record.get("validated")),
            ("true", True),
        )
        t.check_equal(f"{label}: point {k}'s store width", row["vector"], record.get("vector", ""))


def progress_lines(stderr):
    return [x for x in stderr.splitlines() if x.startswith("korvex: point ")]


def test_real(t, args):
    work = fresh(os.path.realpath(args.work))
    threads = min(2, len(ALLOWED))
    records = os.path.join(work, "sizes.jsonl")
    table = os.path.join(work, "sizes.csv")
    command = [
        args.korvex,
        "sweep",
        "sizes",
        "--sizes",
        "512-1024",
        "--threads",
        str(threads),
        "--csv",
        table,
        "--results",
        records,
    ]
    done = subprocess.run(
        command, capture_output=True, text=True, env=clean_environment(), timeout=600
    )
    t.check_equal("sweep sizes: status", done.returncode, 0)
    t.check_equal("sweep sizes: standard output", done.stdout, "")
    with open(table) as f:
        header, rows = read_csv(f.read())
    check_points(
        t,
        "sweep sizes",
        header,
        rows,
        read_records(records),
        "sizes",
        [(threads, 512), (threads, 724), (threads, 1024)],
    )
    t.check(all(r["program"] == BUILDS["sized"] for r in rows), f"sweep sizes: {rows}")
    lines = progress_lines(done.stderr)
    t.check(
        len(lines) == 3
        and all(x.startswith(f"korvex: point {k} of 3, ") for k, x in enumerate(lines, 1))
        and lines[0].endswith(" left")
        and lines[2].endswith("MB/s, validated"),
        f"sweep sizes: progress {lines}",
    )

    # Without --csv the CSV is standard output; without --results the caller's
    # KORVEX_RESULTS gets the records.
    records = os.path.join(work, "threads.jsonl")
    counts = list(range(1, threads + 1))
    done = subprocess.run(
        [
            args.korvex,
            "sweep",
            "threads",
            "-t",
            f"1-{threads}" if threads > 1 else "1",
            "--array-size",
            "20000",
        ],
        capture_output=True,
        text=True,
        env=clean_environment({"KORVEX_RESULTS": records}),
        timeout=600,
    )
    t.check_equal("sweep threads: status", done.returncode, 0)
    header, rows = read_csv(done.stdout)
    check_points(
        t,
        "sweep threads",
        header,
        rows,
        read_records(records),
        "threads",
        [(n, 20000) for n in counts],
    )
    t.check_equal("sweep threads: progress lines", len(progress_lines(done.stderr)), len(counts))

    # A bad list: one line, the sweeps' usage line, status 2, nothing run or written.
    done = subprocess.run(
        [args.korvex, "sweep", "threads", "-t", "2,1", "--csv", table],
        capture_output=True,
        text=True,
        env=clean_environment(),
        timeout=60,
    )
    t.check_equal(
        "a falling list",
        (done.returncode, done.stdout, done.stderr.splitlines()),
        (2, "", ["korvex: --threads must rise: 1 comes after 2 in '2,1'"] + SWEEP_USAGE),
    )
    t.check_equal(
        "a falling list: the CSV before it", len(rows) > 0 and os.path.getsize(table) > 0, True
    )


def has_matplotlib():
    return (
        os.access(PLOT_PYTHON, os.X_OK)
        and subprocess.run([PLOT_PYTHON, "-c", "import matplotlib"], capture_output=True).returncode
        == 0
    )


def sysfs_levels(processors):
    """The cache levels (data and unified) that sysfs shows for the processors."""
    levels = set()
    for p in processors:
        base = f"/sys/devices/system/cpu/cpu{p}/cache"
        for index in sorted(os.listdir(base)) if os.path.isdir(base) else []:
            try:
                with open(os.path.join(base, index, "type")) as f:
                    kind = f.read().strip()
                with open(os.path.join(base, index, "level")) as f:
                    level = int(f.read())
            except (OSError, ValueError):
                continue
            if kind != "Instruction":
                levels.add(level)
    return sorted(levels)


def test_plot(t, args):
    work = fresh(os.path.realpath(args.work))
    threads = min(2, len(ALLOWED))
    base = [args.korvex, "sweep", "sizes", "--sizes", "512,1024", "-t", str(threads)]

    # Without matplotlib: said before any point runs.
    stand_in = os.path.join(work, "no-matplotlib", "matplotlib")
    os.makedirs(stand_in)
    with open(os.path.join(stand_in, "__init__.py"), "w") as f:
        f.write('raise ImportError("no matplotlib here")\n')
    picture = os.path.join(work, "sweep.png")
    done = subprocess.run(
        base + ["--plot", picture],
        capture_output=True,
        text=True,
        env=clean_environment({"PYTHONPATH": os.path.dirname(stand_in)}),
        timeout=120,
    )
    t.check_equal(
        "without matplotlib",
        (done.returncode, done.stdout, done.stderr.splitlines()),
        (
            2,
            "",
            [
                "korvex: --plot needs matplotlib (Debian's python3-matplotlib): "
                "no matplotlib here"
            ],
        ),
    )
    t.check(not os.path.exists(picture), "without matplotlib: a picture was made")

    if not has_matplotlib():
        t.skipTest(f"matplotlib is not installed for {PLOT_PYTHON}: no picture is drawn")
    svg = os.path.join(work, "sweep.svg")
    done = subprocess.run(
        base + ["--plot", svg], capture_output=True, text=True, env=clean_environment(), timeout=300
    )
    t.check_equal("--plot sweep.svg: status", done.returncode, 0)
    t.check(
        done.stderr.splitlines()[-1:] == [f"korvex: the picture is in {svg}"],
        f"--plot sweep.svg: {done.stderr!r}",
    )
    require(os.path.exists(svg), "no SVG was written")
    with open(svg) as f:
        text = f.read()
    for name in KERNELS + ["the three arrays together", "best rate (MB/s)", BUILDS["sized"]]:
        t.check(f">{name}<" in text or name in text, f"the SVG has no {name!r}")
    for level in sysfs_levels(ALLOWED[:threads]):
        t.check(
            re.search(rf">\s*L{level} [^<]*[KMG]iB<", text) is not None,
            f"the SVG has no line of the level {level} caches",
        )
    done = subprocess.run(
        [args.korvex, "sweep", "threads", "-t", "1", "--array-size", "20000", "--plot", picture],
        capture_output=True,
        text=True,
        env=clean_environment(),
        timeout=300,
    )
    t.check_equal("--plot sweep.png: status", done.returncode, 0)
    with open(picture, "rb") as f:
        t.check_equal("--plot sweep.png: a PNG", f.read(8), b"\x89PNG\r\n\x1a\n")
    # A picture that cannot be written: one line, status 2, before any point runs.
    missing = os.path.join(work, "no such directory", "p.png")
    done = subprocess.run(
        base + ["--plot", missing],
        capture_output=True,
        text=True,
        env=clean_environment(),
        timeout=300,
    )
    t.check_equal("an unwritable picture: status", done.returncode, 2)
    t.check_equal(
        "an unwritable picture",
        (done.stdout, done.stderr.splitlines()),
        ("", [f"korvex: the picture could not be written to {missing}: No such file or directory"]),
    )
    # The same file for the picture and the CSV: the picture would replace the CSV.
    both = os.path.join(work, "both.png")
    for csv_name in (both, os.path.join(work, ".", "both.png")):
        done = subprocess.run(
            base + ["--plot", both, "--csv", csv_name],
            capture_output=True,
            text=True,
            env=clean_environment(),
            timeout=300,
        )
        t.check_equal(
            f"--plot and --csv {csv_name}",
            (done.returncode, done.stdout, done.stderr.splitlines(), os.path.exists(both)),
            (
                2,
                "",
                [
                    f"korvex: --plot and --csv name the same file, {both}: the picture would "
                    "replace the CSV"
                ],
                False,
            ),
        )


def test_interrupt(t, args):
    work, korvex, private = stand_in_builds(args)
    counter = os.path.join(work, "runs")
    table = os.path.join(work, "points.csv")
    records = os.path.join(work, "points.jsonl")
    for to_group in (False, True):
        for path in (counter, counter + ".pid", table, records):
            if os.path.exists(path):
                os.remove(path)
        env = clean_environment(
            {
                "KX_PROBE_ROUNDS": "100.5,200,300,400;wait",
                "KX_PROBE_COUNTER": counter,
                "TMPDIR": private,
            }
        )
        proc = subprocess.Popen(
            [korvex, "sweep", "threads", "-t", "1,2,3", "--csv", table, "--results", records],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=env,
            cwd=work,
            start_new_session=True,
        )
        seen = []
        try:
            for line in proc.stderr:
                seen.append(line.rstrip("\n"))
                if line.startswith("korvex: point 1 of 3, "):
                    if to_group:
                        os.killpg(proc.pid, signal.SIGINT)
                    else:
                        proc.send_signal(signal.SIGINT)
                    break
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
        seen += err.splitlines()
        label = f"SIGINT{' to the group' if to_group else ''} after the first point"
        t.check_equal(f"{label}: status", proc.returncode, 130)
        t.check_equal(
            f"{label}: the last line",
            seen[-1:],
            [
                "korvex: stopped by SIGINT after 1 of 3 points; the CSV and the records file keep "
                "them"
            ],
        )
        t.check_equal(f"{label}: points shown", len(progress_lines("\n".join(seen))), 1)
        with open(table) as f:
            text = f.read()
        header, rows = read_csv(text)
        t.check(
            text.endswith("\n")
            and header == COLUMNS
            and len(rows) == 1
            and rows[0]["copy_mb_s"] == "100.5"
            and rows[0]["validated"] == "true",
            f"{label}: CSV {text!r}",
        )
        found = read_records(records)
        t.check(
            len(found) == 1
            and found[0].get("point") == 1
            and found[0].get("points") == 3
            and found[0]["kernels"]["Copy"]["rate_mb_s"] == 100.5,
            f"{label}: records {found}",
        )
        waiting = None
        if os.path.exists(counter + ".pid"):
            with open(counter + ".pid") as f:
                waiting = f.read().strip()
        t.check(
            waiting is None or not os.path.exists(f"/proc/{waiting}"),
            f"{label}: the waiting build ({waiting}) is still there",
        )
        t.check_equal(f"{label}: korvex's private files left", os.listdir(private), [])


def main():
    parser = argparse.ArgumentParser()
    for option in ("korvex", "probe", "work"):
        parser.add_argument(f"--{option}", required=True)
    return run_case_driver(CaseTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
