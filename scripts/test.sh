#!/usr/bin/env bash
# Sets everything up and runs every test: native unit and integration tests,
# then the front end's tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
# Benchmarks on, whatever an earlier configure of this folder (scripts/run.sh
# turns them off) left in its cache.
bash "$root/scripts/build.sh" "$build" -DQV_BENCH=ON
# One ctest job per core this process may use, as a user expects; the tests
# wait for events, not for time, so a busy or small machine only makes them
# slower. Tests that must not overlap say so themselves (RESOURCE_LOCK).
jobs=${QV_TEST_JOBS:-$(nproc)}
# Both halves run whatever the other gave; the command fails if either did.
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
if [[ -f "$root/frontend/package.json" ]]; then
  (cd "$root/frontend" && npm test) || status=$?
fi
exit "$status"
