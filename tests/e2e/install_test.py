#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of the install tree, the completion, the manual pages and the Debian packages.

  install_test.py --list
  install_test.py CASE --cmake CMAKE --build DIR --work DIR --version V --builds NAME...
                  --korvex K --probe P --script completion.bash --compare korvex-compare
                  --compare-page PAGE --fleet-page PAGE --cpack CPACK --config FILE --out DIR
                  [--fleet PROGRAM]

The cases, the functions test_<case> below:
  tree
      cmake --install into a scratch DESTDIR under a prefix of the test's own: exactly the
      tree's files, with their modes and contents; from there korvex and korvex-compare
      give their version, korvex-compare and korvex-fleet their help, and korvex runs a
      build with --threads 1.
  builds_directory
      Where korvex finds the builds, in a table of layouts: installed, moved elsewhere,
      reached through a link, the build tree, and directories that are not what they seem.
  completion
      The completion script, sourced in bash, offers for each command the options its
      --help lists, the builds of korvex's usage line after --build, and file names where
      a file goes.
  manual_page_korvex_compare, manual_page_korvex_fleet
      The checks every page has, for these commands' pages: man --warnings, the options
      and the synopsis against the command's --help. Skipped (77) where man is not
      installed.
  deb_build
      cpack -G DEB makes korvex_V_amd64.deb (and korvex-fleet_V_amd64.deb) in --out.
  deb_contents
      Each package holds its component's install tree under /usr and nothing else (its
      pages compressed, a changelog added), and depends on the package of every library
      its programs link.
  deb_lintian
      Lintian finds no error and no warning.
  deb_apt
      As root, apt-get installs the packages, korvex and the pages are found from PATH and
      MANPATH, and purging them leaves nothing behind. Skipped (77) where that cannot leave
      the machine as it was: not root, no apt-get, a package or a korvex there already,
      or dependencies apt-get would have to install.
"""
import argparse
import glob
import gzip
import json
import os
import re
import shutil
import stat
import subprocess
import sys

from cli_test import check_page, clean_environment, options_of, probe_report  # noqa: E402
from e2e_support import CaseTest, mpi_environment, require, run_case_driver  # noqa: E402

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PREFIX = "/opt/korvex-test"  # the tree's prefix, not the one configured: a relocated install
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
        PAGES + "korvex.1": "cli/korvex.1",
        PAGES + "korvex-compare.1": "cli/korvex-compare.1",
        COMPLETIONS + "korvex": "cli/completion.bash",
        COMPLETIONS + "korvex-compare": "cli/completion.bash",
        "share/doc/korvex/README.md": "README.md",
        "share/doc/korvex/docs/benchmark.md": "docs/benchmark.md",
        "share/doc/korvex/docs/fleet.md": "docs/fleet.md",
        "share/doc/korvex/docs/install.md": "docs/install.md",
        "share/doc/korvex/docs/internals.md": "docs/internals.md",
        "share/doc/korvex/docs/korvex.md": "docs/korvex.md",
        "share/doc/korvex/docs/latency.png": "docs/latency.png",
        "share/doc/korvex/docs/loaded-latency.png": "docs/loaded-latency.png",
        "share/doc/korvex/docs/results-record.md": "docs/results-record.md",
        "share/doc/korvex/docs/sweep-sizes.png": "docs/sweep-sizes.png",
        "share/doc/korvex/docs/windows.md": "docs/windows.md",
        "share/doc/korvex/copyright": "LICENSE",
    },
    "fleet": {
        "bin/korvex-fleet": None,
        PAGES + "korvex-fleet.1": "fleet/korvex-fleet.1",
        COMPLETIONS + "korvex-fleet": "cli/completion.bash",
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


def install(cmake, build, destdir, prefix, component=None):
    shutil.rmtree(destdir, ignore_errors=True)
    command = [cmake, "--install", build, "--prefix", prefix]
    if component:
        command += ["--component", component]
    run = subprocess.run(
        command, capture_output=True, text=True, timeout=300, env=dict(os.environ, DESTDIR=destdir)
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
        if source is not None:
            t.check(
                same_bytes(os.path.join(top, path), os.path.join(ROOT, source)),
                f"{path} is not a copy of {source}",
            )

    bin_dir = os.path.join(top, "bin")
    korvex = os.path.join(bin_dir, "korvex")
    compare = os.path.join(bin_dir, "korvex-compare")
    for command, expected in (
        ([korvex, "--version"], f"korvex {args.version}\n"),
        ([compare, "--version"], f"korvex-compare {args.version}\n"),
    ):
        answer = run(command)
        t.check(
            (answer.returncode, answer.stdout, answer.stderr) == (0, expected, ""),
            f"{' '.join(command)}: {answer.returncode} {answer.stdout!r} {answer.stderr!r}, "
            f"not {expected!r}",
        )
    helps = [([compare, "--help"], "usage: korvex-compare ", clean_environment())]
    if args.fleet:
        helps.append(
            (
                [os.path.join(bin_dir, "korvex-fleet"), "--help"],
                "Usage: korvex-fleet ",
                mpi_environment(clean_environment()),
            )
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
    """A command's --help: its usage line and the long options it lists."""
    answer = run(command + ["--help"], env=mpi_environment(clean_environment()))
    require(answer.returncode == 0, f"{command} --help: {answer.returncode} {answer.stderr!r}")
    lines = answer.stdout.splitlines()
    return lines[0], sorted({long for _, long, _ in options_of(lines)})


def test_completion(t, args):
    work = os.path.realpath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "records"))
    files = ["runs.jsonl", "run two.jsonl", "other.txt"]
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

    usage, korvex_options = help_of([args.korvex])
    builds = re.search(r"\[--build ([\w|]+)\]", usage).group(1).split("|")
    widths = re.search(r"\[--vector ([\w|]+)\]", usage).group(1).split("|")
    compare_options = help_of([args.compare])[1]
    t.check(
        "--results" in korvex_options and "--plot" in compare_options,
        f"options read from --help: {korvex_options} {compare_options}",
    )
    r_files = sorted(["records", "run two.jsonl", "runs.jsonl"])
    # (command, words after it, what is offered)
    rows = [
        ("korvex", ["--"], korvex_options),
        ("korvex", ["-"], korvex_options),
        ("korvex", ["--b"], ["--build"]),
        ("korvex", ["--threads", "2", "--"], korvex_options),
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
        ("korvex", ["--vector=c"], ["--vector=" + w for w in widths if w.startswith("c")]),
        ("korvex", ["--results", "r"], r_files),
        ("korvex", ["--results", "=", "ru"], ["run two.jsonl", "runs.jsonl"]),
        ("korvex", ["--results=ru"], ["--results=run two.jsonl", "--results=runs.jsonl"]),
        ("korvex", ["--rounds", ""], ["auto"]),
        ("korvex", ["--rounds=a"], ["--rounds=auto"]),
        ("korvex", ["--max-rounds", ""], []),
        ("korvex", ["--threads", ""], []),
        ("korvex", ["--stride", "="], []),
        ("korvex", [""], ["latency", "loaded-latency", "sweep"]),
        ("korvex", ["sw"], ["sweep"]),
        ("korvex", ["l"], ["latency", "loaded-latency"]),
        ("korvex", ["latency", "--pages", ""], ["4k", "huge"]),
        ("korvex", ["loaded-latency", "--traffic", "t"], ["triad"]),
        ("korvex", ["loaded-latency", "--pauses", ""], []),
        ("korvex", ["latency", "--processor", "="], []),
        ("korvex", ["latency", "--csv", "r"], r_files),
        ("korvex", ["sweep", ""], ["sizes", "threads"]),
        ("korvex", ["sweep", "t"], ["threads"]),
        ("korvex", ["sweep", "sizes", "--"], korvex_options),
        ("korvex", ["sweep", "sizes", "--plot", "r"], r_files),
        ("korvex", ["sweep", "threads", "--csv=ru"], ["--csv=run two.jsonl", "--csv=runs.jsonl"]),
        ("korvex", ["sweep", "sizes", "--sizes", ""], []),
        ("korvex", ["--threads", "2", ""], []),
        ("korvex-compare", ["--"], compare_options),
        ("korvex-compare", ["r"], r_files),
        ("korvex-compare", ["a.jsonl", "o"], ["other.txt"]),
        ("korvex-compare", ["--plot", "r"], r_files),
    ]
    if args.fleet:
        fleet_options = help_of([args.fleet])[1]
        rows += [
            ("korvex-fleet", ["--"], fleet_options),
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
    made = run([args.cpack, "-G", "DEB", "--config", args.config, "-B", args.out])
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
    """The package names of a Depends or Recommends field."""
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
                f"korvex ({args.version}) unstable; urgency=medium",
            )

            fields = {
                name: control_field(deb, name)
                for name in (
                    "Package",
                    "Version",
                    "Architecture",
                    "Depends",
                    "Recommends",
                    "Maintainer",
                    "Description",
                )
            }
            t.check_equal(
                f"{package}: the control fields",
                {k: fields[k] for k in ("Package", "Version", "Architecture")},
                {"Package": package, "Version": args.version, "Architecture": "amd64"},
            )
            t.check(
                fields["Maintainer"] and "\n" in fields["Description"],
                f"{package}: Maintainer {fields['Maintainer']!r}, Description "
                f"{fields['Description']!r}",
            )
            depends = package_names(fields["Depends"])
            recommends = package_names(fields["Recommends"])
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
                    "python3" in depends
                    and "python3-matplotlib" in recommends
                    and "python3-matplotlib" not in depends,
                    f"korvex: Depends {fields['Depends']!r}, Recommends "
                    f"{fields['Recommends']!r}: python3 needed, matplotlib recommended",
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


def dpkg_status(package):
    """The package's status as dpkg knows it, None when dpkg does not know it."""
    answer = run(["dpkg-query", "-W", "-f=${db:Status-Status}", package])
    return answer.stdout.strip() if answer.returncode == 0 else None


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
