#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The one-thread Scale gap, measured alternately on one processor.

  python3 bench/scale_gap.py [--rounds 11] [--cpu 6] [--build-dir build/linux]

Each round runs, one after the other and in turned order every other round, on the one
processor given (the team build with one thread bound there; the reference and the probe
pinned there):

  build128  korvex5.8_omp-32, one thread, the classic loops (its results record)
  build512  the same with KORVEX_VECTOR=avx512
  ref128    korvex_reference, its 128-bit loop on huge pages (sse2-128/nta512:huge); besides
            its copy pass c = a it reports its scale pass b = 1 * c, which has Scale's arrays
            and multiplication
  ref512    the same, its 512-bit loop
  probe32, probe64, probe512   placement_probe_32, placement_probe, placement_probe_32
            --vector avx512 (100 trials, the placement cycle)
  cycle32, cycle512            placement_probe_32 --cycle benchmark, also --vector avx512

and prints per ratio the median over the rounds, [min..max] and the quartiles, and the other
work met: the machine's busy processors during the runs (its own included). Across programs
a ratio is of best rates in the same round; within the probe the median of its per-trial
ratios. Build the programs first: cmake --build --preset linux --target korvex_omp32
korvex_reference placement_probe placement_probe_32.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

from harness.programs import busy_seconds, clean_env  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REF_LINE = re.compile(r"^(copy|scale|read2write1|triad): variant=\S+ rate=([\d.]+)", re.M)
PROBE_LINE = re.compile(r"^(P\d) .*?\s+\d+\s+\d+\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)$", re.M)


class Runner:
    def __init__(self, bin_dir, cpu):
        self.bin = bin_dir
        self.cpu = cpu
        self.busy = []

    def run(self, command, extra):
        before = busy_seconds()
        started = os.times().elapsed
        r = subprocess.run(command, env=clean_env(extra), capture_output=True, text=True)
        wall = os.times().elapsed - started
        if r.returncode != 0:
            sys.exit(f"scale_gap: {' '.join(command)} failed ({r.returncode}): {r.stderr}")
        self.busy.append((busy_seconds() - before) / max(wall, 1e-9))
        return r.stdout

    def team(self):
        return {"OMP_NUM_THREADS": "1", "MP_BIND": "yes", "MP_BLIST": str(self.cpu)}

    def build(self, width):
        fd, path = tempfile.mkstemp(suffix=".jsonl")
        os.close(fd)
        try:
            self.run(
                [os.path.join(self.bin, "korvex5.8_omp-32")],
                dict(self.team(), KORVEX_RESULTS=path, KORVEX_VECTOR=width),
            )
            with open(path) as f:
                record = json.loads(f.read())
        finally:
            os.unlink(path)
        return {k: v["rate_mb_s"] for k, v in record["kernels"].items()}

    def reference(self, loop):
        out = self.run(
            [
                os.path.join(self.bin, "korvex_reference"),
                "--elements",
                "10000000",
                "--trials",
                "40",
                "--copy-variant",
                loop,
                "--two-variant",
                loop,
            ],
            self.team(),
        )
        return {m.group(1): float(m.group(2)) for m in REF_LINE.finditer(out)}

    def probe(self, name, *options):
        out = self.run(
            [
                "taskset",
                "-c",
                str(self.cpu),
                os.path.join(self.bin, name),
                "--trials",
                "100",
                *options,
            ],
            {},
        )
        return {
            m.group(1): {
                "rate": float(m.group(2)),
                "over_p1": float(m.group(3)),
                "over_p2": float(m.group(4)),
            }
            for m in PROBE_LINE.finditer(out)
        }


def show(label, values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    print(
        f"  {label:62} {statistics.median(values):.3f} [{min(values):.3f}..{max(values):.3f}] "
        f"quartiles {q[0]:.3f}-{q[2]:.3f}"
    )


def main():
    p = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    p.add_argument("--rounds", type=int, default=11)
    p.add_argument("--cpu", type=int, default=6, help="the processor (default 6)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build", "linux"))
    args = p.parse_args()
    r = Runner(os.path.join(args.build_dir, "bin"), args.cpu)
    steps = [
        ("build128", lambda: r.build("classic")),
        ("ref128", lambda: r.reference("sse2-128/nta512:huge")),
        ("build512", lambda: r.build("avx512")),
        ("ref512", lambda: r.reference("avx512-512/nta512:huge")),
        ("probe32", lambda: r.probe("placement_probe_32")),
        ("probe64", lambda: r.probe("placement_probe")),
        ("probe512", lambda: r.probe("placement_probe_32", "--vector", "avx512")),
        ("cycle32", lambda: r.probe("placement_probe_32", "--cycle", "benchmark")),
        (
            "cycle512",
            lambda: r.probe("placement_probe_32", "--cycle", "benchmark", "--vector", "avx512"),
        ),
    ]
    rounds = []
    for n in range(args.rounds):
        rounds.append({name: run() for name, run in (steps if n % 2 == 0 else steps[::-1])})
        print(f"scale_gap: round {n + 1} of {args.rounds}", file=sys.stderr, flush=True)

    def each(f):
        return [f(g) for g in rounds]

    print(f"One thread on processor {args.cpu}, {args.rounds} rounds:")
    for w, ref in (("128", "ref128"), ("512", "ref512")):
        b = "build" + w
        for k in ("Copy", "Scale"):
            show(f"{b} {k} / {ref} copy (c = a)", each(lambda g: g[b][k] / g[ref]["copy"]))
        show(
            f"{b} Scale / {ref} scale pass (b = 1 * c, Scale's arrays)",
            each(lambda g: g[b]["Scale"] / g[ref]["scale"]),
        )
        show(f"{b} Scale / {b} Copy", each(lambda g: g[b]["Scale"] / g[b]["Copy"]))
        show(
            f"{ref} scale pass / its copy pass",
            each(lambda g: g[ref]["scale"] / g[ref]["copy"]),
        )
    for probe in ("probe32", "probe64", "probe512"):
        for pass_, over in (
            ("P2", "over_p1"),
            ("P3", "over_p1"),
            ("P4", "over_p1"),
            ("P4", "over_p2"),
            ("P5", "over_p2"),
            ("P6", "over_p2"),
        ):
            show(
                f"{probe} {pass_} / {'P1' if over == 'over_p1' else 'P2'}",
                each(lambda g: g[probe][pass_][over]),
            )
    for probe in ("cycle32", "cycle512"):
        show(f"{probe} Scale / Copy", each(lambda g: g[probe]["P2"]["over_p1"]))
    print(
        f"  busy processors during the runs (these included): median "
        f"{statistics.median(r.busy):.1f}, max {max(r.busy):.1f}"
    )


if __name__ == "__main__":
    main()
