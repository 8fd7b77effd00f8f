#!/usr/bin/env python3
"""korvex-fleet on one machine: a simulated fleet of three ranks under mpirun.

Each rank gets its own processors through a rank file, taken from the processors this test
may use (so `taskset -c 0,1 ctest ...` is obeyed): three disjoint sets where there are at
least three processors, otherwise single processors shared round robin (oversubscribed).
Every mpirun runs with a time-out, in a session of its own that is killed on the way out,
so that no case can hang or leave a rank behind.

  fleet_test.py --program PATH --case CASE --array-size N

Cases:
  run          three teams side by side: the rows, the spread over the ranks, the slow
               nodes as the rows make them, the aggregate, every thread of every rank
               bound within its rank's processors (asked of the kernel), the six records
               (KORVEX_RESULTS) against the rows and the placement, status 0
  slow         one rank given fewer threads than the others is named slow
  validation   a rank whose validation fails alone, another whose validation fails together:
               both reported in the printout and the records, the others validate, status 1
  startup      a start-up error on one rank (two variables, a table): its message with its
               node, status 127, no table; a binding outside the rank's processors: that
               thread's message with the node, the run goes on, and its records give null
               for that thread; a records file that cannot be written, and one that rank 0
               may write only part of (a file size limit): the printout complete, rank 0's
               message, status 3, the file as it was
  killed       a rank killed in the middle of the run: the job ends, none of its ranks is
               left running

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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (DriverTest, Failure, TEAM_VARIABLES, require, run_tests,  # noqa: E402
                         task_cpus_allowed)

SEPARATOR = "-" * 61
KERNELS = ("Copy", "Scale", "Add", "Triad")
SLOW_FRACTION = 0.90
CLEARED_VARIABLES = TEAM_VARIABLES + ("KORVEX_FLEET_SPOIL", "KORVEX_RESULTS")
RUN_SECONDS = 300     # the longest a run may take before the case fails
ENDED_SECONDS = 120   # the longest a job may take to end after one of its ranks was killed

ALLOWED = sorted(os.sched_getaffinity(0))
NODE = socket.gethostname()


def rank_sets(ranks=3):
    """Disjoint processor sets of equal size, or single processors round robin."""
    n = len(ALLOWED)
    if n >= ranks:
        per = n // ranks
        return [ALLOWED[i * per:(i + 1) * per] for i in range(ranks)]
    return [[ALLOWED[i % n]] for i in range(ranks)]


def base_env():
    env = {k: v for k, v in os.environ.items()
           if k not in CLEARED_VARIABLES and not k.startswith(("OMP_", "GOMP_"))}
    if os.geteuid() == 0:  # mpirun refuses root unless both are set
        env["OMPI_ALLOW_RUN_AS_ROOT"] = "1"
        env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1"
    return env


class Fleet:
    """One mpirun: a rank file and one application context per rank."""

    def __init__(self, program, ranks):
        # ranks: list of (processors, {variable: value}) in rank order
        self.program, self.ranks = program, ranks
        self.dir = tempfile.mkdtemp(prefix="kx-fleet-")
        self.rankfile = os.path.join(self.dir, "rankfile")
        with open(self.rankfile, "w") as f:
            for r, (cpus, _) in enumerate(ranks):
                f.write(f"rank {r}={NODE} slot={','.join(map(str, cpus))}\n")

    def command(self):
        cmd = ["mpirun", "--oversubscribe", "--rankfile", self.rankfile,
               "--mca", "rmaps_rank_file_physical", "1", "--mca", "btl", "self,vader"]
        for r, (_, env) in enumerate(self.ranks):
            if r:
                cmd.append(":")
            cmd += ["-np", "1"]
            for k, v in env.items():
                cmd += ["-x", f"{k}={v}"]
            cmd.append(self.program)
        return cmd

    def start(self):
        """Starts mpirun with its standard output and error going to files of its own."""
        self.out_path = os.path.join(self.dir, "stdout")
        self.err_path = os.path.join(self.dir, "stderr")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(self.command(), env=base_env(),
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)
        return self.proc

    def output(self):
        with open(self.out_path, errors="replace") as out, \
             open(self.err_path, errors="replace") as err:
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

    def run(self):
        self.start()
        try:
            return self.wait(RUN_SECONDS)
        finally:
            self.kill()

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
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


# --- rank 0's printout ---------------------------------------------------------------------

NUMBER = r"\s*(-?[\d.]+|inf|nan)"
ROW = re.compile(r"^(\S+)\s+(\d+)\s+(\d+)" + NUMBER * 4 + r"  (.*)$")
STAT = re.compile(r"^(Median|Minimum|Maximum)\s" + NUMBER * 4 + r"$")
AGGREGATE = re.compile(r"^Aggregate \(MB/s\)\s" + NUMBER * 4 + r"$")
SLOW = re.compile(r"^  (\S+) \(rank (\d+)\): (.*) of the median$")


def header_lines(array_size, ranks):
    memory = 3 * 8 * array_size / 1048576
    return [SEPARATOR, "KORVEX version $Revision: 5.8 $", SEPARATOR,
            "This system uses 8 bytes per DOUBLE PRECISION word.", SEPARATOR,
            f"Array size = {array_size}, Offset = 0", f"Total memory required = {memory:.1f} MB.",
            "Each test is run 40 times, but only", "the *best* time for each is used.",
            SEPARATOR, f"Ranks = {ranks}, one thread team each", SEPARATOR]


def parse(out, array_size, ranks):
    lines = out.splitlines()
    head = header_lines(array_size, ranks)
    require(lines[:len(head)] == head, "header differs:\n" + "\n".join(lines[:len(head)]))
    report = {"rows": [], "stats": {}, "slow": {}, "aggregate": None, "summary": []}
    section = None
    for line in lines[len(head):]:
        if line.startswith("Alone:"):
            section = "rows"
        elif line.startswith("Slow nodes"):
            section = "slow"
            require(re.fullmatch(r"Slow nodes \(below 0\.90 of the median\):( none)?", line),
                    f"slow heading: {line!r}")
        elif line.startswith("Together:"):
            section = "aggregate"
        elif line == SEPARATOR:
            section = "summary" if report["aggregate"] is not None else None
        elif section == "rows" and ROW.match(line):
            m = ROW.match(line)
            report["rows"].append({"node": m[1], "rank": int(m[2]), "threads": int(m[3]),
                                   "rates": [float(x) for x in m.groups()[3:7]],
                                   "validation": m[8]})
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
        for name, value in (("Median", statistics.median(rates)), ("Minimum", min(rates)),
                            ("Maximum", max(rates))):
            require(abs(report["stats"][name][j] - value) <= 1e-4,
                    f"{kernel} {name} {report['stats'][name][j]}, rows give {value}")
        median = report["stats"]["Median"][j]
        for r in rows:
            named = report["slow"].get(r["rank"], {}).get(kernel)
            fraction = r["rates"][j] / median
            if abs(fraction - SLOW_FRACTION) < 1e-6:
                continue  # on the boundary, the printed rounding cannot decide
            if fraction < SLOW_FRACTION:
                require(named is not None and abs(named - fraction) < 1e-3,
                        f"rank {r['rank']} {kernel} at {fraction:.3f} of the median, named {named}")
            else:
                require(named is None, f"rank {r['rank']} {kernel} at {fraction:.3f} named slow")
    require(report["aggregate"] is not None and all(x > 0 for x in report["aggregate"]),
            f"aggregate {report['aggregate']}")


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
            require(record["program"] == os.path.basename(program) and record["schema"] == 1,
                    f"{r} {phase}: program {record['program']}")
            require(record["threads"] == threads[r] and record["processors"] == len(sets[r]),
                    f"{r} {phase}: threads {record['threads']}, processors {record['processors']}")
            # The default list counts down the rank's processors, as the machine numbers them.
            expected = [sets[r][len(sets[r]) - 1 - t % len(sets[r])] for t in range(threads[r])]
            require(record["bind"] is True and record["binding"] == expected,
                    f"{r} {phase}: binding {record['binding']}, expected {expected}")
        for j, kernel in enumerate(KERNELS):
            rate = records[(r, "alone")]["kernels"][kernel]["rate_mb_s"]
            require(f"{rate:.4f}" == f"{row['rates'][j]:.4f}",
                    f"rank {r} {kernel}: record {rate}, row {row['rates'][j]}")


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
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
            if comm != name or int(ppid) != mpirun_pid or state == "Z":
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
            ranks[int(env[b"OMPI_COMM_WORLD_RANK"])] = int(pid)
        except (FileNotFoundError, ProcessLookupError, KeyError, ValueError):
            continue
    return ranks


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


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


def case_run(args):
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
        require(bound and all(on_own_processors(bound[ranks[r]], sets[r]) for r in range(3)),
                f"threads bound to {bound} (ranks {ranks}), expected {sets}")
        status, out, err = fleet.wait(RUN_SECONDS)
    finally:
        fleet.kill()
    require(status == 0, f"status {status}\n{err}")
    require(err == "", f"standard error:\n{err}")
    report = parse(out, args.array_size, 3)
    check_report(report, [len(s) for s in sets])
    require(all(r["validation"] == "Solution Validates" for r in report["rows"]), "validation")
    require(report["summary"] == ["Solution Validates on every rank"], f"{report['summary']}")
    records = read_records(records_path)
    shutil.rmtree(os.path.dirname(records_path), ignore_errors=True)
    check_records(records, report, sets, [len(s) for s in sets], args.program)
    require(all(r["validated"] and r["validation_failure"] is None for r in records.values()),
            "records: validation")
    return f"three ranks on {sets}, six records"


def case_slow(args):
    sets = rank_sets()
    if len(sets[0]) >= 2:
        # Three disjoint sets; the last rank uses one processor of its set.
        ranks = [(sets[0], team_env(len(sets[0]))), (sets[1], team_env(len(sets[1]))),
                 (sets[2], team_env(1))]
        fast = len(sets[0])
    else:
        # Too few processors for three teams side by side: the alone phase runs one rank at
        # a time, so the two full ranks may share every processor.
        ranks = [(ALLOWED, team_env(len(ALLOWED))), (ALLOWED, team_env(len(ALLOWED))),
                 ([ALLOWED[0]], team_env(1))]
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
        if all(rows[2]["rates"][j] < SLOW_FRACTION * min(rows[0]["rates"][j], rows[1]["rates"][j])
               for j in range(len(KERNELS))):
            require(set(report["slow"].get(2, {})) == set(KERNELS),
                    f"the one-thread rank is not named slow in every kernel: {report['slow']}")
            return (f"one thread against {fast}: named slow {report['slow'][2]}"
                    f"{f' (runs before disturbed: {disturbed})' if disturbed else ''}")
        disturbed.append([r["rates"] for r in rows])
    # Where one thread alone reaches nearly all of the machine's bandwidth (a small machine, or
    # a busy one), no rank is slow to name; the naming of each run was checked above.
    raise unittest.SkipTest(f"in three runs the one-thread rank was never below {SLOW_FRACTION} "
                            f"of a team rank in every kernel, so no rank was slow to name: "
                            f"{disturbed}")


def case_validation(args):
    sets = rank_sets()
    workdir = tempfile.mkdtemp(prefix="kx-fleet-records-")
    records_path = os.path.join(workdir, "runs.jsonl")
    ranks = [(sets[0], team_env(len(sets[0]), KORVEX_RESULTS=records_path)),
             (sets[1], team_env(len(sets[1]), KORVEX_FLEET_SPOIL="alone")),
             (sets[2], team_env(len(sets[2]), KORVEX_FLEET_SPOIL="together"))]
    status, out, err = Fleet(args.program, ranks).run()
    records = read_records(records_path)
    shutil.rmtree(workdir, ignore_errors=True)
    require(status == 1, f"status {status} with failed validations, not 1\n{out}\n{err}")
    report = parse(out, args.array_size, 3)
    check_report(report, [len(s) for s in sets])
    validation = [r["validation"] for r in report["rows"]]
    require(validation == ["Solution Validates", "Failed Validation on array a[] (alone)",
                           "Failed Validation on array a[] (together)"], f"rows: {validation}")
    details = [r"Failed Validation on array a\[\]", r"        Expected  : \d+\.\d{6} ",
               r"        Observed  : \d+\.\d{6} "]
    expected = (["Failed Validation on 2 of 3 ranks", re.escape(f"{NODE} (rank 1), alone:")] +
                details + [re.escape(f"{NODE} (rank 2), together:")] + details)
    summary = report["summary"]
    require(len(summary) == len(expected) and
            all(re.fullmatch(e, line) for e, line in zip(expected, summary)),
            "summary:\n" + "\n".join(summary))
    # The records say the same: a failed phase names its array.
    failed = {(1, "alone"), (2, "together")}
    for key, record in records.items():
        if key in failed:
            require(record["validated"] is False and record["validation_failure"]["array"] == "a",
                    f"record {key}: {record['validated']} {record['validation_failure']}")
        else:
            require(record["validated"] is True, f"record {key} does not validate")
    return f"status {status}, records agree"


STARTUP_ERRORS = [
    # (variables of rank 1, its message)
    ({"MP_BLIST": "0,x"}, "Error: MP_BLIST value is invalid"),
    ({"OMP_NUM_THREADS": "65"}, "Error: OMP_NUM_THREADS or NCPUS value (65) is invalid"),
]


def case_startup(args):
    sets = rank_sets()
    results = []
    for variables, message in STARTUP_ERRORS:
        ranks = [(cpus, team_env(len(cpus))) for cpus in sets]
        ranks[1][1].update(variables)
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 127, f"{variables}: status {status}, not 127\n{err}")
        require(f"{NODE} (rank 1): {message}" in err.splitlines(),
                f"{variables}: no '{NODE} (rank 1): {message}' in\n{err}")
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
        ranks[2] = (sets[2], team_env(extra + 1, MP_BLIST=",".join(map(str, range(extra + 1))),
                                      MP_WARN="no", KORVEX_RESULTS=records_path))
        status, out, err = Fleet(args.program, ranks).run()
        require(status == 0, f"status {status}\n{err}")
        expected = f"{NODE} (rank 2): {extra}: SetThreadAffinityMask failed ({1 << extra:x})"
        require(err.splitlines() == [expected], f"standard error {err!r}, expected {expected!r}")
        check_report(parse(out, args.array_size, 3), [len(sets[0]), len(sets[1]), extra + 1])
        records = read_records(records_path)
        for phase in ("alone", "together"):
            binding = records[(2, phase)]["binding"]
            require(binding == sets[2] + [None],
                    f"rank 2 {phase}: binding {binding}, expected {sets[2] + [None]}")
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
    message = (f"{NODE} (rank 0): Error: the results record could not be written to {missing}: "
               "No such file or directory")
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
        message = (f"{NODE} (rank 0): Error: the results record could not be written to "
                   f"{path}: File too large")
        require(message in err.splitlines(), f"no {message!r} in\n{err}")
        with open(path, "rb") as f:
            f.seek(-len(earlier), os.SEEK_END)
            tail = f.read()
        size = os.path.getsize(path)
        require(size == limit - 100 and tail == earlier,
                f"the file changed: {size} bytes, not {limit - 100}, ending {tail!r}")
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    results.append("records past a file size limit: 3, the file as it was")
    return "; ".join(results)


def case_killed(args):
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
        left = [pid for pid in ranks.values() if alive(pid)]
        require(not left, f"ranks still running after the job ended: {left}")
        require(status != 0, f"status 0 after a rank was killed\n{out}")
        require("Solution Validates on every rank" not in out, f"the run completed:\n{out}")
    finally:
        fleet.kill()
    return f"status {status}, ended {ended:.1f} s after the kill"


CASES = {"run": case_run, "slow": case_slow, "validation": case_validation,
         "startup": case_startup, "killed": case_killed}


class FleetTest(DriverTest):
    def test_case(self):
        """the case named on the command line"""
        if shutil.which("mpirun") is None:
            self.skipTest("mpirun not found: install openmpi-bin (scripts/install-deps.sh native)")
        print(f"{self.args.case}: {CASES[self.args.case](self.args)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--array-size", type=int, required=True)
    return run_tests(FleetTest, parser.parse_args(), ["test_case"])


if __name__ == "__main__":
    sys.exit(main())
