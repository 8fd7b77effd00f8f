#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of the korvex command, one case a run:

  cli_test.py --list
  cli_test.py CASE --korvex K --probe P --script run-native.sh --page korvex.1 --work DIR
              --version V

P stands in for the builds (it prints what it received), DIR is the case's own directory and
V the version korvex reports. The cases, the functions test_<case> below:
  command_lines
      The table of command lines: exit status, messages (what runs, warnings, refusals and
      usage errors), and the program and variables that the stand-in build (P, copied beside
      a copy of K under the builds' names) received; --help and --version written to
      outputs that fail.
  rounds_series, rounds_interval, rounds_auto, rounds_validation, rounds_failed_round,
  rounds_stopped, rounds_messages, rounds_records
      --rounds N and auto against the stand-in build playing the rounds given to it, one
      behaviour each (its docstring): the lines of each round, the summary and its interval,
      the auto rule (settled, did not settle), failed validations, a round's fatal end,
      Ctrl-C and the other stop signals, the build's messages, the records of the series and
      their faults; every case checks that the private files are cleaned away.
  real_rounds
      korvex --threads 2 --rounds 3 --results FILE with the real 64-bit build: three rounds,
      their summary and the four records agree.
  real_run
      korvex --threads 2 --stride 2 --results DIR/runs.jsonl with the real 64-bit build, with
      every processor this process may use (and --vector widest), the last three and the
      first two of them: each team thread is found in /proc on its processor, the run's
      record names the same team and store width, and the build says which width ran. Exits
      77 (skipped) when no processor below 32 may be used.
  manual_page
      man --warnings finds nothing to say; the page and --help give the same options, the
      same synopsis and the bounds korvex enforces; ENVIRONMENT names every variable korvex
      sets or reads. Exits 77 (skipped) where man is not installed.
  run_native
      The script in a stand-in repository: --help answers before anything is installed or
      built, and korvex runs in the caller's directory.

The expected processor lists come from the processors this process may use, so the tests
hold on any machine and under taskset.
"""
import argparse
import json
import os
import pty
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import time

from e2e_support import (
    KERNELS,
    CaseTest,
    TEAM_VARIABLES,
    WIDTHS_HERE,
    require,  # noqa: E402
    run_case_driver,
    task_placement,
    vector_line,
)
import korvex_statistics as ks  # noqa: E402 (cli/, on e2e_support's path)

ALLOWED = sorted(os.sched_getaffinity(0))
SYSFS_CPU = "/sys/devices/system/cpu"
MAX_TEAM = 64
MAX_STRIDE = 2147483647
BUILDS = {
    "omp64": "korvex5.8_omp-64",
    "omp32": "korvex5.8_omp-32",
    "single": "korvex5.8-32",
    "sized": "korvex5.8_omp-64-sized",
}  # the last one runs for --array-size
# The variables that korvex sets for a team build (the probe reports them).
SET_VARIABLES = ("OMP_NUM_THREADS", "MP_BIND", "MP_BLIST", "NUMBER_OF_PROCESSORS")
# Variables of the caller that would change what the probe or a build sees.
CALLER_VARIABLES = TEAM_VARIABLES + (
    "KORVEX_RESULTS",
    "KORVEX_VECTOR",
    "KORVEX_ARRAY_SIZE",
    "KX_PROBE_STATUS",
    "KX_PROBE_ROUNDS",
    "KX_PROBE_COUNTER",
    "KX_PROBE_MESSAGE",
)
# Every variable korvex sets or reads; the manual page's ENVIRONMENT names each of them.
KORVEX_VARIABLES = SET_VARIABLES + (
    "KORVEX_VOICE",
    "KORVEX_VECTOR",
    "KORVEX_RESULTS",
    "KORVEX_ARRAY_SIZE",
    "NCPUS_MAX",
    "MP_WARN",
    "TMPDIR",
)
USAGE = (
    "Usage: korvex [--threads N] [--stride S] [--build omp64|omp32|single]\n"
    "       [--vector classic|avx2|avx512|widest|fastest] [--array-size N]\n"
    "       [--rounds N|auto] [--max-rounds M] [--check-size] [--verbose] [--quiet]\n"
    "       [--results FILE] [--help] [--version]"
)
# The three arrays of each build together, in bytes.
ARRAY_BYTES = {"omp64": 3 * 8 * 40000000, "omp32": 3 * 8 * 10000000, "single": 3 * 8 * 10000000}
MAX_ARRAY_SIZE = 1000000000


def clean_environment(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in CALLER_VARIABLES}
    env.update(extra or {})
    return env


def placed(threads, stride, cpus):
    """Thread i on cpus[(i * stride) mod len(cpus)]."""
    return [cpus[i * stride % len(cpus)] for i in range(threads)]


def cpu_text(cpus):
    return ",".join(map(str, cpus))


def ranges(numbers):
    """Ascending numbers as taskset's list: 0-3,7,9-11."""
    runs = []
    for n in numbers:
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)


def counted(count, noun):
    return f"{count} {noun}" + ("" if count == 1 else "s")


def summary(build, processors):
    """The line korvex writes before it runs a build."""
    where = "processor" if len(processors) == 1 else "processors"
    return (
        f"korvex: running {BUILDS[build]} with {counted(len(processors), 'thread')} "
        f"on {where} {cpu_text(processors)}"
    )


def team_warnings(threads, stride, cpus, warn=True):
    """What korvex warns of: threads that share processors (unless MP_WARN says no), and
    threads on processors from 32 up, which the builds cannot bind."""
    processors = placed(threads, stride, cpus)
    used = len(set(processors))
    lines = []
    if used < threads and warn:
        if used == len(cpus):
            where = f"on the {counted(len(cpus), 'processor')} this process may use"
        else:
            where = (
                f"on {used} of the {counted(len(cpus), 'processor')} this process may "
                f"use (stride {stride})"
            )
        lines.append(
            f"korvex: warning: threads share processors: " f"{counted(threads, 'thread')} {where}"
        )
    unbound = [t for t, p in enumerate(processors) if p >= 32]
    if unbound:
        on = sorted({processors[t] for t in unbound})
        lines.append(
            "korvex: warning: the builds bind processors 0 to 31 only (32-bit masks): "
            + ("thread " if len(unbound) == 1 else "threads ")
            + ranges(unbound)
            + (", on processor " if len(on) == 1 else ", on processors ")
            + ranges(on)
            + (", runs unbound" if len(unbound) == 1 else ", run unbound")
        )
    return lines


def read_first_line(path):
    try:
        with open(path) as f:
            return f.readline().strip()
    except OSError:
        return None


def cache_bytes(text):
    """A sysfs cache size ("32768K") in bytes, 0 when it is not one."""
    match = re.fullmatch(r"(\d+)([KMG]?)", text or "")
    return int(match.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[match.group(2)] if match else 0


def cache_warnings(build, processors, arrays=None):
    """The warning korvex gives, from this machine's sysfs, when the build's arrays (arrays
    bytes, else the build's own) are less than four times the last-level caches of the
    processors (each cache once)."""
    caches = {}
    for p in sorted(set(processors)):
        best = None
        for i in range(64):
            index = f"{SYSFS_CPU}/cpu{p}/cache/index{i}"
            level = read_first_line(f"{index}/level")
            if level is None:
                break
            kind, size = read_first_line(f"{index}/type"), cache_bytes(
                read_first_line(f"{index}/size")
            )
            if kind in (None, "Instruction") or size == 0:
                continue
            shared = read_first_line(f"{index}/shared_cpu_list") or f"cpu{p}"
            if best is None or int(level) > best[0][0]:
                best = ((int(level), kind, shared), size)
        if best:
            caches[best[0]] = best[1]
    total = sum(caches.values())
    arrays = arrays or ARRAY_BYTES[build]
    if not caches or arrays >= 4 * total:
        return []
    mib = lambda n: f"{n / 1048576:.1f} MiB"  # noqa: E731
    what = (
        f"the last-level cache of the team's processors ({mib(total)})"
        if len(caches) == 1
        else f"the {len(caches)} last-level caches of the team's processors ({mib(total)} "
        "together)"
    )
    size = (4 * total + 23) // 24
    size += size % 2
    if build not in ("omp64", "sized") and ARRAY_BYTES["omp64"] >= 4 * total:
        remedy = f"run --build omp64 ({mib(ARRAY_BYTES['omp64'])} of arrays)"
    elif size <= MAX_ARRAY_SIZE:
        remedy = f"run --array-size {size} or more ({mib(4 * total)} of arrays)"
    else:
        remedy = f"run a build with arrays of {mib(4 * total)} or more"
    return [
        f"korvex: warning: the arrays of {BUILDS[build]} ({mib(arrays)}) are less than four "
        f"times {what}: its rates are partly the caches'; {remedy}"
    ]


def team(threads, stride=1, cpus=None, build="omp64", results=None, warn=True, vector="classic"):
    """A team build's run: what the probe receives and the lines korvex writes first."""
    cpus = cpus or ALLOWED
    processors = placed(threads, stride, cpus)
    return {
        "program": BUILDS[build],
        "OMP_NUM_THREADS": str(threads),
        "MP_BIND": "yes",
        "MP_BLIST": cpu_text(processors),
        "NUMBER_OF_PROCESSORS": str(len(cpus)),
        "KORVEX_RESULTS": results,
        "KORVEX_VECTOR": vector,
        "stderr": [summary(build, processors)]
        + team_warnings(threads, stride, cpus, warn)
        + cache_warnings(build, processors),
    }


def sized(threads, size, stride=1, results=None):
    """The sized build's run for --array-size: the 64-bit build's team and the size."""
    run = team(threads, stride, results=results)
    processors = placed(threads, stride, ALLOWED)
    run.update(program=BUILDS["sized"], KORVEX_ARRAY_SIZE=str(size))
    run["stderr"] = (
        [summary("sized", processors) + f", arrays of {size} elements"]
        + team_warnings(threads, stride, ALLOWED)
        + cache_warnings("sized", processors, 3 * 8 * size)
    )
    return run


def refused(line):
    """A run korvex refuses: that line alone on stderr, status 2, nothing run."""
    return {"refusal": line}


def single(results=None, cpus=None, vector="classic"):
    """The single-thread build's run, or its refusal where processor 0 may not be used."""
    cpus = cpus or ALLOWED
    if 0 not in cpus:
        return refused(
            "korvex: --build single pins itself to processor 0, which this "
            f"process may not use (it may use {ranges(cpus)})"
        )
    return {
        "program": BUILDS["single"],
        "OMP_NUM_THREADS": None,
        "MP_BIND": None,
        "MP_BLIST": None,
        "NUMBER_OF_PROCESSORS": None,
        "KORVEX_RESULTS": results,
        "KORVEX_VECTOR": vector,
        "stderr": [summary("single", [0])] + cache_warnings("single", [0]),
    }


def with_vector(width, run):
    """A run with --vector width where this processor has it; else korvex's refusal, which
    says why (the processor, or a system that does not save the registers: /proc/cpuinfo
    shows neither apart)."""
    if width in WIDTHS_HERE:
        return run
    return {"refusal": f"korvex: --vector {width}: ", "reason_follows": True}


def probe_report(text):
    """The probe's lines as {name: value}, None for a variable it reported unset."""
    seen = {}
    for line in text.splitlines():
        if line.endswith(" unset"):
            seen[line[: -len(" unset")]] = None
        elif "=" in line:
            name, value = line.split("=", 1)
            seen[name] = value
    return seen


def run_bytes_safe(command, **options):
    """subprocess.run whose output keeps every byte: one that is not UTF-8 comes back as a
    lone surrogate, so a raw byte never compares equal to its escape."""
    return subprocess.run(
        command,
        capture_output=True,
        encoding="utf-8",
        errors="surrogateescape",
        timeout=60,
        **options,
    )


def test_command_lines(t, args):
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    beside = os.path.join(work, "builds")  # korvex and the three stand-ins
    alone = os.path.join(work, "alone")  # korvex without any build
    unrunnable = os.path.join(work, "unrunnable")  # a 64-bit build without execute permission
    for folder in (beside, alone, unrunnable):
        os.makedirs(folder)
        shutil.copy2(args.korvex, folder)
    os.makedirs(
        os.path.join(work, "out dir")
    )  # a records path with a space, checked before the run
    for name in BUILDS.values():
        shutil.copy2(args.probe, os.path.join(beside, name))
    blocked = os.path.join(unrunnable, BUILDS["omp64"])
    shutil.copy2(args.probe, blocked)
    os.chmod(blocked, stat.S_IRUSR | stat.S_IWUSR)

    default = min(len(ALLOWED), MAX_TEAM)
    pair = [ALLOWED[0], ALLOWED[-1]] if len(ALLOWED) > 1 else ALLOWED
    last = [ALLOWED[-1]]
    # Processors without 0, where the single-thread build cannot go.
    without_zero = [p for p in ALLOWED if p != 0] or None
    threads_error = "korvex: --threads must be a whole number from 1 to 64, not '{}'"
    stride_error = "korvex: --stride must be a whole number from 1 to 2147483647, not '{}'"
    build_error = "korvex: --build must be omp64, omp32 or single, not '{}'"
    single_error = "korvex: --build single runs one thread and takes no --threads or --stride"
    limit_error = "korvex: NCPUS_MAX in the environment must be a team size from 1 to 64, not '{}'"
    vector_error = "korvex: --vector must be classic, avx2, avx512, widest or fastest, not '{}'"
    rounds_error = "korvex: --rounds must be a whole number from 1 to 1000 or auto, not '{}'"
    max_error = "korvex: --max-rounds must be a whole number from 6 to 1000, not '{}'"
    size_error = (
        "korvex: --array-size must be an even whole number from 2 to "
        f"{MAX_ARRAY_SIZE}, not '{{}}'"
    )
    check_error = (
        "korvex: --check-size runs rounds of its own and takes no --rounds, "
        "--max-rounds, --results or --verbose"
    )
    size_build_error = (
        "korvex: --array-size runs the 64-bit team build and goes with --build "
        "omp64 only (--threads 1 runs it on one thread)"
    )

    # (arguments, expected run or error line, options): the run is the probe's report and
    # what korvex wrote first; an error line means exit status 2, that line and the usage
    # line on stderr, nothing run. Text that is not UTF-8 is given as lone surrogates
    # ("\udcff" is the byte 0xff).
    rows = [
        ([], team(default), {}),
        (["--threads", "2", "--stride", "2"], team(2, 2), {}),
        (["--threads=4", "-s3"], team(4, 3), {}),
        (["-t", "64"], team(64), {}),
        (["--thr=1", "--str", "8"], team(1, 8), {}),
        (["-t", "3", "-t", "2"], team(2), {}),
        (["-b", "omp32", "-t", "2"], team(2, build="omp32"), {}),
        (["--build=omp64", "--results", "runs.jsonl"], team(default, results="runs.jsonl"), {}),
        (
            ["-t", "2"],
            team(2),
            {"env": {"OMP_NUM_THREADS": "9", "MP_BIND": "no", "MP_BLIST": "5,5", "NCPUS": "7"}},
        ),
        (["-b", "single"], single(), {}),
        (["--build=single", "--results=out dir/r.json"], single("out dir/r.json"), {}),
        # The stride's bounds: the largest is taken (and wraps like any other).
        (["-t", "3", "-s", str(MAX_STRIDE)], team(3, MAX_STRIDE), {}),
        (["-t", "3", f"--stride={MAX_STRIDE}"], team(3, MAX_STRIDE), {}),
        # A process restricted by taskset places its threads on its own processors, and
        # korvex warns when they share one.
        ([], team(len(pair), cpus=pair), {"cpus": pair}),
        (["-t", "3"], team(3, cpus=pair), {"cpus": pair}),
        (["-t", "8"], team(8, cpus=pair), {"cpus": pair}),
        (["-t", "2", "-s", "2"], team(2, 2, cpus=pair), {"cpus": pair}),
        ([], team(1, cpus=last), {"cpus": last}),
        # MP_WARN=no silences the sharing warning, as it does the build's own.
        (["-t", "8"], team(8, cpus=pair, warn=False), {"cpus": pair, "env": {"MP_WARN": "no"}}),
        (["-t", "8"], team(8, cpus=pair), {"cpus": pair, "env": {"MP_WARN": "yes"}}),
        # The single-thread build pins itself to processor 0: refused where 0 is not allowed.
        (["-b", "single"], single(cpus=without_zero), {"cpus": without_zero}),
        (["-b", "single"], single(cpus=[0]), {"cpus": [0] if 0 in ALLOWED else None}),
        # The caller's processor count gives way to the allowed one; the caller's NCPUS_MAX
        # caps the default team, and a --threads above it, or a value the builds reject, is
        # refused before anything runs.
        (["-t", "2"], team(2), {"env": {"NUMBER_OF_PROCESSORS": "1"}}),
        ([], team(min(default, 2)), {"env": {"NCPUS_MAX": "2"}}),
        (["-t", "4"], team(4), {"env": {"NCPUS_MAX": "4x"}}),
        (
            ["-t", "8"],
            refused("korvex: --threads 8 is more than NCPUS_MAX in the environment " "allows (4)"),
            {"env": {"NCPUS_MAX": "4"}},
        ),
        ([], refused(limit_error.format("0")), {"env": {"NCPUS_MAX": "0"}}),
        (["-t", "1"], refused(limit_error.format("65")), {"env": {"NCPUS_MAX": "65"}}),
        ([], refused(limit_error.format("abc")), {"env": {"NCPUS_MAX": "abc"}}),
        (["-b", "single"], single(), {"env": {"NCPUS_MAX": "0"}}),
        # The caller's KORVEX_RESULTS reaches the build; --results takes its place.
        ([], team(default, results="caller.jsonl"), {"env": {"KORVEX_RESULTS": "caller.jsonl"}}),
        (
            ["--results", "mine.jsonl"],
            team(default, results="mine.jsonl"),
            {"env": {"KORVEX_RESULTS": "caller.jsonl"}},
        ),
        # The store width: the build is told, and only a width this processor has (widest
        # and fastest are the build's to resolve); the caller's KORVEX_VECTOR gives way to
        # --vector.
        (["--vector", "classic"], team(default), {}),
        (["--vector=avx2", "-t", "2"], with_vector("avx2", team(2, vector="avx2")), {}),
        (["--vec", "avx512"], with_vector("avx512", team(default, vector="avx512")), {}),
        (["--vector", "widest", "-b", "single"], single(vector="widest"), {}),
        (["--vector", "fastest"], team(default, vector="fastest"), {}),
        (["--vec=fastest", "-t", "2", "-s", "2"], team(2, 2, vector="fastest"), {}),
        (["-b", "single", "--vector", "fastest"], single(vector="fastest"), {}),
        (
            ["-b", "omp32", "--vector", "fastest"],
            team(default, build="omp32", vector="fastest"),
            {},
        ),
        (
            ["--vector", "fastest"],
            team(default, vector="fastest"),
            {"env": {"KORVEX_VECTOR": "avx2"}},
        ),
        (["--vector", "fastest", "--vector", "classic"], team(default), {}),
        (
            ["-b", "omp32", "--vector", "avx2"],
            with_vector("avx2", team(default, build="omp32", vector="avx2")),
            {},
        ),
        ([], team(default), {"env": {"KORVEX_VECTOR": "avx512"}}),
        # The build's exit status is korvex's: korvex became the build.
        ([], dict(team(default), status=5), {"env": {"KX_PROBE_STATUS": "5"}}),
        # One round is a run as without the option: korvex becomes the build, which gets
        # the caller's KORVEX_RESULTS or none, and its status is korvex's.
        (["--rounds", "1"], team(default), {}),
        (["--rou=1", "-v"], dict(team(default), status=4), {"env": {"KX_PROBE_STATUS": "4"}}),
        (
            ["--rounds", "1", "-b", "single"],
            single("caller.jsonl"),
            {"env": {"KORVEX_RESULTS": "caller.jsonl"}},
        ),
        # --array-size runs the sized build with the 64-bit build's team, and the size.
        (["--array-size", "2000000"], sized(default, 2000000), {}),
        (
            ["--array-size=2000010", "-t", "3", "-s", "2", "--results", "r.jsonl"],
            sized(3, 2000010, 2, results="r.jsonl"),
            {},
        ),
        (["--arr", "2", "--build", "omp64"], sized(default, 2), {}),
        (["--array-size", "4", "--array-size", "6", "-t", "1"], sized(1, 6), {}),
        # The caller's KORVEX_ARRAY_SIZE does not choose the build.
        (["-t", "2"], dict(team(2), KORVEX_ARRAY_SIZE="8"), {"env": {"KORVEX_ARRAY_SIZE": "8"}}),
        (["--threads", "0"], threads_error.format("0"), {}),
        (["--threads", "65"], threads_error.format("65"), {}),
        (["--threads", "abc"], threads_error.format("abc"), {}),
        (["--threads="], threads_error.format(""), {}),
        (["-t", " 4"], threads_error.format(" 4"), {}),
        (["-t", "+4"], threads_error.format("+4"), {}),
        (["-t4x"], threads_error.format("4x"), {}),
        (["-t", "-1"], threads_error.format("-1"), {}),
        (["-t", "99999999999999999999"], threads_error.format("99999999999999999999"), {}),
        (["--stride", "-1"], stride_error.format("-1"), {}),
        (["--stride", "0"], stride_error.format("0"), {}),
        (["-s", str(MAX_STRIDE + 1)], stride_error.format(MAX_STRIDE + 1), {}),
        (["-s", "4294967297"], stride_error.format("4294967297"), {}),
        (["-s", "1.5"], stride_error.format("1.5"), {}),
        (["--build", "omp16"], build_error.format("omp16"), {}),
        (["-b", "OMP64"], build_error.format("OMP64"), {}),
        (["--build="], build_error.format(""), {}),
        (["-b", "single", "-t", "2"], single_error, {}),
        (["--stride", "2", "--build", "single"], single_error, {}),
        *[
            (["--rounds", value], rounds_error.format(value), {})
            for value in ("0", "-1", "1001", "99999999999999999999", "abc", "", "1.5", "AUTO", " 3")
        ],
        *[
            (["--rounds", "auto", f"--max-rounds={value}"], max_error.format(value), {})
            for value in ("5", "0", "-6", "1001", "x")
        ],
        (["--max-rounds", "10"], "korvex: --max-rounds goes with --rounds auto", {}),
        (
            ["--max-rounds", "10", "--rounds", "3"],
            "korvex: --max-rounds goes with --rounds auto",
            {},
        ),
        (["--rounds"], "korvex: option '--rounds' needs a value", {}),
        (["--rounds", "auto", "--max-rounds"], "korvex: option '--max-rounds' needs a value", {}),
        (["--verbose=yes"], "korvex: option '--verbose' takes no value", {}),
        (["--results="], "korvex: --results needs a file name", {}),
        (["--vector", "sse2"], vector_error.format("sse2"), {}),
        (["--vector", "AVX2"], vector_error.format("AVX2"), {}),
        (["--vector="], vector_error.format(""), {}),
        (["--vector", "avx512 "], vector_error.format("avx512 "), {}),
        (["--vector", "Fastest"], vector_error.format("Fastest"), {}),
        (["--vector", "fast"], vector_error.format("fast"), {}),
        (["--vector"], "korvex: option '--vector' needs a value", {}),
        (["--array-size", "0"], size_error.format("0"), {}),
        (["--array-size", "-2"], size_error.format("-2"), {}),
        (["--array-size", "3"], size_error.format("3"), {}),
        (["--array-size", "2000001"], size_error.format("2000001"), {}),
        (["--array-size", str(MAX_ARRAY_SIZE + 2)], size_error.format(MAX_ARRAY_SIZE + 2), {}),
        (["--array-size", "2147483648"], size_error.format("2147483648"), {}),
        (["--array-size", "abc"], size_error.format("abc"), {}),
        (["--array-size", "2e6"], size_error.format("2e6"), {}),
        (["--array-size="], size_error.format(""), {}),
        (["--array-size"], "korvex: option '--array-size' needs a value", {}),
        (["--array-size", "2000000", "-b", "single"], size_build_error, {}),
        (["-b", "omp32", "--array-size", "2000000"], size_build_error, {}),
        (["--check-size", "--rounds", "3"], check_error, {}),
        (["--check-size", "--rounds", "auto", "--max-rounds", "9"], check_error, {}),
        (["--results", "r.jsonl", "--check-size"], check_error, {}),
        (["--check-size", "-v"], check_error, {}),
        (["--check-size=yes"], "korvex: option '--check-size' takes no value", {}),
        (["--foo"], "korvex: unknown option '--foo'", {}),
        (["--foo=1"], "korvex: unknown option '--foo'", {}),
        (["-x"], "korvex: unknown option '-x'", {}),
        (["--threads"], "korvex: option '--threads' needs a value", {}),
        (["-t", "2", "-s"], "korvex: option '--stride' needs a value", {}),
        (["--results"], "korvex: option '--results' needs a value", {}),
        (["--help=yes"], "korvex: option '--help' takes no value", {}),
        (["run"], "korvex: unexpected argument 'run'", {}),
        (["-t", "2", "--", "-t"], "korvex: unexpected argument '-t'", {}),
        # The first problem in command-line order decides.
        (["--threads", "0", "--help"], threads_error.format("0"), {}),
        # Raw bytes of an argument reach the terminal only escaped: controls, bytes outside
        # well-formed UTF-8, and the quote and backslash that would make the quoting unclear.
        (["-t", "4\n"], threads_error.format("4\\n"), {}),
        (["-t", "\udcff"], threads_error.format("\\xff"), {}),
        (["--build", "\x1b[2J\u00e9t\u00e9"], build_error.format("\\x1b[2Jété"), {}),
        (["--build", "\u009b31m\udcc3"], build_error.format("\\xc2\\x9b31m\\xc3"), {}),
        (["--build", "\udce0\udc80\udcaf"], build_error.format("\\xe0\\x80\\xaf"), {}),
        (["-b", "it's\\"], build_error.format("it\\'s\\\\"), {}),
        (["--fo\no=1"], "korvex: unknown option '--fo\\no'", {}),
        (["-\udcff"], "korvex: unknown option '-\\xff'", {}),
        (["a\tb\x7f"], "korvex: unexpected argument 'a\\tb\\x7f'", {}),
    ]

    korvex = os.path.join(beside, "korvex")
    for arguments, expected, options in rows:
        command = [korvex] + arguments
        prefix = ""
        if "cpus" in options:
            if options["cpus"] is None:  # no such processors here: the row does not apply
                continue
            prefix = f"taskset -c {cpu_text(options['cpus'])} "
            command = ["taskset", "-c", cpu_text(options["cpus"])] + command
        env = options.get("env", {})
        label = (
            " ".join(f"{k}={v}" for k, v in env.items()) + f" {prefix}korvex " + ascii(arguments)
        )
        run = run_bytes_safe(command, env=clean_environment(env), cwd=work)
        if isinstance(expected, str) or "refusal" in expected:
            want = (
                f"{expected}\n{USAGE}\n"
                if isinstance(expected, str)
                else f"{expected['refusal']}\n"
            )
            t.check(run.returncode == 2, f"{label}: exit status {run.returncode}, not 2")
            if isinstance(expected, dict) and expected.get("reason_follows"):
                t.check(
                    run.stderr.startswith(expected["refusal"])
                    and run.stderr.count("\n") == 1
                    and run.stderr.endswith("\n"),
                    f"{label}: stderr {run.stderr!r}, not one line {expected['refusal']}...",
                )
            else:
                t.check(run.stderr == want, f"{label}: stderr {run.stderr!r}, not {want!r}")
            t.check(run.stdout == "", f"{label}: ran something: {run.stdout!r}")
            continue
        status = expected.get("status", 0)
        t.check(
            run.returncode == status,
            f"{label}: exit status {run.returncode}, not {status} ({run.stderr!r})",
        )
        t.check_equal(f"{label}: stderr", run.stderr.splitlines(), expected["stderr"])
        seen = probe_report(run.stdout)
        for name in (
            ("program",) + SET_VARIABLES + ("KORVEX_VECTOR", "KORVEX_RESULTS", "KORVEX_ARRAY_SIZE")
        ):
            want = expected.get(name)
            t.check(
                seen.get(name, "(not reported)") == want,
                f"{label}: {name} {seen.get(name, '(not reported)')!r}, not {want!r}",
            )
        t.check(seen.get("arguments") == "0", f"{label}: the build got arguments")

    # --help, -h and --version print on stdout, exit 0 and run nothing; so does --help after
    # "sweep" (in the place of its kind, or after it) and after "ab".
    for arguments in (
        ["--help"],
        ["-h"],
        ["--help", "--threads", "0"],
        ["--he"],
        ["sweep", "--help"],
        ["sweep", "-h"],
        ["sweep", "threads", "--help"],
        ["ab", "--help"],
    ):
        run = run_bytes_safe([korvex] + arguments, env=clean_environment())
        label = " ".join(["korvex"] + arguments)
        t.check(
            run.returncode == 0 and run.stderr == "",
            f"{label}: exit status {run.returncode}, stderr {run.stderr!r}",
        )
        t.check(
            run.stdout.startswith(USAGE + "\n") and "program=" not in run.stdout,
            f"{label}: stdout {run.stdout[:200]!r}",
        )
    for arguments in (["--version"], ["-V"], ["sweep", "--version"]):
        run = run_bytes_safe([korvex] + arguments, env=clean_environment())
        t.check(
            (run.returncode, run.stdout, run.stderr) == (0, f"korvex {args.version}\n", ""),
            f"korvex {arguments[0]}: {run.returncode} {run.stdout!r} {run.stderr!r}",
        )

    # An answer that cannot be written (a full device, a closed output, a pipe nobody
    # reads): one line naming what and why, status 2.
    def full_device(command):
        with open("/dev/full", "w") as full:
            return subprocess.run(
                command,
                stdout=full,
                stderr=subprocess.PIPE,
                text=True,
                env=clean_environment(),
                timeout=60,
            )

    def closed_output(command):
        return subprocess.run(
            ["sh", "-c", 'exec "$@" >&-', "sh"] + command,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
            env=clean_environment(),
            timeout=60,
        )

    def broken_pipe(command):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return subprocess.run(
                command,
                stdout=writer,
                stderr=subprocess.PIPE,
                text=True,
                env=clean_environment(),
                timeout=60,
            )
        finally:
            os.close(writer)

    for output, reason in (
        (full_device, "No space left on device"),
        (closed_output, "Bad file descriptor"),
        (broken_pipe, "Broken pipe"),
    ):
        for option, what in (("--help", "help"), ("--version", "version")):
            run = output([korvex, option])
            line = f"korvex: the {what} could not be written: {reason}\n"
            t.check(
                (run.returncode, run.stderr) == (2, line),
                f"korvex {option} ({output.__name__}): {run.returncode} {run.stderr!r}, "
                f"not 2 {line!r}",
            )

    # No build beside korvex, or one that cannot be started: what would have run, then one
    # line saying why it did not.
    # So in rounds too, where nothing is summarised.
    for folder, status, reason in (
        (alone, 127, "No such file or directory"),
        (unrunnable, 126, "Permission denied"),
    ):
        for rounds in ([], ["--rounds", "3"], ["--rounds", "auto"]):
            run = run_bytes_safe([os.path.join(folder, "korvex")] + rounds, env=clean_environment())
            lines = team(default)["stderr"] + [
                f"korvex: cannot run {os.path.join(folder, BUILDS['omp64'])}: {reason}"
            ]
            t.check(
                (run.returncode, run.stdout, run.stderr.splitlines()) == (status, "", lines),
                f"{folder}/korvex {rounds}: {run.returncode} {run.stdout!r} {run.stderr!r}, "
                f"not {status} {lines!r}",
            )


# ---- rounds ----


def round_line(k, of, rates, validated=True):
    """The line of round k: of is the count, or "at most N" for --rounds auto."""
    shown = ", ".join(f"{name} {float(rate):.1f}" for name, rate in zip(KERNELS, rates))
    return f"round {k} of {of}: {shown} MB/s, " + (
        "validated" if validated else "validation failed (array b)"
    )


def plays(*rounds):
    """KX_PROBE_ROUNDS for the stand-in: each round's rates (four texts), or an action."""
    return ";".join(r if isinstance(r, str) else ",".join(r) for r in rounds)


def terminal(done):
    """What a terminal shows of a korvex run of rounds: the progress on standard error (all but
    korvex's own messages), then the results on standard output."""
    progress = [line for line in done.stderr.splitlines() if not line.startswith("korvex: ")]
    return progress + done.stdout.splitlines()


def said(done):
    """korvex's own messages on standard error."""
    return [line for line in done.stderr.splitlines() if line.startswith("korvex: ")]


def read_records(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


GOOD = ("100", "200", "300", "400")  # a round's rates as the stand-in writes them
SUMMARY_HEAD = (
    "Function       Median          Min          Max    Range   Spread   Interval of the median"
)
TOO_FEW = "too few rounds for 95 % (6 needed)"


def stand_in_builds(args):
    """A fresh work directory with a copy of korvex and the stand-in under every build's name
    beside it, and a directory for korvex's private files (its TMPDIR): (work, korvex,
    private)."""
    work = os.path.realpath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    beside = os.path.join(work, "builds")
    private = os.path.join(work, "tmp")
    os.makedirs(beside)
    os.makedirs(private)
    korvex = os.path.join(beside, "korvex")
    shutil.copy2(args.korvex, korvex)
    for name in BUILDS.values():
        shutil.copy2(args.probe, os.path.join(beside, name))
    return work, korvex, private


class Korvex:
    """korvex against the stand-in builds of a fresh work directory."""

    def __init__(self, args):
        self.work, self.korvex, self.private = stand_in_builds(args)
        self.counter = os.path.join(self.work, "runs")

    def env(self, played, extra=None):
        for path in (self.counter, self.counter + ".pid"):
            if os.path.exists(path):
                os.remove(path)
        env = clean_environment(
            {"KX_PROBE_ROUNDS": played, "KX_PROBE_COUNTER": self.counter, "TMPDIR": self.private}
        )
        env.update(extra or {})
        return env

    def run(self, arguments, played, extra=None, timeout=120, **options):
        return subprocess.run(
            [self.korvex] + arguments,
            capture_output=True,
            text=True,
            env=self.env(played, extra),
            cwd=self.work,
            timeout=timeout,
            **options,
        )

    def start(self, arguments, played, extra=None):
        return subprocess.Popen(
            [self.korvex] + arguments,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=self.env(played, extra),
            cwd=self.work,
            start_new_session=True,
        )

    def waiting_build(self, seconds=60):
        """The process id of the stand-in that waits (its "wait" round)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(self.counter + ".pid") as f:
                    return int(f.read())
            except (FileNotFoundError, ValueError):
                time.sleep(0.05)
        raise AssertionError("the stand-in build never waited")


def ended_within(proc, seconds):
    """(status, out, err) once proc ended, or None when it is still running after seconds
    (then it is killed)."""
    try:
        out, err = proc.communicate(timeout=seconds)
        return proc.returncode, out, err
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        return None


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] == "Z"
    except FileNotFoundError:
        return True


def rounds_fixture(t, args):
    """The stand-in builds of a fresh work directory and what the rounds' cases share:
    (work, korvex, private, counter, records, threads, what_runs, start, run, check_clean,
    check_series)."""
    work, korvex, private = stand_in_builds(args)
    counter = os.path.join(work, "runs")
    records = os.path.join(work, "rounds.jsonl")
    threads = min(2, len(ALLOWED))
    what_runs = team(threads)["stderr"]

    def start(arguments, played, env=None):
        for path in (counter, counter + ".pid", records):
            if os.path.exists(path):
                os.remove(path)
        environment = clean_environment(
            {"KX_PROBE_ROUNDS": played, "KX_PROBE_COUNTER": counter, "TMPDIR": private}
        )
        environment.update(env or {})
        return environment, [korvex, "-t", str(threads)] + arguments

    def run(arguments, played, env=None):
        environment, command = start(arguments, played, env)
        done = subprocess.run(
            command, capture_output=True, text=True, env=environment, cwd=work, timeout=120
        )
        return done

    def check_clean(label):
        t.check_equal(f"{label}: korvex's private files left", os.listdir(private), [])

    def check_series(label, expected_rounds, rates, summary=None, planned=None):
        """The records file: a record per round with its rates at full precision and the
        rounds planned (those given, or --max-rounds), then the summary record with the
        rounds run; all of one series."""
        planned = planned or expected_rounds
        found = read_records(records)
        t.check_equal(f"{label}: records", len(found), expected_rounds + 1)
        if len(found) != expected_rounds + 1:
            return found
        series = {r.get("series") for r in found}
        t.check(
            len(series) == 1 and isinstance(found[0].get("series"), str),
            f"{label}: series {series}",
        )
        for k, record in enumerate(found[:-1], 1):
            t.check_equal(
                f"{label}: round {k}'s round and rounds",
                (record.get("round"), record.get("rounds"), record.get("summary")),
                (k, planned, None),
            )
            t.check_equal(
                f"{label}: round {k}'s rates",
                [record["kernels"][n]["rate_mb_s"] for n in KERNELS],
                [float(x) for x in rates[k - 1]],
            )
            t.check_equal(
                f"{label}: round {k}'s own keys",
                (record.get("host"), record["kernels"]["Copy"].get("avg_s")),
                ("probe", 0.5),
            )
        last = found[-1]
        t.check_equal(
            f"{label}: the summary's keys",
            (
                last.get("summary"),
                last.get("rounds"),
                "round" in last,
                last.get("program"),
                last.get("threads"),
            ),
            (True, expected_rounds, False, BUILDS["omp64"], threads),
        )
        t.check(
            last.get("verdict") in ("steady", "noisy", "undecided")
            and str((last.get("evidence") or [""])[0]).startswith("rounds spread "),
            f"{label}: verdict {last.get('verdict')!r}, evidence {last.get('evidence')!r}",
        )
        for name, want in (summary or {}).items():
            t.check_equal(f"{label}: summary of {name}", last["kernels"].get(name), want)
        return found

    return (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    )


def test_rounds_series(t, args):
    """one line per round, the table, the records at full precision; a second series named apart"""
    (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    ) = rounds_fixture(t, args)
    # Three rounds: a line each, then the table; no interval from three rounds. The rates
    # keep their full precision in the records.
    three = [
        ("100", "200", "300", "12345.678901234567"),
        ("110", "190", "330", "12000.5"),
        ("90", "210", "270", "13000.25"),
    ]
    done = run(["--rounds", "3", "--results", records], plays(*three))
    out = terminal(done)
    t.check_equal("--rounds 3: status", done.returncode, 0)
    # The rounds' lines are progress, on standard error after what runs; the summary alone is
    # on standard output. --quiet leaves the progress out and the results as they were.
    t.check_equal(
        "--rounds 3: stderr",
        done.stderr.splitlines(),
        what_runs + [round_line(k, 3, three[k - 1]) for k in (1, 2, 3)],
    )
    t.check(done.stdout.startswith("Summary of 3 rounds,"), f"--rounds 3: stdout {done.stdout!r}")
    t.check_equal(
        "--rounds 3: lines",
        out[:9],
        [
            round_line(1, 3, three[0]),
            round_line(2, 3, three[1]),
            round_line(3, 3, three[2]),
            "Summary of 3 rounds, best rates in MB/s:",
            SUMMARY_HEAD,
            f"Copy:           100.0         90.0        110.0     20 %     10 %   {TOO_FEW}",
            f"Scale:          200.0        190.0        210.0     10 %    5.0 %   {TOO_FEW}",
            f"Add:            300.0        270.0        330.0     20 %     10 %   {TOO_FEW}",
            f"Triad:        12345.7      12000.5      13000.2    8.1 %    4.0 %   {TOO_FEW}",
        ],
    )
    t.check(
        len(out) == 11
        and out[9].startswith("Machine: ")
        and out[10].startswith("Verdict: noisy: rounds spread 10 % (Copy's interquartile range)"),
        f"--rounds 3: end {out[9:]}",
    )
    # Three rounds: no interval, and too few to test a drift in.
    no_interval = {"ci_low_mb_s": None, "ci_high_mb_s": None, "ci_level": None}
    found = check_series(
        "--rounds 3",
        3,
        three,
        {
            "Copy": dict(
                rate_mb_s=100.0,
                median_mb_s=100.0,
                min_mb_s=90.0,
                max_mb_s=110.0,
                range=0.2,
                spread=0.1,
                **no_interval,
            ),
            "Triad": dict(
                rate_mb_s=12345.678901234567,
                median_mb_s=12345.678901234567,
                min_mb_s=12000.5,
                max_mb_s=13000.25,
                range=(13000.25 - 12000.5) / 12345.678901234567,
                spread=(
                    ks.quantile([12000.5, 12345.678901234567, 13000.25], 0.75)
                    - ks.quantile([12000.5, 12345.678901234567, 13000.25], 0.25)
                )
                / 12345.678901234567,
                **no_interval,
            ),
        },
    )
    t.check(
        found
        and found[-1].get("validated") is True
        and "settled" not in found[-1]
        and (found[-1].get("drift"), found[-1].get("drift_p")) == (None, None),
        f"--rounds 3: summary {found[-1] if found else None}",
    )
    check_clean("--rounds 3")
    quiet = run(["--rounds", "3", "--quiet"], plays(*three))
    t.check_equal(
        "--rounds 3 --quiet",
        (quiet.returncode, quiet.stderr, quiet.stdout.split("Machine: ")[0]),
        (0, "", done.stdout.split("Machine: ")[0]),
    )
    # The other loops' progress too: only warnings are left on standard error, the results
    # (the CSV, the size check's rows, the pairs' summary) stay on standard output.
    for command, results in (
        (["sweep", "threads", "--threads", "1,2", "--quiet"], "point,program,"),
        (["--check-size", "--array-size", "2000", "--quiet"], "Best rates in MB/s of 4 and 4"),
        (["ab", "--a", "", "--b", "", "--rounds", "2", "--quiet"], "Summary of 2 pairs"),
    ):
        environment, _ = start([], plays(*three))
        quiet = subprocess.run(
            [korvex] + command, capture_output=True, text=True, env=environment, timeout=120
        )
        t.check(
            quiet.returncode == 0
            and all(line.startswith("korvex: warning: ") for line in quiet.stderr.splitlines())
            and quiet.stdout.startswith(results),
            f"{command}: {quiet.returncode} {quiet.stderr!r} {quiet.stdout[:80]!r}",
        )
    # A second series in the same file has a name of its own.
    first = found[0].get("series") if found else None
    again = run(["--rounds", "2", "--results", os.path.join(work, "again.jsonl")], plays(*three))
    second = read_records(os.path.join(work, "again.jsonl"))
    t.check(
        again.returncode == 0 and second and second[0].get("series") != first,
        f"a second series: {again.returncode}, {[r.get('series') for r in second]} after {first}",
    )


def test_rounds_interval(t, args):
    """six rounds: the interval between the extremes, its coverage"""
    (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    ) = rounds_fixture(t, args)
    # Six rounds give the interval between the extremes, covering 96.9 %.
    six = [(c, "200", "300", "400") for c in ("103", "100", "105", "101", "104", "102")]
    done = run(["--rounds", "6", "--results", records], plays(*six))
    out = terminal(done)
    t.check_equal(
        "--rounds 6: table",
        out[6:12],
        [
            "Summary of 6 rounds, best rates in MB/s:",
            SUMMARY_HEAD,
            "Copy:           102.5        100.0        105.0    4.9 %    2.4 %   100.0 to 105.0 "
            "(96.9 %)",
            "Scale:          200.0        200.0        200.0    0.0 %    0.0 %   200.0 to 200.0 "
            "(96.9 %)",
            "Add:            300.0        300.0        300.0    0.0 %    0.0 %   300.0 to 300.0 "
            "(96.9 %)",
            "Triad:          400.0        400.0        400.0    0.0 %    0.0 %   400.0 to 400.0 "
            "(96.9 %)",
        ],
    )
    t.check(
        out[-1].startswith("Verdict: ") and ": rounds spread 2.4 % (Copy's" in out[-1],
        f"--rounds 6: {out[-1:]}",
    )
    found = check_series(
        "--rounds 6",
        6,
        six,
        {
            "Copy": {
                "rate_mb_s": 102.5,
                "median_mb_s": 102.5,
                "min_mb_s": 100.0,
                "max_mb_s": 105.0,
                "ci_low_mb_s": 100.0,
                "ci_high_mb_s": 105.0,
                "ci_level": 0.96875,
                "range": 5 / 102.5,
                "spread": 2.5 / 102.5,
            }
        },
    )
    # The drift is tested on the rounds' levels, the geometric mean of their kernels' rates.
    drift = ks.drift_of(ks.round_levels([[float(x) for x in r] for r in six]))
    t.check(
        found
        and found[-1].get("drift") is None
        and abs(found[-1].get("drift_p", -1) - min(drift["p"], drift["halves_p"])) < 1e-12,
        f"--rounds 6: drift {found[-1].get('drift_p') if found else None} against {drift}",
    )


def test_rounds_auto(t, args):
    """--rounds auto: settled after six rounds, or not within the limit"""
    (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    ) = rounds_fixture(t, args)
    # --rounds auto: five rounds give no interval, the sixth one within 1 % of the median.
    close = [
        (c, "2000", "3000", "4000") for c in ("1000", "1001", "999", "1000.5", "999.5", "1000.2")
    ]
    done = run(["--rounds", "auto", "--results", records], plays(*close))
    out = terminal(done)
    t.check_equal("--rounds auto: status", done.returncode, 0)
    t.check_equal(
        "--rounds auto: rounds",
        out[:6],
        [round_line(k, "at most 30", close[k - 1]) for k in range(1, 7)],
    )
    t.check(
        "settled after 6 rounds" in out and out[-1].startswith("Verdict: "),
        f"--rounds auto: {out[6:]}",
    )
    found = check_series("--rounds auto", 6, close, planned=30)
    t.check(found and found[-1].get("settled") is True, '--rounds auto: not "settled"')
    # Rates that alternate never settle: the default limit, then --max-rounds.
    for arguments, limit in ((["--rounds", "auto"], 30), (["--rounds=auto", "--max-rounds=8"], 8)):
        swing = [("100", "200", "300", "400"), ("120", "200", "300", "400")] * 15
        done = run(arguments + ["--results", records], plays(*swing))
        out = terminal(done)
        label = " ".join(arguments)
        t.check_equal(f"{label}: status", done.returncode, 0)
        t.check_equal(f"{label}: rounds", sum(line.startswith("round ") for line in out), limit)
        t.check_equal(
            f"{label}: the last round",
            out[limit - 1],
            round_line(limit, f"at most {limit}", swing[limit - 1]),
        )
        t.check(
            f"did not settle in {limit} rounds: Copy interval \u00b19.1 %" in out,
            f"{label}: {out[limit:]}",
        )
        found = check_series(label, limit, swing[:limit], planned=limit)
        t.check(found and found[-1].get("settled") is False, f'{label}: "settled" is not false')
    check_clean("--rounds auto")


def test_rounds_validation(t, args):
    """a failed validation: the round's report, status 0, the summary not validated"""
    (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    ) = rounds_fixture(t, args)
    # A failed validation is shown with the round's report, and the status stays 0, as the
    # build's own; the summary record is not validated.
    failing = [("100", "200", "300", "400"), "110,190,330,380,failed", ("90", "210", "270", "420")]
    done = run(["--rounds", "3", "--results", records], plays(*failing))
    out = terminal(done)
    t.check_equal("a failed validation: status", done.returncode, 0)
    line2 = round_line(2, 3, ("110", "190", "330", "380"), validated=False)
    t.check(
        line2 in out
        and out.index(line2) > 1
        and out[1] == f"program={BUILDS['omp64']}"
        and "Validation failed in round 2 of 3" in out,
        f"a failed validation: {out}",
    )
    found = read_records(records)
    t.check(
        len(found) == 4
        and found[-1].get("validated") is False
        and found[-1].get("validation_failure", {}).get("array") == "b"
        and found[1].get("validated") is False,
        f"a failed validation: records {found}",
    )


def test_rounds_failed_round(t, args):
    """a round that ends with a status, a signal or no record ends the rounds"""
    (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    ) = rounds_fixture(t, args)
    good = GOOD
    # A round that ends with a status, a signal or no record ends the rounds with its status,
    # after its report and the summary of the rounds before it.
    for played, status, line, summarised in (
        (plays(good, good, "exit 127"), 127, "korvex: round 3 ended with status 127", 2),
        (
            plays(good, "signal 9"),
            137,
            # the cause named after it: the memory limit of korvex's cgroup, where it has one
            # (faults.memory_cgroup), else the out-of-memory killer
            "korvex: round 2 ended with SIGKILL, which korvex did not send: the likely cause is "
            "the ",
            1,
        ),
        (plays("exit 255"), 255, "korvex: round 1 ended with status 255", 0),
        (plays("norecord"), 3, "korvex: round 1: the build wrote no record", 0),
    ):
        done = run(["--rounds", "5", "--results", records], played)
        out = terminal(done)
        label = f"KX_PROBE_ROUNDS={played}"
        t.check_equal(f"{label}: status", done.returncode, status)
        err = said(done)
        t.check(
            err[:-1] == what_runs and err[-1:] and err[-1].startswith(line),
            f"{label}: korvex said {err}, expected {what_runs} and {line!r}...",
        )
        t.check_equal(
            f"{label}: rounds shown", sum(x.startswith("round ") for x in out), summarised
        )
        t.check(f"program={BUILDS['omp64']}" in out, f"{label}: the round's report not shown")
        t.check(
            (f"Summary of {summarised} round" in done.stdout) == (summarised > 0), f"{label}: {out}"
        )
        t.check_equal(
            f"{label}: records", len(read_records(records)), summarised + 1 if summarised else 0
        )
        check_clean(label)


def test_rounds_stopped(t, args):
    """Ctrl-C, SIGTERM, SIGHUP and SIGQUIT: the rounds before summarised and recorded"""
    (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    ) = rounds_fixture(t, args)
    good = GOOD
    # Ctrl-C (SIGINT to korvex, or to its whole process group as a terminal sends it),
    # SIGTERM, a closed terminal or ssh session (SIGHUP to the group) and Ctrl-\ (SIGQUIT):
    # the waiting round is stopped, the rounds before it summarised and recorded.
    for sent, to_group, status in (
        (signal.SIGINT, False, 130),
        (signal.SIGINT, True, 130),
        (signal.SIGTERM, False, 143),
        (signal.SIGHUP, True, 129),
        (signal.SIGQUIT, False, 131),
    ):
        for done_rounds in (2, 0):
            played = plays(*([good] * done_rounds + ["wait"]))
            environment, command = start(["--rounds", "5", "--results", records], played)
            proc = subprocess.Popen(
                command,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                env=environment,
                cwd=work,
                start_new_session=True,
            )
            deadline = time.monotonic() + 60
            while not os.path.exists(counter + ".pid") and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.1)
            waiting = read_first_line(counter + ".pid")
            if to_group:
                os.killpg(proc.pid, sent)
            else:
                proc.send_signal(sent)
            try:
                out, err = proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                out, err = proc.communicate()
            label = (
                f"{signal.Signals(sent).name}{' to the group' if to_group else ''} after "
                f"{done_rounds} rounds"
            )
            t.check_equal(f"{label}: status", proc.returncode, status)
            t.check_equal(
                f"{label}: stderr",
                err.splitlines(),
                what_runs
                + [round_line(k, 5, good) for k in range(1, done_rounds + 1)]
                + [
                    f"korvex: stopped by {signal.Signals(sent).name} after {done_rounds} "
                    + ("round" if done_rounds == 1 else "rounds")
                ],
            )
            t.check(
                (f"Summary of {done_rounds} rounds" in out) == (done_rounds > 0), f"{label}: {out}"
            )
            t.check_equal(
                f"{label}: records",
                len(read_records(records)),
                done_rounds + 1 if done_rounds else 0,
            )
            gone = waiting is not None and not os.path.exists(f"/proc/{waiting}")
            t.check(gone, f"{label}: the waiting build ({waiting}) is still there")
            check_clean(label)


def test_rounds_messages(t, args):
    """the build's messages once while they repeat; --verbose"""
    (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    ) = rounds_fixture(t, args)
    good = GOOD
    # The build's messages are shown once while they repeat; --verbose shows every round's
    # report, with its private record file, and its machine figures.
    done = run(["--rounds", "3", "--verbose"], plays(good), {"KX_PROBE_MESSAGE": "probe says hi"})
    out = terminal(done)
    t.check_equal(
        "--verbose: korvex's lines and the build's message",
        (said(done), done.stderr.count("probe says hi")),
        (what_runs, 1),
    )
    shown = [x for x in out if x.startswith("KORVEX_RESULTS=")]
    t.check(
        len(shown) == 3 and all(x.startswith(f"KORVEX_RESULTS={private}/") for x in shown),
        f"--verbose: reports' KORVEX_RESULTS {shown}",
    )
    t.check_equal("--verbose: machine lines", sum(x.startswith("  machine: ") for x in out), 3)
    done = run(["--rounds", "2"], plays(good))
    t.check("program=" not in done.stdout, f"without --verbose: {done.stdout!r}")


def test_rounds_records(t, args):
    """the records: the caller's KORVEX_RESULTS, an unwritable one, a file size limit, and
    the output past it"""
    (
        work,
        korvex,
        private,
        counter,
        records,
        threads,
        what_runs,
        start,
        run,
        check_clean,
        check_series,
    ) = rounds_fixture(t, args)
    good = GOOD
    # The records go to the caller's KORVEX_RESULTS without --results; one that cannot be
    # written is refused with status 3 before any round runs (so are a directory and a FIFO:
    # faults.records_fifo); an output that cannot be written, 2.
    caller = os.path.join(work, "caller.jsonl")
    done = run(["--rounds", "2"], plays(good), {"KORVEX_RESULTS": caller})
    t.check_equal(
        "the caller's KORVEX_RESULTS", (done.returncode, len(read_records(caller))), (0, 3)
    )
    missing = os.path.join(work, "no such directory", "r.jsonl")
    done = run(["--rounds", "2", "--results", missing], plays(good))
    for label, environment in (
        ("an unwritable --results", {}),
        ("an unwritable KORVEX_RESULTS", {"KORVEX_RESULTS": missing}),
    ):
        done = run(
            ["--rounds", "2"] + (["--results", missing] if not environment else []),
            plays(good),
            environment,
        )
        t.check_equal(
            label,
            (done.returncode, done.stdout, done.stderr, os.path.exists(counter)),
            (
                3,
                "",
                f"korvex: the results record could not be written to {missing}: "
                "No such file or directory\n",
                False,
            ),
        )
    # A file size limit fails the append, leaving the file as it was, rather than ending korvex.
    limited = os.path.join(work, "limited.jsonl")
    with open(limited, "w") as f:
        f.write("{}\n" * 1300)
    environment, command = start(["--rounds", "2", "--results", limited], plays(good))
    done = subprocess.run(
        command,
        capture_output=True,
        text=True,
        env=environment,
        cwd=work,
        timeout=120,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096)),
    )
    t.check_equal(
        "a file size limit",
        (done.returncode, done.stderr.splitlines()[-1:], os.path.getsize(limited)),
        (
            3,
            [f"korvex: the record of round 1 could not be written to {limited}: " "File too large"],
            3900,
        ),
    )
    # So does korvex's own output past the limit, with status 2.
    environment, command = start(["--rounds", "2"], plays(good))
    with open(os.path.join(work, "limited.txt"), "w") as limited_output:
        done = subprocess.run(
            command,
            stdout=limited_output,
            stderr=subprocess.PIPE,
            text=True,
            env=environment,
            cwd=work,
            timeout=120,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512)),
        )
    t.check_equal(
        "output past a file size limit",
        (done.returncode, done.stderr.splitlines()[-1:]),
        (2, ["korvex: the rounds' lines could not be written: File too large"]),
    )
    environment, command = start(["--rounds", "2"], plays(good))
    with open("/dev/full", "w") as full:
        done = subprocess.run(
            command,
            stdout=full,
            stderr=subprocess.PIPE,
            text=True,
            env=environment,
            cwd=work,
            timeout=120,
        )
    t.check_equal(
        "output to /dev/full",
        (done.returncode, done.stderr.splitlines()[-1:]),
        (2, ["korvex: the rounds' lines could not be written: No space left on device"]),
    )
    check_clean("the end")


def test_real_rounds(t, args):
    records = os.path.join(args.work, "rounds.jsonl")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    command = [args.korvex, "--threads", "2", "--rounds", "3", "--results", records]
    done = subprocess.run(
        command, capture_output=True, text=True, env=clean_environment(), timeout=1200
    )
    print(done.stdout)
    out = terminal(done)
    t.check_equal("status", done.returncode, 0)
    t.check(
        done.stderr.startswith(summary("omp64", placed(2, 1, ALLOWED)) + "\n"),
        f"stderr {done.stderr!r}",
    )
    found = read_records(records)
    require(len(found) == 4, f"{len(found)} records, not 4: {found}")
    names = KERNELS
    for k, record in enumerate(found[:3], 1):
        rates = [record["kernels"][n]["rate_mb_s"] for n in names]
        t.check_equal(f"round {k}'s line", out[k - 1], round_line(k, 3, rates))
        t.check_equal(
            f"round {k}'s record",
            (
                record["round"],
                record["rounds"],
                record["program"],
                record["threads"],
                record["array_size"],
            ),
            (k, 3, BUILDS["omp64"], 2, 40000000),
        )
    last = found[3]
    t.check(
        last.get("summary") is True
        and last.get("validated") is True
        and len({r["series"] for r in found}) == 1,
        f"summary record {last}",
    )
    for name in names:
        rates = sorted(r["kernels"][name]["rate_mb_s"] for r in found[:3])
        t.check_equal(
            f"{name} of the summary record",
            [last["kernels"][name][key] for key in ("median_mb_s", "min_mb_s", "max_mb_s")],
            [rates[1], rates[0], rates[2]],
        )
        row = [x for x in out if x.startswith(name + ":")]
        t.check(
            len(row) == 1
            and row[0].split()[1:4] == [f"{r:.1f}" for r in (rates[1], rates[0], rates[2])],
            f"{name}'s row {row}",
        )
    t.check(
        out[-1].startswith(f"Verdict: {last.get('verdict')}: ") and out[-2].startswith("Machine: "),
        f"the end {out[-2:]}",
    )


def read_terminal(fd, deadline, until=None):
    """Reads the terminal's output until it holds until (None: until the program closes
    it) or the deadline passes; returns what was read."""
    out = b""
    while (until is None or until not in out) and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1.0)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the program ended and closed the terminal
                break
            if not chunk:
                break
            out += chunk
    return out


def test_real_run(t, args):
    # The builds can bind processors 0 to 31 only (32-bit masks), so the runs use those.
    bindable = [p for p in ALLOWED if p < 32]
    if not bindable:
        t.skipTest(f"no processor below 32 may be used ({ALLOWED}): nothing to bind")
    # Every one of them; the last three (a restricted process on processors of its own);
    # the first two (the list wraps, and both threads share the first).
    choices = [bindable]
    if len(bindable) > 3:
        choices.append(bindable[-3:])
    if len(bindable) > 2:
        choices.append(bindable[:2])
    records = os.path.join(args.work, "runs.jsonl")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for number, cpus in enumerate(choices):
        expected = [cpus[i * 2 % len(cpus)] for i in range(2)]
        # The first run with the widest store width here, the others with the default.
        vector = ["--vector", "widest"] if number == 0 else []
        width = WIDTHS_HERE[-1] if vector else "classic"
        command = [
            "taskset",
            "-c",
            cpu_text(cpus),
            args.korvex,
            "--threads",
            "2",
            "--stride",
            "2",
            "--results",
            records,
        ] + vector
        label = " ".join(command)
        # A terminal, so that the report is written line by line: its first line comes after
        # every team thread has bound itself.
        master, slave = pty.openpty()
        proc = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=slave,
            stderr=subprocess.PIPE,
            env=clean_environment(),
        )
        os.close(slave)
        deadline = time.monotonic() + 600
        out = read_terminal(master, deadline, until=b"\n")
        tasks = task_placement(proc.pid) if b"\n" in out else {}
        out += read_terminal(master, deadline)
        os.close(master)
        try:
            status = proc.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
        stderr = proc.stderr.read().decode(errors="replace")
        report = out.decode(errors="replace")
        print(f"{label}: expected threads on {expected}; tasks (allowed, last processor): {tasks}")
        t.check(status == 0, f"{label}: exit status {status}, stderr {stderr!r}")
        t.check(
            stderr.startswith(summary("omp64", expected) + "\n"),
            f"{label}: stderr {stderr!r} does not start with what runs",
        )
        t.check("Solution Validates" in report, f"{label}: report {report[-400:]!r}")
        t.check("failed" not in stderr, f"{label}: stderr {stderr!r}")
        # The build says so in korvex's voice (KORVEX_VOICE), as korvex's own lines.
        # korvex5.8_omp-64's classic Copy is the C library's block copy, which the line says.
        t.check(
            "korvex: " + vector_line(width, widest=bool(vector), block_copy=True)
            in stderr.splitlines(),
            f"{label}: stderr {stderr!r} does not say that {width} ran",
        )
        # Thread 0 runs main, whose task id is the process id; the team has one worker.
        main = tasks.pop(proc.pid, None)
        t.check(
            main == (str(expected[0]), expected[0]),
            f"{label}: thread 0 at {main}, not on {expected[0]}",
        )
        workers = list(tasks.values())
        t.check(
            workers == [(str(expected[1]), expected[1])],
            f"{label}: the worker at {workers}, not on {expected[1]}",
        )
        # --results reached the build: the run's record names the same team.
        try:
            with open(records) as f:
                record = json.loads(f.read().splitlines()[-1])
        except (OSError, IndexError, ValueError) as error:
            record = {"error": str(error)}
        # The build took the processors this process may use as its available ones.
        seen = {
            k: record.get(k)
            for k in ("program", "threads", "bind", "binding", "processors", "vector")
        }
        want = {
            "program": BUILDS["omp64"],
            "threads": 2,
            "bind": True,
            "binding": expected,
            "processors": len(cpus),
            "vector": width,
        }
        t.check(seen == want, f"{label}: record {seen}, not {want}")


def options_of(lines):
    """The set of (short, long, value name) that option lines name: a line that starts with
    an option, its value's name, then two spaces or its end (a sentence that begins with an
    option goes on after one space)."""
    found = set()
    for line in lines:
        match = re.match(r"\s*(?:(-\w), )?(--[a-z][a-z-]*)(?: ([A-Z][\w.=]*))?(?:\s\s|$)", line)
        if match:
            found.add(match.groups())
    return found


# The sections of a page in the order man-pages(7) gives them.
MAN_SECTIONS = (
    "NAME",
    "SYNOPSIS",
    "CONFIGURATION",
    "DESCRIPTION",
    "OPTIONS",
    "EXIT STATUS",
    "RETURN VALUE",
    "ERRORS",
    "ENVIRONMENT",
    "FILES",
    "VERSIONS",
    "ATTRIBUTES",
    "STANDARDS",
    "NOTES",
    "CAVEATS",
    "BUGS",
    "EXAMPLES",
    "AUTHORS",
    "REPORTING BUGS",
    "COPYRIGHT",
    "SEE ALSO",
)
# The commands whose pages name each other.
COMMANDS = ("korvex", "korvex-compare", "korvex-fleet")


def check_page(t, page, help_text):
    """What every manual page is checked for against its program's --help: man --warnings
    finds nothing to say, the tags of OPTIONS name the options --help lists, the synopsis
    as man shows it is the usage line, and every line of --help fits 79 columns; and for
    every page: its sections in man-pages(7) order, FILES saying where the documents are
    installed, REPORTING BUGS, and the other commands in SEE ALSO. Returns the page's source
    and man's run."""
    env = dict(os.environ, LC_ALL="C", MANWIDTH="80")
    shown = subprocess.run(
        ["man", "--warnings", "-l", page], capture_output=True, text=True, env=env, timeout=120
    )
    t.check(
        shown.returncode == 0 and shown.stderr == "",
        f"man --warnings: exit status {shown.returncode}, said {shown.stderr!r}",
    )
    with open(page) as f:
        source = f.read()
    # The tag lines of the OPTIONS section: the line after each .TP.
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", source, re.S | re.M).group(1)
    tags = re.findall(r"^\.TP\n(.*)$", section, re.M)
    tags = [re.sub(r"\\f[BIRP]", "", t).replace("\\-", "-") for t in tags]
    help_options = options_of(help_text.splitlines())
    page_options = options_of(tags)
    t.check(help_options != set(), f"no options found in --help: {help_text!r}")
    t.check(
        help_options == page_options,
        f"--help and the page differ: only in --help {help_options - page_options}, "
        f"only in the page {page_options - help_options}",
    )

    # The page's synopsis, as man shows it, is the usage line, with the lines that go on
    # from it under its first word (its own continuation, and other forms of the command).
    synopsis = re.search(r"^SYNOPSIS\n(.*?)\n\n", shown.stdout, re.S | re.M)
    lines = help_text.splitlines()
    usage = lines[0] if lines else ""
    for line in lines[1:]:
        if not re.match(r" {7}\S", line):
            break
        usage += " " + line.strip()
    t.check(
        synopsis is not None
        and usage.startswith("Usage: ")
        and " ".join(synopsis.group(1).split()) == usage[len("Usage: ") :],
        f"synopsis {synopsis and synopsis.group(1)!r} is not {usage!r}",
    )
    # The help is read in a terminal of 80 columns, which breaks a longer line mid-word.
    long_lines = [line for line in lines if len(line) > 79]
    t.check(long_lines == [], f"--help lines longer than 79 columns: {long_lines}")

    headings = [h.strip('"') for h in re.findall(r"^\.SH (.*)$", source, re.M)]
    t.check(
        all(h in MAN_SECTIONS for h in headings)
        and headings == sorted(headings, key=MAN_SECTIONS.index)
        and {"FILES", "REPORTING BUGS", "SEE ALSO"} <= set(headings),
        f"sections {headings}: not in man-pages(7) order, or without FILES, REPORTING BUGS "
        "or SEE ALSO",
    )
    sections = dict(re.findall(r"^([A-Z][A-Z ]*)\n(.*?)(?=^[A-Z]|\Z)", shown.stdout, re.S | re.M))
    files = " ".join(sections.get("FILES", "").split())
    t.check(
        "prefix/share/doc/" in files and "/usr/share/doc/" in files,
        f"FILES does not say where the documents are, under the prefix and in the Debian "
        f"package: {files!r}",
    )
    name = re.search(r"^\.TH (\S+)", source, re.M).group(1).lower()
    see_also = " ".join(sections.get("SEE ALSO", "").split())
    t.check(
        all(f"{c}(1)" in see_also for c in COMMANDS if c != name),
        f"SEE ALSO of {name} does not name every other command: {see_also!r}",
    )
    return source, shown


def test_manual_page(t, args):
    if shutil.which("man") is None:
        t.skipTest("man is not installed: the manual page is not checked")
    help_text = subprocess.run(
        [args.korvex, "--help"], capture_output=True, text=True, timeout=60
    ).stdout
    source, shown = check_page(t, args.page, help_text)

    # The count options' bounds: those that korvex enforces (its message for a value out
    # of range names them; command_lines tries both ends) are the ones the page and --help
    # give.
    shown_options = re.search(r"^OPTIONS\n(.*?)^\S", shown.stdout, re.S | re.M).group(1)
    for name in ("threads", "stride", "rounds", "max-rounds", "array-size"):
        refusal = subprocess.run(
            [args.korvex, "--rounds=auto", f"--{name}=0"],
            capture_output=True,
            text=True,
            timeout=60,
        ).stderr
        enforced = re.search(r"from (\d+) to (\d+)", refusal)
        t.check(enforced is not None, f"--{name}=0: {refusal!r} names no bounds")
        for where, text in (("--help", help_text), ("the page", shown_options)):
            entry = re.search(rf"--{name} [A-Z]+\s+(.*?)(?=\n\s*-[-\w]|\Z)", text, re.S)
            bounds = entry and re.search(r"(\d+) to (\d+)", " ".join(entry.group(1).split()))
            t.check(
                bounds is not None
                and enforced is not None
                and bounds.groups() == enforced.groups(),
                f"--{name} in {where}: {bounds and bounds.groups()}, korvex enforces "
                f"{enforced and enforced.groups()}",
            )

    # ENVIRONMENT has an entry for every variable korvex sets or reads.
    environment = re.search(r"^\.SH ENVIRONMENT\n(.*?)^\.SH ", source, re.S | re.M).group(1)
    entries = {
        re.sub(r"\\f[BIRP]|^\.B ", "", tag).strip()
        for tag in re.findall(r"^\.TP\n(.*)$", environment, re.M)
    }
    t.check_equal("ENVIRONMENT entries", sorted(entries), sorted(KORVEX_VARIABLES))


def test_run_native(t, args):
    """scripts/run-native.sh in a stand-in repository: install-deps.sh and cmake that only
    note their call, korvex with the probe as its 64-bit build."""
    work = os.path.realpath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    root = os.path.join(work, "repository")
    caller = os.path.join(work, "caller")
    tools = os.path.join(work, "tools")
    calls = os.path.join(work, "calls.txt")
    builds = os.path.join(root, "build", "linux", "bin")
    for folder in (os.path.join(root, "scripts"), caller, tools, builds):
        os.makedirs(folder)
    shutil.copy2(args.script, os.path.join(root, "scripts", "run-native.sh"))
    note = f'#!/bin/sh\necho "$(basename "$0") $* in $PWD" >> "{calls}"\n'
    for path in (os.path.join(root, "scripts", "install-deps.sh"), os.path.join(tools, "cmake")):
        with open(path, "w") as f:
            f.write(note)
        os.chmod(path, 0o755)
    shutil.copy2(args.korvex, builds)
    shutil.copy2(args.probe, os.path.join(builds, BUILDS["omp64"]))
    env = clean_environment({"PATH": tools + os.pathsep + os.environ["PATH"]})

    def calls_made():
        try:
            with open(calls) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    # --help is answered first: nothing installed, nothing built, korvex's synopsis shown.
    for arguments in (["--help"], ["-h"], ["-t", "2", "--help"]):
        run = subprocess.run(
            ["bash", "../repository/scripts/run-native.sh"] + arguments,
            capture_output=True,
            text=True,
            env=env,
            cwd=caller,
            timeout=60,
        )
        label = "run-native.sh " + " ".join(arguments)
        t.check(
            run.returncode == 0 and run.stderr == "",
            f"{label}: exit status {run.returncode}, stderr {run.stderr!r}",
        )
        t.check(
            run.stdout.startswith("Usage: scripts/run-native.sh ")
            and " ".join(USAGE.split()[1:]) in " ".join(run.stdout.split()),
            f"{label}: stdout {run.stdout!r} without korvex's synopsis",
        )
        t.check_equal(f"{label}: calls before the answer", calls_made(), [])

    # A run: the build in the repository, korvex in the caller's directory, where a
    # relative --results names a file.
    for results in (["--results", "runs.jsonl"], ["--results=runs.jsonl"], ["--res", "runs.jsonl"]):
        if os.path.exists(calls):
            os.remove(calls)
        run = subprocess.run(
            ["bash", "../repository/scripts/run-native.sh", "-t", "1"] + results,
            capture_output=True,
            text=True,
            env=env,
            cwd=caller,
            timeout=60,
        )
        label = "run-native.sh -t 1 " + " ".join(results)
        t.check(run.returncode == 0, f"{label}: exit status {run.returncode} {run.stderr!r}")
        seen = probe_report(run.stdout)
        t.check_equal(f"{label}: the build's directory", seen.get("cwd"), caller)
        t.check_equal(f"{label}: KORVEX_RESULTS", seen.get("KORVEX_RESULTS"), "runs.jsonl")
        made = calls_made()
        t.check(
            made[:1] == [f"install-deps.sh native in {root}"]
            and len(made) == 3
            and all(c.startswith("cmake ") and c.endswith(f" in {root}") for c in made[1:]),
            f"{label}: calls {made}",
        )


def main():
    parser = argparse.ArgumentParser()
    for option in ("korvex", "probe", "script", "page", "work", "version"):
        parser.add_argument(f"--{option}", required=True)
    return run_case_driver(CaseTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
