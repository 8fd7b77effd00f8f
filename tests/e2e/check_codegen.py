#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the machine code of the kernel loops in a benchmark program.

Every loop must read with a non-temporal prefetch (one per array it reads, in both its
streaming and its ordinary variant), store with movntpd in its streaming variant and end
that variant with sfence. The compiler is free to inline, so the check looks at each kernel
function as a whole.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import DriverTest, disassembly_functions, run_tests  # noqa: E402

# kernel function -> arrays it reads (prefetched in both variants of the loop)
KERNELS = {
    "init_kernel": 0,
    "double_kernel": 1,
    "copy_kernel": 1,
    "scale_kernel": 1,
    "add_kernel": 2,
    "triad_kernel": 2,
}


def functions(objdump, program):
    """{function: the mnemonics of its instructions}."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", program], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    body = {}
    for name, lines in disassembly_functions(text).items():
        words = [line.split("\t")[-1].split() for line in lines if "\t" in line]
        body[name] = [w[0] for w in words if w]
    return body


def kernel_body(body, kernel):
    # _Z11copy_kernelPKdPd5Block (and a leading underscore on 32-bit Windows)
    pattern = re.compile(r"^_*Z\d+%s[A-Z]" % kernel)
    found = [b for n, b in body.items() if pattern.match(n)]
    return found[0] if len(found) == 1 else None


class CodegenTest(DriverTest):
    def test_kernels(self):
        """the kernel loops' prefetches, streaming stores and fences"""
        objdump, program = self.args
        body = functions(objdump, program)
        for kernel, reads in KERNELS.items():
            with self.subTest(kernel=kernel):
                code = kernel_body(body, kernel)
                if not self.check(code is not None, f"{kernel}: function not found"):
                    continue
                counts = {op: code.count(op) for op in ("prefetchnta", "movntpd", "sfence")}
                expected_prefetch = 2 * reads
                good = (counts["prefetchnta"] >= expected_prefetch
                        and (reads > 0 or counts["prefetchnta"] == 0)
                        and counts["movntpd"] >= 4 and counts["sfence"] >= 1)
                message = (f"{kernel}: {counts} (expected prefetchnta >= {expected_prefetch}, "
                           f"movntpd >= 4, sfence >= 1)")
                print(message, "ok" if good else "WRONG")
                self.check(good, message)


def main():
    return run_tests(CodegenTest, sys.argv[1:3], ["test_kernels"])


if __name__ == "__main__":
    sys.exit(main())
