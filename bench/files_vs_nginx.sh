#!/usr/bin/env bash
# Serves one fixture with nginx and with the native launcher, loads both with wrk
# on loopback, and prints requests per second side by side with their ratio, and
# the launcher's resident memory after 1,000 and after 100,000 requests.
#
#   bench/files_vs_nginx.sh [path/to/copperfinch-clean-launcher]
#
# BENCH_SERVER_CPU and BENCH_CLIENT_CPU, when set, are taskset processor lists
# (e.g. 11, or 10-11): the launcher and nginx run on the first, wrk on the
# second, so the servers and the client no longer share processors. Unset, none
# of them is pinned. BENCH_SECONDS and BENCH_CONNECTIONS set the measured runs'
# length (5) and connections (16).
#
# Targets: small files with keep-alive at least nginx's rate (ratio >= 1.00);
# the 20 MB file at least 0.90; a small range of the 20 MB file at least nginx's
# rate; ten ranges in one request no dearer than ten single ones; memory growth
# within 1 MiB. Not run by the tests.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
launcher=${1:-$here/../build/native/copperfinch-clean-launcher/copperfinch-clean-launcher}
duration=${BENCH_SECONDS:-5}
connections=${BENCH_CONNECTIONS:-16}
server_pin=() client_pin=()
[ -n "${BENCH_SERVER_CPU:-}" ] && server_pin=(taskset -c "$BENCH_SERVER_CPU")
[ -n "${BENCH_CLIENT_CPU:-}" ] && client_pin=(taskset -c "$BENCH_CLIENT_CPU")
for tool in nginx wrk python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$launcher" ] || { echo "no launcher at $launcher; build the native preset first" >&2; exit 1; }
if [ ${#server_pin[@]} -gt 0 ] || [ ${#client_pin[@]} -gt 0 ]; then
  command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 1; }
  for list in "${BENCH_SERVER_CPU:-}" "${BENCH_CLIENT_CPU:-}"; do
    [ -z "$list" ] || taskset -c "$list" true || { echo "cannot pin to processors $list" >&2; exit 1; }
  done
fi
echo "servers on processors ${BENCH_SERVER_CPU:-any}, wrk on ${BENCH_CLIENT_CPU:-any}"

work=$(mktemp -d /tmp/copperfinch-bench-XXXXXX)
chmod 755 "$work"
nginx_pid="" launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The fixture: the start page, three small files and one large one.
root=$work/LocalAppData/Programs/Copperfinch-ORCHARDLEXICA-Clean/web
mkdir -p "$root"
chmod -R 755 "$work/LocalAppData"
printf '<!doctype html><title>bench</title>\n' > "$root/index.html"
text_file() {  # path size: printable text of exactly that size
  head -c "$2" /dev/urandom | base64 -w 100 > "$1"
  truncate -s "$2" "$1"
}
text_file "$root/small-6k.js" $((6 * 1024))
text_file "$root/medium-50k.css" $((50 * 1024))
head -c $((150 * 1024)) /dev/urandom > "$root/large-150k.png"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$root/big-20m.bin"
chmod 644 "$root"/*

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx, from the project's own config.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
sed -e "s|@RUN@|$work/nginx|g" -e "s|@PORT@|$nginx_port|g" -e "s|@ROOT@|$root|g" \
  "$here/nginx-files.conf.in" > "$work/nginx/nginx.conf"
${server_pin[@]+"${server_pin[@]}"} nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
nginx_pid=$!

# The launcher, with an xdg-open that only records the URL it was given.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s" "$1" > "%s/url.part" && mv "%s/url.part" "%s/url"\n' "$work" "$work" "$work" \
  > "$work/bin/xdg-open"
chmod 755 "$work/bin/xdg-open"
${server_pin[@]+"${server_pin[@]}"} env -i PATH="$work/bin:/usr/bin:/bin" LOCALAPPDATA="$work/LocalAppData" HOME="$work" "$launcher" \
  </dev/null >/dev/null 2>"$work/launcher.stderr" &
launcher_pid=$!

for _ in $(seq 1 300); do
  [ -s "$work/url" ] && curl -s -o /dev/null "http://127.0.0.1:$nginx_port/index.html" && break
  sleep 0.1
done
[ -s "$work/url" ] || { echo "the launcher did not start:" >&2; cat "$work/launcher.stderr" >&2; exit 1; }
ours=$(cat "$work/url")
ours=${ours%/}
theirs=http://127.0.0.1:$nginx_port

# Processor time (user and system) of a process and all its threads, in clock ticks.
cpu_ticks() {
  local total=0 task
  for task in /proc/"$1"/task/*/stat; do
    total=$((total + $(awk '{ print $14 + $15 }' "$task")))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)

measure() {  # url connections pid [wrk options] -> "requests/s microseconds-of-server-processor-per-request"
  local url=$1 count=$2 pid=$3
  shift 3
  # A short first run warms caches and connections' buffers, then the measured one.
  ${client_pin[@]+"${client_pin[@]}"} wrk -t1 -c"$count" -d1s "$@" "$url" >/dev/null
  local before after output
  before=$(cpu_ticks "$pid")
  output=$(${client_pin[@]+"${client_pin[@]}"} wrk -t1 -c"$count" -d"${duration}s" "$@" "$url")
  after=$(cpu_ticks "$pid")
  awk -v before="$before" -v after="$after" -v hz="$ticks_per_second" '
    /requests in/ { count = $1 } /^Requests\/sec:/ { rate = $2 }
    END { printf "%s %.1f\n", rate, (after - before) / hz * 1e6 / count }' <<<"$output"
}

# Requests per second is what the targets name; on a small shared machine wrk
# competes with the server for processors, so each server's processor time per
# request is shown beside it as the steadier measure.
nginx_worker=$(pgrep -P "$nginx_pid" -f "nginx: worker" | head -n 1)
printf '%-16s %14s %14s %8s %18s\n' file "launcher req/s" "nginx req/s" ratio "CPU us/req (ours/nginx)"
for file in small-6k.js medium-50k.css large-150k.png big-20m.bin; do
  c=$connections
  [ "$file" = big-20m.bin ] && c=4
  # Both answer the same bytes, or the comparison means nothing.
  cmp -s <(curl -s "$ours/$file") "$root/$file" || { echo "launcher answered other bytes for $file" >&2; exit 1; }
  cmp -s <(curl -s "$theirs/$file") "$root/$file" || { echo "nginx answered other bytes for $file" >&2; exit 1; }
  # Interleaved rounds, the best of each kept: the machine may be shared.
  a=0 b=0 ca=1e9 cb=1e9
  for _ in 1 2 3; do
    read -r rate cpu < <(measure "$ours/$file" "$c" "$launcher_pid")
    a=$(awk -v x="$a" -v y="$rate" 'BEGIN { print (y > x ? y : x) }')
    ca=$(awk -v x="$ca" -v y="$cpu" 'BEGIN { print (y < x ? y : x) }')
    read -r rate cpu < <(measure "$theirs/$file" "$c" "$nginx_worker")
    b=$(awk -v x="$b" -v y="$rate" 'BEGIN { print (y > x ? y : x) }')
    cb=$(awk -v x="$cb" -v y="$cpu" 'BEGIN { print (y < x ? y : x) }')
  done
  printf '%-16s %14s %14s %8s %11s / %s\n' "$file" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')" \
    "$ca" "$cb"
done

# Byte ranges of the large file: one small range on both servers, and on ours ten
# ranges in one multipart request against ten single-range requests.
ranged() {  # url range pid -> "requests/s microseconds-of-server-processor-per-request"
  measure "$1" "$connections" "$3" -H "Range: bytes=$2"
}
ranged_rps() { ranged "$@" | cut -d' ' -f1; }
ten=$(seq 0 9 | awk '{ printf "%s%d-%d", (NR > 1 ? "," : ""), $1 * 1000000, $1 * 1000000 + 99 }')
a=0 b=0 ca=1e9 cb=1e9
for _ in 1 2 3; do
  read -r rate cpu < <(ranged "$ours/big-20m.bin" 1000-1099 "$launcher_pid")
  a=$(awk -v x="$a" -v y="$rate" 'BEGIN { print (y > x ? y : x) }')
  ca=$(awk -v x="$ca" -v y="$cpu" 'BEGIN { print (y < x ? y : x) }')
  read -r rate cpu < <(ranged "$theirs/big-20m.bin" 1000-1099 "$nginx_worker")
  b=$(awk -v x="$b" -v y="$rate" 'BEGIN { print (y > x ? y : x) }')
  cb=$(awk -v x="$cb" -v y="$cpu" 'BEGIN { print (y < x ? y : x) }')
done
printf '%-16s %14s %14s %8s %11s / %s   (target >= 1.00)\n' "range of 20 MB" "$a" "$b" \
  "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')" "$ca" "$cb"
m=$(ranged_rps "$ours/big-20m.bin" "$ten" "$launcher_pid")
printf '10 ranges in one request: %s req/s = %s single-range requests/s (target >= %s)\n' "$m" \
  "$(awk -v m="$m" 'BEGIN { printf "%.0f", m * 10 }')" "$a"

# Resident memory: after the first 1,000 requests and after 100,000 in all. The
# bench loads above already ran, so the launcher is first restarted afresh.
kill "$launcher_pid"; wait "$launcher_pid" 2>/dev/null || true
rm -f "$work/url" "$work/LocalAppData/Copperfinch-ORCHARDLEXICA-Clean-State/server-port.txt"
${server_pin[@]+"${server_pin[@]}"} env -i PATH="$work/bin:/usr/bin:/bin" LOCALAPPDATA="$work/LocalAppData" HOME="$work" "$launcher" \
  </dev/null >/dev/null 2>"$work/launcher.stderr" &
launcher_pid=$!
for _ in $(seq 1 300); do [ -s "$work/url" ] && break; sleep 0.1; done
ours=$(cat "$work/url"); ours=${ours%/}
cat > "$work/stop-after.lua" <<'LUA'
local done_count = 0
local limit = tonumber(os.getenv("STOP_AFTER"))
response = function()
  done_count = done_count + 1
  if done_count >= limit then wrk.thread:stop() end
end
LUA
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$launcher_pid/status"; }
STOP_AFTER=1000 ${client_pin[@]+"${client_pin[@]}"} wrk -t1 -c4 -d60s -s "$work/stop-after.lua" "$ours/medium-50k.css" >/dev/null
after_first=$(rss_kib)
STOP_AFTER=99000 ${client_pin[@]+"${client_pin[@]}"} wrk -t1 -c4 -d120s -s "$work/stop-after.lua" "$ours/medium-50k.css" >/dev/null
after_all=$(rss_kib)
printf 'launcher RSS: %s KiB after 1,000 requests, %s KiB after 100,000 (growth %s KiB, target <= 1024)\n' \
  "$after_first" "$after_all" "$((after_all - after_first))"
