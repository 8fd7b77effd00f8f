#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a package's documents as they read where they are installed.

  installed_docs.py --root SOURCE --prefix PREFIX --builds DIR --package NAME --out DIR
                    DOCUMENT...

Each DOCUMENT is PACKAGE:SOURCE:DESTINATION, the source file below the repository's root
and where the package installs it below the prefix (cmake/package_linux.cmake lists them);
the documents of --package are written below --out at their DESTINATION, at install time,
from where the install rules copy them. The documents are written for a checkout; installed,
   - a passage between "<!-- checkout -->" and "<!-- /checkout -->" (lines of their own, or
     within a line) is left out: it holds what only a checkout can do (build, test, release);
   - a command run from a checkout is the installed one: build/<tree>/bin/korvex (and
     korvex-fleet) is the command on PATH, build/<tree>/bin/<build> the build in --builds,
     cli/korvex-compare korvex-compare, "man cli/korvex.1" "man korvex";
   - a link to a document or picture of the same package points to where it is installed; a
     link to one of another package becomes its text with the installed path and the
     package's name, and a link to a file that is not installed its text with the path in
     the source tree, so that no link leads nowhere.
Other files (pictures) are copied as they are.
"""
import argparse
import os
import re
import shutil
import sys
from dataclasses import dataclass

CHECKOUT = re.compile(r"<!-- checkout -->.*?<!-- /checkout -->\n?", re.S)
# The commands that are on PATH once installed; every other program of a build tree's bin/
# there is a build, in the builds' directory.
ON_PATH = ("korvex", "korvex-compare", "korvex-fleet")
TREE_PROGRAM = re.compile(r"(?<![\w/.-])build/[\w.-]+/bin/([\w.-]+)")
SOURCE_COMMAND = re.compile(r"(?<![\w/.-])cli/(korvex-compare)(?![\w.-])")
SOURCE_PAGE = re.compile(r"\bman (?:cli|fleet)/([\w-]+)\.1\b")
LINK = re.compile(r"(!?)\[([^\]]*)\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*(```|~~~)")


@dataclass
class Document:
    package: str
    source: str  # below the repository's root
    destination: str  # below the prefix


def read_documents(words):
    documents = []
    for word in words:
        parts = word.split(":")
        if len(parts) != 3 or not all(parts):
            raise ValueError(f"{word!r} is not PACKAGE:SOURCE:DESTINATION")
        documents.append(Document(*parts))
    return documents


def rewrite_commands(line, builds):
    def program(match):
        name = match.group(1)
        return name if name in ON_PATH else f"{builds}/{name}"

    line = TREE_PROGRAM.sub(program, line)
    line = SOURCE_COMMAND.sub(r"\1", line)
    return SOURCE_PAGE.sub(r"man \1", line)


def rewrite_links(line, document, documents, prefix):
    by_source = {d.source: d for d in documents}

    def link(match):
        bang, text, target = match.groups()
        if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith(("#", "/")):
            return match.group(0)  # a URL, an anchor of this page, an absolute path
        path, _, anchor = target.partition("#")
        source = os.path.normpath(os.path.join(os.path.dirname(document.source), path))
        anchor = "#" + anchor if anchor else ""
        found = by_source.get(source)
        if found is not None and found.package == document.package:
            here = os.path.dirname(document.destination)
            return f"{bang}[{text}]({os.path.relpath(found.destination, here)}{anchor})"
        if found is not None:
            where, note = f"{prefix}/{found.destination}", f"in the package {found.package}"
        else:
            where, note = source, "in the source tree"
        # A link named by its file gets the path in its place, with the note.
        if text.strip("`") in (path, source, os.path.basename(source)):
            return f"`{where}` ({note})"
        return f"{text} (`{where}`, {note})"

    return LINK.sub(link, line)


def rewrite(text, document, documents, prefix, builds):
    """The document's text as it reads installed."""
    text = re.sub(r"\n{3,}", "\n\n", CHECKOUT.sub("", text))
    lines = []
    fenced = False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
        line = rewrite_commands(line, builds)
        if not fenced:
            line = rewrite_links(line, document, documents, prefix)
        lines.append(line)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description="the installed documents of a package")
    parser.add_argument("--root", required=True, help="the repository's root")
    parser.add_argument("--prefix", required=True, help="the install prefix")
    parser.add_argument("--builds", required=True, help="the builds' installed directory")
    parser.add_argument("--package", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("documents", nargs="+", metavar="PACKAGE:SOURCE:DESTINATION")
    args = parser.parse_args()
    try:
        documents = read_documents(args.documents)
        shutil.rmtree(args.out, ignore_errors=True)
        for document in documents:
            if document.package != args.package:
                continue
            source = os.path.join(args.root, document.source)
            out = os.path.join(args.out, document.destination)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            if not document.source.endswith(".md"):
                shutil.copyfile(source, out)
                continue
            with open(source, encoding="utf-8") as f:
                text = f.read()
            text = rewrite(text, document, documents, args.prefix.rstrip("/"), args.builds)
            with open(out, "w", encoding="utf-8") as f:
                f.write(text)
    except (OSError, ValueError) as e:
        print(f"installed_docs.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
