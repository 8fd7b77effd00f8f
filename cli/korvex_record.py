# SPDX-License-Identifier: MIT
"""The results record as the Python tools read it (docs/results-record.md): the schema
version, the checks of its fields, its kernels, and the reading of a JSON Lines file of
records line by line. Used by korvex-compare, which finds it beside itself in the source tree
and in ../share/korvex installed, by the bench harness and by the record tests.

The kernels are not listed here: a record names them, in the order of the benchmark's kernel
table (benchmark/kernel_table.h), so that the readers follow that table."""
import json
import math

SCHEMA = 1
FIGURES = ("rate_mb_s", "avg_s", "min_s", "max_s")  # each kernel's rate and times
INT_MAX = 2**31 - 1  # the writers hold team sizes, ranks and round numbers in a C int


class RecordError(ValueError):
    """A line of a records file that holds no results record: its number and the reason."""

    def __init__(self, number, reason):
        super().__init__(reason)
        self.number = number
        self.reason = reason


def whole_number(record, key, low):
    value = record.get(key)
    if type(value) is not int or not low <= value <= INT_MAX:
        raise ValueError(f'"{key}" is not a whole number from {low} to {INT_MAX}')
    return value


def text_field(record, key):
    value = record.get(key)
    if not isinstance(value, str) or not value:
        raise ValueError(f'"{key}" is not a text')
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f'"{key}" holds a lone surrogate')
    return value


def truth(record, key, default=None):
    value = record.get(key, default)
    if type(value) is not bool:
        raise ValueError(f'"{key}" is neither true nor false')
    return value


def figure(kernels, k, key="rate_mb_s"):
    """Kernel k's figure key as a float: a finite number of 0 or more; a rate (rate_mb_s, and
    the rates of a summary) above 0, as a kernel that moved its bytes in a finite time has,
    and as a ratio of two rates needs."""
    entry = kernels.get(k)
    value = entry.get(key) if isinstance(entry, dict) else None
    is_rate = key.endswith("_mb_s")
    try:
        if type(value) not in (int, float) or not 0 <= float(value) < math.inf:
            raise OverflowError
    except OverflowError:  # also a whole number beyond the floating-point range
        raise ValueError(f'"{k}" has no "{key}" that is a finite number of 0 or more')
    if is_rate and not value > 0:
        raise ValueError(f'"{k}" has a "{key}" of {value}: a rate must be above 0')
    return float(value)


def check_schema(record):
    """A JSON object of the schema this reader knows; ValueError otherwise."""
    if not isinstance(record, dict):
        raise ValueError("not a JSON object")
    schema = whole_number(record, "schema", 0)
    if schema != SCHEMA:
        raise ValueError(f"schema {schema}, this command reads {SCHEMA}")


def kernels_of(record):
    kernels = record.get("kernels")
    if not isinstance(kernels, dict):
        raise ValueError('"kernels" is not an object')
    return kernels


def kernel_names(record):
    """The names of the record's kernels, in its order (the kernel table's): a tuple of one
    or more texts."""
    names = tuple(kernels_of(record))
    if not names or not all(isinstance(k, str) and k for k in names):
        raise ValueError('"kernels" names no kernel')
    return names


def parse_line(line):
    """The JSON value of one line of a records file (bytes, UTF-8)."""
    return json.loads(line.decode("utf-8"))


def read_lines(data, check=lambda record: record):
    """(line number, check(record)) for each line of a records file's bytes that is not
    blank; RecordError for the first line that is not UTF-8, not JSON, nested too deeply
    or refused by check (a ValueError)."""
    for number, line in enumerate(data.split(b"\n"), 1):
        try:
            if not line.decode("utf-8").strip():
                continue
            yield number, check(parse_line(line))
        except UnicodeDecodeError:
            raise RecordError(number, "not UTF-8 text")
        except RecursionError:
            raise RecordError(number, "nested too deeply")
        except ValueError as e:  # also JSON's own errors and its numbers out of range
            raise RecordError(number, str(e))
