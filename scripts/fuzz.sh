#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and UBSan, runs
# each over its kept regression inputs and seeds, then fuzzes them one after
# the other with WORKERS processes each (default 1) for MINUTES in all
# (default 1), from generated seed corpora. Prints, per harness and in all,
# the executions, the coverage of the corpus it ends with (libFuzzer's
# "cov", edges of the instrumented code) and the inputs that broke it;
# exits non-zero if any did.
#
#   scripts/fuzz.sh [WORKERS [MINUTES]]
#
# SORVEL_FUZZ_BUILD_DIR picks the build folder (default: build-fuzz/); the
# corpora stay in it, so a second run goes on from where the first ended.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
workers=${1:-1}
minutes=${2:-1}
build=${SORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
if ! [[ $workers =~ ^[1-9][0-9]*$ && $minutes =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "usage: scripts/fuzz.sh [WORKERS [MINUTES]]" >&2
  exit 2
fi

# Harness, and the options of its runs: the call's harnesses keep their
# inputs short (the samples repeat what there is), so each run stays fast.
targets=(deblur measured image_file command_line python)
declare -A options=(
  [deblur]="-max_len=4096" [measured]="-max_len=4096" [image_file]="-max_len=65536"
  [command_line]="-max_len=1024" [python]="-max_len=4096")

# shellcheck source=scripts/debian-packages.sh
source "$root/scripts/debian-packages.sh"
"$root/scripts/install-deps.sh" "${build_packages[@]}" "${python_packages[@]}" clang \
  libclang-rt-14-dev
# Line tables only (-g1): enough for the reports' files and lines.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DSORVEL_BUILD_FUZZERS=ON -DSORVEL_SANITIZE=address,undefined \
  -DSORVEL_BUILD_TESTS=OFF -DSORVEL_BUILD_TOOLS=OFF -DSORVEL_BUILD_BENCHMARKS=OFF \
  -DSORVEL_BUILD_PYTHON=OFF -DSORVEL_INSTALL=OFF -DSORVEL_WERROR="${SORVEL_WERROR:-OFF}"
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/sorvel_fuzz_}"

python3 "$root/fuzz/make_seeds.py" "$build/seeds"
seconds=$(python3 -c "print(max(10, round($minutes * 60 / ${#targets[@]})))")
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=2}

total_executions=0
total_broken=0
for target in "${targets[@]}"; do
  program="$build/fuzz/sorvel_fuzz_$target"
  corpus="$build/corpus/$target" artifacts="$build/artifacts/$target" logs="$build/logs/$target"
  mkdir -p "$corpus" "$artifacts" "$logs"
  rm -f "$logs"/*.log
  seeds="$build/seeds/$target"

  # What broke a harness once, and the seeds, must pass before fuzzing.
  regressions=()
  [[ -d $root/fuzz/regressions/$target ]] && regressions=("$root/fuzz/regressions/$target"/*)
  if ! "$program" -artifact_prefix="$artifacts/" "${regressions[@]}" "$seeds"/* \
      >"$logs/regressions.log" 2>&1; then
    echo "sorvel_fuzz_$target: a regression input or seed fails; its log: $logs/regressions.log" >&2
    total_broken=$((total_broken + 1))
    continue
  fi

  pids=()
  for ((w = 0; w < workers; ++w)); do
    # shellcheck disable=SC2086
    "$program" ${options[$target]} -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=20 -rss_limit_mb=4096 -artifact_prefix="$artifacts/" \
      "$corpus" "$seeds" >"$logs/worker-$w.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=$((failed + 1))
  done

  executions=$(cat "$logs"/worker-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
               awk '{ s += $1 } END { print s + 0 }')
  # The coverage of the corpus as it is now, all workers' finds together.
  coverage=$("$program" -runs=0 "$corpus" "$seeds" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -1)
  broken=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
                -o -name 'oom-*' \) -newer "$logs/regressions.log" | wc -l)
  rate=$(python3 -c "print(round($executions / ($workers * $seconds)))")
  echo "sorvel_fuzz_$target: $executions executions in ${seconds} s on $workers workers" \
       "($rate per second per worker), coverage ${coverage:-?} edges," \
       "$broken inputs broke it, $failed workers failed"
  if ((broken > 0 || failed > 0)); then
    grep -h -E "contract broken|ERROR|SUMMARY" "$logs"/worker-*.log | sort -u | head -20 >&2 || true
    echo "  its inputs: $artifacts, its logs: $logs" >&2
  fi
  total_executions=$((total_executions + executions))
  total_broken=$((total_broken + broken + failed))
done
echo "fuzzing: $total_executions executions in all, $total_broken failures"
[[ $total_broken -eq 0 ]]
