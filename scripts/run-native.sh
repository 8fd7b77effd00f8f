#!/usr/bin/env bash
# Builds the native benchmark and runs its main job: the 64-bit team build with one thread
# per processor, each bound to its own processor (stride 1).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh native
cmake --preset linux >/dev/null
cmake --build --preset linux --target korvex_omp64

# The processors this process may run on ("0-3,8,10-11"), one thread on each: on a machine or
# container that grants only some of its processors, those are not always 0 to n-1.
list=()
IFS=, read -ra ranges <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
for range in "${ranges[@]}"; do
  list+=($(seq "${range%-*}" "${range#*-}"))
done
blist=$(IFS=,; echo "${list[*]}")
export OMP_NUM_THREADS=${#list[@]} MP_BIND=yes MP_BLIST=$blist
exec build/linux/bin/korvex5.8_omp-64
