#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korvex-fleet against the native 64-bit team build on this machine.

Splits the processors this script may use into three sets of equal size and, in each
round, runs (in this order) korvex-fleet with one rank per set, then korvex5.8_omp-64 with one
bound thread per processor of each set in turn, then korvex5.8_omp-64 over all three sets.
It prints per round and kernel each rank's alone figure over the native run on the same
processors, and the fleet's together aggregate over the native run on all of them; then the
median of each ratio over the rounds. Before each round it samples how busy the machine is
(the share of processor time that other processes used during one second, and the load).

  bench/fleet_against_native.py [--rounds N] [--bin build/linux/bin]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

from harness.records import KERNELS  # the kernels as the bench harness holds them

NUMBER = r"\s+(-?[\d.]+)"


def busy_share(seconds=1.0):
    """Share of all processors' time spent outside idle and iowait over `seconds`."""

    def sample():
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
        return sum(fields), fields[3] + fields[4]

    total0, idle0 = sample()
    time.sleep(seconds)
    total1, idle1 = sample()
    return 1.0 - (idle1 - idle0) / max(1, total1 - total0)


def clean_env(**extra):
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("OMP_", "GOMP_", "MP_", "NCPUS"))
        and k not in ("NUMBER_OF_PROCESSORS", "KORVEX_RESULTS")
    }
    if os.geteuid() == 0:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    env.update(extra)
    return env


def run(cmd, env):
    done = subprocess.run(
        cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900
    )
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)}: status {done.returncode}\n{done.stdout}\n{done.stderr}")
    return done.stdout


def native_rates(program, cpus):
    listed = ",".join(map(str, cpus))
    out = run(
        ["taskset", "-c", listed, program],
        clean_env(OMP_NUM_THREADS=str(len(cpus)), MP_BIND="yes", MP_BLIST=listed),
    )
    rates = [float(re.search(rf"^{k}:{NUMBER}", out, re.M)[1]) for k in KERNELS]
    return rates


def fleet_rates(program, sets, workdir):
    rankfile = os.path.join(workdir, "kx-fleet-measure.rankfile")
    host = os.uname().nodename
    with open(rankfile, "w") as f:
        for r, cpus in enumerate(sets):
            f.write(f"rank {r}={host} slot={','.join(map(str, cpus))}\n")
    out = run(
        [
            "mpirun",
            "--rankfile",
            rankfile,
            "--mca",
            "rmaps_rank_file_physical",
            "1",
            "--mca",
            "btl",
            "self,vader",
            "-np",
            str(len(sets)),
            "-x",
            f"OMP_NUM_THREADS={len(sets[0])}",
            "-x",
            "MP_BIND=yes",
            program,
        ],
        clean_env(),
    )
    alone = {}
    for m in re.finditer(r"^\S+\s+(\d+)\s+\d+" + NUMBER * 4 + r"  ", out, re.M):
        alone[int(m[1])] = [float(x) for x in m.groups()[1:]]
    aggregate = [
        float(x) for x in re.search(r"^Aggregate \(MB/s\)" + NUMBER * 4, out, re.M).groups()
    ]
    return [alone[r] for r in range(len(sets))], aggregate


def ratios(a, b):
    return [x / y for x, y in zip(a, b)]


def line(label, values):
    return f"{label:<34}" + "".join(f"{v:9.3f}" for v in values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--bin", default="build/linux/bin")
    args = parser.parse_args()
    cpus = sorted(os.sched_getaffinity(0))
    per = len(cpus) // 3
    if per < 1:
        sys.exit("needs at least three processors")
    sets = [cpus[i * per : (i + 1) * per] for i in range(3)]
    everything = [p for s in sets for p in s]
    fleet = os.path.join(args.bin, "korvex-fleet")
    native = os.path.join(args.bin, "korvex5.8_omp-64")

    kept = {f"rank {r}": [] for r in range(3)}
    kept["aggregate"] = []
    print(f"sets {sets}; per round: fleet, then native on each set, then native on all")
    print(line("", []) + "".join(f"{k:>9}" for k in KERNELS))
    for n in range(1, args.rounds + 1):
        busy = busy_share()
        load = os.getloadavg()[0]
        alone, aggregate = fleet_rates(fleet, sets, "/tmp")
        native_sets = [native_rates(native, s) for s in sets]
        native_all = native_rates(native, everything)
        print(
            f"round {n}: other processes busy {100 * busy:.0f} % of the machine just "
            f"before, load {load:.1f}"
        )
        for r in range(3):
            q = ratios(alone[r], native_sets[r])
            kept[f"rank {r}"].append(q)
            print(line(f"  rank {r} alone / omp-64 {per} threads", q))
        q = ratios(aggregate, native_all)
        kept["aggregate"].append(q)
        print(line(f"  aggregate / omp-64 {len(everything)} threads", q))
    print(f"median over {args.rounds} rounds:")
    for label, rows in kept.items():
        print(line(f"  {label}", [statistics.median(col) for col in zip(*rows)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
