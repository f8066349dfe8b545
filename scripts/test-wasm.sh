#!/usr/bin/env bash
# Builds libmirelbase, its tests and the JavaScript module mirel.js for
# WebAssembly with Debian's emscripten (build/wasm) and runs the suite under
# node: the shared vectors, the exactness tests, the cross-check against the
# independent implementation, and the module's own tests, which compare its
# fingerprints with the native tool's when a release build has one. With that
# build, the service's page is also tested in headless Chromium with this
# module (wasm.service_page): the page fingerprints in the browser.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$MIREL_ROOT/build/wasm"
for tool in emcc node; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wasm: $tool is missing (emscripten, nodejs; scripts/setup.sh)" >&2
    exit 1
  fi
done
native_tool=()
if [ -x "$MIREL_ROOT/build/release/tools/mirel" ]; then
  native_tool=(-DMIREL_NATIVE_TOOL="$MIREL_ROOT/build/release/tools/mirel")
else
  echo "wasm: no build/release/tools/mirel: the module is not compared with the tool," \
       "and the service's page is not tested with it" >&2
fi
mirel_configure "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$MIREL_ROOT/cmake/toolchains/emscripten.cmake" \
  -DMIREL_BASE_ONLY=ON -DMIREL_GTEST_SOURCE_DIR=/usr/src/googletest "${native_tool[@]}" >/dev/null
mirel_compile "$build" >/dev/null
mirel_ctest "$build"
