#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pelorun's two run operations under Wine, end to end.

Each case prepares a fresh directory that holds the two 32-bit benchmark builds, starts
launcher_run_driver (a windowed program that calls the run operations, as the dialog's buttons
do) with that directory as its current directory, and watches what happens from both sides:
the files in the directory, the console text of the command interpreter (through
console_helper), the benchmark's threads as Linux sees them, and what the launcher prints.

  launcher_runs_test.py --list
  launcher_runs_test.py CASE --wine W --wineserver S --driver D --helper H
                        --benchmark OMP SINGLE --work DIR [--prefix P]

The cases, the functions test_<case> below (an underscore of the name is a hyphen of the
case):
  multi           two multi-threaded runs of one launcher: the script's bytes, the team size
                  and the threads' processors, the report, the script gone after each run
  single          the single-threaded run: the report, and no file written
  unwritable      a directory that cannot be written: the message, and nothing started
  no-interpreter  cmd.exe missing from a throw-away copy of the prefix: the message with the
                  error code, and the script left behind
  deep-directory  current directories too long for the interpreter: the longest usable one
                  runs, one character more gives the message, and from the length at which
                  Wine starts the launcher in the Windows directory the runs refuse that
                  directory; nothing written anywhere, nothing started
  stale-scripts   the start-up clean-up: scripts of launchers that no longer run go, those
                  of a live launcher and of a killed launcher whose console is still open
                  stay, and so do files that only look like scripts

The interpreter runs under /k, so it stays until its console window is closed; the test closes
it (WM_CLOSE, as a user would) once the report is complete. Every failed check is reported;
exit status 0 when every check passed.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import time

from e2e_support import (
    CaseTest,
    Failure,
    SCRIPT_NAME,
    SCRIPT_PREFIX,  # noqa: E402
    binding_list,
    cpu_list_text,
    expected_script,
    lf,
    processes,
    run_case_driver,
    stat_of,
    task_cpus_allowed,
)

# Limits for things that must happen; only a hang reaches them.
WAIT_SECONDS = 180
WAIT_MS = str(WAIT_SECONDS * 1000)

OMP_EXE = "korvex5.8_omp-32.exe"
SINGLE_EXE = "korvex5.8-32.exe"
# Linux truncates a task's name to 15 characters.
OMP_COMM = OMP_EXE[:15]


class WinePrograms:
    """The case's Windows programs, started under Wine: the launcher's run driver and the
    console helper; the driver also reports what the launcher sees of the host."""

    def __init__(self, args):
        self.args = args
        self.env = dict(os.environ)

    def helper(self, *argv):
        """Runs console_helper; its exit status."""
        result = subprocess.run(
            [self.args.wine, self.args.helper, *argv],
            env=self.env,
            stdin=subprocess.DEVNULL,
            timeout=WAIT_SECONDS + 60,
        )
        return result.returncode

    def host(self, cwd=None):
        """What the launcher sees of the host, run in cwd: {"processors": n, "affinity": the
        processor numbers this process may use, "directory": its current directory}."""
        out = subprocess.run(
            [self.args.wine, self.args.driver, "host"],
            env=self.env,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=WAIT_SECONDS,
        ).stdout
        fields = dict(re.findall(r"^(\w+) (.*?)\r?$", out, re.M))
        try:
            mask = int(fields["affinity"], 16)
            return {
                "processors": int(fields["processors"]),
                "affinity": [p for p in range(64) if mask >> p & 1],
                "directory": fields["directory"],
            }
        except (KeyError, ValueError):
            raise Failure("cannot read the host from: %r" % out)

    def host_processor_count(self):
        return self.host()["processors"]

    def start_driver(self, work, *argv, env=None):
        self.out_path = os.path.join(self.args.work, "driver.out")
        self.err_path = os.path.join(self.args.work, "driver.err")
        self.out_file = open(self.out_path, "wb")
        self.err_file = open(self.err_path, "wb")
        return subprocess.Popen(
            [self.args.wine, self.args.driver, *argv],
            cwd=work,
            env=env or self.env,
            stdin=subprocess.PIPE,
            stdout=self.out_file,
            stderr=self.err_file,
        )

    def driver_err(self):
        with open(self.err_path, "rb") as f:
            return lf(f.read().decode("latin-1"))

    def driver_out(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def wait_err(self, pattern, driver):
        """Waits until the driver's progress lines match pattern; the match or None."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            match = re.search(pattern, self.driver_err(), re.M)
            if match:
                return match
            if driver.poll() is not None:
                return re.search(pattern, self.driver_err(), re.M)
            time.sleep(0.05)
        return None


def fresh_dir(path, exes):
    if os.path.isdir(path):
        subprocess.run(["chattr", "-i", path], stderr=subprocess.DEVNULL)
        shutil.rmtree(path)
    os.makedirs(path)
    for exe in exes:
        shutil.copy2(exe, path)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def find_benchmark(work, earlier):
    """Linux pid of the multi-threaded benchmark running in work, or None; not one of the
    pids in earlier (the benchmarks of earlier runs, which may still be ending)."""
    for pid in processes():
        stat = stat_of(pid)
        if pid in earlier or stat is None or stat[0] != OMP_COMM:
            continue
        try:
            if os.path.realpath(os.readlink("/proc/%d/cwd" % pid)) == os.path.realpath(work):
                return pid
        except OSError:
            continue
    return None


def task_processors(pid):
    """{tid: Cpus_allowed_list} of the live process, or None once it has ended."""
    stat = stat_of(pid)
    if stat is None or stat[1][0] == "Z":
        return None
    return task_cpus_allowed(pid)


def binding_matches(tasks, pid, entries, allowed):
    """A thread bound to processor p is allowed exactly "p". A thread whose processor is not
    one this process may use stays unbound, on the process's set, and so does every thread
    that the benchmark does not bind (the run time's and Wine's own)."""
    unbound = cpu_list_text(allowed)
    if len(allowed) == 1:  # bound and unbound threads look alike
        return all(v == unbound for v in tasks.values()) and len(tasks) >= len(entries)
    placed = [str(e) if e in allowed else unbound for e in entries]
    if tasks.get(pid) != placed[0]:  # thread 0 runs main
        return False
    pinned = collections.Counter(v for v in tasks.values() if re.fullmatch(r"\d+", v))
    return pinned == collections.Counter(v for v in placed if v != unbound)


def check_binding(t, work, entries, allowed, earlier):
    """Watches the benchmark's threads until they sit on the listed processors or it ends.
    Adds the benchmark's pid to earlier."""
    deadline = time.monotonic() + WAIT_SECONDS
    pid = None
    while pid is None and time.monotonic() < deadline:
        pid = find_benchmark(work, earlier)
        time.sleep(0.01)
    if not t.check(pid is not None, "the benchmark %s runs in the launcher's directory" % OMP_EXE):
        return
    earlier.add(pid)
    last = None
    while time.monotonic() < deadline:
        tasks = task_processors(pid)
        if tasks is None:
            break
        last = tasks
        if binding_matches(tasks, pid, entries, allowed):
            break
        time.sleep(0.01)
    shown = ", ".join("%d:%s" % (tid, last[tid]) for tid in sorted(last)) if last else "none seen"
    t.check(
        last is not None and binding_matches(last, pid, entries, allowed),
        "the team threads run on processors %s where this process may use them (%s) "
        "(threads seen: %s)" % (",".join(map(str, entries)), cpu_list_text(allowed), shown),
    )


def test_multi(t, args):
    run = WinePrograms(args)
    work = os.path.join(args.work, "dir")
    fresh_dir(work, args.benchmark)
    host = run.host()
    processors, allowed = host["processors"], host["affinity"]
    # Four threads, every other processor: 0,2,0,2 on four processors, 0,0,0,0 on two. The
    # list follows the processor count; a processor that this process may not use (a
    # machine whose tests run under taskset) leaves its thread unbound, with a message.
    threads, stride = 4, 2
    entries = [int(p) for p in binding_list(threads, stride, processors).split(",")]
    script = expected_script(threads, stride, processors)
    if processors == 4:
        t.check(len(script) == 80, "the script for 4 processors is 80 bytes")

    driver = run.start_driver(work, "multi", str(threads), str(stride), "2")
    try:
        match = run.wait_err(r"^pid (\d+)$", driver)
        if not t.check(match is not None, "the driver reports its process id"):
            return
        pid = match.group(1)
        name = SCRIPT_NAME % pid
        path = os.path.join(work, name)
        text_path = os.path.join(args.work, "console.txt")
        benchmarks = set()
        for number in (1, 2):
            if number == 2:
                driver.stdin.write(b"next\n")
                driver.stdin.flush()
            check_binding(t, work, entries, allowed, benchmarks)
            found = run.helper("wait", pid, WAIT_MS, text_path, "Solution Validates") == 0
            t.check(
                found, "run %d: the report in the console ends with Solution Validates" % number
            )
            content = read_bytes(path)
            t.check(
                content == script,
                "run %d: %s holds the four lines, %d bytes%s"
                % (number, name, len(script), "" if content == script else " (found %r)" % content),
            )
            with open(text_path, "rb") as f:
                text = f.read().decode("latin-1")
            t.check(
                re.search(r"^Number of Threads requested = %d$" % threads, text, re.M) is not None,
                "run %d: the report shows the team size %d" % (number, threads),
            )
            t.check(
                text.count("Printing one line per active thread....") == threads,
                "run %d: %d threads print their line" % (number, threads),
            )
            t.check(
                re.search(r"^Solution Validates$", text, re.M) is not None,
                "run %d: Solution Validates" % number,
            )
            refused = [
                "%d: SetThreadAffinityMask failed (%x)" % (n, 1 << e)
                for n, e in enumerate(entries)
                if e not in allowed
            ]
            shown = [
                line for line in re.findall(r"^\d+: SetThreadAffinityMask failed.*$", text, re.M)
            ]
            t.check(
                sorted(shown) == sorted(refused),
                "run %d: the binding messages are those of the processors this process may "
                "not use: %s (shown: %s)" % (number, refused, shown),
            )
            t.check(run.helper("close", pid, WAIT_MS) == 0, "run %d: the console closes" % number)
            ended = run.wait_err(r"^run %d ended script_name=(.*)$" % number, driver)
            if not t.check(
                ended is not None, "run %d: the run returns once the console is closed" % number
            ):
                return
            t.check(ended.group(1) == name, "run %d: script_name is %s" % (number, name))
            t.check(not os.path.exists(path), "run %d: the script is deleted" % number)
        driver.wait(timeout=WAIT_SECONDS)
        t.check(driver.returncode == 0, "the driver ends with status 0")
        t.check(run.driver_out() == "", "the runs print nothing (printed %r)" % run.driver_out())
        left = sorted(os.listdir(work))
        t.check(
            left == sorted([OMP_EXE, SINGLE_EXE]), "nothing is left in the directory: %s" % left
        )
    finally:
        stop(run, driver)


def test_single(t, args):
    run = WinePrograms(args)
    work = os.path.join(args.work, "dir")
    fresh_dir(work, args.benchmark)
    before = sorted(os.listdir(work))
    driver = run.start_driver(work, "single")
    try:
        match = run.wait_err(r"^pid (\d+)$", driver)
        if not t.check(match is not None, "the driver reports its process id"):
            return
        pid = match.group(1)
        text_path = os.path.join(args.work, "console.txt")
        found = run.helper("wait", pid, WAIT_MS, text_path, "Solution Validates") == 0
        t.check(found, "the report in the console ends with Solution Validates")
        with open(text_path, "rb") as f:
            text = f.read().decode("latin-1")
        # The single-threaded build pins itself to processor 0 and has no team.
        t.check(
            re.search(r"^New Process Affinity Mask = 0x1$", text, re.M) is not None,
            "the report comes from %s (pinned to processor 0)" % SINGLE_EXE,
        )
        t.check("Number of Threads requested" not in text, "the report has no team line")
        t.check(sorted(os.listdir(work)) == before, "no file is written while the run waits")
        t.check(run.helper("close", pid, WAIT_MS) == 0, "the console closes")
        t.check(
            run.wait_err(r"^run 1 ended$", driver) is not None,
            "the run returns once the console is closed",
        )
        driver.wait(timeout=WAIT_SECONDS)
        t.check(driver.returncode == 0, "the driver ends with status 0")
        t.check(run.driver_out() == "", "the run prints nothing (printed %r)" % run.driver_out())
        t.check(sorted(os.listdir(work)) == before, "no file is left: %s" % os.listdir(work))
    finally:
        stop(run, driver)


def cannot_create_in(directory):
    probe = os.path.join(directory, "probe.txt")
    try:
        with open(probe, "w"):
            pass
    except OSError:
        return True
    os.remove(probe)
    return False


def test_unwritable(t, args):
    run = WinePrograms(args)
    # The tests run as root, who may write in any directory whatever its mode bits, and Wine
    # creates files in its server, so neither file modes nor dropped capabilities help. An
    # immutable directory refuses new files to root as well; where the file system has no
    # such flag, /proc serves, in which nobody can create a file.
    work = os.path.join(args.work, "dir")
    fresh_dir(work, args.benchmark)
    before = sorted(os.listdir(work))
    immutable = subprocess.run(["chattr", "+i", work], stderr=subprocess.DEVNULL).returncode == 0
    if not immutable:
        work = "/proc"
        print("note: chattr +i is not available here; using /proc")
    try:
        if not t.check(cannot_create_in(work), "%s really refuses a new file" % work):
            return
        driver = run.start_driver(work, "multi", "4", "2")
        # A started interpreter would stay (/k) and the run would wait on it: the driver
        # ending by itself shows that nothing was started.
        try:
            driver.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            t.check(False, "the run returns without starting anything")
            stop(run, driver)
            return
        t.check(
            lf(run.driver_out()) == "Open of temp BAT file failed.\n",
            'the run prints "Open of temp BAT file failed." (printed %r)' % run.driver_out(),
        )
        t.check(
            re.search(r"^run 1 ended", run.driver_err(), re.M) is not None, "the run ends there"
        )
        t.check(driver.returncode == 0, "the driver ends with status 0")
        if immutable:
            t.check(sorted(os.listdir(work)) == before, "the directory is unchanged")
    finally:
        if immutable:
            subprocess.run(["chattr", "-i", work])


def test_no_interpreter(t, args):
    run = WinePrograms(args)
    # cmd.exe's path is fixed inside the prefix (a 32-bit program reaches it in syswow64).
    # Removing it from the shared prefix would break every other test, so this case works in
    # a copy of the prefix with a Wine session of its own: hard links where the file system
    # allows (files are replaced, not rewritten, and the registry files are real copies).
    work = os.path.join(args.work, "dir")
    fresh_dir(work, args.benchmark)
    prefix = os.path.join(args.work, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix)
    env.pop("DISPLAY", None)  # no window is opened here
    stop_server(run, env, prefix)
    if os.path.isdir(prefix):
        shutil.rmtree(prefix)
    if subprocess.run(["cp", "-al", args.prefix, prefix]).returncode != 0:
        shutil.rmtree(prefix, ignore_errors=True)
        subprocess.run(["cp", "-a", args.prefix, prefix], check=True)
    for name in os.listdir(prefix):
        if name.endswith(".reg"):
            os.remove(os.path.join(prefix, name))
            shutil.copy2(os.path.join(args.prefix, name), os.path.join(prefix, name))
    removed = 0
    for sub in ("system32", "syswow64"):
        path = os.path.join(prefix, "drive_c", "windows", sub, "cmd.exe")
        if os.path.exists(path):
            os.remove(path)
            removed += 1
    t.check(removed > 0, "cmd.exe is removed from the prefix copy")
    try:
        subprocess.run(
            [run.args.wineserver, "-p"],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        subprocess.run(
            [run.args.wine, "wineboot"],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=WAIT_SECONDS,
        )
        driver = run.start_driver(work, "multi", "4", "2", env=env)
        try:
            driver.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            t.check(False, "the run returns when the interpreter cannot be started")
            driver.kill()
            return
        out = lf(run.driver_out())
        match = re.fullmatch(r"CreateProcess failed \((-?\d+)\)\n", out)
        t.check(
            match is not None and int(match.group(1)) != 0,
            'the run prints "CreateProcess failed (<error>)" (printed %r)' % out,
        )
        pid = re.search(r"^pid (\d+)$", run.driver_err(), re.M)
        processors = run.host_processor_count()
        name = SCRIPT_NAME % (pid.group(1) if pid else "?")
        content = read_bytes(os.path.join(work, name))
        script = expected_script(4, 2, processors)
        t.check(
            content == script,
            "the script %s stays, complete%s"
            % (name, "" if content == script else " (found %r)" % content),
        )
        t.check(driver.returncode == 0, "the driver ends with status 0")
    finally:
        stop_server(run, env, prefix)
        shutil.rmtree(prefix, ignore_errors=True)


# The messages of a current directory that the runs refuse.
TOO_LONG = "Current directory too long for the command interpreter (%d characters, at most %d).\n"
WINDOWS_DIRECTORY = (
    "Current directory is the Windows directory; run Pelorun from the directory "
    "of the benchmark programs.\n"
)
# The interpreter joins its directory, a backslash and the program's name in MAX_PATH (260)
# characters, terminating zero included.
LONGEST = {OMP_EXE: 260 - 2 - len(OMP_EXE), SINGLE_EXE: 260 - 2 - len(SINGLE_EXE)}


def deep_dir(base, length):
    """Creates a directory below base whose Windows path (Z: before the Linux path) has
    length characters, and returns its Linux path."""
    path, target = base, length - 2
    if len(path) + 2 > target:
        raise Failure("%s is too long for a directory of %d characters" % (base, length))
    while len(path) < target:
        room = target - len(path) - 1  # after the separator
        step = min(50, room)
        if room - step == 1:  # a last step of a separator alone is impossible
            step -= 1
        path = os.path.join(path, "d" * step)
    os.makedirs(path)
    return path


def stand_in(helper, work, exe):
    """Puts a copy of console_helper under a benchmark's name into work: started without
    arguments it prints its usage line and ends, so the console shows that the interpreter
    found and started the program."""
    shutil.copy2(helper, os.path.join(work, exe))


STAND_IN_TEXT = "usage: console_helper"


def run_to_console(t, run, work, argv, text_path):
    """Starts a run in work that opens a console, waits until the console shows the stand-in's
    usage, closes the console and waits for the run's end. Returns the driver's pid or None."""
    driver = run.start_driver(work, *argv)
    try:
        match = run.wait_err(r"^pid (\d+)$", driver)
        if not t.check(match is not None, "the driver reports its process id"):
            return None
        pid = match.group(1)
        found = run.helper("wait", pid, WAIT_MS, text_path, STAND_IN_TEXT) == 0
        t.check(
            found,
            "%s in %s: the interpreter starts the program"
            % (argv[0], os.path.basename(work)[:8] + "..."),
        )
        t.check(run.helper("close", pid, WAIT_MS) == 0, "the console closes")
        driver.wait(timeout=WAIT_SECONDS)
        return pid
    finally:
        stop(run, driver)


def windows_dir_scripts(args):
    windows = os.path.join(args.prefix, "drive_c", "windows")
    return sorted(n for n in os.listdir(windows) if n.startswith(SCRIPT_PREFIX))


def refused_run(t, run, args, work, argv, message):
    """A run from work must print message, start nothing and write nothing, neither in work
    nor in the Windows directory."""
    before, windows_before = sorted(os.listdir(work)), windows_dir_scripts(args)
    driver = run.start_driver(work, *argv)
    try:
        driver.wait(timeout=WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        t.check(False, "%s: the run returns without starting anything" % argv[0])
        stop(run, driver)
        return
    out = lf(run.driver_out())
    t.check(out == message, "%s: the run prints %r (printed %r)" % (argv[0], message, out))
    t.check(driver.returncode == 0, "%s: the driver ends with status 0" % argv[0])
    t.check(sorted(os.listdir(work)) == before, "%s: nothing is written in the directory" % argv[0])
    t.check(
        windows_dir_scripts(args) == windows_before,
        "%s: no script is written in the Windows directory" % argv[0],
    )


def test_deep_directory(t, args):
    run = WinePrograms(args)
    base = os.path.join(args.work, "deep")
    if os.path.isdir(base):
        shutil.rmtree(base)
    os.makedirs(base)
    text_path = os.path.join(args.work, "console.txt")
    runs = {OMP_EXE: ["multi", "1", "1"], SINGLE_EXE: ["single"]}
    for exe, argv in runs.items():
        longest = LONGEST[exe]
        # The longest usable directory: the run starts the program, and the script goes.
        work = deep_dir(os.path.join(base, "ok_" + argv[0]), longest)
        seen = run.host(cwd=work)["directory"]
        t.check(
            len(seen) == longest,
            "the launcher sees a directory of %d characters (%d)" % (longest, len(seen)),
        )
        for other in runs:
            stand_in(args.helper, work, other)
        before = sorted(os.listdir(work))
        if run_to_console(t, run, work, argv, text_path) is not None:
            t.check(
                run.driver_out() == "",
                "%s at %d characters prints nothing (printed %r)"
                % (argv[0], longest, run.driver_out()),
            )
            t.check(sorted(os.listdir(work)) == before, "%s: nothing is left behind" % argv[0])
        # One character more, and lengths around the one at which Wine no longer starts a
        # program in its directory: refused, with the message that fits what the launcher sees.
        fell_back = False
        for length in (longest + 1, 258, 259, 300):
            work = deep_dir(os.path.join(base, "%s_%d" % (argv[0], length)), length)
            stand_in(args.helper, work, exe)
            seen = run.host(cwd=work)["directory"]
            if seen.lower() == "c:\\windows":
                fell_back = True
                refused_run(t, run, args, work, argv, WINDOWS_DIRECTORY)
            else:
                t.check(
                    len(seen) == length,
                    "the launcher sees a directory of %d characters (%d)" % (length, len(seen)),
                )
                refused_run(t, run, args, work, argv, TOO_LONG % (length, longest))
        t.check(fell_back, "from some length Wine starts the launcher in the Windows directory")


def test_stale_scripts(t, args):
    run = WinePrograms(args)
    work = os.path.join(args.work, "dir")
    fresh_dir(work, [])
    stand_in(args.helper, work, OMP_EXE)
    text_path = os.path.join(args.work, "console.txt")
    drivers = []
    try:
        # A live launcher, and one that has ended.
        live = run.start_driver(work, "idle")
        drivers.append(live)
        live_pid = run.wait_err(r"^pid (\d+)$", live).group(1)
        ended = run.start_driver(work, "idle")
        ended_pid = run.wait_err(r"^pid (\d+)$", ended).group(1)
        ended.communicate(b"\n", timeout=WAIT_SECONDS)
        # A launcher killed while its console is open: its script stays, its interpreter runs.
        killed = run.start_driver(work, "multi", "1", "1")
        drivers.append(killed)
        killed_pid = run.wait_err(r"^pid (\d+)$", killed).group(1)
        t.check(
            run.helper("wait", killed_pid, WAIT_MS, text_path, STAND_IN_TEXT) == 0,
            "the killed launcher's console is open",
        )
        killed.kill()
        killed.wait()
        names = {
            "live": SCRIPT_NAME % live_pid,
            "ended": SCRIPT_NAME % ended_pid,
            "killed": SCRIPT_NAME % killed_pid,
            # Ids that no process has: one above any Wine gives, one formatted negative.
            "unused": SCRIPT_NAME % "2147483644",
            "negative": SCRIPT_NAME % "-4",
        }
        look_alikes = [
            SCRIPT_NAME % "08",
            SCRIPT_NAME % "12" + ".txt",
            SCRIPT_NAME % "",
            SCRIPT_NAME % " 12",
            SCRIPT_NAME % "+12",
            "x" + SCRIPT_NAME % "12",
            SCRIPT_NAME % "4294967292",
        ]
        for key in ("live", "ended", "unused", "negative"):
            with open(os.path.join(work, names[key]), "wb") as f:
                f.write(expected_script(1, 1, 1))
        for name in look_alikes:
            with open(os.path.join(work, name), "wb") as f:
                f.write(b"not a script\n")
        os.makedirs(os.path.join(work, SCRIPT_NAME % "2147483640"))
        t.check(
            os.path.exists(os.path.join(work, names["killed"])), "the killed run left its script"
        )

        def start_up(when):
            driver = run.start_driver(work, "startup")
            driver.wait(timeout=WAIT_SECONDS)
            t.check(
                driver.returncode == 0 and run.driver_out() == "",
                "%s: the start-up ends with status 0 and prints nothing" % when,
            )
            return set(os.listdir(work))

        left = start_up("first start")
        for key, kept in (
            ("live", True),
            ("killed", True),
            ("ended", False),
            ("unused", False),
            ("negative", False),
        ):
            t.check(
                (names[key] in left) == kept,
                "first start: the %s launcher's script %s"
                % (key, "stays" if kept else "is removed"),
            )
        t.check(
            all(n in left for n in look_alikes) and SCRIPT_NAME % "2147483640" in left,
            "first start: files that only look like scripts stay",
        )
        t.check(
            run.helper("close", killed_pid, WAIT_MS) == 0, "the killed launcher's console closes"
        )
        # The closed console's processes can still be ending for a moment after the
        # interpreter itself has ended (seen once in a stress run); while a child of the killed
        # launcher runs, its script rightly stays. Start again until it is gone.
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            left = start_up("after its console closed")
            if names["killed"] not in left or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        t.check(
            names["killed"] not in left,
            "the killed launcher's script is removed once its " "interpreter has ended",
        )
        t.check(names["live"] in left, "the live launcher's script still stays")
        live.communicate(b"\n", timeout=WAIT_SECONDS)
        left = start_up("after the live launcher ended")
        t.check(names["live"] not in left, "its script is removed once that launcher has ended")
        t.check(all(n in left for n in look_alikes), "the look-alikes still stay")
    finally:
        for driver in drivers:
            if driver.poll() is None:
                try:
                    driver.communicate(b"\n", timeout=30)
                except subprocess.TimeoutExpired:
                    driver.kill()


def stop_server(run, env, prefix):
    if os.path.isdir(prefix):
        subprocess.run([run.args.wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run([run.args.wineserver, "-w"], env=env, stderr=subprocess.DEVNULL)


def stop(run, driver):
    """Ends a driver that is still waiting (after a failed check) and its console."""
    if driver.poll() is None:
        pid = driver_pid(run)
        if pid is not None:
            run.helper("close", str(pid), "2000")
        try:
            driver.wait(timeout=30)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()


def driver_pid(run):
    match = re.search(r"^pid (\d+)$", run.driver_err(), re.M)
    return int(match.group(1)) if match else None


class LauncherRuns(CaseTest):
    def run_case(self, case):
        os.makedirs(self.args.work, exist_ok=True)
        super().run_case(case)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", required=True, help="the 32-bit Wine loader")
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--driver", required=True, help="launcher_run_driver.exe")
    parser.add_argument("--helper", required=True, help="console_helper.exe")
    parser.add_argument(
        "--benchmark", nargs=2, required=True, help="korvex5.8_omp-32.exe and korvex5.8-32.exe"
    )
    parser.add_argument("--work", required=True, help="a directory of this test's own")
    parser.add_argument(
        "--prefix", help="the session's Wine prefix (no-interpreter, " "deep-directory)"
    )
    return run_case_driver(LauncherRuns, parser, globals(), separator="-")


if __name__ == "__main__":
    sys.exit(main())
