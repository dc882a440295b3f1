#!/usr/bin/env python3
"""The gateway under load, through the echo service behind nginx (TLS, HTTP/2).
Runs inside relay-bench.sh's namespace against the launcher it started.

Usage: relay_bench.py PART...
  latency      gateway latency against the echo service called directly, interleaved
  concurrent   waves of 100 simultaneous gateway requests
  direct       the service called directly on new connections: loading the trusted
               certificates, connecting, the TLS handshake, the reply
  first_login  on a fresh launcher: the internet check that starts the transport,
               then a login on a new connection, then one on the pooled connection
  burst N      on a fresh launcher: N logins the service holds and never answers,
               then at once one ordinary login and an internet check; how many held
               exchanges reached the service, when, and the launcher's processor
               time per new connection

The launcher's processor time is that of LAUNCHER_PID or, under Wine, of every
process of the prefix WINE_PREFIX_USED (the wineserver works for the launcher).
Each part prints its figures; with RESULTS_FILE set, it also appends them there
as a JSON line, so that runs can be gathered.
"""
import concurrent.futures
import http.client
import json
import os
import select
import socket
import ssl
import statistics
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from wine_processes import processes_of_prefix  # noqa: E402

GATEWAY = int(os.environ.get("GATEWAY_PORT", "0"))
BACKEND = int(os.environ.get("BACKEND_PORT", "8081"))
LAUNCHER_PID = int(os.environ.get("LAUNCHER_PID", "0"))
WINE_PREFIX = os.environ.get("WINE_PREFIX_USED", "")
RESULTS_FILE = os.environ.get("RESULTS_FILE", "")
ROUNDS = int(os.environ.get("ROUNDS", "500"))
HOST = "accounts.copperfinch.example"
FORM = "application/x-www-form-urlencoded"
BODY = b"user=bench&password=secret"
TICKS = os.sysconf("SC_CLK_TCK")
# A held exchange that has not reached the service by then never will: its
# handshake limit (10 s) is over.
FORMING_SECONDS = 15


def timed(call):
    started = time.perf_counter()
    status = call()
    return time.perf_counter() - started, status


def record(part, **figures):
    if RESULTS_FILE:
        with open(RESULTS_FILE, "a") as results:
            results.write(json.dumps({"part": part, **figures}) + "\n")


def gateway_call(body=BODY):
    connection = http.client.HTTPConnection("127.0.0.1", GATEWAY, timeout=30)
    connection.request("POST", "/auth-gateway.php?action=login", body, {"Content-Type": FORM})
    reply = connection.getresponse()
    reply.read()
    connection.close()
    return reply.status


def login_echo(body=b"a=1"):
    """(seconds, status, the service's echo of what reached it)."""
    started = time.perf_counter()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", GATEWAY, timeout=40)
        connection.request("POST", "/auth-gateway.php?action=login", body, {"Content-Type": FORM})
        reply = connection.getresponse()
        data = reply.read()
        connection.close()
        status = reply.status
    except OSError:
        status, data = 0, b""
    elapsed = time.perf_counter() - started
    try:
        echo = json.loads(data)
    except ValueError:
        echo = {}
    return elapsed, status, echo


def internet_check():
    """(seconds, "online" or what came instead)."""
    started = time.perf_counter()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", GATEWAY, timeout=40)
        connection.request("GET", "/__internet_check")
        reply = connection.getresponse()
        data = reply.read()
        connection.close()
        answer = "online" if reply.status == 200 and data == b"online" else f"{reply.status} {data[:40]!r}"
    except OSError as error:
        answer = repr(error)
    return time.perf_counter() - started, answer


def backend(path):
    with urllib.request.urlopen(f"http://127.0.0.1:{BACKEND}{path}", timeout=10) as reply:
        return reply.read()


def events():
    return json.loads(backend("/__events"))


# The launcher's processor time, as /proc shows it.

def process_cpu_seconds(pid, precise):
    """The processor time of the process: counted in clock ticks, threads that
    have ended included; or, `precise`, in nanoseconds, its live threads only."""
    try:
        if not precise:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / TICKS
        running = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                running += int(schedstat.read().split()[0])
        return running / 1e9
    except OSError:
        return 0.0


def wine_processes():
    return processes_of_prefix(WINE_PREFIX)


def launcher_cpu(precise=False):
    """Processor seconds by process, to be subtracted from a later reading."""
    pids = wine_processes() if WINE_PREFIX else [LAUNCHER_PID]
    return {pid: process_cpu_seconds(pid, precise) for pid in pids if pid}


def cpu_since(before, precise=False):
    now = launcher_cpu(precise)
    return sum(seconds - before.get(pid, 0.0) for pid, seconds in now.items())


def cpu_by_program(before):
    """Processor milliseconds since `before` by program name, the larger ones."""
    spent = {}
    for pid, seconds in launcher_cpu().items():
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        spent[name] = spent.get(name, 0) + round((seconds - before.get(pid, 0.0)) * 1000)
    return {name: ms for name, ms in sorted(spent.items(), key=lambda item: -item[1]) if ms >= 10}


# The original parts: latency and simultaneous requests on pooled connections.

class Direct:
    """Keeps one TLS connection, as the gateway keeps its pooled one."""

    def __init__(self):
        self.connection = http.client.HTTPSConnection(HOST, 443, timeout=30, context=ssl.create_default_context())

    def __call__(self):
        self.connection.request("POST", "/user_login.php", BODY,
                                {"Content-Type": FORM, "User-Agent": "Orchardlexica-Desktop/3.0"})
        reply = self.connection.getresponse()
        reply.read()
        return reply.status


def describe(name, samples):
    ms = sorted(s * 1000 for s in samples)
    return f"{name}: median {statistics.median(ms):.3f} ms, p90 {ms[int(len(ms) * 0.9)]:.3f} ms"


def part_latency():
    direct = Direct()
    for _ in range(20):
        direct()
        gateway_call()
    direct_times, gateway_times, errors = [], [], 0
    for _ in range(ROUNDS):
        for call, times in ((direct, direct_times), (gateway_call, gateway_times)):
            elapsed, status = timed(call)
            times.append(elapsed)
            errors += status != 200
    print(describe("direct to the service", direct_times))
    print(describe("through the gateway  ", gateway_times))
    overhead = statistics.median(gateway_times) - statistics.median(direct_times)
    print(f"gateway overhead at the median: {overhead * 1000:.3f} ms over {ROUNDS} rounds, {errors} errors")


def part_concurrent(count=100, waves=5):
    statuses = []
    lock = threading.Lock()
    for _ in range(waves):
        barrier = threading.Barrier(count)

        def one():
            barrier.wait()
            try:
                status = gateway_call()
            except OSError as error:
                status = repr(error)
            with lock:
                statuses.append(status)

        threads = [threading.Thread(target=one) for _ in range(count)]
        started = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.perf_counter() - started
        print(f"{count} simultaneous gateway requests answered in {elapsed * 1000:.0f} ms")
    failures = [s for s in statuses if s != 200]
    print(f"{len(statuses)} requests in {waves} waves of {count}: {len(failures)} not answered 200 {failures[:5]}")


# New connections.

def part_direct(samples=5):
    """What a client pays per new connection when it loads the trusted
    certificates itself, as a reference for the launcher's figures."""
    rows = []
    for _ in range(samples):
        started = time.perf_counter()
        cpu_started = time.process_time()
        context = ssl.create_default_context()
        loaded = time.perf_counter()
        load_cpu = time.process_time() - cpu_started
        sock = socket.create_connection(("127.0.0.1", 443), timeout=10)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connected = time.perf_counter()
        secured = context.wrap_socket(sock, server_hostname=HOST)
        handshaken = time.perf_counter()
        connection = http.client.HTTPSConnection(HOST, 443, timeout=10, context=context)
        connection.sock = secured
        connection.request("POST", "/user_login.php", b"a=1", {"Content-Type": FORM})
        reply = connection.getresponse()
        reply.read()
        replied = time.perf_counter()
        connection.close()
        rows.append((loaded - started, load_cpu, connected - loaded, handshaken - connected, replied - handshaken))
    load, load_cpu, connect, handshake, answer = (statistics.median(column) * 1000 for column in zip(*rows))
    print(f"direct, new connection (median of {samples}): trusted certificates loaded {load:.2f} ms "
          f"({load_cpu:.2f} ms processor), connect {connect:.2f} ms, TLS handshake {handshake:.2f} ms, "
          f"request and reply {answer:.2f} ms")
    record("direct", load_ms=load, load_cpu_ms=load_cpu, connect_ms=connect, handshake_ms=handshake,
           reply_ms=answer)


def part_first_login():
    check_seconds, check_status = internet_check()
    before = launcher_cpu(precise=True)
    new_seconds, new_status, new_echo = login_echo()
    new_cpu = cpu_since(before, precise=True)
    before = launcher_cpu(precise=True)
    pooled_seconds, pooled_status, pooled_echo = login_echo()
    pooled_cpu = cpu_since(before, precise=True)
    new_headers, pooled_headers = new_echo.get("headers", {}), pooled_echo.get("headers", {})
    fresh = new_headers.get("x-connection-requests") == "1"
    reused = pooled_headers.get("x-connection") == new_headers.get("x-connection")
    print(f"first internet check (starts the transport): {check_seconds * 1000:.1f} ms, {check_status}")
    print(f"first login, new connection{'' if fresh else ' (NOT new)'}: {new_seconds * 1000:.1f} ms, "
          f"{new_cpu * 1000:.1f} ms launcher processor time, status {new_status}")
    print(f"next login, pooled connection{'' if reused else ' (NOT reused)'}: {pooled_seconds * 1000:.1f} ms, "
          f"{pooled_cpu * 1000:.1f} ms launcher processor time, status {pooled_status}")
    record("first_login", check_ms=check_seconds * 1000, check_status=check_status,
           login_ms=new_seconds * 1000, login_cpu_ms=new_cpu * 1000, login_status=new_status, fresh=fresh,
           pooled_ms=pooled_seconds * 1000, pooled_cpu_ms=pooled_cpu * 1000, pooled_status=pooled_status)


def send_held_login():
    """A login the service holds; sent whole, its reply never read."""
    sock = socket.create_connection(("127.0.0.1", GATEWAY), timeout=30)
    body = b"mode=hang"
    sock.sendall(b"POST /auth-gateway.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 + FORM.encode() + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    return sock


def held_arrivals():
    return sorted(event["hang_started"] for event in events() if "hang_started" in event)


def held_answers(held):
    """The first line of every reply that came to a held exchange: none should."""
    answers = []
    for sock in select.select(held, [], [], 0)[0]:
        try:
            answers.append(sock.recv(200).split(b"\r\n", 1)[0].decode("latin-1") or "closed")
        except OSError as error:
            answers.append(repr(error))
    return answers


def part_burst(count):
    internet_check()  # starts the transport; leaves no pooled connection
    backend("/__control?clear=1")
    before = launcher_cpu()
    started = time.monotonic()
    held = [send_held_login() for _ in range(count)]
    sent = time.monotonic() - started
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        login = pool.submit(login_echo)
        check = pool.submit(internet_check)
        login_seconds, login_status, login_echoed = login.result()
        check_seconds, check_status = check.result()
    arrivals = held_arrivals()
    while len(arrivals) < count and time.monotonic() - started < FORMING_SECONDS:
        time.sleep(0.05)
        arrivals = held_arrivals()
    cpu = cpu_since(before)
    by_program = cpu_by_program(before)
    answered = held_answers(held)
    formed = len(arrivals)
    last = (arrivals[-1] - started) if arrivals else float("nan")
    relayed = login_status == 200 and login_echoed.get("body") == "a=1"
    print(f"burst of {count}: sent in {sent * 1000:.0f} ms; then a login {login_seconds * 1000:.0f} ms "
          f"({'relayed' if relayed else f'status {login_status}'}), an internet check {check_seconds * 1000:.0f} ms "
          f"({check_status}); {formed} of {count} held exchanges reached the service, the last after "
          f"{last * 1000:.0f} ms; launcher processor time {cpu * 1000:.0f} ms, "
          f"{cpu * 1000 / max(formed, 1):.2f} ms per new connection"
          + (f" (by program, ms: {by_program})" if WINE_PREFIX else "")
          + (f"; {len(answered)} held ones answered early: {sorted(set(answered))}" if answered else ""))
    record("burst", count=count, sent_ms=sent * 1000, login_ms=login_seconds * 1000, login_relayed=relayed,
           login_status=login_status, check_ms=check_seconds * 1000, check_status=check_status, formed=formed,
           last_formed_ms=last * 1000, answered_early=answered, cpu_ms=cpu * 1000, cpu_by_program_ms=by_program, cpu_per_connection_ms=cpu * 1000 / max(formed, 1))
    for sock in held:
        sock.close()


def main():
    parts = sys.argv[1:] or ["latency", "concurrent"]
    while parts:
        part = parts.pop(0)
        if part == "burst":
            part_burst(int(parts.pop(0)))
        else:
            globals()["part_" + part]()


if __name__ == "__main__":
    main()
