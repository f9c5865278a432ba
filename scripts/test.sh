#!/usr/bin/env bash
# Builds the library and its tests and runs them, installing what is missing.
# SORVEL_WERROR=ON turns warnings into errors; SORVEL_BUILD_DIR picks the
# build folder (default: build/ in the source tree).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DSORVEL_BUILD_TESTS=ON -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
