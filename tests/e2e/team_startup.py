#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The thread team's start-up, as one table of cases run against a program.

The rows are those of tests/team_startup_rows.json that the program side checks (the unit test
of decide_team reads the same file). Each gives the team's environment, the standard error it
must produce, the exit status, the team size and, when binding is on, the processor of each
thread (binding off: every thread keeps the processors the process started with). Binding to
a processor can fail on this machine (it lies outside the processors this process may use, or
outside 0..31); then the row expects that thread's "t: SetThreadAffinityMask failed (mask)"
line and an unbound thread instead, so the table holds on a machine of any size.

  --kind probe       the test program team_probe: also checks every thread of every region:
                     the same OS thread per thread number, thread 0 the main thread, and its
                     allowed processors as the system reports them inside the process; and,
                     while the probe waits with its team alive, the processors the Linux
                     kernel allows each of the process's threads (/proc/<pid>/task/*/status)
  --kind benchmark   the benchmark itself: checks its thread-count line and per-thread lines
  --windows          the program is a Windows program started by the --run command (Wine).
                     Wine sets NUMBER_OF_PROCESSORS itself, so each case starts the program
                     through cmd.exe, which sets or clears the variable first.
  --cases SET        all (default) or deliverable: the few cases that stop at start-up or
                     run one short team, for the full-size deliverables

Reports each row that fails, with its name, environment and standard error; exits 1 when a
row failed.
"""
import argparse
import json
import os
import re
import subprocess
import sys

from e2e_support import (
    DriverTest,
    TEAM_VARIABLES,
    lf,
    parse_cpu_list,
    run_tests,  # noqa: E402
    task_cpus_allowed,
    windows_path,
)

ONLINE = os.cpu_count() or 1  # what the native build uses without NUMBER_OF_PROCESSORS
ALLOWED = os.sched_getaffinity(0)  # the processors this process, and so the program, may use
ROWS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "team_startup_rows.json")

RUN_TIME_PREFIXES = ("OMP_", "GOMP_", "ACC_")
NOP = "NUMBER_OF_PROCESSORS"


def online_value(value):
    """A row's value for the native default: "{online}" the online processors (a team of 64
    at most), "{online-k}" that count less k, modulo the count."""
    if value == "{online}":
        return min(ONLINE, 64)
    m = re.fullmatch(r"\{online-(\d+)\}", str(value))
    return (ONLINE - int(m[1])) % ONLINE if m else value


class Case:
    """One row as the program side reads it."""

    def __init__(self, row):
        self.name = row["name"]
        self.env = {k: str(online_value(v)) for k, v in row["env"].items()}
        self.stderr, self.status = row["messages"], row["exit_status"]
        self.size = online_value(row.get("team_size", 0))
        # Thread t binds to list[t]; the row lists at least one entry per thread.
        self.cpus = None
        if row.get("bind_threads"):
            self.cpus = [online_value(p) for p in row["list"][: self.size]]
            if len(self.cpus) != self.size:
                raise ValueError(
                    f"row {self.name}: {len(self.cpus)} processors for a team of " f"{self.size}"
                )
        self.where = row.get("where", "both")
        self.deliverable = row.get("deliverable", False)


def program_rows(path=ROWS):
    with open(path) as f:
        rows = json.load(f)["rows"]
    return [Case(row) for row in rows if "program" in row["checked_by"]]


def mask_of(p):
    return 1 << p if 0 <= p <= 31 else 0


def bindable(p):
    return mask_of(p) != 0 and p in ALLOWED


def expected_processors(case):
    """The set of processors each thread must be allowed to run on."""
    if case.cpus is None:
        return [ALLOWED] * case.size
    return [{p} if bindable(p) else ALLOWED for p in case.cpus]


def check_stderr(t, case, lines):
    """The case's lines in order, then the binding failures: thread 0's first (it binds
    before the workers start), the workers' in any order."""
    fixed = case.stderr
    if not t.check(
        lines[: len(fixed)] == fixed, f"stderr starts {lines[:len(fixed)]!r}, expected {fixed!r}"
    ):
        return
    rest = lines[len(fixed) :]
    failures = []
    if case.status == 0 and case.cpus is not None:
        failures = [
            f"{n}: SetThreadAffinityMask failed ({mask_of(p):x})"
            for n, p in enumerate(case.cpus)
            if not bindable(p)
        ]
    if failures and failures[0].startswith("0: "):
        t.check(
            rest and rest[0] == failures[0],
            f"thread 0's binding message missing or not first: {rest!r}",
        )
        rest, failures = rest[1:], failures[1:]
    t.check(
        sorted(rest) == sorted(failures),
        f"binding messages {sorted(rest)!r}, expected {sorted(failures)!r}",
    )


LINE = re.compile(r"region (\d+) thread (\d+) of (\d+) tid (-?\d+) cpus (\S+)\Z")


def check_probe(t, case, out):
    if not t.check(out and out[0].startswith("main tid "), f"no main tid line: {out[:3]!r}"):
        return
    main_tid = int(out[0].split()[2])
    regions = {}
    for line in out[1:]:
        m = LINE.match(line)
        if not t.check(m, f"unexpected line {line!r}"):
            return
        r, n, size, tid, cpus = int(m[1]), int(m[2]), int(m[3]), int(m[4]), m[5]
        t.check(size == case.size, f"region {r} thread {n}: team of {size}, expected {case.size}")
        regions.setdefault(r, {})[n] = (tid, cpus)
    t.check(len(regions) == 4, f"{len(regions)} regions reported, expected 4")
    expected = expected_processors(case)
    first = regions.get(0, {})
    for r, threads in sorted(regions.items()):
        if not t.check(
            sorted(threads) == list(range(case.size)),
            f"region {r}: thread numbers {sorted(threads)}",
        ):
            continue
        for n, (tid, cpus) in threads.items():
            t.check(
                tid == first[n][0],
                f"region {r} thread {n}: OS thread {tid}, in region 0 {first[n][0]}",
            )
            t.check(
                cpus != "unknown" and parse_cpu_list(cpus) == expected[n],
                f"region {r} thread {n}: allowed processors {cpus}, expected "
                f"{sorted(expected[n])}",
            )
    tids = [tid for tid, _ in first.values()]
    t.check(len(set(tids)) == len(tids), f"threads share an OS thread: {tids}")
    t.check(
        first.get(0, (None,))[0] == main_tid,
        f"thread 0 is OS thread {first.get(0)}, main is {main_tid}",
    )


def check_benchmark(t, case, out):
    count = out.count("Printing one line per active thread....")
    t.check(count == case.size, f"{count} per-thread lines, expected {case.size}")
    t.check(
        f"Number of Threads requested = {case.size}" in out, f"no thread-count line for {case.size}"
    )
    t.check(out[-1:] == ["-" * 61], "the report does not end with its separator line")


def command_for(case, program, run, windows):
    if not windows:
        return run + [program]
    # cmd.exe's "set" takes everything up to "&&", so no blank may come before it.
    value = case.env.get(NOP, "")
    return run + ["cmd", "/c", f"set {NOP}={value}&& {windows_path(program)}"]


def environment_for(case, windows):
    env = {
        k: v
        for k, v in os.environ.items()
        if k not in TEAM_VARIABLES and not k.upper().startswith(RUN_TIME_PREFIXES)
    }
    env.update({k: v for k, v in case.env.items() if not (windows and k == NOP)})
    return env


def find_process(token):
    """The Linux process whose arguments end with the token (under Wine, argv[0] is the
    Windows path and the process is not a child of ours)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if len(argv) >= 2 and argv[1] == token.encode():
            return int(entry)
    return None


def check_kernel_view(t, case, token):
    """Every thread bound to its own processor must show as a thread of the process that the
    kernel allows on that processor alone; every other thread of the process (the unbound
    team threads, and Wine's own) keeps the process's starting set."""
    pid = find_process(token)
    if not t.check(pid is not None, "the waiting probe was not found among the Linux processes"):
        return
    sets = [frozenset(parse_cpu_list(text)) for text in (task_cpus_allowed(pid) or {}).values()]
    expected = [frozenset(s) for s in expected_processors(case)]
    if not t.check(
        len(sets) >= case.size, f"{len(sets)} Linux threads in the process, team of {case.size}"
    ):
        return
    narrowed = sorted(sorted(s) for s in sets if s != frozenset(ALLOWED))
    wanted = sorted(sorted(s) for s in expected if s != frozenset(ALLOWED))
    t.check(narrowed == wanted, f"kernel: threads restricted to {narrowed}, expected {wanted}")


def run_case(t, case, index, args):
    token = f"team-startup-{os.getpid()}-{index}"
    command = command_for(case, args.program, args.run, args.windows)
    if args.kind == "probe" and args.windows:
        command[-1] += " " + token  # the cmd.exe command line
    elif args.kind == "probe":
        command.append(token)
    proc = subprocess.Popen(
        command,
        env=environment_for(case, args.windows),
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    head = []
    if args.kind == "probe":
        # Until "ready" (or the end, after a fatal start-up), then look from outside.
        for raw in proc.stdout:
            line = raw.decode("latin-1").rstrip("\r\n")
            if line == "ready":
                check_kernel_view(t, case, token)
                break
            head.append(line)
    try:
        rest, err_bytes = proc.communicate(b"\n", timeout=300)
    except subprocess.TimeoutExpired:
        proc.kill()
        rest, err_bytes = proc.communicate()
        t.check(False, "timed out")
    out = head + lf(rest.decode("latin-1")).splitlines()
    err = lf(err_bytes.decode("latin-1")).splitlines()
    with t.subTest(stderr=err):
        t.check(
            proc.returncode == case.status, f"exit status {proc.returncode}, expected {case.status}"
        )
        check_stderr(t, case, err)
        if case.status != 0:
            t.check(not out, f"output after a fatal start-up error: {out[:3]!r}")
        elif args.kind == "probe":
            check_probe(t, case, out)
        else:
            check_benchmark(t, case, out)


class StartupTable(DriverTest):
    def test_rows(self):
        """the start-up rows against the program"""
        args = self.args
        platform = "windows" if args.windows else "native"
        cases = [c for c in program_rows() if c.where in ("both", platform)]
        if args.cases == "deliverable":
            cases = [c for c in cases if c.deliverable]
        print(
            f"{len(ALLOWED)} allowed processors {sorted(ALLOWED)}, {ONLINE} online, "
            f"{len(cases)} rows"
        )
        self.assertTrue(cases, "no rows to run")
        for index, case in enumerate(cases):
            with self.subTest(row=case.name, env=case.env):
                run_case(self, case, index, args)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=("probe", "benchmark"), required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--cases", choices=("all", "deliverable"), default="all")
    parser.add_argument("--run", nargs="*", default=[], help="emulator command (before --)")
    parser.add_argument("program")
    return run_tests(StartupTable, parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
