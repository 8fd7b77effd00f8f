#!/usr/bin/env bash
# Builds the native benchmark and runs its main job: the 64-bit team build with one thread
# per processor, each bound to its own processor (stride 1).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh native
cmake --preset linux >/dev/null
cmake --build --preset linux --target korvex_omp64

cpus=$(nproc)
export OMP_NUM_THREADS=$cpus MP_BIND=yes MP_BLIST=$(seq -s, 0 $((cpus - 1)))
exec build/linux/bin/korvex5.8_omp-64
