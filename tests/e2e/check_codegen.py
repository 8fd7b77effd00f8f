#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the machine code of the kernel loops in a benchmark program.

  check_codegen.py OBJDUMP PROGRAM [classic|avx2|avx512]

Every loop must read with a non-temporal prefetch (one per array it reads, in both its
streaming and its ordinary variant), store non-temporally in its streaming variant and end
that variant with sfence. The compiler is free to inline, and to outline a loop again (a
.part or .constprop clone, a loop body of its own): the check reads each kernel function as a
whole, with every function of the program's own code that it calls or jumps to
(machine_code.py).

classic (the default): the builds' own loops (init_kernel, ...), two doubles per store:
movntpd, and no 256-bit or 512-bit register anywhere in them.
avx2, avx512: the native builds' loops of that width (width_avx2::init_kernel, ...): their
non-temporal stores are vmovntpd of a ymm (avx2) or zmm (avx512) register and no other, a
prefetch for each 64-byte line of a step and a store for each part of it (one line per step
at avx2 in the loops that read one array, two in those that read two and at avx512), and
where a step spans two lines every read of it comes before its first streaming store; the
avx2 loops use no zmm register, so that they run on a processor without AVX-512.
"""
import re
import sys

from e2e_support import DriverTest, run_tests  # noqa: E402
from machine_code import Graph, disassemble  # noqa: E402

# kernel function -> arrays it reads (prefetched in both variants of the loop)
KERNELS = {
    "init_kernel": 0,
    "double_kernel": 1,
    "copy_kernel": 1,
    "scale_kernel": 1,
    "add_kernel": 2,
    "triad_kernel": 2,
}
# width -> (the register of its stores, its bytes, registers it must not use, 64-byte lines
# per step of the loops that read one array and of those that read two)
WIDTHS = {
    "classic": ("xmm", 16, ("ymm", "zmm"), 1, 1),
    "avx2": ("ymm", 32, ("zmm",), 1, 2),
    "avx512": ("zmm", 64, (), 2, 2),
}


def kernel_code(program, kernel, width):
    """The instructions of the kernel function and of the callees it follows, as (mnemonic,
    operands), each function's in its own order; None when the function is not found."""
    # _Z11copy_kernelPKdPd5Block, _ZN10width_avx211copy_kernelEPKdPd5Block (and a leading
    # underscore on 32-bit Windows)
    if width == "classic":
        pattern = re.compile(r"^_*Z\d+%s[A-Z]" % kernel)
    else:
        pattern = re.compile(r"^_*ZN\d+width_%s\d+%sE" % (width, kernel))
    found = [n for n in program.functions if pattern.match(n)]
    if len(found) != 1:
        return None
    graph = Graph(program, found[0])
    nodes = sorted(graph.nodes, key=lambda n: (n.context, n.address))
    return [(i.mnemonic, ",".join(i.operands)) for i in (graph.instruction(n) for n in nodes)]


def reads_memory(mnemonic, operands):
    """A vector instruction that loads: in AT&T order a memory operand followed by another
    is a source."""
    return mnemonic.startswith("v") and "),%" in operands


def reads_after_a_store(code):
    """Whether a step of the streaming loop (from a prefetch to the jump back) reads after its
    first streaming store: on one thread such a 512-bit loop ran at 0.93 to 0.95 of one that
    loads the whole step first."""
    step = None
    for mnemonic, operands in code:
        if mnemonic == "prefetchnta" and step is None:
            step = []
        elif step is not None and mnemonic.startswith("j"):
            stores = [i for i, (m, _) in enumerate(step) if m == "vmovntpd"]
            if stores and any(reads_memory(*op) for op in step[stores[0] :]):
                return True
            step = None
        elif step is not None:
            step.append((mnemonic, operands))
    return False


def problems_of(code, reads, width):
    """What is wrong with one kernel function's instructions at the width; [] when nothing."""
    register, size, foreign, one_read_lines, two_read_lines = WIDTHS[width]
    lines = two_read_lines if reads == 2 else one_read_lines
    per_step = lines * 64 // size
    store = "movntpd" if width == "classic" else "vmovntpd"
    mnemonics = [m for m, _ in code]
    streams = [operands for m, operands in code if m in ("movntpd", "vmovntpd")]
    problems = []
    if mnemonics.count(store) < per_step:
        problems.append(f"{mnemonics.count(store)} {store}, expected >= {per_step}")
    wrong = sorted({s for s in streams if not s.startswith("%" + register)})
    if wrong:
        problems.append(f"non-temporal stores not of {register}: {wrong}")
    # Both variants of the loop (streaming and ordinary stores) prefetch every line they read.
    prefetches = 2 * reads * lines
    if mnemonics.count("prefetchnta") < prefetches or (reads == 0 and "prefetchnta" in mnemonics):
        problems.append(
            f"{mnemonics.count('prefetchnta')} prefetchnta, expected "
            + (f">= {prefetches}" if reads else "none")
        )
    if "sfence" not in mnemonics:
        problems.append("no sfence")
    if lines > 1 and reads_after_a_store(code):
        problems.append("a step of the streaming loop reads after its first store")
    used = sorted({r for _, operands in code for r in foreign if "%" + r in operands})
    if used:
        problems.append(f"uses {', '.join(used)} registers")
    return problems


class CodegenTest(DriverTest):
    def test_kernels(self):
        """the kernel loops' prefetches, streaming stores of their width and fences"""
        objdump, program_file, width = self.args
        program = disassemble(objdump, program_file)
        for kernel, reads in KERNELS.items():
            with self.subTest(kernel=kernel, width=width):
                code = kernel_code(program, kernel, width)
                if not self.check(code is not None, f"{kernel} ({width}): function not found"):
                    continue
                problems = problems_of(code, reads, width)
                counts = {
                    op: [m for m, _ in code].count(op)
                    for op in ("prefetchnta", "movntpd", "vmovntpd", "sfence")
                }
                print(f"{kernel} ({width}): {counts}", "; ".join(problems) or "ok")
                self.check(not problems, f"{kernel} ({width}): {'; '.join(problems)}")


def main():
    args = sys.argv[1:]
    if len(args) == 2:
        args.append("classic")
    if len(args) != 3 or args[2] not in WIDTHS:
        sys.exit("usage: check_codegen.py OBJDUMP PROGRAM [classic|avx2|avx512]")
    return run_tests(CodegenTest, args, ["test_kernels"])


if __name__ == "__main__":
    sys.exit(main())
