#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Native and Windows writers append to one results file at once; every line arrives whole.

  mixed_writers.py --native NATIVE_PROBE -- WINDOWS_PROBE_COMMAND...

Both probes are tests/e2e/append_probe.cpp, which appends numbered lines through the platform
layer's append, the one the benchmark's record goes through: NATIVE_PROBE built for Linux,
the command the Windows build under Wine. Four Windows writers start first; once the first
of their lines is in the file, rounds of four native writers follow one another for as long
as a Windows writer runs, so that the two kinds write side by side the whole time. Then the
file is counted: every line one JSON object, every writer's lines all there, each once.
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import time

from e2e_support import DriverTest, require, run_tests  # noqa: E402

WRITERS = 4  # of each kind
WINDOWS_LINES = 1500  # per Windows writer
NATIVE_LINES = 200  # per native writer and round
MAX_ROUNDS = 20  # of native writers, so that the file stays small
START_SECONDS = 120  # the longest the Windows writers may take to write their first line
RUN_SECONDS = 600


def start(command, writer, lines, cwd):
    return subprocess.Popen(
        command + ["mixed.jsonl", writer, str(lines)],
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )


def finish(c, proc, writer):
    _, err = proc.communicate(timeout=RUN_SECONDS)
    c.check(
        proc.returncode == 0, f"{writer}: status {proc.returncode}: {err.decode(errors='replace')}"
    )


def count(data):
    """(lines per writer, broken lines, lines seen more than once) of the file's text."""
    lines = data.split(b"\n")
    tail = lines.pop()  # after the last line end: nothing, when the file ends whole
    per_writer = collections.Counter()
    seen = collections.Counter()
    broken = [tail] if tail else []
    for line in lines:
        try:
            record = json.loads(line)
            key = (record["writer"], record["line"])
        except (ValueError, KeyError, TypeError):
            broken.append(line)
            continue
        seen[key] += 1
        per_writer[key[0]] += 1
    repeated = sum(n - 1 for n in seen.values())
    return per_writer, broken, repeated


class MixedWriters(DriverTest):
    def test_native_and_windows_writers(self):
        """native and Windows writers into one file at once: nothing lost, nothing broken"""
        args = self.args
        with tempfile.TemporaryDirectory() as workdir:
            path = os.path.join(workdir, "mixed.jsonl")
            windows = [
                start(args.command, f"windows{i}", WINDOWS_LINES, workdir) for i in range(WRITERS)
            ]
            try:
                deadline = time.monotonic() + START_SECONDS
                while time.monotonic() < deadline and all(p.poll() is None for p in windows):
                    if os.path.exists(path) and os.path.getsize(path) > 0:
                        break
                    time.sleep(0.01)
                require(
                    os.path.exists(path), "no Windows writer wrote within " f"{START_SECONDS} s"
                )
                expected = {f"windows{i}": WINDOWS_LINES for i in range(WRITERS)}
                rounds = 0
                while rounds < MAX_ROUNDS and any(p.poll() is None for p in windows):
                    natives = []
                    for i in range(WRITERS):
                        writer = f"native{rounds}.{i}"
                        natives.append(
                            (start([args.native], writer, NATIVE_LINES, workdir), writer)
                        )
                        expected[writer] = NATIVE_LINES
                    for proc, writer in natives:
                        finish(self, proc, writer)
                    rounds += 1
                still_running = sum(p.poll() is None for p in windows)
            finally:
                for i, proc in enumerate(windows):
                    finish(self, proc, f"windows{i}")
            self.check(rounds > 0, "no native writer ran while the Windows writers did")
            with open(path, "rb") as f:
                per_writer, broken, repeated = count(f.read())
            lost = {
                w: n - per_writer.get(w, 0)
                for w, n in expected.items()
                if per_writer.get(w, 0) != n
            }
            print(
                f"{sum(expected.values())} lines from {len(expected)} writers "
                f"({rounds} rounds of native writers, {still_running} Windows writers "
                f"still running after the last): {sum(per_writer.values())} whole, "
                f"{len(broken)} broken, {repeated} repeated"
            )
            self.check_equal("broken lines", [b[:120] for b in broken[:5]], [])
            self.check_equal("writers whose lines are not all there once", lost, {})
            self.check_equal("lines seen twice", repeated, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("command", nargs="+")
    return run_tests(MixedWriters, parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
