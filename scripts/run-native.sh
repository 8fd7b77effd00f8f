#!/usr/bin/env bash
# Builds the native benchmark and the korvex command, and runs the benchmark through it.
# Without options that is the main job: the 64-bit team build with one thread per processor
# this process may use, each bound to its own processor (stride 1). Options are korvex's
# (korvex --help), e.g. scripts/run-native.sh --threads 4 --stride 2.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh native
cmake --preset linux >/dev/null
cmake --build --preset linux --target korvex korvex_omp64 korvex_omp32 korvex_single32
exec build/linux/bin/korvex "$@"
