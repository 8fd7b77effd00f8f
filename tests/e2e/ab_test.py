#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korvex ab, two setups measured in turn, against the stand-in build playing the rates given
to it (a drift, a step, a difference between the sides), and korvex-compare on its records:

  ab_test.py --list
  ab_test.py CASE --korvex K --probe P --work DIR

The cases, the functions test_<case> below:
  order
      The runs go A B, B A, A B, ...; each gets its own side's team, variables and wrapper
      and none of the other's; the records name side, pair and round, and the summary record
      both sides.
  drift
      Identical sides under a slow linear drift and under a step: "no difference shown" in
      every kernel and the drift named, where two series taken one after the other show a
      difference of the medians that korvex-compare does not test.
  difference
      B 3 % faster (or slower) than A with small noise: found by korvex ab and by
      korvex-compare on its records, the true ratio inside the interval.
  auto
      --rounds auto stops at the first pair count where every ratio settled, and says when
      none did within --max-rounds.
  stopped
      Ctrl-C in the middle of a pair: the whole pairs before it are summarised, recorded and
      compared; the lone run after them is not counted.
  bad_options
      A side missing, a side's option that is korvex ab's, a wrapper that is not there, a
      variable korvex sets itself, a side that cannot run on these processors: one line,
      status 2, nothing run.
"""
import argparse
import os
import re
import signal
import subprocess
import sys

from cli_test import ALLOWED, KERNELS, Korvex, ended_within, plays, read_records, said  # noqa: E402
from e2e_support import CaseTest, run_case_driver  # noqa: E402

COMPARE = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "korvex-compare"
)
# Small relative offsets of the rounds (at most 0.4 %), repeated as far as needed.
SMALL = [-0.004, 0.003, -0.001, 0.002, 0.0, -0.003, 0.004, 0.001, -0.002, 0.0015]
ROW = re.compile(
    r"(\w+): +(\S+) +(\S+) +x(\S+) +(\S+) to (\S+) \((\S+) %\) +(faster|slower|no difference shown)"
)


def rates(levels):
    """The stand-in's rounds: each level a round, its four kernels level * (1, 2, 3, 4)."""
    return plays(*[tuple(f"{level * (k + 1):.6f}" for k in range(4)) for level in levels])


def noisy(count, base=1000.0):
    return [base * (1 + SMALL[i % len(SMALL)]) for i in range(count)]


def summary_rows(out):
    """{kernel: (A median, B median, ratio, low, high, level, word)} of korvex ab's summary."""
    rows = {}
    for line in out.splitlines():
        match = ROW.fullmatch(line.strip())
        if match:
            rows[match[1]] = (*(float(match[i]) for i in range(2, 8)), match[8])
    return rows


def compare(*paths):
    """korvex-compare's run, its stdout with each title and note on one line (the lines that
    go on from one are indented by two spaces)."""
    done = subprocess.run(
        [COMPARE, *paths], capture_output=True, text=True, errors="replace", timeout=120
    )
    done.stdout = re.sub(r"\n  (?=\S)", " ", done.stdout)
    return done


def pair_words(t, label, out):
    """The words of korvex-compare's table of pairs, one per kernel, and its pair count."""
    lines = out.splitlines()
    at = next((i for i, line in enumerate(lines) if "korvex ab series" in line), None)
    if not t.check(at is not None, f"{label}: no table of pairs in {out!r}"):
        return [], None
    words = []
    for line in lines[at + 2 : at + 2 + len(KERNELS)]:
        found = re.search(r"(faster|slower|no difference shown)$", line)
        words.append(found[1] if found else line)
    count = lines[at + 2 + len(KERNELS)].split()
    return words, count[-1] if count[:1] == ["Pairs:"] else None


def test_order(t, args):
    """A B, B A, ...: each run with its side's team, variables and wrapper; the records"""
    k = Korvex(args)
    log = os.path.join(k.work, "sides.log")
    results = os.path.join(k.work, "ab.jsonl")
    b_threads = min(2, len(ALLOWED))
    cases = [
        # (what B is given, what B's runs log)
        (["--b-env", "KX_PROBE_SIDE=B"], "B"),
        ([], "-"),  # A's variable is not left behind for B
        (["--b-wrap", "env KX_PROBE_SIDE=W"], "W"),
    ]
    for given, b_logs in cases:
        label = f"B given {given}"
        for path in (log, results):
            if os.path.exists(path):
                os.remove(path)
        done = k.run(
            ["ab", "--rounds", "4", "--results", results, "--a", "-t 1", "--b", f"-t {b_threads}"]
            + ["--a-env", "KX_PROBE_SIDE=A"]
            + given,
            rates(noisy(8)),
            {"KX_PROBE_LOG": log},
        )
        # korvex's two lines of what runs, then a line per run as progress; the summary alone
        # on standard output.
        t.check_equal(
            f"{label}: status and korvex's lines",
            (
                done.returncode,
                [line.split(" with ")[0] for line in said(done)],
                done.stdout.startswith("Summary of 4 pairs"),
            ),
            (
                0,
                ["korvex: A: running korvex5.8_omp-64", "korvex: B: running korvex5.8_omp-64"],
                True,
            ),
        )
        with open(log) as f:
            order = f.read().split()
        t.check_equal(f"{label}: the runs' order", order, ["A", b_logs, b_logs, "A"] * 2)
        shown = [line.split(":")[0] for line in done.stderr.splitlines()]
        shown = [line for line in shown if line != "korvex"]
        t.check_equal(
            f"{label}: the lines",
            shown,
            [f"pair {p} of 4, {s}" for p, pair in enumerate(["AB", "BA"] * 2, 1) for s in pair],
        )
        found = read_records(results)
        if not t.check_equal(f"{label}: records", len(found), 9):
            continue
        t.check_equal(
            f"{label}: the runs' records",
            [(r["side"], r["pair"], r["round"], r["rounds"], r["threads"]) for r in found[:8]],
            [
                (s, (n + 1) // 2, n, 8, 1 if s == "A" else b_threads)
                for n, s in enumerate("ABBAABBA", 1)
            ],
        )
        summary = found[8]
        t.check_equal(
            f"{label}: the summary's keys",
            (summary.get("summary"), summary.get("ab"), summary.get("pairs"), len(found[0])),
            (True, True, 4, len(found[0])),
        )
        t.check(
            len({r["series"] for r in found}) == 1
            and summary["sides"]["A"]["env"] == ["KX_PROBE_SIDE=A"]
            and summary["sides"]["B"]["options"] == f"-t {b_threads}"
            and summary["sides"]["B"]["threads"] == b_threads,
            f"{label}: the summary's sides {summary.get('sides')}",
        )
        t.check_equal(f"{label}: private files left", os.listdir(k.private), [])


def test_drift(t, args):
    """A/A under a drift and a step: no difference shown; sequential series: not tested"""
    k = Korvex(args)
    drifting = [1000 + 10 * i for i in range(24)]  # +0.6 % a pair at first
    stepping = [x * (1 if i < 11 else 1.3) for i, x in enumerate(noisy(24))]
    for name, levels in (("drift", drifting), ("step", stepping)):
        results = os.path.join(k.work, f"ab-{name}.jsonl")
        done = k.run(
            ["ab", "-t", "1", "--rounds", "12", "--results", results, "--a", "", "--b", ""],
            rates(levels),
        )
        t.check_equal(f"{name}: status", done.returncode, 0)
        rows = summary_rows(done.stdout)
        t.check_equal(
            f"{name}: the words",
            [rows.get(n, ("",) * 7)[6] for n in KERNELS],
            ["no difference shown"] * 4,
        )
        if name == "drift":
            t.check(
                "A's rounds drift upward" in done.stdout
                and "B's rounds drift upward" in done.stdout,
                f"{name}: the drift is not named in {done.stdout!r}",
            )
        cmp = compare(results)
        t.check_equal(f"{name}: korvex-compare's status", cmp.returncode, 0)
        words, pairs = pair_words(t, name, cmp.stdout)
        t.check_equal(
            f"{name}: korvex-compare's words", (words, pairs), (["no difference shown"] * 4, "12")
        )

    # The same drift as two series of rounds, one after the other: their medians differ by
    # 12 % without a difference of setup, and korvex-compare gives the ratio untested.
    series = []
    for half in (0, 1):
        path = os.path.join(k.work, f"series-{half}.jsonl")
        done = k.run(["-t", "1", "--rounds", "12", "--results", path], rates(drifting[12 * half :]))
        t.check_equal(f"series {half}: status", done.returncode, 0)
        series.append(path)
    cmp = compare(*series)
    t.check_equal("sequential series: status", cmp.returncode, 0)
    rows = [line for line in cmp.stdout.splitlines() if line.split(":")[0] in KERNELS]
    t.check(
        len(rows) == 4
        and all(re.search(r" x1\.1\d\d$", row) for row in rows)
        and "ratio of the medians to the first, not tested)" in cmp.stdout,
        f"sequential series: {cmp.stdout!r}",
    )
    t.check(
        not re.search(r"faster|slower", cmp.stdout) and "korvex ab --a" in cmp.stdout,
        f"sequential series: a word or no remedy in {cmp.stdout!r}",
    )


def test_difference(t, args):
    """B 3 % faster, then 3 % slower, with small noise: found, the true ratio inside"""
    k = Korvex(args)
    for scale, word in ((1.03, "faster"), (0.97, "slower")):
        label = f"B x{scale}"
        results = os.path.join(k.work, f"ab-{scale}.jsonl")
        done = k.run(
            ["ab", "-t", "1", "--rounds", "11", "--results", results, "--a", "", "--b", ""]
            + ["--b-env", f"KX_PROBE_SCALE={scale}"],
            rates(noisy(22)),
        )
        t.check_equal(f"{label}: status", done.returncode, 0)
        rows = summary_rows(done.stdout)
        for kernel in KERNELS:
            a, b, ratio, low, high, level, shown = rows.get(kernel, (0,) * 6 + ("",))
            t.check(
                shown == word and low <= scale <= high and low <= ratio <= high and level >= 95,
                f"{label}: {kernel} {rows.get(kernel)}",
            )
        words, pairs = pair_words(t, label, compare(results).stdout)
        t.check_equal(f"{label}: korvex-compare", (words, pairs), ([word] * 4, "11"))


def test_auto(t, args):
    """--rounds auto: settled at the first pair count that can, or not within --max-rounds"""
    k = Korvex(args)
    results = os.path.join(k.work, "auto.jsonl")
    done = k.run(
        ["ab", "-t", "1", "--rounds", "auto", "--results", results, "--a", "", "--b", ""],
        rates(noisy(40)),
    )
    t.check_equal("settled: status", done.returncode, 0)
    t.check("settled after 6 pairs" in done.stdout, f"settled: {done.stdout!r}")
    t.check_equal("settled: records", len(read_records(results)), 13)
    wide = [1000 * (1 + 20 * SMALL[i % len(SMALL)]) for i in range(40)]  # +-8 %
    done = k.run(
        ["ab", "-t", "1", "--rounds", "auto", "--max-rounds", "8", "--a", "", "--b", ""],
        rates(wide),
    )
    t.check_equal("unsettled: status", done.returncode, 0)
    t.check(
        re.search(
            r"did not settle in 8 pairs: the ratios did not settle within \u00b11 %", done.stdout
        ),
        f"unsettled: {done.stdout!r}",
    )


def test_stopped(t, args):
    """Ctrl-C in the middle of a pair: the whole pairs before it summarised and recorded"""
    k = Korvex(args)
    results = os.path.join(k.work, "stopped.jsonl")
    for whole in (2, 0):
        label = f"Ctrl-C after {whole} pairs and one run"
        if os.path.exists(results):
            os.remove(results)
        levels = noisy(2 * whole + 1)
        played = rates(levels) + ";wait"
        proc = k.start(
            ["ab", "-t", "1", "--rounds", "6", "--results", results, "--a", "", "--b", ""], played
        )
        k.waiting_build()
        os.killpg(proc.pid, signal.SIGINT)
        ended = ended_within(proc, 60)
        if not t.check(ended is not None, f"{label}: korvex did not end"):
            continue
        status, out, err = ended
        t.check_equal(f"{label}: status", status, 130)
        t.check(
            err.splitlines()[-1:]
            == [f"korvex: stopped by SIGINT after {whole} pair{'s' if whole != 1 else ''}"],
            f"{label}: {err!r}",
        )
        t.check_equal(f"{label}: summary", f"Summary of {whole} pairs" in out, whole > 0)
        found = read_records(results)
        t.check_equal(
            f"{label}: the records' sides, and the pairs of the summary",
            [r.get("side") or f"summary of {r.get('pairs')}" for r in found],
            list("ABBA"[: 2 * whole] + "A") + ([f"summary of {whole}"] if whole else []),
        )
        if whole:
            words, pairs = pair_words(t, label, compare(results).stdout)
            t.check_equal(f"{label}: the pairs korvex-compare counts", pairs, str(whole))
        t.check_equal(f"{label}: private files left", os.listdir(k.private), [])


def test_bad_options(t, args):
    """one line and status 2, nothing run"""
    k = Korvex(args)
    without_0 = [c for c in ALLOWED if c != 0]
    cases = [
        (["--a", ""], "korvex ab needs --a and --b"),
        (["--b", "-t 1"], "korvex ab needs --a and --b"),
        (["--a", "", "--b", "--rounds 3"], "a side takes the options of a single run"),
        (["--a", "--results x.jsonl", "--b", ""], "a side takes the options of a single run"),
        (["--a", "'", "--b", ""], "has an unclosed ' quote"),
        (["--a", "-t 0", "--b", ""], "--threads must be a whole number from 1 to 64"),
        (["--a", "", "--b", "", "--check-size"], "korvex ab takes no --check-size"),
        (["--a", "", "--b", "", "--b-wrap", "no-such-wrapper-here"], "is not found on PATH"),
        (["--a", "", "--b", "", "--a-wrap", "/no/such/wrapper"], "is not a program that can run"),
        (["--a", "", "--b", "", "--a-wrap", ""], "--a-wrap needs a command"),
        (["--a", "", "--b", "", "--a-env", "OMP_NUM_THREADS=3"], "korvex sets OMP_NUM_THREADS"),
        (["--a", "", "--b", "", "--b-env", "NOVALUE"], "--b-env needs VAR=VALUE"),
        (["--a-env", "X=1", "--a", "", "--b", "", "--rounds", "0"], "--rounds must be"),
    ]
    for arguments, message in cases:
        done = k.run(["ab"] + arguments, rates([1000]))
        t.check(
            done.returncode == 2
            and done.stderr.count("\n") == 1
            and done.stderr.startswith("korvex: ")
            and message in done.stderr
            and not os.path.exists(k.counter),
            f"ab {arguments}: {done.returncode} {done.stderr!r}",
        )
    # The single build pins itself to processor 0: not for a process kept off it.
    if without_0:
        done = k.run(
            ["ab", "--a", "--build single", "--b", ""],
            rates([1000]),
            preexec_fn=lambda: os.sched_setaffinity(0, without_0),
        )
        t.check(
            (done.returncode, done.stderr.count("\n")) == (2, 1)
            and "--a: --build single pins itself to processor 0" in done.stderr
            and not os.path.exists(k.counter),
            f"--build single without processor 0: {done.returncode} {done.stderr!r}",
        )


def main():
    parser = argparse.ArgumentParser()
    for option in ("korvex", "probe", "work"):
        parser.add_argument(f"--{option}", required=True)
    return run_case_driver(CaseTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
