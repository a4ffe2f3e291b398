#!/usr/bin/env bash
# Installs the packages, configures and builds into a build folder.
# Usage: scripts/build.sh [build-folder] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$root/build"}
shift || true
bash "$root/scripts/install-deps.sh"
if [[ -f "$root/frontend/package.json" ]]; then
  (cd "$root/frontend" && { [[ -d node_modules ]] || npm ci --no-audit --no-fund; } && npm run --silent build)
fi
jobs=${QV_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$jobs"
