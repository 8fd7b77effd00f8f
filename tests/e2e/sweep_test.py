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
      The picture drawn again by hand from the sweep's CSV and from its records.
  interrupt
      Ctrl-C (SIGINT to korvex, and to its process group as a terminal sends it) once the
      first point's line is on standard error, against the stand-in build whose second run
      waits: the waiting build stopped, status 130, a message, the CSV and the records
      with the first point whole, korvex's private files gone; with --plot (and matplotlib)
      the command that draws the points kept, which does.
  rounds
      --rounds 6 against the stand-in build playing each round's rates: each point's CSV line
      the medians and the intervals of the median, its six round records and its summary
      record, the progress lines and the verdict.
  open_end
      The default sizes against the stand-in build, whose rates never change: the sweep ends at
      the first point at or beyond the static build's arrays, and says why (or, where the
      memory room is smaller, at the largest arrays that fit in it).
  warned_once
      A sweep of threads to two more than the processors allowed: the warning that threads
      share processors said once, for the first team that does, with the count of the later
      ones; korvex sweep --help answers.
"""
import argparse
import csv
import os
import re
import shlex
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
    "rounds",
] + [f"{k.lower()}_{end}_mb_s" for k in KERNELS for end in ("low", "high")]
SWEEP_USAGE = [
    "Usage: korvex sweep threads|sizes [--threads LIST|N] [--stride S]",
    "       [--build omp64|omp32] [--vector classic|avx2|avx512|widest|fastest]",
    "       [--array-size N] [--sizes LIST] [--rounds N|auto] [--max-rounds M]",
    "       [--results FILE] [--csv FILE] [--plot FILE] [--quiet]",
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
    for name in KERNELS + [
        "the three arrays together",
        "rate (GB/s)",
        BUILDS["sized"],
        "each point: the best of 40 trials of one run",
        "streaming stores from here: Add, Triad",
        "streaming stores from here: Scale",
    ]:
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
    # Drawn again by hand, from the CSV or from the records of a sweep.
    table = os.path.join(work, "again.csv")
    records = os.path.join(work, "again.jsonl")
    done = subprocess.run(
        base + ["--csv", table, "--results", records],
        capture_output=True,
        text=True,
        env=clean_environment(),
        timeout=300,
    )
    t.check_equal("a sweep to draw again: status", done.returncode, 0)
    script = os.path.join(os.path.dirname(args.korvex), "korvex-sweep-plot")
    for source, path in (("--csv", table), ("--records", records)):
        again = os.path.join(work, f"again-{source[2:]}.svg")
        drawn = subprocess.run(
            [script, "--kind", "sizes", source, path, "--output", again, "--title", "again"],
            capture_output=True,
            text=True,
            timeout=300,
        )
        t.check_equal(
            f"drawn again from {source}: status", (drawn.returncode, drawn.stderr), (0, "")
        )
        with open(again) as f:
            text = f.read()
        t.check(all(k in text for k in KERNELS), f"drawn again from {source}: kernels missing")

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
    picture = os.path.join(work, "points.svg")
    shutil.copy2(
        os.path.join(os.path.dirname(args.korvex), "korvex-sweep-plot"), os.path.dirname(korvex)
    )
    plots = (False, True) if has_matplotlib() else (False,)
    for to_group, plot in [(False, False), (True, False)] + [(True, True)] * (True in plots):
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
            [korvex, "sweep", "threads", "-t", "1,2,3", "--csv", table, "--results", records]
            + (["--plot", picture] if plot else []),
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
        label += " with --plot" if plot else ""
        t.check_equal(f"{label}: status", proc.returncode, 130)
        stopped = (
            "korvex: stopped by SIGINT after 1 of 3 points; the CSV and the records file keep them"
        )
        if not plot:
            t.check_equal(f"{label}: the last line", seen[-1:], [stopped])
        else:
            # The line after it names the command that draws the points kept.
            t.check_equal(f"{label}: the line before the last", seen[-2:-1], [stopped])
            command = seen[-1][len("korvex: their picture: ") :]
            t.check(seen[-1].startswith("korvex: their picture: "), f"{label}: {seen[-1]!r}")
            drawn = subprocess.run(
                shlex.split(command), capture_output=True, text=True, timeout=300
            )
            t.check_equal(f"{label}: drawn", (drawn.returncode, drawn.stderr), (0, ""))
            t.check(os.path.exists(picture), f"{label}: {command} drew no picture")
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


def play(work, entries):
    """The stand-in's environment for playing entries, one a run, with a fresh counter."""
    counter = os.path.join(work, "runs")
    for path in (counter, counter + ".pid"):
        if os.path.exists(path):
            os.remove(path)
    return {"KX_PROBE_ROUNDS": ";".join(entries), "KX_PROBE_COUNTER": counter}


def test_rounds(t, args):
    work, korvex, private = stand_in_builds(args)
    table = os.path.join(work, "rounds.csv")
    records = os.path.join(work, "rounds.jsonl")
    # Point 1's rounds, then point 2's: Copy 100 to 600 and the others fixed multiples.
    copies = [[300, 100, 600, 200, 500, 400], [610, 620, 630, 640, 650, 660]]
    entries = [f"{c},{2 * c},{3 * c},{4 * c}" for point in copies for c in point]
    done = subprocess.run(
        [
            korvex,
            "sweep",
            "threads",
            "-t",
            "1,2",
            "--rounds",
            "6",
            "--csv",
            table,
            "--results",
            records,
        ],
        capture_output=True,
        text=True,
        env=clean_environment(dict(play(work, entries), TMPDIR=private)),
        timeout=120,
    )
    t.check_equal("--rounds 6: status", (done.returncode, done.stdout), (0, ""))
    with open(table) as f:
        header, rows = read_csv(f.read())
    t.check_equal("--rounds 6: CSV columns", header, COLUMNS)
    for k, (row, point) in enumerate(zip(rows, copies), 1):
        ordered = sorted(point)
        median = (ordered[2] + ordered[3]) / 2
        for j, name in enumerate(KERNELS, 1):
            column = name.lower()
            t.check_equal(
                f"point {k}, {name}: median and interval",
                (
                    float(row[f"{column}_mb_s"]),
                    float(row[f"{column}_low_mb_s"]),
                    float(row[f"{column}_high_mb_s"]),
                ),
                (j * median, j * ordered[0], j * ordered[-1]),
            )
        t.check_equal(f"point {k}: rounds", row["rounds"], "6")
    found = read_records(records)
    t.check_equal("--rounds 6: records", len(found), 2 * 7)
    for k in (1, 2):
        mine = [r for r in found if r.get("point") == k]
        rounds = [r.get("round") for r in mine if not r.get("summary")]
        summaries = [r for r in mine if r.get("summary")]
        t.check_equal(f"point {k}'s round records", rounds, [1, 2, 3, 4, 5, 6])
        t.check(
            len(summaries) == 1
            and summaries[0].get("sweep") == "threads"
            and summaries[0]["kernels"]["Copy"]["ci_level"] == 0.96875
            and summaries[0].get("verdict") in ("steady", "noisy"),
            f"point {k}'s summary record: {summaries}",
        )
    lines = progress_lines(done.stderr)
    t.check(
        len(lines) == 2 and all(", median of 6 rounds: " in x for x in lines),
        f"--rounds 6: progress {lines}",
    )
    t.check(
        any(x.startswith("korvex: verdict: ") for x in done.stderr.splitlines()),
        f"--rounds 6: no verdict in {done.stderr!r}",
    )


def available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def test_open_end(t, args):
    work, korvex, private = stand_in_builds(args)
    table = os.path.join(work, "open.csv")
    done = subprocess.run(
        [korvex, "sweep", "sizes", "-t", "1", "--csv", table],
        capture_output=True,
        text=True,
        env=clean_environment(dict(play(work, ["100,200,300,400"]), TMPDIR=private)),
        timeout=300,
    )
    t.check_equal("default sizes: status", (done.returncode, done.stdout), (0, ""))
    with open(table) as f:
        _, rows = read_csv(f.read())
    sizes = [int(r["array_size"]) for r in rows]
    said = [x for x in done.stderr.splitlines() if x.startswith("korvex: the sizes end at ")]
    t.check_equal("default sizes: why they end, once", len(said), 1)
    static = 3 * 8 * 40000000
    if 24 * sizes[-1] >= static and "agree within 5 %" in "".join(said):
        # The first size at the static build's arrays or beyond, as the rates never change.
        t.check(
            24 * sizes[-2] < static and sizes[-2] * 2 > sizes[-1],
            f"default sizes: end {sizes[-3:]}",
        )
    else:
        t.check(
            "the largest arrays that fit in the memory room" in "".join(said)
            and 24 * sizes[-1] <= available_bytes(),
            f"default sizes: {said}, {sizes[-3:]}",
        )
    # A sweep that runs on its rates' end says so once; so does one that the reach ends.
    t.check(all(" of arrays" in x for x in said), f"default sizes: {said}")
    t.check_equal("default sizes: the first", sizes[0], 512)


def test_warned_once(t, args):
    work, korvex, private = stand_in_builds(args)
    teams = len(ALLOWED) + 2
    done = subprocess.run(
        [korvex, "sweep", "threads", "-t", f"1-{teams}"],
        capture_output=True,
        text=True,
        env=clean_environment(dict(play(work, ["100,200,300,400"]), TMPDIR=private)),
        timeout=300,
    )
    t.check_equal("threads beyond the processors: status", done.returncode, 0)
    warnings = [x for x in done.stderr.splitlines() if "threads share processors" in x]
    t.check_equal(
        "threads beyond the processors: one warning",
        warnings,
        [
            f"korvex: warning: threads share processors: {len(ALLOWED) + 1} threads on the "
            f"{len(ALLOWED)} processor{'s' if len(ALLOWED) > 1 else ''} this process may use; "
            "so do the 1 later point of the sweep"
        ],
    )
    done = subprocess.run([korvex, "sweep", "--help"], capture_output=True, text=True, timeout=60)
    t.check(
        done.returncode == 0
        and done.stdout.startswith("Usage: korvex ")
        and "sweep" in done.stdout,
        f"korvex sweep --help: {done.returncode} {done.stdout[:80]!r}",
    )


def main():
    parser = argparse.ArgumentParser()
    for option in ("korvex", "probe", "work"):
        parser.add_argument(f"--{option}", required=True)
    return run_case_driver(CaseTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
