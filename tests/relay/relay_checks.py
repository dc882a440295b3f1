#!/usr/bin/env python3
"""Checks of the relay routes against a launcher, nginx and the echo service.

Run by relay_test.sh inside its private namespace; not meant to run alone.
Usage: relay_checks.py GROUP... with the environment telling the ports.
"""
import concurrent.futures
import hashlib
import http.client
import json
import os
import select
import socket
import sys
import time
import urllib.request

GATEWAY = int(os.environ.get("GATEWAY_PORT", "0"))
BACKEND = int(os.environ.get("BACKEND_PORT", "8081"))
LAUNCHER_PID = int(os.environ.get("LAUNCHER_PID", "0"))
FORM = "application/x-www-form-urlencoded"
# Wine's WinHTTP speaks only HTTP/1.1, and keeps an abandoned request's
# connection until its pending read ends; those two checks expect that there.
UNDER_WINE = os.environ.get("RELAY_UNDER_WINE") == "1"
RESULTS = {"passed": 0, "failed": 0, "skipped": 0}


def check(name, condition, detail=""):
    if condition:
        RESULTS["passed"] += 1
        print(f"ok   {name}")
    else:
        RESULTS["failed"] += 1
        print(f"FAIL {name} {detail}")


def skip(name, reason):
    RESULTS["skipped"] += 1
    print(f"skip {name}: {reason}")


def request(method, path, body=b"", headers=None, port=None, timeout=60):
    connection = http.client.HTTPConnection("127.0.0.1", port or GATEWAY, timeout=timeout)
    connection.request(method, path, body=body, headers=headers or {})
    response = connection.getresponse()
    data = response.read() if method != "HEAD" else b""
    connection.close()
    return response.status, {k.lower(): v for k, v in response.getheaders()}, data, response.getheaders()


def post_form(query, body, content_type=FORM, extra=None):
    headers = {"Content-Type": content_type} if content_type else {}
    headers.update(extra or {})
    return request("POST", "/auth-gateway.php" + query, body.encode() if isinstance(body, str) else body, headers)


def echo_of(data):
    try:
        return json.loads(data)
    except ValueError:
        return {}


def backend(path):
    with urllib.request.urlopen(f"http://127.0.0.1:{BACKEND}{path}", timeout=10) as reply:
        return reply.read()


def events():
    return json.loads(backend("/__events"))


def expect_error(name, reply, status, code):
    got_status, headers, data, raw = reply
    check(name, got_status == status and data == (code + "\n").encode()
          and headers.get("content-type") == "text/plain; charset=utf-8"
          and headers.get("x-content-type-options") == "nosniff" and "cache-control" not in headers,
          f"got {got_status} {data[:200]!r} {headers}")


def group_probe():
    for status in (200, 206, 404, 500):
        backend(f"/__control?probe={status}")
        for method in ("GET", "POST"):
            got, headers, data, _ = request(method, "/__internet_check?x=1", b"ignored" if method == "POST" else b"")
            check(f"internet check {method} with service answering {status}",
                  got == 200 and data == b"online" and headers.get("content-type") == "text/plain; charset=utf-8"
                  and headers.get("cache-control") == "no-store", f"got {got} {data!r} {headers}")
    backend("/__control?probe=200&clear=1")
    request("GET", "/__internet_check")
    probes = [e for e in events() if "probe" in e]
    check("probe asks for one byte with the client's own identification",
          probes and probes[-1]["probe"] == "bytes=0-0" and probes[-1]["ua"] == "copperfinch-clean-launcher", probes)
    backend("/__control?clear=1")
    for method in ("HEAD", "PUT", "DELETE"):
        got = request(method, "/__internet_check")
        if method == "HEAD":
            check("HEAD on internet check answers 405", got[0] == 405 and got[1].get("content-length") == "19", got)
        else:
            expect_error(f"{method} on internet check", got, 405, "unsupported_method")
    check("refused methods send nothing to the service", not [e for e in events() if "probe" in e], events())


def group_actions():
    expect_error("GET on the gateway", request("GET", "/auth-gateway.php?action=login"), 405, "unsupported_method")
    for query in ("", "?action=logout", "?action=", "?action=&action=login", "?Action=login", "?x=1"):
        expect_error(f"query {query!r}", post_form(query, "a=1"), 400, "unsupported_action")
    expect_error("action only in the body", post_form("", "action=login"), 400, "unsupported_action")
    expect_error("action rule before form rule", post_form("?action=x", "a=%zz"), 400, "unsupported_action")
    for query, path in (("?action=LOGIN", "/user_login.php"), ("?action=Status", "/update_status.php"),
                        ("?action=login", "/user_login.php"), ("?action=status", "/update_status.php")):
        got, headers, data, _ = post_form(query, "a=1")
        check(f"{query} goes to {path}", got == 200 and echo_of(data).get("path") == path, data[:200])


def group_forms():
    expect_error("semicolon in the body", post_form("?action=login", "a=1;b=2"), 400, "bad_request")
    expect_error("%zz in the body", post_form("?action=login", "a=%zz"), 400, "bad_request")
    expect_error("%zz in the query", post_form("?action=login&x=%zz", "a=1"), 400, "bad_request")
    expect_error("unparseable content type", post_form("?action=login", "a=1", "application/"), 400, "bad_request")
    # A page's own script may write the header by hand, blanks around "=" and all.
    got, headers, data, _ = post_form("?action=login", "b=2&a=1", FORM + " ; charset = utf-8")
    check("blanks around a parameter's \"=\" still make a form", got == 200 and echo_of(data).get("body") == "a=1&b=2",
          (got, data[:200]))
    expect_error("a parameter named twice", post_form("?action=login", "a=1", FORM + "; charset=utf-8; Charset = x"),
                 400, "bad_request")
    for content_type in ("application/json", "multipart/form-data; boundary=xx", None):
        got, headers, data, _ = post_form("?action=login", '{"a":1}', content_type)
        echo = echo_of(data)
        check(f"{content_type} body goes upstream empty", got == 200 and echo.get("body_length") == 0
              and echo["headers"].get("content-length") == "0", data[:300])
    limit = 10 * 1024 * 1024
    # Bytes that differ along the body, so that pieces joined out of order show.
    body = "a=" + ("0123456789" * (limit // 10 + 1))[:limit - 2]
    got, headers, data, _ = post_form("?action=login", body)
    echo = echo_of(data)
    check("a body of exactly 10 MiB is relayed byte for byte", got == 200 and echo.get("body_length") == limit
          and echo.get("body_sha256") == hashlib.sha256(body.encode()).hexdigest(), data[:200])
    expect_error("one byte more is refused", post_form("?action=login", body + "x"), 400, "bad_request")
    expect_error("a declared length far beyond the limit is refused", oversized_declared(limit * 50), 400,
                 "bad_request")


def group_keep_alive():
    """Form posts on one kept-alive connection, as a browser sends them."""
    connection = http.client.HTTPConnection("127.0.0.1", GATEWAY, timeout=30)
    seen = []
    for action, body in (("login", "a=1"), ("status", "bb=2"), ("login", "")):
        connection.request("POST", f"/auth-gateway.php?action={action}", body=body, headers={"Content-Type": FORM})
        response = connection.getresponse()
        length = echo_of(response.read()).get("body_length")
        # http.client reconnects silently; the socket's local port tells connections apart.
        port = connection.sock.getsockname()[1] if connection.sock else None
        seen.append((response.status, length, port))
    connection.close()
    ports = {port for _, _, port in seen}
    check("gateway posts keep the browser's connection",
          [(status, length) for status, length, _ in seen] == [(200, 3), (200, 4), (200, 0)]
          and len(ports) == 1 and None not in ports, seen)


def oversized_declared(length):
    """Declares a huge body, sends a little of it, and reads the reply."""
    with socket.create_connection(("127.0.0.1", GATEWAY), timeout=30) as sock:
        sock.sendall(f"POST /auth-gateway.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     f"Content-Type: {FORM}\r\nContent-Length: {length}\r\n\r\n".encode() + b"a=" + b"x" * 100000)
        data = read_to_end(sock)
    return parse_reply(data)


def parse_reply(data):
    """A whole reply read up to the connection's end, in the form request() gives."""
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
    return int(lines[0].split()[1]) if lines[0] else 0, headers, body, []


def read_to_end(sock):
    chunks = []
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def group_encoding():
    cases = (("b=2&a=1&a=0", "a=1&a=0&b=2"), ("name=J%c3%b6rg+M", "name=J%C3%B6rg+M"), ("x=%7e", "x=~"),
             ("action=login&z=1", "action=login&z=1"))
    for sent, expected in cases:
        got, headers, data, _ = post_form("?action=login", sent, FORM + "; charset=UTF-8",
                                          {"Cookie": "local=1", "X-Extra": "no"})
        echo = echo_of(data)
        check(f"{sent} goes upstream as {expected}", got == 200 and echo.get("body") == expected, data[:300])
    got, headers, data, _ = post_form("?action=login&other=q", "a=1", FORM, {"Cookie": "local=1", "X-Extra": "no"})
    upstream = echo_of(data).get("headers", {})
    check("upstream headers are the two set, not the browser's",
          upstream.get("content-type") == FORM and upstream.get("user-agent") == "Orchardlexica-Desktop/3.0"
          and "cookie" not in upstream and "x-extra" not in upstream and upstream.get("accept-encoding") == "gzip"
          and upstream.get("content-length") == "3", upstream)
    check("the query's fields stay behind", echo_of(data).get("body") == "a=1", data[:200])
    check("reply is not to be cached", headers.get("cache-control") == "no-store", headers)


def group_replies():
    got, headers, data, raw = post_form("?action=login", "mode=401")
    names = [k.lower() for k, _ in raw]
    check("401 is relayed with its type and body, without the cookie",
          got == 401 and headers.get("content-type") == "application/json" and data == b'{"error":"denied"}'
          and headers.get("cache-control") == "no-store" and "set-cookie" not in names, (got, raw, data))
    got, headers, data, raw = post_form("?action=login", "mode=cookieheaders")
    names = [k.lower() for k, _ in raw]
    check("no cookie, location or caching header of the service passes",
          got == 200 and not {"set-cookie", "location", "etag"} & set(names) and headers.get("cache-control") == "no-store"
          and headers.get("content-type") == "application/json; charset=utf-8", raw)
    got, headers, data, _ = post_form("?action=login", "mode=302&k=v")
    echo = echo_of(data)
    check("302 is followed by a GET without body", got == 200 and echo.get("method") == "GET"
          and echo.get("path") == "/after?from=302" and echo.get("body_length") == 0
          and echo["headers"].get("referer") == "https://accounts.copperfinch.example/user_login.php", data[:400])
    got, headers, data, _ = post_form("?action=login", "mode=307&k=v")
    echo = echo_of(data)
    check("307 sends the same POST and body again", got == 200 and echo.get("method") == "POST"
          and echo.get("path") == "/after?from=307" and echo.get("body") == "k=v&mode=307", data[:400])
    expect_error("endless redirects", post_form("?action=login", "mode=loop"), 502, "internet_required")
    got, headers, data, raw = post_form("?action=login", "mode=gzip&k=v")
    echo = echo_of(data)
    check("a gzip body arrives decoded", got == 200 and echo.get("body") == "k=v&mode=gzip"
          and "content-encoding" not in headers and echo["headers"].get("accept-encoding") == "gzip", (raw, data[:100]))
    got, headers, data, _ = post_form("?action=login", "mode=notype")
    check("a JSON body without type is sniffed as text", got == 200 and data == b'{"plain":"json without a type"}'
          and headers.get("content-type") == "text/plain; charset=utf-8", headers)
    got, headers, data, _ = post_form("?action=login", "mode=html")
    check("an HTML body without type is sniffed as HTML", headers.get("content-type") == "text/html; charset=utf-8",
          headers)
    with socket.create_connection(("127.0.0.1", GATEWAY), timeout=30) as sock:
        body = b"mode=gzip&k=v"
        sock.sendall(b"POST /auth-gateway.php?action=login HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + FORM.encode()
                     + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        head, _, data = read_to_end(sock).partition(b"\r\n\r\n")
    check("an HTTP/1.0 browser gets an unframed body up to the close, without chunks",
          b" 200 " in head and b"chunked" not in head.lower() and echo_of(data).get("body") == "k=v&mode=gzip", head)
    got, headers, data, _ = post_form("?action=login", "mode=gzip&k=v")
    check("an HTTP/1.1 browser gets such a body in chunks", headers.get("transfer-encoding") == "chunked", headers)
    expect_error("a status the server cannot send", post_form("?action=login", "mode=badstatus"), 502,
                 "internet_required")
    for code, reason in ((418, b""), (522, b""), (404, b"Not Found")):
        _, data = raw_post(f"mode=status&code={code}")
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        check(f"{code} is relayed with the reason {reason.decode()!r}",
              lines[0] == b"HTTP/1.1 %d %s" % (code, reason) and body == b"status %d" % code
              and len([l for l in lines if l.lower().startswith(b"date: ")]) == 1, head)


def group_protocol():
    first = echo_of(post_form("?action=login", "a=1")[2]).get("headers", {})
    second = echo_of(post_form("?action=status", "a=2")[2]).get("headers", {})
    expected = "HTTP/1.1" if UNDER_WINE else "HTTP/2.0"
    check(f"{expected} is used to the service", first.get("x-client-protocol") == expected, first)
    check("the second exchange reuses the pooled connection",
          first.get("x-connection") and first.get("x-connection") == second.get("x-connection")
          and int(second.get("x-connection-requests", 0)) > int(first.get("x-connection-requests", 0)),
          (first.get("x-connection"), second.get("x-connection")))


def group_abandon():
    if UNDER_WINE:
        skip("browser gone", "Wine's WinHTTP closes the connection only when its pending read ends")
        return
    backend("/__control?clear=1")
    sock = socket.create_connection(("127.0.0.1", GATEWAY), timeout=30)
    body = b"mode=slow"
    sock.sendall(b"POST /auth-gateway.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 + FORM.encode() + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    started = wait_for_event("slow_started", 10)
    closed_at = time.monotonic()
    sock.close()
    left = wait_for_event("slow_client_left", 5)
    check("browser gone: the service's connection is closed within a second",
          started and left and left["slow_client_left"] - closed_at < 1.0,
          (started, left, closed_at))


def wait_for_event(key, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for event in events():
            if key in event:
                return event
        time.sleep(0.05)
    return None


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def group_bodies():
    got_status, data = raw_post("mode=drop")
    head, _, body = data.partition(b"\r\n\r\n")
    check("a body cut by the service is cut for the browser",
          b" 200 " in head.split(b"\r\n")[0] and b"Content-Length: 1000000" in head and len(body) < 1000000, head)
    size = 128 * 1024 * 1024
    before = resident_kib(LAUNCHER_PID) if LAUNCHER_PID else 0
    peak = before
    with socket.create_connection(("127.0.0.1", GATEWAY), timeout=60) as sock:
        body = f"mode=huge&size={size}".encode()
        sock.sendall(b"POST /auth-gateway.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                     b"Content-Type: " + FORM.encode() + b"\r\nContent-Length: " + str(len(body)).encode()
                     + b"\r\n\r\n" + body)
        total = 0
        while True:
            chunk = sock.recv(1 << 20)
            if not chunk:
                break
            total += len(chunk)
            if LAUNCHER_PID and total % (16 << 20) < len(chunk):
                peak = max(peak, resident_kib(LAUNCHER_PID))
    check("128 MiB pass through whole", total > size, total)
    memory = "relaying it does not grow the launcher's memory with the body"
    if LAUNCHER_PID:
        check(memory, peak - before < 48 * 1024, (before, peak))
    else:
        skip(memory, "the launcher's own process is not known (under Wine only its starter is)")


def raw_post(body):
    with socket.create_connection(("127.0.0.1", GATEWAY), timeout=60) as sock:
        sock.sendall(b"POST /auth-gateway.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                     b"Content-Type: " + FORM.encode() + b"\r\nContent-Length: " + str(len(body)).encode()
                     + b"\r\n\r\n" + body.encode())
        return 0, read_to_end(sock)


def group_proxied():
    got, headers, data, _ = request("GET", "/__internet_check")
    check("internet check through the proxy", got == 200 and data == b"online", (got, data))
    got, headers, data, _ = post_form("?action=login", "a=1")
    check("login through the proxy", got == 200 and echo_of(data).get("body") == "a=1", data[:200])


def group_offline_probe():
    started = time.monotonic()
    reply = request("GET", "/__internet_check")
    elapsed = time.monotonic() - started
    expect_error("internet check without the service", reply, 503, "internet_required")
    limit = float(os.environ.get("EXPECT_SECONDS", "0"))
    if limit:
        check(f"it gives up after about {limit:.0f} s", limit - 1 <= elapsed <= limit + 4, elapsed)


def launcher_alive():
    try:
        return request("GET", "/__copperfinch_health", timeout=5)[0] == 200
    except OSError:
        return False


def group_offline_gateway():
    started = time.monotonic()
    try:
        reply = post_form("?action=login", "a=1")
    except OSError as error:
        reply = (0, {}, repr(error).encode(), [])
    elapsed = time.monotonic() - started
    if reply[0] == 0:
        print(f"after {elapsed:.1f} s the connection broke; launcher still serving: {launcher_alive()}")
    expect_error("login without the service", reply, 502, "internet_required")
    limit = float(os.environ.get("EXPECT_SECONDS", "0"))
    if limit:
        check(f"it gives up after about {limit:.0f} s", limit - 1 <= elapsed <= limit + 4, elapsed)


def group_silent_service():
    started = time.monotonic()
    reply = post_form("?action=login", "mode=hang")
    elapsed = time.monotonic() - started
    expect_error("a service that never answers", reply, 502, "internet_required")
    limit = float(os.environ.get("EXPECT_SECONDS", "25"))
    check(f"it gives up after about {limit:.0f} s", limit - 1 <= elapsed <= limit + 4, elapsed)


# Name resolution that stalls. Timing slack for an exchange's limit: the limit
# itself is the launcher's, the slack only covers scheduling.
LIMIT_SLACK = float(os.environ.get("LIMIT_SLACK", "1.0"))
DNS_LOG = os.environ.get("DNS_LOG", "")


def open_login(body):
    """A login sent whole on a connection of its own; its reply is read later."""
    sock = socket.create_connection(("127.0.0.1", GATEWAY), timeout=40)
    body = body.encode()
    sock.sendall(b"POST /auth-gateway.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                 b"Content-Type: " + FORM.encode() + b"\r\nContent-Length: " + str(len(body)).encode()
                 + b"\r\n\r\n" + body)
    return sock


def timed(method, path, body=b"", headers=None):
    """(seconds taken, reply); a broken connection gives status 0."""
    started = time.monotonic()
    try:
        reply = request(method, path, body, headers, timeout=40)
    except OSError as error:
        reply = (0, {}, repr(error).encode(), [])
    return time.monotonic() - started, reply


def close_waits(port):
    """The launcher's connections whose browser has closed and which it has not."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "08":
                    count += 1
    return count


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def resolver_queries(name):
    if not DNS_LOG or not os.path.exists(DNS_LOG):
        return 0
    with open(DNS_LOG) as log:
        return sum(1 for line in log if line.split()[:2] == [name, "1"])


def check_static_file(when):
    elapsed, (got, _, data, _) = timed("GET", "/")
    check(f"a static file is served {when}", got == 200 and b"relay test" in data and elapsed < 2, (got, elapsed))


def check_probe_fails_in_time(name, elapsed, reply):
    expect_error(name, reply, 503, "internet_required")
    check(f"{name} ends within its 8 s", elapsed <= 8 + LIMIT_SLACK, f"{elapsed:.2f} s")


def group_stalled_resolver():
    """The service's name never resolves: each exchange still ends by its own
    limit, an abandoned one lets the browser's connection go at once, and files
    are served meanwhile."""
    started = time.monotonic()
    kept = open_login("a=1")
    abandoned = [open_login("a=2") for _ in range(4)]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        probes = [pool.submit(timed, "GET", "/__internet_check") for _ in range(3)]
        check_static_file("while the checks wait")
        for number, probe in enumerate(probes, 1):
            check_probe_fails_in_time(f"concurrent internet check {number}", *probe.result())
    for sock in abandoned:
        sock.close()
    check("abandoned logins leave no connection in CLOSE-WAIT", wait_until(lambda: not close_waits(GATEWAY), 2),
          f"{close_waits(GATEWAY)} left")
    check_probe_fails_in_time("internet check after abandoned logins", *timed("GET", "/__internet_check"))
    check_static_file("after them")
    reply = parse_reply(read_to_end(kept))
    elapsed = time.monotonic() - started
    kept.close()
    expect_error("a login left waiting", reply, 502, "internet_required")
    check("it ends within its 25 s", elapsed <= 25 + LIMIT_SLACK, f"{elapsed:.2f} s")


def group_stalled_redirect():
    """Logins sent on to a host whose name never resolves, then abandoned by the
    browser, hold up no other exchange."""
    backend("/__control?clear=1")
    before = resolver_queries("elsewhere.copperfinch.example")
    abandoned = [open_login("mode=away") for _ in range(3)]
    asked = wait_until(lambda: resolver_queries("elsewhere.copperfinch.example") >= before + 3, 10)
    check("the redirected logins ask the name server", asked, resolver_queries("elsewhere.copperfinch.example"))
    for sock in abandoned:
        sock.close()
    check("they leave no connection in CLOSE-WAIT", wait_until(lambda: not close_waits(GATEWAY), 2),
          f"{close_waits(GATEWAY)} left")
    elapsed, (got, _, data, _) = timed("GET", "/__internet_check")
    check("an internet check answers at once", got == 200 and data == b"online" and elapsed < 2,
          (got, data, f"{elapsed:.2f} s"))
    elapsed, (got, _, data, _) = timed("POST", "/auth-gateway.php?action=login", b"a=1", {"Content-Type": FORM})
    check("a login is relayed at once", got == 200 and echo_of(data).get("body") == "a=1" and elapsed < 2,
          (got, data[:200], f"{elapsed:.2f} s"))


def held_exchanges():
    return sum(1 for event in events() if "hang_started" in event)


def group_held_exchanges():
    """Many logins that the service holds and never answers, each on a new
    connection of the launcher's, hold up neither an ordinary login sent right
    after them nor the internet check: both need a new connection too."""
    count = int(os.environ.get("HELD_EXCHANGES", "200"))
    # Sent in waves of this many, each once the one before has reached the
    # service; by default all at once.
    wave = int(os.environ.get("HELD_WAVE", str(count)))
    prompt = float(os.environ.get("PROMPT_SECONDS", "3"))
    timed("GET", "/__internet_check")  # the transport is started; no connection stays pooled
    backend("/__control?clear=1")
    held = []
    while len(held) < count:
        if held:
            wait_until(lambda: held_exchanges() >= len(held), 10)
        held += [open_login("mode=hang") for _ in range(min(wave, count - len(held)))]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        login = pool.submit(timed, "POST", "/auth-gateway.php?action=login", b"a=1", {"Content-Type": FORM})
        probe = pool.submit(timed, "GET", "/__internet_check")
        login_elapsed, (got, _, data, _) = login.result()
        probe_elapsed, (probe_got, _, probe_data, _) = probe.result()
    echo = echo_of(data)
    check(f"with {count} exchanges held, a login is relayed within {prompt:.0f} s",
          got == 200 and echo.get("body") == "a=1" and login_elapsed < prompt,
          (got, data[:100], f"{login_elapsed:.2f} s"))
    check("on a connection of its own, new", echo.get("headers", {}).get("x-connection-requests") == "1", data[:400])
    check(f"and the internet check answers online within {prompt:.0f} s",
          probe_got == 200 and probe_data == b"online" and probe_elapsed < prompt,
          (probe_got, probe_data, f"{probe_elapsed:.2f} s"))
    check(f"all {count} held exchanges reach the service", wait_until(lambda: held_exchanges() >= count, 10),
          f"{held_exchanges()} did")
    answered = select.select(held, [], [], 0)[0]
    check("the held ones are still waiting for the service", not answered, f"{len(answered)} were answered")
    for sock in held:
        sock.close()


def main():
    for group in sys.argv[1:]:
        globals()["group_" + group]()
    print(f"{RESULTS['passed']} passed, {RESULTS['failed']} failed, {RESULTS['skipped']} skipped")
    sys.exit(1 if RESULTS["failed"] else 0)


if __name__ == "__main__":
    main()
