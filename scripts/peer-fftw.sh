#!/usr/bin/env bash
# Installs the benchmark's peers (FFTW in single precision with its
# threads, and scipy for bench/peer_scipy.py), builds the call against FFTW
# and runs it (docs/performance.md); its arguments go to sorvel_peer_fftw,
# e.g. --rounds=7. SORVEL_BUILD_DIR picks the build folder (default: build/
# in the source tree).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
((jobs > 8)) && jobs=8

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
"$root/scripts/install-deps.sh" "${build_packages[@]}" "${test_packages[@]}" "${peer_packages[@]}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEL_BUILD_BENCHMARKS=ON
cmake --build "$build" -j "$jobs" --target sorvel_peer_fftw
"$build/bench/sorvel_peer_fftw" "$@"
