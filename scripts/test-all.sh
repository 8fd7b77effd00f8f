#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything, native and Windows, and runs every test: the native tests, the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, and the 32- and 64-bit
# Windows builds with their tests under Wine. Exits non-zero when any build or test fails.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

bash scripts/install-deps.sh all || exit 1

failed=()
for preset in linux linux-sanitize mingw32 mingw64; do
  echo "=== $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" &&
     ctest --preset "$preset"; then
    :
  else
    failed+=("$preset")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All builds and tests passed."
