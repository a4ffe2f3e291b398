#!/usr/bin/env bash
# Sets everything up, builds, and starts the application.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
bash "$root/scripts/build.sh" "$build" -DQV_BENCH=OFF
app="$build/src/quindaveral"
if [[ ! -x "$app" ]]; then
  echo "Everything is built, but the application is not assembled yet." >&2
  exit 0
fi
exec "$app" "$@"
