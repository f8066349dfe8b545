#!/usr/bin/env bash
# Builds and runs the whole suite in two builds: an optimised one
# (build/release) and a Debug build under AddressSanitizer and UndefinedBehaviorSanitizer
# that stops at the first error (build/asan). Between them the other
# platforms: the base library and its tests for arm64 under qemu-user
# (build/arm64) and for WebAssembly under node (build/wasm), with mirel.js.
# Then the reliability runs:
# the concurrency tests under ThreadSanitizer (build/tsan), every test
# executable of the release build under valgrind memcheck, each fuzz
# target for MIREL_FUZZ_SECONDS (30 by default; build/fuzz), and the Python
# package built against the release build's install (build/python).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MIREL_ROOT/scripts/setup.sh"

status=0
passed=0
failed=0

# Runs one step of the suite and keeps the tally for the closing line.
step() {
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
}

echo "== release build: $MIREL_ROOT/build/release"
mirel_configure "$MIREL_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
mirel_compile "$MIREL_ROOT/build/release"
step mirel_ctest "$MIREL_ROOT/build/release"

echo "== Python package: pytest against the release build's install (build/python)"
step bash "$MIREL_ROOT/scripts/python-test.sh" "$MIREL_ROOT/build/release"

echo "== arm64: the base library and its tests cross-built, run under qemu-user (build/arm64)"
step bash "$MIREL_ROOT/scripts/test-arm64.sh"

echo "== WebAssembly: the base library, its tests and mirel.js under node (build/wasm)"
step bash "$MIREL_ROOT/scripts/test-wasm.sh"

echo "== sanitizer build: $MIREL_ROOT/build/asan"
mirel_configure "$MIREL_ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DMIREL_SANITIZE=address,undefined
mirel_compile "$MIREL_ROOT/build/asan"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
step mirel_ctest "$MIREL_ROOT/build/asan"

echo "== thread sanitizer: the concurrency tests (build/tsan)"
step bash "$MIREL_ROOT/scripts/tsan.sh"

echo "== valgrind memcheck: the release build's test executables"
step bash "$MIREL_ROOT/scripts/memcheck.sh" "$MIREL_ROOT/build/release"

echo "== fuzz smoke: each target for ${MIREL_FUZZ_SECONDS:-30} s (build/fuzz)"
step bash "$MIREL_ROOT/scripts/fuzz.sh" "${MIREL_FUZZ_SECONDS:-30}"

if [ "$status" -ne 0 ]; then
  echo "make test: FAILED (see the output above)" >&2
fi
echo "steps: $passed passed, $failed failed"
exit "$status"
