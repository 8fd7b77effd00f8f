# SPDX-License-Identifier: MIT
"""What the whole-program test drivers share: one way of reporting (unittest), the processor
lists of /proc, the launcher's run script, the store widths that run here, objdump's
functions, line ends and Windows paths.

A driver's cases are test methods of a `DriverTest` subclass, and the driver ends with
`sys.exit(run_tests(TheClass, args, [...]))`. A driver that ctest calls once per case has its
cases as functions `test_<case>(t, args)` instead and ends with
`sys.exit(run_case_driver(TheCaseTest, parser, globals()))`: `driver --list` names them, one a
line, and `driver CASE OPTIONS...` runs one. Each test is reported by name ("... ok",
"... FAIL", "... skipped"), every failure with its message, the driver's line and the row it
belongs to, and the exit status is 0 (all passed), 77 (every test skipped: the tests'
SKIP_RETURN_CODE) or 1.

Two kinds of check, both unittest's failures:
  require(condition, message)  ends the case (an AssertionError): for what the rest of the
                               case cannot do without;
  self.check(condition, msg)   a failure is recorded (as a subTest) and the case goes on, so
                               that one run shows every check that fails.
Tables of cases run each row in `with self.subTest(row=...)`, which names the row in every
failure of it.
"""
import inspect
import os
import re
import sys
import unittest

# The readings the bench harness shares with the tests: /proc and the launcher's binding list
# (bench/harness/procfs.py), and the results record (cli/korvex_record.py).
ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path[:0] = [
    os.path.join(ROOT, "bench", "harness"),
    os.path.join(ROOT, "bench"),  # the harness as a package, for its tests
    os.path.join(ROOT, "cli"),
]
from procfs import (  # noqa: F401 (the drivers take these from here)
    binding_list,
    cpu_flags,
    cpuinfo,
    environment_of,  # noqa: E402,F401
    processes,
    stat_of,
    task_cpus_allowed,
    task_placement,
)

# unittest leaves this module's frames out of the tracebacks it prints: a failure shows the
# driver's line that failed.
__unittest = True

SKIP = 77  # the exit status the tests' SKIP_RETURN_CODE counts as skipped

# The kernels the builds time, in their order (the kernel table, benchmark/kernel_table.h):
# what the tests expect of every report, record and line.
KERNELS = ["Copy", "Scale", "Add", "Triad"]

# The thread team's variables: a test clears them from its own environment before it sets
# the ones a case wants.
TEAM_VARIABLES = (
    "MP_WARN",
    "NCPUS_MAX",
    "OMP_NUM_THREADS",
    "NCPUS",
    "NUMBER_OF_PROCESSORS",
    "MP_BIND",
    "MP_BLIST",
)


def mpi_environment(env):
    """env, with what Open MPI needs to run as root: it refuses root unless both are set,
    also in the orted that a program started without mpirun runs."""
    env = dict(env)
    if os.geteuid() == 0:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    return env


class Failure(AssertionError):
    """A failed check that ends the case."""


def require(condition, message):
    if not condition:
        raise Failure(message)
    return condition


class DriverTest(unittest.TestCase):
    """The cases of one driver; `args` is the driver's parsed command line."""

    args = None
    maxDiff = None

    def check(self, condition, message):
        """A check after which the case goes on; returns whether it held."""
        with self.subTest():
            if not condition:
                self.fail(f"{message} [{caller()}]")
        return bool(condition)

    def check_equal(self, what, actual, expected):
        return self.check(actual == expected, f"{what}: {actual!r}, expected {expected!r}")


class CaseTest(DriverTest):
    """The cases of a driver that ctest calls once per case: `cases` holds its functions
    `test_<case>(t, args)` by case name, and the one test runs the case that the command line
    names (args.case). A driver overrides run_case for what comes before every case."""

    cases = {}

    def test_case(self):
        """the case named on the command line"""
        self.run_case(self.cases[self.args.case])

    def shortDescription(self):
        """The first line of the case's docstring, where it has one."""
        doc = self.cases[self.args.case].__doc__
        return doc.strip().splitlines()[0] if doc else super().shortDescription()

    def run_case(self, case):
        case(self, self.args)


def driver_cases(namespace, separator="_"):
    """{case name: function} for the functions test_<case> that a driver defines (its
    globals()), in the order of its source; separator stands for the underscores of the
    function names."""
    return {
        name[len("test_") :].replace("_", separator): value
        for name, value in namespace.items()
        if name.startswith("test_")
        and inspect.isfunction(value)
        and value.__module__ == namespace["__name__"]
    }


def run_case_driver(test_class, parser, namespace, separator="_"):
    """The main of a driver that ctest calls once per case, with the options in parser (the
    same for every case). `driver --list` prints the case names, one a line: the CMake files
    read them when they configure, as GoogleTest programs are asked for theirs, and add a
    test for each, so that no case goes unrun. `driver CASE OPTIONS...` runs one case.
    Returns the exit status."""
    test_class.cases = driver_cases(namespace, separator)
    words = sys.argv[1:]
    if words == ["--list"]:
        print("\n".join(test_class.cases))
        return 0
    parser.usage = f"{parser.prog} --list | {parser.prog} CASE [options]"
    if words[:1] in (["-h"], ["--help"]):
        parser.parse_args(words)  # prints the help and exits
    if not words or words[0] not in test_class.cases:
        parser.error(
            f"the first argument is --list or one of the cases: " f"{', '.join(test_class.cases)}"
        )
    args = parser.parse_args(words[1:])
    args.case = words[0]
    return run_tests(test_class, args, ["test_case"])


def caller():
    """file:line of the driver's code that called into this module."""
    frame = sys._getframe(1)
    while frame.f_code.co_filename == __file__:
        frame = frame.f_back
    return f"{os.path.basename(frame.f_code.co_filename)}:{frame.f_lineno}"


def run_tests(test_class, args, methods=None):
    """Runs the test methods of test_class (all of them when methods is None) with args;
    test_class may be a list of classes, whose tests then all run."""
    if isinstance(test_class, (list, tuple)):
        suite = unittest.TestSuite()
        for one in test_class:
            one.args = args
            suite.addTests(unittest.TestLoader().loadTestsFromTestCase(one))
    elif methods is None:
        test_class.args = args
        suite = unittest.TestLoader().loadTestsFromTestCase(test_class)
    else:
        test_class.args = args
        suite = unittest.TestSuite(test_class(name) for name in methods)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return SKIP
    return 0


# ---- processors ----


def parse_cpu_list(text):
    """Linux's list form of a set of processors: '0-3,8' -> {0, 1, 2, 3, 8}."""
    cpus = set()
    for part in text.split(","):
        if part:
            lo, _, hi = part.partition("-")
            cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def cpu_list_text(processors):
    """The list form of a set of processor numbers: {0, 1, 4} -> '0-1,4'."""
    ranges = []
    for p in sorted(processors):
        if ranges and ranges[-1][1] == p - 1:
            ranges[-1][1] = p
        else:
            ranges.append([p, p])
    return ",".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in ranges)


# ---- the launcher's run script ----

# The run script's name (% the launcher's process id), and how every such name starts and ends.
SCRIPT_NAME = "tmp_runkorvexmulti_tmp%s.bat"
SCRIPT_PREFIX, SCRIPT_SUFFIX = SCRIPT_NAME.split("%s")


def expected_script(threads, stride, processors):
    """The bytes of the script the launcher writes for a multi-threaded run."""
    return (
        "set OMP_NUM_THREADS=%d\nset MP_BIND=yes\nset MP_BLIST=%s\nkorvex5.8_omp-32.exe\n"
        % (threads, binding_list(threads, stride, processors))
    ).encode("ascii")


# ---- store widths ----

# The store widths of the native builds' loops that run here, widest last.
WIDTHS_HERE = ["classic"] + [
    w
    for w, needs in (("avx2", {"avx", "avx2"}), ("avx512", {"avx", "avx2", "avx512f"}))
    if needs <= cpu_flags()
]
WIDTH_BITS = {"classic": 128, "avx2": 256, "avx512": 512}


def vector_line(width, widest=False, block_copy=False):
    """A native build's line on standard error that says which store width runs; block_copy:
    the build's classic Copy is the C library's block copy (the 64-bit builds)."""
    return (
        f"Vector width: {width} ({WIDTH_BITS[width]}-bit stores"
        + (", the build's own loops" if width == "classic" else "")
        + ("; Copy is the C library's block copy" if width == "classic" and block_copy else "")
        + ")"
        + (", the widest this processor and its operating system support" if widest else "")
    )


# Under KORVEX_VECTOR=fastest: a line of the calibration's figures per kernel, then the line
# that names each kernel's width.
CALIBRATION_LINE = re.compile(r"Vector calibration: (\w+): (.*) MB/s")
FASTEST_LINE = re.compile(
    r"Vector width: fastest in (\d+) alternated passes of each width on (\d+) threads? "
    r"\(\d+\.\d{3} s\): (.*)"
)
# Under widest: the line that says where the classic loops were faster.
CLASSIC_AHEAD_LINE = re.compile(
    r"Vector width: widest is (\w+), but the classic loops were faster for (.*) on (\d+) "
    r"threads? in a quick alternation \(best of (\d+) passes each\); fastest runs each "
    r"kernel at its fastest width"
)


def calibration_said(lines):
    """The calibration's figures as a build said them: {kernel: [(width, MB/s), ...]} from
    the lines of CALIBRATION_LINE, None where a line is not of that shape."""
    said = {}
    for line in lines:
        m = CALIBRATION_LINE.fullmatch(line)
        if not m:
            return None
        figures = []
        for part in m.group(2).split(", "):
            width, _, rate = part.partition(" ")
            try:
                figures.append((width, float(rate)))
            except ValueError:
                return None
        said[m.group(1)] = figures
    return said


def fastest_widths_said(text):
    """{kernel: width} from the kernels part of a FASTEST_LINE ("Copy classic (the C
    library's block copy), Scale avx2, ..."), with the block copy's note as part of Copy's
    width."""
    widths = {}
    for part in re.split(r", (?=[A-Z])", text):
        kernel, _, width = part.partition(" ")
        widths[kernel] = width
    return widths


# ---- machine code ----


def disassembly_functions(text):
    """objdump -d output split by function: {function name: its lines}, in order."""
    functions = {}
    lines = None
    for line in text.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            lines = functions.setdefault(m.group(1), [])
        elif lines is not None:
            lines.append(line)
    return functions


# ---- text ----


def lf(text):
    """Text in LF form: a Windows program writes CR LF in text mode."""
    return text.replace("\r\n", "\n")


def lines_of(text):
    """The lines of a program's output, without their line ends (LF or CR LF)."""
    return lf(text).split("\n")[:-1] if text else []


def windows_path(path):
    """The Wine path of a Linux path (Wine's drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
