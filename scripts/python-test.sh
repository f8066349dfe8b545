#!/usr/bin/env bash
# Installs the release build into a throwaway prefix (build/python/prefix),
# builds the Python package against it with Debian's Python and build tools
# (no network: pip installs only this source, into build/python/site) and
# runs its pytest suite. Exit 5 of pytest (no tests collected) is a failure
# like any other.
#
#   bash scripts/python-test.sh [BUILD_DIR] [PYTEST ARGUMENTS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="${1:-$MIREL_ROOT/build/release}"
shift || true
work="$MIREL_ROOT/build/python"
python=/usr/bin/python3

rm -rf "$work" "$MIREL_ROOT/python/build"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
MIREL_PREFIX="$work/prefix" MIREL_JOBS="$(mirel_jobs)" \
  "$python" -m pip install --quiet --root-user-action=ignore --no-build-isolation --no-deps --no-index \
  --target "$work/site" "$MIREL_ROOT/python"
rm -rf "$MIREL_ROOT/python/build"

# The catalog store that fails on purpose, for the tests of what the module
# says then (tests/catalog/faulty_store.h).
export MIREL_FAULTY_STORE="$(realpath -m "$build")/tests/catalog/libmirel_faulty_store.so"
# The installed package, not the source tree, is what the tests import.
cd "$work"
status=0
PYTHONPATH="$work/site" PATH="$work/prefix/bin:$PATH" MIREL_SOURCE_DIR="$MIREL_ROOT" \
  "$python" -m pytest -p no:cacheprovider "$MIREL_ROOT/python/tests" "$@" || status=$?
if [ "$status" -eq 5 ]; then echo "python: pytest collected no tests" >&2; fi
exit "$status"
