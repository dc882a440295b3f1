#!/usr/bin/env python3
"""The raw-socket table of tests/http_wire/wire_table.py against the Windows
launcher under Wine: the same HTTP/1.1 layer built with mingw-w64 on Winsock,
and the path cases where Win32 file names differ (trailing dots and spaces,
device names)."""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "http_wire"))
from launcher_facts import STATE, TOKEN, wait_until_serving  # noqa: E402
from wine_session import WINE, attach_or_start, windows_path  # noqa: E402
import wire_table  # noqa: E402

args = None
state = {}


def setUpModule():
    os.makedirs(args.work, exist_ok=True)
    session, owned = attach_or_start(os.path.join(args.work, "prefix"))
    state.update(session=session, owned=owned)
    tools = session.drive_c("cfwire")
    os.makedirs(tools, exist_ok=True)
    for name, source in (("launcher.exe", args.launcher), ("run_with_env.exe", args.run_with_env),
                         ("record_args.exe", args.record_args)):
        shutil.copy(source, os.path.join(tools, name))
    root = session.drive_c("cfwire", "case")
    shutil.rmtree(root, ignore_errors=True)
    local = os.path.join(root, "Local")
    wire_table.install_web_root(os.path.join(local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web"))
    program_files = os.path.join(root, "pf")
    edge = os.path.join(program_files, "Microsoft", "Edge", "Application", "msedge.exe")
    os.makedirs(os.path.dirname(edge))
    shutil.copy(os.path.join(tools, "record_args.exe"), edge)  # the app window's stand-in

    def win(path):
        return windows_path(path, session.prefix)
    command = [WINE, "C:\\cfwire\\run_with_env.exe", f"LOCALAPPDATA={win(local)}",
               f"COPPERFINCH_RECORD={win(os.path.join(root, 'record.txt'))}",
               f"PROGRAMFILES={win(program_files)}", f"ProgramW6432={win(program_files)}",
               "--detach", "--", "C:\\cfwire\\launcher.exe"]
    pid_file = os.path.join(args.work, "wire-launcher-pid.txt")
    with open(pid_file, "wb") as out:
        subprocess.run(command, env=session.env(display=True), stdout=out, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=120, check=True)
    with open(pid_file) as f:
        state["pid"] = f.read().strip()
    state["port"] = wait_until_serving(os.path.join(local, STATE, "server-port.txt"), wait_seconds=60)


def tearDownModule():
    session = state.get("session")
    if not session:
        return
    if state.get("pid"):
        session.run([WINE, "C:\\cfwire\\run_with_env.exe", "--kill", state["pid"]])
    if state.get("owned"):
        session.stop()


WireTable = wire_table.table_tests("windows", lambda test: state["port"], __name__)


class Pipelining(unittest.TestCase):
    def test_requests_in_one_write_are_answered_in_order_byte_exact(self):
        wire_table.check_pipelining(self, state["port"])


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--record-args", required=True)
    parser.add_argument("--run-with-env", required=True)
    parser.add_argument("--work", default=os.path.join(os.getcwd(), "wine-http-wire"))
    args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
