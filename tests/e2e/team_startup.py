#!/usr/bin/env python3
"""The thread team's start-up, as one table of cases run against a program.

Each case gives the team's environment, the standard error it must produce, the exit status,
the team size and the processor of each thread (None: binding off, so every thread keeps the
processors the process started with). Binding to a processor can fail on this machine (it
lies outside the processors this process may use, or outside 0..31); then the case expects
that thread's "t: SetThreadAffinityMask failed (mask)" line and an unbound thread instead,
so the table holds on a machine of any size.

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

Prints one line per case and "N passed, N failed"; exits 1 when a case failed.
"""
import argparse
import os
import re
import subprocess
import sys

ONLINE = os.cpu_count() or 1          # what the native build uses without NUMBER_OF_PROCESSORS
ALLOWED = os.sched_getaffinity(0)     # the processors this process, and so the program, may use

TEAM_VARIABLES = ("MP_WARN", "NCPUS_MAX", "OMP_NUM_THREADS", "NCPUS", "NUMBER_OF_PROCESSORS",
                  "MP_BIND", "MP_BLIST")
RUN_TIME_PREFIXES = ("OMP_", "GOMP_", "ACC_")


def num_error(value):
    return f"Error: OMP_NUM_THREADS or NCPUS value ({value}) is invalid"


def warning(size, cpus):
    return f"Warning: OMP_NUM_THREADS or NCPUS ({size}) greater than available cpus ({cpus})"


BIND_ERROR = "Error: MP_BIND value is invalid"
LIST_ERROR = "Error: MP_BLIST value is invalid"


class Case:
    def __init__(self, name, env, stderr, status, size, cpus=None, where="both",
                 deliverable=False):
        self.name, self.env, self.stderr, self.status = name, env, stderr, status
        self.size, self.cpus, self.where, self.deliverable = size, cpus, where, deliverable


# where: "both", "native" (the native build's own default for NUMBER_OF_PROCESSORS) or
# "windows" (Windows has no default: an absent NUMBER_OF_PROCESSORS means 1 processor).
NOP = "NUMBER_OF_PROCESSORS"
CASES = [
    Case("nothing set", {}, [], 0, 1),
    Case("OMP_NUM_THREADS before NCPUS", {"OMP_NUM_THREADS": "4", "NCPUS": "8", NOP: "64"}, [], 0, 4),
    Case("NCPUS alone", {"NCPUS": "8", NOP: "64"}, [], 0, 8),
    Case("OMP_NUM_THREADS 0", {"OMP_NUM_THREADS": "0"}, [num_error(0)], 127, 0, deliverable=True),
    Case("OMP_NUM_THREADS -2", {"OMP_NUM_THREADS": "-2"}, [num_error(-2)], 127, 0),
    Case("OMP_NUM_THREADS abc", {"OMP_NUM_THREADS": "abc"}, [num_error(0)], 127, 0, deliverable=True),
    Case("OMP_NUM_THREADS empty", {"OMP_NUM_THREADS": ""}, [num_error(0)], 127, 0),
    Case("OMP_NUM_THREADS 64", {"OMP_NUM_THREADS": "64", NOP: "64"}, [], 0, 64),
    Case("OMP_NUM_THREADS 65", {"OMP_NUM_THREADS": "65", NOP: "64"}, [num_error(65)], 127, 0,
         deliverable=True),
    Case("OMP_NUM_THREADS 4x reads 4", {"OMP_NUM_THREADS": "4x", NOP: "4"}, [], 0, 4),
    Case("OMP_NUM_THREADS with blanks", {"OMP_NUM_THREADS": " 3", NOP: "4"}, [], 0, 3),
    Case("OMP_NUM_THREADS beyond int", {"OMP_NUM_THREADS": "99999999999"},
         [num_error(2147483647)], 127, 0),
    Case("NCPUS_MAX 4 with 8 threads", {"NCPUS_MAX": "4", "OMP_NUM_THREADS": "8"}, [num_error(8)],
         127, 0, deliverable=True),
    Case("NCPUS_MAX 0", {"NCPUS_MAX": "0"}, ["Error: NCPUS_MAX value (0) is invalid"], 127, 0,
         deliverable=True),
    Case("NCPUS_MAX 65", {"NCPUS_MAX": "65", "OMP_NUM_THREADS": "2"},
         ["Error: NCPUS_MAX value (65) is invalid"], 127, 0),
    Case("more threads than processors", {"OMP_NUM_THREADS": "8", NOP: "4"}, [warning(8, 4)], 0, 8,
         deliverable=True),
    Case("MP_WARN no", {"MP_WARN": "no", "OMP_NUM_THREADS": "8", NOP: "4"}, [], 0, 8),
    Case("native default: online processors", {"OMP_NUM_THREADS": str(min(ONLINE, 64))}, [], 0,
         min(ONLINE, 64), where="native"),
    Case("native default list", {"OMP_NUM_THREADS": "2", "MP_BIND": "yes"}, [], 0, 2,
         [(ONLINE - 1), (ONLINE - 2) % ONLINE], where="native"),
    Case("Windows default: one processor", {"OMP_NUM_THREADS": "2", "MP_BIND": "yes"},
         [warning(2, 1)], 0, 2, [0, 0], where="windows"),
    Case("NUMBER_OF_PROCESSORS 0 counts as 1", {"OMP_NUM_THREADS": "2", NOP: "0"}, [warning(2, 1)],
         0, 2),
    Case("NUMBER_OF_PROCESSORS negative", {"MP_BIND": "y", NOP: "-3"}, [], 0, 1, [0]),
    Case("MP_BIND Yes, default list", {"MP_BIND": "Yes", "OMP_NUM_THREADS": "4", NOP: "4"}, [], 0, 4,
         [3, 2, 1, 0]),
    Case("MP_BIND y, six threads", {"MP_BIND": "y", "OMP_NUM_THREADS": "6", NOP: "4"},
         [warning(6, 4)], 0, 6, [3, 2, 1, 0, 3, 2]),
    Case("MP_BIND s, one thread", {"MP_BIND": "s", NOP: "4"}, [], 0, 1, [3]),
    Case("MP_BIND L with a list", {"MP_BIND": "L", "OMP_NUM_THREADS": "2", "MP_BLIST": "1,0", NOP: "4"},
         [], 0, 2, [1, 0]),
    Case("MP_BIND true", {"MP_BIND": "true"}, [BIND_ERROR], 127, 0, deliverable=True),
    Case("MP_BIND 1", {"MP_BIND": "1"}, [BIND_ERROR], 127, 0),
    Case("MP_BIND empty", {"MP_BIND": ""}, [BIND_ERROR], 127, 0),
    Case("MP_BIND no with a list", {"MP_BIND": "no", "MP_BLIST": "0,2", "OMP_NUM_THREADS": "2", NOP: "4"},
         [], 0, 2),
    Case("list 0,2,4,6", {"MP_BIND": "yes", "MP_BLIST": "0,2,4,6", "OMP_NUM_THREADS": "4", NOP: "8"},
         [], 0, 4, [0, 2, 4, 6], deliverable=True),
    Case("list shorter than the team", {"MP_BIND": "yes", "MP_BLIST": "1,1", "OMP_NUM_THREADS": "4",
                                        NOP: "4"}, [], 0, 4, [1, 1, 0, 0]),
    Case("empty list", {"MP_BIND": "yes", "MP_BLIST": "", "OMP_NUM_THREADS": "3", NOP: "4"}, [], 0, 3,
         [0, 0, 0]),
    Case("octal and hex", {"MP_BIND": "yes", "MP_BLIST": "010,0x1,01", "OMP_NUM_THREADS": "3", NOP: "16"},
         [], 0, 3, [8, 1, 1]),
    Case("processor 31", {"MP_BIND": "yes", "MP_BLIST": "0,31", "OMP_NUM_THREADS": "2", NOP: "4"}, [],
         0, 2, [0, 31]),
    Case("processor -1 and 32", {"MP_BIND": "yes", "MP_BLIST": "-1,32,1", "OMP_NUM_THREADS": "3",
                                 NOP: "4"}, [], 0, 3, [-1, 32, 1]),
    Case("list with a letter", {"MP_BIND": "yes", "MP_BLIST": "0,a"}, [LIST_ERROR], 127, 0,
         deliverable=True),
    Case("list with a blank before a comma", {"MP_BIND": "yes", "MP_BLIST": "0 ,1"}, [LIST_ERROR],
         127, 0),
    Case("bad list without binding", {"MP_BIND": "no", "MP_BLIST": "x"}, [LIST_ERROR], 127, 0),
    Case("list with trailing blanks", {"MP_BIND": "yes", "MP_BLIST": "1,0, ", "OMP_NUM_THREADS": "2",
                                       NOP: "4"}, [], 0, 2, [1, 0]),
    Case("warning, then MP_BIND error", {"OMP_NUM_THREADS": "8", NOP: "4", "MP_BIND": "true"},
         [warning(8, 4), BIND_ERROR], 127, 0, deliverable=True),
    Case("run time variables change nothing", {"OMP_NUM_THREADS": "3", NOP: "4", "OMP_THREAD_LIMIT": "1",
         "OMP_DYNAMIC": "true", "OMP_PROC_BIND": "true", "OMP_PLACES": "cores",
         "GOMP_CPU_AFFINITY": "0", "OMP_DISPLAY_ENV": "true", "OMP_WAIT_POLICY": "bogus",
         "OMP_STACKSIZE": "1"}, [], 0, 3),
    Case("64 threads bound", {"MP_BIND": "yes", "OMP_NUM_THREADS": "64", NOP: "64"}, [], 0, 64,
         [63 - j for j in range(64)]),
]


def mask_of(p):
    return 1 << p if 0 <= p <= 31 else 0


def bindable(p):
    return mask_of(p) != 0 and p in ALLOWED


def parse_cpu_list(text):
    """'0-3,8' -> {0, 1, 2, 3, 8}"""
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            lo, hi = part.split("-")
            cpus.update(range(int(lo), int(hi) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


def expected_processors(case):
    """The set of processors each thread must be allowed to run on."""
    if case.cpus is None:
        return [ALLOWED] * case.size
    return [{p} if bindable(p) else ALLOWED for p in case.cpus]


def check_stderr(case, lines):
    """The case's lines in order, then the binding failures: thread 0's first (it binds
    before the workers start), the workers' in any order."""
    problems = []
    fixed = case.stderr
    if lines[:len(fixed)] != fixed:
        problems.append(f"stderr starts {lines[:len(fixed)]!r}, expected {fixed!r}")
        return problems
    rest = lines[len(fixed):]
    failures = []
    if case.status == 0 and case.cpus is not None:
        failures = [f"{t}: SetThreadAffinityMask failed ({mask_of(p):x})"
                    for t, p in enumerate(case.cpus) if not bindable(p)]
    if failures and failures[0].startswith("0: "):
        if not rest or rest[0] != failures[0]:
            problems.append(f"thread 0's binding message missing or not first: {rest!r}")
        rest, failures = rest[1:], failures[1:]
    if sorted(rest) != sorted(failures):
        problems.append(f"binding messages {sorted(rest)!r}, expected {sorted(failures)!r}")
    return problems


LINE = re.compile(r"region (\d+) thread (\d+) of (\d+) tid (-?\d+) cpus (\S+)\Z")


def check_probe(case, out):
    problems = []
    if not out or not out[0].startswith("main tid "):
        return [f"no main tid line: {out[:3]!r}"]
    main_tid = int(out[0].split()[2])
    regions = {}
    for line in out[1:]:
        m = LINE.match(line)
        if not m:
            return [f"unexpected line {line!r}"]
        r, t, n, tid, cpus = int(m[1]), int(m[2]), int(m[3]), int(m[4]), m[5]
        if n != case.size:
            problems.append(f"region {r} thread {t}: team of {n}, expected {case.size}")
        regions.setdefault(r, {})[t] = (tid, cpus)
    if len(regions) != 4:
        problems.append(f"{len(regions)} regions reported, expected 4")
    expected = expected_processors(case)
    first = regions.get(0, {})
    for r, threads in sorted(regions.items()):
        if sorted(threads) != list(range(case.size)):
            problems.append(f"region {r}: thread numbers {sorted(threads)}")
            continue
        for t, (tid, cpus) in threads.items():
            if tid != first[t][0]:
                problems.append(f"region {r} thread {t}: OS thread {tid}, in region 0 {first[t][0]}")
            if cpus == "unknown" or parse_cpu_list(cpus) != expected[t]:
                problems.append(f"region {r} thread {t}: allowed processors {cpus}, expected "
                                f"{sorted(expected[t])}")
    tids = [tid for tid, _ in first.values()]
    if len(set(tids)) != len(tids):
        problems.append(f"threads share an OS thread: {tids}")
    if first.get(0, (None,))[0] != main_tid:
        problems.append(f"thread 0 is OS thread {first.get(0)}, main is {main_tid}")
    return problems


def check_benchmark(case, out):
    problems = []
    count = out.count("Printing one line per active thread....")
    if count != case.size:
        problems.append(f"{count} per-thread lines, expected {case.size}")
    if f"Number of Threads requested = {case.size}" not in out:
        problems.append(f"no thread-count line for {case.size}")
    if out[-1:] != ["-" * 61]:
        problems.append("the report does not end with its separator line")
    return problems


def command_for(case, program, run, windows):
    if not windows:
        return run + [program]
    # cmd.exe's "set" takes everything up to "&&", so no blank may come before it.
    value = case.env.get(NOP, "")
    winpath = "Z:" + os.path.abspath(program).replace("/", "\\")
    return run + ["cmd", "/c", f"set {NOP}={value}&& {winpath}"]


def environment_for(case, windows):
    env = {k: v for k, v in os.environ.items()
           if k not in TEAM_VARIABLES and not k.upper().startswith(RUN_TIME_PREFIXES)}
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


def kernel_task_sets(pid):
    sets = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("Cpus_allowed_list:"):
                        sets.append(frozenset(parse_cpu_list(line.split()[1])))
        except OSError:
            pass  # a thread of the run time that ended meanwhile
    return sets


def check_kernel_view(case, token):
    """Every thread bound to its own processor must show as a thread of the process that the
    kernel allows on that processor alone; every other thread of the process (the unbound
    team threads, and Wine's own) keeps the process's starting set."""
    pid = find_process(token)
    if pid is None:
        return ["the waiting probe was not found among the Linux processes"]
    sets = kernel_task_sets(pid)
    expected = [frozenset(s) for s in expected_processors(case)]
    if len(sets) < case.size:
        return [f"{len(sets)} Linux threads in the process, team of {case.size}"]
    narrowed = sorted(sorted(s) for s in sets if s != frozenset(ALLOWED))
    wanted = sorted(sorted(s) for s in expected if s != frozenset(ALLOWED))
    if narrowed != wanted:
        return [f"kernel: threads restricted to {narrowed}, expected {wanted}"]
    return []


def run_case(case, index, args):
    token = f"team-startup-{os.getpid()}-{index}"
    command = command_for(case, args.program, args.run, args.windows)
    if args.kind == "probe" and args.windows:
        command[-1] += " " + token  # the cmd.exe command line
    elif args.kind == "probe":
        command.append(token)
    proc = subprocess.Popen(command, env=environment_for(case, args.windows),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    problems = []
    head = []
    if args.kind == "probe":
        # Until "ready" (or the end, after a fatal start-up), then look from outside.
        for raw in proc.stdout:
            line = raw.decode("latin-1").rstrip("\r\n")
            if line == "ready":
                problems += check_kernel_view(case, token)
                break
            head.append(line)
    try:
        rest, err_bytes = proc.communicate(b"\n", timeout=300)
    except subprocess.TimeoutExpired:
        proc.kill()
        rest, err_bytes = proc.communicate()
        problems.append("timed out")
    out = head + rest.decode("latin-1").replace("\r\n", "\n").splitlines()
    err = err_bytes.decode("latin-1").replace("\r\n", "\n").splitlines()
    if proc.returncode != case.status:
        problems.append(f"exit status {proc.returncode}, expected {case.status}")
    problems += check_stderr(case, err)
    if case.status != 0:
        if out:
            problems.append(f"output after a fatal start-up error: {out[:3]!r}")
    elif args.kind == "probe":
        problems += check_probe(case, out)
    else:
        problems += check_benchmark(case, out)
    return problems, err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=("probe", "benchmark"), required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--cases", choices=("all", "deliverable"), default="all")
    parser.add_argument("--run", nargs="*", default=[], help="emulator command (before --)")
    parser.add_argument("program")
    args = parser.parse_args()

    platform = "windows" if args.windows else "native"
    cases = [c for c in CASES if c.where in ("both", platform)]
    if args.cases == "deliverable":
        cases = [c for c in cases if c.deliverable]
    print(f"{len(ALLOWED)} allowed processors {sorted(ALLOWED)}, {ONLINE} online")
    passed = failed = 0
    for index, case in enumerate(cases):
        problems, err = run_case(case, index, args)
        if problems:
            failed += 1
            print(f"FAIL {case.name}: env {case.env}")
            for p in problems:
                print(f"     {p}")
            print(f"     stderr: {err!r}")
        else:
            passed += 1
            print(f"ok   {case.name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
