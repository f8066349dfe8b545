#!/usr/bin/env bash
# Cross-builds libmirelbase and its tests for arm64 Linux (build/arm64) with
# Debian's g++-aarch64-linux-gnu, GoogleTest compiled from Debian's sources
# by the same compiler, and runs the whole suite under qemu-user: the shared
# vectors, the exactness tests and the cross-check against the independent
# implementation all run on the emulated processor.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$MIREL_ROOT/build/arm64"
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "arm64: $tool is missing (g++-aarch64-linux-gnu, qemu-user; scripts/setup.sh)" >&2
    exit 1
  fi
done
mirel_configure "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$MIREL_ROOT/cmake/toolchains/aarch64-linux-gnu.cmake" \
  -DMIREL_BASE_ONLY=ON -DMIREL_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null
mirel_compile "$build" >/dev/null
mirel_ctest "$build"
