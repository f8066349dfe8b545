#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each one for
# SECONDS, as many targets at once as there are job slots. Any crash, leak,
# sanitizer report, broken invariant or unit slower than 25 s fails the run;
# the input that caused it is left in build/fuzz/runs/NAME/.
#
#   scripts/fuzz.sh [SECONDS] [PROCESSES_PER_TARGET]
#
# The committed seeds (fuzz/corpus/NAME) are read, never written: what a run
# learns stays in build/fuzz/runs/NAME/corpus for the next run.
#
# Allocations above 256 MiB fail (return null) as they would on a small
# device: a buffer told to write at a far-off block asks for that much
# storage by design, and its answer to a failed allocation is what is tested.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-30}"
processes="${2:-1}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

build="$MIREL_ROOT/build/fuzz"
mirel_configure "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIREL_BUILD_FUZZ=ON -DMIREL_BUILD_TESTS=OFF -DMIREL_BUILD_TOOLS=OFF >/dev/null
mirel_compile "$build" fuzz_targets >/dev/null

run_target() {
  local executable="$1" seconds="$2" processes="$3" root="$4"
  local name="${executable##*/fuzz_}"
  local work="$root/build/fuzz/runs/$name"
  mkdir -p "$work/corpus" "$work/tmp"
  rm -f "$work"/fuzz-*.log "$work/run.log"
  local options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1)
  if [ "$processes" -gt 1 ]; then options+=(-jobs="$processes" -workers="$processes"); fi
  local status=0
  local asan="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=256"
  (cd "$work" && ASAN_OPTIONS="$asan" TMPDIR="$work/tmp" "$executable" "${options[@]}" corpus "$root/fuzz/corpus/$name" \
    >"$work/run.log" 2>&1) || status=$?
  local runs
  runs="$(cat "$work/run.log" "$work"/fuzz-*.log 2>/dev/null |
    awk '/stat::number_of_executed_units/ {sum += $2} END {print sum + 0}')"
  if [ "$status" -ne 0 ] || grep -qE "ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|invariant broken" \
      "$work/run.log" "$work"/fuzz-*.log 2>/dev/null; then
    echo "fuzz: FAILED  $name after $runs runs (logs in $work)"
    cat "$work/run.log" "$work"/fuzz-*.log 2>/dev/null | grep -v -E "^#[0-9]+|^\s+NEW_FUNC" | tail -n 60
    return 1
  fi
  echo "fuzz: clean   $name: $runs runs in ${seconds} s x $processes"
}
export -f run_target

find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort |
  xargs -P "$(( $(mirel_jobs) / processes > 0 ? $(mirel_jobs) / processes : 1 ))" -I{} \
    bash -c 'run_target "$1" "$2" "$3" "$4"' _ {} "$seconds" "$processes" "$MIREL_ROOT"
