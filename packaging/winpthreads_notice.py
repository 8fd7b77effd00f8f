#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the notice of the MinGW-w64 threads library (winpthreads) for the Windows zip.

  winpthreads_notice.py COPYRIGHT OUT

COPYRIGHT is the machine-readable copyright file (Debian's copyright format 1.0) of the
toolchain package that holds the library the programs link statically; OUT gets, with
Windows line ends, a line saying what the notice is, then the file's paragraphs of the
library's sources (mingw-w64-libraries/winpthreads/, but its tests, which are not linked)
and the licence paragraphs they name without giving the text. The text is the toolchain's
own, taken from it when the zip is made; nothing of it is kept in the repository. Exit
status 1, with a line saying why, when the file cannot be read or has no such paragraph.
"""
import sys

LIBRARY = "mingw-w64-libraries/winpthreads/"
NOT_LINKED = LIBRARY + "tests_pthread/"
HEADER = (
    "The programs of this folder are linked with the MinGW-w64 threads library\n"
    "(winpthreads). Its notice follows: the paragraphs of the library's sources in the\n"
    "copyright file of the MinGW-w64 toolchain that built them, as that file gives them.\n"
)


def paragraphs(text):
    """The paragraphs of a copyright file: runs of lines between blank lines."""
    found, lines = [], []
    for line in text.splitlines():
        if line.strip():
            lines.append(line)
        elif lines:
            found.append(lines)
            lines = []
    if lines:
        found.append(lines)
    return found


def field(paragraph, name):
    """A field's value and its continuation lines, [] when the paragraph has none."""
    for n, line in enumerate(paragraph):
        if line.startswith(name + ":"):
            values = [line[len(name) + 1 :].strip()]
            for more in paragraph[n + 1 :]:
                if not more[:1].isspace():
                    break
                values.append(more.strip())
            return values
    return []


def notice(text):
    """The notice's text, or None when the file has no paragraph of the library."""
    chosen = []
    for paragraph in paragraphs(text):
        files = " ".join(field(paragraph, "Files")).split()
        if files and all(f.startswith(LIBRARY) and not f.startswith(NOT_LINKED) for f in files):
            chosen.append(paragraph)
    if not chosen:
        return None
    # Licences named by their short name alone, whose text is a paragraph of its own.
    named = []
    for paragraph in chosen:
        licence = field(paragraph, "License")
        if len(licence) == 1 and licence[0] not in named:
            named.append(licence[0])
    texts = [p for p in paragraphs(text) if not field(p, "Files") and field(p, "License")]
    chosen += [p for name in named for p in texts if field(p, "License")[0] == name]
    return HEADER + "\n" + "\n\n".join("\n".join(p) for p in chosen) + "\n"


def main():
    if len(sys.argv) != 3:
        print("usage: winpthreads_notice.py COPYRIGHT OUT", file=sys.stderr)
        return 1
    source, out = sys.argv[1:]
    try:
        with open(source, encoding="utf-8") as f:
            text = notice(f.read())
        if text is None:
            print(f"winpthreads_notice.py: {source} has no paragraph of {LIBRARY}", file=sys.stderr)
            return 1
        with open(out, "w", encoding="utf-8", newline="\r\n") as f:
            f.write(text)
    except OSError as e:
        print(f"winpthreads_notice.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
