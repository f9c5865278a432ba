#!/usr/bin/env bash
# Deblurs a built-in example: generates a photo-like chessboard blurred by
# 2.5 px with noise, runs sorvel-deblur on the file alone (the grid found,
# the blur measured) and prints what it did and where the result and the
# picture are. Installs what is missing (a compiler, CMake and OpenCV), like
# the test command.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_BUILD_DIR:-$root/build}
out=$build/demo
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
"$root/scripts/install-deps.sh" "${build_packages[@]}"
# Only what the demo runs: no tests, benchmarks or Python module to find.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEL_BUILD_TESTS=OFF \
  -DSORVEL_BUILD_BENCHMARKS=OFF -DSORVEL_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target sorvel-deblur sorvel-scene >/dev/null

mkdir -p "$out"
"$build/tools/scene/sorvel-scene" --pattern photo --blur 2.5 --seed 3 "$out/photo.png" >/dev/null
echo "generated $out/photo.png: a photo-like chessboard, 640x480, blurred (sigma 2.5 px), noisy"
"$build/tools/deblur/sorvel-deblur" -v --compare "$out/compare.png" --show-grid "$out/grid.png" \
  "$out/photo.png" "$out/sharp.png"
echo
echo "deblurred image:  $out/sharp.png"
echo "comparison:       $out/compare.png"
echo "grid found:       $out/grid.png"
