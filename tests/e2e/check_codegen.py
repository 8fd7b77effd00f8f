#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the machine code of the kernel loops in a benchmark program.

  check_codegen.py OBJDUMP PROGRAM [classic|avx2|avx512]

Each kernel function is read with every function of the program's own code that it calls or
jumps to (a loop the compiler outlined, a .part, .cold or .constprop clone), as one program
(machine_code.py), and its loops are found in that graph. The loops of the kernel's step are
those that store the array the kernel writes with at least a step's stores of the width; there
must be two, one storing it only non-temporally (the long-block, streaming variant) and one
only with ordinary stores (the short-block variant). In both:

- every array the kernel reads, and no other, is prefetched with prefetchnta once for each
  64-byte line of the step, 512 bytes ahead of that line (the addresses are compared in the
  loop's first iteration, whatever registers carry them); Init reads nothing and prefetches
  nothing;
- a step stores its part of the written array with a store for each part (one 64-byte line
  per step at classic and in the avx2 loops that read one array, two in those that read two
  and at avx512).

An sfence stands after the streaming loop: no loop holds one, and no way from the streaming
loop's exit to the function's return passes none (which also fails when the fence stands
before the loop). Where a step spans two lines, every read of the streaming loop's step comes
before its first store.

classic (the default): the builds' own loops (init_kernel, ...), two doubles per store:
movntpd, and no 256-bit or 512-bit register anywhere in them. avx2, avx512: the native builds'
loops of that width (width_avx2::init_kernel, ...): their non-temporal stores are vmovntpd of
a ymm (avx2) or zmm (avx512) register and no other; the avx2 loops use no zmm register, so
that they run on a processor without AVX-512.

Which variant runs for which block length the code cannot show (the threshold's comparison is
on values the reader does not follow): StoreKinds/StreamingThreshold.* (store_kind_test) runs
each loop on blocks at both sides of its threshold and counts the stores of each kind that ran.
"""
import re
import sys

from e2e_support import DriverTest, run_tests  # noqa: E402
from machine_code import Graph, Lin, disassemble, where  # noqa: E402

# kernel function -> (its array parameters in order, the arrays it reads, the array that
# takes the streaming stores: Init streams `a` only and stores `b` and `c` ordinarily)
KERNELS = {
    "init_kernel": (("a", "b", "c"), (), "a"),
    "double_kernel": (("a",), ("a",), "a"),
    "copy_kernel": (("a", "c"), ("a",), "c"),
    "scale_kernel": (("c", "b"), ("c",), "b"),
    "add_kernel": (("a", "b", "c"), ("a", "b"), "c"),
    "triad_kernel": (("b", "c", "a"), ("b", "c"), "a"),
}
# width -> (the register of its stores, its bytes, registers it must not use, 64-byte lines
# per step of the loops that read one array and of those that read two)
WIDTHS = {
    "classic": ("xmm", 16, ("ymm", "zmm"), 1, 1),
    "avx2": ("ymm", 32, ("zmm",), 1, 2),
    "avx512": ("zmm", 64, (), 2, 2),
}
PREFETCH_BYTES = 512
LINE_BYTES = 64


def argument_symbols(program):
    """The symbols of a function's first arguments at its start, by the binary's calling
    convention: registers in x86-64 (System V, or Windows), stack slots above the return
    address in i386."""
    if program.format == "elf64-x86-64":
        return [f"{r}@entry" for r in ("rdi", "rsi", "rdx", "rcx", "r8", "r9")]
    if program.format == "pei-x86-64":
        return [f"{r}@entry" for r in ("rcx", "rdx", "r8", "r9")]
    return [f"[{Lin.sym('rsp@entry').plus(4 * (k + 1))!r}]" for k in range(6)]


def kernel_function(program, kernel, width):
    # _Z11copy_kernelPKdPd5Block, _ZN10width_avx211copy_kernelEPKdPd5Block (and a leading
    # underscore on 32-bit Windows)
    if width == "classic":
        pattern = re.compile(r"^_*Z\d+%s[A-Z]" % kernel)
    else:
        pattern = re.compile(r"^_*ZN\d+width_%s\d+%sE" % (width, kernel))
    found = [n for n in program.functions if pattern.match(n)]
    return found[0] if len(found) == 1 else None


class Kernel:
    """One kernel function read as a program: its loops of the step, in two variants."""

    def __init__(self, program, function, kernel, width):
        self.graph = Graph(program, function)
        self.kernel = kernel
        self.width = width
        params, self.reads, self.streamed = KERNELS[kernel]
        symbols = argument_symbols(program)
        self.names = {symbols[i]: name for i, name in enumerate(params)}
        register, size, self.foreign, one_read_lines, two_read_lines = WIDTHS[width]
        self.register, self.size = register, size
        self.lines = two_read_lines if len(self.reads) == 2 else one_read_lines
        self.per_step = self.lines * LINE_BYTES // size
        self.store = "movntpd" if width == "classic" else "vmovntpd"
        self.step_loops = sorted(
            (
                loop
                for loop in self.graph.loops
                if loop.innermost and len(self.stores_of(loop, self.streamed)) >= self.per_step
            ),
            key=lambda loop: (loop.head.context, loop.head.address),
        )
        self.streaming = [loop for loop in self.step_loops if self.nontemporal(loop)]
        self.ordinary = [loop for loop in self.step_loops if not self.nontemporal(loop)]

    def array(self, access):
        """The array an access reaches: the argument its address starts from."""
        named = [self.names[s] for s, c in access.array.terms if c == 1 and s in self.names]
        return named[0] if len(named) == 1 else f"({access.array!r})"

    def stores_of(self, loop, name):
        return [
            a
            for a in loop.accesses
            if a.kind == "store" and a.register == self.register and self.array(a) == name
        ]

    def nontemporal(self, loop):
        return any(a.kind == "store" and a.nontemporal for a in loop.accesses)

    # -- the rules --

    def problems(self):
        problems = self.variant_problems()
        for loop in self.step_loops:
            problems += self.step_problems(loop)
        problems += self.fence_problems()
        problems += self.register_problems()
        return problems

    def variant_problems(self):
        out = self.streamed
        s, o = len(self.streaming), len(self.ordinary)
        if s == 1 and o == 1:
            return []
        found = f"{len(self.step_loops)} loops of the step ({s} streaming, {o} ordinary)"
        if s == 0:
            return [f"no loop stores {out} non-temporally: {found}"]
        if o == 0:
            return [
                f"no loop stores {out} with ordinary stores: the short-block (ordinary) "
                f"variant streams too; {found}"
            ]
        return [f"{found}, expected one of each"]

    def variant(self, loop):
        return "streaming" if loop in self.streaming else "ordinary"

    def step_problems(self, loop):
        kind = f"the {self.variant(loop)} loop ({loop.where()})"
        problems = []
        stores = self.stores_of(loop, self.streamed)
        if loop in self.streaming:
            plain = [a for a in stores if not a.nontemporal]
            right = [a for a in stores if a.nontemporal and a.mnemonic == self.store]
            if plain:
                problems.append(f"{kind} stores {self.streamed} with {len(plain)} ordinary stores")
            if len(right) < self.per_step:
                problems.append(
                    f"{kind}: {len(right)} {self.store} of {self.streamed} per step, "
                    f"expected >= {self.per_step}"
                )
        problems += self.prefetch_problems(loop, kind)
        if loop in self.streaming and self.lines > 1:
            order = [a for a in loop.accesses if a.kind in ("load", "store")]
            first = next((i for i, a in enumerate(order) if a.nontemporal), None)
            if first is not None and any(a.kind == "load" for a in order[first:]):
                problems.append(f"a step of {kind} reads after its first store")
        return problems

    def prefetch_problems(self, loop, kind):
        """Each array the kernel reads prefetched once per 64-byte line of a step, 512 bytes
        ahead of it, and no other array."""
        problems = []
        loads, prefetches = {}, {}
        for a in loop.accesses:
            if a.kind == "load":
                loads.setdefault(self.array(a), []).append(a)
            elif a.kind == "prefetch":
                prefetches.setdefault(self.array(a), []).append(a)
                if a.mnemonic != "prefetchnta":
                    problems.append(f"{kind} prefetches {self.array(a)} with {a.mnemonic}")
        for name in sorted(set(loads) - set(self.reads)):
            problems.append(f"{kind} reads {name}, which {self.kernel} does not read")
        for name in self.reads:
            if name not in loads:
                problems.append(f"{kind} does not read {name}")
        if not self.reads:
            if prefetches:
                problems.append(f"{kind} prefetches, but {self.kernel} reads no array")
            return problems
        wrong, never, distances = [], [], {}
        for name in sorted(set(prefetches) - set(loads)):
            wrong.append(f"{name} {len(prefetches[name])} times (it does not read {name})")
        for name, reads in sorted(loads.items()):
            first = min(a.offset for a in reads)
            lines = range(first, max(a.offset + a.size for a in reads), LINE_BYTES)
            ahead = sorted(a.offset - first for a in prefetches.get(name, []))
            if not ahead:
                never.append(name)
            elif len(ahead) != len(lines):
                wrong.append(f"{name} {len(ahead)} times ({len(lines)} line(s) read)")
            else:
                distance = sorted({p - (line - first) for p, line in zip(ahead, lines)})
                if distance != [PREFETCH_BYTES]:
                    distances.setdefault(", ".join(map(str, distance)), []).append(name)
        if wrong:
            wrong += [f"{name} never" for name in never]
            problems.append(
                f"{kind} prefetches the wrong arrays, per step: {', '.join(wrong)} (expected "
                f"each of {', '.join(self.reads)} once per 64-byte line read)"
            )
        elif never:
            problems.append(f"{kind} never prefetches {', '.join(never)}, which it reads")
        for distance, names in sorted(distances.items()):
            problems.append(
                f"{kind} prefetches {' and '.join(names)} {distance} bytes ahead of the lines "
                f"it reads, expected {PREFETCH_BYTES}"
            )
        return problems

    def fence_problems(self):
        g = self.graph
        fences = [n for n in g.nodes if g.instruction(n).mnemonic == "sfence"]
        if not fences:
            return ["no sfence"]
        problems = []
        for loop in g.loops:
            inside = [n for n in fences if n in loop.body]
            if inside:
                which = (
                    "the streaming loop"
                    if any(s.body <= loop.body for s in self.streaming)
                    else "a loop"
                )
                problems.append(
                    f"an sfence inside {which} ({where(g, inside[0])}): every step fences, "
                    "expected one after the loop"
                )
        for loop in self.streaming:
            if not self.unfenced_way_out(loop, set(fences)):
                continue
            if any(g.dominates(f, loop.head) for f in fences):
                problems.append(
                    f"the sfence stands before the streaming loop ({loop.where()}), not after "
                    "it: a way from the loop to the return passes no sfence"
                )
            else:
                problems.append(
                    f"a way from the streaming loop ({loop.where()}) to the return passes no "
                    "sfence"
                )
        return problems

    def unfenced_way_out(self, loop, fences):
        """Whether some way from the loop's exits reaches the return without an sfence."""
        g = self.graph
        stack = [s for _, s in loop.exits if s not in fences]
        seen = set(stack)
        while stack:
            node = stack.pop()
            if node in g.returns:
                return True
            for s in g.succ[node]:
                if s not in seen and s not in fences and s not in loop.body:
                    seen.add(s)
                    stack.append(s)
        return False

    def register_problems(self):
        g = self.graph
        problems = []
        code = [g.instruction(n) for n in g.nodes]
        streams = sorted(
            {
                i.operands[0]
                for i in code
                if i.mnemonic in ("movntpd", "vmovntpd")
                and not i.operands[0].startswith("%" + self.register)
            }
        )
        if streams:
            problems.append(f"non-temporal stores not of {self.register}: {streams}")
        used = sorted({r for i in code for op in i.operands for r in self.foreign if "%" + r in op})
        if used:
            problems.append(f"uses {', '.join(used)} registers")
        return problems

    def summary(self):
        def describe(loop):
            stores = self.stores_of(loop, self.streamed)
            prefetched = sorted({self.array(a) for a in loop.accesses if a.kind == "prefetch"})
            return (
                f"{self.variant(loop)} at {loop.where()}: {len(stores)} stores of "
                f"{self.streamed} per step, prefetch {', '.join(prefetched) or 'none'}"
            )

        followed = sorted(self.graph.callees)
        return "; ".join([describe(loop) for loop in self.streaming + self.ordinary]) + (
            f"; follows {', '.join(followed)}" if followed else ""
        )


class CodegenTest(DriverTest):
    def test_kernels(self):
        """the kernel loops' variants, prefetches, streaming stores of their width and fence"""
        objdump, program_file, width = self.args
        program = disassemble(objdump, program_file)
        for kernel in KERNELS:
            with self.subTest(kernel=kernel, width=width):
                function = kernel_function(program, kernel, width)
                if not self.check(function is not None, f"{kernel} ({width}): function not found"):
                    continue
                k = Kernel(program, function, kernel, width)
                problems = k.problems()
                print(f"{kernel} ({width}): {k.summary()}:", "; ".join(problems) or "ok")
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
