#!/usr/bin/env python3
"""The raw-socket table of wire_table.py against the native launcher, started as
a user starts it, in a private network namespace (as root) where nothing else
listens and the account service cannot be reached."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_facts import STATE, TOKEN, launcher_test_main, wait_until_serving  # noqa: E402
import wire_table  # noqa: E402

LAUNCHER = None
serving = {}


def setUpModule():
    local = tempfile.mkdtemp(prefix="copperfinch-wire-")
    serving["local"] = local
    web = os.path.join(local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
    wire_table.install_web_root(web)
    bin_dir = os.path.join(local, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\n")  # the app window's stand-in: opens nothing
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    serving["process"] = subprocess.Popen([LAUNCHER], env={"PATH": bin_dir, "LOCALAPPDATA": local},
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
    serving["port"] = wait_until_serving(os.path.join(local, STATE, "server-port.txt"))


def tearDownModule():
    process = serving.get("process")
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
    shutil.rmtree(serving.get("local", ""), ignore_errors=True)


WireTable = wire_table.table_tests("posix", lambda test: serving["port"], __name__)


class Pipelining(unittest.TestCase):
    def test_requests_in_one_write_are_answered_in_order_byte_exact(self):
        wire_table.check_pipelining(self, serving["port"])


if __name__ == "__main__":
    launcher_test_main(globals())
