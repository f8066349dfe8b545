#!/usr/bin/env bash
# Builds the concurrency tests under ThreadSanitizer (build/tsan) and runs
# them: any data race, or a retain or trace count that comes out wrong,
# fails the run. The catalog's test has readers identify while a writer adds
# and removes tracks. The format race runs in a process of its own, so that its
# threads make the very first requests of both formats.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$MIREL_ROOT/build/tsan"
tests=(concurrency_test format_race_test catalog_concurrency_test)
mirel_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREL_SANITIZE=thread \
  -DMIREL_BUILD_TOOLS=OFF >/dev/null
mirel_compile "$build" "${tests[@]}" >/dev/null

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
for name in "${tests[@]}"; do
  echo "tsan: $name"
  "$(find "$build/tests" -name "$name" -type f -perm -u+x | head -n 1)" --gtest_brief=1
done
echo "tsan: ${#tests[@]} test programs clean under ThreadSanitizer"
