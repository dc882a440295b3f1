#!/usr/bin/env bash
# Installs the sample web app into a private profile folder and starts the
# launcher on it, as a user's double-click would. The launcher keeps serving in
# the foreground; end it with Ctrl-C.
#   --windows   run the Windows build under Wine instead of the native build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh
profile="$root/build/sample-profile"
web="$profile/Programs/Copperfinch-ORCHARDLEXICA-Clean/web"
rm -rf "$web"
mkdir -p "$web"
cp -R sample/web/. "$web/"

if [ "${1:-}" = "--windows" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j 2 --target copperfinch-clean-launcher run_with_env
  export WINEPREFIX="$root/build/sample-wineprefix" WINEDEBUG=-all
  win_profile="Z:$(printf '%s' "$profile" | tr / '\\')"
  exec scripts/wine-run build/windows/tests/wine/run_with_env.exe "LOCALAPPDATA=$win_profile" \
    --timeout-ms 4294967295 -- "Z:$(printf '%s' "$root/build/windows/copperfinch-clean-launcher/copperfinch-clean-launcher.exe" | tr / '\\')"
fi

cmake --preset native >/dev/null
cmake --build --preset native -j 2 --target copperfinch-clean-launcher

# Without Edge the launcher hands the URL to the desktop's URL handler. Where the
# machine has none, this stand-in opens Chromium in app mode, or prints the URL.
shim="$root/build/sample-bin"
mkdir -p "$shim"
cat > "$shim/xdg-open" <<'SHIM'
#!/bin/sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v chromium >/dev/null; then
  exec chromium --app="$1" --user-data-dir="${LOCALAPPDATA}/sample-chromium" --no-first-run
fi
echo "app window: open $1" > /dev/tty 2>/dev/null || true
SHIM
chmod +x "$shim/xdg-open"
command -v xdg-open >/dev/null || PATH="$shim:$PATH"

echo "sample profile: $profile"
LOCALAPPDATA="$profile" exec build/native/copperfinch-clean-launcher/copperfinch-clean-launcher
