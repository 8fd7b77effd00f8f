#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of the install tree, the completion, the manual pages and the Debian packages.

  install_test.py --list
  install_test.py CASE --cmake CMAKE --build DIR --work DIR --version V --debian-version D
                  --builds NAME...
                  --korvex K --probe P --script completion.bash --compare korvex-compare
                  --compare-page PAGE --fleet-page PAGE --cpack CPACK --config FILE --out DIR
                  [--fleet PROGRAM]

The cases, the functions test_<case> below:
  tree
      cmake --install into a scratch DESTDIR under a prefix of the test's own: exactly the
      tree's files, with their modes and contents; the manual pages name the release V;
      from there korvex and korvex-compare give their version V, korvex-compare and
      korvex-fleet their help, and korvex runs a build with --threads 1.
  umask
      cmake --install under umask 077: every directory of the tree 755, and another user
      (nobody, when the test runs as root) runs korvex and korvex-compare from it. Then, in
      a table of the tree's directories made unreadable, what that user is told: the
      directory that cannot be entered, and why.
  documents
      The installed documents are true where they are: every link and picture leads to a
      file of the same package (and a heading there), no command of a checkout is left
      (build trees, scripts/, cmake, ctest, the sources' pages), and nothing between the
      checkout marks.
  documents_rewrite
      packaging/installed_docs.py's rules on a table of small texts.
  builds_directory
      Where korvex finds the builds, in a table of layouts: installed, moved elsewhere,
      reached through a link, the build tree, and directories that are not what they seem.
  completion
      The completion script, sourced in bash, offers for each command line the options,
      long and short, that its command's --help lists and the command line takes (korvex's
      single run, each kind of sweep and korvex ab refuse each other's), the builds of
      korvex's usage line after --build, file names where a file goes, and records and
      directories for korvex-compare's files.
  manual_page_korvex_compare, manual_page_korvex_fleet
      The checks every page has, for these commands' pages: man --warnings, the options
      and the synopsis against the command's --help. Skipped (77) where man is not
      installed.
  deb_build
      cpack -G DEB, under umask 077, makes korvex_V_amd64.deb (and korvex-fleet_V_amd64.deb)
      in --out.
  deb_contents
      Each package holds its component's install tree under /usr and nothing else (its
      pages compressed, a changelog added), is of version D, which sorts after the 5.8 of
      the packages before the releases had their own and after every older entry of the
      changelog, and depends on the package of every library its programs link.
  deb_lintian
      Lintian finds no error and no warning.
  release
      scripts/make-release.sh, twice, into directories that hold an older release's zip and
      a file of the user's: it ends with 0, writes the zip, the packages and SHA256SUMS
      beside what was there and nothing else, every time stamp in them (the zip's entries,
      the packages' ar members and tar entries, their gzip headers) is the commit's date,
      and the second run, from other build trees under another umask, gives the same bytes.
      Skipped (77) where the Windows cross compilers or lintian are missing.
  deb_fresh_root
      As a user would meet them: a fresh minimal Debian root (debootstrap --variant=minbase
      of this machine's release, from the Debian archive its apt uses), where a korvex 5.8
      (a stand-in of the packages that carried that version) is installed first; apt-get
      installs both packages over it with what they depend on and nothing they suggest,
      and upgrades the 5.8; korvex runs a build, korvex-compare compares its records and
      korvex-fleet runs without mpirun; purging them and what apt installed for them
      leaves the root's files and packages as they were. Skipped (77) where the root
      cannot be made: not root, no debootstrap, no archive in apt's sources, or
      debootstrap fails (no network).
  deb_apt
      As root, apt-get installs the packages, korvex and the pages are found from PATH and
      MANPATH, and purging them leaves nothing behind. Skipped (77) where that cannot leave
      the machine as it was: not root, no apt-get, a package or a korvex there already,
      or dependencies apt-get would have to install.
"""
import argparse
import errno
import glob
import gzip
import io
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tarfile
import time
import zipfile

from cli_test import check_page, clean_environment, options_of, probe_report  # noqa: E402
from e2e_support import CaseTest, mpi_environment, require, run_case_driver  # noqa: E402

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PREFIX = "/opt/korvex-test"  # the tree's prefix, not the one configured: a relocated install


class Rewritten(str):
    """The source of a document installed as it reads where it is (installed_docs.py)."""


PAGES = "share/man/man1/"
COMPLETIONS = "share/bash-completion/completions/"
# Each component's files below the prefix: {path: the source it is a copy of, or None for a
# program built here}; "libexec/korvex/" gets the builds.
COMPONENTS = {
    "korvex": {
        "bin/korvex": None,
        "bin/korvex-compare": "cli/korvex-compare",
        "libexec/korvex/korvex-sweep-plot": "cli/korvex-sweep-plot",
        "share/korvex/korvex_record.py": "cli/korvex_record.py",
        "share/korvex/korvex_statistics.py": "cli/korvex_statistics.py",
        PAGES + "korvex.1": "cli/korvex.1",
        PAGES + "korvex-compare.1": "cli/korvex-compare.1",
        COMPLETIONS + "korvex": "cli/completion.bash",
        COMPLETIONS + "korvex-compare": "cli/completion.bash",
        "share/doc/korvex/README.md": Rewritten("README.md"),
        "share/doc/korvex/docs/benchmark.md": Rewritten("docs/benchmark.md"),
        "share/doc/korvex/docs/install.md": Rewritten("docs/install.md"),
        "share/doc/korvex/docs/korvex.md": Rewritten("docs/korvex.md"),
        "share/doc/korvex/docs/results-record.md": Rewritten("docs/results-record.md"),
        "share/doc/korvex/docs/latency.png": "docs/latency.png",
        "share/doc/korvex/docs/loaded-latency.png": "docs/loaded-latency.png",
        "share/doc/korvex/docs/sweep-sizes.png": "docs/sweep-sizes.png",
        "share/doc/korvex/docs/sweep-vm.png": "bench/results/sweep-vm.png",
        "share/doc/korvex/copyright": "LICENSE",
    },
    "fleet": {
        "bin/korvex-fleet": None,
        PAGES + "korvex-fleet.1": "fleet/korvex-fleet.1",
        COMPLETIONS + "korvex-fleet": "cli/completion.bash",
        "share/doc/korvex-fleet/fleet.md": Rewritten("docs/fleet.md"),
        "share/doc/korvex-fleet/copyright": "LICENSE",
    },
}
PACKAGES = {"korvex": "korvex", "fleet": "korvex-fleet"}
BUILDS_DIRECTORY = "libexec/korvex/"


def components(args):
    return ["korvex", "fleet"] if args.fleet else ["korvex"]


def expected_files(args, names):
    """{path below the prefix: source or None} of the named components."""
    files = {}
    for name in names:
        files.update(COMPONENTS[name])
    if "korvex" in names:
        files.update({BUILDS_DIRECTORY + build: None for build in args.builds})
    return files


def tree_files(top):
    """{path relative to top: its mode} of every file below top (links as files)."""
    found = {}
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = os.lstat(path).st_mode
    return found


def install(cmake, build, destdir, prefix, component=None, umask=None):
    shutil.rmtree(destdir, ignore_errors=True)
    os.makedirs(destdir)  # the installer's own directory, not the tree's
    command = [cmake, "--install", build, "--prefix", prefix]
    if component:
        command += ["--component", component]
    run = subprocess.run(
        command,
        capture_output=True,
        text=True,
        timeout=300,
        env=dict(os.environ, DESTDIR=destdir),
        preexec_fn=None if umask is None else lambda: os.umask(umask),
    )
    require(run.returncode == 0, f"{' '.join(command)}: {run.returncode} {run.stderr!r}")
    return os.path.join(destdir, prefix.lstrip("/"))


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def run(command, **options):
    options.setdefault("env", clean_environment())
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **options)


# ---- the install tree ----


def test_tree(t, args):
    work = os.path.realpath(args.work)
    top = install(args.cmake, args.build, os.path.join(work, "destdir"), PREFIX)
    want = expected_files(args, components(args))
    found = tree_files(top)
    t.check_equal("the installed files", sorted(found), sorted(want))
    for path, mode in found.items():
        program = path.startswith(("bin/", BUILDS_DIRECTORY))
        t.check(
            stat.S_ISREG(mode) and bool(mode & stat.S_IXOTH) == program,
            f"{path}: mode {stat.filemode(mode)}, "
            f"{'a program' if program else 'a file'} was expected",
        )
        source = want.get(path)
        if source is not None and not isinstance(source, Rewritten):
            t.check(
                same_bytes(os.path.join(top, path), os.path.join(ROOT, source)),
                f"{path} is not a copy of {source}",
            )

    # The pages' header names the release (after .TH its fourth field, the footer man shows).
    for path in sorted(p for p in found if p.startswith(PAGES)):
        with open(os.path.join(top, path)) as f:
            header = next((line for line in f if line.startswith(".TH ")), "")
        fields = shlex.split(header)
        t.check(
            fields[4:5] == [f"KORVEX {args.version}"],
            f"{path}: {header.strip()!r} does not name the release KORVEX {args.version}",
        )

    bin_dir = os.path.join(top, "bin")
    korvex = os.path.join(bin_dir, "korvex")
    compare = os.path.join(bin_dir, "korvex-compare")
    fleet = os.path.join(bin_dir, "korvex-fleet")
    versions = [
        ([korvex, "--version"], f"korvex {args.version}\n", clean_environment()),
        ([compare, "--version"], f"korvex-compare {args.version}\n", clean_environment()),
    ]
    if args.fleet:
        versions.append(
            (
                [fleet, "--version"],
                f"korvex-fleet {args.version}\n",
                mpi_environment(clean_environment()),
            )
        )
    for command, expected, env in versions:
        answer = run(command, env=env)
        t.check(
            (answer.returncode, answer.stdout, answer.stderr) == (0, expected, ""),
            f"{' '.join(command)}: {answer.returncode} {answer.stdout!r} {answer.stderr!r}, "
            f"not {expected!r}",
        )
    helps = [([compare, "--help"], "Usage: korvex-compare ", clean_environment())]
    if args.fleet:
        helps.append(
            ([fleet, "--help"], "Usage: korvex-fleet ", mpi_environment(clean_environment()))
        )
    for command, start, env in helps:
        answer = run(command, env=env)
        t.check(
            answer.returncode == 0 and answer.stdout.startswith(start),
            f"{' '.join(command)}: {answer.returncode} {answer.stdout[:300]!r} "
            f"{answer.stderr[-300:]!r}",
        )

    # A short run of a build from libexec/korvex (the 32-bit team build where it is
    # installed: a quarter of the 64-bit build's memory); nothing lies beside korvex in
    # bin/, so a run that works found its build there.
    option, build = (
        ("omp32", "korvex5.8_omp-32")
        if "korvex5.8_omp-32" in args.builds
        else ("omp64", "korvex5.8_omp-64")
    )
    records = os.path.join(work, "runs.jsonl")
    if os.path.exists(records):
        os.remove(records)
    command = [korvex, "--threads", "1", "--build", option, "--results", records]
    ran = run(command)
    label = " ".join(command)
    t.check(ran.returncode == 0, f"{label}: exit status {ran.returncode}, {ran.stderr!r}")
    t.check(
        ran.stderr.startswith(f"korvex: running {build} with 1 thread on processor "),
        f"{label}: stderr {ran.stderr!r}",
    )
    t.check("Solution Validates" in ran.stdout, f"{label}: report {ran.stdout[-400:]!r}")
    try:
        with open(records) as f:
            record = json.loads(f.read().splitlines()[-1])
    except (OSError, IndexError, ValueError) as error:
        record = {"error": str(error)}
    seen = {k: record.get(k) for k in ("program", "threads", "validated")}
    t.check_equal(f"{label}: the record", seen, {"program": build, "threads": 1, "validated": True})

    # A sweep's picture is drawn by the script in libexec/korvex: the picture, or where
    # matplotlib is missing the script's own word on it.
    if "korvex5.8_omp-64-sized" in args.builds:
        picture = os.path.join(work, "sweep.svg")
        command = [korvex, "sweep", "sizes", "--sizes", "512", "-t", "1", "--plot", picture]
        ran = run(command)
        label = " ".join(command)
        t.check(
            (ran.returncode, os.path.exists(picture)) == (0, True)
            or (ran.returncode == 2 and "--plot needs matplotlib" in ran.stderr),
            f"{label}: exit status {ran.returncode}, {ran.stderr!r}",
        )


# ---- the installed documents ----

MARKS = ("<!-- checkout -->", "<!-- /checkout -->")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*(```|~~~)")
# What only a checkout runs: a build tree's programs, the scripts and the bench, the sources'
# commands and pages, the build system.
CHECKOUT_COMMAND = re.compile(
    r"(?<![\w/.-])(build/[^/\s]+/bin|scripts/|bench/|cli/|fleet/|tests/)|\b(cmake|ctest) -"
)
# An inline span that is a command (and not a file named in a sentence).
INLINE_COMMAND = re.compile(
    r"^((bash|sh|python3|cmake|ctest|man|taskset) |build/|scripts/|cli/korvex-)"
)


def slug(heading):
    """A heading's anchor as the usual Markdown renderers make it."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def headings(path):
    with open(path, encoding="utf-8") as f:
        return {slug(m) for m in re.findall(r"^#+ (.*)$", f.read(), re.M)}


def document_findings(top, path, package_files):
    """What in the installed document at top/path is not true where it is."""
    findings = []
    with open(os.path.join(top, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    fenced = False
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        if any(mark in line for mark in MARKS):
            findings.append(f"{where}: a checkout mark is left: {line!r}")
        if FENCE.match(line):
            fenced = not fenced
            continue
        spans = [line] if fenced else re.findall(r"`([^`]+)`", line)
        for span in spans:
            if (fenced or INLINE_COMMAND.match(span)) and CHECKOUT_COMMAND.search(span):
                findings.append(f"{where}: a checkout's command: {span.strip()!r}")
        if fenced:
            continue
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue
            file, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if linked not in package_files:
                findings.append(f"{where}: {target} leads to no file of the package")
            elif (
                anchor
                and linked.endswith(".md")
                and anchor not in headings(os.path.join(top, linked))
            ):
                findings.append(f"{where}: {target}: {linked} has no heading #{anchor}")
    return findings


def test_documents(t, args):
    work = os.path.realpath(args.work)
    top = install(args.cmake, args.build, os.path.join(work, "destdir"), PREFIX)
    for component in components(args):
        files = expected_files(args, [component])
        documents = sorted(p for p, source in files.items() if isinstance(source, Rewritten))
        with t.subTest(row=component):
            t.check(documents != [], f"{component}: no documents installed")
            for path in documents:
                t.check_equal(
                    f"{path}: what is not true installed", document_findings(top, path, files), []
                )
                # The page is its source's: the same title.
                with open(os.path.join(ROOT, files[path]), encoding="utf-8") as f:
                    title = f.readline()
                with open(os.path.join(top, path), encoding="utf-8") as f:
                    t.check_equal(f"{path}: the title", f.readline(), title)


def test_documents_rewrite(t, args):
    sys.path.insert(0, os.path.join(ROOT, "packaging"))
    import installed_docs  # noqa: E402 (found in packaging/)

    documents = installed_docs.read_documents(
        [
            "korvex:README.md:share/doc/korvex/README.md",
            "korvex:docs/a.md:share/doc/korvex/docs/a.md",
            "korvex:bench/p.png:share/doc/korvex/docs/p.png",
            "korvex-fleet:docs/f.md:share/doc/korvex-fleet/f.md",
        ]
    )
    readme, page = documents[0], documents[1]
    builds = "/p/libexec/korvex"
    # (what, the document, its text, as installed)
    rows = [
        (
            "a checkout's lines",
            readme,
            "a\n<!-- checkout -->\nb\n<!-- /checkout -->\nc\n",
            "a\nc\n",
        ),
        ("a passage within a line", readme, "a<!-- checkout --> b<!-- /checkout -->.", "a."),
        (
            "blank lines closed up",
            readme,
            "a\n\n<!-- checkout -->\nb\n<!-- /checkout -->\n\nc",
            "a\n\nc",
        ),
        ("the command on PATH", readme, "build/linux/bin/korvex -t 1", "korvex -t 1"),
        ("the fleet on PATH", readme, "`build/linux/bin/korvex-fleet`", "`korvex-fleet`"),
        ("a build", page, "X=1 build/linux/bin/korvex5.8_omp-64", f"X=1 {builds}/korvex5.8_omp-64"),
        ("korvex-compare", page, "cli/korvex-compare a b", "korvex-compare a b"),
        (
            "a page",
            page,
            "`man cli/korvex.1`, `man fleet/korvex-fleet.1`",
            "`man korvex`, `man korvex-fleet`",
        ),
        (
            "a build's name alone",
            page,
            "korvex5.8_omp-64 and cli/korvex.1",
            "korvex5.8_omp-64 and cli/korvex.1",
        ),
        ("a link of the package", readme, "[A](docs/a.md#x-y)", "[A](docs/a.md#x-y)"),
        ("a link back up", page, "[R](../README.md)", "[R](../README.md)"),
        ("a picture moved", readme, "![P](bench/p.png)", "![P](docs/p.png)"),
        (
            "a link to another package",
            page,
            "[the fleet](f.md)",
            "the fleet (`/p/share/doc/korvex-fleet/f.md`, in the package korvex-fleet)",
        ),
        (
            "named by its file",
            readme,
            "[docs/f.md](docs/f.md)",
            "`/p/share/doc/korvex-fleet/f.md` (in the package korvex-fleet)",
        ),
        (
            "a file not installed",
            page,
            "[the tests](../tests/README.md#a)",
            "the tests (`tests/README.md`, in the source tree)",
        ),
        (
            "not installed, by name",
            readme,
            "[`tests/README.md`](tests/README.md)",
            "`tests/README.md` (in the source tree)",
        ),
        (
            "a URL and an anchor",
            readme,
            "[u](https://a.b/c) [h](#here)",
            "[u](https://a.b/c) [h](#here)",
        ),
        ("no link in code", readme, "```\n[x](tests/y)\n```", "```\n[x](tests/y)\n```"),
    ]
    for what, document, text, expected in rows:
        with t.subTest(row=what):
            t.check_equal(
                what, installed_docs.rewrite(text, document, documents, "/p", builds), expected
            )


# ---- an install under a restrictive umask ----

NOBODY = 65534  # Debian's nobody and nogroup


def other_user():
    """The prefix that runs a command as another user than the tree's owner: nobody, when
    the test runs as root (whom no mode keeps out); else the test's own user, whom a mode of
    000 keeps out as well. None where root cannot change user (no setpriv)."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def test_umask(t, args):
    work = os.path.realpath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    destdir = os.path.join(work, "destdir")
    top = install(args.cmake, args.build, destdir, PREFIX, umask=0o077)
    user = other_user()
    if user is None:
        t.skipTest("running as root without setpriv: no other user to run the tree as")
    # The test's own directories, above the tree, must let that user through.
    if run(user + ["test", "-x", destdir]).returncode != 0:
        t.skipTest(f"{destdir} cannot be reached by another user: a directory above is closed")

    # Every directory the install made, from DESTDIR down, is 755.
    modes = {}
    for directory, names, _ in os.walk(os.path.join(work, "destdir")):
        for name in names:
            path = os.path.join(directory, name)
            modes[os.path.relpath(path, work)] = stat.filemode(os.lstat(path).st_mode)
    t.check(modes != {}, "the install made no directory")
    t.check_equal(
        "directories not drwxr-xr-x",
        {path: mode for path, mode in modes.items() if mode != "drwxr-xr-x"},
        {},
    )

    # Another user runs a build from libexec/korvex and compares its record with a copy.
    outside = os.path.join(work, "outside")
    os.makedirs(outside)
    if os.geteuid() == 0:
        os.chown(outside, NOBODY, NOBODY)
    records = os.path.join(outside, "runs.jsonl")
    copy = os.path.join(outside, "copy.jsonl")
    korvex = os.path.join(top, "bin", "korvex")
    compare = os.path.join(top, "bin", "korvex-compare")
    option = "omp32" if "korvex5.8_omp-32" in args.builds else "omp64"
    for command in (
        [korvex, "--threads", "1", "--build", option, "--results", records],
        ["cp", records, copy],
        [compare, records, copy],
    ):
        answer = run(user + command)
        t.check(
            answer.returncode == 0,
            f"{' '.join(command)} as another user: {answer.returncode} {answer.stderr!r}",
        )

    # (directory closed to that user, command, its status, its last line on standard error)
    denied = os.strerror(errno.EACCES)
    cannot_run = f"korvex: cannot run {top}/libexec/korvex/korvex5.8_omp-64: {denied}"
    cannot_read = f"korvex-compare: cannot read its module {top}/share/korvex/korvex_record.py"
    rows = [
        ("libexec", [korvex, "--threads", "1"], 126, cannot_run),
        ("libexec/korvex", [korvex, "--threads", "1"], 126, cannot_run),
        ("share", [compare, records, copy], 2, f"{cannot_read}: {denied}"),
        ("share/korvex", [compare, records, copy], 2, f"{cannot_read}: {denied}"),
    ]
    for closed, command, status, said in rows:
        with t.subTest(row=closed):
            directory = os.path.join(top, closed)
            os.chmod(directory, 0o000)
            try:
                answer = run(user + command)
            finally:
                os.chmod(directory, 0o755)
            t.check(
                (answer.returncode, answer.stderr.splitlines()[-1:]) == (status, [said]),
                f"{closed} closed: {answer.returncode} {answer.stderr!r}, not {status} {said!r}",
            )


# ---- where korvex finds the builds ----

DECOY = "#!/bin/sh\necho decoy\nexit 9\n"  # where korvex must not look


def test_builds_directory(t, args):
    work = os.path.realpath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    build = "korvex5.8_omp-64"

    def make(top, layout):
        for path, what in layout.items():
            full = os.path.join(top, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if what == "korvex":
                shutil.copy2(args.korvex, full)
            elif what == "probe":
                shutil.copy2(args.probe, full)
            elif what == "decoy":
                with open(full, "w") as f:
                    f.write(DECOY)
                os.chmod(full, 0o755)
            elif what == "directory":
                os.makedirs(full)
            elif what == "file":
                open(full, "w").close()

    installed = {
        "bin/korvex": "korvex",
        f"libexec/korvex/{build}": "probe",
        f"bin/{build}": "decoy",
    }
    # (case, layout, the korvex to run, a move before the run (from, to), the outcome: "ran"
    # when the probe ran, else the path korvex says it cannot run)
    rows = [
        ("installed", installed, "bin/korvex", None, "ran"),
        ("the installed tree moved", installed, "moved/bin/korvex", ("", "moved"), "ran"),
        (
            "reached through a link",
            dict(installed, **{f"links/{build}": "decoy"}),
            "links/korvex",
            None,
            "ran",
        ),
        (
            "the build tree",
            {
                "build/bin/korvex": "korvex",
                f"build/bin/{build}": "probe",
                f"build/{build}": "decoy",
            },
            "build/bin/korvex",
            None,
            "ran",
        ),
        (
            "libexec/korvex is a file",
            {"bin/korvex": "korvex", f"bin/{build}": "probe", "libexec/korvex": "file"},
            "bin/korvex",
            None,
            "ran",
        ),
        (
            "libexec/korvex is empty",
            {"bin/korvex": "korvex", f"bin/{build}": "decoy", "libexec/korvex": "directory"},
            "bin/korvex",
            None,
            f"libexec/korvex/{build}",
        ),
    ]
    for number, (case, layout, program, move, outcome) in enumerate(rows):
        with t.subTest(row=case):
            top = os.path.join(work, str(number))
            make(top, layout)
            if case == "reached through a link":
                os.symlink(os.path.join(top, "bin", "korvex"), os.path.join(top, "links", "korvex"))
            if move is not None:
                staged = os.path.join(work, f"{number}-staged")
                os.rename(top, staged)
                os.makedirs(top)
                os.rename(staged, os.path.join(top, move[1]))
            answer = run([os.path.join(top, program), "--threads", "1"])
            lines = answer.stderr.splitlines()
            if outcome == "ran":
                t.check(
                    answer.returncode == 0 and probe_report(answer.stdout).get("program") == build,
                    f"{case}: {answer.returncode} {answer.stdout!r} {answer.stderr!r}",
                )
            else:
                said = (
                    f"korvex: cannot run {os.path.join(top, outcome)}: " "No such file or directory"
                )
                t.check(
                    answer.returncode == 127 and lines[-1:] == [said],
                    f"{case}: {answer.returncode} {answer.stderr!r}, not 127 {said!r}",
                )


# ---- completion ----

# Sources the script, then calls the function that `complete` registered for the command
# with the words of a command line whose last word is being completed.
COMPLETE = r"""
source "$1"
command=$2
shift 2
function=$(complete -p "$command" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "no completion function for $command" >&2; exit 3; }
COMP_WORDS=("$command" "$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
"$function"
printf '%s\n' "${COMPREPLY[@]}"
"""


def help_of(command):
    """A command's --help: its usage (the lines that go on from the first under its first
    word joined to it), the long options it lists and {long: short} of those with a short
    form."""
    answer = run(command + ["--help"], env=mpi_environment(clean_environment()))
    require(answer.returncode == 0, f"{command} --help: {answer.returncode} {answer.stderr!r}")
    lines = answer.stdout.splitlines()
    usage = lines[0]
    for line in lines[1:]:
        if not re.match(r" {7}\S", line):
            break
        usage += " " + line.strip()
    options = options_of(lines)
    return usage, sorted({long for _, long, _ in options}), {l: s for s, l, _ in options if s}


def test_completion(t, args):
    work = os.path.realpath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "records", "sub"))
    files = ["runs.jsonl", "run two.jsonl", "other.txt", "records/old.jsonl", "records/notes.txt"]
    for name in files:
        open(os.path.join(work, name), "w").close()

    def offered(command, *words):
        answer = subprocess.run(
            ["bash", "--norc", "-c", COMPLETE, "complete", args.script, command] + list(words),
            capture_output=True,
            text=True,
            cwd=work,
            timeout=60,
        )
        require(answer.returncode == 0, f"{command} {words}: {answer.returncode} {answer.stderr!r}")
        return sorted(line for line in answer.stdout.splitlines() if line)

    usage, korvex_options, korvex_shorts = help_of([args.korvex])
    builds = re.search(r"\[--build ([\w|]+)\]", usage).group(1).split("|")
    widths = re.search(r"\[--vector ([\w|]+)\]", usage).group(1).split("|")
    _, compare_options, compare_shorts = help_of([args.compare])
    t.check(
        "--results" in korvex_options and "--plot" in compare_options,
        f"options read from --help: {korvex_options} {compare_options}",
    )
    t.check(
        korvex_shorts.get("--threads") == "-t" and compare_shorts.get("--help") == "-h",
        f"short options read from --help: {korvex_shorts} {compare_shorts}",
    )
    r_files = sorted(["records", "run two.jsonl", "runs.jsonl"])
    # Each command line is offered the options it takes, not those korvex refuses there:
    # korvex ab's own only after "ab", the sweeps' only in a sweep (--sizes in a sweep of
    # sizes, which takes no --build or --array-size), --check-size and --verbose not in a
    # sweep, nor --check-size in korvex ab; the latency commands' own only there, and each
    # of them takes its few.
    ab_only = ["--a", "--a-env", "--a-wrap", "--b", "--b-env", "--b-wrap"]
    sweep_only = ["--csv", "--plot", "--sizes"]
    rounds_only = ["--check-size", "--verbose"]
    latency_only = ["--pages", "--pauses", "--processor", "--traffic"]
    t.check(
        set(ab_only + sweep_only + rounds_only + latency_only) <= set(korvex_options),
        f"the options of korvex's command lines in --help: {korvex_options}",
    )

    def korvex_taking(refused, shorts=False):
        """korvex's long options (and their short forms) but those refused."""
        longs = [o for o in korvex_options if o not in refused]
        return sorted(longs + [korvex_shorts[o] for o in longs if shorts and o in korvex_shorts])

    run_refuses = ab_only + sweep_only + latency_only
    threads_refuses = ab_only + rounds_only + latency_only + ["--sizes"]
    sizes_refuses = ab_only + rounds_only + latency_only + ["--build", "--array-size"]
    ab_refuses = sweep_only + latency_only + ["--check-size"]
    common = ["--csv", "--help", "--max-rounds", "--plot", "--results", "--rounds", "--version"]
    latency_options = sorted(common + ["--pages", "--processor", "--sizes"])
    loaded_options = sorted(common + latency_only + ["--stride", "--threads"])
    plain = korvex_taking(run_refuses)
    ab_options = korvex_taking(ab_refuses)
    compare_all = sorted(compare_options + list(compare_shorts.values()))
    # (command, words after it, what is offered)
    rows = [
        ("korvex", ["--"], plain),
        ("korvex", ["-"], korvex_taking(run_refuses, shorts=True)),
        ("korvex", ["--b"], ["--build"]),
        ("korvex", ["--threads", "2", "--"], plain),
        ("korvex", ["-t", "2", "-"], korvex_taking(run_refuses, shorts=True)),
        ("korvex", ["--build", ""], sorted(builds)),
        ("korvex", ["-b", ""], sorted(builds)),
        ("korvex", ["--build", "s"], [b for b in builds if b.startswith("s")]),
        # "--build=" as bash splits it at "=", and whole where "=" is no word break.
        ("korvex", ["--build", "=", ""], sorted(builds)),
        ("korvex", ["--build", "=", "omp"], sorted(b for b in builds if b.startswith("omp"))),
        ("korvex", ["--build=omp"], sorted("--build=" + b for b in builds if b.startswith("omp"))),
        ("korvex", ["--vector", ""], sorted(widths)),
        ("korvex", ["--vector", "avx"], sorted(w for w in widths if w.startswith("avx"))),
        ("korvex", ["--vector", "=", "w"], [w for w in widths if w.startswith("w")]),
        ("korvex", ["--vector", "f"], [w for w in widths if w.startswith("f")]),
        ("korvex", ["--vector=c"], ["--vector=" + w for w in widths if w.startswith("c")]),
        ("korvex", ["--results", "r"], r_files),
        ("korvex", ["--results", "=", "ru"], ["run two.jsonl", "runs.jsonl"]),
        ("korvex", ["--results=ru"], ["--results=run two.jsonl", "--results=runs.jsonl"]),
        ("korvex", ["--rounds", ""], ["auto"]),
        ("korvex", ["--rounds=a"], ["--rounds=auto"]),
        ("korvex", ["--max-rounds", ""], []),
        ("korvex", ["--threads", ""], []),
        ("korvex", ["--stride", "="], []),
        ("korvex", [""], ["ab", "latency", "loaded-latency", "sweep"]),
        ("korvex", ["sw"], ["sweep"]),
        ("korvex", ["l"], ["latency", "loaded-latency"]),
        ("korvex", ["ab", "--"], ab_options),
        ("korvex", ["ab", "-"], korvex_taking(ab_refuses, shorts=True)),
        ("korvex", ["ab", "--a", "", "--b"], ["--b", "--b-env", "--b-wrap", "--build"]),
        ("korvex", ["ab", "--a", ""], []),
        ("korvex", ["ab", "--b-wrap", "="], []),
        ("korvex", ["latency", "--"], latency_options),
        ("korvex", ["loaded-latency", "--"], loaded_options),
        ("korvex", ["latency", "--pages", ""], ["4k", "huge"]),
        ("korvex", ["loaded-latency", "--traffic", "t"], ["triad"]),
        ("korvex", ["loaded-latency", "--pauses", ""], []),
        ("korvex", ["latency", "--processor", "="], []),
        ("korvex", ["latency", "--csv", "r"], r_files),
        ("korvex", ["sweep", ""], ["sizes", "threads"]),
        ("korvex", ["sweep", "t"], ["threads"]),
        ("korvex", ["sweep", "sizes", "--"], korvex_taking(sizes_refuses)),
        ("korvex", ["sweep", "threads", "-"], korvex_taking(threads_refuses, shorts=True)),
        ("korvex", ["sweep", "threads", "--threads", "1-4", "--"], korvex_taking(threads_refuses)),
        ("korvex", ["sweep", "threads", "--build", ""], sorted(b for b in builds if b != "single")),
        ("korvex", ["sweep", "sizes", "-b", ""], ["omp64"]),
        # korvex sweep --help answers in the kind's place.
        ("korvex", ["sweep", "-"], ["--help", "--version", "-V", "-h"]),
        ("korvex", ["sweep", "sizes", "--plot", "r"], r_files),
        ("korvex", ["sweep", "threads", "--csv=ru"], ["--csv=run two.jsonl", "--csv=runs.jsonl"]),
        ("korvex", ["sweep", "sizes", "--sizes", ""], []),
        ("korvex", ["--threads", "2", ""], []),
        ("korvex-compare", ["--"], compare_options),
        ("korvex-compare", ["-"], compare_all),
        # Its files are records: every directory, and the files that end in .jsonl.
        ("korvex-compare", ["r"], r_files),
        ("korvex-compare", ["a.jsonl", ""], r_files),
        ("korvex-compare", ["a.jsonl", "o"], []),
        ("korvex-compare", ["records/"], ["records/old.jsonl", "records/sub"]),
        # The plot is a file of its own naming: any file.
        ("korvex-compare", ["--plot", "r"], r_files),
        ("korvex-compare", ["--plot", "o"], ["other.txt"]),
    ]
    if args.fleet:
        _, fleet_options, fleet_shorts = help_of([args.fleet])
        rows += [
            ("korvex-fleet", ["--"], fleet_options),
            ("korvex-fleet", ["-"], sorted(fleet_options + list(fleet_shorts.values()))),
            ("korvex-fleet", ["--phase-timeout", ""], []),
        ]
    for command, words, expected in rows:
        with t.subTest(row=f"{command} {words}"):
            t.check_equal(
                f"{command} {' '.join(repr(w) for w in words)}", offered(command, *words), expected
            )


# ---- the other commands' manual pages ----


def check_command_page(t, page, command):
    """A command's page against its --help, with the checks every page has."""
    if shutil.which("man") is None:
        t.skipTest("man is not installed: the manual page is not checked")
    run = subprocess.run(
        command + ["--help"],
        capture_output=True,
        text=True,
        env=mpi_environment(os.environ),
        timeout=120,
    )
    require(
        run.returncode == 0, f"{command} --help: exit status {run.returncode}, " f"{run.stderr!r}"
    )
    check_page(t, page, run.stdout)


def test_manual_page_korvex_compare(t, args):
    check_command_page(t, args.compare_page, [args.compare])


def test_manual_page_korvex_fleet(t, args):
    require(args.fleet, "no --fleet: korvex-fleet was not built")
    check_command_page(t, args.fleet_page, [args.fleet])


# ---- the Debian packages ----


def deb_path(out, component, version):
    return os.path.join(out, f"{PACKAGES[component]}_{version}_amd64.deb")


def debs(args):
    return {c: deb_path(args.out, c, args.version) for c in components(args)}


def test_deb_build(t, args):
    shutil.rmtree(args.out, ignore_errors=True)
    # Under umask 077, so that deb_contents, which wants every directory 755, finds one that
    # the packager's umask made.
    made = run(
        [args.cpack, "-G", "DEB", "--config", args.config, "-B", args.out],
        preexec_fn=lambda: os.umask(0o077),
    )
    require(
        made.returncode == 0,
        f"cpack -G DEB: {made.returncode} {made.stdout[-2000:]} " f"{made.stderr[-2000:]}",
    )
    for component, path in debs(args).items():
        t.check(os.path.isfile(path), f"no {path} ({sorted(os.listdir(args.out))})")


def deb_listing(path):
    """{path below /: (mode text, owner)} from dpkg-deb -c, directories ending in '/'."""
    listing = run(["dpkg-deb", "-c", path])
    require(listing.returncode == 0, f"dpkg-deb -c {path}: {listing.stderr!r}")
    entries = {}
    for line in listing.stdout.splitlines():
        mode, owner, _, _, _, name = line.split(None, 5)
        entries[name[len("./") :]] = (mode, owner)
    return entries


def control_field(path, name):
    answer = run(["dpkg-deb", "-f", path, name])
    return answer.stdout.strip()


def package_names(relation):
    """The package names of a Depends, Recommends or Suggests field."""
    return {
        re.split(r"[\s(:]", part.strip(), 1)[0]
        for part in re.split(r"[,|]", relation)
        if part.strip()
    }


# The libraries a 64-bit and a 32-bit program load (what g++-multilib links -m32 against).
LIBRARY_DIRECTORIES = {
    2: ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"],
    1: ["/usr/lib32", "/lib32"],
}


def library_package(name, elf_class):
    """The installed package that holds the shared library a program of that ELF class
    loads by that name, or None."""
    for directory in LIBRARY_DIRECTORIES[elf_class]:
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            continue
        for candidate in (path, os.path.realpath(path)):
            owner = run(["dpkg", "-S", candidate])
            if owner.returncode == 0:
                return owner.stdout.split(":", 1)[0].split(",")[0].strip()
    return None


def sorts_after(newer, older):
    """Whether dpkg (and so apt) takes the version newer for an upgrade of older."""
    return run(["dpkg", "--compare-versions", newer, "gt", older]).returncode == 0


def test_deb_contents(t, args):
    work = os.path.realpath(os.path.join(args.out, "contents"))
    for component, deb in debs(args).items():
        package = PACKAGES[component]
        with t.subTest(row=package):
            top = install(args.cmake, args.build, os.path.join(work, component), "/usr", component)
            tree = tree_files(top)
            t.check_equal(
                f"{package}: the component's files",
                sorted(tree),
                sorted(expected_files(args, [component])),
            )
            # The package: the tree under usr/ with Debian's changes, pages compressed
            # and a changelog beside the copyright.
            want = {}
            for path, mode in tree.items():
                name = "usr/" + path + (".gz" if path.startswith(PAGES) else "")
                want[name] = "-rwxr-xr-x" if mode & stat.S_IXUSR else "-rw-r--r--"
            want[f"usr/share/doc/{package}/changelog.gz"] = "-rw-r--r--"
            for name in list(want):
                parts = name.split("/")
                for n in range(1, len(parts)):
                    want["/".join(parts[:n]) + "/"] = "drwxr-xr-x"
            listing = deb_listing(deb)
            t.check_equal(f"{package}: dpkg-deb -c", sorted(listing), sorted(want))
            for name, (mode, owner) in sorted(listing.items()):
                t.check(
                    (mode, owner) == (want.get(name), "root/root"),
                    f"{package}: {name} {mode} {owner}, not {want.get(name)} root/root",
                )

            unpacked = os.path.join(work, f"{component}-unpacked")
            shutil.rmtree(unpacked, ignore_errors=True)
            require(run(["dpkg-deb", "-x", deb, unpacked]).returncode == 0, f"dpkg-deb -x {deb}")
            for path in tree:
                if path.startswith(PAGES):
                    with gzip.open(os.path.join(unpacked, "usr", path + ".gz"), "rb") as f:
                        t.check(
                            f.read() == open(os.path.join(top, path), "rb").read(),
                            f"{package}: {path}.gz is not the page",
                        )
                elif not path.startswith(("bin/", BUILDS_DIRECTORY)):
                    t.check(
                        same_bytes(os.path.join(unpacked, "usr", path), os.path.join(top, path)),
                        f"{package}: {path} differs from the install tree's",
                    )
            changelog = os.path.join(unpacked, f"usr/share/doc/{package}/changelog.gz")
            with open(changelog, "rb") as f:
                header = f.read(8)
            t.check(header[4:8] == b"\0\0\0\0", f"{package}: changelog.gz holds a time stamp")
            with gzip.open(changelog, "rt") as f:
                first = f.readline().strip()
            t.check_equal(
                f"{package}: the changelog's first line",
                first,
                f"korvex ({args.debian_version}) unstable; urgency=medium",
            )
            with gzip.open(changelog, "rt") as f:
                versions = re.findall(r"^korvex \(([^)]+)\)", f.read(), re.M)
            # Each entry's version after the one below it, the oldest 5.8: apt upgrades
            # every older package to this one.
            for newer, older in zip(versions, versions[1:]):
                t.check(
                    sorts_after(newer, older),
                    f"{package}: the changelog's {newer} does not sort after {older}",
                )
            t.check(
                versions[-1:] == ["5.8"] and sorts_after(args.debian_version, "5.8"),
                f"{package}: the changelog's versions {versions}: {args.debian_version} "
                "must sort after the 5.8 of the first packages",
            )

            fields = {
                name: control_field(deb, name)
                for name in (
                    "Package",
                    "Version",
                    "Architecture",
                    "Depends",
                    "Recommends",
                    "Suggests",
                    "Homepage",
                    "Maintainer",
                    "Description",
                )
            }
            t.check_equal(
                f"{package}: the control fields",
                {k: fields[k] for k in ("Package", "Version", "Architecture")},
                {"Package": package, "Version": args.debian_version, "Architecture": "amd64"},
            )
            t.check(
                fields["Maintainer"] and "\n" in fields["Description"],
                f"{package}: Maintainer {fields['Maintainer']!r}, Description "
                f"{fields['Description']!r}",
            )
            depends = package_names(fields["Depends"])
            # What a Debian maintainer would choose (docs/install.md): nothing recommended,
            # which apt would install by default; what serves one option or another
            # package's command is suggested. No Homepage: the project has none yet.
            relations = {
                "Recommends": package_names(fields["Recommends"]),
                "Suggests": package_names(fields["Suggests"]),
                "Homepage": fields["Homepage"],
            }
            t.check_equal(
                f"{package}: Recommends, Suggests, Homepage",
                relations,
                {
                    "Recommends": set(),
                    "Suggests": {"korvex": {"python3-matplotlib"}, "fleet": {"korvex"}}[component],
                    "Homepage": "",
                },
            )
            # Every library a program of the package loads comes from a package it
            # depends on.
            for path in (p for p in tree if p.startswith(("bin/", BUILDS_DIRECTORY))):
                program = os.path.join(unpacked, "usr", path)
                with open(program, "rb") as f:
                    head = f.read(5)
                if head[:4] != b"\x7fELF":
                    continue
                dynamic = run(["objdump", "-p", program])
                for library in re.findall(r"^\s*NEEDED\s+(\S+)", dynamic.stdout, re.M):
                    owner = library_package(library, head[4])
                    t.check(
                        owner is not None and owner in depends,
                        f"{package}: {path} loads {library} ({owner}), which Depends "
                        f"({fields['Depends']}) does not name",
                    )
            if component == "korvex":
                t.check(
                    "python3" in depends and "python3-matplotlib" not in depends,
                    f"korvex: Depends {fields['Depends']!r}: python3 needed, matplotlib not",
                )
                t.check(
                    not any("mpi" in name for name in depends),
                    f"korvex depends on MPI: {fields['Depends']!r}",
                )
            else:
                t.check(
                    "openmpi-bin" in depends,
                    f"korvex-fleet: Depends {fields['Depends']!r} without openmpi-bin "
                    "(its orted starts every rank, also one without mpirun)",
                )


def test_deb_lintian(t, args):
    if shutil.which("lintian") is None:
        t.skipTest("lintian is not installed (scripts/install-deps.sh native)")
    packages = sorted(glob.glob(os.path.join(args.out, "*.deb")))
    require(packages, f"no packages in {args.out}")
    verdict = run(["lintian", "--fail-on", "error,warning"] + packages)
    print(verdict.stdout, end="")
    tags = [line for line in verdict.stdout.splitlines() if line.startswith(("E: ", "W: "))]
    t.check(
        verdict.returncode == 0 and tags == [],
        f"lintian: exit status {verdict.returncode}, {tags} {verdict.stderr[-1000:]!r}",
    )


# ---- the release ----


def ar_members(path):
    """{name: (mtime, data)} of an ar archive (a Debian package)."""
    with open(path, "rb") as f:
        data = f.read()
    require(data.startswith(b"!<arch>\n"), f"{path} is not an ar archive")
    members, at = {}, 8
    while at + 60 <= len(data):
        header = data[at : at + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58].decode().strip())
        members[name] = (int(header[16:28].decode().strip()), data[at + 60 : at + 60 + size])
        at += 60 + size + (size % 2)
    return members


def gzip_time(data):
    """The MTIME of a gzip header."""
    return int.from_bytes(data[4:8], "little")


def zip_times(info):
    """An entry's DOS time and the modification time of its extended-time field, if any."""
    unix, extra = None, info.extra
    while len(extra) >= 4:
        kind, size = int.from_bytes(extra[:2], "little"), int.from_bytes(extra[2:4], "little")
        if kind == 0x5455 and size >= 5 and extra[4] & 1:
            unix = int.from_bytes(extra[5:9], "little")
        extra = extra[4 + size :]
    return info.date_time, unix


def release_findings(out, epoch):
    """Every time stamp of the release in out that is not the commit's date."""
    findings = []
    dos = time.localtime(epoch - epoch % 2)[:6]  # DOS times count two seconds, local time
    for name in sorted(os.listdir(out)):
        path = os.path.join(out, name)
        if name.endswith(".zip") and "korvex-0.9" not in name:
            with zipfile.ZipFile(path) as z:
                for info in z.infolist():
                    stamps = zip_times(info)
                    if stamps[0] != dos or stamps[1] not in (None, epoch):
                        findings.append(f"{name}: {info.filename} {stamps}")
        elif name.endswith(".deb"):
            for member, (mtime, data) in ar_members(path).items():
                if mtime != epoch:
                    findings.append(f"{name}: ar member {member} {mtime}")
                if member.endswith(".gz"):
                    if gzip_time(data) not in (0, epoch):
                        findings.append(f"{name}: {member}'s gzip header {gzip_time(data)}")
                    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                        for entry in tar.getmembers():
                            if entry.mtime != epoch:
                                findings.append(f"{name}: {member} {entry.name} {entry.mtime}")
                            if entry.isfile() and entry.name.endswith(".gz"):
                                inner = tar.extractfile(entry).read()
                                if gzip_time(inner) not in (0, epoch):
                                    findings.append(f"{name}: {entry.name}'s gzip header")
    return findings


def test_release(t, args):
    for tool in ("i686-w64-mingw32-g++-posix", "x86_64-w64-mingw32-g++-posix", "lintian"):
        if shutil.which(tool) is None:
            t.skipTest(f"{tool} is not installed (scripts/install-deps.sh all)")
    work = os.path.realpath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    epoch = int(run(["git", "-C", ROOT, "log", "-1", "--format=%ct"]).stdout)
    version = args.version
    made = {f"korvex-{version}-windows.zip", f"korvex_{version}_amd64.deb", "SHA256SUMS"}
    if args.fleet:
        made.add(f"korvex-fleet_{version}_amd64.deb")
    # An older release's zip (a glob of the zips found it too) and the user's own file.
    before = {"korvex-0.9-windows.zip": b"PK\x05\x06" + bytes(18), "notes.txt": b"mine\n"}
    outs = []
    for number, umask in ((1, 0o022), (2, 0o077)):
        out = os.path.join(work, f"out{number}")
        scratch = os.path.join(work, f"tmp{number}")
        os.makedirs(out)
        os.makedirs(scratch)
        for name, data in before.items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
        answer = subprocess.run(
            ["bash", os.path.join(ROOT, "scripts", "make-release.sh"), out],
            capture_output=True,
            text=True,
            timeout=1800,
            env=dict(os.environ, TMPDIR=scratch),
            preexec_fn=lambda umask=umask: os.umask(umask),
        )
        label = f"make-release.sh {out} (umask {umask:03o})"
        require(
            answer.returncode == 0 and "Traceback" not in answer.stdout + answer.stderr,
            f"{label}: {answer.returncode} {answer.stdout[-1500:]} {answer.stderr[-1500:]}",
        )
        t.check_equal(
            f"{label}: its directory", sorted(os.listdir(out)), sorted(made | set(before))
        )
        for name, data in before.items():
            with open(os.path.join(out, name), "rb") as f:
                t.check(f.read() == data, f"{label}: {name} was changed")
        # (lintian leaves files of its own there)
        t.check_equal(
            f"{label}: the build trees left in TMPDIR",
            [n for n in os.listdir(scratch) if n.startswith("korvex-release.")],
            [],
        )
        check = subprocess.run(
            ["sha256sum", "-c", "SHA256SUMS"], cwd=out, capture_output=True, text=True
        )
        t.check_equal(
            f"{label}: sha256sum -c SHA256SUMS",
            sorted(check.stdout.splitlines()),
            sorted(f"{name}: OK" for name in made - {"SHA256SUMS"}),
        )
        t.check_equal(f"{label}: time stamps not the commit's", release_findings(out, epoch), [])
        outs.append(out)
    for name in sorted(made):
        t.check(
            same_bytes(os.path.join(outs[0], name), os.path.join(outs[1], name)),
            f"{name} differs between the two runs of one commit",
        )


def dpkg_status(package):
    """The package's status as dpkg knows it, None when dpkg does not know it."""
    answer = run(["dpkg-query", "-W", "-f=${db:Status-Status}", package])
    return answer.stdout.strip() if answer.returncode == 0 else None


# ---- a fresh minimal Debian root ----


def apt_archives():
    """[(URI, suites, components)] of the deb entries of this machine's apt sources, one-line
    (.list) and deb822 (.sources) alike."""
    found = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            continue
        if path.endswith(".sources"):
            for stanza in re.split(r"\n\s*\n", text):
                fields = {}
                for line in stanza.splitlines():
                    if line.startswith("#") or ":" not in line or line[:1].isspace():
                        continue
                    name, value = line.split(":", 1)
                    fields[name.strip().lower()] = value.split()
                if "deb" in fields.get("types", []) and fields.get("enabled") != ["no"]:
                    for uri in fields.get("uris", []):
                        found.append((uri, fields.get("suites", []), fields.get("components", [])))
        elif path.endswith(".list") or path == "/etc/apt/sources.list":
            for line in text.splitlines():
                words = re.sub(r"\[[^\]]*\]", " ", line.split("#", 1)[0]).split()
                if len(words) >= 4 and words[0] == "deb":
                    found.append((words[1], [words[2]], words[3:]))
    return found


def debian_release():
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    return None


# What the root's files are compared without: the kernel's, and apt's and dpkg's own records
# and caches, which an install and a purge change by design.
STATE = ("proc", "sys", "dev", "run", "tmp", "var/cache", "var/lib/apt", "var/lib/dpkg", "var/log")


def root_files(root):
    """{path below the root: its kind and mode} but the state above."""
    found = {}
    for directory, names, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        if relative != "." and relative.split(os.sep)[0] in ("proc", "sys", "dev", "run", "tmp"):
            names[:] = []
            continue
        for name in names + files:
            path = os.path.normpath(os.path.join(relative, name))
            if any(path == s or path.startswith(s + "/") for s in STATE):
                continue
            info = os.lstat(os.path.join(directory, name))
            found[path] = stat.filemode(info.st_mode)
    return found


# Runs a command in the root: a mount namespace of its own gets a proc, a sysfs and a
# tmpfs for /dev/shm there (Open MPI's shared memory), which end with it; nothing of the
# machine is bound in.
IN_ROOT = r"""
root=$1; shift
mount -t proc proc "$root/proc" && mount -t sysfs sysfs "$root/sys" &&
  mkdir -p "$root/dev/shm" && mount -t tmpfs tmpfs "$root/dev/shm" &&
  exec chroot "$root" "$@"
"""


def in_root(root, command, env=None, timeout=900):
    base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": "/root"}
    return subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c", IN_ROOT, "in_root", root]
        + command,
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(base, **(env or {})),
    )


def mounts_below(root):
    with open("/proc/self/mountinfo") as f:
        return [line.split()[4] for line in f if line.split()[4].startswith(root + "/")]


def stand_in_5_8(work):
    """A korvex of version 5.8, as the packages before the releases had their own were
    numbered: one file, its copyright."""
    tree = os.path.join(work, "korvex-5.8")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr/share/doc/korvex"))
    shutil.copyfile(
        os.path.join(ROOT, "LICENSE"), os.path.join(tree, "usr/share/doc/korvex/copyright")
    )
    with open(os.path.join(tree, "DEBIAN/control"), "w") as f:
        f.write(
            "Package: korvex\nVersion: 5.8\nArchitecture: amd64\n"
            "Maintainer: KORVEX developers <korvex@example.org>\n"
            "Description: memory-bandwidth benchmark (a stand-in of 5.8)\n"
        )
    deb = os.path.join(work, "korvex_5.8_amd64.deb")
    made = run(["dpkg-deb", "--root-owner-group", "-b", tree, deb])
    require(made.returncode == 0, f"dpkg-deb -b: {made.stderr!r}")
    return deb


def test_deb_fresh_root(t, args):
    if os.geteuid() != 0:
        t.skipTest("not root: debootstrap, chroot and apt-get need root")
    for tool in ("debootstrap", "unshare", "chroot"):
        if shutil.which(tool) is None:
            t.skipTest(f"no {tool} here (scripts/install-deps.sh native installs debootstrap)")
    release = debian_release()
    archives = [
        uri
        for uri, suites, components in apt_archives()
        if release in suites and "main" in components and uri.startswith(("http:", "https:"))
    ]
    if release is None or not archives:
        t.skipTest(f"no Debian archive of {release} among apt's sources")
    work = os.path.realpath(args.work)
    root = os.path.join(work, "root")
    if os.path.isdir(work):
        require(mounts_below(work) == [], f"mounts left below {work}: {mounts_below(work)}")
        shutil.rmtree(work)
    os.makedirs(work)
    made = run(
        ["debootstrap", "--variant=minbase", release, root, archives[0]],
        env=dict(os.environ, LANG="C.UTF-8"),
    )
    if made.returncode != 0:
        t.skipTest(
            f"debootstrap --variant=minbase {release} from {archives[0]} failed "
            f"({made.returncode}): {(made.stdout + made.stderr)[-800:]!r}"
        )
    try:
        shutil.copyfile("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
        incoming = os.path.join(root, "debs")
        os.makedirs(incoming)
        for path in [stand_in_5_8(work)] + list(debs(args).values()):
            shutil.copy(path, incoming)
        names = [PACKAGES[c] for c in components(args)]
        apt = ["apt-get", "-q", "-y", "-o", "Dpkg::Use-Pty=0"]
        quiet = {"DEBIAN_FRONTEND": "noninteractive"}
        updated = in_root(root, apt + ["update"], quiet)
        require(updated.returncode == 0, f"apt-get update: {updated.stderr[-800:]!r}")
        listed = in_root(root, ["dpkg-query", "-W", "-f", "${Package}\n"])
        packages_before = sorted(listed.stdout.split())

        old = in_root(root, apt + ["install", "/debs/korvex_5.8_amd64.deb"], quiet)
        require(old.returncode == 0, f"apt-get install the 5.8: {old.stdout[-800:]!r}")
        new = [f"/debs/{os.path.basename(p)}" for p in debs(args).values()]
        installed = in_root(root, apt + ["install"] + new, quiet)
        print(installed.stdout)
        require(
            installed.returncode == 0,
            f"apt-get install {new}: {installed.stdout[-2000:]} {installed.stderr[-1000:]}",
        )
        t.check(
            f"Unpacking korvex ({args.debian_version}) over (5.8)" in installed.stdout,
            f"apt-get did not upgrade the 5.8: {installed.stdout[-1500:]!r}",
        )
        shown = in_root(root, ["dpkg-query", "-W", "-f", "${Package} ${Version}\n"] + names)
        t.check_equal(
            "the packages installed",
            sorted(shown.stdout.splitlines()),
            sorted(f"{n} {args.debian_version}" for n in names),
        )
        matplotlib = in_root(
            root, ["dpkg-query", "-W", "-f=${db:Status-Status}", "python3-matplotlib"]
        )
        t.check(
            matplotlib.stdout.strip() in ("", "not-installed"),
            f"python3-matplotlib, only suggested, is {matplotlib.stdout.strip()!r}",
        )

        # Each command once, as a user runs it; they leave nothing outside /tmp.
        installed_files = root_files(root)
        env = {"OMP_NUM_THREADS": "1"}
        korvex = ["korvex", "--threads", "1", "--build", "omp32", "--results", "/tmp/a.jsonl"]
        commands = [
            (korvex, env, "Solution Validates"),
            (["cp", "/tmp/a.jsonl", "/tmp/b.jsonl"], env, ""),
            (["korvex-compare", "/tmp/a.jsonl", "/tmp/b.jsonl"], env, "korvex5.8_omp-32"),
        ]
        if args.fleet:
            commands.append((["korvex-fleet"], mpi_environment(env), "Solution Validates"))
        for command, env, said in commands:
            ran = in_root(root, command, env)
            t.check(
                ran.returncode == 0 and said in ran.stdout,
                f"{' '.join(command)} in the root: {ran.returncode} {ran.stdout[-800:]!r} "
                f"{ran.stderr[-800:]!r}",
            )
        ran_files = root_files(root)
        t.check_equal(
            "files the commands made or removed",
            sorted(set(ran_files) ^ set(installed_files)),
            [],
        )

        # The purge takes the packages' files and nothing else; a directory of theirs stays
        # only where a package still installed owns it too.
        purged = in_root(root, apt + ["purge"] + names, quiet)
        t.check(purged.returncode == 0, f"apt-get purge: {purged.stdout[-1000:]!r}")
        for name in names:
            status = in_root(root, ["dpkg-query", "-W", "-f=${db:Status-Status}", name])
            t.check_equal(f"{name}'s status after the purge", status.stdout.strip(), "")
        ours = set()
        for deb in debs(args).values():
            ours.update(os.path.normpath(p) for p in deb_listing(deb) if p.strip("/"))
        purged_files = root_files(root)
        left = []
        for path in sorted(ours & set(purged_files)):
            shared = (
                purged_files[path].startswith("d")
                and in_root(root, ["dpkg-query", "-S", "/" + path]).returncode == 0
            )
            if not shared:
                left.append(path)
        t.check_equal("the packages' files left after the purge", left, [])
        t.check_equal(
            "other files gone with the purge",
            sorted(set(ran_files) - ours - set(purged_files)),
            [],
        )
        t.check_equal(
            "dpkg's files of the packages",
            glob.glob(os.path.join(root, "var/lib/dpkg/info/korvex*")),
            [],
        )

        # What they brought goes with autoremove, but what apt keeps by its own rule: a
        # package that one of the root's recommends (apt recommends ca-certificates, which
        # a dependency's Recommends brought along).
        removed = in_root(root, apt + ["autoremove", "--purge"], quiet)
        t.check(removed.returncode == 0, f"apt-get autoremove: {removed.stdout[-1000:]!r}")
        listed = in_root(root, ["dpkg-query", "-W", "-f", "${Package}\n"])
        kept = sorted(set(listed.stdout.split()) - set(packages_before))
        print(f"kept by apt after the purge and autoremove: {kept}")
        t.check_equal(
            "packages of the root gone",
            sorted(set(packages_before) - set(listed.stdout.split())),
            [],
        )
        t.check_equal("ours kept", [n for n in kept if n.startswith("korvex")], [])
        more = in_root(root, ["apt-get", "-s", "autoremove", "--purge"], quiet)
        t.check_equal(
            "what autoremove would still remove",
            [line for line in more.stdout.splitlines() if line.startswith("Purg ")],
            [],
        )
    finally:
        left = mounts_below(work)
        if left:
            t.fail(f"mounts left below {work}, which is kept: {left}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def test_deb_apt(t, args):
    if os.geteuid() != 0:
        t.skipTest("not root: packages are installed only on a test machine, as root")
    if shutil.which("apt-get") is None:
        t.skipTest("no apt-get here")
    packages = sorted(glob.glob(os.path.join(os.path.realpath(args.out), "*.deb")))
    require(packages, f"no packages in {args.out}")
    names = [os.path.basename(p).split("_")[0] for p in packages]
    for name in names:
        status = dpkg_status(name)
        if status not in (None, "not-installed"):
            t.skipTest(f"{name} is on this machine already ({status}): it is left as it is")
    for command in ("korvex", "korvex-compare", "korvex-fleet"):
        if shutil.which(command):
            t.skipTest(f"a {command} is on PATH already ({shutil.which(command)})")
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-q", "-y", "--no-install-recommends"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    plan = run(apt + ["-s", "install"] + packages, env=env)
    require(plan.returncode == 0, f"apt-get -s install: {plan.returncode} {plan.stderr!r}")
    others = sorted(
        {
            line.split()[1]
            for line in plan.stdout.splitlines()
            if line.startswith(("Inst ", "Remv ")) and line.split()[1] not in names
        }
    )
    if others:
        t.skipTest(
            f"apt-get would also install or remove {', '.join(others)}: the machine "
            "would not be left as it was"
        )

    paths = set()
    for package in packages:
        paths.update("/" + name.rstrip("/") for name in deb_listing(package))
    there_before = sorted(path for path in paths if os.path.lexists(path))
    try:
        installed = run(apt + ["install"] + packages, env=env)
        require(
            installed.returncode == 0,
            f"apt-get install: {installed.returncode} {installed.stdout[-2000:]} "
            f"{installed.stderr[-2000:]}",
        )
        t.check_equal("korvex on PATH", shutil.which("korvex"), "/usr/bin/korvex")
        version = run(["korvex", "--version"])
        t.check(
            (version.returncode, version.stdout) == (0, f"korvex {args.version}\n"),
            f"korvex --version from PATH: {version.returncode} {version.stdout!r} "
            f"{version.stderr!r}",
        )
        for page in ["korvex", "korvex-compare"] + (
            ["korvex-fleet"] if "korvex-fleet" in names else []
        ):
            found = run(["man", "-w", page])
            t.check_equal(
                f"man -w {page}", found.stdout.strip(), f"/usr/share/man/man1/{page}.1.gz"
            )
    finally:
        purged = run(apt + ["purge"] + names, env=env)
        t.check(
            purged.returncode == 0,
            f"apt-get purge: {purged.returncode} "
            f"{purged.stdout[-2000:]} {purged.stderr[-2000:]}",
        )
    for name in names:
        t.check_equal(f"{name}'s status after the purge", dpkg_status(name), None)
    # Of the packages' files and directories only those there before (/usr, /usr/bin, ...)
    # are there, and dpkg keeps nothing of them.
    t.check_equal(
        "the packages' paths there after the purge",
        sorted(path for path in paths if os.path.lexists(path)),
        there_before,
    )
    t.check_equal("dpkg's files of the packages", glob.glob("/var/lib/dpkg/info/korvex*"), [])


def main():
    parser = argparse.ArgumentParser()
    # Paths stay right in the cases that run in a directory of their own.
    path = os.path.abspath
    for name, kind in (
        ("cmake", str),
        ("build", path),
        ("work", path),
        ("version", str),
        ("debian-version", str),
        ("korvex", path),
        ("probe", path),
        ("script", path),
        ("compare", path),
        ("compare-page", str),
        ("fleet-page", str),
        ("cpack", str),
        ("config", path),
        ("out", path),
    ):
        parser.add_argument("--" + name, type=kind, required=True)
    parser.add_argument("--builds", nargs="+", required=True)
    parser.add_argument("--fleet", type=path, help="korvex-fleet, where it was built")
    return run_case_driver(CaseTest, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
