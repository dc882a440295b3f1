#!/usr/bin/env python3
"""The native launcher binary as a user starts it, with a temporary LOCALAPPDATA.
Runs in a private network namespace (as root) so that the 41 ports of the range
are ours alone; the message boxes of the POSIX stand-in arrive on stderr."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_facts import (CAPTION, MESSAGES, STATE, TOKEN, launcher_test_main, recorded_runs,  # noqa: E402
                            write_recording_stub)

FIRST_PORT, LAST_PORT = 18820, 18860
TWINS = 3  # launchers released together; more make the race more likely
LAUNCHER = None


def box(number):
    return f"{CAPTION}: {MESSAGES[number]}\n"


class Profile:
    """A LOCALAPPDATA with an installed web root and a stub URL handler."""

    def __init__(self, test, web_root=True, start_page="file"):
        self.local = tempfile.mkdtemp(prefix="copperfinch-local-")
        test.addCleanup(shutil.rmtree, self.local, True)
        self.bin = os.path.join(self.local, "bin")
        self.opened = os.path.join(self.local, "opened.txt")
        os.makedirs(self.bin)
        if web_root:
            web = os.path.join(self.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
            os.makedirs(web)
            index = os.path.join(web, "index.html")
            if start_page == "directory":
                os.makedirs(index)
            else:
                with open(index, "w") as f:
                    f.write("<!doctype html>")
        self.state = os.path.join(self.local, STATE)
        self.port_file = os.path.join(self.state, "server-port.txt")

    def add_url_handler(self):
        self._stub(os.path.join(self.bin, "xdg-open"))

    def add_edge(self):
        path = os.path.join(self.local, "Microsoft", "Edge", "Application", "msedge.exe")
        os.makedirs(os.path.dirname(path))
        self._stub(path)

    def _stub(self, path):
        write_recording_stub(path, self.opened)

    def env(self, **extra):
        # Only the stubs are on PATH: the machine's own URL handler must never run.
        env = {"PATH": self.bin, "LOCALAPPDATA": self.local}
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def opened_records(self, count=1, wait=10):
        records = recorded_runs(self.opened, count, wait)
        if len(records) < count:
            raise AssertionError("no program was opened")
        return records

    def read_port_file(self):
        with open(self.port_file, "rb") as f:
            return f.read()


def run(env, timeout=60):
    """Runs a launcher that is expected to end; gives (exit status, stderr)."""
    result = subprocess.run([LAUNCHER], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=timeout)
    return result.returncode, result.stderr.decode()


def start(test, env):
    """Starts a launcher that is expected to keep serving; stopped at cleanup."""
    process = subprocess.Popen([LAUNCHER], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)

    def stop():
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
        process.stderr.close()
    test.addCleanup(stop)
    return process


def thread_wakes(pid):
    """Context switches a process's threads gave up the processor for, in all."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def wait_for_port_file(profile, wait=10):
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        if os.path.exists(profile.port_file):
            content = profile.read_port_file()
            if content:
                return content
        time.sleep(0.02)
    raise AssertionError("no port file")


class Twins:
    """Launchers released together: each child waits for the end of one pipe,
    which comes when the last copy of its write end is closed, and then becomes
    the launcher, its stderr in a file of its own."""

    def __init__(self, test, env, count=2):
        self.running = {}
        self.errors = []
        readable, writable = os.pipe()
        for index in range(count):
            err = os.path.join(env["LOCALAPPDATA"], f"stderr-{index}.txt")
            self.errors.append(err)
            pid = os.fork()
            if pid == 0:
                try:
                    os.close(writable)
                    os.read(readable, 1)
                    null = os.open(os.devnull, os.O_RDWR)
                    os.dup2(null, 0)
                    os.dup2(null, 1)
                    os.dup2(os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 2)
                    os.execve(LAUNCHER, [LAUNCHER], env)
                finally:
                    os._exit(127)
            self.running[pid] = True
        os.close(readable)
        os.close(writable)
        test.addCleanup(self.stop)

    def wait_for_one_to_end(self, wait=10):
        """The exit status of the first to end, or None when all still run."""
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            for pid in list(self.running):
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    del self.running[pid]
                    return os.waitstatus_to_exitcode(status)
            time.sleep(0.01)
        return None

    def stderr_texts(self):
        texts = []
        for err in self.errors:
            with open(err) as f:
                texts.append(f.read())
        return texts

    def stop(self):
        for pid in list(self.running):
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
            del self.running[pid]


def listening_ports():
    found = []
    for port in range(FIRST_PORT, LAST_PORT + 1):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                found.append(port)
    return found


def health(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__copperfinch_health", timeout=5) as reply:
        return reply.read().decode()


def hold_port(test, port):
    s = socket.socket()
    # Still exclusive while listening; only lets the bind pass old TIME_WAIT connections.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen()
    test.addCleanup(s.close)
    return s


class FailureMessages(unittest.TestCase):
    def test_local_app_data_unset_or_empty(self):
        for value in (None, ""):
            code, err = run({"PATH": "/nonexistent", "LOCALAPPDATA": value} if value is not None
                            else {"PATH": "/nonexistent"})
            self.assertEqual((code, err), (0, box(1)))

    def test_missing_start_page(self):
        profile = Profile(self, web_root=False)
        code, err = run(profile.env())
        self.assertEqual((code, err), (0, box(2)))
        self.assertFalse(os.path.exists(profile.state))

    def test_all_ports_held(self):
        profile = Profile(self)
        for port in range(FIRST_PORT, LAST_PORT + 1):
            hold_port(self, port)
        code, err = run(profile.env())
        self.assertEqual((code, err), (0, box(3)))
        self.assertTrue(os.path.isdir(profile.state))
        self.assertFalse(os.path.exists(profile.port_file))

    def test_window_failure_after_fresh_start_removes_port_file(self):
        profile = Profile(self)  # neither Edge nor a URL handler
        code, err = run(profile.env())
        self.assertEqual((code, err), (0, box(5)))
        self.assertFalse(os.path.exists(profile.port_file))
        # The port was given back: another launcher claims it at once.
        self.assertEqual(self._fresh_port(), FIRST_PORT)

    def _fresh_port(self):
        other = Profile(self)
        other.add_url_handler()
        start(self, other.env())
        return int(wait_for_port_file(other))


class FreshStartAndReuse(unittest.TestCase):
    def test_fresh_start_claims_first_free_port_and_serves(self):
        hold_port(self, FIRST_PORT)
        profile = Profile(self, start_page="directory")  # any kind of entry passes
        profile.add_url_handler()
        launcher = start(self, profile.env())
        self.assertEqual(wait_for_port_file(profile), b"18821")
        self.assertEqual(profile.opened_records()[0][1:], ["http://127.0.0.1:18821/"])
        self.assertEqual(health(18821), TOKEN)
        self.assertIsNone(launcher.poll())  # keeps serving
        self.assertFalse(os.path.exists(os.path.join(profile.state, "EdgeProfile")))

    def test_a_launcher_at_rest_wakes_no_thread(self):
        # A launcher serves in the background for hours: with no request under
        # way none of its threads may keep waking (each wake costs the laptop's
        # battery). A bound of 50 wakes in 2 s leaves room for the system's own.
        profile = Profile(self)
        profile.add_url_handler()
        launcher = start(self, profile.env())
        port = int(wait_for_port_file(profile))
        self.assertEqual(health(port), TOKEN)
        urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read()  # a file through the slow path
        time.sleep(0.5)
        before = thread_wakes(launcher.pid)
        time.sleep(2)
        self.assertLess(thread_wakes(launcher.pid) - before, 50)

    def test_edge_gets_app_mode_arguments(self):
        profile = Profile(self)
        profile.add_edge()
        start(self, profile.env())
        port = int(wait_for_port_file(profile))
        edge = os.path.join(profile.local, "Microsoft", "Edge", "Application", "msedge.exe")
        self.assertEqual(profile.opened_records()[0], [
            edge, f"--app=http://127.0.0.1:{port}/", "--window-size=1260,708", "--window-position=53,30",
            f"--user-data-dir={profile.state}/EdgeProfile", "--no-first-run", "--disable-background-mode"])
        self.assertTrue(os.path.isdir(os.path.join(profile.state, "EdgeProfile")))

    def test_second_start_reuses_the_healthy_instance(self):
        profile = Profile(self)
        profile.add_url_handler()
        first = start(self, profile.env())
        port_text = wait_for_port_file(profile)
        started = time.monotonic()
        code, err = run(profile.env())
        self.assertEqual((code, err), (0, ""))
        self.assertLess(time.monotonic() - started, 5)
        records = profile.opened_records(count=2)
        self.assertEqual(records[1][1:], [f"http://127.0.0.1:{int(port_text)}/"])
        self.assertEqual(profile.read_port_file(), port_text)
        self.assertIsNone(first.poll())

        # Reuse whose window cannot open: message 5, and the port file stays.
        code, err = run(profile.env(PATH="/nonexistent"))
        self.assertEqual((code, err), (0, box(5)))
        self.assertEqual(profile.read_port_file(), port_text)

    def test_stale_port_file_is_replaced(self):
        for stale in (b"18855", b"  abc\n", b"0", b"-3", b"70000"):
            profile = Profile(self)
            profile.add_url_handler()
            os.makedirs(profile.state)
            with open(profile.port_file, "wb") as f:
                f.write(stale)
            process = start(self, profile.env())
            url = profile.opened_records()[0][1]  # the window opens only after the new port file is written
            self.assertRegex(profile.read_port_file().decode(), r"^188[2-6][0-9]$", stale)
            self.assertEqual(url, f"http://127.0.0.1:{int(profile.read_port_file())}/")
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=10)

    def test_foreign_server_named_by_port_file_is_not_reused(self):
        foreign = hold_port(self, 18830)
        profile = Profile(self)
        profile.add_url_handler()
        os.makedirs(profile.state)
        with open(profile.port_file, "w") as f:
            f.write("18830")
        start(self, profile.env())
        records = profile.opened_records()
        self.assertNotEqual(records[0][1], "http://127.0.0.1:18830/")
        self.assertNotEqual(wait_for_port_file(profile), b"18830")
        foreign.close()

    def test_launchers_started_together_share_one_server(self):
        # Each round: launchers released by one barrier. Every window opens on the
        # one server, which the port file names; the other launchers end. Every
        # other round starts from the port file of an instance that was killed,
        # which each launcher finds stale and removes.
        for round_number in range(20):
            with self.subTest(round=round_number):
                profile = Profile(self)
                profile.add_url_handler()
                if round_number % 2:
                    os.makedirs(profile.state)
                    with open(profile.port_file, "w") as f:
                        f.write("18855")
                twins = Twins(self, profile.env(), count=TWINS)
                try:
                    urls = [record[1] for record in profile.opened_records(count=TWINS)]
                    port = int(wait_for_port_file(profile))
                    self.assertEqual(urls, [f"http://127.0.0.1:{port}/"] * TWINS)
                    for _ in range(TWINS - 1):
                        self.assertEqual(twins.wait_for_one_to_end(), 0)
                    self.assertEqual(listening_ports(), [port])
                    self.assertEqual(twins.stderr_texts(), [""] * TWINS)
                finally:
                    twins.stop()

    def test_unwritable_state_directory_still_opens_the_window(self):
        profile = Profile(self)
        profile.add_url_handler()
        with open(profile.state, "w") as f:  # a file where the directory belongs
            f.write("x")
        start(self, profile.env())
        url = profile.opened_records()[0][1]
        self.assertEqual(health(int(url.rsplit(":", 1)[1].strip("/"))), TOKEN)


if __name__ == "__main__":
    launcher_test_main(globals())
