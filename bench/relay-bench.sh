#!/usr/bin/env bash
# Benchmarks the authentication gateway in the relay tests' private namespace,
# with nginx (TLS, HTTP/2) in front of the echo service (see relay_bench.py):
#   pooled       latency against calling the service directly (same load, same
#                run), waves of 100 simultaneous requests, and wrk if installed
#   connections  the service called directly on new connections; then, each on a
#                fresh launcher so that none finds a pooled connection: a first
#                login (FIRST_LOGINS launchers, default 5), and a burst of N held
#                exchanges followed by one login, for N in BURSTS (default
#                "6 50 200")
# Usage (as root): bench/relay-bench.sh LAUNCHER [ROUNDS] [PARTS]
#   LAUNCHER  the native launcher, or "wine:PATH.exe" for the Windows build, run
#             under Wine through RELAY_WINE_RUNNER (run_with_env.exe) in the
#             prefix RELAY_WINEPREFIX, as for tests/relay/relay_test.sh
#   PARTS     "pooled", "connections" or "all" (default)
#   RESULTS_FILE  where relay_bench.py appends its figures as JSON lines
set -euo pipefail

here=$(cd "$(dirname "$0")/../tests/relay" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
launcher=${1:?launcher}
rounds=${2:-500}
parts=${3:-all}

if [ "${RELAY_TEST_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "needs root for its namespace"; exit 1; }
  exec env RELAY_TEST_INSIDE=1 timeout -k 5 900 unshare --net --mount "$0" "$@" </dev/null
fi

# shellcheck source=../tests/relay/relay_env.sh
source "$here/relay_env.sh"
under_wine=$([[ $launcher == wine:* ]] && echo 1 || echo 0)

run_bench() {
  GATEWAY_PORT=${launcher_port:-0} LAUNCHER_PID=${launcher_pid:-0} ROUNDS=$rounds \
    WINE_PREFIX_USED=$([ "$under_wine" = 1 ] && echo "$wine_prefix") python3 "$bench/relay_bench.py" "$@"
}

# Ends the launcher last started, and under Wine every process of the prefix,
# so that the next one starts alone and what it costs is its own.
stop_launcher() {
  kill "${pids[-1]}" 2>/dev/null || true
  wait "${pids[-1]}" 2>/dev/null || true
  if [ "$under_wine" = 1 ]; then WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
}

start_service
if [ "$under_wine" = 1 ] && [ ! -d "$wine_prefix/drive_c" ]; then
  WINEPREFIX="$wine_prefix" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
fi

if [ "$parts" = all ] || [ "$parts" = pooled ]; then
  start_launcher bench
  run_bench latency concurrent
  if command -v wrk >/dev/null; then
    echo "wrk, 100 connections, 10 s, POST action=login:"
    wrk -t2 -c100 -d10s -s "$bench/relay_post.lua" "http://127.0.0.1:$launcher_port/auth-gateway.php?action=login"
  fi
  stop_launcher
fi

if [ "$parts" = all ] || [ "$parts" = connections ]; then
  run_bench direct
  for number in $(seq "${FIRST_LOGINS:-5}"); do
    start_launcher "first$number"
    run_bench first_login
    stop_launcher
  done
  for count in ${BURSTS:-6 50 200}; do
    start_launcher "burst$count"
    run_bench burst "$count"
    stop_launcher
  done
fi
