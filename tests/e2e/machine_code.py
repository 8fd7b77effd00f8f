# SPDX-License-Identifier: MIT
"""Machine code read as a program, for the code check (check_codegen.py).

A function's instructions as objdump prints them (AT&T syntax), joined with those of the
functions it calls or jumps to that the compiler may have made of its code (clones such as
.part, .cold, .constprop, an outlined loop body: any function of the program's own C++ code),
into one graph of instructions; each callee is read once per call, in the caller's context,
so that its return leads back to the call it came from. Along that graph the general
registers and the stack's slots get values that are linear expressions of what the function
started with (its argument registers and stack), and each loop's memory accesses get the
address they have in the loop's first iteration. Two accesses of one array then share the
part of their address that is not a constant, whichever registers the compiler used, and
differ by a number of bytes.

A value that the reader cannot follow linearly (a shift right, a mask, a load from an array)
is a symbol of its own, named by the instruction that made it, equal only to itself; where
paths meet with different values a register gets a symbol named by the meeting point. That
keeps the expressions exact as far as they go, which is all the check needs.
"""
import re
import subprocess
from collections import defaultdict, namedtuple

# ---- instructions ----

Instruction = namedtuple("Instruction", "address next mnemonic operands target")

PREFIXES = {
    "rep",
    "repz",
    "repe",
    "repnz",
    "repne",
    "lock",
    "bnd",
    "notrack",
    "cs",
    "ds",
    "ss",
    "es",
    "fs",
    "gs",
    "data16",
    "addr32",
}


def split_operands(text):
    """AT&T operands, split at the commas outside parentheses."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


class Program:
    """A program's functions as objdump -d prints them."""

    def __init__(self, text):
        m = re.search(r"file format (\S+)", text)
        self.format = m.group(1) if m else ""
        self.word = 4 if ("i386" in self.format or "elf32" in self.format) else 8
        self.functions = {}  # name -> [Instruction] (the first function of the name)
        self.start = {}  # a function's first address -> its name
        self.at = {}  # address -> Instruction
        self.function_of = {}  # address -> the first address of its function
        blocks = []
        for line in text.splitlines():
            head = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
            if head:
                blocks.append((int(head.group(1), 16), head.group(2), []))
                continue
            m = re.match(r"^\s*([0-9a-f]+):\s*(.*)$", line)
            if blocks and m:
                body = m.group(2).split("#")[0].strip()
                if body:
                    blocks[-1][2].append((int(m.group(1), 16), body))
        for start, name, lines in blocks:
            code = []
            for i, (address, body) in enumerate(lines):
                following = lines[i + 1][0] if i + 1 < len(lines) else None
                mnemonic, _, operand_text = body.partition(" ")
                while mnemonic in PREFIXES and operand_text.strip():
                    mnemonic, _, operand_text = operand_text.strip().partition(" ")
                operand_text = operand_text.strip()
                target = None
                t = re.match(r"^([0-9a-f]+) <", operand_text)
                if t and mnemonic.startswith(("j", "call")):
                    target = int(t.group(1), 16)
                    operands = [operand_text]
                else:
                    operands = split_operands(operand_text)
                insn = Instruction(address, following, mnemonic, operands, target)
                code.append(insn)
                self.at[address] = insn
                self.function_of[address] = start
            if code:
                self.start[start] = name
                self.functions.setdefault(name, code)

    def name_of(self, address):
        """The name of the function that holds the instruction at address."""
        return self.start[self.function_of[address]]


def disassemble(objdump, program):
    text = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", program],
        check=True,
        stdout=subprocess.PIPE,
        text=True,
    ).stdout
    return Program(text)


# ---- registers and operands ----

GPRS = ("rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp") + tuple(
    f"r{i}" for i in range(8, 16)
)
FULL = {}  # register names whose writes set the whole value we follow (64 and 32 bits)
PARTIAL = {}  # 8 and 16-bit names: a write leaves a value we do not follow
for _r in "abcd":
    FULL.update({f"r{_r}x": f"r{_r}x", f"e{_r}x": f"r{_r}x"})
    PARTIAL.update({f"{_r}x": f"r{_r}x", f"{_r}l": f"r{_r}x", f"{_r}h": f"r{_r}x"})
for _r in ("si", "di", "bp", "sp"):
    FULL.update({f"r{_r}": f"r{_r}", f"e{_r}": f"r{_r}"})
    PARTIAL.update({_r: f"r{_r}", f"{_r}l": f"r{_r}"})
for _i in range(8, 16):
    FULL.update({f"r{_i}": f"r{_i}", f"r{_i}d": f"r{_i}"})
    PARTIAL.update({f"r{_i}w": f"r{_i}", f"r{_i}b": f"r{_i}"})

# What a call to a function that is not followed may change, by the binary's format.
CALL_CLOBBERS = {
    "pei-x86-64": ("rax", "rcx", "rdx", "r8", "r9", "r10", "r11"),
    "elf64-x86-64": ("rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"),
}
CALL_CLOBBERS_32 = ("rax", "rcx", "rdx")

MEMORY = re.compile(
    r"^(?:%(?P<seg>[a-z]s):)?(?P<disp>-?0x[0-9a-f]+|-?\d+)?"
    r"\((?P<base>%\w+)?(?:,(?P<index>%\w+)(?:,(?P<scale>\d))?)?\)$"
)


def register_of(operand):
    """(canonical name, whether the name covers the whole value) of a general register
    operand, or None."""
    if not operand.startswith("%"):
        return None
    name = operand[1:]
    if name in FULL:
        return FULL[name], True
    if name in PARTIAL:
        return PARTIAL[name], False
    return None


def vector_class(operand):
    """xmm, ymm or zmm for a vector register operand, else None."""
    m = re.match(r"^%([xyz]mm)\d+$", operand)
    return m.group(1) if m else None


def is_memory(operand):
    return MEMORY.match(operand) is not None or re.match(r"^-?0x[0-9a-f]+$", operand) is not None


# The integer operations whose AT&T size suffix (b, w, l, q) the reader drops.
INTEGER_OPERATIONS = {
    "mov",
    "movabs",
    "add",
    "sub",
    "lea",
    "inc",
    "dec",
    "neg",
    "shl",
    "sal",
    "imul",
    "xor",
    "push",
    "pop",
    "leave",
    "xchg",
    "mul",
    "div",
    "idiv",
    "test",
    "bt",
}

# ---- linear expressions ----


class Lin:
    """const + sum(coefficient * symbol), immutable."""

    __slots__ = ("const", "terms")

    def __init__(self, const=0, terms=()):
        self.const = const
        self.terms = tuple(sorted((s, c) for s, c in terms if c != 0))

    @staticmethod
    def sym(name):
        return Lin(0, ((name, 1),))

    def __add__(self, other):
        merged = defaultdict(int)
        for s, c in self.terms + other.terms:
            merged[s] += c
        return Lin(self.const + other.const, merged.items())

    def __sub__(self, other):
        return self + other.scaled(-1)

    def scaled(self, k):
        return Lin(self.const * k, ((s, c * k) for s, c in self.terms))

    def plus(self, k):
        return Lin(self.const + k, self.terms)

    def substituted(self, mapping):
        result = Lin(self.const)
        for s, c in self.terms:
            result = result + (mapping[s].scaled(c) if s in mapping else Lin(0, ((s, c),)))
        return result

    def __eq__(self, other):
        return isinstance(other, Lin) and self.const == other.const and self.terms == other.terms

    def __hash__(self):
        return hash((self.const, self.terms))

    def __repr__(self):
        text = " + ".join((f"{c}*{s}" if c != 1 else s) for s, c in self.terms)
        if self.const or not text:
            text += (" + " if text else "") + hex(self.const)
        return text


def immediate(operand):
    """The value of $imm, signed as objdump prints it (two's complement in 64 or 32 bits)."""
    text = operand[1:]
    value = int(text, 0)
    if value >= 1 << 63:
        value -= 1 << 64
    elif value >= 1 << 31 and len(text) == 10:  # 0xffffff80: a 32-bit operation's -128
        value -= 1 << 32
    return value


# ---- the graph of one function and what it calls ----

Node = namedtuple("Node", "context address")  # context: the addresses of the calls it is in

LIBRARY = re.compile(r"^_*(ZNSt|ZSt|ZNKSt|ZN9__gnu_cxx|ZN10__cxxabiv1|ZNK9__gnu_cxx)")


def followed(name):
    """Whether a call or jump into the function `name` is read as part of its caller: the
    program's own C++ functions (mangled names) and the compiler's clones of them, and the
    32-bit code's program-counter helpers; not the C and C++ libraries'."""
    if name is None or "@" in name:
        return False
    if name.startswith("__x86.get_pc_thunk"):
        return True
    return re.match(r"^_*Z", name) is not None and not LIBRARY.match(name)


class State:
    __slots__ = ("regs", "mem")

    def __init__(self, regs, mem):
        self.regs = regs
        self.mem = mem

    def copy(self):
        return State(dict(self.regs), dict(self.mem))

    def __eq__(self, other):
        return self.regs == other.regs and self.mem == other.mem


def label(node):
    return "/".join(f"{c:x}" for c in node.context) + f"@{node.address:x}"


class Graph:
    """The instructions of `function` and of the callees it follows, as nodes; the values of
    the general registers at each node; dominators and loops."""

    MAX_DEPTH = 6

    def __init__(self, program, function):
        self.program = program
        self.function = function
        self.entry = Node((), program.functions[function][0].address)
        self.succ = {}
        self.pred = defaultdict(list)
        self.returns = set()  # nodes that leave the function
        self.callees = set()  # the functions read as part of it
        self._build()
        self.phis = set()
        self.state_in = {}
        self.state_out = {}
        self._values()
        self._dominators()
        self.loops = self._loops()

    # -- building --

    def _successors(self, node):
        p = self.program
        insn = p.at[node.address]
        m = insn.mnemonic
        here = p.function_of[node.address]

        def at(context, address):
            return [Node(context, address)] if address in p.at else []

        def read_along(target):
            """Whether the code at target is read as part of this function's."""
            return target in p.at and followed(p.name_of(target))

        if m.startswith("ret"):
            if not node.context:
                self.returns.add(node)
                return []
            return at(node.context[:-1], p.at[node.context[-1]].next)
        if m in ("ud2", "hlt"):
            return []
        if m.startswith("call"):
            target = insn.target
            chain = {p.function_of[c] for c in node.context} | {here}
            if (
                read_along(target)
                and p.function_of[target] not in chain
                and len(node.context) < self.MAX_DEPTH
            ):
                self.callees.add(p.name_of(target))
                return at(node.context + (node.address,), target)
            return at(node.context, insn.next)
        if m.startswith("j"):
            targets = []
            if insn.target is not None and p.function_of.get(insn.target) == here:
                targets = at(node.context, insn.target)
            elif insn.target is not None and read_along(insn.target):
                # a part of the function that the compiler moved out (.cold), or a tail call:
                # either way the code goes on there, and returns from here
                self.callees.add(p.name_of(insn.target))
                targets = at(node.context, insn.target)
            else:
                self.returns.add(node)  # a tail call to code not read, or an indirect jump
            return targets + (at(node.context, insn.next) if not m.startswith("jmp") else [])
        return at(node.context, insn.next)

    def _build(self):
        stack = [self.entry]
        seen = {self.entry}
        while stack:
            node = stack.pop()
            succ = self._successors(node)
            self.succ[node] = succ
            for s in succ:
                self.pred[s].append(node)
                if s not in seen:
                    seen.add(s)
                    stack.append(s)
        self.nodes = list(self.succ)

    def instruction(self, node):
        return self.program.at[node.address]

    # -- values --

    def _entry_state(self):
        return State({r: Lin.sym(f"{r}@entry") for r in GPRS}, {})

    def is_stack(self, address, regs):
        if not address.terms:
            return False
        return address.terms == (("rsp@entry", 1),) or address.terms == regs["rsp"].terms

    def address(self, operand, regs, insn):
        m = MEMORY.match(operand)
        if not m:
            return Lin(int(operand, 16)) if re.match(r"^-?0x[0-9a-f]+$", operand) else None
        if m.group("seg"):
            return None
        disp = int(m.group("disp"), 0) if m.group("disp") else 0
        base = m.group("base")
        value = Lin(disp)
        if base in ("%rip", "%eip"):
            return Lin(disp + (insn.next or insn.address))
        if base:
            r = register_of(base)
            if r is None:
                return None
            value = value + regs[r[0]]
        index = m.group("index")
        if index and index not in ("%eiz", "%riz"):
            r = register_of(index)
            if r is None:
                return None
            value = value + regs[r[0]].scaled(int(m.group("scale") or 1))
        return value

    def _transfer(self, node, state):
        """The state after the instruction at node."""
        p = self.program
        insn = self.instruction(node)
        m, ops = insn.mnemonic, insn.operands
        s = state.copy()
        regs, mem = s.regs, s.mem
        tag = label(node)
        word = p.word

        def fresh(what):
            return Lin.sym(f"v{tag}:{what}")

        def read_memory(address):
            if address is None:
                return fresh("load")
            if self.is_stack(address, regs):
                return mem.get(address, Lin.sym(f"[{address!r}]"))
            return fresh("load")

        def value(op):
            if op.startswith("$"):
                return Lin(immediate(op))
            r = register_of(op)
            if r:
                return regs[r[0]] if r[1] else fresh("part")
            if is_memory(op):
                return read_memory(self.address(op, regs, insn))
            return fresh("value")

        def write(op, v):
            r = register_of(op)
            if r:
                regs[r[0]] = v if r[1] else fresh(r[0])
            elif is_memory(op):
                address = self.address(op, regs, insn)
                if address is not None and self.is_stack(address, regs):
                    mem[address] = v if v is not None else fresh("store")

        def clobber(*names):
            for r in names:
                regs[r] = fresh(r)

        base = m if m in INTEGER_OPERATIONS or m[-1:] not in "bwlq" else m[:-1]
        if m.startswith("call"):
            succ = self.succ.get(node, [])
            if succ and succ[0].context != node.context:  # a followed call
                regs["rsp"] = regs["rsp"].plus(-word)
                mem[regs["rsp"]] = Lin.sym(f"return:{tag}")
            else:
                clobber(*(CALL_CLOBBERS.get(p.format, CALL_CLOBBERS_32)))
            return s
        if m.startswith("ret"):
            regs["rsp"] = regs["rsp"].plus(word + (immediate(ops[0]) if ops else 0))
            return s
        if m.startswith("j") or m.startswith("nop") or m.startswith("prefetch"):
            return s
        if base in ("mov", "movabs") and len(ops) == 2:
            src, dst = ops
            v = fresh("vector") if vector_class(src) else value(src)
            if not vector_class(dst):
                write(dst, v)
            return s
        if m in ("movslq", "movsxd", "movsbq", "movswq", "movsbl", "movswl") and len(ops) == 2:
            # sign extension of a 32-bit value keeps it; of a narrower one we do not follow
            write(ops[1], value(ops[0]) if m in ("movslq", "movsxd") else fresh("extend"))
            return s
        if m in ("cltq", "cdqe"):
            return s
        if base == "lea" and len(ops) == 2:
            a = self.address(ops[0], regs, insn)
            write(ops[1], a if a is not None else fresh("lea"))
            return s
        if base in ("add", "sub") and len(ops) == 2:
            src, dst = ops
            if base == "sub" and src == dst:
                write(dst, Lin(0))
            else:
                a, b = value(dst), value(src)
                write(dst, a + b if base == "add" else a - b)
            return s
        if base in ("inc", "dec") and len(ops) == 1:
            write(ops[0], value(ops[0]).plus(1 if base == "inc" else -1))
            return s
        if base == "neg" and len(ops) == 1:
            write(ops[0], value(ops[0]).scaled(-1))
            return s
        if base in ("shl", "sal"):
            if len(ops) == 1:
                write(ops[0], value(ops[0]).scaled(2))
            elif ops[0].startswith("$"):
                write(ops[1], value(ops[1]).scaled(1 << immediate(ops[0])))
            else:
                write(ops[-1], fresh("shift"))
            return s
        if base == "imul":
            if len(ops) == 3 and ops[0].startswith("$"):
                write(ops[2], value(ops[1]).scaled(immediate(ops[0])))
            elif len(ops) == 2:
                a, b = value(ops[1]), value(ops[0])
                if not a.terms:
                    write(ops[1], b.scaled(a.const))
                elif not b.terms:
                    write(ops[1], a.scaled(b.const))
                else:
                    write(ops[1], fresh("product"))
            else:
                clobber("rax", "rdx")
            return s
        if base == "xor" and len(ops) == 2 and ops[0] == ops[1]:
            write(ops[1], Lin(0))
            return s
        if base == "push" and len(ops) == 1:
            v = value(ops[0])
            regs["rsp"] = regs["rsp"].plus(-word)
            mem[regs["rsp"]] = v
            return s
        if base == "pop" and len(ops) == 1:
            v = read_memory(regs["rsp"])
            regs["rsp"] = regs["rsp"].plus(word)
            write(ops[0], v)
            return s
        if base == "leave":
            regs["rsp"] = regs["rbp"]
            v = read_memory(regs["rsp"])
            regs["rsp"] = regs["rsp"].plus(word)
            regs["rbp"] = v
            return s
        if base == "xchg" and len(ops) == 2 and ops[0] == ops[1]:
            return s  # a no-op
        if base == "xchg" and len(ops) == 2:
            a, b = value(ops[0]), value(ops[1])
            write(ops[0], b)
            write(ops[1], a)
            return s
        if m in ("cqto", "cltd", "cqo", "cdq", "cwtd"):
            clobber("rdx")
            return s
        if m in ("cwtl", "cbtw", "cwde"):
            clobber("rax")
            return s
        if base in ("mul", "div", "idiv") or m in ("rdtsc", "xgetbv"):
            clobber("rax", "rdx")
            return s
        if m in ("rdtscp",):
            clobber("rax", "rcx", "rdx")
            return s
        if m == "cpuid":
            clobber("rax", "rbx", "rcx", "rdx")
            return s
        if m == "syscall":
            clobber("rax", "rcx", "r11")
            return s
        if (
            m.startswith("cmp") and not m.startswith("cmpxchg") or base in ("test", "bt")
        ) or m.endswith("fence"):
            return s
        # anything else that writes a general register or a stack slot: a value of its own
        if ops:
            last = ops[-1]
            if register_of(last):
                write(last, fresh("result"))
            elif is_memory(last) and not m.startswith(("ucomi", "comi", "vucomi", "vcomi")):
                write(last, None)
        return s

    def _join(self, node, states):
        regs = {}
        for r in GPRS:
            values = {st.regs[r] for st in states}
            if (node, r) in self.phis or len(values) > 1:
                self.phis.add((node, r))
                regs[r] = Lin.sym(f"phi:{label(node)}:{r}")
            else:
                regs[r] = values.pop()
        mem = {}
        for key in set().union(*(st.mem for st in states)):
            values = {st.mem.get(key, Lin.sym(f"[{key!r}]")) for st in states}
            if (node, key) in self.phis or len(values) > 1:
                self.phis.add((node, key))
                mem[key] = Lin.sym(f"phi:{label(node)}:[{key!r}]")
            else:
                mem[key] = values.pop()
        return State(regs, mem)

    def _values(self):
        order = self._reverse_postorder()
        position = {n: i for i, n in enumerate(order)}
        work = set(order)
        rounds = 0
        while work:
            rounds += 1
            if rounds > 200 * len(order):
                raise RuntimeError(f"{self.function}: the values do not settle")
            node = min(work, key=position.get)
            work.discard(node)
            if node == self.entry:
                new_in = self._entry_state()
            else:
                known = [self.state_out[p] for p in self.pred[node] if p in self.state_out]
                if not known:
                    continue
                new_in = self._join(node, known) if len(self.pred[node]) > 1 else known[0]
            if node in self.state_in and self.state_in[node] == new_in and node in self.state_out:
                continue
            self.state_in[node] = new_in
            self.state_out[node] = self._transfer(node, new_in)
            work.update(self.succ[node])

    # -- dominators and loops --

    def _reverse_postorder(self):
        seen, order = set(), []
        stack = [(self.entry, iter(self.succ[self.entry]))]
        seen.add(self.entry)
        while stack:
            node, it = stack[-1]
            for s in it:
                if s not in seen:
                    seen.add(s)
                    stack.append((s, iter(self.succ[s])))
                    break
            else:
                order.append(node)
                stack.pop()
        return order[::-1]

    def _dominators(self):
        order = self._reverse_postorder()
        index = {n: i for i, n in enumerate(order)}
        idom = {self.entry: self.entry}

        def intersect(a, b):
            while a != b:
                while index[a] > index[b]:
                    a = idom[a]
                while index[b] > index[a]:
                    b = idom[b]
            return a

        changed = True
        while changed:
            changed = False
            for n in order[1:]:
                preds = [p for p in self.pred[n] if p in idom]
                if not preds:
                    continue
                new = preds[0]
                for p in preds[1:]:
                    new = intersect(p, new)
                if idom.get(n) != new:
                    idom[n] = new
                    changed = True
        self.idom = idom
        self.order = order

    def dominates(self, a, b):
        while True:
            if a == b:
                return True
            if b == self.entry:
                return False
            b = self.idom[b]

    def _loops(self):
        bodies = {}
        for u in self.nodes:
            for h in self.succ[u]:
                if self.dominates(h, u):
                    body = bodies.setdefault(h, {h})
                    stack = [u]
                    while stack:
                        n = stack.pop()
                        if n not in body:
                            body.add(n)
                            stack.extend(self.pred[n])
        loops = [Loop(self, h, body) for h, body in bodies.items()]
        for loop in loops:
            loop.innermost = not any(o is not loop and o.head in loop.body for o in loops)
        return loops


# A memory access of a loop: `array` is the part of its first iteration's address that is not
# a constant (the same for every access of one array), `offset` the constant.
Access = namedtuple("Access", "node kind mnemonic register array offset nontemporal size")


class Loop:
    """A natural loop: its head, its body and its memory accesses in the order of one
    iteration, each with its address in the first iteration."""

    def __init__(self, graph, head, body):
        self.graph = graph
        self.head = head
        self.body = body
        self.entries = [p for p in graph.pred[head] if p not in body]
        self.exits = [(n, s) for n in body for s in graph.succ[n] if s not in body]
        self.order = self._iteration()
        self.substitution = self._first_iteration()
        self.accesses = [a for n in self.order for a in accesses_of(graph, n, self.substitution)]

    def _iteration(self):
        g, seen, order = self.graph, set(), []

        def visit(n):
            seen.add(n)
            for s in g.succ[n]:
                if s in self.body and s != self.head and s not in seen:
                    visit(s)
            order.append(n)

        visit(self.head)
        return order[::-1]

    def _first_iteration(self):
        """{symbol of a value that changes from one iteration to the next: its value as the
        loop starts}, for the registers and stack slots that the loop changes."""
        g = self.graph
        known = [g.state_out[p] for p in self.entries if p in g.state_out]
        mapping = {}
        for place in [r for r in GPRS] + sorted({k for st in known for k in st.mem}, key=repr):
            if (self.head, place) not in g.phis:
                continue
            if isinstance(place, Lin):
                phi = f"phi:{label(self.head)}:[{place!r}]"
                values = {st.mem.get(place, Lin.sym(f"[{place!r}]")) for st in known}
            else:
                phi = f"phi:{label(self.head)}:{place}"
                values = {st.regs[place] for st in known}
            mapping[phi] = values.pop() if len(values) == 1 else Lin.sym(f"entry:{phi}")
        return mapping

    def where(self):
        return where(self.graph, self.head)


def where(graph, node):
    """The function and offset of a node, as objdump names it."""
    p = graph.program
    return f"{p.name_of(node.address)}+{node.address - p.function_of[node.address]:#x}"


STORES = ("mov", "vmov", "movnt", "vmovnt", "vextract", "pextr", "vpextr", "vcompress", "vscatter")


def accesses_of(graph, node, substitution):
    """The memory accesses of the instruction at node: prefetches, and the loads and stores of
    vector registers, with their addresses in the loop's first iteration."""
    insn = graph.instruction(node)
    m, ops = insn.mnemonic, insn.operands
    if m.startswith(("lea", "nop")) or not ops:
        return []
    regs = graph.state_in[node].regs
    found = []
    for i, op in enumerate(ops):
        if not is_memory(op):
            continue
        address = graph.address(op, regs, insn)
        if address is None or not address.terms or graph.is_stack(address, regs):
            continue  # constants and the stack's slots: no array
        address = address.substituted(substitution)
        array, offset = Lin(0, address.terms), address.const

        def access(kind, register, nontemporal=False):
            size = vector_size(m, register) if register else 64
            found.append(Access(node, kind, m, register, array, offset, nontemporal, size))

        if m.startswith("prefetch"):
            access("prefetch", None)
        elif i == len(ops) - 1 and len(ops) >= 2 and m.startswith(STORES):
            if vector_class(ops[0]):
                access("store", vector_class(ops[0]), m.startswith(("movnt", "vmovnt")))
        elif vector_class(ops[-1]):
            access("load", vector_class(ops[-1]))
    return found


def vector_size(mnemonic, register):
    """Bytes moved: a whole register, or one element for the scalar and broadcast forms."""
    if mnemonic.endswith("sd") or "broadcast" in mnemonic:
        return 8
    if mnemonic.endswith("ss"):
        return 4
    return {"xmm": 16, "ymm": 32, "zmm": 64}[register]
