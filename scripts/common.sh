# Shared by the build scripts: the source root, the job count and the
# configure-and-build step.

MIREL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Parallel, but never more jobs than processors (and at most 8 unless
# MIREL_JOBS says otherwise).
mirel_jobs() {
  if [ -n "${MIREL_JOBS:-}" ]; then
    echo "$MIREL_JOBS"
    return
  fi
  local cpus
  cpus="$(nproc 2>/dev/null || echo 2)"
  if [ "$cpus" -gt 8 ]; then cpus=8; fi
  echo "$cpus"
}

# mirel_configure DIR [CMAKE OPTION...]: configures the tree in DIR, with
# Ninja when available (a configured tree keeps its generator).
mirel_configure() {
  local dir="$1"
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  cmake -S "$MIREL_ROOT" -B "$dir" "${generator[@]}" "$@"
}

# mirel_compile DIR [TARGET...]: builds the given targets, or all of them.
mirel_compile() {
  local dir="$1"
  shift
  local targets=()
  if [ $# -gt 0 ]; then targets=(--target "$@"); fi
  cmake --build "$dir" --parallel "$(mirel_jobs)" "${targets[@]}"
}

# mirel_ctest DIR: runs every test of the tree in DIR.
mirel_ctest() {
  ctest --test-dir "$1" --output-on-failure --parallel "$(mirel_jobs)"
}
