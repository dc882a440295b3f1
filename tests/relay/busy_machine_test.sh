#!/usr/bin/env bash
# The account relay on a busy computer. The launcher (under Wine: every Wine
# process of the run's prefix, the launcher's and the wineserver among them) is
# pinned to a few processors, and CPU-bound programs at normal priority, pinned
# to the same processors, keep them busy as an antivirus scan, an update or a
# build would. Every relay case must come out as on an idle machine, and at
# once (within PROMPT_SECONDS): the internet check "online", logins relayed to
# the echo service, among them the first relayed request of a fresh launcher
# (which starts the HTTPS transport) and forms of 64 KiB and more. The
# service's side is that of relay_test.sh: nginx with a test CA in front of the
# echo service, in a private network and mount namespace, on loopback only.
#
# Two fresh launchers, three cases each (busy_checks.py):
#   first:  internet check first, then a login, then a form of exactly 64 KiB
#   second: login first, then a form of 256 KiB and more in 16,385 fields, then an
#           internet check by POST
#
# Usage: busy_machine_test.sh LAUNCHER   (as root; exits 77 when it cannot run)
#   LAUNCHER        the native launcher, or "wine:PATH.exe" for the Windows build,
#                   run under Wine through RELAY_WINE_RUNNER (run_with_env.exe)
#                   in the prefix RELAY_WINEPREFIX, with a wineserver of its own
#   BUSY_CPUS       the processors shared (default: the first two this process may use)
#   BUSY_PROGRAMS   how many CPU-bound programs share them (default 4; 0 runs the
#                   same cases on idle processors)
#   PROMPT_SECONDS  how long a case may take to answer (default 2; tens of
#                   milliseconds on an idle machine)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
launcher=${1:?launcher}
# Everything here ends by this bound, the busy programs too.
run_seconds=170

if [ "${RELAY_TEST_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then echo "skipped: needs root for its namespace"; exit 77; fi
  for tool in unshare ip mount nginx tinyproxy openssl python3 taskset; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
  done
  exec env RELAY_TEST_INSIDE=1 timeout -k 5 "$run_seconds" unshare --net --mount "$0" "$@" </dev/null
fi

# shellcheck source=relay_env.sh
source "$here/relay_env.sh"

under_wine=$([[ $launcher == wine:* ]] && echo 1 || echo 0)
cpus=${BUSY_CPUS:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')}
busy_programs=${BUSY_PROGRAMS:-4}
prompt_seconds=${PROMPT_SECONDS:-2}
echo "processors shared: $cpus; busy programs: $busy_programs; a case may take ${prompt_seconds} s"

# pinned COMMAND...: runs a command with this shell pinned to the shared
# processors, so that whatever it starts (a launcher, Wine's processes) inherits
# the mask; the shell's own mask comes back afterwards.
own_cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
pinned() {
  local status=0
  taskset -pc "$cpus" $$ >/dev/null
  "$@" || status=$?
  taskset -pc "$own_cpus" $$ >/dev/null
  return $status
}

start_service

if [ "$under_wine" = 1 ]; then
  # A wineserver of the run's own, started pinned and kept until the cleanup
  # ends it, so that no unpinned one serves the launcher; the prefix is made
  # before the processors get busy.
  WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  mkdir -p "$wine_prefix"
  pinned env WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -p
  if [ ! -d "$wine_prefix/drive_c" ]; then
    pinned env WINEPREFIX="$wine_prefix" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  fi
fi

# Plain busy loops at this shell's priority, each ending by itself at the run's
# bound (and killed by the cleanup before that).
busy_pids=()
for _ in $(seq "$busy_programs"); do
  taskset -c "$cpus" python3 -c "import time
end = time.monotonic() + $run_seconds
while time.monotonic() < end: pass" &
  pids+=($!)
  busy_pids+=($!)
done

checks() {
  GATEWAY_PORT=${launcher_port:-0} LAUNCHER_PID=${launcher_pid:-0} BUSY_CPUS="$cpus" \
    WINE_PREFIX_USED=$([ "$under_wine" = 1 ] && echo "$wine_prefix") BUSY_PIDS="${busy_pids[*]}" \
    PROMPT_SECONDS="$prompt_seconds" CASES_FILE="$work/cases" \
    python3 "$here/busy_checks.py" "$@"
}

status=0
: >"$work/cases"
checks busy_programs_running || status=1
pinned start_launcher first
checks pinning case_first_check case_login case_form_64k busy_throughout || status=1
pinned start_launcher second
checks pinning case_first_login case_form_256k case_check_by_post busy_throughout || status=1

answered=$(grep -c '^ok ' "$work/cases" || true)
total=$(grep -c '' "$work/cases" || true)
echo "relay cases answered as on an idle machine: $answered of $total"
[ "$total" = 6 ] && [ "$answered" = 6 ] || status=1

if [ $status != 0 ]; then
  for log in "$work"/wine-*.log; do
    [ -s "$log" ] && { echo "--- $log"; grep -v "xdg-open\|not found" "$log" | tail -n 20; }
  done
fi
[ $status = 0 ] && echo "busy machine relay tests passed" || echo "busy machine relay tests FAILED"
exit $status
