#!/usr/bin/env python3
"""The Windows launcher under Wine, loaded with wrk on loopback: requests per
second, the 99th-percentile latency and the launcher's processor time per
request, for a small and a medium file. Given several builds, runs them in
interleaved rounds (the machine may be shared) and prints each round.

    bench/files_under_wine.py --launcher A.exe [--launcher B.exe ...] \
        --run-with-env build/windows/tests/wine/run_with_env.exe \
        --record-args build/windows/tests/wine/record_args.exe [--rounds 3] [--seconds 5]

Uses the test run's Wine session when COPPERFINCH_WINE_SESSION names one, else
starts its own in a prefix under /tmp. Not run by the tests."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "wine"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from launcher_facts import STATE, wait_until_serving  # noqa: E402
from load_harness import cpu_seconds  # noqa: E402
from wine_session import WINE, attach_or_start, windows_path  # noqa: E402

FILES = {"small-6k.js": 6 * 1024, "medium-50k.css": 50 * 1024}


def process_with_command(text):
    """The Linux process id whose command line holds `text`."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    return int(entry)
        except OSError:
            pass
    raise RuntimeError(f"no process runs {text}")


def wrk(url, seconds, connections):
    out = subprocess.run(["wrk", "-t1", f"-c{connections}", f"-d{seconds}s", "--latency", url],
                         capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    count = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    p99_ms = float(p99.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[p99.group(2)]
    return rate, count, p99_ms


class Site:
    def __init__(self, session, tools, label, exe):
        self.session, self.tools, self.label = session, tools, label
        self.name = f"launcher-{label}.exe"
        shutil.copy(exe, os.path.join(tools, self.name))
        self.root = session.drive_c("cfbench", label)
        shutil.rmtree(self.root, ignore_errors=True)
        self.local = os.path.join(self.root, "Local")
        web = os.path.join(self.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
        os.makedirs(web)
        with open(os.path.join(web, "index.html"), "w") as f:
            f.write("<!doctype html><title>bench</title>")
        for name, size in FILES.items():
            with open(os.path.join(web, name), "wb") as f:
                f.write((b"abcdefghij" * (size // 10 + 1))[:size])
        self.program_files = os.path.join(self.root, "pf")
        edge = os.path.join(self.program_files, "Microsoft", "Edge", "Application", "msedge.exe")
        os.makedirs(os.path.dirname(edge))
        shutil.copy(os.path.join(tools, "record_args.exe"), edge)
        self.pid = None

    def win(self, path):
        return windows_path(path, self.session.prefix)

    def start(self):
        command = [WINE, "C:\\cfbench\\run_with_env.exe", f"LOCALAPPDATA={self.win(self.local)}",
                   f"COPPERFINCH_RECORD={self.win(os.path.join(self.root, 'record.txt'))}",
                   f"PROGRAMFILES={self.win(self.program_files)}", f"ProgramW6432={self.win(self.program_files)}",
                   "--detach", "--", f"C:\\cfbench\\{self.name}"]
        # The id goes through a file: the launcher would hold a pipe open for its life.
        pid_file = os.path.join(self.root, "pid.txt")
        with open(pid_file, "wb") as out:
            subprocess.run(command, env=self.session.env(display=True), stdout=out, stderr=subprocess.DEVNULL,
                           stdin=subprocess.DEVNULL, timeout=120, check=True)
        with open(pid_file) as f:
            self.pid = f.read().strip()
        port_file = os.path.join(self.local, STATE, "server-port.txt")
        self.port = wait_until_serving(port_file, wait_seconds=60)
        self.linux_pid = process_with_command(self.name)

    def stop(self):
        if self.pid:
            self.session.run([WINE, "C:\\cfbench\\run_with_env.exe", "--kill", self.pid])
            self.pid = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", action="append", required=True)
    parser.add_argument("--run-with-env", required=True)
    parser.add_argument("--record-args", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--connections", type=int, default=16)
    options = parser.parse_args()
    if shutil.which("wrk") is None:
        sys.exit("wrk is missing (scripts/install-deps.sh)")
    session, owned = attach_or_start("/tmp/copperfinch-bench-wine-prefix")
    tools = session.drive_c("cfbench")
    os.makedirs(tools, exist_ok=True)
    for name, source in (("run_with_env.exe", options.run_with_env), ("record_args.exe", options.record_args)):
        shutil.copy(source, os.path.join(tools, name))
    sites = [Site(session, tools, chr(ord("a") + i), exe) for i, exe in enumerate(options.launcher)]
    try:
        print(f"{'round':>5} {'build':>5} {'file':<15} {'req/s':>9} {'p99 ms':>8} {'CPU us/req':>11}")
        for round_number in range(1, options.rounds + 1):
            for site, exe in zip(sites, options.launcher):
                site.start()
                try:
                    for name in FILES:
                        url = f"http://127.0.0.1:{site.port}/{name}"
                        wrk(url, 1, options.connections)  # warms the content-type table and connections
                        before = cpu_seconds(site.linux_pid)
                        rate, count, p99 = wrk(url, options.seconds, options.connections)
                        used = (cpu_seconds(site.linux_pid) - before) * 1e6 / count
                        print(f"{round_number:>5} {site.label:>5} {name:<15} {rate:>9.0f} {p99:>8.1f} {used:>11.0f}",
                              flush=True)
                finally:
                    site.stop()
                time.sleep(1)
        for site, exe in zip(sites, options.launcher):
            print(f"build {site.label}: {exe}")
    finally:
        for site in sites:
            site.stop()
        if owned:
            session.stop()


if __name__ == "__main__":
    main()
