#!/usr/bin/env bash
# Benchmarks the authentication gateway against calling the echo service
# directly (same load, same run), then serves 100 concurrent gateway requests.
# Uses the relay tests' private namespace with nginx, TLS and HTTP/2.
# Usage (as root): bench/relay-bench.sh LAUNCHER [ROUNDS]
set -euo pipefail

here=$(cd "$(dirname "$0")/../tests/relay" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
launcher=${1:?launcher}
rounds=${2:-500}

if [ "${RELAY_TEST_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "needs root for its namespace"; exit 1; }
  exec env RELAY_TEST_INSIDE=1 timeout -k 5 900 unshare --net --mount "$0" "$@" </dev/null
fi

# shellcheck source=../tests/relay/relay_env.sh
source "$here/relay_env.sh"
start_service
start_launcher bench
GATEWAY_PORT=$launcher_port ROUNDS=$rounds python3 "$bench/relay_bench.py"
if command -v wrk >/dev/null; then
  echo "wrk, 100 connections, 10 s, POST action=login:"
  wrk -t2 -c100 -d10s -s "$bench/relay_post.lua" "http://127.0.0.1:$launcher_port/auth-gateway.php?action=login"
fi
