# SPDX-License-Identifier: MIT
"""What /proc tells about processes and their threads (their state, times, environment and
where they may run and ran), and the launcher's binding list that places them: one reading
for the bench harness and the tests."""
import os


def binding_list(threads, stride, processors):
    """The launcher's MP_BLIST: thread i on processor i * stride modulo the processor count."""
    return ",".join(str(i * stride % processors) for i in range(threads))


def cpuinfo(key):
    """The value of the first /proc/cpuinfo line that starts with key, "" when none does."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith(key):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return ""


def cpu_flags():
    """The processor's flags as the kernel shows them: it leaves out avx2 and avx512f where
    the system does not save their registers."""
    return set(cpuinfo("flags").split())


def processes():
    """The ids of the processes that /proc lists now."""
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def stat_of(pid, tid=None):
    """(command name, the fields after it) of a process's stat line, or of one of its
    threads'; the first field after the name is the state (field 3 of the line). None when
    it has gone."""
    path = f"/proc/{pid}/stat" if tid is None else f"/proc/{pid}/task/{tid}/stat"
    try:
        with open(path) as f:
            line = f.read()
    except OSError:
        return None
    end = line.rindex(")")
    return line[line.index("(") + 1 : end], line[end + 2 :].split()


def environment_of(pid):
    """{name: value} (bytes) of a process's environment, None when it cannot be read."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            data = f.read()
    except OSError:
        return None
    return dict(entry.split(b"=", 1) for entry in data.split(b"\0") if b"=" in entry)


def task_cpus_allowed(pid):
    """{thread id: its Cpus_allowed_list text} for every thread of a process, as the kernel
    allows them now; a thread that ends meanwhile is left out. None when the process has
    gone."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    found = {}
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("Cpus_allowed_list:"):
                        found[int(tid)] = line.split(":", 1)[1].strip()
        except OSError:
            pass
    return found


def task_placement(pid):
    """{tid: (allowed processors, processor it last ran on)} of a running process; a thread
    that ends meanwhile is left out."""
    tasks = {}
    for tid, allowed in sorted((task_cpus_allowed(pid) or {}).items()):
        stat = stat_of(pid, tid)
        try:
            # The processor is field 39 of the line, the 37th after the name.
            tasks[tid] = (allowed, int(stat[1][36]))
        except (TypeError, IndexError, ValueError):  # gone (None), or a short line
            continue
    return tasks
