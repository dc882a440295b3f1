#!/usr/bin/env python3
"""How the launcher carries its work, seen from outside the process.

Hung opens: a FUSE mount in the web root whose opens of some files never return
until the test lets them go (a drive that has stopped answering). With a dozen
requests waiting on it, the start page, a file at hand and the health route are
answered and a second launcher reuses the first; clients that ask for such a
file and leave give back every descriptor they cost; and under a limit of 256
descriptors the launcher still answers and is reused after 300 of them.

Rest: after a mix of files, a listing, a gateway form and the internet check,
the launcher comes back to at most four threads.

Memory: after thirteen 10 MiB forms, and after sixty listings of a folder of
200,000 entries, idle resident memory comes back to within 8 MiB of what it was
before them.

    work_model_test.py --launcher PATH [unittest options]

Runs in a private network namespace, as root (FUSE and the namespace need it),
where the account service cannot be reached: the gateway answers 502 and the
internet check 503 at once. Every figure measured is printed; the deadlines are
generous and only bound the waiting."""
import concurrent.futures
import http.client
import os
import resource
import select
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_facts import TOKEN, launcher_test_main  # noqa: E402
from launcher_site import Installed, get  # noqa: E402
from slow_fs_mount import fuse_missing, mount_holding_fs  # noqa: E402

LAUNCHER = None

START_PAGE = b"<!doctype html><title>start page</title>\n"
SMALL = b"a file at hand\n"
PORTS = range(18820, 18861)

HELD_WAITING = 12         # requests left waiting on a held open
DEPARTING = 300           # clients that ask for a held file and leave
DEPARTING_AT_ONCE = 25    # of them connected at the same moment
DESCRIPTOR_LIMIT = 256
DESCRIPTOR_MARGIN = 8
ANSWERED_WITHIN = 5.0     # seconds for an answer while opens hang
DESCRIPTORS_BACK_WITHIN = 20.0

THREADS_AT_REST = 4
REST_WITHIN = 15.0

FORM_BYTES = 10 * 1024 * 1024
FORM_ROUNDS = (1, 4, 4, 4)  # forms at once, round after round: thirteen in all
ENTRIES = 200_000
LISTING_ROUNDS = 3
LISTINGS_AT_ONCE = 20
MEMORY_MARGIN_KIB = 8 * 1024
MEMORY_BACK_WITHIN = 30.0

FORM_HEADERS = {"Content-Type": "application/x-www-form-urlencoded"}
GATEWAY = "/auth-gateway.php?action=login"


def say(text):
    print(text, file=sys.stderr, flush=True)


# What the system shows of the launcher's process.

def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


def descriptor_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    raise AssertionError(f"no descriptor limit for {pid}")


def tcp_sockets():
    """(local port, remote port, state, bytes unread) of every IPv4 TCP socket
    of this network namespace (which is this test's own)."""
    rows = []
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            rows.append((int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16), fields[3],
                         int(fields[4].split(":")[1], 16)))
    return rows


def listening_ports():
    """The launcher ports something listens on."""
    return sorted(local for local, _, state, _ in tcp_sockets() if state == "0A" and local in PORTS)


def requests_read(port, client_ports):
    """How many of the connections from `client_ports` to `port` the server has
    read everything of: their server side is accepted or queued with nothing
    left unread."""
    unread = {remote: waiting for local, remote, state, waiting in tcp_sockets() if local == port and state != "0A"}
    return sum(1 for client in client_ports if unread.get(client) == 0)


def poll(read, good, within, every=0.05):
    """Reads `read()` until `good(value)` holds or `within` seconds have passed:
    whether it held, and the last value read."""
    deadline = time.monotonic() + within
    value = read()
    while not good(value) and time.monotonic() < deadline:
        time.sleep(every)
        value = read()
    return good(value), value


class Sampler:
    """The highest value of `read()` while a block runs, read every 10 ms."""

    def __init__(self, read):
        self.read = read
        self.highest = read()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.wait(0.01):
            try:
                self.highest = max(self.highest, self.read())
            except OSError:
                return

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(10)


def answered_within(port, path, within):
    """Status and body of `path`, asked once, if answered within `within`
    seconds; None if not (a refused connection is tried again meanwhile)."""
    deadline = time.monotonic() + within
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        try:
            status, data, _ = get(port, path, timeout=remaining)
            return status, data
        except TimeoutError:
            return None
        except (ConnectionError, http.client.HTTPException):
            time.sleep(0.05)


class RawRequest:
    """A GET sent on a connection of its own, its answer not read until asked."""

    def __init__(self, port, path):
        self.path = path
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.socket.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        self.client_port = self.socket.getsockname()[1]

    def answered_yet(self):
        """Whether anything came back (an answer or the end of the connection)."""
        return bool(select.select([self.socket], [], [], 0)[0])

    def answer(self, within):
        """Status and body, read within `within` seconds."""
        self.socket.settimeout(within)
        reply = http.client.HTTPResponse(self.socket)
        reply.begin()
        return reply.status, reply.read()

    def close(self):
        self.socket.close()


class PrivateNetworkCase(unittest.TestCase):
    """A case that needs the private network namespace (so root): there the
    ports are the test's own and no account service can be reached."""

    def setUp(self):
        if os.environ.get("COPPERFINCH_NETNS") != "1":
            self.skipTest("needs root, for a private network namespace")


def held_name(i):
    return f"held-{i:03}.txt"


def held_bytes(i):
    return f"held file {i}\n".encode()


class HungOpensTest(PrivateNetworkCase):
    """A mount at /held/ whose files' opens hang, and files at hand beside it."""

    def setUp(self):
        super().setUp()
        if fuse_missing():
            self.skipTest(fuse_missing())
        self.site = Installed(self, LAUNCHER, "copperfinch-hung-")
        self.site.write("index.html", START_PAGE)
        self.site.write("small.txt", SMALL)
        source = os.path.join(self.site.local, "held-source")
        os.makedirs(source)
        for i in range(HELD_WAITING + DEPARTING):
            with open(os.path.join(source, held_name(i)), "wb") as f:
                f.write(held_bytes(i))
        self.holds = mount_holding_fs(self, source, os.path.join(self.site.web, "held"), "/held-*", self.site.local)
        # Cleanups run last first: the holds go, then the launcher (which may not
        # end while its opens hang), then the mount.
        self.addCleanup(self.site.stop)
        self.addCleanup(self.holds.release)

    def start(self, preexec_fn=None):
        port = self.site.start(preexec_fn)
        self.pid = self.site.process.pid
        return port

    def leave_requests_waiting(self, port):
        """HELD_WAITING requests for held files, each on its own connection,
        read by the launcher and waiting on the file system."""
        waiting = []
        for i in range(HELD_WAITING):
            waiting.append(RawRequest(port, f"/held/{held_name(i)}"))
            self.addCleanup(waiting[-1].close)
        clients = [request.client_port for request in waiting]
        read, count = poll(lambda: requests_read(port, clients), lambda n: n == len(clients), 10)
        self.assertTrue(read, f"the launcher read {count} of the {len(clients)} requests for held files")
        # Each request's open may reach the file system; a second lets them.
        poll(self.holds.opens_seen, lambda n: n >= HELD_WAITING, 1)
        seen, opens = poll(self.holds.opens_seen, lambda n: n >= 1, 10)
        self.assertTrue(seen, "no open reached the file system: the hold is not what is tested")
        for request in waiting:
            self.assertFalse(request.answered_yet(), f"{request.path} was answered while its open is held")
        say(f"\n{len(waiting)} requests waiting; the file system holds {opens} of their opens")
        return waiting

    def ask_and_leave(self, port, count, within=15.0):
        """`count` clients, DEPARTING_AT_ONCE at a time, each asking for a held
        file (none of those that wait) and closing its connection, unread, once
        the launcher has read the request: how many it read. The launcher gets
        `within` seconds in all (at most 5 per group) to read them."""
        read_in_all = 0
        deadline = time.monotonic() + within
        for first in range(HELD_WAITING, HELD_WAITING + count, DEPARTING_AT_ONCE):
            group = []
            try:
                for i in range(first, min(first + DEPARTING_AT_ONCE, HELD_WAITING + count)):
                    group.append(RawRequest(port, f"/held/{held_name(i)}"))
                clients = [request.client_port for request in group]
                wait = max(0.0, min(5.0, deadline - time.monotonic()))
                _, read = poll(lambda: requests_read(port, clients), lambda n: n == len(clients), wait)
                read_in_all += read
            finally:
                for request in group:
                    request.close()
        return read_in_all

    def assert_reused(self, port):
        """A second launcher reuses the running one: it ends, the port file is
        unchanged, every launch had the first's URL opened, one server listens."""
        code, opened, port_text = self.site.second_launch(timeout=20)
        listening = listening_ports()
        say(f"second launcher: exit {code}, opened {opened}, port file {port_text!r}, listening {listening}")
        self.assertEqual(code, 0, "the second launcher did not end at once (None: it was still running)")
        self.assertEqual(port_text, str(port))
        self.assertEqual(opened, [f"http://127.0.0.1:{port}/"] * self.site.launches)
        self.assertEqual(listening, [port])

    def release_and_read(self, waiting):
        """Lets the held opens go: each waiting request is then answered whole."""
        self.holds.release()
        for i, request in enumerate(waiting):
            with self.subTest(released=request.path):
                self.assertEqual(request.answer(20), (200, held_bytes(i)))

    def test_start_page_file_health_and_reuse_while_opens_hang(self):
        port = self.start()
        waiting = self.leave_requests_waiting(port)
        for path, expected in (("/", START_PAGE), ("/small.txt", SMALL), ("/__copperfinch_health", TOKEN.encode())):
            with self.subTest(path=path):
                started = time.monotonic()
                answer = answered_within(port, path, ANSWERED_WITHIN)
                say(f"{path}: {'not answered' if answer is None else answer[0]} after "
                    f"{time.monotonic() - started:.3f} s")
                self.assertIsNotNone(answer, f"{path} was not answered within {ANSWERED_WITHIN} s")
                self.assertEqual(answer, (200, expected))
        with self.subTest("second launch"):
            self.assertIsNone(self.site.process.poll())
            self.assert_reused(port)
        say(f"the file system saw {self.holds.opens_seen()} held opens")
        self.release_and_read(waiting)

    def test_clients_that_leave_give_their_descriptors_back(self):
        port = self.start()
        waiting = self.leave_requests_waiting(port)
        before = descriptors(self.pid)
        read = self.ask_and_leave(port, DEPARTING)
        right_after = descriptors(self.pid)
        back, after = poll(lambda: descriptors(self.pid), lambda n: n <= before + DESCRIPTOR_MARGIN,
                           DESCRIPTORS_BACK_WITHIN, 0.1)
        say(f"descriptors: {before} before {DEPARTING} departing clients (of which the launcher read "
            f"{read}), {right_after} right after, {after} at the end of the wait; "
            f"the file system saw {self.holds.opens_seen()} held opens")
        self.assertEqual(read, DEPARTING, "the launcher did not read every departing client's request")
        self.assertTrue(back, f"{after} descriptors {DESCRIPTORS_BACK_WITHIN} s after the clients left, "
                              f"{before} before them")
        self.release_and_read(waiting)

    def test_answers_and_is_reused_under_a_descriptor_limit(self):
        port = self.start(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT)))
        self.assertEqual(descriptor_limit(self.pid), DESCRIPTOR_LIMIT)
        waiting = self.leave_requests_waiting(port)
        before = descriptors(self.pid)
        read = self.ask_and_leave(port, DEPARTING)
        started = time.monotonic()
        healthy, answer = poll(lambda: answered_within(port, "/__copperfinch_health", 2),
                               lambda a: a == (200, TOKEN.encode()), DESCRIPTORS_BACK_WITHIN, 0.1)
        say(f"under a limit of {DESCRIPTOR_LIMIT}: {before} descriptors before {DEPARTING} departing clients "
            f"(of which the launcher read {read}), {descriptors(self.pid)} after; health "
            f"{'answered' if healthy else 'not answered'} after {time.monotonic() - started:.2f} s")
        with self.subTest("health"):
            self.assertIsNone(self.site.process.poll(), "the launcher ended")
            self.assertTrue(healthy, f"the health route was not answered within {DESCRIPTORS_BACK_WITHIN} s "
                                     f"(last: {answer})")
        with self.subTest("second launch"):
            self.assert_reused(port)
        with self.subTest("departing requests read"):
            self.assertEqual(read, DEPARTING)
        self.release_and_read(waiting)


class ThreadsAtRestTest(PrivateNetworkCase):
    def test_threads_come_to_rest_after_a_mix_of_requests(self):
        site = Installed(self, LAUNCHER, "copperfinch-rest-")
        site.write("index.html", START_PAGE)
        site.write("small.txt", SMALL)
        large = bytes(range(256)) * 1024  # sent by sendfile, past what goes with the head
        site.write("large.bin", large)
        for i in range(50):
            site.write(f"folder/entry-{i:02}.txt", b"x")
        port = site.start()
        pid = site.process.pid
        at_start = threads(pid)
        mix = (  # method, path, body, status, what the answer holds
            ("GET", "/", None, 200, START_PAGE),
            ("GET", "/small.txt", None, 200, SMALL),
            ("GET", "/large.bin", None, 200, large),
            ("GET", "/folder/", None, 200, b'<a href="entry-49.txt">'),
            ("POST", GATEWAY, b"user=someone&password=secret", 502, b""),
            ("GET", "/__internet_check", None, 503, b"internet_required"),
            ("GET", "/__copperfinch_health", None, 200, TOKEN.encode()),
        )
        with Sampler(lambda: threads(pid)) as under_load, concurrent.futures.ThreadPoolExecutor(8) as pool:
            asked = [(row, pool.submit(get, port, row[1], 30, row[0], row[2], FORM_HEADERS if row[2] else None))
                     for _ in range(6) for row in mix]
            answers = [(row, future.result()) for row, future in asked]
        rested, at_rest = poll(lambda: threads(pid), lambda n: n <= THREADS_AT_REST, REST_WITHIN, 0.1)
        say(f"\nthreads: {at_start} at the start, up to {under_load.highest} under {len(asked)} requests, "
            f"{at_rest} at rest")
        for (method, path, _, status, holds), (got_status, data, _) in answers:
            with self.subTest(method=method, path=path):
                self.assertEqual(got_status, status)
                self.assertIn(holds, data)
        self.assertTrue(rested, f"{at_rest} threads {REST_WITHIN} s after the last request")


def post_form(port, body):
    return get(port, GATEWAY, 120, "POST", body, FORM_HEADERS)


def settled_resident_kib(pid, within=5.0):
    """Resident memory once two readings 0.25 s apart differ by less than 64 KiB."""
    last = resident_kib(pid)
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        time.sleep(0.25)
        now = resident_kib(pid)
        if abs(now - last) < 64:
            return now
        last = now
    return last


@unittest.skipIf(os.environ.get("COPPERFINCH_SANITIZED"),
                 "a sanitizer's allocator keeps freed memory in quarantine, not in the C runtime's heap")
class MemoryBackTest(PrivateNetworkCase):
    def started(self, prefix, fill=None):
        """A launcher, warmed up (the HTTPS client loaded by a small form, a
        file, a listing), and its settled idle resident memory."""
        site = Installed(self, LAUNCHER, prefix)
        site.write("small.txt", SMALL)
        for i in range(20):
            site.write(f"folder/entry-{i:02}.txt", b"x")
        if fill:
            fill(site)
        port = site.start()
        pid = site.process.pid
        for path, status in (("/", 200), ("/small.txt", 200), ("/folder/", 200), ("/__internet_check", 503)):
            self.assertEqual(get(port, path)[0], status, path)
        self.assertEqual(post_form(port, b"user=someone&password=secret")[0], 502)
        return site, port, pid, settled_resident_kib(pid)

    def assert_memory_back(self, what, pid, before, under_load):
        back, after = poll(lambda: resident_kib(pid), lambda kib: kib <= before + MEMORY_MARGIN_KIB,
                           MEMORY_BACK_WITHIN, 0.25)
        say(f"{what}: idle resident memory {before / 1024:.1f} MiB before, up to {under_load / 1024:.1f} MiB "
            f"under load, {after / 1024:.1f} MiB after ({(after - before) / 1024:+.1f} MiB)")
        self.assertTrue(back, f"{what}: {(after - before) / 1024:.1f} MiB more resident memory "
                              f"{MEMORY_BACK_WITHIN} s later")

    def test_memory_comes_back_after_large_forms(self):
        forms = (
            ("tiny fields", b"&".join([b"a=1"] * (FORM_BYTES // 4))),
            ("one field", b"a=" + b"1" * (FORM_BYTES - 2)),
        )
        for kind, body in forms:
            with self.subTest(kind):
                self.assertGreaterEqual(len(body), FORM_BYTES - 1)
                site, port, pid, before = self.started("copperfinch-forms-")
                statuses = []
                with Sampler(lambda: resident_kib(pid)) as under_load, \
                        concurrent.futures.ThreadPoolExecutor(max(FORM_ROUNDS)) as pool:
                    for at_once in FORM_ROUNDS:
                        statuses += [f.result()[0] for f in [pool.submit(post_form, port, body)
                                                             for _ in range(at_once)]]
                # No service here: each form was read whole and checked, then 502.
                self.assertEqual(statuses, [502] * sum(FORM_ROUNDS))
                self.assert_memory_back(f"{sum(FORM_ROUNDS)} 10 MiB forms of {kind}", pid, before,
                                        under_load.highest)
                site.stop()

    def test_memory_comes_back_after_huge_listings(self):
        def fill(site):
            huge = os.path.join(site.web, "huge")
            os.makedirs(huge)
            for i in range(ENTRIES):
                os.close(os.open(os.path.join(huge, f"entry-{i:06}.txt"), os.O_CREAT | os.O_WRONLY, 0o644))

        _, port, pid, before = self.started("copperfinch-listings-", fill)
        with Sampler(lambda: resident_kib(pid)) as under_load, \
                concurrent.futures.ThreadPoolExecutor(LISTINGS_AT_ONCE) as pool:
            for _ in range(LISTING_ROUNDS):
                for status, data, _ in [f.result() for f in [pool.submit(get, port, "/huge/", 120)
                                                            for _ in range(LISTINGS_AT_ONCE)]]:
                    self.assertEqual(status, 200)
                    self.assertEqual(data.count(b"<a href="), ENTRIES)
        self.assert_memory_back(f"{LISTING_ROUNDS} rounds of {LISTINGS_AT_ONCE} listings of {ENTRIES} entries",
                                pid, before, under_load.highest)


if __name__ == "__main__":
    launcher_test_main(globals())
