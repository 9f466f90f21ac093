#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the demo and the Debian package (its
# build, its checks and its test in a fresh root) need, when missing. `deps.sh demo` installs
# only what building the program and running the demos needs.
set -euo pipefail

# What the program, the virtual trackers and the demos need (scripts/run.sh, station.sh).
demo_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsimpleini-dev libudev-dev libbackward-cpp-dev libdw-dev
  libsqlite3-dev libpq-dev
  xvfb xauth fonts-liberation2
)
# What only the tests, the sanitizers, the fuzzers, the benchmarks and the package need.
test_packages=(
  git postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  openbox imagemagick x11-utils xdotool
  dpkg-dev fakeroot lintian desktop-file-utils librsvg2-bin debootstrap
)

# "demo": only the first set; anything else (or nothing): both.
packages=("${demo_packages[@]}")
if [[ ${1:-all} != demo ]]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
