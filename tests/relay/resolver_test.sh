#!/usr/bin/env bash
# The account relay while name resolution stalls. Inside the relay tests' private
# network and mount namespace, /etc/resolv.conf names a server on 127.0.0.1 that
# answers only the proxy's name, a second late, and never answers anything else.
# Hosts in the namespace's hosts file still resolve at once.
#
# 1. The service's name is in the hosts file; logins redirected to a host that
#    never resolves, then abandoned, must hold up no other exchange.
# 2. A launcher with HTTPS_PROXY naming the proxy by a name the slow server
#    answers still reaches the service through it.
# 3. The service's name leaves the hosts file, so nothing reaches it: every
#    exchange ends by its own limit, and abandoned ones free the browser at once.
#
# Usage: resolver_test.sh LAUNCHER   (as root; exits 77 when it cannot run)
#   LAUNCHER  as for relay_test.sh, "wine:PATH.exe" for the Windows build
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
launcher=${1:?launcher}

if [ "${RELAY_TEST_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then echo "skipped: needs root for its namespace"; exit 77; fi
  for tool in unshare ip mount ss nginx tinyproxy openssl python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
  done
  exec env RELAY_TEST_INSIDE=1 timeout -k 5 360 unshare --net --mount "$0" "$@" </dev/null
fi

# shellcheck source=relay_env.sh
source "$here/relay_env.sh"

under_wine=$([[ $launcher == wine:* ]] && echo 1 || echo 0)
checks() {
  RELAY_UNDER_WINE=$under_wine GATEWAY_PORT=$launcher_port LAUNCHER_PID=${launcher_pid:-0} \
    DNS_LOG="$work/dns.log" LIMIT_SLACK=${LIMIT_SLACK:-1.0} python3 "$here/relay_checks.py" "$@"
}

# Only this namespace sees the stalling name server.
start_stalling_resolver() {
  DELAY_SECONDS=1 python3 "$here/stalling_resolver.py" 127.0.0.1 53 "$work/dns.log" \
    proxy.copperfinch.example=127.0.0.1 &
  pids+=($!)
  # glibc would give up on a silent server after 5 s, twice; here it waits
  # longer than the probe's limit, as a stalled network's resolver may.
  printf 'nameserver 127.0.0.1\noptions timeout:20 attempts:1\n' >"$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  for _ in $(seq 100); do
    ss -Hlun 'sport = :53' | grep -q 127.0.0.1 && return 0
    sleep 0.05
  done
  echo "the name server did not start"; return 1
}

start_service
# A new Wine prefix can take longer to make than a launcher is given to start,
# so it is made first, before any name lookup stalls.
if [ "$under_wine" = 1 ] && [ ! -d "$wine_prefix/drive_c" ]; then
  WINEPREFIX="$wine_prefix" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
fi
start_stalling_resolver

status=0
start_launcher resolving
checks stalled_redirect || status=1

start_launcher proxied HTTPS_PROXY=http://proxy.copperfinch.example:8888
checks proxied || status=1
grep -q '^proxy.copperfinch.example ' "$work/dns.log" ||
  { echo "FAIL the proxied launcher did not resolve the proxy's name"; status=1; }

# tinyproxy is done with; from here the service's name is asked of the server.
printf '127.0.0.1 localhost\n' >"$work/hosts-stalled"
umount /etc/hosts
mount --bind "$work/hosts-stalled" /etc/hosts
start_launcher stalled
checks stalled_resolver || status=1

if [ $status != 0 ]; then
  echo "--- name server queries"; sort "$work/dns.log" | uniq -c
  for log in "$work"/wine-*.log; do
    [ -s "$log" ] && { echo "--- $log"; grep -v "xdg-open\|not found" "$log" | tail -n 20; }
  done
fi
[ $status = 0 ] && echo "resolver tests passed" || echo "resolver tests FAILED"
exit $status
