#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pelorun's two run operations under Wine, end to end.

Each case prepares a fresh directory that holds the two 32-bit benchmark builds, starts
launcher_run_driver (a windowed program that calls the run operations, as the dialog's buttons
do) with that directory as its current directory, and watches what happens from both sides:
the files in the directory, the console text of the command interpreter (through
console_helper), the benchmark's threads as Linux sees them, and what the launcher prints.

  multi           two multi-threaded runs of one launcher: the script's bytes, the team size
                  and the threads' processors, the report, the script gone after each run
  single          the single-threaded run: the report, and no file written
  unwritable      a directory that cannot be written: the message, and nothing started
  no-interpreter  cmd.exe missing from a throw-away copy of the prefix: the message with the
                  error code, and the script left behind

The interpreter runs under /k, so it stays until its console window is closed; the test closes
it (WM_CLOSE, as a user would) once the report is complete. Exit status 0 when every check
passed.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import time

# Limits for things that must happen; only a hang reaches them.
WAIT_SECONDS = 180
WAIT_MS = str(WAIT_SECONDS * 1000)

OMP_EXE = "korvex5.8_omp-32.exe"
SINGLE_EXE = "korvex5.8-32.exe"
# Linux truncates a task's name to 15 characters.
OMP_COMM = OMP_EXE[:15]

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)
    return condition


def lf(text):
    """The launcher's messages in LF form: a Windows program writes CRLF in text mode."""
    return text.replace("\r\n", "\n")


class Run:
    def __init__(self, args):
        self.args = args
        self.env = dict(os.environ)

    def helper(self, *argv):
        """Runs console_helper; its exit status."""
        result = subprocess.run([self.args.wine, self.args.helper, *argv], env=self.env,
                                stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS + 60)
        return result.returncode

    def host_processor_count(self):
        out = subprocess.run([self.args.wine, self.args.driver, "host"], env=self.env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=WAIT_SECONDS).stdout
        match = re.search(r"processors (\d+)", out)
        if not match:
            sys.exit("cannot read the processor count from: %r" % out)
        return int(match.group(1))

    def start_driver(self, work, *argv, env=None):
        self.out_path = os.path.join(self.args.work, "driver.out")
        self.err_path = os.path.join(self.args.work, "driver.err")
        self.out_file = open(self.out_path, "wb")
        self.err_file = open(self.err_path, "wb")
        return subprocess.Popen([self.args.wine, self.args.driver, *argv], cwd=work,
                                env=env or self.env, stdin=subprocess.PIPE,
                                stdout=self.out_file, stderr=self.err_file)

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


def expected_script(threads, stride, processors):
    entries = [str(i * stride % processors) for i in range(threads)]
    return ("set OMP_NUM_THREADS=%d\nset MP_BIND=yes\nset MP_BLIST=%s\n%s\n"
            % (threads, ",".join(entries), OMP_EXE)).encode()


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def find_benchmark(work, earlier):
    """Linux pid of the multi-threaded benchmark running in work, or None; not one of the
    pids in earlier (the benchmarks of earlier runs, which may still be ending)."""
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in earlier:
            continue
        try:
            with open("/proc/%s/comm" % name) as f:
                if f.read().strip() != OMP_COMM:
                    continue
            if os.path.realpath(os.readlink("/proc/%s/cwd" % name)) == os.path.realpath(work):
                return int(name)
        except OSError:
            continue
    return None


def task_processors(pid):
    """{tid: Cpus_allowed_list} of the live process, or None once it has ended."""
    tasks = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            if re.search(r"^State:\s+Z", f.read(), re.M):
                return None
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                match = re.search(r"^Cpus_allowed_list:\s*(\S+)", f.read(), re.M)
            if match:
                tasks[int(tid)] = match.group(1)
    except OSError:
        return None
    return tasks


def binding_matches(tasks, pid, entries, processors):
    # A thread bound to processor p is allowed exactly "p"; the others keep the process's set.
    pinned = collections.Counter(v for v in tasks.values() if re.fullmatch(r"\d+", v))
    want = collections.Counter(str(e) for e in entries)
    main_ok = tasks.get(pid) == str(entries[0])  # thread 0 runs main
    if processors == 1:
        return main_ok and all(v == "0" for v in tasks.values()) and len(tasks) >= len(entries)
    return main_ok and pinned == want


def check_binding(work, entries, processors, earlier):
    """Watches the benchmark's threads until they sit on the listed processors or it ends.
    Adds the benchmark's pid to earlier."""
    deadline = time.monotonic() + WAIT_SECONDS
    pid = None
    while pid is None and time.monotonic() < deadline:
        pid = find_benchmark(work, earlier)
        time.sleep(0.01)
    if not check(pid is not None, "the benchmark %s runs in the launcher's directory" % OMP_EXE):
        return
    earlier.add(pid)
    last = None
    while time.monotonic() < deadline:
        tasks = task_processors(pid)
        if tasks is None:
            break
        last = tasks
        if binding_matches(tasks, pid, entries, processors):
            break
        time.sleep(0.01)
    shown = ", ".join("%d:%s" % (t, last[t]) for t in sorted(last)) if last else "none seen"
    check(last is not None and binding_matches(last, pid, entries, processors),
          "the team threads run on processors %s (threads seen: %s)"
          % (",".join(map(str, entries)), shown))


def case_multi(run, args):
    work = os.path.join(args.work, "dir")
    fresh_dir(work, args.benchmark)
    processors = run.host_processor_count()
    # Four threads, every other processor: 0,2,0,2 on four processors, 0,0,0,0 on two.
    threads, stride = 4, 2
    entries = [i * stride % processors for i in range(threads)]
    script = expected_script(threads, stride, processors)
    if processors == 4:
        check(len(script) == 80, "the script for 4 processors is 80 bytes")

    driver = run.start_driver(work, "multi", str(threads), str(stride), "2")
    try:
        match = run.wait_err(r"^pid (\d+)$", driver)
        if not check(match is not None, "the driver reports its process id"):
            return
        pid = match.group(1)
        name = "tmp_runkorvexmulti_tmp%s.bat" % pid
        path = os.path.join(work, name)
        text_path = os.path.join(args.work, "console.txt")
        benchmarks = set()
        for number in (1, 2):
            if number == 2:
                driver.stdin.write(b"next\n")
                driver.stdin.flush()
            check_binding(work, entries, processors, benchmarks)
            found = run.helper("wait", pid, WAIT_MS, text_path, "Solution Validates") == 0
            check(found, "run %d: the report in the console ends with Solution Validates" % number)
            content = read_bytes(path)
            check(content == script, "run %d: %s holds the four lines, %d bytes%s"
                  % (number, name, len(script), "" if content == script else " (found %r)" % content))
            with open(text_path, "rb") as f:
                text = f.read().decode("latin-1")
            check(re.search(r"^Number of Threads requested = %d$" % threads, text, re.M) is not None,
                  "run %d: the report shows the team size %d" % (number, threads))
            check(text.count("Printing one line per active thread....") == threads,
                  "run %d: %d threads print their line" % (number, threads))
            check(re.search(r"^Solution Validates$", text, re.M) is not None,
                  "run %d: Solution Validates" % number)
            check(run.helper("close", pid, WAIT_MS) == 0, "run %d: the console closes" % number)
            ended = run.wait_err(r"^run %d ended script_name=(.*)$" % number, driver)
            if not check(ended is not None, "run %d: the run returns once the console is closed"
                         % number):
                return
            check(ended.group(1) == name, "run %d: script_name is %s" % (number, name))
            check(not os.path.exists(path), "run %d: the script is deleted" % number)
        driver.wait(timeout=WAIT_SECONDS)
        check(driver.returncode == 0, "the driver ends with status 0")
        check(run.driver_out() == "", "the runs print nothing (printed %r)" % run.driver_out())
        left = sorted(os.listdir(work))
        check(left == sorted([OMP_EXE, SINGLE_EXE]), "nothing is left in the directory: %s" % left)
    finally:
        stop(run, driver)


def case_single(run, args):
    work = os.path.join(args.work, "dir")
    fresh_dir(work, args.benchmark)
    before = sorted(os.listdir(work))
    driver = run.start_driver(work, "single")
    try:
        match = run.wait_err(r"^pid (\d+)$", driver)
        if not check(match is not None, "the driver reports its process id"):
            return
        pid = match.group(1)
        text_path = os.path.join(args.work, "console.txt")
        found = run.helper("wait", pid, WAIT_MS, text_path, "Solution Validates") == 0
        check(found, "the report in the console ends with Solution Validates")
        with open(text_path, "rb") as f:
            text = f.read().decode("latin-1")
        # The single-threaded build pins itself to processor 0 and has no team.
        check(re.search(r"^New Process Affinity Mask = 0x1$", text, re.M) is not None,
              "the report comes from %s (pinned to processor 0)" % SINGLE_EXE)
        check("Number of Threads requested" not in text, "the report has no team line")
        check(sorted(os.listdir(work)) == before, "no file is written while the run waits")
        check(run.helper("close", pid, WAIT_MS) == 0, "the console closes")
        check(run.wait_err(r"^run 1 ended$", driver) is not None,
              "the run returns once the console is closed")
        driver.wait(timeout=WAIT_SECONDS)
        check(driver.returncode == 0, "the driver ends with status 0")
        check(run.driver_out() == "", "the run prints nothing (printed %r)" % run.driver_out())
        check(sorted(os.listdir(work)) == before, "no file is left: %s" % os.listdir(work))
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


def case_unwritable(run, args):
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
        if not check(cannot_create_in(work), "%s really refuses a new file" % work):
            return
        driver = run.start_driver(work, "multi", "4", "2")
        # A started interpreter would stay (/k) and the run would wait on it: the driver
        # ending by itself shows that nothing was started.
        try:
            driver.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            check(False, "the run returns without starting anything")
            stop(run, driver)
            return
        check(lf(run.driver_out()) == "Open of temp BAT file failed.\n",
              "the run prints \"Open of temp BAT file failed.\" (printed %r)" % run.driver_out())
        check(re.search(r"^run 1 ended", run.driver_err(), re.M) is not None,
              "the run ends there")
        check(driver.returncode == 0, "the driver ends with status 0")
        if immutable:
            check(sorted(os.listdir(work)) == before, "the directory is unchanged")
    finally:
        if immutable:
            subprocess.run(["chattr", "-i", work])


def case_no_interpreter(run, args):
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
    check(removed > 0, "cmd.exe is removed from the prefix copy")
    try:
        subprocess.run([run.args.wineserver, "-p"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([run.args.wine, "wineboot"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT_SECONDS)
        driver = run.start_driver(work, "multi", "4", "2", env=env)
        try:
            driver.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            check(False, "the run returns when the interpreter cannot be started")
            driver.kill()
            return
        out = lf(run.driver_out())
        match = re.fullmatch(r"CreateProcess failed \((-?\d+)\)\n", out)
        check(match is not None and int(match.group(1)) != 0,
              "the run prints \"CreateProcess failed (<error>)\" (printed %r)" % out)
        pid = re.search(r"^pid (\d+)$", run.driver_err(), re.M)
        processors = run.host_processor_count()
        name = "tmp_runkorvexmulti_tmp%s.bat" % (pid.group(1) if pid else "?")
        content = read_bytes(os.path.join(work, name))
        script = expected_script(4, 2, processors)
        check(content == script, "the script %s stays, complete%s"
              % (name, "" if content == script else " (found %r)" % content))
        check(driver.returncode == 0, "the driver ends with status 0")
    finally:
        stop_server(run, env, prefix)
        shutil.rmtree(prefix, ignore_errors=True)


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=["multi", "single", "unwritable", "no-interpreter"])
    parser.add_argument("--wine", required=True, help="the 32-bit Wine loader")
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--driver", required=True, help="launcher_run_driver.exe")
    parser.add_argument("--helper", required=True, help="console_helper.exe")
    parser.add_argument("--benchmark", nargs=2, required=True,
                        help="korvex5.8_omp-32.exe and korvex5.8-32.exe")
    parser.add_argument("--work", required=True, help="a directory of this test's own")
    parser.add_argument("--prefix", help="the session's Wine prefix (no-interpreter)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    run = Run(args)
    {"multi": case_multi, "single": case_single, "unwritable": case_unwritable,
     "no-interpreter": case_no_interpreter}[args.case](run, args)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
