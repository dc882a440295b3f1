#!/usr/bin/env bash
# Runs TEST_BINARY in a private network and mount namespace whose own
# /etc/resolv.conf names a name server on 127.0.0.1 (the test listens there and
# never answers) and whose /etc/hosts knows known-name.example. The machine's
# own files stay as they are: the bind mounts exist only in the namespace.
#
# Usage: silent_resolver.sh TEST_BINARY [ARGS]   (as root; exits 77 when it cannot run)
set -euo pipefail

if [ "${SILENT_RESOLVER_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then echo "skipped: needs root for its namespace"; exit 77; fi
  for tool in unshare ip mount; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
  done
  exec env SILENT_RESOLVER_INSIDE=1 timeout -k 5 120 unshare --net --mount --propagation private \
    "$0" "$@" </dev/null
fi

ip link set lo up
work=$(mktemp -d /tmp/silent-resolver.XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'nameserver 127.0.0.1\n' >"$work/resolv.conf"
printf '127.0.0.1 localhost\n127.0.0.1 known-name.example\n' >"$work/hosts"
mount --bind "$work/resolv.conf" /etc/resolv.conf
mount --bind "$work/hosts" /etc/hosts
TMPDIR="$work" COPPERFINCH_SILENT_RESOLVER=1 "$@"
