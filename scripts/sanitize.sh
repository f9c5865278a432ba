#!/usr/bin/env bash
# Runs the test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (halting on the first error), then the concurrency test built with
# ThreadSanitizer. Build folders: build-asan/ and build-tsan/, or
# <SORVEL_SANITIZE_BUILD_DIR>-asan and -tsan.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
base=${SORVEL_SANITIZE_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
"$root/scripts/install-deps.sh" "${build_packages[@]}" libgtest-dev
# Line tables only (-g1): the sanitizers' reports name files and lines, and
# the build takes a third less than with full debug information.
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
        -DSORVEL_BUILD_TESTS=ON -DSORVEL_BUILD_BENCHMARKS=OFF -DSORVEL_BUILD_PYTHON=OFF
        -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}")

cmake -S "$root" -B "$base-asan" "${common[@]}" -DSORVEL_SANITIZE=address,undefined
cmake --build "$base-asan" -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$base-asan" -j "$jobs" --output-on-failure

cmake -S "$root" -B "$base-tsan" "${common[@]}" -DSORVEL_SANITIZE=thread -DSORVEL_INSTALL=OFF
cmake --build "$base-tsan" -j "$jobs" --target sorvel_concurrency_tests
TSAN_OPTIONS=halt_on_error=1 "$base-tsan/tests/sorvel_concurrency_tests"
