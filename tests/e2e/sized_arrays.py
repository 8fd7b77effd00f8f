#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The sized build (korvex5.8_omp-64-sized): arrays of KORVEX_ARRAY_SIZE elements.

  sized_arrays.py --list
  sized_arrays.py CASE --program BUILD --korvex KORVEX --golden omp64_full.txt --work DIR
                  [--sanitized]

The cases, the functions test_<case> below:
  runs      the build by hand with KORVEX_ARRAY_SIZE 2000000 and 2000010 (blocks that are
            not multiples of the team's rule, tails of 6 and 4 elements with two threads),
            and korvex --array-size 2000010 --threads 2: the report is the 64-bit build's
            golden with N in its array-size and memory lines, it validates, and the record
            agrees with it and has N, its memory and rates from N's bytes.
  refusals  the build by hand with values it refuses (0, negative, odd, too large, not a
            number, empty): status 2, one line on standard error, no report. These runs
            have an address-space limit (--sanitized: the sanitizer's allocation limit, as
            its shadow memory needs the address space), so that a check that failed would
            end in a failed allocation rather than fill the machine's memory.
  memory    a fixture meminfo bound over /proc/meminfo in a mount namespace of the test's
            own: with MemAvailable exactly the 2,000,000 elements' 48,000,000 bytes the
            build by hand and korvex --array-size 2000000 run; one kB less, and each
            refuses with its line and status 2, korvex before the build starts; without
            MemAvailable the build runs; korvex --check-size --array-size 500000 runs when
            four times its arrays fit, and is refused with its line and status 2 when they
            do not. Skipped (77) where no such namespace can be made.
  check_size korvex --check-size --array-size 20000 --threads 2: 8 rounds alternating 20000
            and 80000 elements, each kernel's row agreeing with the rounds' rates, and a
            conclusion that follows from the rows; four times a size beyond the largest is
            refused before anything runs.
"""
import argparse
import datetime
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys

import check_record  # noqa: E402
import check_report  # noqa: E402
from e2e_support import (
    KERNELS,
    CaseTest,
    TEAM_VARIABLES,
    lines_of,
    require,
    run_case_driver,
)  # noqa: E402

PROGRAM = "korvex5.8_omp-64-sized"
MAX_SIZE = 1000000000
RULE = f"an even whole number from 2 to {MAX_SIZE}"
# A limit of the address space for runs that must be refused before they allocate.
REFUSED_RUN_LIMIT = 4 << 30


def environment(extra):
    env = {
        k: v
        for k, v in os.environ.items()
        if k not in TEAM_VARIABLES + ("KORVEX_RESULTS", "KORVEX_ARRAY_SIZE")
    }
    env.update(extra)
    return env


def run(command, env, limit=None):
    """limit: None, "address space" or "sanitizer" (see the module's text)."""

    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (REFUSED_RUN_LIMIT, REFUSED_RUN_LIMIT))

    if limit == "sanitizer":
        env = dict(
            env,
            ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb="
            f"{REFUSED_RUN_LIMIT >> 20}",
        )
    return subprocess.run(
        command,
        env=env,
        capture_output=True,
        stdin=subprocess.DEVNULL,
        timeout=600,
        preexec_fn=limit_address_space if limit == "address space" else None,
    )


def golden_for(path, size):
    """The 64-bit build's golden report with size elements in its two size lines."""
    with open(path) as f:
        lines = lines_of(f.read())
    lines = [line.replace("Array size = 40000000,", f"Array size = {size},") for line in lines]
    return [
        f"Total memory required = {24 * size / 1048576:.1f} MB."
        if line.startswith("Total memory required")
        else line
        for line in lines
    ]


def check_run(t, label, result, record_path, size, binding, started, ended, args):
    lines = lines_of(result.stdout.decode("latin-1"))
    t.check(
        result.returncode == 0, f"{label}: exit status {result.returncode} " f"{result.stderr!r}"
    )
    t.check(
        check_report.compare(f"{label}: standard output", golden_for(args.golden, size), lines),
        f"{label}: the report is not the 64-bit build's with {size} elements",
    )
    try:
        records = check_record.read_records(record_path)
    except (OSError, ValueError) as error:
        t.check(False, f"{label}: no record: {error}")
        return
    t.check_equal(f"{label}: records", len(records), 1)
    record = records[-1]
    agreement = argparse.Namespace(program=PROGRAM, binding=binding, windows=False)
    with t.subTest(run=label):
        check_record.check_agreement(t, record, lines, agreement, started, ended)
    t.check_equal(f"{label}: array_size", record.get("array_size"), size)
    t.check_equal(f"{label}: memory_mb", record.get("memory_mb"), 24 * size / 1048576)
    t.check_equal(f"{label}: validated", record.get("validated"), True)
    for name, words in (("Copy", 2), ("Scale", 2), ("Add", 3), ("Triad", 3)):
        kernel = record.get("kernels", {}).get(name, {})
        rate = 1.0e-6 * (words * 8 * size) / kernel.get("min_s", float("nan"))
        t.check(
            abs(kernel.get("rate_mb_s", 0) / rate - 1) < 1e-12,
            f"{label}: {name} rate {kernel.get('rate_mb_s')} is not {words * 8} bytes of "
            f"each of {size} elements in {kernel.get('min_s')} s ({rate})",
        )


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def test_runs(t, args):
    """the build by hand and through korvex: N in the report and the record"""
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for size in (2000000, 2000010):
        path = os.path.join(args.work, f"by_hand_{size}.jsonl")
        env = environment(
            {
                "KORVEX_ARRAY_SIZE": str(size),
                "OMP_NUM_THREADS": "2",
                "MP_BIND": "no",
                "KORVEX_RESULTS": path,
            }
        )
        started = now()
        result = run([args.program], env)
        check_run(t, f"KORVEX_ARRAY_SIZE={size}", result, path, size, None, started, now(), args)
        t.check_equal("standard error", result.stderr, b"")

    allowed = sorted(os.sched_getaffinity(0))
    binding = [allowed[0], allowed[1 % len(allowed)]]
    path = os.path.join(args.work, "korvex.jsonl")
    started = now()
    result = run(
        [args.korvex, "--array-size", "2000010", "--threads", "2", "--results", path],
        environment({}),
    )
    label = "korvex --array-size 2000010 --threads 2"
    if max(binding) < 32:  # the builds bind processors 0 to 31
        check_run(t, label, result, path, 2000010, binding, started, now(), args)
    summary = (
        f"korvex: running {PROGRAM} with 2 threads on processors "
        f"{binding[0]},{binding[1]}, arrays of 2000010 elements"
    )
    t.check_equal(
        f"{label}: first line on stderr",
        result.stderr.decode(errors="replace").split("\n")[0],
        summary,
    )


def test_refusals(t, args):
    """values the build refuses by hand: status 2, one line, no report"""
    line = f"Error: KORVEX_ARRAY_SIZE must be {RULE}\n"
    rows = [
        (value, line)
        for value in (
            "0",
            "-2",
            "3",
            "2000001",
            str(MAX_SIZE + 2),
            "2147483648",
            "99999999999999999999",
            "abc",
            "2e6",
            " 4",
            "",
        )
    ]
    for value, expected in rows:
        with t.subTest(value=value):
            env = environment({"KORVEX_ARRAY_SIZE": value, "OMP_NUM_THREADS": "2", "MP_BIND": "no"})
            result = run(
                [args.program], env, limit="sanitizer" if args.sanitized else "address space"
            )
            t.check_equal(f"'{value}': exit status", result.returncode, 2)
            t.check_equal(
                f"'{value}': standard error", result.stderr.decode(errors="replace"), expected
            )
            t.check_equal(f"'{value}': standard output", result.stdout, b"")


def test_memory(t, args):
    """MemAvailable from a fixture: the arrays fit in 90 % of it to the last kB, or are
    refused"""
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    # Runs a command with the fixture in place of /proc/meminfo.
    unshare = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    bound = unshare + ["sh", "-c", 'mount --bind "$0" /proc/meminfo && exec "$@"']
    probe = subprocess.run(bound + [os.devnull, "true"], capture_output=True, timeout=60)
    if probe.returncode != 0:
        t.skipTest(f"no mount namespace of our own here: {probe.stderr!r}")
    size = 2000000  # 48,000,000 bytes: 90 % of 52083.3 kB
    fits, short = 52084, 52083
    needs = (
        f"{size} needs 45.8 MB for its three arrays, more than the 45.8 MB it may take "
        "(90 % of the 50.9 MB available: MemAvailable in /proc/meminfo)\n"
    )
    korvex = [args.korvex, "--array-size", str(size), "--threads", "2"]
    check = [args.korvex, "--check-size", "--array-size", str(size // 4), "--threads", "2"]
    rows = [
        # (MemAvailable in kB or None, command, exit status, standard error or None)
        (fits, [args.program], 0, b""),
        (short, [args.program], 2, f"Error: KORVEX_ARRAY_SIZE {needs}".encode()),
        (None, [args.program], 0, b""),
        (fits, korvex, 0, None),
        (short, korvex, 2, f"korvex: --array-size {needs}".encode()),
        (fits, check, 0, None),
        (
            short,
            check,
            2,
            "korvex: --check-size cannot run four times the arrays: "
            f"--array-size {needs}".encode(),
        ),
    ]
    for kb, command, status, stderr in rows:
        label = f"MemAvailable {kb} kB: {os.path.basename(command[0])}"
        with t.subTest(row=label):
            fixture = os.path.join(args.work, "meminfo")
            with open(fixture, "w") as f:
                f.write("MemTotal:       24608068 kB\nMemFree:          100000 kB\n")
                if kb is not None:
                    f.write(f"MemAvailable:   {kb} kB\n")
            env = environment(
                {"KORVEX_ARRAY_SIZE": str(size), "OMP_NUM_THREADS": "2", "MP_BIND": "no"}
            )
            result = run(bound + [fixture] + command, env)
            t.check_equal(f"{label}: exit status", result.returncode, status)
            if stderr is not None:
                t.check_equal(f"{label}: standard error", result.stderr, stderr)
            out = result.stdout.decode(errors="replace")
            if status == 0 and command is check:
                next_size = max(size, remedy_size(result.stderr.decode()))
                t.check(
                    out.endswith(f"{size // 4} elements (11.4 MiB), are partly in the " "caches\n")
                    or f"run --array-size {next_size} or more\n" in out
                    or f"check again at --array-size {next_size}\n" in out,
                    f"{label}: {out!r}",
                )
            elif status == 0:
                t.check(
                    f"Array size = {size}, Offset = 0" in out and "Solution Validates" in out,
                    f"{label}: report {out[-300:]!r}",
                )
            else:
                t.check_equal(f"{label}: standard output", out, "")


def remedy_size(messages):
    """The array size korvex's cache warning asks for ("run --array-size N or more"), 0
    without one."""
    found = re.search(r"^korvex: warning: .*; run --array-size (\d+) or more", messages, re.M)
    return int(found.group(1)) if found else 0


def test_check_size(t, args):
    """korvex --check-size on small arrays: the rounds, the rows and the conclusion"""
    result = run(
        [args.korvex, "--check-size", "--array-size", "20000", "--threads", "2"], environment({})
    )
    # The rounds are progress on standard error, after korvex's own lines; the comparison is
    # the result, on standard output.
    err = result.stderr.decode(errors="replace").splitlines()
    results = result.stdout.decode(errors="replace").splitlines()
    out = [line for line in err if line.startswith(("Size check: ", "round "))] + results
    print("\n".join(out))
    t.check_equal("exit status", result.returncode, 0)
    t.check(results[:1] == out[9:10], f"standard output {results[:2]}: not the rows")
    t.check_equal(
        "first line",
        out[0],
        "Size check: 4 rounds at 20000 elements (0.5 MiB) and 4 at 80000 elements (1.8 MiB), "
        "in the order smaller, larger, larger, smaller, ...",
    )
    rates = {20000: [], 80000: []}
    for k in range(1, 9):
        size = 20000 if k % 4 in (0, 1) else 80000  # 20000 80000 80000 20000 ...
        match = re.fullmatch(
            rf"round {k} of 8, {size} elements: Copy ([\d.]+), Scale "
            r"([\d.]+), Add ([\d.]+), Triad ([\d.]+) MB/s, validated",
            out[k],
        )
        require(match is not None, f"round {k}'s line {out[k]!r}")
        rates[size].append([float(x) for x in match.groups()])
    t.check_equal("rows' heading", out[9], "Best rates in MB/s of 4 and 4 rounds (their median):")
    slower, faster = [], []
    for j, name in enumerate(KERNELS):
        row = re.fullmatch(
            rf"{name}: 20000 elements ([\d.]+) \(([\d.]+)\), 80000 elements ([\d.]+) \(([\d.]+)\): "
            r"([-+][\d.]+) %, (slower beyond|faster beyond|within) the 5 % margin",
            out[10 + j],
        )
        require(row is not None, f"{name}'s row {out[10 + j]!r}")
        small = [r[j] for r in rates[20000]]
        large = [r[j] for r in rates[80000]]
        shown = [float(x) for x in row.groups()[:4]]
        figures = [max(small), statistics.median(small), max(large), statistics.median(large)]
        t.check(
            all(abs(x - y) <= 0.1 for x, y in zip(shown, figures)),  # the lines' rates: 0.1 MB/s
            f"{name}'s best rates and medians {shown}, from the rounds {figures}",
        )
        change = max(large) / max(small) - 1
        word = row.group(6)
        t.check(abs(float(row.group(5)) - 100 * change) < 0.051, f"{name}'s change {row.group(5)}")
        if abs(abs(change) - 0.05) > 0.001:  # not on the margin's edge at the figures' precision
            t.check_equal(
                f"{name}'s word",
                word,
                "slower beyond"
                if change < -0.05
                else "faster beyond"
                if change > 0.05
                else "within",
            )
        (slower if word == "slower beyond" else faster if word == "faster beyond" else []).append(
            name
        )
    head = "Size check: the arrays of korvex5.8_omp-64-sized, 20000 elements (0.5 MiB), are "
    # The size to check next: four times these arrays, and at least what the cache warning
    # asks for.
    warned = remedy_size(result.stderr.decode())
    next_size = max(80000, warned)
    if warned > 80000 and (faster or not slower):
        t.check_equal(
            "conclusion",
            out[14:],
            [
                "Size check: cannot tell: four times as many elements, 80000 elements (1.8 MiB), "
                "are still less than four times the last-level caches "
                f"({3 * 8 * warned / 2**20:.1f} MiB of arrays), so both sizes are partly in the "
                f"caches; check again at --array-size {next_size}"
            ],
        )
    elif faster:
        t.check(
            len(out) == 15
            and out[14].startswith(
                "Size check: inconclusive: the two sizes were not measured alike: with four times "
                f"as many elements {', '.join(faster)} ran faster (by up to "
            ),
            f"conclusion {out[14:]}",
        )
    elif slower:
        t.check(
            len(out) == 15
            and re.fullmatch(
                re.escape(
                    head
                    + "not beyond the caches: with four times as many elements "
                    + ", ".join(slower)
                    + " ran slower (best rates down by up to "
                )
                + rf"[\d.]+ %, beyond the 5 % margin\); check again at --array-size {next_size}",
                out[14],
            ),
            f"conclusion {out[14:]}",
        )
    else:
        t.check_equal(
            "conclusion",
            out[14:],
            [
                "Size check: four times as many elements ran at the same best rates, within the "
                f"5 % margin: nothing shows that the arrays of {PROGRAM}, 20000 elements "
                "(0.5 MiB), are partly in the caches"
            ],
        )
    t.check(
        result.stderr.decode().startswith(f"korvex: running {PROGRAM} with 2 threads"),
        f"standard error {result.stderr!r}",
    )

    refused = run([args.korvex, "--check-size", "--array-size", "250000002"], environment({}))
    t.check_equal(
        "four times too large",
        (refused.returncode, refused.stdout, refused.stderr),
        (
            2,
            b"",
            b"korvex: --check-size compares arrays of 250000002 elements with "
            b"four times as many, and arrays of more than 1000000000 elements cannot "
            b"be made\n",
        ),
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--korvex", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sanitized", action="store_true", help="the sanitizer build")
    return run_case_driver(CaseTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
