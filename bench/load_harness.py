#!/usr/bin/env python3
"""Load and fault harness for the local server (native launcher, loopback only).

Starts the launcher as a user does, in a private network namespace (as root), so
the account service cannot be reached and the gateway answers 502 at once. Then,
for each load phase, holds N keep-alive connections that mix small and large
files, byte ranges, listings, conditional requests, health and gateway posts,
while fault clients run beside them: slow headers (closed at the 10 s header
limit), slow bodies, slow readers, clients that vanish half-way (FIN or RST).
Half-way through each phase a second launcher is started, which must reuse the
first. Afterwards the launcher is killed with SIGKILL and started again.

Prints connections, requests, errors, and the launcher's resident memory and
open descriptors (/proc/PID/status, /proc/PID/fd) before, under and after load.

    bench/load_harness.py --launcher PATH            # 500 and 1,000 connections, a minute each
    bench/load_harness.py --launcher PATH --short    # 200 connections, a few seconds; asserts

The short mode (run by the tests) fails when a well-formed request gets a wrong
answer, descriptors do not return to the idle count, memory after load exceeds
the bound below, the second launcher does not reuse, or the restart after the
kill does not serve. Exit status 77 when it cannot make its namespace.
"""
import argparse
import asyncio
import concurrent.futures
import email.utils
import os
import random
import resource
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from launcher_facts import STATE, TOKEN, rerun_in_private_network  # noqa: E402
from launcher_start import resident_kib  # noqa: E402

HOST = "127.0.0.1"
# A reply of the large file is read without the stream reader pausing its
# transport at every few hundred KiB, which costs a trip round the event loop each.
READ_LIMIT = 1 << 26
FORM = b"user=load&password=secret"
BAD_GATEWAY = b"internet_required\n"
# Memory after load may exceed memory before (measured after a warm-up that
# loads the HTTPS client and builds the content-type table) by this much. The
# allocator keeps freed pages of a thousand connections' buffers and coroutine
# frames for reuse rather than giving all of them back, which is no leak; a leak
# of even a few hundred bytes per request outgrows it over the requests of a run.
MEMORY_BOUND_KIB = 48 * 1024
# Descriptors must come back to the idle count within this time after the last
# client has gone (the server lingers up to 2 s on a connection it closes with
# request bytes unread).
SETTLE_SECONDS = 20


class Site:
    """The installed web root the harness serves, and what each file holds."""

    def __init__(self, local, large_size):
        self.web = os.path.join(local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
        os.makedirs(os.path.join(self.web, "data"))
        rng = random.Random(7)
        self.files = {}
        self._write("index.html", b"<!doctype html><title>load</title>\n")
        for i in range(16):
            self._write(f"small/{i}.txt", bytes(rng.choice(b"abcdefghij\n") for _ in range(512 << (i % 4))))
        self._write("big.bin", rng.randbytes(large_size))
        self._write("data/wordmap.json", b'{"load": true}\n')
        self.listing = [f"entry-{i:03}.txt" for i in range(60)]
        for name in self.listing:
            self._write("data/" + name, name.encode())
        self.small = [name for name in self.files if name.startswith("small/")]
        mtime = os.stat(os.path.join(self.web, "small", "0.txt")).st_mtime
        self.small_modified = email.utils.formatdate(mtime, usegmt=True)

    def _write(self, name, content):
        path = os.path.join(self.web, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        self.files[name] = content


class Launcher:
    """A LOCALAPPDATA with the site and a stand-in browser that records its URL."""

    def __init__(self, path, large_size):
        self.path = path
        self.local = tempfile.mkdtemp(prefix="copperfinch-load-")
        self.site = Site(self.local, large_size)
        bin_dir = os.path.join(self.local, "bin")
        os.makedirs(bin_dir)
        self.opened = os.path.join(self.local, "opened.txt")
        stub = os.path.join(bin_dir, "xdg-open")
        with open(stub, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(stub, 0o755)
        self.env = {"PATH": bin_dir, "LOCALAPPDATA": self.local,
                    "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "quarantine_size_mb=16")}
        self.port_file = os.path.join(self.local, STATE, "server-port.txt")
        self.process = None

    def start(self):
        before = len(self.opened_urls())
        self.process = subprocess.Popen([self.path], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while len(self.opened_urls()) <= before:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise SystemExit("the launcher did not open its window")
            time.sleep(0.02)
        return self.port()

    def run_second(self):
        """Starts another launcher on the same profile and waits for it to end."""
        result = subprocess.run([self.path], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=60)
        return result.returncode, result.stderr.decode()

    def port(self):
        with open(self.port_file, "rb") as f:
            return int(f.read())

    def port_file_bytes(self):
        with open(self.port_file, "rb") as f:
            return f.read()

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)




def cpu_seconds(pid):
    """User and system time the process has used, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def listening_ports():
    """Loopback ports with a listening socket in this network namespace."""
    ports = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A":  # LISTEN
                ports.append(int(fields[1].split(":")[1], 16))
    return ports


# --- The well-formed mix ---------------------------------------------------

class Tally:
    def __init__(self):
        self.requests = 0
        self.slow_read_bytes = 0
        self.errors = {}
        self.examples = []

    def error(self, kind, detail):
        self.errors[kind] = self.errors.get(kind, 0) + 1
        if len(self.examples) < 5:
            self.examples.append(f"{kind}: {detail}")

    def total_errors(self):
        return sum(self.errors.values())


async def read_reply(reader, head=False):
    head_bytes = await reader.readuntil(b"\r\n\r\n")
    status = int(head_bytes[9:12])
    headers = {}
    for line in head_bytes.split(b"\r\n")[1:]:
        if line:
            name, _, value = line.partition(b":")
            headers[name.strip().lower()] = value.strip()
    length = int(headers.get(b"content-length", b"0"))
    body = await reader.readexactly(length) if length and not head else b""
    return status, headers, body


def request(method, target, headers=b"", body=b""):
    if body:
        headers += b"Content-Length: %d\r\n" % len(body)
    return b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n%s" % (method, target, headers, body)


class Mix:
    """Picks a request of the mix and knows the answer it must get."""

    def __init__(self, site):
        self.site = site
        self.kinds = [(45, self.small_file), (3, self.large_file), (15, self.single_range), (5, self.multi_range),
                      (10, self.listing), (10, self.gateway), (6, self.not_modified), (6, self.health)]
        self.weights = [w for w, _ in self.kinds]

    def pick(self, rng):
        return rng.choices(self.kinds, self.weights)[0][1](rng)

    # Each gives (name, bytes to send, check(status, headers, body) -> problem or None).
    def small_file(self, rng):
        name = rng.choice(self.site.small)
        return "file", request(b"GET", b"/" + name.encode()), expect(200, self.site.files[name])

    def large_file(self, rng):
        return "large file", request(b"GET", b"/big.bin"), expect(200, self.site.files["big.bin"])

    def single_range(self, rng):
        big = self.site.files["big.bin"]
        first = rng.randrange(0, len(big) - 65536)
        last = first + rng.randrange(1, 65536)
        return ("range", request(b"GET", b"/big.bin", b"Range: bytes=%d-%d\r\n" % (first, last)),
                expect(206, big[first:last + 1]))

    def multi_range(self, rng):
        content = self.site.files["small/1.txt"]

        def check(status, headers, body):
            if status != 206 or not headers.get(b"content-type", b"").startswith(b"multipart/byteranges"):
                return f"status {status}, type {headers.get(b'content-type')}"
            if content[0:10] not in body or content[100:120] not in body or b"bytes 100-119/" not in body:
                return "parts missing"
            return None
        return "ranges", request(b"GET", b"/small/1.txt", b"Range: bytes=0-9,100-119\r\n"), check

    def listing(self, rng):
        def check(status, headers, body):
            if status != 200 or not body.startswith(b"<!doctype html>"):
                return f"status {status}"
            if body.count(b"<a href=") != len(self.site.listing) + 1:  # the entries and wordmap.json
                return "entries missing"
            return None
        return "listing", request(b"GET", b"/data/"), check

    def gateway(self, rng):
        return ("gateway", request(b"POST", b"/auth-gateway.php?action=login",
                                   b"Content-Type: application/x-www-form-urlencoded\r\n", FORM),
                expect(502, BAD_GATEWAY))

    def not_modified(self, rng):
        return ("conditional", request(b"GET", b"/small/0.txt",
                                       b"If-Modified-Since: %s\r\n" % self.site.small_modified.encode()),
                expect(304, b""))

    def health(self, rng):
        return "health", request(b"GET", b"/__copperfinch_health"), expect(200, TOKEN.encode())


def expect(status, body):
    def check(got_status, headers, got_body):
        if got_status != status:
            return f"status {got_status}, expected {status}"
        if got_body != body:
            return f"body of {len(got_body)} bytes differs from the expected {len(body)}"
        return None
    return check


async def ask_one(reader, writer, mix, tally, rng):
    """One request of the mix on an open connection, its answer checked."""
    name, data, check = mix.pick(rng)
    writer.write(data)
    status, headers, body = await read_reply(reader)
    tally.requests += 1
    problem = check(status, headers, body)
    if problem:
        tally.error(name, problem)


async def keep_alive_client(port, mix, tally, rng, start, deadline):
    """One connection that asks request after request until the deadline."""
    reader = writer = None
    await start.wait()
    while time.monotonic() < deadline:
        try:
            if writer is None:
                reader, writer = await asyncio.open_connection(HOST, port, limit=READ_LIMIT)
            await ask_one(reader, writer, mix, tally, rng)
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError) as error:
            tally.error("connection", repr(error))
            if writer:
                writer.close()
            writer = None
    if writer:
        writer.close()


async def open_then_run(port, mix, tally, count, seconds, seed):
    """`count` connections, all opened before any of them asks, then the mix."""
    start = asyncio.Event()
    deadline_box = {}
    clients = []
    opened = []

    async def one(i):
        rng = random.Random(seed * 100003 + i)
        reader, writer = await asyncio.open_connection(HOST, port, limit=READ_LIMIT)
        opened.append(1)
        await start.wait()
        try:
            while time.monotonic() < deadline_box["at"]:
                await ask_one(reader, writer, mix, tally, rng)
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError) as error:
            tally.error("connection", repr(error))
            writer.close()
            # Carries on with a new connection, so the load does not thin out.
            await keep_alive_client(port, mix, tally, rng, start, deadline_box["at"])
            return
        writer.close()

    for i in range(count):
        clients.append(asyncio.create_task(one(i)))
    while len(opened) < count:
        if any(c.done() for c in clients):
            for c in clients:
                if c.done() and c.exception():
                    raise c.exception()
        await asyncio.sleep(0.01)
    deadline_box["at"] = time.monotonic() + seconds
    start.set()
    return clients, deadline_box["at"]


# --- Fault clients ---------------------------------------------------------

def slow_header(port, trickle_seconds, closes):
    """Sends a header a byte at a time, never finishing it; records the seconds
    from the established connection until the server closes, and whether it
    answered anything. Runs on a thread of its own, so that the event loop's
    delays under load do not blur the time."""
    with socket.create_connection((HOST, port), timeout=40) as sock:
        started = time.monotonic()
        sock.sendall(b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
        closes.append(wait_for_close(sock, started, trickle_seconds))


def silent_connection(port, closes):
    """Connects and sends nothing: the header limit applies from the start."""
    with socket.create_connection((HOST, port), timeout=40) as sock:
        closes.append(wait_for_close(sock, time.monotonic(), None))


def wait_for_close(sock, started, trickle_seconds):
    """(seconds until the server closed, what it sent first), sending a byte of
    header after each `trickle_seconds` of silence; at most 40 s."""
    answered = b""
    while time.monotonic() - started < 40:
        sock.settimeout(trickle_seconds or 40)
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            try:
                sock.sendall(b"s")
            except OSError:
                break
            continue
        except OSError:
            break
        if not chunk:
            break
        answered += chunk
    return time.monotonic() - started, answered


async def slow_body(port, tally, seconds):
    """A gateway post whose form arrives a few bytes at a time; there is no time
    limit on a body, so it must be answered once the body is complete."""
    reader, writer = await asyncio.open_connection(HOST, port)
    body = FORM + b"&padding=" + b"p" * 40
    writer.write(request(b"POST", b"/auth-gateway.php?action=login",
                         b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n" % len(body)))
    step = max(1, len(body) // max(1, int(seconds / 0.25)))
    for i in range(0, len(body), step):
        writer.write(body[i:i + step])
        await asyncio.sleep(0.25)
    try:
        status, _, got = await asyncio.wait_for(read_reply(reader), 30)
        tally.requests += 1
        if (status, got) != (502, BAD_GATEWAY):
            tally.error("slow body", f"status {status}")
    except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError) as error:
        tally.error("slow body", repr(error))
    writer.close()


async def slow_reader(port, site, tally, seconds):
    """Reads the large file at a trickle for a while, checking what arrives, then
    goes away in the middle of the body."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.setblocking(False)
    await asyncio.get_running_loop().sock_connect(sock, (HOST, port))
    reader, writer = await asyncio.open_connection(sock=sock, limit=1 << 16)
    writer.write(request(b"GET", b"/big.bin"))
    head = await reader.readuntil(b"\r\n\r\n")
    received = bytearray()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        chunk = await reader.read(4096)
        if not chunk:
            break
        received += chunk
        await asyncio.sleep(0.05)
    if not head.startswith(b"HTTP/1.1 200") or bytes(received) != site.files["big.bin"][:len(received)]:
        tally.error("slow reader", "wrong bytes")
    tally.slow_read_bytes += len(received)
    writer.close()


def vanish(sock, reset):
    if reset:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


async def vanishing_clients(port, deadline, counter):
    """Clients that go away half-way, with a FIN or a reset: in the header, in a
    gateway body, and at the start of a large reply."""
    loop = asyncio.get_running_loop()
    halves = (b"GET /small/1.txt HTTP/1.1\r\nHo",
              request(b"POST", b"/auth-gateway.php?action=login",
                      b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n") + b"user=",
              request(b"GET", b"/big.bin"))
    i = 0
    while time.monotonic() < deadline:
        sock = socket.socket()
        sock.setblocking(False)
        try:
            await loop.sock_connect(sock, (HOST, port))
            await loop.sock_sendall(sock, halves[i % len(halves)])
            if i % len(halves) == 2:
                await loop.sock_recv(sock, 1000)  # the reply has begun
        except OSError:
            pass
        vanish(sock, reset=(i // len(halves)) % 2 == 1)
        counter[0] += 1
        i += 1
        await asyncio.sleep(0.02)


# --- Phases ----------------------------------------------------------------

class Sampler:
    """The launcher's memory and descriptors, sampled while a phase runs."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_rss = 0
        self.peak_fds = 0

    async def run(self, stop):
        while not stop.is_set():
            self.peak_rss = max(self.peak_rss, resident_kib(self.pid))
            self.peak_fds = max(self.peak_fds, open_descriptors(self.pid))
            try:
                await asyncio.wait_for(stop.wait(), 0.25)
            except asyncio.TimeoutError:
                pass


async def second_launcher_check(launcher, first_url, results):
    """A second launcher while the first is under load: it must reuse."""
    before = launcher.port_file_bytes()
    started = time.monotonic()
    code, err = await asyncio.to_thread(launcher.run_second)
    results["second_seconds"] = time.monotonic() - started
    urls = launcher.opened_urls()
    in_range = [p for p in listening_ports() if 18820 <= p <= 18860]
    problems = []
    if (code, err) != (0, ""):
        problems.append(f"second launcher ended with {code} and {err!r}")
    if launcher.port_file_bytes() != before:
        problems.append("the port file changed")
    if urls[-1] != first_url or len(urls) < 2:
        problems.append(f"the browser was started with {urls[-1]!r}, not {first_url!r}")
    if in_range != [launcher.port()]:
        problems.append(f"listening ports of the range: {in_range}")
    if launcher.process.poll() is not None:
        problems.append("the first launcher is gone")
    results["second_problems"] = problems


async def phase(launcher, site, connections, seconds, seed, slow_count):
    port = launcher.port()
    pid = launcher.process.pid
    tally = Tally()
    mix = Mix(site)
    sampler = Sampler(pid)
    stop = asyncio.Event()
    sampling = asyncio.create_task(sampler.run(stop))
    closes, silent_closes, vanished, checks = [], [], [0], {}
    started = time.monotonic()
    cpu_before = cpu_seconds(pid)
    own_before = cpu_seconds(os.getpid())
    clients, deadline = await open_then_run(port, mix, tally, connections, seconds, seed)
    opened_seconds = time.monotonic() - started
    loop = asyncio.get_running_loop()
    silent_count = max(1, slow_count // 4)
    threads = concurrent.futures.ThreadPoolExecutor(max_workers=slow_count + silent_count)
    faults = [loop.run_in_executor(threads, slow_header, port, 1.0, closes) for _ in range(slow_count)]
    faults += [loop.run_in_executor(threads, silent_connection, port, silent_closes) for _ in range(silent_count)]
    faults += [asyncio.create_task(slow_body(port, tally, min(seconds, 8))) for _ in range(max(1, slow_count // 4))]
    faults += [asyncio.create_task(slow_reader(port, site, tally, min(seconds, 8))) for _ in range(4)]
    faults.append(asyncio.create_task(vanishing_clients(port, deadline, vanished)))
    await asyncio.sleep(min(seconds / 2, 3))
    under = (resident_kib(pid), open_descriptors(pid))
    sampler.peak_rss, sampler.peak_fds = max(sampler.peak_rss, under[0]), max(sampler.peak_fds, under[1])
    await second_launcher_check(launcher, f"http://127.0.0.1:{port}/", checks)
    await asyncio.gather(*clients)
    ran = time.monotonic() - deadline + seconds
    await asyncio.gather(*faults)
    threads.shutdown()
    stop.set()
    await sampling
    return {"cpu": cpu_seconds(pid) - cpu_before, "own_cpu": cpu_seconds(os.getpid()) - own_before,
            "connections": connections, "opened_seconds": opened_seconds, "seconds": ran, "tally": tally,
            "under": under, "peak_rss": sampler.peak_rss, "peak_fds": sampler.peak_fds, "closes": closes,
            "silent_closes": silent_closes, "vanished": vanished[0], **checks}


async def warm_up(port, site, pid):
    """One request of each kind, so the HTTPS client is loaded and the content-type
    table built before the idle figures are taken. Gives the idle descriptor count."""
    mix = Mix(site)
    reader, writer = await asyncio.open_connection(HOST, port, limit=READ_LIMIT)
    for _, make in mix.kinds:
        name, data, check = make(random.Random(1))
        writer.write(data)
        status, headers, body = await read_reply(reader)
        problem = check(status, headers, body)
        if problem:
            raise SystemExit(f"warm-up {name}: {problem}")
    with_connection = open_descriptors(pid)
    writer.close()
    await writer.wait_closed()
    idle, settled = await asyncio.to_thread(wait_for_descriptors, pid, with_connection - 1, 5)
    if not settled:
        raise SystemExit("the warm-up connection was never closed")
    return idle


def wait_for_descriptors(pid, idle, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        count = open_descriptors(pid)
        if count <= idle:
            return count, True
        time.sleep(0.1)
    return open_descriptors(pid), False


def kill_and_restart(launcher):
    """SIGKILL leaves the port file behind; the next start must serve anyway."""
    stale = launcher.port_file_bytes()
    launcher.process.send_signal(signal.SIGKILL)
    launcher.process.wait()
    started = time.monotonic()
    port = launcher.start()
    seconds = time.monotonic() - started
    problems = []
    url = launcher.opened_urls()[-1]
    if url != f"http://127.0.0.1:{port}/":
        problems.append(f"browser started with {url!r} for port {port}")
    with socket.create_connection((HOST, port), timeout=5) as sock:
        sock.sendall(request(b"GET", b"/__copperfinch_health", b"Connection: close\r\n"))
        reply = b""
        while chunk := sock.recv(4096):
            reply += chunk
    if not reply.endswith(TOKEN.encode()):
        problems.append("the new start does not answer its health route")
    return {"stale": stale, "port": port, "seconds": seconds, "problems": problems}


def raise_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < wanted:
        hard = wanted  # as root; otherwise the next line fails and says so
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))


def report_phase(result):
    tally = result["tally"]
    closes = sorted(t for t, _ in result["closes"])
    print(f"  {result['connections']} connections opened in {result['opened_seconds']:.2f} s; "
          f"{tally.requests} requests in {result['seconds']:.1f} s "
          f"({tally.requests / max(result['seconds'], 0.001):.0f}/s), errors {tally.total_errors()} {tally.errors}; "
          f"processor time: launcher {result['cpu']:.1f} s, harness {result['own_cpu']:.1f} s")
    for example in tally.examples:
        print(f"    e.g. {example}")
    print(f"  under load: RSS {result['under'][0]} KiB, descriptors {result['under'][1]}; "
          f"peak RSS {result['peak_rss']} KiB, peak descriptors {result['peak_fds']}")
    if closes:
        print(f"  slow headers ({len(closes)}): closed after {closes[0]:.2f} s (min), "
              f"{statistics.median(closes):.2f} s (median), {closes[-1]:.2f} s (max); "
              f"answered before closing: {sum(1 for _, a in result['closes'] if a)}")
    silent = sorted(t for t, _ in result["silent_closes"])
    if silent:
        print(f"  silent connections ({len(silent)}): closed after {silent[0]:.2f}-{silent[-1]:.2f} s")
    print(f"  slow readers read {tally.slow_read_bytes} bytes; vanished clients: {result['vanished']}")
    print(f"  second launcher: ended after {result['second_seconds']:.2f} s; "
          f"{'reused the first' if not result['second_problems'] else result['second_problems']}")


def phase_problems(result):
    problems = []
    tally = result["tally"]
    if tally.total_errors():
        problems.append(f"{tally.total_errors()} errors on well-formed requests: {tally.examples}")
    if tally.requests < result["connections"]:
        problems.append(f"only {tally.requests} requests")
    for seconds, answered in result["closes"] + result["silent_closes"]:
        if answered or not 9.5 <= seconds <= 30:
            problems.append(f"a slow header was closed after {seconds:.2f} s with {answered[:60]!r}")
            break
    problems += result["second_problems"]
    return problems


async def main_async(options, launcher):
    pid = launcher.process.pid
    port = launcher.port()
    site = launcher.site
    idle_fds = await warm_up(port, site, pid)
    before_rss = resident_kib(pid)
    print(f"launcher pid {pid} on port {port}")
    print(f"before load: RSS {before_rss} KiB, descriptors {idle_fds}")
    problems = []
    for i, count in enumerate(options.connections):
        print(f"phase: {count} keep-alive connections for {options.seconds} s, with fault clients")
        result = await phase(launcher, site, count, options.seconds, i + 1, options.slow)
        report_phase(result)
        problems += phase_problems(result)
    fds, settled = await asyncio.to_thread(wait_for_descriptors, pid, idle_fds, SETTLE_SECONDS)
    after_rss = resident_kib(pid)
    print(f"after load: RSS {after_rss} KiB ({after_rss - before_rss:+d} KiB), descriptors {fds} "
          f"(idle {idle_fds}{', settled' if settled else ', NOT settled'})")
    if not settled:
        problems.append(f"descriptors stayed at {fds}, idle was {idle_fds}")
    if after_rss - before_rss > MEMORY_BOUND_KIB:
        problems.append(f"memory grew by {after_rss - before_rss} KiB, bound {MEMORY_BOUND_KIB} KiB")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--short", action="store_true", help="the tests' short run, which asserts")
    options = parser.parse_args()
    if os.environ.get("COPPERFINCH_NETNS") != "1":
        if os.geteuid() != 0:
            print("needs root for a private network namespace; skipped")
            sys.exit(77)
        sys.stdout.flush()
        sys.exit(rerun_in_private_network())
    options.connections = [200] if options.short else [500, 1000]
    options.seconds = 6 if options.short else 60
    options.slow = 10 if options.short else 40
    raise_descriptor_limit(8192)
    launcher = Launcher(os.path.abspath(options.launcher), 4 << 20)
    try:
        launcher.start()
        problems = asyncio.run(main_async(options, launcher))
        print("kill and restart:")
        restart = kill_and_restart(launcher)
        print(f"  killed with the port file holding {restart['stale'].decode()}; the new start serves on "
              f"{restart['port']} after {restart['seconds']:.2f} s"
              + (f"; {restart['problems']}" if restart["problems"] else ""))
        problems += restart["problems"]
    finally:
        launcher.stop()
        subprocess.run(["rm", "-rf", launcher.local], check=False)
    if problems:
        print("PROBLEMS:\n  " + "\n  ".join(problems))
    if options.short and problems:
        sys.exit(1)


if __name__ == "__main__":
    main()
