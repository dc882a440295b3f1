#!/usr/bin/env python3
"""No request holds another: while heavy requests run (10 MiB forms of tiny
fields, listings of a 200,000-entry folder) and while one request hangs on a slow
file system (a FUSE mount that waits in each open, read and close), the health route
and the files at hand are answered at once, and a second launcher reuses the
running one instead of starting a server of its own.

    slow_work_test.py --launcher PATH [--seconds 3]

Runs in a private network namespace, as root (FUSE needs it). The bounds are
wide, far above a healthy answer and below a serving thread held by such work;
the figures measured are printed (docs/decisions/work-pool.md)."""
import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_facts import rerun_in_private_network  # noqa: E402
from launcher_site import Installed, get  # noqa: E402
from slow_fs_mount import fuse_missing, mount_slow_fs  # noqa: E402

LAUNCHER = None
SLOW_SECONDS = 3.0
ENTRIES = 200_000
# Far below what a thread held by one form costs, far above a loopback round
# trip even under a sanitizer (docs/decisions/work-pool.md).
ANSWERED_WITHIN = 0.5
SMALL = b"a file at hand\n"


def installed(test):
    """A LOCALAPPDATA whose web root holds a file at hand (a huge folder and a
    slow mount are the cases' own), and a stand-in URL handler."""
    site = Installed(test, LAUNCHER, "copperfinch-slow-")
    site.write("small.txt", SMALL)
    return site


def idle_latency(port):
    return statistics.median(get(port, "/__copperfinch_health")[2] for _ in range(20))


# The poller is a process of its own, so that the clients of the heavy requests
# (threads of this one, sharing its interpreter lock) do not delay it.
POLLER = r"""
import http.client, json, os, sys, time
port, stop, paths = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
slowest, rounds = dict.fromkeys(paths, 0.0), 0
while not os.path.exists(stop) and rounds < 3000:
    for path in paths:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        started = time.monotonic()
        connection.request("GET", path)
        reply = connection.getresponse()
        reply.read()
        connection.close()
        if reply.status != 200:
            sys.exit(f"{path}: {reply.status}")
        slowest[path] = max(slowest[path], time.monotonic() - started)
    rounds += 1
    time.sleep(0.02)
print(json.dumps([slowest, rounds]))
"""


def poll_while(port, busy, paths=("/__copperfinch_health",)):
    """The slowest answer of each path, polled every 20 ms while `busy()` holds."""
    stop = tempfile.mktemp(prefix="copperfinch-poll-stop-")
    poller = subprocess.Popen([sys.executable, "-c", POLLER, str(port), stop, *paths], stdout=subprocess.PIPE)
    deadline = time.monotonic() + 300
    while busy() and time.monotonic() < deadline:
        time.sleep(0.05)
    open(stop, "w").close()
    out, _ = poller.communicate(timeout=30)
    os.unlink(stop)
    assert poller.returncode == 0, "the poller failed"
    slowest, rounds = json.loads(out)
    return slowest, rounds


class HeavyRequestsTest(unittest.TestCase):
    def test_health_and_reuse_while_forms_and_huge_listings_run(self):
        site = installed(self)
        huge = os.path.join(site.web, "huge")
        os.makedirs(huge)
        for i in range(ENTRIES):
            os.close(os.open(os.path.join(huge, f"entry-{i:06}.txt"), os.O_CREAT | os.O_WRONLY, 0o644))
        port = site.start()
        idle = idle_latency(port)
        form = b"a=1&" * (10 * 1024 * 1024 // 4 - 1)
        form_headers = {"Content-Type": "application/x-www-form-urlencoded"}
        with concurrent.futures.ThreadPoolExecutor(10) as pool:
            heavy = [pool.submit(get, port, "/auth-gateway.php?action=login", 120, "POST", form, form_headers)
                     for _ in range(4)]
            heavy += [pool.submit(get, port, "/huge/", 120) for _ in range(6)]
            time.sleep(0.2)
            code, opened, port_text = site.second_launch()
            slowest, rounds = poll_while(port, lambda: not all(f.done() for f in heavy), ("/__copperfinch_health",
                                                                                           "/small.txt"))
            results = [f.result() for f in heavy]
        print(f"\nidle health {idle * 1000:.2f} ms; while heavy: health at most "
              f"{slowest['/__copperfinch_health'] * 1000:.1f} ms, small file at most "
              f"{slowest['/small.txt'] * 1000:.1f} ms over {rounds} rounds; heavy requests took "
              f"{max(r[2] for r in results):.2f} s", file=sys.stderr)
        self.assertEqual(code, 0)
        self.assertEqual(opened, [f"http://127.0.0.1:{port}/"] * 2)
        self.assertEqual(port_text, str(port))
        self.assertGreater(rounds, 0)
        self.assertLess(slowest["/__copperfinch_health"], ANSWERED_WITHIN)
        self.assertLess(slowest["/small.txt"], ANSWERED_WITHIN)
        for status, data, _ in results[4:]:
            self.assertEqual(status, 200)
            self.assertEqual(data.count(b"<a href="), ENTRIES)
        for status, data, _ in results[:4]:
            self.assertEqual(status, 502)  # no name server here: the form was read, the service not reached


class SlowFileSystemTest(unittest.TestCase):
    def test_health_other_files_and_reuse_while_a_request_hangs_on_a_slow_drive(self):
        if fuse_missing():
            self.skipTest(fuse_missing())
        site = installed(self)
        source = os.path.join(site.local, "slow-source")
        os.makedirs(source)
        big = bytes(range(256)) * 1024  # past the size read with the head: sent by sendfile
        for name, data in (("small.txt", b"slow but small\n"), ("big.bin", big)):
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        mount_slow_fs(self, source, os.path.join(site.web, "slow"), SLOW_SECONDS)
        port = site.start()
        idle = idle_latency(port)
        for path, expected in (("/slow/small.txt", b"slow but small\n"), ("/slow/big.bin", big)):
            with self.subTest(path=path), concurrent.futures.ThreadPoolExecutor(1) as pool:
                hanging = pool.submit(get, port, path, 60)
                time.sleep(0.3)
                self.assertFalse(hanging.done())
                code, opened, port_text = site.second_launch()
                # A large file is closed after its reply has gone: the polling goes
                # on for as long as that close may take.
                ended = []

                def busy():
                    if hanging.done() and not ended:
                        ended.append(time.monotonic())
                    return not ended or time.monotonic() < ended[0] + SLOW_SECONDS + 0.5

                slowest, rounds = poll_while(port, busy, ("/__copperfinch_health", "/small.txt"))
                status, data, took = hanging.result()
                print(f"\n{path}: took {took:.2f} s; idle health {idle * 1000:.2f} ms; meanwhile health at most "
                      f"{slowest['/__copperfinch_health'] * 1000:.1f} ms, a file at hand at most "
                      f"{slowest['/small.txt'] * 1000:.1f} ms over {rounds} rounds", file=sys.stderr)
                self.assertEqual((status, data), (200, expected))
                self.assertGreaterEqual(took, SLOW_SECONDS)
                self.assertEqual(code, 0)
                self.assertEqual(opened, [f"http://127.0.0.1:{port}/"] * site.launches)
                self.assertEqual(port_text, str(port))
                self.assertGreater(rounds, 0)
                self.assertLess(slowest["/__copperfinch_health"], ANSWERED_WITHIN)
                self.assertLess(slowest["/small.txt"], ANSWERED_WITHIN)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--seconds", type=float, default=SLOW_SECONDS)
    args, rest = parser.parse_known_args()
    LAUNCHER = os.path.abspath(args.launcher)
    SLOW_SECONDS = args.seconds
    code = rerun_in_private_network()
    if code is not None:
        sys.exit(code)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
