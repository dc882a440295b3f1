# Shared by the relay tests and the relay benchmark: inside a private network
# and mount namespace, makes a test certificate authority trusted through the
# system bundle, resolves the account service's host name to 127.0.0.1, and
# starts the echo service, nginx (TLS, HTTP/2) in front of it, tinyproxy and
# launchers. Source it; set `here` to this folder and `launcher` first.

host=accounts.copperfinch.example

ip link set lo up
work=$(mktemp -d /tmp/relay-test.XXXXXX)
chmod 755 "$work"
pids=()
# For a Windows launcher: a Wine prefix of the run's own, and the helper that
# sets environment variables Wine would otherwise replace.
wine_prefix=${RELAY_WINEPREFIX:-/tmp/wine-relay-prefix}
wine_runner=${RELAY_WINE_RUNNER:-}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ $launcher == wine:* ]] && WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

make_certificates() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Copperfinch relay test CA" \
    -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$host" >"$work/ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/ext" -out "$work/server.crt" 2>/dev/null
}

# Only this namespace sees the test authority and the host name.
trust_test_setup() {
  cat /etc/ssl/certs/ca-certificates.crt "$work/ca.crt" >"$work/bundle.crt"
  mount --bind "$work/bundle.crt" /etc/ssl/certs/ca-certificates.crt
  printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$host" >"$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
}

start_nginx() {
  mkdir -p "$work/nginx"
  sed -e "s|@WORK@|$work|g" -e "s|@HOST@|$host|g" "$here/nginx.conf.in" >"$work/nginx.conf"
  nginx -c "$work/nginx.conf" -p "$work/nginx"
}

start_tinyproxy() {
  mkdir -p "$work/tinyproxy" && chmod 777 "$work/tinyproxy"
  printf 'User nobody\nGroup nogroup\nPort 8888\nListen 127.0.0.1\nTimeout 60\nLogLevel Connect\n%s\n%s\nAllow 127.0.0.1\nConnectPort 443\n' \
    "LogFile \"$work/tinyproxy/log\"" "PidFile \"$work/tinyproxy/pid\"" >"$work/tinyproxy.conf"
  tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
  pids+=($!)
}

# Waits until something answers on a loopback port, at most five seconds.
wait_for_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1"; return 1
}

# start_launcher NAME [VAR=VALUE...]: a launcher with its own LOCALAPPDATA;
# sets launcher_port and launcher_pid once its window has been "opened".
start_launcher() {
  local name=$1; shift
  local root="$work/$name"
  mkdir -p "$root/Programs/Copperfinch-ORCHARDLEXICA-Clean/web" "$root/bin"
  echo '<!doctype html><title>relay test</title>' >"$root/Programs/Copperfinch-ORCHARDLEXICA-Clean/web/index.html"
  # The app window's stand-in: the native launcher opens the URL with xdg-open.
  printf '#!/bin/sh\necho "$@" >"%s/opened"\n' "$root" >"$root/bin/xdg-open"
  chmod +x "$root/bin/xdg-open"
  if [[ $launcher == wine:* ]]; then
    # Wine puts its own LOCALAPPDATA in place; run_with_env sets ours again. It
    # ends its program after a minute unless told otherwise, and a launcher here
    # serves for the whole run.
    local exe=${launcher#wine:}
    env "$@" WINEPREFIX="$wine_prefix" WINEDEBUG="${RELAY_WINEDEBUG:--all}" "$here/../../scripts/wine-run" "$wine_runner" \
      "LOCALAPPDATA=Z:${root//\//\\}" --timeout-ms 3600000 -- "Z:${exe//\//\\}" >"$work/wine-$name.log" 2>&1 &
    launcher_pid=$!
    pids+=("$launcher_pid")
    launcher_pid=0  # not the launcher itself, so no memory to measure
  else
    # A sanitizer build keeps little freed memory aside, so its size stays a fair measure.
    env -i PATH="$root/bin:/usr/bin:/bin" HOME="$work" LOCALAPPDATA="$root" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16}" "$@" "$launcher" &
    launcher_pid=$!
    pids+=("$launcher_pid")
  fi
  local portfile="$root/Copperfinch-ORCHARDLEXICA-Clean-State/server-port.txt"
  for _ in $(seq 600); do
    [ -s "$portfile" ] && launcher_port=$(cat "$portfile") && wait_for_port "$launcher_port" && return 0
    sleep 0.1
  done
  echo "launcher $name did not start"; return 1
}


# Starts the echo service, nginx and tinyproxy; returns once all three listen.
start_service() {
  make_certificates
  trust_test_setup
  python3 "$here/echo_backend.py" 8081 &
  pids+=($!)
  start_nginx
  start_tinyproxy
  wait_for_port 8081 && wait_for_port 443 && wait_for_port 8888
}
