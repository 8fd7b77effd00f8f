#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a benchmark program with KORVEX_RESULTS and checks the record it appends.

  check_record.py --list
  check_record.py CASE --program NAME [--team T] [--golden FILE] [--clock-shim LIB]
                  [--windows] -- COMMAND...

The cases, the functions test_<case> below:
  agree               one run: the report is unchanged in shape (--golden) and the record
                      parses as JSON and agrees with the report of the same run (rates and
                      times to the report's four decimals, team, binding, sizes, clock,
                      verdict) and with the system (host, OS, processor brand)
  absent              no variable: the report matches the golden and no file appears
  concurrent          four runs append to one file at once: four whole lines
  no_line_end         four runs at once append to a file whose last line lacks its end: the
                      first record starts a new line, and only one line end is added
  unwritable          a file in a directory that does not exist: the report is complete,
                      then the error message and status 3, and no file
  broken_pipe         the report goes to a pipe whose reader has gone: the report's message,
                      status 2, and the record appended all the same
  cut_short           a file size limit that lets only part of the line in, with SIGXFSZ
                      ignored and as the system leaves it (`prlimit --fsize`), also after a
                      last line without its end: the message, status 3, and the file is as
                      it was (natively only: the limit is set in the child before it starts)
  disk_full           the same on a full file system (a small tmpfs mounted for the case;
                      skipped, exit 77, where this process may not mount one)
  locked              another process holds the file's lock and keeps it: after a bounded
                      wait the report is complete, the message says so, status 3, and the
                      file is as it was
  fifo                the file is a FIFO without a reader: the report, a message, status 3
                      (natively: that it is a FIFO), and no wait
  non_ascii           a file name with letters outside ASCII (and outside any ANSI code
                      page): the record lands in that file; in a directory that does not
                      exist, the message names it as given
  after_2038          natively, with --clock-shim (tests/e2e/late_clock.cpp) preloaded, the
                      time of day moved to 2040: the record's time is 2040's
  hostile_host        the computer's name holds quotes, a backslash and a control character
                      (its own UTS namespace; skipped, exit 77, where that is not allowed)
  fatal               a fatal start-up error (status 127) appends no record

--program NAME is the program name the record must give. --team bound runs a team of two
bound to the first two processors this process may use, --team bind_fails the same with the
second thread given a processor outside them (its binding fails: the message, and null in the
record), --team unbound a team of two without binding, --team none a program without a team.
--windows for a program under Wine.
"""
import argparse
import ctypes
import datetime
import os
import platform
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading

import check_report  # noqa: E402
from e2e_support import KERNELS, CaseTest, cpuinfo, lines_of, run_case_driver  # noqa: E402
from korvex_record import parse_line  # noqa: E402


def run(command, env, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("timeout", 600)
    return subprocess.run(
        command, env=env, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, **kwargs
    )


def text_lines(data):
    return lines_of(data.decode("latin-1"))


def read_records(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n"):
        raise ValueError(f"the file does not end with a line end: {data[-80:]!r}")
    return [parse_line(line) for line in data.split(b"\n")[:-1]]


def report_value(lines, pattern, convert=int):
    for line in lines:
        m = re.fullmatch(pattern, line)
        if m:
            return convert(m.group(1))
    return None


def check_agreement(c, record, lines, args, started, ended):
    c.check_equal("schema", record.get("schema"), 1)
    c.check_equal("program", record.get("program"), args.program)
    c.check_equal(
        "array_size",
        record.get("array_size"),
        report_value(lines, r"Array size = (\d+), Offset = \d+"),
    )
    c.check_equal(
        "offset", record.get("offset"), report_value(lines, r"Array size = \d+, Offset = (\d+)")
    )
    c.check_equal(
        "trials",
        record.get("trials"),
        report_value(lines, r"Each test is run (\d+) times, but only"),
    )
    c.check_equal(
        "bytes_per_word",
        record.get("bytes_per_word"),
        report_value(lines, r"This system uses (\d+) bytes per DOUBLE PRECISION word\."),
    )
    c.check_equal(
        "memory_mb",
        f"{record.get('memory_mb'):.1f}",
        report_value(lines, r"Total memory required = (\d+\.\d) MB\.", str),
    )
    threads = report_value(lines, r"Number of Threads requested = (\d+)") or 1
    c.check_equal("threads", record.get("threads"), threads)
    if args.binding is None:
        c.check_equal("bind", record.get("bind"), False)
        c.check_equal("binding", record.get("binding"), None)
    else:
        c.check_equal("bind", record.get("bind"), True)
        c.check_equal("binding", record.get("binding"), args.binding)
    old_mask = report_value(
        lines, r"Old Process Affinity Mask = 0x([0-9a-f]+) System.*", lambda h: int(h, 16)
    )
    if old_mask is None:
        c.check_equal("pinned", record.get("pinned"), None)
        c.check(
            isinstance(record.get("processors"), int) and record["processors"] >= 1,
            f"processors: {record.get('processors')!r}",
        )
    else:
        system_mask = report_value(
            lines, r"Old .* System Affinity Mask = 0x([0-9a-f]+)", lambda h: int(h, 16)
        )
        c.check_equal(
            "pinned",
            record.get("pinned"),
            {"old_process_mask": old_mask, "system_mask": system_mask, "new_process_mask": 1},
        )
        c.check_equal("processors", record.get("processors"), bin(system_mask).count("1"))
    granularity = report_value(
        lines, r"Your clock granularity/precision appears to be (\d+) microseconds\."
    )
    c.check_equal("clock_granularity_us", record.get("clock_granularity_us"), granularity or 0)
    kernels = record.get("kernels", {})
    c.check_equal("kernel names, in the kernel table's order", list(kernels), KERNELS)
    for name in KERNELS:
        row = report_value(lines, re.escape(name) + r":\s+(.*)", str)
        k = kernels.get(name, {})
        try:
            from_record = "  ".join(
                f"{k[key]:11.4f}" for key in ("rate_mb_s", "avg_s", "min_s", "max_s")
            )
        except (KeyError, TypeError, ValueError):
            c.check(False, f"kernel {name}: {k!r}")
            continue
        c.check_equal(f"{name} row", from_record.strip(), row.strip() if row else None)
    # The store width: natively the build's own loops, as no KORVEX_VECTOR asks for another,
    # for the run and each kernel, and no calibration; the Windows builds have one width and
    # none of these keys.
    width = "(no key)" if args.windows else "classic"
    c.check_equal("vector", record.get("vector", "(no key)"), width)
    c.check_equal(
        "each kernel's vector",
        [kernels.get(name, {}).get("vector", "(no key)") for name in KERNELS],
        [width] * len(KERNELS),
    )
    c.check_equal(
        "vector_calibration",
        record.get("vector_calibration", "(no key)"),
        "(no key)" if args.windows else None,
    )
    validated = "Solution Validates" in lines
    c.check_equal("validated", record.get("validated"), validated)
    c.check_equal("validation_failure", record.get("validation_failure"), None)
    brand = cpuinfo("model name")
    if brand:
        c.check_equal("processor", record.get("processor"), brand)
    host = socket.gethostname()
    if args.windows:  # Wine gives the name in capitals, as Windows does
        c.check_equal("host", str(record.get("host")).lower(), host.lower())
        build = report_value(lines, r"OS Build number (-?\d+)")
        os_text = record.get("os", "")
        c.check(
            build is None or re.fullmatch(rf"\d+\.\d+\.{build}( .*)?", os_text),
            f"os {os_text!r} does not carry build {build}",
        )
        c.check(
            re.fullmatch(r"\d+\.\d+\.\d+( .*)?", os_text),
            f"os {os_text!r} is not version numbers and text",
        )
    else:
        c.check_equal("host", record.get("host"), host)
        u = platform.uname()
        c.check_equal("os", record.get("os"), f"{u.system} {u.release}")
    try:
        t = datetime.datetime.strptime(record.get("time", ""), "%Y-%m-%dT%H:%M:%SZ")
        t = t.replace(tzinfo=datetime.timezone.utc)
        c.check(
            started.replace(microsecond=0) <= t <= ended,
            f"time {record['time']} is not within the run ({started} .. {ended})",
        )
    except ValueError:
        c.check(False, f"time {record.get('time')!r} is not ISO 8601 UTC")


def test_agree(c, args):
    env, workdir = args.env, args.workdir
    path = os.path.join(workdir, "results.jsonl")
    env["KORVEX_RESULTS"] = path
    started = datetime.datetime.now(datetime.timezone.utc)
    r = run(args.command, env)
    ended = datetime.datetime.now(datetime.timezone.utc)
    lines = text_lines(r.stdout)
    c.check_equal("exit status", r.returncode, 0)
    c.check_equal("standard error", text_lines(r.stderr), args.binding_messages)
    if args.golden:
        c.check(
            check_report.compare("standard output", golden(args), lines),
            "the report does not match the golden",
        )
    records = read_records(path)
    c.check_equal("records", len(records), 1)
    if records:
        check_agreement(c, records[0], lines, args, started, ended)


def golden(args):
    with open(args.golden) as f:
        return lines_of(f.read())


def test_absent(c, args):
    env, workdir = args.env, args.workdir
    env.pop("KORVEX_RESULTS", None)
    r = run(args.command, env, cwd=workdir)
    c.check_equal("exit status", r.returncode, 0)
    c.check(
        check_report.compare("standard output", golden(args), text_lines(r.stdout)),
        "the report does not match the golden",
    )
    c.check_equal("files made", os.listdir(workdir), [])


def run_at_once(c, args, env, runs):
    """Starts the program runs times at once and checks that each run succeeded."""
    results = [None] * runs

    def one(i):
        results[i] = run(args.command, env)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(runs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        c.check_equal("exit status", r.returncode, 0)


def check_whole_records(c, args, records, runs):
    c.check_equal("records", len(records), runs)
    for record in records:
        c.check_equal("program", record.get("program"), args.program)
        c.check_equal("kernels", sorted(record.get("kernels", {})), sorted(KERNELS))


def test_concurrent(c, args):
    env, workdir = args.env, args.workdir
    path = os.path.join(workdir, "results.jsonl")
    env["KORVEX_RESULTS"] = path
    run_at_once(c, args, env, 4)
    check_whole_records(c, args, read_records(path), 4)


def test_no_line_end(c, args):
    env, workdir = args.env, args.workdir
    # An earlier writer's line without its end: each run looks at the file's last byte
    # under the lock it appends under, so exactly one line end is added, before the first.
    path = os.path.join(workdir, "results.jsonl")
    unfinished = b'{"schema": 1, "a line": "cut off'
    with open(path, "wb") as f:
        f.write(unfinished)
    env["KORVEX_RESULTS"] = path
    run_at_once(c, args, env, 4)
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    c.check_equal("the earlier line", lines[0], unfinished)
    c.check_equal("file end", data[-1:], b"\n")
    try:
        records = [parse_line(line) for line in lines[1:-1]]
    except ValueError as e:
        c.check(False, f"a line after the earlier one is not JSON ({e}): {data!r}")
        return
    check_whole_records(c, args, records, 4)


def failure_message(path, reasons):
    return [rf"~Error: the results record could not be written to {re.escape(path)}: ({reasons})"]


def check_complete_report(c, r):
    lines = text_lines(r.stdout)
    c.check(
        lines[-2:] == ["Solution Validates", "-" * 61],
        f"the report is not complete: it ends {lines[-3:]!r}",
    )


def test_unwritable(c, args):
    env, workdir = args.env, args.workdir
    path = os.path.join(workdir, "no such directory", "results.jsonl")
    env["KORVEX_RESULTS"] = path
    r = run(args.command, env)
    check_complete_report(c, r)
    c.check(
        check_report.compare(
            "standard error",
            failure_message(path, "No such file or directory|Path not found"),
            text_lines(r.stderr),
        ),
        "no failure message",
    )
    c.check_equal("exit status", r.returncode, 3)
    c.check_equal("files made", os.listdir(workdir), [])


def test_broken_pipe(c, args):
    env, workdir = args.env, args.workdir
    path = os.path.join(workdir, "results.jsonl")
    env["KORVEX_RESULTS"] = path
    reader, writer = os.pipe()
    os.close(reader)  # gone before the program writes its first line
    try:
        r = run(args.command, env, stdout=writer)
    finally:
        os.close(writer)
    c.check_equal("exit status", r.returncode, 2)
    c.check(
        check_report.compare(
            "standard error",
            ["~Error: the report could not be written: (Broken pipe|Pipe not connected)"],
            text_lines(r.stderr),
        ),
        "no report message",
    )
    check_whole_records(c, args, read_records(path), 1)


def check_file_as_before(c, args, env, path, kept, reasons, **run_options):
    """The run's record cannot all be written to path, which holds kept: the report is
    complete, then the message and status 3, and the file holds kept alone."""
    env["KORVEX_RESULTS"] = path
    r = run(args.command, env, **run_options)
    check_complete_report(c, r)
    c.check(
        check_report.compare(
            "standard error", failure_message(path, reasons), text_lines(r.stderr)
        ),
        "no failure message",
    )
    c.check_equal("exit status", r.returncode, 3)
    with open(path, "rb") as f:
        c.check_equal("file after the failure", f.read(), kept)


EARLIER_LINE = b'{"schema": 1, "a line": "of an earlier run"}'

# (row, the file's text before the run, SIGXFSZ ignored by the parent)
CUT_SHORT_ROWS = [
    ("SIGXFSZ ignored", EARLIER_LINE + b"\n", True),
    ("SIGXFSZ as the system sets it", EARLIER_LINE + b"\n", False),
    ("a last line without its end", EARLIER_LINE, False),
]


def test_cut_short(c, args):
    env, workdir = args.env, args.workdir
    import resource

    for row, kept, ignored in CUT_SHORT_ROWS:
        with c.subTest(row=row):
            path = os.path.join(workdir, f"results-{len(kept)}-{ignored}.jsonl")
            with open(path, "wb") as f:
                f.write(kept)
            limit = len(kept) + 100  # room for the start of the record only

            def limit_file_size():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignored else signal.SIG_DFL)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            check_file_as_before(
                c, args, env, path, kept, "File too large", preexec_fn=limit_file_size
            )


def fill_file_system(directory, path, kept):
    """Writes kept to path, ending 100 bytes short of a page, and fills every other page of
    the file system with another file."""
    page = os.sysconf("SC_PAGE_SIZE")
    with open(path, "wb") as f:
        f.write(kept * ((page - 100) // len(kept)))
    fd = os.open(os.path.join(directory, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, b"\0" * page) == page:
            pass
    except OSError:  # the file system is full
        pass
    finally:
        os.close(fd)
    with open(path, "rb") as f:
        return f.read()


def test_disk_full(c, args):
    env, workdir = args.env, args.workdir
    directory = os.path.join(workdir, "small")
    os.mkdir(directory)
    mount = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=64k,mode=0777", "tmpfs", directory],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
    )
    if mount.returncode != 0:
        c.skipTest(f"cannot mount a small file system here: {mount.stdout.decode().strip()}")
    try:
        path = os.path.join(directory, "results.jsonl")
        kept = fill_file_system(directory, path, EARLIER_LINE + b"\n")
        check_file_as_before(c, args, env, path, kept, "No space left on device|Disk full")
    finally:
        if subprocess.run(["umount", directory]).returncode != 0:
            subprocess.run(["umount", "-l", directory])


LOCK_HOLDER = """
import fcntl, sys, time
f = open(sys.argv[1], "a")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(600)
"""


def test_locked(c, args):
    env, workdir = args.env, args.workdir
    # Another process holds the whole file's lock and keeps it (a writer stopped under a
    # debugger, a script): the run waits a bounded time, then says so, and the file is as
    # it was.
    path = os.path.join(workdir, "results.jsonl")
    with open(path, "wb") as f:
        f.write(EARLIER_LINE + b"\n")
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, path], stdout=subprocess.PIPE)
    try:
        c.check_equal("the lock holder", holder.stdout.readline(), b"held\n")
        check_file_as_before(
            c,
            args,
            env,
            path,
            EARLIER_LINE + b"\n",
            r"another process holds its lock \(waited 30 s\)",
        )
    finally:
        holder.kill()
        holder.wait()


def test_fifo(c, args):
    env, workdir = args.env, args.workdir
    # A FIFO takes no records: a writer that opened it for reading too would swallow its own
    # line, one that waits for a reader would wait without end.
    path = os.path.join(workdir, "results.jsonl")
    os.mkfifo(path)
    env["KORVEX_RESULTS"] = path
    r = run(args.command, env, timeout=120)
    check_complete_report(c, r)
    c.check(
        check_report.compare(
            "standard error",
            failure_message(path, ".+" if args.windows else "it is a FIFO, not a regular file"),
            text_lines(r.stderr),
        ),
        "no failure message",
    )
    c.check_equal("exit status", r.returncode, 3)


def test_non_ascii(c, args):
    env, workdir = args.env, args.workdir
    # Wine reads the Unix environment and file names in the locale's character set.
    env["LC_ALL"] = "C.UTF-8"
    name = "résultats-Ω-記録.jsonl"
    env["KORVEX_RESULTS"] = os.path.join(workdir, name)
    r = run(args.command, env)
    c.check_equal("exit status", r.returncode, 0)
    c.check_equal("standard error", text_lines(r.stderr), [])
    c.check_equal("files made", os.listdir(workdir), [name])
    if name in os.listdir(workdir):
        check_whole_records(c, args, read_records(os.path.join(workdir, name)), 1)

    missing = os.path.join(workdir, "no such directory-é", name)
    env["KORVEX_RESULTS"] = missing
    r = run(args.command, env)
    c.check_equal("exit status", r.returncode, 3)
    c.check(
        check_report.compare(
            "standard error",
            failure_message(missing, "No such file or directory|Path not found"),
            lines_of(r.stderr.decode("utf-8", "replace")),
        ),
        "no failure message naming the file",
    )


def test_after_2038(c, args):
    env, workdir = args.env, args.workdir
    path = os.path.join(workdir, "results.jsonl")
    env["KORVEX_RESULTS"] = path
    moved_to = datetime.datetime(2040, 1, 1, tzinfo=datetime.timezone.utc)
    started = datetime.datetime.now(datetime.timezone.utc)
    offset = int((moved_to - started).total_seconds())
    env["KX_CLOCK_OFFSET_SECONDS"] = str(offset)
    env["LD_PRELOAD"] = args.clock_shim
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0"  # the sanitizer build: the shim comes first
    r = run(args.command, env)
    ended = datetime.datetime.now(datetime.timezone.utc)
    c.check_equal("exit status", r.returncode, 0)
    records = read_records(path)
    c.check_equal("records", len(records), 1)
    if not records:
        return
    shift = datetime.timedelta(seconds=offset)
    try:
        t = datetime.datetime.strptime(records[0].get("time", ""), "%Y-%m-%dT%H:%M:%SZ")
        t = t.replace(tzinfo=datetime.timezone.utc)
        c.check(
            (started + shift).replace(microsecond=0) <= t <= ended + shift,
            f"time {records[0]['time']} is not within the run moved to 2040 "
            f"({started + shift} .. {ended + shift})",
        )
    except ValueError:
        c.check(False, f"time {records[0].get('time')!r} is not ISO 8601 UTC")


def test_hostile_host(c, args):
    env, workdir = args.env, args.workdir
    name = b'q"uo\\te\x01d'
    libc = ctypes.CDLL(None, use_errno=True)
    probe = subprocess.run(
        [
            sys.executable,
            "-c",
            "import ctypes; l = ctypes.CDLL(None); " "raise SystemExit(l.unshare(0x04000000) != 0)",
        ]
    )
    if probe.returncode != 0:
        c.skipTest("no UTS namespace of our own here")

    def own_host_name():
        if libc.unshare(0x04000000) != 0 or libc.sethostname(name, len(name)) != 0:
            os._exit(99)

    path = os.path.join(workdir, "results.jsonl")
    env["KORVEX_RESULTS"] = path
    r = run(args.command, env, preexec_fn=own_host_name)
    c.check_equal("exit status", r.returncode, 0)
    records = read_records(path)  # json.loads fails on anything that is not valid JSON
    c.check_equal("records", len(records), 1)
    if records:
        c.check_equal("host", records[0].get("host"), name.decode())


def test_fatal(c, args):
    env, workdir = args.env, args.workdir
    path = os.path.join(workdir, "results.jsonl")
    env["KORVEX_RESULTS"] = path
    env["OMP_NUM_THREADS"] = "0"
    r = run(args.command, env)
    c.check_equal("exit status", r.returncode, 127)
    c.check_equal("files made", os.listdir(workdir), [])


class RecordTest(CaseTest):
    def run_case(self, case):
        """Runs the case with the team's variables in args.env and a scratch directory of its
        own, args.workdir."""
        args = self.args
        env = dict(os.environ)
        args.binding = None
        args.binding_messages = []
        if args.team != "none":
            env.update(OMP_NUM_THREADS="2", MP_BIND="no")
        allowed = sorted(os.sched_getaffinity(0))
        if args.team == "bound":
            args.binding = (allowed * 2)[:2]
            env.update(MP_BIND="yes", MP_BLIST=",".join(map(str, args.binding)))
        if args.team == "bind_fails":
            # A processor this process may not use (or one past the masks' 32 bits): the
            # thread's binding fails, and it runs unbound.
            outside = min(set(range(len(allowed) + 1)) - set(allowed))
            env.update(MP_BIND="yes", MP_BLIST=f"{allowed[0]},{outside}")
            args.binding = [allowed[0], None]
            mask = 1 << outside if outside < 32 else 0
            args.binding_messages = [f"1: SetThreadAffinityMask failed ({mask:x})"]
        args.env = env
        with tempfile.TemporaryDirectory() as args.workdir:
            try:
                case(self, args)
            except (OSError, ValueError) as e:  # a missing file, a line that is not JSON
                self.check(False, f"{type(e).__name__}: {e}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument(
        "--team", choices=["bound", "bind_fails", "unbound", "none"], default="none"
    )
    parser.add_argument("--golden")
    parser.add_argument("--clock-shim")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("command", nargs="+")
    return run_case_driver(RecordTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
