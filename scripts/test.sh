#!/usr/bin/env bash
# Builds the library and its tests and runs them, installing what is missing
# (the demo's packages, the Python module's, GoogleTest and what the tests
# run; the Dask example's test runs where python3-distributed and
# python3-opencv are there, the MinGW check where MinGW-w64 is).
# SORVEL_WERROR=ON turns warnings into errors; SORVEL_BUILD_DIR picks the
# build folder (default: build/ in the source tree).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
"$root/scripts/install-deps.sh" "${build_packages[@]}" "${python_packages[@]}" "${test_packages[@]}"
# Configured as the demo leaves it, so the two can share a build folder.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEL_BUILD_TESTS=ON \
  -DSORVEL_BUILD_BENCHMARKS=ON -DSORVEL_BUILD_PYTHON=ON -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
