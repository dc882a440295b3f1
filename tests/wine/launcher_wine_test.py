#!/usr/bin/env python3
"""The Windows launcher under Wine: message boxes through the relay trace, the
Edge command line seen by a stand-in msedge.exe, the default-browser fallback,
a fresh start and a reuse."""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_facts import CAPTION, MESSAGES, STATE, TOKEN, serve_token  # noqa: E402
from slow_fs_mount import fuse_missing, mount_slow_fs  # noqa: E402
from wine_session import WINE, attach_or_start, message_boxes, windows_path  # noqa: E402

EDGE_TAIL = ("Microsoft", "Edge", "Application", "msedge.exe")

args = None
session = None
owned = False


def setUpModule():
    global session, owned
    os.makedirs(args.work, exist_ok=True)
    session, owned = attach_or_start(os.path.join(args.work, "prefix"))
    tools = session.drive_c("cftools")
    os.makedirs(tools, exist_ok=True)
    for name, source in (("launcher.exe", args.launcher), ("run_with_env.exe", args.run_with_env),
                         ("record_args.exe", args.record_args), ("hold_open.exe", args.hold_open)):
        shutil.copy(source, os.path.join(tools, name))


def tearDownModule():
    if session and owned:
        session.stop()


def read_records(path, count=1, wait_seconds=15):
    """The records stand-ins wrote, waiting until `count` of them are complete."""
    deadline = time.monotonic() + wait_seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if text.count("--end--") >= count:
                return [parse_record(r) for r in text.split("--end--\n") if r.strip()]
        time.sleep(0.05)
    raise AssertionError("no program was started: " + path)


def parse_record(text):
    record = {"args": []}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key == "arg":
            record["args"].append(value)
        else:
            record[key] = value
    return record


class Case:
    """A private LOCALAPPDATA (and more) inside the prefix's C: drive."""

    def __init__(self, name, local_name="Local"):
        self.root = session.drive_c("cftest", name)
        shutil.rmtree(self.root, ignore_errors=True)
        self.local = os.path.join(self.root, local_name)
        os.makedirs(self.local)
        self.record = os.path.join(self.root, "record.txt")

    def win(self, path):
        return windows_path(path, session.prefix)

    def install_web_root(self):
        web = os.path.join(self.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
        os.makedirs(web)
        with open(os.path.join(web, "index.html"), "w") as f:
            f.write("<!doctype html><title>app</title>")

    def place_edge(self, base, kind="program"):
        path = os.path.join(self.root, base, *EDGE_TAIL)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "program":
            shutil.copy(session.drive_c("cftools", "record_args.exe"), path)
        elif kind == "directory":
            os.makedirs(path)
        else:
            with open(path, "w") as f:
                f.write("not a program")
        return os.path.join(self.root, base)

    def port_file(self):
        return os.path.join(self.local, STATE, "server-port.txt")

    def environment(self, program_files=None, program_files_x86=None, **extra):
        # Wine derives a 64-bit process's PROGRAMFILES from ProgramW6432, so both move together.
        env = {"LOCALAPPDATA": self.win(self.local), "COPPERFINCH_RECORD": self.win(self.record)}
        for names, value in ((("PROGRAMFILES", "ProgramW6432"), program_files),
                             (("PROGRAMFILES(X86)",), program_files_x86)):
            for name in names:
                if value is None:
                    env["-" + name] = None
                else:
                    env[name] = self.win(value)
        env.update(extra)
        return env


def runner_args(env, mode, cwd=None):
    out = [WINE, "C:\\cftools\\run_with_env.exe"] + (["--cwd", cwd] if cwd else [])
    for name, value in env.items():
        out.append(name if value is None else f"{name}={value}")
    return out + mode + ["--", "C:\\cftools\\launcher.exe"]


def run_launcher(env, display=False, timeout_ms=30000, cwd=None):
    result = session.run(runner_args(env, ["--timeout-ms", str(timeout_ms)], cwd), display=display, relay=True,
                         timeout=timeout_ms / 1000 + 60)
    return result.returncode, message_boxes(result.stderr)


def start_launcher(env, display=True, cwd=None, copies=1):
    # The launcher keeps running and inherits the runner's output, so no pipes here.
    # Copies are created suspended and then let go together (run_with_env).
    pid_file = os.path.join(args.work, "detached-pid.txt")
    mode = ["--detach"] + (["--copies", str(copies)] if copies > 1 else [])
    with open(pid_file, "wb") as out:
        subprocess.run(runner_args(env, mode, cwd), env=session.env(display), stdout=out,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120, check=True)
    with open(pid_file) as f:
        pids = f.read().split()
    return pids if copies > 1 else pids[0]


def listening_ports():
    found = []
    for port in range(18820, 18861):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                found.append(port)
    return found


def stop_launcher(pid):
    session.run([WINE, "C:\\cftools\\run_with_env.exe", "--kill", pid])


def health(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__copperfinch_health", timeout=5) as reply:
        return reply.read().decode()


class MessageBoxTest(unittest.TestCase):
    def assert_single_message(self, boxes, number):
        self.assertEqual(boxes, [(0, MESSAGES[number], CAPTION, 16)])

    def test_local_app_data_unset_or_empty_shows_message_1(self):
        case = Case("msg1")
        for env in ({"-LOCALAPPDATA": None}, {"LOCALAPPDATA": ""}):
            code, boxes = run_launcher(env)
            self.assertEqual(code, 0)
            self.assert_single_message(boxes, 1)
        self.assertEqual(os.listdir(case.local), [])

    def test_missing_start_page_shows_message_2(self):
        case = Case("msg2")
        code, boxes = run_launcher(case.environment())
        self.assertEqual(code, 0)
        self.assert_single_message(boxes, 2)
        self.assertFalse(os.path.exists(os.path.join(case.local, STATE)))

    def test_edge_that_cannot_start_shows_message_5_and_removes_port_file(self):
        case = Case("msg5")
        case.install_web_root()
        base = case.place_edge("pf", kind="text")
        code, boxes = run_launcher(case.environment(program_files=base))
        self.assertEqual(code, 0)
        self.assert_single_message(boxes, 5)
        self.assertFalse(os.path.exists(case.port_file()))
        self.assertFalse(os.path.exists(case.record))  # the default browser was not tried


    def test_no_free_port_shows_message_3(self):
        case = Case("msg3")
        case.install_web_root()
        held = []
        try:
            for port in range(18820, 18861):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                try:
                    s.bind(("127.0.0.1", port))
                    s.listen()
                except OSError:
                    pass  # held already, which is all this test needs
                held.append(s)
            code, boxes = run_launcher(case.environment())
        finally:
            for s in held:
                s.close()
        self.assertEqual(code, 0)
        self.assert_single_message(boxes, 3)
        self.assertFalse(os.path.exists(case.port_file()))

    def test_url_handler_in_current_directory_is_never_started(self):
        case = Case("cwd")
        case.install_web_root()
        here, bin_dir = os.path.join(case.root, "here"), os.path.join(case.root, "bin")
        for directory in (here, bin_dir):
            os.makedirs(directory)
            shutil.copy(session.drive_c("cftools", "record_args.exe"), os.path.join(directory, "rundll32.exe"))
        env = case.environment(PATH=case.win(bin_dir))
        env["-NoDefaultCurrentDirectoryInExePath"] = None
        code, boxes = run_launcher(env, cwd=case.win(here))
        self.assertEqual(code, 0)
        self.assert_single_message(boxes, 5)
        self.assertFalse(os.path.exists(case.record))

        # With the variable set, the current directory is not looked at: PATH decides.
        del env["-NoDefaultCurrentDirectoryInExePath"]
        env["NoDefaultCurrentDirectoryInExePath"] = "1"
        pid = start_launcher(env, cwd=case.win(here))
        try:
            record = read_records(case.record)[0]
            self.assertEqual(record["module"].lower(), case.win(os.path.join(bin_dir, "rundll32.exe")).lower())
        finally:
            stop_launcher(pid)


    def test_path_entries_that_depend_on_a_current_directory_are_passed_over(self):
        case = Case("relpath")
        case.install_web_root()
        here, bin_dir = os.path.join(case.root, "here"), os.path.join(case.root, "bin")
        stand_in = session.drive_c("cftools", "record_args.exe")
        drive_root_copy = session.drive_c("rundll32.exe")  # what "C:" would name if taken as the root
        for directory in (os.path.join(here, "rel"), bin_dir):
            os.makedirs(directory)
            shutil.copy(stand_in, os.path.join(directory, "rundll32.exe"))
        shutil.copy(stand_in, drive_root_copy)
        try:
            env = case.environment(PATH="rel;C:;C:rel;\\rel;" + case.win(bin_dir))
            env["NoDefaultCurrentDirectoryInExePath"] = "1"
            pid = start_launcher(env, cwd=case.win(here))
            try:
                record = read_records(case.record)[0]
                self.assertEqual(record["module"].lower(), case.win(os.path.join(bin_dir, "rundll32.exe")).lower())
            finally:
                stop_launcher(pid)
        finally:
            os.remove(drive_root_copy)

class AppWindowTest(unittest.TestCase):
    def test_fresh_start_then_reuse(self):
        case = Case("fresh", local_name="Local Data")  # a space in every state path
        case.install_web_root()
        x86 = case.place_edge("Program Files (x86)", kind="directory")  # passed over: a directory
        pf = case.place_edge("Program Files")
        pid = start_launcher(case.environment(program_files=pf, program_files_x86=x86))
        try:
            record = read_records(case.record)[0]
            with open(case.port_file(), "rb") as f:
                port_text = f.read().decode()
            self.assertRegex(port_text, r"^188[2-6][0-9]$")
            port = int(port_text)
            self.assertEqual(health(port), TOKEN)
            edge = case.win(os.path.join(pf, *EDGE_TAIL))
            profile = case.win(os.path.join(case.local, STATE, "EdgeProfile"))
            self.assertEqual(record["args"], [
                edge, f"--app=http://127.0.0.1:{port}/", "--window-size=1260,780", "--window-position=330,150",
                f"--user-data-dir={profile}", "--no-first-run", "--disable-background-mode"])
            self.assertIn(f'"--user-data-dir={profile}"', record["cmdline"])
            self.assertTrue(record["cmdline"].startswith(f'"{edge}" '))
            self.assertEqual(record["stdin-type"], "2")  # the NUL character device
            self.assertTrue(os.path.isdir(os.path.join(case.local, STATE, "EdgeProfile")))

            # A second start finds the healthy instance and only opens a window.
            started = time.monotonic()
            code, boxes = run_launcher(case.environment(program_files=pf), display=True)
            self.assertEqual((code, boxes), (0, []))
            self.assertLess(time.monotonic() - started, 30)
            records = read_records(case.record, count=2)
            self.assertEqual(len(records), 2)
            self.assertEqual(records[1]["args"][:2], [edge, f"--app=http://127.0.0.1:{port}/"])
            with open(case.port_file(), "rb") as f:
                self.assertEqual(f.read().decode(), port_text)

            self.check_default_browser_fallback(port)
        finally:
            stop_launcher(pid)

    def test_launchers_started_together_share_one_server(self):
        # Two launchers let go at once: both windows open on one server, which
        # the port file names. Every other round starts from a stale port file.
        for round_number in range(8):
            with self.subTest(round=round_number):
                case = Case(f"twins{round_number}")
                case.install_web_root()
                if round_number % 2:
                    os.makedirs(os.path.dirname(case.port_file()))
                    with open(case.port_file(), "w") as f:
                        f.write("18855")
                pids = start_launcher(case.environment(program_files=case.place_edge("pf")), copies=2)
                try:
                    records = read_records(case.record, count=2)
                    port = wait_for_port_file(case)
                    self.assertEqual([r["args"][1] for r in records], [f"--app=http://127.0.0.1:{port}/"] * 2)
                    self.assertEqual(listening_ports(), [port])
                finally:
                    for pid in pids:
                        stop_launcher(pid)

    def test_a_launcher_ended_from_outside_gets_its_port_back(self):
        # The web app's stored data belongs to its origin: a restart on another port
        # would look like data lost. The app window keeps connections open meanwhile.
        case = Case("portback")
        case.install_web_root()
        env = case.environment(program_files=case.place_edge("Program Files"))
        pid = start_launcher(env)
        held = None
        try:
            read_records(case.record)
            with open(case.port_file(), "rb") as f:
                port = int(f.read())
            held = socket.create_connection(("127.0.0.1", port), timeout=5)
            held.sendall(b"GET /__copperfinch_health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertIn(TOKEN.encode(), held.recv(4096))
        finally:
            stop_launcher(pid)
        pid = start_launcher(env)
        try:
            records = read_records(case.record, count=2)
            self.assertEqual(records[1]["args"][1], f"--app=http://127.0.0.1:{port}/")
            self.assertEqual(health(port), TOKEN)
        finally:
            held.close()
            stop_launcher(pid)

    def check_default_browser_fallback(self, held_port):
        case = Case("fallback")
        case.install_web_root()
        bin_dir = os.path.join(case.root, "bin")
        os.makedirs(bin_dir)
        shutil.copy(session.drive_c("cftools", "record_args.exe"), os.path.join(bin_dir, "rundll32.exe"))
        env = case.environment(PATH=case.win(bin_dir) + ";;C:\\windows\\system32;C:\\windows")
        pid = start_launcher(env)
        try:
            record = read_records(case.record)[0]
            with open(case.port_file(), "rb") as f:
                port = int(f.read())
            self.assertNotEqual(port, held_port)  # the held port is passed over
            url = f"http://127.0.0.1:{port}/"
            self.assertEqual(record["cmdline"], f"rundll32.exe url.dll,FileProtocolHandler {url}")
            self.assertEqual(record["args"], ["rundll32.exe", "url.dll,FileProtocolHandler", url])
            self.assertFalse(os.path.exists(os.path.join(case.local, STATE, "EdgeProfile")))
        finally:
            stop_launcher(pid)


class RegistryContentTypeTest(unittest.TestCase):
    """Content types read from HKEY_CLASSES_ROOT by the real Windows build."""

    # extension: (registry value, served Content-Type)
    ROWS = {
        ".cffoo": ("application/x-cffoo", "application/x-cffoo"),
        ".cfbar": ("text/x-cfbar", "text/x-cfbar; charset=utf-8"),  # a charset added to text/
        ".js": ("text/plain", "text/javascript; charset=utf-8"),     # skipped: the built-in row stays
        ".png": ("not a media type", "image/png"),                   # invalid: skipped
        ".css": ("text/x-cfstyle; charset=latin1", "text/x-cfstyle; charset=latin1"),  # replaces the built-in
    }

    def registry_value(self, extension):
        result = session.run([WINE, "reg", "query", f"HKCR\\{extension}", "/v", "Content Type"])
        for line in result.stdout.decode(errors="replace").splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 3 and parts[0] == "Content Type":
                return parts[-1].strip()
        return None

    def set_value(self, extension, value):
        if value is None:
            session.run([WINE, "reg", "delete", f"HKCR\\{extension}", "/v", "Content Type", "/f"])
        else:
            session.run([WINE, "reg", "add", f"HKCR\\{extension}", "/v", "Content Type", "/t", "REG_SZ",
                         "/d", value, "/f"])

    def test_registry_rows_are_served_with_their_filters(self):
        case = Case("types")
        case.install_web_root()
        web = os.path.join(case.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
        for extension in self.ROWS:
            with open(os.path.join(web, "file" + extension), "w") as f:
                f.write("plain words")
        before = {extension: self.registry_value(extension) for extension in self.ROWS}
        pid = None
        try:
            for extension, (value, _) in self.ROWS.items():
                self.set_value(extension, value)
                self.assertEqual(self.registry_value(extension), value)
            pid = start_launcher(case.environment(program_files=case.place_edge("pf")))
            port = wait_for_port_file(case)
            for extension, (_, served) in self.ROWS.items():
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/file{extension}", timeout=10) as reply:
                    self.assertEqual((extension, reply.headers["Content-Type"]), (extension, served))
        finally:
            if pid:
                stop_launcher(pid)
            for extension, value in before.items():
                self.set_value(extension, value)


SLOW_SECONDS = 3


def web_root_with_file_at_hand(case):
    """Installs the case's web root with "at-hand.txt" in it; the web root's path."""
    case.install_web_root()
    web = os.path.join(case.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
    with open(os.path.join(web, "at-hand.txt"), "w") as f:
        f.write("at hand\n")
    return web


def serving_port(test, case):
    """The running launcher's port as its port file names it, once its window is
    open and the registry's content types are read (that first wait is no one
    else's)."""
    read_records(case.record)
    with open(case.port_file(), "rb") as f:
        port_text = f.read().decode()
    test.assertEqual(raw_get(int(port_text), b"/at-hand.txt")[0], 200)
    return port_text


def second_launch_reuses(test, case, pf, port_text, busy):
    """Runs a second launcher while `busy()` holds: it must end at once, having
    opened the running instance's window. True when `busy()` still held after it."""
    code, boxes = run_launcher(case.environment(program_files=pf), display=True)
    still_busy = busy()
    test.assertEqual((code, boxes), (0, []))
    with open(case.port_file(), "rb") as f:
        test.assertEqual(f.read().decode(), port_text)
    records = read_records(case.record, 2)
    test.assertEqual([r["args"][1] for r in records], [f"--app=http://127.0.0.1:{port_text}/"] * 2)
    return still_busy


def poll_others(test, port, busy, pause):
    """The health route and /at-hand.txt, asked every `pause` seconds while
    `busy()` holds: (slowest answer, rounds)."""
    slowest, rounds = 0.0, 0
    while busy() and rounds < 600:
        for target, expected in ((b"/__copperfinch_health", TOKEN.encode()), (b"/at-hand.txt", b"at hand\n")):
            started = time.monotonic()
            status, _, body = raw_get(port, target)
            slowest = max(slowest, time.monotonic() - started)
            test.assertEqual((status, body), (200, expected))
        rounds += 1
        time.sleep(pause)
    return slowest, rounds


class SlowDriveTest(unittest.TestCase):
    """A web-root folder on a FUSE file system that waits before every read (Wine
    reads through the Unix calls in the process, so the Windows build waits on it
    as on a slow network drive): while a request hangs there, the health route and
    a file at hand answer at once, and a second launcher reuses. Opens and closes
    are not delayed here: Wine opens and closes files in its one wineserver
    process, so a slow one would stall every Wine process's calls, sockets
    included, which says nothing of the launcher (the native test delays them)."""

    def test_a_request_on_a_slow_drive_holds_no_other(self):
        if fuse_missing():
            self.skipTest(fuse_missing())
        case = Case("slowdrive")
        web = web_root_with_file_at_hand(case)
        source = os.path.join(case.root, "slow-source")
        os.makedirs(source)
        big = bytes(range(256)) * 1024
        # The word map's route names its file alone: no name resolution, which
        # Wine cannot give for a FUSE mount, stands between it and its bytes.
        with open(os.path.join(source, "wordmap.json"), "wb") as f:
            f.write(big)
        mount_slow_fs(self, source, os.path.join(web, "data"), SLOW_SECONDS, open_seconds=0, close_seconds=0)
        pf = case.place_edge("Program Files")
        pid = start_launcher(case.environment(program_files=pf))
        try:
            port_text = serving_port(self, case)
            port = int(port_text)
            result = {}

            def hang():
                started = time.monotonic()
                result["status"], _, result["body"] = raw_get(port, b"/wordmap.php")
                result["took"] = time.monotonic() - started

            hanging = threading.Thread(target=hang)
            hanging.start()
            time.sleep(0.5)
            # A second launcher first; Wine's start and end of a process stall the
            # wineserver, through which every Wine socket passes, so the latency
            # below is measured once it is over.
            result["reused"] = second_launch_reuses(self, case, pf, port_text, hanging.is_alive)
            time.sleep(0.3)
            slowest, rounds = poll_others(self, port, hanging.is_alive, 0.05)
            hanging.join(60)
            print(f"\nunder Wine: slow request {result.get('took', 0):.2f} s, others at most "
                  f"{slowest * 1000:.1f} ms over {rounds} rounds", file=sys.stderr)
            self.assertTrue(result.get("reused"), "the slow request ended before the second launcher did")
            self.assertGreater(rounds, 0)
            self.assertEqual((result["status"], result["body"]), (200, big))
            self.assertGreaterEqual(result["took"], SLOW_SECONDS)
            self.assertLess(slowest, 1.0)
        finally:
            stop_launcher(pid)


class HeavyRequestsTest(unittest.TestCase):
    """Four 10 MiB forms of tiny fields and six listings of a huge folder at once:
    the health route and a file at hand are answered meanwhile, and a second
    launcher reuses the running one."""

    ENTRIES = 200_000

    def test_heavy_requests_hold_no_other(self):
        case = Case("heavy")
        web = web_root_with_file_at_hand(case)
        huge = os.path.join(web, "huge")
        os.makedirs(huge)
        for i in range(self.ENTRIES):
            os.close(os.open(os.path.join(huge, f"entry-{i:06}.txt"), os.O_CREAT | os.O_WRONLY, 0o644))
        pf = case.place_edge("Program Files")
        pid = start_launcher(case.environment(program_files=pf))
        try:
            port_text = serving_port(self, case)
            port = int(port_text)
            form = b"a=1&" * (10 * 1024 * 1024 // 4 - 1)
            results = []

            def post_form():
                results.append(("form",) + post(port, b"/auth-gateway.php?action=login", form))

            def list_huge():
                results.append(("listing",) + raw_get(port, b"/huge/"))

            heavy = [threading.Thread(target=post_form) for _ in range(4)]
            heavy += [threading.Thread(target=list_huge) for _ in range(6)]
            for thread in heavy:
                thread.start()
            time.sleep(0.3)
            def busy():
                return any(thread.is_alive() for thread in heavy)

            reused_while_busy = second_launch_reuses(self, case, pf, port_text, busy)
            slowest, rounds = poll_others(self, port, busy, 0.02)
            for thread in heavy:
                thread.join(120)
            print(f"\nunder Wine, while heavy: others at most {slowest * 1000:.1f} ms over {rounds} rounds; "
                  f"second launcher during the heavy requests: {reused_while_busy}", file=sys.stderr)
            self.assertTrue(reused_while_busy, "the heavy requests ended before the second launcher did")
            self.assertGreater(rounds, 0)
            self.assertLess(slowest, 1.0)
            self.assertEqual(len(results), 10)
            for kind, status, _, body in results:
                if kind == "listing":
                    self.assertEqual(status, 200)
                    self.assertEqual(body.count(b"<a href="), self.ENTRIES)
                else:
                    self.assertEqual(status, 502)  # the form was read; no account service here
        finally:
            stop_launcher(pid)


def post(port, target, body):
    """One POST of a form: (status, headers in lower case, body)."""
    return raw_request(port, b"POST", target, body)


def raw_get(port, target):
    """One GET with the target sent byte for byte: (status, headers in lower case, body)."""
    return raw_request(port, b"GET", target)


def raw_request(port, method, target, body=None):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        fields = b"" if body is None else (b"Content-Type: application/x-www-form-urlencoded\r\n"
                                           b"Content-Length: " + str(len(body)).encode() + b"\r\n")
        s.sendall(method + b" " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + fields +
                  b"\r\n" + (body or b""))
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0][9:12]), headers, body


def short_names(session_, directory):
    """Long name to 8.3 name of the entries of a directory that have one, as `dir /x` shows them."""
    result = session_.run([WINE, "cmd", "/c", "dir", "/x", windows_path(directory, session_.prefix)])
    names = {}
    for line in result.stdout.decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) >= 5 and "~" in fields[-2]:
            names[fields[-1]] = fields[-2]
    return names


class WebRootNamesTest(unittest.TestCase):
    """The Windows file system takes many spellings for one name, and some names for
    no file at all. Whatever a request spells, the real launcher serves no byte from
    outside the web root and never a file that lies at another route's path."""

    START = b"<!doctype html><title>app</title>"
    SECRET = b"OUTSIDE-SECRET"
    ROUTE_FILE = b"ROUTE-FILE"
    ROUTE_NAMES = ("index.php", "wordmap.php", "auth-gateway.php", "__internet_check", "__copperfinch_health")
    LONG = "a-rather-long-script-name.javascript"
    NOT_FOUND = b"404 page not found\n"
    INTERNAL = b"500 Internal Server Error\n"

    @classmethod
    def setUpClass(cls):
        cls.case = Case("names")
        cls.case.install_web_root()
        install = os.path.join(cls.case.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean")
        cls.web = os.path.join(install, "web")
        files = {name: cls.ROUTE_FILE + b" " + name.encode() for name in cls.ROUTE_NAMES}
        files.update({"app.js": b"app script", cls.LONG: b"long name", os.path.join("sub", "file.txt"): b"sub file",
                      os.path.join("sub", "index.php"): b"sub script"})
        for name, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(cls.web, name)), exist_ok=True)
            with open(os.path.join(cls.web, name), "wb") as f:
                f.write(content)
        for directory in (install, os.path.dirname(install), cls.case.local, cls.case.root,
                          os.path.join(install, "webx")):
            os.makedirs(directory, exist_ok=True)
            with open(os.path.join(directory, "secret.txt"), "wb") as f:
                f.write(cls.SECRET)
        cls.short = short_names(session, cls.web)
        cls.pid = start_launcher(cls.case.environment(program_files=cls.case.place_edge("pf")))
        cls.port = wait_for_port_file(cls.case)

    @classmethod
    def tearDownClass(cls):
        stop_launcher(cls.pid)

    def answer(self, target):
        """The direct answer, after checking it and every redirect it leads to (at most four)."""
        first = None
        for _ in range(5):
            status, headers, body = raw_get(self.port, target)
            self.assertNotIn(self.SECRET, body, target)
            self.assertNotIn(self.ROUTE_FILE, body, target)
            first = first or (status, headers.get("location") if status == 301 else body)
            if status != 301:
                return first
            target = urllib.parse.urljoin("http://h" + target.decode("latin-1"), headers["location"])
            target = urllib.parse.urlsplit(target)._replace(scheme="", netloc="").geturl().encode("latin-1")
        self.fail(f"redirects without end from {target}")

    def check(self, cases):
        for target, status, detail in cases:
            with self.subTest(target=target):
                self.assertEqual(self.answer(target.encode("latin-1")), (status, detail))

    def test_other_spellings_of_route_files_are_not_found(self):
        # Wine, like Windows, gives a name that is no 8.3 name a short one.
        self.assertIn("auth-gateway.php", self.short)
        self.assertIn(self.LONG, self.short)
        gateway = self.short["auth-gateway.php"]
        self.check([
            ("/INDEX.PHP", 404, self.NOT_FOUND),
            ("/Index.php", 404, self.NOT_FOUND),
            ("/index.php.", 404, self.NOT_FOUND),
            ("/index.php%20", 404, self.NOT_FOUND),
            ("/index.php..", 404, self.NOT_FOUND),
            ("/index.php.%20.", 404, self.NOT_FOUND),
            ("/INDEX.PHP%20%20", 404, self.NOT_FOUND),
            ("/WORDMAP.PHP", 404, self.NOT_FOUND),
            ("/Auth-Gateway.Php", 404, self.NOT_FOUND),
            ("/" + gateway, 404, self.NOT_FOUND),
            ("/" + gateway.lower(), 404, self.NOT_FOUND),
            ("/__INTERNET_CHECK", 404, self.NOT_FOUND),
            ("/__copperfinch_health.", 404, self.NOT_FOUND),
            ("/INDEX.PHP/", 301, "../INDEX.PHP"),    # then not found
            ("/index.php/", 301, "../index.php"),    # then the start page
            # The routes themselves, and the same names where no route lies.
            ("/index.php", 200, self.START),
            ("/SUB/INDEX.PHP", 200, b"sub script"),
            ("/" + self.short[self.LONG], 200, b"long name"),
            ("/APP.JS", 200, b"app script"),
        ])

    def test_hostile_names_stay_inside_the_web_root(self):
        found, internal = self.NOT_FOUND, self.INTERNAL
        unreadable = b"Error reading directory\n"
        self.check([
            # Trailing dots and spaces: Windows drops them from the last element
            # (".. " and "..." name the web root itself) but not from the others.
            ("/..%20", 301, "..%20/"),
            ("/..%20/", 500, unreadable),
            ("/..%20/secret.txt", 404, found),
            ("/..%20/..%20/secret.txt", 404, found),
            ("/...", 301, ".../"),
            ("/.../", 500, unreadable),
            ("/.../secret.txt", 500, internal),
            ("/..../secret.txt", 404, found),
            ("/.%20", 301, ".%20/"),
            ("/.%20/index.php", 404, found),
            ("/.%20./secret.txt", 404, found),
            ("/..%20./secret.txt", 404, found),
            ("/sub./file.txt", 200, b"sub file"),
            ("/sub%20/file.txt", 404, found),
            ("/sub./..%20/secret.txt", 404, found),
            ("/..%09/secret.txt", 500, internal),
            # Parent elements, plain or encoded, are cleaned away before any file is opened.
            ("/%2e%2e/secret.txt", 301, "/secret.txt"),
            ("/%2e%2e%2fsecret.txt", 301, "/secret.txt"),
            ("/secret.txt", 404, found),
            ("/sub/../INDEX.PHP", 301, "/INDEX.PHP"),
            # Backslashes, drive letters and colons are refused as names.
            ("/..%5csecret.txt", 500, internal),
            ("/..%5Cwebx%5Csecret.txt", 500, internal),
            ("/..\\secret.txt", 500, internal),
            ("/sub\\..\\..\\secret.txt", 500, internal),
            ("/C:/secret.txt", 500, internal),
            ("/C%3A%5Csecret.txt", 500, internal),
            ("//%3F/C:/secret.txt", 301, "/%3F/C:/secret.txt"),
            ("/%3F/C:/secret.txt", 500, internal),
            # Devices, in any case, with an extension or a trailing space.
            ("/con", 500, internal),
            ("/aux.txt", 500, internal),
            ("/LPT1", 500, internal),
            ("/com1.js", 500, internal),
            ("/sub/nul", 500, internal),
            ("/CONIN$", 500, internal),
            ("/con%20", 500, internal),
            # Alternate data streams.
            ("/index.html::$DATA", 500, internal),
            ("/index.html:x", 500, internal),
            ("/index.php::$DATA", 500, internal),
            ("/auth-gateway.php:x", 500, internal),
            # A zero byte, wildcards and other characters Windows refuses in names.
            ("/app.js%00.html", 500, internal),
            ("/*", 500, internal),
            ("/sec*.txt", 500, internal),
            ("/index.htm%3F", 500, internal),
            ("/app.j%3C", 500, internal),
            ("/app.js%22", 500, internal),
            # An element longer than any name, and a path longer than MAX_PATH.
            ("/" + "x" * 300, 404, found),
            ("/" + "/".join(["y" * 200] * 3), 404, found),
        ])


class HeldFileTest(unittest.TestCase):
    """A file of the web root that another program holds open. Windows refuses to
    open a file whose holder shares nothing, and that refusal is neither a missing
    file nor a denial by permission."""

    INTERNAL = b"500 Internal Server Error\n"

    def hold(self, case, path, share):
        ready = path + "." + share + ".ready"
        result = session.run([WINE, "C:\\cftools\\run_with_env.exe", "--detach", "--", "C:\\cftools\\hold_open.exe",
                              case.win(path), case.win(ready), share])
        holder = result.stdout.decode().strip()
        self.assertRegex(holder, r"^[0-9]+$")
        self.addCleanup(lambda: session.run([WINE, "C:\\cftools\\run_with_env.exe", "--kill", holder]))
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            self.assertLess(time.monotonic(), deadline, "the file was never held: " + path)
            time.sleep(0.05)
        return holder

    def test_a_file_held_without_sharing_is_an_internal_error_until_let_go(self):
        case = Case("held")
        case.install_web_root()
        web = os.path.join(case.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
        held, shared = os.path.join(web, "held.txt"), os.path.join(web, "shared.txt")
        for path in (held, shared):
            with open(path, "wb") as f:
                f.write(b"bytes of " + os.path.basename(path).encode())
        pid = start_launcher(case.environment(program_files=case.place_edge("pf")))
        self.addCleanup(stop_launcher, pid)
        port = wait_for_port_file(case)

        holder = self.hold(case, held, "none")
        self.hold(case, shared, "read")
        for method in (b"GET", b"HEAD"):
            with self.subTest(method=method):
                status, headers, body = raw_request(port, method, b"/held.txt")
                self.assertEqual(status, 500)
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertNotIn("last-modified", headers)
                if method == b"GET":
                    self.assertEqual(body, self.INTERNAL)
        # A holder that shares reading leaves the file to be served.
        self.assertEqual(raw_get(port, b"/shared.txt")[::2], (200, b"bytes of shared.txt"))

        session.run([WINE, "C:\\cftools\\run_with_env.exe", "--kill", holder])
        self.assertEqual(raw_get(port, b"/held.txt")[::2], (200, b"bytes of held.txt"))


def write_port_file(case, text):
    os.makedirs(os.path.dirname(case.port_file()), exist_ok=True)
    with open(case.port_file(), "w") as f:
        f.write(text)


def names(case, port, wait_seconds=10):
    """Whether the port file names the port, now or within the wait."""
    deadline = time.monotonic() + wait_seconds
    while True:
        try:
            with open(case.port_file(), "rb") as f:
                if f.read() == str(port).encode():
                    return True
        except OSError:
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


class OnlyTheUsersOwnServerTest(unittest.TestCase):
    """A launcher reuses only a server that proves it holds this user's key; the
    serving instance keeps a port file that names it."""

    def window_port(self, case, count=1):
        return int(read_records(case.record, count=count)[count - 1]["args"][1].rsplit(":", 1)[1].strip("/"))

    def test_a_server_that_answers_only_the_token_is_not_reused(self):
        serve_token(self, 18830)
        case = Case("tokenonly")
        case.install_web_root()
        write_port_file(case, "18830")
        pid = start_launcher(case.environment(program_files=case.place_edge("pf")))
        try:
            port = self.window_port(case)
            self.assertNotEqual(port, 18830)
            self.assertEqual(wait_for_port_file(case), port)
            with open(os.path.join(case.local, STATE, "health-key"), "rb") as f:
                self.assertEqual(len(f.read()), 32)
        finally:
            stop_launcher(pid)

    def test_another_users_instance_is_not_reused(self):
        other = Case("otheruser")  # another LOCALAPPDATA: another key
        other.install_web_root()
        other_pid = start_launcher(other.environment(program_files=other.place_edge("pf")))
        try:
            other_port = wait_for_port_file(other)
            case = Case("thisuser")
            case.install_web_root()
            write_port_file(case, str(other_port))
            pid = start_launcher(case.environment(program_files=case.place_edge("pf")))
            try:
                port = self.window_port(case)
                self.assertNotEqual(port, other_port)
                self.assertEqual(sorted(listening_ports()), sorted([other_port, port]))
            finally:
                stop_launcher(pid)
        finally:
            stop_launcher(other_pid)

    def test_the_instance_names_itself_again(self):
        case = Case("keeper")
        case.install_web_root()
        env = case.environment(program_files=case.place_edge("pf"))
        pid = start_launcher(env)
        try:
            port = self.window_port(case)
            self.assertTrue(names(case, port))
            # Gone; moved aside, as a remover killed midway leaves it; naming a
            # port where nothing serves. The temporary left beside it goes too.
            aside = case.port_file() + ".new-0123456789abcdef"
            spoils = (lambda: os.remove(case.port_file()), lambda: os.rename(case.port_file(), aside),
                      lambda: write_port_file(case, "18845"))
            for number, spoil in enumerate(spoils):
                spoil()
                self.assertTrue(names(case, port), number)
            self.assertFalse(os.path.exists(aside))
            code, boxes = run_launcher(env)
            self.assertEqual((code, boxes), (0, []))
            self.assertEqual(self.window_port(case, count=2), port)
            self.assertEqual(listening_ports(), [port])
        finally:
            stop_launcher(pid)


def wait_for_port_file(case, wait_seconds=30):
    deadline = time.monotonic() + wait_seconds
    while time.monotonic() < deadline:
        try:
            with open(case.port_file(), "rb") as f:
                text = f.read().decode()
            if text:
                health(int(text))
                return int(text)
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    raise AssertionError("the launcher did not start serving")


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--record-args", required=True)
    parser.add_argument("--run-with-env", required=True)
    parser.add_argument("--hold-open", required=True)
    parser.add_argument("--work", default=os.path.join(os.getcwd(), "wine-launcher-test"))
    args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
