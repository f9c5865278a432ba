#!/usr/bin/env bash
# Deblurs a built-in example: builds the tools, installs them into
# build/prefix (bin/, lib/, share/man/), generates a photo-like chessboard
# blurred by 2.5 px with noise in build/demo and runs sorvel-deblur on the
# file alone (the grid found, the blur measured), as the README's quick
# start does, then prints where the result and the pictures are. Installs
# what is missing (a compiler, CMake and OpenCV), like the test command.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_BUILD_DIR:-$root/build}
prefix=$build/prefix
out=$build/demo
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
"$root/scripts/install-deps.sh" "${build_packages[@]}"
# Only what the demo runs: no tests, benchmarks or Python module to find.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEL_BUILD_TESTS=OFF \
  -DSORVEL_BUILD_BENCHMARKS=OFF -DSORVEL_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target sorvel-deblur sorvel-scene >/dev/null
for component in runtime tools; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
export PATH="$prefix/bin:$PATH"

mkdir -p "$out"
cd "$out"
sorvel-scene --pattern photo --blur 2.5 --seed 3 photo.png >/dev/null
echo "generated $out/photo.png: a photo-like chessboard, 640x480, blurred (sigma 2.5 px), noisy"
sorvel-deblur -v --compare compare.png --show-grid grid.png photo.png sharp.png
echo
echo "deblurred image:  $out/sharp.png"
echo "comparison:       $out/compare.png"
echo "grid found:       $out/grid.png"
echo "the tools, to run them by name:"
echo "  export PATH=\"$prefix/bin:\$PATH\""
