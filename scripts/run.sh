#!/usr/bin/env bash
# Builds the mirel tool (build/release) and runs its main job on the bundled
# audio: fingerprint data/sample.flac into a hash file, show its header, and
# compare it with data/sample-degraded.wav (a noisy, band-limited 11 kHz copy
# that starts 1.3 s later), printing the score and the offset found.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MIREL_ROOT/scripts/setup.sh"
mirel_configure "$MIREL_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
mirel_compile "$MIREL_ROOT/build/release" mirel

cd "$MIREL_ROOT"
mirel=build/release/tools/mirel
show() {
  echo "\$ mirel $*"
  "$mirel" "$@"
}
show version
show fingerprint -o build/release/sample.mra1 data/sample.flac
show info build/release/sample.mra1
show compare build/release/sample.mra1 data/sample-degraded.wav
