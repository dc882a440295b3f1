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
                            serve_token, write_recording_stub)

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


def write_port_file(profile, text):
    os.makedirs(profile.state, exist_ok=True)
    with open(profile.port_file, "w") as f:
        f.write(text)


def leftovers(profile):
    return sorted(name for name in os.listdir(profile.state) if ".new-" in name)


def strace_launcher(test, env, injections):
    """A launcher under strace with system calls delayed, killed at cleanup."""
    strace = shutil.which("strace")
    if strace is None or subprocess.call([strace, "-qq", "-o", "/dev/null", "true"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
        test.skipTest("needs strace, allowed to trace")
    args = [strace, "-f", "-qq", "-o", "/dev/null"]
    for injection in injections:
        args += ["-e", "inject=" + injection]
    process = subprocess.Popen(args + ["--", LAUNCHER], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def kill():
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=10)
    test.addCleanup(kill)
    kill.strace_pid = process.pid
    return kill


RENAMEAT2 = 316  # x86-64


def held_in(strace_pid, call):
    """True while a thread of the traced launcher is held in that system call."""
    try:
        with open(f"/proc/{strace_pid}/task/{strace_pid}/children") as f:
            traced = [int(pid) for pid in f.read().split()]
        for pid in traced:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/syscall") as f:
                    if f.read().split()[0] == str(call):
                        return True
    except (FileNotFoundError, ProcessLookupError, IndexError):
        pass
    return False


def wait_for(condition, wait=10):
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


class OnlyTheUsersOwnServer(unittest.TestCase):
    """Every user's loopback ports are every other user's too: a launcher reuses
    only a server that proves it holds this user's key."""

    def test_a_server_that_answers_only_the_token_is_not_reused(self):
        serve_token(self, 18830)
        profile = Profile(self)
        profile.add_url_handler()
        write_port_file(profile, "18830")
        start(self, profile.env())
        url = profile.opened_records()[0][1]
        port = int(wait_for_port_file(profile))
        self.assertNotEqual(port, 18830)
        self.assertEqual(url, f"http://127.0.0.1:{port}/")
        self.assertEqual(health(port), TOKEN)

    def test_another_users_instance_is_not_reused(self):
        other = Profile(self)  # another user: another LOCALAPPDATA, another key
        other.add_url_handler()
        start(self, other.env())
        other_port = int(wait_for_port_file(other))
        profile = Profile(self)
        profile.add_url_handler()
        write_port_file(profile, str(other_port))
        start(self, profile.env())
        url = profile.opened_records()[0][1]
        port = int(wait_for_port_file(profile))
        self.assertNotEqual(port, other_port)
        self.assertEqual(url, f"http://127.0.0.1:{port}/")
        self.assertEqual(sorted(listening_ports()), sorted([other_port, port]))

    def test_the_key_is_the_users_alone(self):
        profile = Profile(self)
        profile.add_url_handler()
        start(self, profile.env())
        wait_for_port_file(profile)
        key = os.path.join(profile.state, "health-key")
        self.assertEqual(os.stat(key).st_mode & 0o7777, 0o600)
        self.assertEqual(os.path.getsize(key), 32)


class PortFileAfterKills(unittest.TestCase):
    """Launchers killed at the worst moment (a sign-out, a crash), the moment
    held open by delaying a system call."""

    def test_a_killed_writers_new_file_is_removed_by_the_next_writer(self):
        profile = Profile(self)
        profile.add_url_handler()
        kill = strace_launcher(self, profile.env(), ["rename:delay_enter=20000000"])
        self.assertTrue(wait_for(lambda: os.path.isdir(profile.state) and leftovers(profile)))
        kill()
        self.assertFalse(os.path.exists(profile.port_file))
        self.assertEqual(len(leftovers(profile)), 1)
        start(self, profile.env())
        port = int(wait_for_port_file(profile))
        self.assertEqual(profile.opened_records()[0][1], f"http://127.0.0.1:{port}/")
        self.assertEqual(leftovers(profile), [])

    def test_a_remover_killed_midway_leaves_the_instance_named(self):
        # The slow launcher reads a stale port file, and its probe is held while a
        # second launcher starts and writes a fresh one. The slow one then moves
        # that fresh file aside to compare it, and is killed before it can put
        # the file back: the serving instance must name itself again.
        profile = Profile(self)
        profile.add_url_handler()
        write_port_file(profile, "18845")
        kill = strace_launcher(self, profile.env(), ["connect:delay_enter=3000000:when=1",
                                                     "renameat2:delay_enter=20000000"])
        time.sleep(0.3)
        start(self, profile.env())
        port = int(profile.opened_records()[0][1].rsplit(":", 1)[1].strip("/"))
        self.assertTrue(wait_for(lambda: held_in(kill.strace_pid, RENAMEAT2)),
                        "the slow launcher never came to put the fresh file back")
        kill()
        self.assertTrue(wait_for(lambda: os.path.exists(profile.port_file) and
                                 profile.read_port_file() == str(port).encode(), wait=5))
        self.assertEqual(leftovers(profile), [])
        code, err = run(profile.env())
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(profile.opened_records(count=2)[1][1], f"http://127.0.0.1:{port}/")
        self.assertEqual(listening_ports(), [port])

    def test_an_instance_names_itself_again_when_its_port_file_goes(self):
        profile = Profile(self)
        profile.add_url_handler()
        start(self, profile.env())
        port_text = wait_for_port_file(profile)
        for spoil in (lambda: os.remove(profile.port_file), lambda: write_port_file(profile, "18845")):
            spoil()
            self.assertTrue(wait_for(lambda: os.path.exists(profile.port_file) and
                                     profile.read_port_file() == port_text, wait=5))
        code, err = run(profile.env())
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(listening_ports(), [int(port_text)])


if __name__ == "__main__":
    launcher_test_main(globals())
