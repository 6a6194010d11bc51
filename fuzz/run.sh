#!/bin/bash
# Builds the fuzz targets in build-fuzz and runs each for SECONDS (default
# 60), all targets in parallel, then reports executions and any crash.
# usage: fuzz/run.sh [SECONDS] [TARGET...]
# Environment: FUZZ_BUILD (build folder, default <repo>/../build-fuzz),
# FUZZ_JOBS (parallel build jobs, default the core count).
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
all=(fuzz_ts_analyse fuzz_ts_sections fuzz_ts_pes fuzz_ts_headers fuzz_dvbsub fuzz_http
     fuzz_dechunk fuzz_locations fuzz_file_duration)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
build=${FUZZ_BUILD:-$repo/../build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

mkdir -p "$build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DPELLOWAY_SANITIZE=address -DPELLOWAY_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs" --target "${targets[@]}" fuzz_seeds tsgen || exit 1

seeds=$build/seeds
[ -d "$seeds" ] || "$repo/fuzz/make_seeds.sh" "$build" "$seeds" || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
results=$build/results
mkdir -p "$results"
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  rm -rf "${results:?}/$t" "$results/$t.rc"
  mkdir -p "$corpus" "$results/$t"
  max_len=4096
  case $t in
    fuzz_ts_analyse|fuzz_ts_pes|fuzz_dechunk) max_len=32768 ;;
    fuzz_file_duration) max_len=65536 ;;
    fuzz_ts_sections|fuzz_dvbsub) max_len=8192 ;;
  esac
  (cd "$results/$t" && "$build/fuzz/$t" -max_total_time="$seconds" -max_len=$max_len \
     -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     "$corpus" "$seeds/$t" >"$results/$t.log" 2>&1; echo $? >"$results/$t.rc") &
done
wait

status=0
printf '%-18s %12s %8s %s\n' target executions seconds result
for t in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$results/$t.log" | grep -o '[0-9]*$')
  rc=$(cat "$results/$t.rc")
  result=clean
  if [ "$rc" != 0 ]; then
    result="FAILED (rc $rc): $(ls "$results/$t" | head -3 | tr '\n' ' ') see $results/$t.log"
    status=1
  fi
  printf '%-18s %12s %8s %s\n' "$t" "${runs:-?}" "$seconds" "$result"
done
exit $status
