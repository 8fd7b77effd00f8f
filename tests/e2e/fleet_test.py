#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korvex-fleet on one machine: a simulated fleet of three ranks under mpirun.

Each rank gets its own processors through a rank file, taken from the processors this test
may use (so `taskset -c 0,1 ctest ...` is obeyed): three disjoint sets where there are at
least three processors, otherwise single processors shared round robin (oversubscribed).
Every mpirun runs with a time-out, in a session of its own whose every process (the ranks
have process groups of their own) is killed on the way out, so that no case can hang or
leave a rank behind, also a stopped one.

  fleet_test.py --list
  fleet_test.py CASE --program PATH --array-size N [--other-program PATH]

The cases, the functions test_<case> below:
  run          three teams side by side: the rows, the spread over the ranks, the slow
               nodes as the rows make them, the aggregate, every thread of every rank
               bound within its rank's processors (asked of the kernel), the six records
               (KORVEX_RESULTS) against the rows and the placement, status 0; standard
               error empty, or the warning about shared processors where the sets overlap
  slow         one rank given fewer threads than the others is named slow
  validation   ranks whose validation fails together, alone, and in both phases: every
               failed phase reported in the printout and the records, status 1
  startup      a start-up error on one rank (two variables, a table): its message with its
               node, status 127, no table; a binding outside the rank's processors: that
               thread's message with the node, the run goes on, and its records give null
               for that thread; a records file that cannot be written, and one that rank 0
               may write only part of (a file size limit): the printout complete, rank 0's
               message, status 3, the file as it was
  killed       a rank killed in the middle of the run: the job ends, none of its ranks is
               left running
  stopped      a rank stopped by SIGSTOP, from outside once rank 0's header is out, and by
               the test build's KORVEX_FLEET_STOP in its set-up, its own turn, while waiting
               for another's turn, in the together phase, at the end and before MPI's end,
               with --phase-timeout: the rank that speaks names the stopped rank, its node
               and the step, status 4, no rank left
  stopped_default  the same while waiting, without --phase-timeout: the bound the ranks'
               passes give (at least the 30 s margin), status 4
  arguments    --help, --version and refused command lines, under mpirun (also on one rank
               of an MPMD job) and without it: the usage or the version once, or one
               refusal line, status 0 or 2, no benchmark run
  report       a report, usage or version that cannot be written (standard output
               /dev/full or a pipe whose reader has gone, a run without mpirun): the
               message, status 2, the records written all the same
  vector       KORVEX_VECTOR on every rank: each rank's width line and records; a value no
               build takes and a width the processor lacks refused as the builds refuse them,
               and fastest, which the ranks do not calibrate
  shared       teams sharing processors: the warning naming the ranks and the processors;
               teams on one set but disjoint MP_BLIST: no warning
  builds       the test build and the deliverable (--other-program) in one MPMD job: refused
               with the two builds named, status 5, before any measurement

Reported through unittest; exits 77 (skipped) when mpirun is not installed, or when the slow
case cannot show a slow rank on this machine.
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
import time
import unittest

from e2e_support import (
    KERNELS,
    CaseTest,
    Failure,
    TEAM_VARIABLES,
    environment_of,  # noqa: E402
    processes,
    require,
    run_case_driver,
    stat_of,
    task_cpus_allowed,
    vector_line,
    WIDTHS_HERE,
)

SEPARATOR = "-" * 61
SLOW_FRACTION = 0.90
CLEARED_VARIABLES = TEAM_VARIABLES + ("KORVEX_FLEET_SPOIL", "KORVEX_RESULTS")
RUN_SECONDS = 300  # the longest a run may take before the case fails
ENDED_SECONDS = 120  # the longest a job may take to end after one of its ranks was killed
STOP_TIMEOUT = 20  # --phase-timeout of the stopped cases, with room for a loaded machine
LEFT_SECONDS = 30  # the longest the killed ranks of an ended job may take to be gone

ALLOWED = sorted(os.sched_getaffinity(0))
NODE = socket.gethostname()


def rank_sets(ranks=3):
    """Disjoint processor sets of equal size, or single processors round robin."""
    n = len(ALLOWED)
    if n >= ranks:
        per = n // ranks
        return [ALLOWED[i * per : (i + 1) * per] for i in range(ranks)]
    return [[ALLOWED[i % n]] for i in range(ranks)]


def base_env():
    env = {
        k: v
        for k, v in os.environ.items()
        if k not in CLEARED_VARIABLES and not k.startswith(("OMP_", "GOMP_"))
    }
    if os.geteuid() == 0:  # mpirun refuses root unless both are set
        env["OMPI_ALLOW_RUN_AS_ROOT"] = "1"
        env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1"
    return env


def session_processes(sid):
    """The live processes of a session (mpirun's ranks have process groups of their own)."""
    pids = []
    for pid in processes():
        stat = stat_of(pid)
        if stat is None:
            continue
        state, _, _, session = stat[1][:4]
        if int(session) == sid and state != "Z":
            pids.append(pid)
    return pids


class Fleet:
    """One mpirun: a rank file and one application context per rank."""

    def __init__(self, program, ranks, args=()):
        # ranks: list of (processors, {variable: value}[, [arguments][, program]]) in rank
        # order; `args` are every rank's arguments before its own
        self.program, self.ranks, self.args = program, ranks, list(args)
        self.dir = tempfile.mkdtemp(prefix="kx-fleet-")
        self.rankfile = os.path.join(self.dir, "rankfile")
        with open(self.rankfile, "w") as f:
            for r, (cpus, *_) in enumerate(ranks):
                f.write(f"rank {r}={NODE} slot={','.join(map(str, cpus))}\n")

    def command(self):
        cmd = [
            "mpirun",
            "--oversubscribe",
            "--rankfile",
            self.rankfile,
            "--mca",
            "rmaps_rank_file_physical",
            "1",
            "--mca",
            "btl",
            "self,vader",
        ]
        for r, (_, env, *rest) in enumerate(self.ranks):
            if r:
                cmd.append(":")
            cmd += ["-np", "1"]
            for k, v in env.items():
                cmd += ["-x", f"{k}={v}"]
            cmd.append(rest[1] if len(rest) > 1 else self.program)
            cmd += self.args + (list(rest[0]) if rest else [])
        return cmd

    def start(self, command=None, env=None, stdout=None):
        """Starts mpirun (or `command`) with its standard output and error going to files of
        its own (or standard output to `stdout`, a path or a file descriptor it then owns)."""
        self.out_path = os.path.join(self.dir, "stdout")
        self.err_path = os.path.join(self.dir, "stderr")
        with open(self.out_path if stdout is None else stdout, "w") as out, open(
            self.err_path, "w"
        ) as err:
            self.proc = subprocess.Popen(
                command or self.command(),
                env=env or base_env(),
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                start_new_session=True,
            )
        if stdout is not None:
            open(self.out_path, "w").close()
        return self.proc

    def output(self):
        with open(self.out_path, errors="replace") as out, open(
            self.err_path, errors="replace"
        ) as err:
            return out.read(), err.read()

    def wait(self, seconds):
        """Status, standard output and standard error once mpirun has ended."""
        try:
            self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"mpirun did not end within {seconds} s")
        return (self.proc.returncode,) + self.output()

    def wait_for_line(self, wanted):
        """Waits until rank 0 has printed the line; false when mpirun ends first."""
        deadline = time.monotonic() + RUN_SECONDS
        while time.monotonic() < deadline:
            if wanted in self.output()[0].splitlines():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def run(self, **start):
        self.start(**start)
        try:
            return self.wait(RUN_SECONDS)
        finally:
            self.kill()

    def left_running(self):
        """The processes of mpirun's session still alive once mpirun has ended, with their
        states. mpirun ends as soon as it has sent its kill signals, so a rank it killed may
        still be exiting (state R or D, on a busy machine for a while): only what is still
        there after LEFT_SECONDS was left behind; a stopped one (T) is left for good."""
        deadline = time.monotonic() + LEFT_SECONDS
        while True:
            left = [
                (pid, stat[1][0])
                for pid, stat in ((pid, stat_of(pid)) for pid in session_processes(self.proc.pid))
                if stat is not None
            ]
            if not left or time.monotonic() >= deadline:
                return left
            time.sleep(0.05)

    def kill(self):
        for pid in [self.proc.pid] + session_processes(self.proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


class FileLimitOnRank0(Fleet):
    """A fleet whose rank 0 runs under a file size limit (prlimit --fsize)."""

    def __init__(self, program, ranks, limit):
        super().__init__(program, ranks)
        self.limit = limit

    def command(self):
        cmd = super().command()
        at = cmd.index(self.program)  # rank 0's program
        return cmd[:at] + ["prlimit", f"--fsize={self.limit}", "--"] + cmd[at:]


HEADER_END = "Ranks = 3, one thread team each"


def team_env(threads, **extra):
    env = {"OMP_NUM_THREADS": str(threads), "MP_BIND": "yes"}
    env.update(extra)
    return env


def ranges(processors):
    """Processor numbers as korvex-fleet prints them: 0-3,8."""
    parts, run = [], []
    for p in sorted(processors):
        if run and p != run[-1] + 1:
            parts.append(run)
            run = []
        run.append(p)
    if run:
        parts.append(run)
    return ",".join(f"{r[0]}-{r[-1]}" if len(r) > 1 else f"{r[0]}" for r in parts)


def shared_warnings(teams):
    """Rank 0's warnings for the teams' processors (one list per rank, all on this node): per
    group of ranks sharing processors, by the group's first processor."""
    users = {}
    for r, processors in enumerate(teams):
        for p in set(processors):
            users.setdefault(p, []).append(r)
    groups = {}
    for p in sorted(users):
        if len(users[p]) > 1:
            groups.setdefault(tuple(users[p]), []).append(p)
    lines = []
    for ranks, processors in groups.items():
        names = ", ".join(map(str, ranks[:-1])) + f" and {ranks[-1]}"
        one = len(processors) == 1
        lines.append(
            f"{NODE} (rank 0): Warning: ranks {names} on {NODE} share "
            f"processor{'' if one else 's'} {ranges(processors)}: together their "
            f"threads take turns on {'it' if one else 'them'}, and the together "
            "phase's figures are not the memory's"
        )
    return lines


# --- rank 0's printout ---------------------------------------------------------------------

NUMBER = r"\s*(-?[\d.]+|inf|nan)"
ROW = re.compile(r"^(\S+)\s+(\d+)\s+(\d+)" + NUMBER * 4 + r"  (.*)$")
STAT = re.compile(r"^(Median|Minimum|Maximum)\s" + NUMBER * 4 + r"$")
AGGREGATE = re.compile(r"^Aggregate \(MB/s\)\s" + NUMBER * 4 + r"$")
SLOW = re.compile(r"^  (\S+) \(rank (\d+)\): (.*) of the median$")


def header_lines(array_size, ranks):
    memory = 3 * 8 * array_size / 1048576
    return [
        SEPARATOR,
        "KORVEX version $Revision: 5.8 $",
        SEPARATOR,
        "This system uses 8 bytes per DOUBLE PRECISION word.",
        SEPARATOR,
        f"Array size = {array_size}, Offset = 0",
        f"Total memory required = {memory:.1f} MB.",
        "Each test is run 40 times, but only",
        "the *best* time for each is used.",
        SEPARATOR,
        f"Ranks = {ranks}, one thread team each",
        SEPARATOR,
    ]


def parse(out, array_size, ranks):
    lines = out.splitlines()
    head = header_lines(array_size, ranks)
    require(lines[: len(head)] == head, "header differs:\n" + "\n".join(lines[: len(head)]))
    report = {"rows": [], "stats": {}, "slow": {}, "aggregate": None, "summary": []}
    section = None
    for line in lines[len(head) :]:
        if line.startswith("Alone:"):
            section = "rows"
        elif line.startswith("Slow nodes"):
            section = "slow"
            require(
                re.fullmatch(r"Slow nodes \(below 0\.90 of the median\):( none)?", line),
                f"slow heading: {line!r}",
            )
        elif line.startswith("Together:"):
            section = "aggregate"
        elif line == SEPARATOR:
            section = "summary" if report["aggregate"] is not None else None
        elif section == "rows" and ROW.match(line):
            m = ROW.match(line)
            report["rows"].append(
                {
                    "node": m[1],
                    "rank": int(m[2]),
                    "threads": int(m[3]),
                    "rates": [float(x) for x in m.groups()[3:7]],
                    "validation": m[8],
                }
            )
        elif STAT.match(line):
            m = STAT.match(line)
            report["stats"][m[1]] = [float(x) for x in m.groups()[1:]]
        elif section == "slow":
            m = SLOW.match(line)
            require(m, f"slow line: {line!r}")
            parts = dict(p.split(" ") for p in m[3].split(", "))
            report["slow"][int(m[2])] = {k: float(v) for k, v in parts.items()}
        elif section == "aggregate" and AGGREGATE.match(line):
            report["aggregate"] = [float(x) for x in AGGREGATE.match(line).groups()]
        elif section == "summary":
            report["summary"].append(line)
    require(lines and lines[-1] == SEPARATOR, "the printout does not end with a separator")
    return report


def check_report(report, threads):
    """What holds for every complete run: rows, spread, slow nodes and aggregate agree."""
    rows = report["rows"]
    require([r["rank"] for r in rows] == list(range(len(threads))), f"rows: {rows}")
    for row, t in zip(rows, threads):
        require(row["node"] == NODE, f"rank {row['rank']} node {row['node']!r}, not {NODE!r}")
        require(row["threads"] == t, f"rank {row['rank']}: {row['threads']} threads, not {t}")
        require(all(x > 0 for x in row["rates"]), f"rank {row['rank']} rates {row['rates']}")
    for j, kernel in enumerate(KERNELS):
        rates = [r["rates"][j] for r in rows]
        # The printed rates carry four decimals; the statistics are of the same values.
        for name, value in (
            ("Median", statistics.median(rates)),
            ("Minimum", min(rates)),
            ("Maximum", max(rates)),
        ):
            require(
                abs(report["stats"][name][j] - value) <= 1e-4,
                f"{kernel} {name} {report['stats'][name][j]}, rows give {value}",
            )
        median = report["stats"]["Median"][j]
        for r in rows:
            named = report["slow"].get(r["rank"], {}).get(kernel)
            fraction = r["rates"][j] / median
            if abs(fraction - SLOW_FRACTION) < 1e-6:
                continue  # on the boundary, the printed rounding cannot decide
            if fraction < SLOW_FRACTION:
                require(
                    named is not None and abs(named - fraction) < 1e-3,
                    f"rank {r['rank']} {kernel} at {fraction:.3f} of the median, named {named}",
                )
            else:
                require(named is None, f"rank {r['rank']} {kernel} at {fraction:.3f} named slow")
    require(
        report["aggregate"] is not None and all(x > 0 for x in report["aggregate"]),
        f"aggregate {report['aggregate']}",
    )


def read_records(path):
    """The records file as (rank, phase) -> record; every line must be one JSON object."""
    require(os.path.exists(path), f"no records file {path}")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    records = {}
    for line in lines:
        record = json.loads(line)
        records[(record["rank"], record["phase"])] = record
    require(len(records) == len(lines) == 6, f"{len(lines)} lines, {sorted(records)}")
    return records


def check_records(records, report, sets, threads, program):
    """Each rank's two records agree with its row and with where its team was placed."""
    for row in report["rows"]:
        r = row["rank"]
        for phase in ("alone", "together"):
            record = records[(r, phase)]
            require(record["node"] == NODE and record["host"] == NODE, f"{r} {phase}: {record}")
            require(
                record["program"] == os.path.basename(program) and record["schema"] == 1,
                f"{r} {phase}: program {record['program']}",
            )
            require(
                record["threads"] == threads[r] and record["processors"] == len(sets[r]),
                f"{r} {phase}: threads {record['threads']}, processors {record['processors']}",
            )
            # The default list counts down the rank's processors, as the machine numbers them.
            expected = [sets[r][len(sets[r]) - 1 - t % len(sets[r])] for t in range(threads[r])]
            require(
                record["bind"] is True and record["binding"] == expected,
                f"{r} {phase}: binding {record['binding']}, expected {expected}",
            )
        for j, kernel in enumerate(KERNELS):
            rate = records[(r, "alone")]["kernels"][kernel]["rate_mb_s"]
            require(
                f"{rate:.4f}" == f"{row['rates'][j]:.4f}",
                f"rank {r} {kernel}: record {rate}, row {row['rates'][j]}",
            )


def bound_threads(pids):
    """Per process, the processors of each thread bound to a single processor."""
    found = {}
    for pid in pids:
        tasks = task_cpus_allowed(pid)
        if tasks is None:
            return None
        found[pid] = sorted(int(cpus) for cpus in tasks.values() if re.fullmatch(r"\d+", cpus))
    return found


def on_own_processors(bound, processors):
    """Each of the rank's processors has a team thread of its own, and no thread is bound to
    a processor outside them. (A rank of one processor shows its other threads, those of
    MPI, there as well.)"""
    if len(processors) == 1:
        return set(bound) == set(processors)
    return bound == sorted(processors)


def fleet_ranks(mpirun_pid, program):
    """The live rank processes of one mpirun, by rank."""
    ranks = {}
    name = os.path.basename(program)[:15]
    for pid in processes():
        stat = stat_of(pid)
        if stat is None:
            continue
        comm, (state, ppid) = stat[0], stat[1][:2]
        if comm != name or int(ppid) != mpirun_pid or state == "Z":
            continue
        try:
            ranks[int(environment_of(pid)[b"OMPI_COMM_WORLD_RANK"])] = pid
        except (TypeError, KeyError, ValueError):  # gone (None), or no rank of MPI's
            continue
    return ranks


def alive(pid):
    stat = stat_of(pid)
    return stat is not None and stat[1][0] != "Z"


def alive_after_exit(pids):
    """Those of pids still alive LEFT_SECONDS after the job ended (sooner when none is): a
    killed rank may still be exiting when mpirun has ended, on a busy machine for a while."""
    deadline = time.monotonic() + LEFT_SECONDS
    while True:
        left = [pid for pid in pids if alive(pid)]
        if not left or time.monotonic() >= deadline:
            return left
        time.sleep(0.05)


# --- cases ----------------------------------------------------------------------------------


def running_side_by_side(args, **variables):
    """Three teams on their rank sets, started; returns once rank 0 has printed its header."""
    sets = rank_sets()
    fleet = Fleet(args.program, [(cpus, team_env(len(cpus), **variables)) for cpus in sets])
    fleet.start()
    if not fleet.wait_for_line(HEADER_END):
        fleet.kill()
        raise Failure("no header from rank 0")
    return sets, fleet


def test_run(t, args):
    records_path = os.path.join(tempfile.mkdtemp(prefix="kx-fleet-records-"), "runs.jsonl")
    sets, fleet = running_side_by_side(args, KORVEX_RESULTS=records_path)
    proc = fleet.proc
    try:
        # While the ranks run, ask the kernel where their threads may run: every team thread
        # of a rank on its own processor, together exactly the rank's processors.
        bound, ranks = None, {}
        deadline = time.monotonic() + RUN_SECONDS
        while time.monotonic() < deadline and proc.poll() is None:
            ranks = fleet_ranks(proc.pid, args.program)
            bound = bound_threads(ranks.values()) if len(ranks) == 3 else None
            if bound and all(on_own_processors(bound[ranks[r]], sets[r]) for r in range(3)):
                break
            time.sleep(0.05)
        require(
            bound and all(on_own_processors(bound[ranks[r]], sets[r]) for r in range(3)),
            f"threads bound to {bound} (ranks {ranks}), expected {sets}",
        )
        status, out, err = fleet.wait(RUN_SECONDS)
    finally:
        fleet.kill()
    require(status == 0, f"status {status}\n{err}")
    warnings = shared_warnings(sets)
    require(err.splitlines() == warnings, f"standard error:\n{err}\nexpected:\n{warnings}")
    report = parse(out, args.array_size, 3)
    check_report(report, [len(s) for s in sets])
    require(all(r["validation"] == "Solution Validates" for r in report["rows"]), "validation")
    require(report["summary"] == ["Solution Validates on every rank"], f"{report['summary']}")
    records = read_records(records_path)
    shutil.rmtree(os.path.dirname(records_path), ignore_errors=True)
    check_records(records, report, sets, [len(s) for s in sets], args.program)
    require(
        all(r["validated"] and r["validation_failure"] is None for r in records.values()),
        "records: validation",
    )
    return f"three ranks on {sets}, six records"


def test_vector(t, args):
    # KORVEX_VECTOR reaches every rank as it reaches a team build: each rank says which width
    # runs and records it; a value no build takes, or a width this processor lacks, ends the
    # job with the build's own line and status 2, before anything is measured.
    results = []
    sets = rank_sets(2)
    for asked in dict.fromkeys(WIDTHS_HERE[1:] + ["widest"]):
        width = WIDTHS_HERE[-1] if asked == "widest" else asked
        records_path = os.path.join(tempfile.mkdtemp(prefix="kx-fleet-records-"), "runs.jsonl")
        ranks = [
            (cpus, team_env(len(cpus), KORVEX_VECTOR=asked, KORVEX_RESULTS=records_path))
            for cpus in sets
        ]
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 0, f"KORVEX_VECTOR={asked}: status {status}\n{err}")
        said = [line for line in err.splitlines() if "Vector width:" in line]
        # The fleet's build is a 64-bit one, whose classic Copy is the block copy.
        line = vector_line(width, widest=asked == "widest", block_copy=True)
        require(
            sorted(said) == [f"{NODE} (rank {r}): {line}" for r in range(2)],
            f"KORVEX_VECTOR={asked}: {said}",
        )
        with open(records_path) as f:
            widths = [json.loads(x).get("vector") for x in f]
        shutil.rmtree(os.path.dirname(records_path), ignore_errors=True)
        require(widths == [width] * 4, f"KORVEX_VECTOR={asked}: records say {widths}")
        results.append(f"{asked}: {width} on both ranks")
    refused = [
        ("bogus", "Error: KORVEX_VECTOR must be classic, avx2, avx512, widest or fastest"),
        # The ranks run one width as asked: fastest's calibration is the builds' own.
        ("fastest", "Error: KORVEX_VECTOR is fastest, but this program runs one width, as asked"),
    ]
    lacking = [w for w in ("avx2", "avx512") if w not in WIDTHS_HERE]
    if lacking:
        refused.append((lacking[0], f"Error: KORVEX_VECTOR is {lacking[0]}, but "))
    for asked, message in refused:
        ranks = [(cpus, team_env(len(cpus), KORVEX_VECTOR=asked)) for cpus in sets]
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 2, f"KORVEX_VECTOR={asked}: status {status}, not 2\n{err}")
        require(
            any(line.startswith(f"{NODE} (rank ") and message in line for line in err.splitlines()),
            f"KORVEX_VECTOR={asked}: no {message!r} in\n{err}",
        )
        require("Alone:" not in out, f"KORVEX_VECTOR={asked}: the run went on\n{out}")
        results.append(f"{asked}: refused")
    return "; ".join(results)


def test_slow(t, args):
    sets = rank_sets()
    if len(sets[0]) >= 2:
        # Three disjoint sets; the last rank uses one processor of its set.
        ranks = [
            (sets[0], team_env(len(sets[0]))),
            (sets[1], team_env(len(sets[1]))),
            (sets[2], team_env(1)),
        ]
        fast = len(sets[0])
    else:
        # Too few processors for three teams side by side: the alone phase runs one rank at
        # a time, so the two full ranks may share every processor.
        ranks = [
            (ALLOWED, team_env(len(ALLOWED))),
            (ALLOWED, team_env(len(ALLOWED))),
            ([ALLOWED[0]], team_env(1)),
        ]
        fast = len(ALLOWED)
    if fast < 2:
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 0, f"status {status}\n{err}")
        report = parse(out, args.array_size, 3)
        check_report(report, [fast, fast, 1])
        # A single processor: every rank has one thread; check_report has still checked that
        # whatever lies below 0.90 of the median is named.
        return f"one processor: slow ranks {report['slow']} (no rank with fewer threads)"
    # One thread against a team is far below 0.90 of the team's rate on this project's
    # machines (0.16 to 0.64 measured). Other programs on the machine can still slow a team
    # rank below the one-thread rank in a kernel; that run says nothing about the naming, so
    # it is run again (three times at most). Every run's naming is checked all the same.
    disturbed = []
    for _ in range(3):
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 0, f"status {status}\n{err}")
        report = parse(out, args.array_size, 3)
        check_report(report, [fast, fast, 1])
        rows = report["rows"]
        if all(
            rows[2]["rates"][j] < SLOW_FRACTION * min(rows[0]["rates"][j], rows[1]["rates"][j])
            for j in range(len(KERNELS))
        ):
            require(
                set(report["slow"].get(2, {})) == set(KERNELS),
                f"the one-thread rank is not named slow in every kernel: {report['slow']}",
            )
            return (
                f"one thread against {fast}: named slow {report['slow'][2]}"
                f"{f' (runs before disturbed: {disturbed})' if disturbed else ''}"
            )
        disturbed.append([r["rates"] for r in rows])
    # Where one thread alone reaches nearly all of the machine's bandwidth (a small machine, or
    # a busy one), no rank is slow to name; the naming of each run was checked above.
    raise unittest.SkipTest(
        f"in three runs the one-thread rank was never below {SLOW_FRACTION} "
        f"of a team rank in every kernel, so no rank was slow to name: "
        f"{disturbed}"
    )


def test_validation(t, args):
    sets = rank_sets()
    workdir = tempfile.mkdtemp(prefix="kx-fleet-records-")
    records_path = os.path.join(workdir, "runs.jsonl")
    ranks = [
        (
            sets[0],
            team_env(len(sets[0]), KORVEX_RESULTS=records_path, KORVEX_FLEET_SPOIL="together"),
        ),
        (sets[1], team_env(len(sets[1]), KORVEX_FLEET_SPOIL="alone")),
        (sets[2], team_env(len(sets[2]), KORVEX_FLEET_SPOIL="alone,together")),
    ]
    status, out, err = Fleet(args.program, ranks).run()
    records = read_records(records_path)
    shutil.rmtree(workdir, ignore_errors=True)
    require(status == 1, f"status {status} with failed validations, not 1\n{out}\n{err}")
    report = parse(out, args.array_size, 3)
    check_report(report, [len(s) for s in sets])
    validation = [r["validation"] for r in report["rows"]]
    require(
        validation
        == [
            "Failed Validation on array a[] (together)",
            "Failed Validation on array a[] (alone)",
            "Failed Validation on array a[] (alone and together)",
        ],
        f"rows: {validation}",
    )
    details = [
        r"Failed Validation on array a\[\]",
        r"        Expected  : \d+\.\d{6} ",
        r"        Observed  : \d+\.\d{6} ",
    ]
    expected = ["Failed Validation on 3 of 3 ranks"]
    for r, phase in ((0, "together"), (1, "alone"), (2, "alone"), (2, "together")):
        expected += [re.escape(f"{NODE} (rank {r}), {phase}:")] + details
    summary = report["summary"]
    require(
        len(summary) == len(expected)
        and all(re.fullmatch(e, line) for e, line in zip(expected, summary)),
        "summary:\n" + "\n".join(summary),
    )
    # The records say the same: a failed phase names its array.
    failed = {(0, "together"), (1, "alone"), (2, "alone"), (2, "together")}
    for key, record in records.items():
        if key in failed:
            require(
                record["validated"] is False and record["validation_failure"]["array"] == "a",
                f"record {key}: {record['validated']} {record['validation_failure']}",
            )
        else:
            require(record["validated"] is True, f"record {key} does not validate")
    return f"status {status}, records agree"


STARTUP_ERRORS = [
    # (variables of rank 1, its message)
    ({"MP_BLIST": "0,x"}, "Error: MP_BLIST value is invalid"),
    ({"OMP_NUM_THREADS": "65"}, "Error: OMP_NUM_THREADS or NCPUS value (65) is invalid"),
]


def test_startup(t, args):
    sets = rank_sets()
    results = []
    for variables, message in STARTUP_ERRORS:
        ranks = [(cpus, team_env(len(cpus))) for cpus in sets]
        ranks[1][1].update(variables)
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 127, f"{variables}: status {status}, not 127\n{err}")
        require(
            f"{NODE} (rank 1): {message}" in err.splitlines(),
            f"{variables}: no '{NODE} (rank 1): {message}' in\n{err}",
        )
        require("Alone:" not in out, f"{variables}: the run went on:\n{out}")
        results.append(f"{variables}: 127")

    # Processor numbers count the rank's own processors: one thread more than the rank has
    # names a processor it was not given, and only that thread's binding fails; the records
    # say where each thread runs, null for that one.
    directory = tempfile.mkdtemp(prefix="kx-fleet-records-")
    try:
        records_path = os.path.join(directory, "runs.jsonl")
        ranks = [(cpus, team_env(len(cpus), KORVEX_RESULTS=records_path)) for cpus in sets]
        extra = len(sets[2])
        ranks[2] = (
            sets[2],
            team_env(
                extra + 1,
                MP_BLIST=",".join(map(str, range(extra + 1))),
                MP_WARN="no",
                KORVEX_RESULTS=records_path,
            ),
        )
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 0, f"status {status}\n{err}")
        expected = f"{NODE} (rank 2): {extra}: SetThreadAffinityMask failed ({1 << extra:x})"
        lines = sorted([expected] + shared_warnings(sets))
        require(sorted(err.splitlines()) == lines, f"standard error {err!r}, expected {lines!r}")
        check_report(parse(out, args.array_size, 3), [len(sets[0]), len(sets[1]), extra + 1])
        records = read_records(records_path)
        for phase in ("alone", "together"):
            binding = records[(2, phase)]["binding"]
            require(
                binding == sets[2] + [None],
                f"rank 2 {phase}: binding {binding}, expected {sets[2] + [None]}",
            )
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    results.append("binding outside the rank's processors: its message, null in the records")

    # Records that cannot be written: the printout complete, then rank 0's message, status 3.
    missing = os.path.join(tempfile.gettempdir(), f"kx-fleet-no-such-dir-{os.getpid()}", "r.jsonl")
    ranks = [(cpus, team_env(len(cpus), KORVEX_RESULTS=missing)) for cpus in sets]
    status, out, err = Fleet(args.program, ranks).run()
    require(status == 3, f"unwritable records: status {status}, not 3\n{err}")
    report = parse(out, args.array_size, 3)
    require(report["summary"] == ["Solution Validates on every rank"], f"{report['summary']}")
    message = (
        f"{NODE} (rank 0): Error: the results record could not be written to {missing}: "
        "No such file or directory"
    )
    require(message in err.splitlines(), f"no {message!r} in\n{err}")
    require(not os.path.exists(os.path.dirname(missing)), "the records directory was made")
    results.append("unwritable records: 3")

    # A file size limit on rank 0 (as prlimit sets it, SIGXFSZ as the system leaves it) that
    # lets only part of the records in: the message, status 3, and the file as it was. The
    # file is large and sparse: the limit must leave room for Open MPI's shared memory.
    directory = tempfile.mkdtemp(prefix="kx-fleet-records-")
    try:
        path = os.path.join(directory, "runs.jsonl")
        limit = 64 << 20
        earlier = b'{"schema": 1, "a line": "of an earlier run"}\n'
        with open(path, "wb") as f:
            f.truncate(limit - 100 - len(earlier))
            f.seek(0, os.SEEK_END)
            f.write(earlier)
        ranks = [(cpus, team_env(len(cpus), KORVEX_RESULTS=path)) for cpus in sets]
        status, out, err = FileLimitOnRank0(args.program, ranks, limit).run()
        require(status == 3, f"records past the file size limit: status {status}, not 3\n{err}")
        message = (
            f"{NODE} (rank 0): Error: the results record could not be written to "
            f"{path}: File too large"
        )
        require(message in err.splitlines(), f"no {message!r} in\n{err}")
        with open(path, "rb") as f:
            f.seek(-len(earlier), os.SEEK_END)
            tail = f.read()
        size = os.path.getsize(path)
        require(
            size == limit - 100 and tail == earlier,
            f"the file changed: {size} bytes, not {limit - 100}, ending {tail!r}",
        )
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    results.append("records past a file size limit: 3, the file as it was")

    # Another process holds the records file's lock and keeps it: rank 0 says so after its
    # bounded wait, and the job ends with 3, though the phases' bound is shorter than that
    # wait; no rank is blamed for it.
    directory = tempfile.mkdtemp(prefix="kx-fleet-records-")
    holder = None
    try:
        path = os.path.join(directory, "runs.jsonl")
        with open(path, "wb") as f:
            f.write(b'{"schema": 1, "a line": "of an earlier run"}\n')
        holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, path], stdout=subprocess.PIPE)
        require(holder.stdout.readline() == b"held\n", "the lock holder did not start")
        ranks = [(cpus, team_env(len(cpus), KORVEX_RESULTS=path)) for cpus in sets]
        status, out, err = Fleet(args.program, ranks, args=["--phase-timeout", "10"]).run()
        message = (
            f"{NODE} (rank 0): Error: the results record could not be written to {path}: "
            "another process holds its lock (waited 30 s)"
        )
        require(status == 3 and message in err.splitlines(), f"a held lock: status {status}\n{err}")
        require(not not_reached_lines(err), f"a held lock blamed a rank:\n{err}")
    finally:
        if holder is not None:
            holder.kill()
            holder.wait()
        shutil.rmtree(directory, ignore_errors=True)
    results.append("a held lock on the records: 3, named")
    return "; ".join(results)


LOCK_HOLDER = """
import fcntl, sys, time
f = open(sys.argv[1], "a")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(600)
"""


def test_killed(t, args):
    _, fleet = running_side_by_side(args)
    proc = fleet.proc
    try:
        # The last rank waits for the others' turns: it is alive, in the middle of the run.
        deadline = time.monotonic() + RUN_SECONDS
        ranks = {}
        while len(ranks) < 3 and time.monotonic() < deadline:
            ranks = fleet_ranks(proc.pid, args.program)
            time.sleep(0.05)
        require(len(ranks) == 3, f"rank processes: {ranks}")
        os.kill(ranks[2], signal.SIGKILL)
        killed_at = time.monotonic()
        status, out, err = fleet.wait(ENDED_SECONDS)
        ended = time.monotonic() - killed_at
        left = alive_after_exit(ranks.values())
        require(not left, f"ranks still running {LEFT_SECONDS} s after the job ended: {left}")
        require(status != 0, f"status 0 after a rank was killed\n{out}")
        require("Solution Validates on every rank" not in out, f"the run completed:\n{out}")
    finally:
        fleet.kill()
    return f"status {status}, ended {ended:.1f} s after the kill"


# (rank stopped, where, the end it did not reach, the rank that speaks): every place where a
# rank may stop, and the lowest rank left speaks (rank 1 when rank 0 is the one stopped).
STOPS = [
    (1, "set-up", "the end of its set-up", 0),
    (1, "turn", "the end of its turn in the alone phase", 0),
    (2, "waiting", "the end of rank 0's turn in the alone phase", 0),
    (0, "together", "the end of the together phase", 1),
    (2, "end", "the end of the run", 0),
]
NOT_REACHED = re.compile(
    r"^(\S+) \(rank (\d+)\): Error: (\S+) \(rank (\d+)\) did not reach " r"(.*) within ([\d.]+) s$"
)


def run_stopped(args, stopped, point, extra_args=()):
    """Three ranks side by side, one of them stopping itself at `point`; returns status,
    output, error and the processes of the job left after mpirun ended."""
    sets = rank_sets()
    ranks = [(cpus, team_env(len(cpus))) for cpus in sets]
    ranks[stopped][1]["KORVEX_FLEET_STOP"] = point
    fleet = Fleet(args.program, ranks, args=extra_args)
    fleet.start()
    try:
        status, out, err = fleet.wait(RUN_SECONDS)
        return status, out, err, fleet.left_running()
    finally:
        fleet.kill()


def not_reached_lines(err):
    return [
        NOT_REACHED.match(line).groups() for line in err.splitlines() if NOT_REACHED.match(line)
    ]


def test_stopped(t, args):
    timeout = ["--phase-timeout", str(STOP_TIMEOUT)]
    results = []
    # From outside, as a node freezes: rank 2 once rank 0's header is out. Rank 0's team of
    # one thread makes the first turn the longest, so rank 2 is most likely waiting then; it
    # is named wherever it stopped.
    sets = rank_sets()
    ranks = [(sets[0], team_env(1))] + [(cpus, team_env(len(cpus))) for cpus in sets[1:]]
    fleet = Fleet(args.program, ranks, args=timeout)
    fleet.start()
    try:
        require(fleet.wait_for_line(HEADER_END), "no header from rank 0")
        pids, deadline = {}, time.monotonic() + RUN_SECONDS
        while len(pids) < 3 and time.monotonic() < deadline:
            pids = fleet_ranks(fleet.proc.pid, args.program)
        require(len(pids) == 3, f"rank processes: {pids}")
        os.kill(pids[2], signal.SIGSTOP)
        status, out, err = fleet.wait(RUN_SECONDS)
        left = fleet.left_running()
    finally:
        fleet.kill()
    named = not_reached_lines(err)
    require(status == 4, f"rank 2 stopped from outside: status {status}, not 4\n{out}\n{err}")
    require([(n[2], n[3]) for n in named] == [(NODE, "2")], f"named {named}\n{err}")
    require(not left, f"rank 2 stopped from outside: processes left running: {left}")
    results.append(f"from outside: rank 2 named ({named[0][4]})")
    for stopped, point, end, speaker in STOPS:
        status, out, err, left = run_stopped(args, stopped, point, timeout)
        where = f"rank {stopped} stopped at {point}"
        require(status == 4, f"{where}: status {status}, not 4\n{out}\n{err}")
        named = not_reached_lines(err)
        expected = [(NODE, str(speaker), NODE, str(stopped), end, f"{STOP_TIMEOUT:.1f}")]
        require(named == expected, f"{where}: named {named}, expected {expected}\n{err}")
        require("Solution Validates on every rank" not in out, f"{where}: the run completed")
        require(not left, f"{where}: processes left running: {left}")
        results.append(f"{point}: rank {stopped} named by rank {speaker}")

    # Stopped after the last step: MPI_Finalize holds the others, who end after the bound.
    status, out, err, left = run_stopped(args, 1, "finalize", timeout)
    line = re.compile(
        rf"^{re.escape(NODE)} \(rank ([02])\): Error: a rank did not reach the "
        rf"end of MPI \(MPI_Finalize\) within {STOP_TIMEOUT}\.0 s$"
    )
    said = [line.match(x) for x in err.splitlines() if line.match(x)]
    require(status == 4 and said, f"stopped before MPI's end: status {status}\n{err}")
    require("Solution Validates on every rank" in out.splitlines(), f"the report:\n{out}")
    require(not left, f"stopped before MPI's end: processes left running: {left}")
    results.append(f"finalize: said by ranks {sorted(m[1] for m in said)}")
    return "; ".join(results)


def test_stopped_default(t, args):
    status, out, err, left = run_stopped(args, 2, "waiting")
    require(status == 4, f"status {status}, not 4\n{err}")
    named = not_reached_lines(err)
    require(
        len(named) == 1
        and named[0][:5] == (NODE, "0", NODE, "2", "the end of rank 0's turn in the alone phase"),
        f"named {named}\n{err}",
    )
    # The bound comes from rank 0's pass: ten times what it predicts, plus the margin.
    require(float(named[0][5]) >= 30.0, f"bound {named[0][5]} s, below the 30 s margin")
    require(not left, f"processes left running: {left}")
    return f"rank 2 named after the bound of {named[0][5]} s"


def alone_command(args, arguments):
    """The program on its own, without mpirun (a singleton MPI job of one rank)."""
    env = base_env()
    env.update(team_env(min(2, len(ALLOWED))))
    return [args.program] + list(arguments), env


# What a command line that asks for the version prints in place of a line said.
VERSION = "version"
# (arguments of rank 0, of rank 1, status, the line said, None for the usage or VERSION for
# the version, speaker)
COMMAND_LINES = [
    (["--help"], ["--help"], 0, None, 0),
    (["-h"], [], 0, None, 0),
    (["--version"], ["--version"], 0, VERSION, 0),
    ([], ["-V"], 0, VERSION, 1),
    (["--version"], ["--help"], 0, VERSION, 0),
    (
        ["--bogus"],
        ["--bogus"],
        2,
        "Error: unknown argument '--bogus' (--help lists the options)",
        0,
    ),
    (
        [],
        ["--phase-timeout", "0"],
        2,
        "Error: --phase-timeout needs a number of seconds from 1 to 604800 in decimal digits, "
        "not '0'",
        1,
    ),
    (["--help"], ["extra"], 2, "Error: unknown argument 'extra' (--help lists the options)", 1),
    (["--phase-timeout"], [], 2, "Error: --phase-timeout needs a number of seconds", 0),
]

ALONE_COMMAND_LINES = [
    (["--help"], 0, None),
    (["--version"], 0, VERSION),
    (["--bogus", "--help"], 2, "Error: unknown argument '--bogus' (--help lists the options)"),
    (
        ["--phase-timeout=x"],
        2,
        "Error: --phase-timeout needs a number of seconds from 1 to 604800 in decimal digits, "
        "not 'x'",
    ),
]


def alone_voice(line):
    """A message of a job of one rank (run without mpirun): it speaks as korvex-fleet, with
    "Error: X" as "korvex-fleet: X"."""
    return "korvex-fleet: " + (line[len("Error: ") :] if line.startswith("Error: ") else line)


def check_command_line(what, status, out, err, expected_status, line, speaker, answers):
    """answers: what the usage starts with, and the version line. speaker: the rank whose node
    prefixes the message, None for a job of one rank."""
    usage_start, version = answers
    require(status == expected_status, f"{what}: status {status}, not {expected_status}\n{err}")
    require("KORVEX version" not in out, f"{what}: the benchmark ran:\n{out}")
    errors = [x for x in err.splitlines() if "Error:" in x or x.startswith("korvex-fleet: ")]
    if line is VERSION:
        require(out == version, f"{what}: version {out!r}, not {version!r}")
        require(errors == [], f"{what}: {errors}")
    elif line is None:
        require(out.startswith(usage_start) and out.count("Usage:") == 1, f"{what}: usage {out!r}")
        require(errors == [], f"{what}: {errors}")
    else:
        expected = alone_voice(line) if speaker is None else f"{NODE} (rank {speaker}): {line}"
        require(out == "", f"{what}: standard output {out!r}")
        require(errors == [expected], f"{what}: {errors}")


def test_arguments(t, args):
    name = os.path.basename(args.program)
    answers = (
        f"Usage: {name} [--phase-timeout SECONDS] [--help] [--version]\n",
        f"{name} {args.version}\n",
    )
    sets = rank_sets(2)
    for first, second, expected_status, line, speaker in COMMAND_LINES:
        ranks = [(sets[0], team_env(1), first), (sets[1], team_env(1), second)]
        status, out, err = Fleet(args.program, ranks).run()
        check_command_line(
            f"{first} : {second}", status, out, err, expected_status, line, speaker, answers
        )
    # Without mpirun.
    for first, expected_status, line in ALONE_COMMAND_LINES:
        command, env = alone_command(args, first)
        status, out, err = Fleet(args.program, []).run(command=command, env=env)
        check_command_line(f"alone {first}", status, out, err, expected_status, line, None, answers)
    return f"{len(COMMAND_LINES)} command lines under mpirun, {len(ALONE_COMMAND_LINES)} " "without"


def test_report(t, args):
    workdir = tempfile.mkdtemp(prefix="kx-fleet-records-")
    records_path = os.path.join(workdir, "runs.jsonl")
    try:
        results = []
        for arguments, what, records, output in (
            ([], "report", 2, "full"),
            (["--help"], "usage", 0, "full"),
            (["--version"], "version", 0, "full"),
            ([], "report", 2, "pipe"),
        ):
            command, env = alone_command(args, arguments)
            env["KORVEX_RESULTS"] = records_path
            if os.path.exists(records_path):
                os.remove(records_path)
            if output == "full":
                stdout, reason = "/dev/full", "No space left on device"
            else:  # a pipe whose reader has gone
                reader, stdout = os.pipe()
                os.close(reader)
                reason = "Broken pipe"
            status, _, err = Fleet(args.program, []).run(command=command, env=env, stdout=stdout)
            message = alone_voice(f"Error: the {what} could not be written: {reason}")
            require(status == 2, f"{what} to {output}: status {status}, not 2\n{err}")
            require(message in err.splitlines(), f"no {message!r} in\n{err}")
            # The figures are right all the same: the records are written, as by the builds.
            lines = open(records_path).read().splitlines() if os.path.exists(records_path) else []
            require(len(lines) == records, f"{what}: {len(lines)} record lines, not {records}")
            results.append(f"{what} to {output}: 2")
        return ", ".join(results)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def test_shared(t, args):
    results = []
    # Every rank given every processor, one thread each bound by the default list (as with
    # --bind-to none): all three on the last processor.
    ranks = [(ALLOWED, team_env(1)) for _ in range(3)]
    status, out, err = Fleet(args.program, ranks).run()
    require(status == 0, f"status {status}\n{err}")
    expected = shared_warnings([[ALLOWED[-1]]] * 3)
    require(err.splitlines() == expected, f"standard error:\n{err}\nexpected:\n{expected}")
    check_report(parse(out, args.array_size, 3), [1, 1, 1])
    results.append(f"three on processor {ALLOWED[-1]}: warned")

    # Two teams given the same processors, each bound to one of its own: the teams' threads,
    # not the launcher's sets, decide.
    if len(ALLOWED) >= 2:
        both = ALLOWED[:2]
        ranks = [(both, team_env(1, MP_BLIST="0")), (both, team_env(1, MP_BLIST="1"))]
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 0, f"status {status}\n{err}")
        require(err == "", f"disjoint teams on one set: standard error:\n{err}")
        results.append(f"two teams on {both}, MP_BLIST 0 and 1: no warning")
    return "; ".join(results)


def test_builds(t, args):
    require(args.other_program, "--other-program is needed")
    sets = rank_sets()
    ranks = [
        (sets[0], team_env(len(sets[0]))),
        (sets[1], team_env(len(sets[1])), [], args.other_program),
        (sets[2], team_env(len(sets[2]))),
    ]
    status, out, err = Fleet(args.program, ranks).run()
    require(status == 5, f"status {status}, not 5\n{out}\n{err}")
    require(out == "", f"standard output (nothing may run):\n{out}")
    expected = (
        f"{NODE} (rank 0): Error: the ranks run different builds: {NODE} (rank 0) has "
        f"arrays of {args.array_size} elements (offset 0) and 40 trials, {NODE} (rank 1) "
        "arrays of 40000000 elements (offset 0) and 40 trials (1 of 3 ranks differ from "
        "rank 0); start the same korvex-fleet on every rank"
    )
    errors = [x for x in err.splitlines() if "Error:" in x]
    require(errors == [expected], f"errors {errors}, expected {expected!r}")
    return "refused, status 5"


class FleetTest(CaseTest):
    def run_case(self, case):
        if shutil.which("mpirun") is None:
            self.skipTest("mpirun not found: install openmpi-bin (scripts/install-deps.sh native)")
        print(f"{self.args.case}: {case(self, self.args)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--array-size", type=int, required=True)
    parser.add_argument("--other-program", help="a fleet build of other arrays (case builds)")
    parser.add_argument("--version", required=True, help="the project's version")
    return run_case_driver(FleetTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
