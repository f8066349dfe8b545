#!/usr/bin/env bash
# Runs every test executable of a built tree under valgrind memcheck: any
# invalid read or write, use of uninitialised memory, or definitely or
# indirectly lost block fails the run. Memory still reachable at exit is not
# a leak here: the two hash formats are built once and kept for the life of
# the process, by design.
#
#   scripts/memcheck.sh BUILD_DIR
#
# The tree must be built without sanitizers (valgrind cannot run them).
# Left out, because they only start other programs whose own memory is not
# the library's: the Java natives test (a JVM, run by CTest and not a test
# executable of its own) and tool_cli_test, which runs the built `mirel`
# program and python3 (MIREL_MEMCHECK_SKIP lists the names).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$(cd "${1:?usage: memcheck.sh BUILD_DIR}" && pwd)"
tests_dir="$build/tests"
skip="${MIREL_MEMCHECK_SKIP:-tool_cli_test tool_catalog_cli_test tool_monitor_cli_test}"
logs="$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs"

executables=()
for path in "$tests_dir"/*_test "$tests_dir"/*/*_test; do
  [ -x "$path" ] || continue
  name="$(basename "$path")"
  if [[ " $skip " == *" $name "* ]]; then
    echo "memcheck: skipping $name (runs other programs)"
    continue
  fi
  executables+=("$path")
done
if [ "${#executables[@]}" -eq 0 ]; then
  echo "memcheck: no test executables in $tests_dir" >&2
  exit 1
fi

run_one() {
  local path="$1" logs="$2"
  local name
  name="$(basename "$path")"
  cd "$(dirname "$path")"
  # Fair scheduling: the concurrency tests wait for one another by yielding,
  # which valgrind's default lock hand-over turns into long stalls.
  if valgrind --quiet --error-exitcode=97 --leak-check=full --fair-sched=yes \
      --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      --log-file="$logs/$name.log" \
      "$path" --gtest_brief=1 >"$logs/$name.out" 2>&1; then
    echo "memcheck: clean   $name"
  else
    echo "memcheck: FAILED  $name (exit $?)"
    cat "$logs/$name.log" "$logs/$name.out" | tail -n 60
    return 1
  fi
}
export -f run_one

printf '%s\n' "${executables[@]}" |
  xargs -P "$(mirel_jobs)" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs"
echo "memcheck: ${#executables[@]} test executables clean under valgrind"
