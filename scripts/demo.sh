#!/usr/bin/env bash
# Deblurs a built-in example: generates a blurred, noisy grid target, runs
# sorvel-deblur on it and prints where the result and the picture are.
# Installs what is missing, like the test command.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SORVEL_BUILD_DIR:-$root/build}
out=$build/demo
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target sorvel-deblur sorvel-scene >/dev/null

mkdir -p "$out"
grid=$("$build/tools/scene/sorvel-scene" --width 960 --height 720 --pitch 24 --blur 4 \
  --noise 30 "$out/scene.png")
echo "generated $out/scene.png: 960x720, dots every 24 px, blurred (sigma 4 px), noisy ($grid)"
# shellcheck disable=SC2086 # $grid is "--grid COLSxROWS"
report=$("$build/tools/deblur/sorvel-deblur" -v $grid --compare "$out/compare.png" \
  "$out/scene.png" "$out/sharp.png")
echo "$report"
before=$(sed -n '1s/.*ratio \([^;]*\);.*/\1/p' <<<"$report")
after=$(sed -n '2s/.*ratio \([^;]*\);.*/\1/p' <<<"$report")
echo
echo "centre contrast (peak-to-valley): $before before, $after after"
echo "deblurred image:  $out/sharp.png"
echo "comparison:       $out/compare.png"
