#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks what a benchmark program is made of, from its symbols and its machine code.

  variants_binary.py --nm NM --objdump OBJDUMP --openmp yes|no --copy memcpy|loop PROGRAM

--openmp no:  no symbol of the OpenMP run time (GOMP_*, gomp_*, omp_*) is in the program,
              it imports no OpenMP library, and no function is an outlined team region.
--openmp yes: the run time's GOMP_parallel is linked in (so that the "no" check can fail);
              in a Windows program also, the run time's waits go through the platform layer:
              gomp_sem_wait calls __wrap_sem_wait, no function of the run time calls a
              semaphore function or pthread_mutex_lock itself, and no semaphore function of
              winpthreads is linked in (the program's semaphores are the waits' own).
--copy:       the Copy kernel that the program calls: the block copy (copy_kernel_memcpy,
              which hands the block to memcpy) or the vector loop (copy_kernel).
"""
import argparse
import re
import subprocess
import sys

from e2e_support import DriverTest, disassembly_functions, run_tests  # noqa: E402


def output_of(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout.decode("latin-1")


class BinaryTest(DriverTest):
    def test_binary(self):
        """the program's symbols and machine code"""
        check_binary(self, self.args)


def check_binary(t, args):
    # Symbol names without the leading underscore that 32-bit Windows adds.
    symbols = [
        line.split()[-1].lstrip("_")
        for line in output_of(args.nm, args.program).splitlines()
        if line.strip()
    ]
    openmp_symbols = sorted({s for s in symbols if re.match(r"(GOMP_|gomp_|omp_)", s)})
    headers = output_of(args.objdump, "-p", args.program)
    libraries = re.findall(r"(?:DLL Name|NEEDED)\s*:?\s*(\S+)", headers)
    gomp_libraries = [line for line in libraries if "gomp" in line.lower()]
    disassembly = output_of(args.objdump, "-d", "-C", args.program)
    functions = disassembly_functions(disassembly)
    regions = [f for f in functions if "._omp_fn." in f]

    if args.openmp == "no":
        t.check(not openmp_symbols, f"OpenMP run time symbols: {openmp_symbols[:10]}")
        t.check(not gomp_libraries, f"imports {gomp_libraries}")
        t.check(not regions, f"outlined team regions: {regions[:5]}")
    # Per function, the functions it calls or jumps to (names without the leading underscore).
    calls = {}
    for name, lines in functions.items():
        for line in lines:
            m = re.search(r"\s(?:call|jmp)\w*\s+[0-9a-f]+ <([^>+]*)", line)
            if m:
                calls.setdefault(name, set()).add(m.group(1).split("@")[0].lstrip("_"))

    if args.openmp == "yes":
        t.check("GOMP_parallel" in symbols, "GOMP_parallel is not linked in")
        if "DLL Name" in headers:
            run_time = {f: c for f, c in calls.items() if re.match(r"(GOMP_|gomp_)", f)}
            semaphore_functions = {
                "sem_init",
                "sem_destroy",
                "sem_trywait",
                "sem_wait",
                "sem_post",
                "sem_post_multiple",
                "sem_getvalue",
            }
            direct = sorted(
                f for f, c in run_time.items() if c & (semaphore_functions | {"pthread_mutex_lock"})
            )
            t.check(not direct, f"run time functions wait without the platform layer: {direct[:5]}")
            t.check(
                "wrap_sem_wait" in run_time.get("gomp_sem_wait", set()),
                "gomp_sem_wait does not call __wrap_sem_wait",
            )
            library_semaphores = sorted(semaphore_functions & set(symbols))
            t.check(
                not library_semaphores,
                f"winpthreads' semaphore functions are linked in: {library_semaphores}",
            )

    def callers_of(prefix):
        return sorted(
            f
            for f, targets in calls.items()
            if not f.startswith(prefix) and any(t.startswith(prefix) for t in targets)
        )

    block_copy = "copy_kernel_memcpy("
    vector_loop = "copy_kernel("
    if args.copy == "memcpy":
        t.check(callers_of(block_copy), "nothing calls copy_kernel_memcpy")
        t.check(not callers_of(vector_loop), f"copy_kernel is called by {callers_of(vector_loop)}")
        # The function and its split-off parts (a sanitizer build moves error paths to ".cold").
        copy_targets = set().union(*(c for f, c in calls.items() if f.startswith(block_copy)))
        t.check(
            "memcpy" in copy_targets,
            f"copy_kernel_memcpy does not hand its block to memcpy: {copy_targets}",
        )
    else:
        t.check(callers_of(vector_loop), "nothing calls copy_kernel")
        t.check(
            not callers_of(block_copy), f"copy_kernel_memcpy is called by {callers_of(block_copy)}"
        )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--openmp", choices=["yes", "no"], required=True)
    parser.add_argument("--copy", choices=["memcpy", "loop"], required=True)
    parser.add_argument("program")
    return run_tests(BinaryTest, parser.parse_args(), ["test_binary"])


if __name__ == "__main__":
    sys.exit(main())
