"""What the launcher's tests expect of it wherever it runs: its caption, health
token, state folder and the exact texts of its message boxes."""
import argparse
import os
import subprocess
import sys
import time
import unittest
import urllib.request

CAPTION = "Copperfinch ORCHARDLEXICA"
TOKEN = "copperfinch-clean-health-7Qm2Xv9K"
STATE = "Copperfinch-ORCHARDLEXICA-Clean-State"
# Written as code points: the Bengali letter YYA (U+09DF) must stay one code point.
MESSAGES = {
    1: "Windows Local AppData \u09aa\u09be\u0993\u09df\u09be \u09af\u09be\u09df\u09a8\u09bf\u0964",
    2: "\u0985\u09cd\u09af\u09be\u09aa \u09ab\u09be\u0987\u09b2 \u09aa\u09be\u0993\u09df\u09be \u09af\u09be\u09df"
       "\u09a8\u09bf\u0964 Clean Installer \u0986\u09ac\u09be\u09b0 \u099a\u09be\u09b2\u09be\u09a8\u0964",
    3: "\u09b2\u09cb\u0995\u09be\u09b2 \u0985\u09cd\u09af\u09be\u09aa \u099a\u09be\u09b2\u09be\u09a8\u09cb\u09b0 "
       "\u099c\u09a8\u09cd\u09af \u0996\u09be\u09b2\u09bf \u09aa\u09cb\u09b0\u09cd\u099f \u09aa\u09be\u0993\u09df"
       "\u09be \u09af\u09be\u09df\u09a8\u09bf\u0964",
    5: "\u0985\u09cd\u09af\u09be\u09aa \u0989\u0987\u09a8\u09cd\u09a1\u09cb \u0996\u09cb\u09b2\u09be \u09af\u09be"
       "\u09df\u09a8\u09bf\u0964 Microsoft Edge \u0986\u099b\u09c7 \u0995\u09bf\u09a8\u09be \u09a6\u09c7\u0996\u09c1"
       "\u09a8\u0964",
}


def rerun_in_private_network():
    """Runs this script again in a new network namespace with loopback up, so the
    ports it uses are its own: the exit status of that run, or None when already
    inside one (or not root, when the caller runs in place)."""
    if os.environ.get("COPPERFINCH_NETNS") == "1" or os.geteuid() != 0:
        return None
    return subprocess.call(["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                            sys.executable] + sys.argv, env=dict(os.environ, COPPERFINCH_NETNS="1"))


def launcher_test_main(script_globals):
    """The main of a test script run as `script --launcher PATH [unittest options]`:
    sets the script's LAUNCHER to the launcher's absolute path, re-runs the script
    in a private network when it can, then runs its tests."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    args, rest = parser.parse_known_args()
    script_globals["LAUNCHER"] = os.path.abspath(args.launcher)
    code = rerun_in_private_network()
    if code is not None:
        sys.exit(code)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def wait_until_serving(port_file, wait_seconds=20):
    """The port a launcher wrote once its health route answers with the token."""
    deadline = time.monotonic() + wait_seconds
    while time.monotonic() < deadline:
        try:
            with open(port_file, "rb") as f:
                port = int(f.read())
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/__copperfinch_health", timeout=5) as reply:
                if reply.read().decode() == TOKEN:
                    return port
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise AssertionError("the launcher did not start serving: " + port_file)


def write_recording_stub(path, record_file):
    """A stand-in program at `path` that appends its name and arguments, one per
    line, and then "--end--" to `record_file`. The record goes out in one write,
    so that stand-ins started together do not interleave their lines."""
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nrecord=$(for a in "$0" "$@"; do printf "%s\\n" "$a"; done; echo "--end--")\n'
                f'printf "%s\\n" "$record" >> "{record_file}"\n')
    os.chmod(path, 0o755)


def recorded_runs(record_file, count=1, wait_seconds=10):
    """The complete records of the stand-ins (each a list: program, then its
    arguments), once there are `count` of them or `wait_seconds` have passed.
    Stand-ins are started detached, so they may write after their launcher has
    ended; what follows the last end marker may still be growing."""
    deadline = time.monotonic() + wait_seconds
    while True:
        ended = []
        if os.path.exists(record_file):
            with open(record_file) as f:
                ended = f.read().split("--end--\n")[:-1]
        if len(ended) >= count or time.monotonic() > deadline:
            return [[a for a in r.split("\n") if a] for r in ended]
        time.sleep(0.02)


def serve_token(test, port):
    """Another user's program on the port: it answers the health route with the
    token, as anything may, but proves no key. Stopped at the test's cleanup."""
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
    import threading

    class TokenOnly(BaseHTTPRequestHandler):
        def do_GET(self):
            body = TOKEN.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass
    server = ThreadingHTTPServer(("127.0.0.1", port), TokenOnly)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    test.addCleanup(server.server_close)
    test.addCleanup(server.shutdown)
