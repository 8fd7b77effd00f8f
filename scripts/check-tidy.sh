#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy with the checks of .clang-tidy over the native sources of the benchmark, the
# tools beside it and the launcher's window-free core (the tests' sources are left out: the
# test framework's macros are not this code). Configures a compile database of its own in
# build/tidy (no build); exits non-zero on any finding.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

bash scripts/install-deps.sh native >/dev/null || exit 1
tidy=run-clang-tidy-14
command -v "$tidy" >/dev/null || tidy=run-clang-tidy

cmake -S . -B build/tidy -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      >/dev/null || exit 1
log=$(mktemp)
"$tidy" -p build/tidy -quiet -j "$(nproc)" "$PWD/(benchmark|cli|fleet|launcher|bench)/" \
        >"$log" 2>&1
status=$?
if [ $status -ne 0 ] || grep -q "warning:\|error:" "$log"; then
  grep -E "(warning|error):" -A3 "$log"
  echo "tidy: clang-tidy found the above"
  rm -f "$log"
  exit 1
fi
rm -f "$log"
echo "clang-tidy finds nothing."
