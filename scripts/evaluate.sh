#!/usr/bin/env bash
# Runs the evaluations of finding the grid and of deblurring with it
# (sorvel_grid_evaluate), installing what they need (as the test command
# does: as root with apt-get, otherwise it prints the command): a Release
# build with the benchmarks, and Debian's visp-images-data for the real
# photographs. Prints each mode's tables; not part of the tests.
#
#   scripts/evaluate.sh [MODE [ARGUMENTS]]
#
# MODE is one of generated, placed, camera, given, refused, real, photo or
# all (the default); ARGUMENTS go to it (camera N for N boards, -v for a
# line on each scene). SORVEL_BUILD_DIR picks the build folder (default:
# build/ in the source tree).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
mode=${1:-all}
case $mode in
  generated | placed | camera | given | refused | real | photo | all) ;;
  *)
    echo "usage: scripts/evaluate.sh [generated|placed|camera|given|refused|real|photo|all] [ARGUMENTS]" >&2
    exit 2
    ;;
esac
shift $(($# > 0 ? 1 : 0))

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
"$root/scripts/install-deps.sh" "${build_packages[@]}" "${evaluation_packages[@]}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target sorvel_grid_evaluate >/dev/null
"$build/bench/sorvel_grid_evaluate" "$mode" "$@"
