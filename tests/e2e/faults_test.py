#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korvex under faults a user meets: every wait has an end, and every failure says why.

  faults_test.py --list
  faults_test.py CASE --korvex K --probe P --work DIR

The cases, the functions test_<case> below, against the stand-in build (cli_target_probe)
under the builds' names beside a copy of korvex, unless they say otherwise:
  locked_records
      Another process holds the records file's lock and keeps it: after a bounded wait one
      line names the file and the lock holder, status 3, the file as it was; Ctrl-C during
      that wait ends korvex at once (status 130).
  stopped_build
      The running build is stopped (SIGSTOP): korvex says so, and one Ctrl-C ends the build
      and korvex (status 130).
  loader
      A build whose program loader is missing (its ELF interpreter renamed, as on a system
      without 32-bit support): "its program loader ... is missing" and status 126, for a
      single run and for rounds; for the real 32-bit build the message names 32-bit support.
  records_fifo
      A FIFO, a directory or a missing directory as the records file, for a single run,
      rounds, korvex ab and a sweep: one line and status 3 before anything runs, without
      waiting for a reader.
  full_tmpdir
      korvex's private directory on a full file system (a small tmpfs as TMPDIR): the round's
      failure names the full file system. Skipped (77) where no file system can be mounted.
  memory_cgroup
      Inside a memory cgroup of 600 MB: arrays beyond it are refused before anything runs,
      naming the cgroup, for --array-size and for the static 64-bit build; a round killed by
      SIGKILL names the cgroup's limit as the likely cause. Skipped (77) where no memory
      cgroup can be made.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

from cli_test import BUILDS, Korvex, ended_within, gone, plays  # noqa: E402
from e2e_support import CaseTest, require, run_case_driver  # noqa: E402

GOOD = ("100", "200", "300", "400")
EARLIER = b'{"schema": 1, "a line": "of an earlier run"}\n'
LOCK_HOLDER = """
import fcntl, sys, time
f = open(sys.argv[1], "a")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(600)
"""


def hold_lock(path):
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, path], stdout=subprocess.PIPE)
    require(holder.stdout.readline() == b"held\n", "the lock holder did not start")
    return holder


def test_locked_records(t, args):
    k = Korvex(args)
    path = os.path.join(k.work, "locked.jsonl")
    with open(path, "wb") as f:
        f.write(EARLIER)
    holder = hold_lock(path)
    try:
        started = time.monotonic()
        done = k.run(["-t", "1", "--rounds", "3", "--results", path], plays(GOOD))
        waited = time.monotonic() - started
        t.check_equal("status", done.returncode, 3)
        t.check_equal(
            "the last line",
            done.stderr.splitlines()[-1:],
            [
                f"korvex: the record of round 1 could not be written to {path}: another process "
                "holds its lock (waited 30 s)"
            ],
        )
        t.check(waited < 120, f"korvex took {waited:.0f} s")
        t.check("Summary of 1 round," in done.stdout, f"no summary: {done.stdout!r}")
        with open(path, "rb") as f:
            t.check_equal("the file", f.read(), EARLIER)

        # Ctrl-C while korvex waits for the lock: it ends at once, keeping nothing back.
        proc = k.start(["-t", "1", "--rounds", "3", "--results", path], plays(GOOD))
        deadline = time.monotonic() + 60
        while not os.path.exists(k.counter) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1)  # the round is over, korvex waits for the lock
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        ended = ended_within(proc, 10)
        require(ended is not None, "korvex did not end within 10 s of Ctrl-C")
        status, out, err = ended
        t.check_equal("Ctrl-C: status", status, 130)
        t.check_equal(
            "Ctrl-C: the last line",
            err.splitlines()[-1:],
            ["korvex: stopped by SIGINT after 1 round"],
        )
        t.check(time.monotonic() - sent < 10, "Ctrl-C: korvex took its time")
        with open(path, "rb") as f:
            t.check_equal("Ctrl-C: the file", f.read(), EARLIER)
    finally:
        holder.kill()
        holder.wait()
    t.check_equal("korvex's private files left", os.listdir(k.private), [])


def test_stopped_build(t, args):
    k = Korvex(args)
    proc = k.start(["-t", "1", "--rounds", "3"], plays(GOOD, "wait"))
    build = k.waiting_build()
    os.kill(build, signal.SIGSTOP)
    said = ""
    deadline = time.monotonic() + 30
    os.set_blocking(proc.stderr.fileno(), False)
    while "is stopped" not in said and time.monotonic() < deadline:
        said += proc.stderr.read() or ""
        time.sleep(0.05)
    os.set_blocking(proc.stderr.fileno(), True)
    t.check(
        f"korvex: {BUILDS['omp64']} (process {build}) is stopped by SIGSTOP; korvex waits for it "
        "to go on (Ctrl-C ends it)" in said.splitlines(),
        f"no line for the stopped build: {said!r}",
    )
    proc.send_signal(signal.SIGINT)  # one Ctrl-C, to korvex alone
    ended = ended_within(proc, 20)
    require(ended is not None, "korvex did not end within 20 s of one Ctrl-C")
    status, out, err = ended
    t.check_equal("status", status, 130)
    t.check_equal(
        "the last line", err.splitlines()[-1:], ["korvex: stopped by SIGINT after 1 round"]
    )
    t.check(gone(build), f"the stopped build ({build}) is still there")


def with_missing_loader(source, target):
    """A copy of the ELF program source at target whose interpreter names a file that does
    not exist (its last character changed); False when source names none."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    for loader in (b"/lib64/ld-linux-x86-64.so.2\0", b"/lib/ld-linux.so.2\0"):
        at = data.find(loader)
        if at >= 0:
            data[at + len(loader) - 2] = ord("9")
            with open(target, "wb") as f:
                f.write(data)
            os.chmod(target, 0o755)
            return loader[:-2].decode() + "9"
    return False


def test_loader(t, args):
    k = Korvex(args)
    program = os.path.join(os.path.dirname(k.korvex), BUILDS["omp64"])
    loader = with_missing_loader(args.probe, program)
    require(loader, "the stand-in names no program loader")
    for arguments in (["-t", "1"], ["-t", "1", "--rounds", "2"]):
        done = k.run(arguments, plays(GOOD))
        label = " ".join(arguments)
        t.check_equal(f"{label}: status", done.returncode, 126)
        t.check_equal(
            f"{label}: the last line",
            done.stderr.splitlines()[-1:],
            [f"korvex: cannot run {program}: its program loader {loader} is missing"],
        )
    # The real 32-bit build, where this tree has it: the reason is 32-bit support.
    real = os.path.join(os.path.dirname(os.path.realpath(args.korvex)), BUILDS["omp32"])
    if os.path.exists(real):
        program = os.path.join(os.path.dirname(k.korvex), BUILDS["omp32"])
        loader = with_missing_loader(real, program)
        done = k.run(["--build", "omp32", "-t", "1"], plays(GOOD))
        t.check_equal("omp32: status", done.returncode, 126)
        t.check_equal(
            "omp32: the last line",
            done.stderr.splitlines()[-1:],
            [
                f"korvex: cannot run {program}: its program loader {loader} is missing (this "
                "system has no 32-bit support: the package libc6-i386 gives it)"
            ],
        )


def test_records_fifo(t, args):
    k = Korvex(args)
    fifo = os.path.join(k.work, "fifo.jsonl")
    os.mkfifo(fifo)
    places = [
        (fifo, "it is a FIFO, not a regular file"),
        (k.work, "Is a directory"),
        (os.path.join(k.work, "missing", "r.jsonl"), "No such file or directory"),
    ]
    commands = [
        ["-t", "1"],
        ["-t", "1", "--rounds", "3"],
        ["ab", "-t", "1", "--a", "", "--b", ""],
        ["sweep", "threads", "--threads", "1"],
    ]
    for path, reason in places:
        for command in commands:
            done = k.run(command + ["--results", path], plays(GOOD), timeout=60)
            t.check_equal(
                f"{command} --results {path}",
                (done.returncode, done.stdout, done.stderr, os.path.exists(k.counter)),
                (
                    3,
                    "",
                    f"korvex: the results record could not be written to {path}: {reason}\n",
                    False,
                ),
            )


def mounted_tmpfs(t, directory, size):
    os.makedirs(directory, exist_ok=True)
    mount = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", f"size={size},mode=0777", "tmpfs", directory],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )
    if mount.returncode != 0:
        t.skipTest(f"cannot mount a small file system here: {mount.stdout.strip()}")


def test_full_tmpdir(t, args):
    k = Korvex(args)
    full = os.path.join(k.work, "full")
    mounted_tmpfs(t, full, "256k")
    try:
        fd = os.open(os.path.join(full, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"\0" * 4096) == 4096:
                pass
        except OSError:  # full
            pass
        os.close(fd)
        done = k.run(["-t", "1", "--rounds", "2"], plays(GOOD), {"TMPDIR": full})
        last = (done.stderr.splitlines() or [""])[-1]
        t.check(done.returncode != 0, f"status {done.returncode}")
        t.check(
            last.startswith("korvex: round 1 ended with status ")
            and last.endswith(
                f"; the file system of korvex's private directory {full}/korvex-rounds-"
                f"{last.split('korvex-rounds-')[-1].split(' ')[0]} is full, so the build's report "
                "and messages may be lost (TMPDIR names another)"
            ),
            f"the line: {last!r}",
        )
    finally:
        if subprocess.run(["umount", full]).returncode != 0:
            subprocess.run(["umount", "-l", full])


def memory_cgroup(t, limit):
    """A memory cgroup of the limit below this process's own (v1 or v2): its directory, and
    its path as /proc/self/cgroup names it."""
    with open("/proc/self/cgroup") as f:
        lines = [line.rstrip("\n").split(":", 2) for line in f]
    candidates = []  # (mount point, this process's cgroup, the limit's file)
    for _, controllers, path in lines:
        if "memory" in controllers.split(","):
            candidates.append(("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"))
        if controllers == "":
            candidates.append(("/sys/fs/cgroup", path, "memory.max"))
    for mount, path, limit_file in candidates:
        name = path.rstrip("/") + f"/korvex-test-{os.getpid()}"
        directory = mount + name
        try:
            os.mkdir(directory)
        except OSError:
            continue
        try:
            with open(os.path.join(directory, limit_file), "w") as f:
                f.write(str(limit))
            return directory, name
        except OSError:
            os.rmdir(directory)
    t.skipTest("no memory cgroup can be made here")


def in_cgroup(directory):
    def enter():
        with open(os.path.join(directory, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    return enter


def test_memory_cgroup(t, args):
    k = Korvex(args)
    limit = 600 * 1024 * 1024
    directory, name = memory_cgroup(t, limit)
    try:
        cause = f"the limit of memory cgroup {name} (600.0 MB) less its use)"
        for arguments, what in (
            (["-t", "1", "--array-size", "40000000"], "--array-size 40000000"),
            (["-t", "1", "--array-size", "40000000", "--rounds", "3"], "--array-size 40000000"),
            (["-t", "1"], BUILDS["omp64"]),
        ):
            done = k.run(arguments, plays(GOOD), preexec_fn=in_cgroup(directory))
            label = " ".join(arguments)
            err = done.stderr.splitlines()
            t.check_equal(f"{label}: status", done.returncode, 2)
            t.check(
                len(err) == 1
                and err[0].startswith(f"korvex: {what} needs 915.5 MB for its three arrays, ")
                and err[0].endswith(cause),
                f"{label}: {err}",
            )
            t.check(not os.path.exists(k.counter), f"{label}: a build ran")
        # A round killed by SIGKILL that korvex did not send: the limit is the likely cause.
        done = k.run(
            ["-t", "1", "--array-size", "2000000", "--rounds", "2"],
            plays("signal 9"),
            preexec_fn=in_cgroup(directory),
        )
        t.check_equal("SIGKILL: status", done.returncode, 137)
        t.check_equal(
            "SIGKILL: the last line",
            done.stderr.splitlines()[-1:],
            [
                "korvex: round 1 ended with SIGKILL, which korvex did not send: the likely cause "
                f"is the memory limit of cgroup {name} (600.0 MB)"
            ],
        )
    finally:
        os.rmdir(directory)


def main():
    parser = argparse.ArgumentParser()
    for option in ("korvex", "probe", "work"):
        parser.add_argument(f"--{option}", required=True)
    return run_case_driver(CaseTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
