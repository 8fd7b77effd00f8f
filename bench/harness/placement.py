# SPDX-License-Identifier: MIT
"""Where a process's threads may run and where they ran, as /proc tells, and the launcher's
binding list that places them: one reading for the bench harness and the tests."""
import os


def binding_list(threads, stride, processors):
    """The launcher's MP_BLIST: thread i on processor i * stride modulo the processor count."""
    return ",".join(str(i * stride % processors) for i in range(threads))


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
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                # The fields after the command name, which is in parentheses; the processor
                # is field 39 of the line, the 37th after the name.
                processor = int(f.read().rsplit(")", 1)[1].split()[36])
        except (OSError, IndexError, ValueError):
            continue
        tasks[tid] = (allowed, processor)
    return tasks
