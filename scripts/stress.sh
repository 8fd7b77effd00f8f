#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one build tree's tests many times and counts the runs that failed, to find failures
# that show only now and then.
#   scripts/stress.sh <preset> <runs> [ctest options...]
# The tree must be built. Each run's ctest output goes to build/<preset>/stress/run-<n>.log;
# the failed tests of each failed run are printed, and at the end the failure count.
# Exits 0 when every run passed, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 <preset> <runs> [ctest options...]" >&2
  exit 2
fi
preset=$1
runs=$2
shift 2
logs=build/$preset/stress
if [ ! -d "build/$preset" ]; then
  echo "$0: build/$preset does not exist; build the preset first" >&2
  exit 2
fi
mkdir -p "$logs"

failed=0
for ((run = 1; run <= runs; run++)); do
  log=$logs/run-$run.log
  start=$SECONDS
  if ctest --preset "$preset" "$@" >"$log" 2>&1; then
    echo "run $run of $runs: passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    echo "run $run of $runs: FAILED ($((SECONDS - start)) s, $log)"
    # ctest's summary lists the failed tests after this line; those that did not run
    # because a fixture failed are counted, not listed.
    summary=$(sed -n '/The following tests FAILED:/,$p' "$log" | sed '1d; /^Errors while running/d')
    grep -v '(Not Run)' <<<"$summary"
    not_run=$(grep -c '(Not Run)' <<<"$summary")
    [ "$not_run" -eq 0 ] || echo "    and $not_run tests not run"
  fi
done
echo "$preset: $failed of $runs runs failed"
[ "$failed" -eq 0 ]
