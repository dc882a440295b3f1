#!/usr/bin/env bash
# Installs everything, builds every preset and runs every test: natively, with
# sanitizers, the server's threads under ThreadSanitizer, a short run of each
# fuzz target, and the Windows build under Wine with a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh

jobs=${COPPERFINCH_JOBS:-2}
for preset in native sanitize thread fuzz; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done

echo "== windows (under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
state="$root/build/windows/wine-session.json"
python3 tests/wine/wine_session.py start --prefix "$root/build/windows/wineprefix" --state "$state"
trap 'python3 tests/wine/wine_session.py stop --state "$state"' EXIT
export COPPERFINCH_WINE_SESSION="$state"
export WINEPREFIX="$root/build/windows/wineprefix"
ctest --preset windows
