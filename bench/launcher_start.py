#!/usr/bin/env python3
"""Launcher start-up benchmark (run on request, not by the tests).

Measures, for the native build: a fresh start until the browser process is
started, a reuse until the browser process is started, a fresh start while a
foreign program holds port 18820 (the launcher waits up to 100 ms for a twin to
name it in the port file), and the serving launcher's resident memory while
idle; and the size of the stripped Windows launcher. Targets: fresh < 50 ms and
reuse < 20 ms at the median, fresh beside a foreign holder at most about 100 ms
more than fresh, idle RSS < 8 MiB, Windows launcher < 3 MiB.

    bench/launcher_start.py [--runs N] [--native PATH] [--windows PATH]
"""
import argparse
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_profile(directory):
    web = os.path.join(directory, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
    os.makedirs(web)
    with open(os.path.join(web, "index.html"), "w") as f:
        f.write("<!doctype html>")
    bin_dir = os.path.join(directory, "bin")
    os.makedirs(bin_dir)
    fifo = os.path.join(directory, "opened.fifo")
    os.mkfifo(fifo)
    stub = os.path.join(bin_dir, "xdg-open")
    with open(stub, "w") as f:
        # One byte into the fifo is the signal. Opened for reading and writing, the
        # fifo never blocks the stand-in, whether or not the bench still listens.
        f.write(f'#!/bin/sh\nprintf x 1<>"{fifo}"\n')
    os.chmod(stub, 0o755)
    # The bench holds the fifo open all along, so no signal is lost between runs.
    signals = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    return {"LOCALAPPDATA": directory, "PATH": bin_dir}, signals


def until_browser_started(launcher, env, signals, wait_seconds=30):
    """Seconds from starting the launcher to the browser stand-in running."""
    start = time.perf_counter()
    process = subprocess.Popen([launcher], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    readable, _, _ = select.select([signals], [], [], wait_seconds)
    elapsed = time.perf_counter() - start
    if not readable:
        process.kill()
        raise RuntimeError("the browser stand-in was never started")
    os.read(signals, 1)
    return elapsed, process


def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait()


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fresh_beside_foreign_holder(launcher):
    directory = tempfile.mkdtemp(prefix="copperfinch-bench-")
    foreign = socket.socket()
    # Still exclusive while listening; only lets the bind pass the first run's TIME_WAIT.
    foreign.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        foreign.bind(("127.0.0.1", 18820))
        foreign.listen()
        env, signals = make_profile(directory)
        elapsed, serving = until_browser_started(launcher, env, signals)
        stop(serving)
        os.close(signals)
        return elapsed
    finally:
        foreign.close()
        shutil.rmtree(directory, ignore_errors=True)


def bench_native(launcher, runs):
    fresh, reuse, held, rss = [], [], [], []
    for _ in range(runs):
        directory = tempfile.mkdtemp(prefix="copperfinch-bench-")
        try:
            env, signals = make_profile(directory)
            elapsed, serving = until_browser_started(launcher, env, signals)
            fresh.append(elapsed)
            elapsed, second = until_browser_started(launcher, env, signals)
            second.wait()
            reuse.append(elapsed)
            port = int(open(os.path.join(directory, "Copperfinch-ORCHARDLEXICA-Clean-State", "server-port.txt")).read())
            for _ in range(50):
                urllib.request.urlopen(f"http://127.0.0.1:{port}/__copperfinch_health").read()
            time.sleep(0.2)
            rss.append(resident_kib(serving.pid))
            stop(serving)
            os.close(signals)
        finally:
            shutil.rmtree(directory, ignore_errors=True)
        held.append(fresh_beside_foreign_holder(launcher))
    ms = lambda xs: statistics.median(xs) * 1000
    print(f"fresh start -> browser started: median {ms(fresh):.1f} ms (max {max(fresh) * 1000:.1f}; target < 50)")
    print(f"reuse       -> browser started: median {ms(reuse):.1f} ms (max {max(reuse) * 1000:.1f}; target < 20)")
    print(f"fresh, 18820 held by another program: median {ms(held):.1f} ms (max {max(held) * 1000:.1f}; "
          f"target < fresh + 100)")
    print(f"idle resident memory: median {statistics.median(rss) / 1024:.2f} MiB (target < 8)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--native", default=os.path.join(ROOT, "build/native/copperfinch-clean-launcher/copperfinch-clean-launcher"))
    parser.add_argument("--windows", default=os.path.join(ROOT, "build/windows/copperfinch-clean-launcher/copperfinch-clean-launcher.exe"))
    args = parser.parse_args()
    if os.geteuid() == 0 and os.environ.get("COPPERFINCH_NETNS") != "1":
        # A private network namespace keeps the port range free of other programs.
        sys.exit(subprocess.call(["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                                  sys.executable] + sys.argv, env=dict(os.environ, COPPERFINCH_NETNS="1")))
    bench_native(args.native, args.runs)
    if os.path.exists(args.windows):
        size = os.path.getsize(args.windows)
        with tempfile.NamedTemporaryFile() as stripped:
            subprocess.run(["x86_64-w64-mingw32-strip", "-o", stripped.name, args.windows], check=True)
            stripped_size = os.path.getsize(stripped.name)
        print(f"windows launcher: {size / 1048576:.2f} MiB as built, {stripped_size / 1048576:.2f} MiB stripped (target < 3)")


if __name__ == "__main__":
    main()
