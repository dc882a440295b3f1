#!/usr/bin/env bash
# The account relay against real parts: a launcher serving the relay routes, the
# account service's host name resolving to 127.0.0.1, a test certificate
# authority trusted through the system bundle, nginx with TLS and HTTP/2 in front
# of an echo service, and tinyproxy. Everything runs in a private network and
# mount namespace, so nothing leaves the loopback and no system file changes.
#
# Usage: relay_test.sh LAUNCHER [GROUPS]   (as root; exits 77 when it cannot run)
#   LAUNCHER  the native launcher, or "wine:PATH.exe" for the Windows build, run
#             under Wine through RELAY_WINE_RUNNER (the run_with_env.exe test
#             helper) in the prefix RELAY_WINEPREFIX
#   GROUPS    comma-separated: main, abandon, silent, proxy, offline (all of them
#             by default), or held, which only runs when named: 200 logins the
#             service never answers, then an ordinary login and an internet check
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
launcher=${1:?launcher}
groups=${2:-all}

if [ "${RELAY_TEST_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then echo "skipped: needs root for its namespace"; exit 77; fi
  for tool in unshare ip mount nginx tinyproxy openssl python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
  done
  exec env RELAY_TEST_INSIDE=1 timeout -k 5 600 unshare --net --mount "$0" "$@" </dev/null
fi

# shellcheck source=relay_env.sh
source "$here/relay_env.sh"

checks() {
  RELAY_UNDER_WINE=$([[ $launcher == wine:* ]] && echo 1 || echo 0) GATEWAY_PORT=$launcher_port \
    LAUNCHER_PID=${launcher_pid:-0} python3 "$here/relay_checks.py" "$@"
}
wanted() { [ "$groups" = all ] || asked "$1"; }
# Groups that run only when named: their own CTest entries run them.
asked() { [[ ",$groups," == *",$1,"* ]]; }

start_service

status=0
start_launcher direct
direct_port=$launcher_port direct_pid=$launcher_pid
# Before any other group, so that the launcher has no pooled connection yet.
asked held && { checks held_exchanges || status=1; }
wanted main && { checks probe actions forms keep_alive encoding replies protocol bodies || status=1; }
wanted abandon && { checks abandon || status=1; }
wanted silent && { EXPECT_SECONDS=25 checks silent_service || status=1; }

if wanted proxy; then
  start_launcher proxied HTTPS_PROXY=http://127.0.0.1:8888
  checks proxied || status=1
  connects=$(grep -c "$host" "$work/tinyproxy/log" || true)
  echo "tinyproxy saw $connects connection(s) to $host"
  [ "$connects" -gt 0 ] || { echo "FAIL the proxied launcher did not use the proxy"; status=1; }
  start_launcher exempted HTTPS_PROXY=http://127.0.0.1:8888 NO_PROXY=other.example,.copperfinch.example
  checks proxied || status=1
  [ "$(grep -c "$host" "$work/tinyproxy/log" || true)" = "$connects" ] ||
    { echo "FAIL NO_PROXY did not exempt the service"; status=1; }
  start_launcher deadproxy https_proxy=http://127.0.0.1:9
  checks offline_probe || status=1
fi

if wanted offline; then
  kill "$(cat "$work/nginx.pid")"; rm -f "$work/nginx.pid"
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null || break; sleep 0.05; done
  launcher_port=$direct_port launcher_pid=$direct_pid
  checks offline_probe offline_gateway || status=1
  # A service that accepts connections and then never says a word.
  python3 -c 'import socket,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1",443)); s.listen(64)
held=[]
while True: held.append(s.accept()[0])' & pids+=($!)
  wait_for_port 443
  EXPECT_SECONDS=8 checks offline_probe || status=1
  # The TLS handshake's own limit ends this one before the overall limit, on
  # both transports.
  EXPECT_SECONDS=10 checks offline_gateway || status=1
fi

if [ $status != 0 ]; then
  echo "--- nginx access log (last lines)"; tail -n 20 "$work/nginx/access.log" 2>/dev/null || true
  echo "--- nginx error log (last lines)"; tail -n 20 "$work/nginx/error.log" 2>/dev/null || true
  for log in "$work"/wine-*.log; do
    [ -s "$log" ] && { echo "--- $log"; grep -v "xdg-open\|not found" "$log" | tail -n 20; }
  done
fi
[ $status = 0 ] && echo "relay tests passed" || echo "relay tests FAILED"
exit $status
