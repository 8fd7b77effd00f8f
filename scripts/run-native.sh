#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the native benchmark and the korvex command, and runs the benchmark through it.
# Without options that is the main job: the 64-bit team build with one thread per processor
# this process may use, each bound to its own processor (stride 1). Options are korvex's
# (korvex --help), e.g. scripts/run-native.sh --threads 4 --stride 2.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat <<TEXT
Usage: scripts/run-native.sh [KORVEX OPTION]...
Installs what the native build needs (scripts/install-deps.sh native), builds
the benchmark and korvex with the linux preset, and runs build/linux/bin/korvex
with the options given, in the caller's directory (so a relative --results FILE
is taken from there). Without options: the 64-bit team build with one bound
thread per processor this process may use.

korvex's options (man cli/korvex.1, or korvex --help once built):
  korvex [--threads N] [--stride S] [--build omp64|omp32|single]
         [--vector classic|avx2|avx512|widest|fastest] [--array-size N]
         [--rounds N|auto] [--max-rounds M] [--check-size] [--verbose]
         [--quiet] [--results FILE] [--help] [--version]
TEXT
}

# A request for help is answered before anything is installed or built.
for argument in "$@"; do
  case "$argument" in
    --) break ;;
    -h | --help) usage; exit 0 ;;
  esac
done

# The build runs in the repository; korvex runs where the caller is.
(
  cd "$root"
  bash scripts/install-deps.sh native
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target korvex korvex_omp64 korvex_omp64_sized korvex_omp32 \
    korvex_single32
)
exec "$root/build/linux/bin/korvex" "$@"
