#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bench harness: KORVEX against this machine's own bandwidth reference, with a thread sweep
# and a table of the native builds' store widths.
#   bash bench/run.sh [all|table|sweep|widths] [--wine] [--quick] [--help for the rest]
# Results go to bench/results/ (table-<host>.txt, sweep-<host>.csv, sweep-<host>.png,
# widths-<host>.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian's python3-matplotlib belongs to Debian's Python; prefer it over any other python3.
for py in /usr/bin/python3 python3; do
  if "$py" -c 'import matplotlib' 2>/dev/null; then
    exec "$py" bench/korvex_bench.py "$@"
  fi
done
echo "bench: no python3 with matplotlib (bash scripts/install-deps.sh bench)" >&2
exit 1
