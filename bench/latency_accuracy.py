#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The accuracy of korvex latency and loaded-latency, in alternated rounds.

  latency_accuracy.py idle [--bin DIR] [--processor P] [--pages huge|4k] [--rounds N] [--sizes LIST]
  latency_accuracy.py loaded [--bin DIR] [--processor P] [--threads T] [--rounds N]

idle: korvex latency against bench/chase_check.cpp (a pointer chase of its own) at every
size, the two alternated (which goes first changes every round): per size the median of each
and their ratio. loaded: korvex loaded-latency at full load (pause 0) with copy and triad
traffic against a plain korvex run with the same team on the same processors (the processors
of this process but the chase's, under taskset), alternated: per traffic the median of the
streaming threads' bandwidth, of the run's Copy or Triad (its best trial, and its rate over
the trials' average time, as the streaming is a mean over the chase's passes) and their
ratios. Both print a table; the measurements are the machine's, so run them on a quiet one.
"""
import argparse
import csv
import json
import os
import statistics
import subprocess
import sys
import tempfile


def korvex_latency(args, sizes, path):
    """korvex latency's ns per size; sizes None: its default sizes."""
    subprocess.run(
        [
            os.path.join(args.bin, "korvex"),
            "latency",
            "--processor",
            str(args.processor),
            "--pages",
            args.pages,
            "--csv",
            path,
        ]
        + (["--sizes", sizes] if sizes else []),
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    with open(path, newline="") as f:
        return {int(r["bytes"]): float(r["ns"]) for r in csv.DictReader(f)}


def chase_check(args, sizes):
    done = subprocess.run(
        [os.path.join(args.bin, "chase_check"), str(args.processor), args.pages] + sizes.split(","),
        check=True,
        capture_output=True,
        text=True,
    )
    return {int(b): float(ns) for b, ns in (line.split() for line in done.stdout.splitlines())}


def idle(args, work):
    path = os.path.join(work, "latency.csv")
    korvex, check = {}, {}
    sizes = args.sizes or None
    for k in range(args.rounds):
        # korvex first in the odd rounds, the check first in the even ones; without --sizes the
        # first round's korvex gives the default sizes that every later run takes.
        for which in ("korvex", "check") if k % 2 == 0 else ("check", "korvex"):
            if which == "korvex":
                for b, ns in korvex_latency(args, sizes, path).items():
                    korvex.setdefault(b, []).append(ns)
                sizes = ",".join(str(b) for b in sorted(korvex))
            else:
                for b, ns in chase_check(args, sizes).items():
                    check.setdefault(b, []).append(ns)
        print(f"round {k + 1} done", file=sys.stderr)
    print(f"{'bytes':>12} {'korvex ns':>10} {'check ns':>10} {'ratio':>7}")
    worst = 0
    for b in sorted(korvex):
        mine, theirs = statistics.median(korvex[b]), statistics.median(check[b])
        worst = max(worst, abs(mine / theirs - 1))
        print(f"{b:>12} {mine:>10.3f} {theirs:>10.3f} {mine / theirs:>7.3f}")
    print(f"largest difference: {100 * worst:.1f} % over {args.rounds} rounds")


def loaded(args, work):
    allowed = sorted(os.sched_getaffinity(0))
    team = [p for p in allowed if p != args.processor][: args.threads or None]
    threads = len(team)
    path, records = os.path.join(work, "loaded.csv"), os.path.join(work, "run.jsonl")
    streams = {"copy": [], "triad": []}
    runs = {"copy": [], "triad": []}
    means = {"copy": [], "triad": []}  # the run's rate over its trials' average time
    kernel = {"copy": "Copy", "triad": "Triad"}
    for k in range(args.rounds):
        steps = ["copy", "triad", "run"] if k % 2 == 0 else ["run", "triad", "copy"]
        for step in steps:
            if step == "run":
                if os.path.exists(records):
                    os.remove(records)
                subprocess.run(
                    [
                        "taskset",
                        "-c",
                        ",".join(map(str, team)),
                        os.path.join(args.bin, "korvex"),
                        "--threads",
                        str(threads),
                        "--results",
                        records,
                    ],
                    check=True,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL,
                )
                with open(records) as f:
                    record = json.loads(f.read().splitlines()[-1])
                for traffic in runs:
                    figures = record["kernels"][kernel[traffic]]
                    runs[traffic].append(figures["rate_mb_s"])
                    means[traffic].append(
                        figures["rate_mb_s"] * figures["min_s"] / figures["avg_s"]
                    )
                continue
            subprocess.run(
                [
                    os.path.join(args.bin, "korvex"),
                    "loaded-latency",
                    "--processor",
                    str(args.processor),
                    "--threads",
                    str(threads),
                    "--traffic",
                    step,
                    "--pauses",
                    "0",
                    "--csv",
                    path,
                ],
                check=True,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            with open(path, newline="") as f:
                streams[step].append(float(next(csv.DictReader(f))["bandwidth_mb_s"]))
        print(f"round {k + 1} done", file=sys.stderr)
    print(f"team of {threads} on processors {','.join(map(str, team))}, chase on {args.processor}")
    print(
        f"{'traffic':>8} {'streaming MB/s':>15} {'korvex MB/s':>12} {'ratio':>7} "
        f"{'korvex mean':>12} {'ratio':>7}"
    )
    for traffic in streams:
        mine, run = statistics.median(streams[traffic]), statistics.median(runs[traffic])
        mean = statistics.median(means[traffic])
        print(
            f"{traffic:>8} {mine:>15.1f} {run:>12.1f} {mine / run:>7.3f} {mean:>12.1f} "
            f"{mine / mean:>7.3f}"
        )
    print("each round, streaming against korvex (GB/s):")
    for traffic in streams:
        pairs = zip(streams[traffic], runs[traffic])
        print(f"{traffic:>8} " + " ".join(f"{a / 1000:.1f}/{b / 1000:.1f}" for a, b in pairs))


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("mode", choices=("idle", "loaded"))
    parser.add_argument(
        "--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "linux", "bin")
    )
    parser.add_argument("--processor", type=int, default=min(os.sched_getaffinity(0)))
    parser.add_argument("--pages", choices=("huge", "4k"), default="huge")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--sizes", default="")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        (idle if args.mode == "idle" else loaded)(args, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
