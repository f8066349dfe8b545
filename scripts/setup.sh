#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# As root it installs what is missing; otherwise it only names it.
set -euo pipefail

# Everything the build, the tests, the benchmarks and the tools use.
# Add a package here and every command picks it up.
MIREL_DEBIAN_PACKAGES=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  openjdk-17-jdk-headless
  clang libclang-rt-14-dev valgrind
  libsqlite3-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libsoxr-dev libpng-dev libcli11-dev nlohmann-json3-dev python3
  espeak-ng sox bc libchromaprint-tools
  pybind11-dev python3-pybind11 python3-numpy python3-dask python3-distributed
  python3-pytest python3-setuptools python3-wheel python3-pip python3-dev
  libcpp-httplib-dev libboost1.74-dev chromium chromium-driver python3-selenium python3-websocket wrk
  python3-mpmath g++-aarch64-linux-gnu qemu-user emscripten
  icecast2
)

if ! command -v dpkg >/dev/null 2>&1; then
  echo "setup: not a Debian system; make sure these are installed: ${MIREL_DEBIAN_PACKAGES[*]}" >&2
  exit 0
fi

is_installed() {
  local status
  status="$(dpkg -s "$1" 2>/dev/null || true)"
  [[ "$status" == *"Status: install ok installed"* ]]
}

missing=()
for package in "${MIREL_DEBIAN_PACKAGES[@]}"; do
  is_installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages (run as root to install): ${missing[*]}" >&2
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
