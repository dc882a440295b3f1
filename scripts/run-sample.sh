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

# Without Edge the launcher hands the URL to the desktop's URL handler, which it
# finds along PATH. The sample puts its own first, so that the window is the one a
# new user of these machines sees: Chromium in app mode, on a private profile under
# build/, quiet on a closed network. Chromium refuses to run as root with its
# sandbox, so root alone gets --no-sandbox. Without a display it prints the URL.
shim="$root/build/sample-bin"
mkdir -p "$shim"
cat > "$shim/xdg-open" <<SHIM
#!/bin/sh
if [ -n "\${DISPLAY:-}\${WAYLAND_DISPLAY:-}" ] && command -v chromium >/dev/null; then
  sandbox=""
  [ "\$(id -u)" -eq 0 ] && sandbox="--no-sandbox"
  exec chromium --app="\$1" --user-data-dir="$root/build/sample-chromium" \\
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \$sandbox
fi
echo "app window: open \$1" > /dev/tty 2>/dev/null || true
SHIM
chmod +x "$shim/xdg-open"
export PATH="$shim:$PATH"

echo "sample profile: $profile"
LOCALAPPDATA="$profile" exec build/native/copperfinch-clean-launcher/copperfinch-clean-launcher
