#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libboost1.81-dev libcurl4-openssl-dev nettle-dev zlib1g-dev libgtest-dev googletest
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine64 xvfb xauth xdotool
  python3 curl openssl iproute2 util-linux procps strace
  chromium fonts-beng nginx-light tinyproxy wrk
  fuse3 python3-fuse
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
