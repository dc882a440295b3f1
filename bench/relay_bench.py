#!/usr/bin/env python3
"""Gateway latency against the echo service called directly, interleaved, and
100 simultaneous gateway requests. Runs inside relay-bench.sh's namespace."""
import http.client
import os
import ssl
import statistics
import threading
import time

GATEWAY = int(os.environ["GATEWAY_PORT"])
ROUNDS = int(os.environ.get("ROUNDS", "500"))
HOST = "accounts.copperfinch.example"
FORM = "application/x-www-form-urlencoded"
BODY = b"user=bench&password=secret"


def timed(call):
    started = time.perf_counter()
    status = call()
    return time.perf_counter() - started, status


def gateway_call():
    connection = http.client.HTTPConnection("127.0.0.1", GATEWAY, timeout=30)
    connection.request("POST", "/auth-gateway.php?action=login", BODY, {"Content-Type": FORM})
    reply = connection.getresponse()
    reply.read()
    connection.close()
    return reply.status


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


def latency():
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


def concurrent(count=100, waves=5):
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


latency()
concurrent()
