#!/usr/bin/env bash
# Builds the mirel tool (build/release) and runs its main job.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MIREL_ROOT/scripts/setup.sh"
mirel_configure "$MIREL_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
mirel_compile "$MIREL_ROOT/build/release" mirel
"$MIREL_ROOT/build/release/tools/mirel" about
