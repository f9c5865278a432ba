#!/usr/bin/env bash
# Builds the libFuzzer harness with clang, AddressSanitizer and UBSan, and
# fuzzes SorvelProc_WNR for a bounded time (seconds, default 60) from the
# generated seed corpus. Prints the executions and executions per second.
# SORVEL_FUZZ_BUILD_DIR picks the build folder (default: build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build=${SORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh" clang libclang-rt-14-dev python3
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVEL_BUILD_FUZZERS=ON -DSORVEL_SANITIZE=address,undefined \
  -DSORVEL_BUILD_TESTS=OFF -DSORVEL_BUILD_TOOLS=OFF -DSORVEL_BUILD_BENCHMARKS=OFF \
  -DSORVEL_BUILD_PYTHON=OFF -DSORVEL_INSTALL=OFF -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}"
cmake --build "$build" --target sorvel_fuzz_deblur -j "$jobs"

python3 "$root/fuzz/make_seeds.py" "$build/seeds"
mkdir -p "$build/corpus"
log="$build/fuzz.log"
set +e
"$build/fuzz/sorvel_fuzz_deblur" -max_total_time="$seconds" -print_final_stats=1 \
  -timeout=20 -rss_limit_mb=4096 "$build/corpus" "$build/seeds" >"$log" 2>&1
status=$?
set -e
grep -E "INITED|DONE|ERROR|contract broken|Test unit written" "$log" || true
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
echo "fuzzing: ${executions:-?} executions in ${seconds} s, ${rate:-?} per second"
[[ $status -eq 0 ]] || echo "the fuzzer failed (exit $status); its log: $log" >&2
exit "$status"
