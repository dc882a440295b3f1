#!/usr/bin/env python3
"""The contract of the HTTPS transports, against real parts.

One table of cases, each with one expectation, run through contract_client
(the HTTPS client above the platform's transport): natively with libcurl, and
the Windows build (WinHTTP) under Wine. For every case what reached the
service (method, target, every header, the transport's own included, and the
body) is compared, not only what came back.

The real parts, all on loopback inside a private network and mount namespace:
a TLS service of this script's own that records every request byte for byte
(certificate from a test authority, trusted through the system bundle), nginx
with HTTP/2, tinyproxy, proxies of this script's own (one that wants Basic
credentials, one that answers 407 to everything, one that opens the tunnel and
then says nothing, one that never answers, one spoken to over TLS), a service
that accepts TCP and never completes the handshake, and services whose
certificate is not trusted or names another host.

Usage (as root; exits 77 when it cannot run):
  contract_test.py --client PATH [--wine-runner run_with_env.exe] [--only NAME,...]
A client path ending in ".exe" runs under Wine, in the prefix CONTRACT_WINEPREFIX
(a wineserver of its own inside the namespace, as Wine makes sockets there).
"""
import argparse
import base64
import gzip
import hashlib
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HOST = "accounts.copperfinch.example"
PROXY_HOST = "proxy.copperfinch.example"
DEFAULT_AGENT = "copperfinch-clean-launcher"
GATEWAY_AGENT = "Orchardlexica-Desktop/3.0"
FORM = "application/x-www-form-urlencoded"
CREDENTIALS = "Basic " + base64.b64encode(b"user:secret").decode()
PAYLOAD = b"the contract's body, " * 2000
BYTES_HEADERS = [(b"Content-Type", b"text/plain; x=\xc3\xa9"), (b"X-Single", b"\xe9"),
                 (b"X-All", b"<" + bytes(range(0x80, 0x100)) + b">")]
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

# Headers a transport adds of its own beyond Host, framing and what the client
# sets; compared like every other header.
TRANSPORT_ADDS = {"libcurl": {}, "winhttp": {"connection": "Keep-Alive"}}

LOCK = threading.Lock()
RECORDS = []   # requests that reached the service: dicts, see Service.record
EVENTS = []    # (case, what, monotonic time, detail)
PROXY_SEEN = []  # (proxy name, request line, headers)


def note(case, what, detail=None):
    with LOCK:
        EVENTS.append((case, what, time.monotonic(), detail))


# ---------------------------------------------------------------------------
# The recording service


def read_head(conn):
    """The request head up to its blank line, and what came after it."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 1 << 20:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head, rest


def parse_head(head):
    lines = head.split(b"\r\n")
    method, target, _ = lines[0].split(b" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers.append((name.decode("latin-1"), value.strip(b" \t")))
    return method.decode(), target.decode("latin-1"), headers


def header(headers, name):
    for key, value in headers:
        if key.lower() == name.lower():
            return value
    return None


def read_exact(conn, rest, length):
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest[:length], rest[length:]


def client_left(conn, seconds):
    """Waits up to `seconds` for the client to close, taking in and dropping
    whatever it sends meanwhile; True when it closed."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([conn], [], [], left)[0]:
            return False
        try:
            if conn.recv(65536) == b"":
                return True
        except ssl.SSLWantReadError:
            continue
        except (OSError, ssl.SSLError, ValueError):
            return True


def reply(conn, status, body=b"", headers=(), length=True):
    lines = [b"HTTP/1.1 %d %s" % (status, b"Contract")]
    lines += [name + b": " + value for name, value in headers]
    if length:
        lines.append(b"Content-Length: %d" % len(body))
    conn.sendall(b"\r\n".join(lines) + b"\r\n\r\n" + body)


def chunked(body, size=3000):
    out = b""
    for start in range(0, len(body), size):
        piece = body[start:start + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def pattern(size):
    block = hashlib.sha256(b"block").hexdigest().encode() * 1024
    return (block * (size // len(block) + 1))[:size]


class Service:
    """TLS, HTTP/1.1, keep-alive; the target names the case and the behaviour:
    /c/CASE/BEHAVIOUR?parameters."""

    def __init__(self, port, context):
        self.context = context
        self.listener = socket.create_server(("127.0.0.1", port), backlog=128)
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, raw):
        try:
            raw.settimeout(30)
            conn = self.context.wrap_socket(raw, server_side=True)
            conn.settimeout(None)
            while self.serve_one(conn):
                pass
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            raw.close()

    def serve_one(self, conn):
        head, rest = read_head(conn)
        if head is None:
            return False
        method, target, headers = parse_head(head)
        length = int(header(headers, "Content-Length") or b"0")
        body, rest = read_exact(conn, rest, length)
        parts = urllib.parse.urlsplit(target)
        segments = parts.path.split("/")
        case = segments[2] if len(segments) > 2 else ""
        with LOCK:
            RECORDS.append({"case": case, "method": method, "target": target, "headers": headers, "body": body})
        behaviour = segments[3] if len(segments) > 3 else ""
        query = dict(urllib.parse.parse_qsl(parts.query))
        handler = getattr(self, "do_" + behaviour, None)
        if handler is None:
            reply(conn, 404, b"no such behaviour")
            return True
        return handler(conn, case, query, parts.path) is not False

    def do_echo(self, conn, case, query, path):
        reply(conn, 200, b"contract body\n", [(b"Content-Type", b"text/plain")])

    def do_status(self, conn, case, query, path):
        reply(conn, int(query["code"]), b"status body", [(b"Content-Type", b"text/plain")])

    def do_gzip(self, conn, case, query, path):
        reply(conn, 200, gzip.compress(PAYLOAD), [(b"Content-Type", b"text/plain"), (b"Content-Encoding", b"gzip")])

    def do_chunked(self, conn, case, query, path):
        reply(conn, 200, chunked(PAYLOAD), [(b"Transfer-Encoding", b"chunked")], length=False)

    def do_gzipchunked(self, conn, case, query, path):
        reply(conn, 200, chunked(gzip.compress(PAYLOAD)),
              [(b"Content-Encoding", b"gzip"), (b"Transfer-Encoding", b"chunked")], length=False)

    def do_bytes(self, conn, case, query, path):
        reply(conn, 200, b"bytes", BYTES_HEADERS)

    def do_interim(self, conn, case, query, path):
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        self.do_echo(conn, case, query, path)

    def do_large(self, conn, case, query, path):
        size = int(query["size"])
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
        body, sent = pattern(size), 0
        try:
            while sent < size:
                sent += conn.send(body[sent:sent + 65536])
        except (OSError, ssl.SSLError):
            note(case, "send_aborted", sent)
            return False
        return True

    def do_stall(self, conn, case, query, path):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"s" * 1000)
        if client_left(conn, 30):
            note(case, "client_left")
        return False

    def do_close(self, conn, case, query, path):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"c" * 1000)
        conn.close()
        return False

    def do_think(self, conn, case, query, path):
        if client_left(conn, int(query["ms"]) / 1000):
            note(case, "client_left")
            return False
        self.do_echo(conn, case, query, path)

    def do_redirect(self, conn, case, query, path):
        reply(conn, int(query["code"]), b"moved", [(b"Location", query["to"].encode())])

    def do_noloc(self, conn, case, query, path):
        reply(conn, int(query["code"]), b"no location", [(b"Content-Type", b"text/plain")])

    def do_loop(self, conn, case, query, path):
        reply(conn, 302, b"", [(b"Location", path.encode())])


class Silent:
    """Accepts TCP and never says a word (for the service: no TLS handshake)."""

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", port), backlog=128)
        self.held = []
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            self.held.append(self.listener.accept()[0])


class Proxy:
    """A CONNECT proxy. mode: "open", "auth" (Basic user:secret), "refuse" (407
    to everything), "mute-tunnel" (opens the tunnel, then nothing passes)."""

    def __init__(self, name, port, mode, context=None):
        self.name, self.mode, self.context = name, mode, context
        self.listener = socket.create_server(("127.0.0.1", port), backlog=128)
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, raw):
        conn = raw
        try:
            if self.context:
                raw.settimeout(30)
                if raw.recv(7, socket.MSG_PEEK) == b"CONNECT":  # plain text where TLS was due
                    with LOCK:
                        PROXY_SEEN.append((self.name, "plain text: " + read_head(raw)[0].decode("latin-1"), []))
                    return
                conn = self.context.wrap_socket(raw, server_side=True)
                conn.settimeout(None)
            while True:
                head, rest = read_head(conn)
                if head is None:
                    return
                line = head.split(b"\r\n", 1)[0].decode("latin-1")
                _, _, headers = parse_head(head)
                with LOCK:
                    PROXY_SEEN.append((self.name, line, headers))
                allowed = self.mode in ("open", "mute-tunnel") or (
                    self.mode == "auth" and header(headers, "Proxy-Authorization") == CREDENTIALS.encode())
                if not allowed:
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"contract\"\r\nContent-Length: 0\r\n\r\n")
                    continue
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if self.mode == "mute-tunnel":
                    client_left(conn, 60)
                    return
                self.tunnel(conn, line.split(" ")[1], rest)
                return
        except (OSError, ssl.SSLError, ValueError, IndexError):
            pass
        finally:
            raw.close()

    def tunnel(self, conn, authority, rest):
        host, _, port = authority.rpartition(":")
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        if rest:
            upstream.sendall(rest)
        try:
            while True:
                pending = conn.pending() if isinstance(conn, ssl.SSLSocket) else 0
                ready = [conn] if pending else select.select([conn, upstream], [], [], 60)[0]
                if not ready:
                    return
                for side in ready:
                    data = side.recv(65536)
                    if not data:
                        return
                    (upstream if side is conn else conn).sendall(data)
        finally:
            upstream.close()


# ---------------------------------------------------------------------------
# Certificates, the trusted bundle, host names, nginx and tinyproxy


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(work):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Copperfinch contract CA",
            "-keyout", f"{work}/ca.key", "-out", f"{work}/ca.crt")
    for name, host in (("service", HOST), ("proxy", PROXY_HOST), ("other", "other.copperfinch.example")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}", "-keyout", f"{work}/{name}.key",
                "-out", f"{work}/{name}.csr")
        with open(f"{work}/{name}.ext", "w") as ext:
            ext.write(f"subjectAltName=DNS:{host}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", f"{work}/{name}.csr", "-CA", f"{work}/ca.crt", "-CAkey", f"{work}/ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", f"{work}/{name}.ext", "-out", f"{work}/{name}.crt")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={HOST}",
            "-addext", f"subjectAltName=DNS:{HOST}", "-keyout", f"{work}/untrusted.key", "-out", f"{work}/untrusted.crt")


def tls_context(work, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{work}/{name}.crt", f"{work}/{name}.key")
    context.set_alpn_protocols(["http/1.1"])
    return context


def trust_and_names(work):
    with open(f"{work}/bundle.crt", "wb") as bundle:
        for path in ("/etc/ssl/certs/ca-certificates.crt", f"{work}/ca.crt"):
            with open(path, "rb") as part:
                bundle.write(part.read())
    subprocess.run(["mount", "--bind", f"{work}/bundle.crt", "/etc/ssl/certs/ca-certificates.crt"], check=True)
    with open(f"{work}/hosts", "w") as hosts:
        hosts.write(f"127.0.0.1 localhost\n127.0.0.1 {HOST}\n127.0.0.1 {PROXY_HOST}\n127.0.0.1 other.copperfinch.example\n")
    subprocess.run(["mount", "--bind", f"{work}/hosts", "/etc/hosts"], check=True)


NGINX_CONF = """daemon on;
user root;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {work}/nginx/body;
  proxy_temp_path {work}/nginx/proxy;
  fastcgi_temp_path {work}/nginx/fastcgi;
  uwsgi_temp_path {work}/nginx/uwsgi;
  scgi_temp_path {work}/nginx/scgi;
  server {{
    listen 127.0.0.1:8443 ssl http2;
    server_name {host};
    ssl_certificate {work}/service.crt;
    ssl_certificate_key {work}/service.key;
    default_type text/plain;
    location / {{ return 200 "$server_protocol $request_method $request_uri ua=$http_user_agent ae=$http_accept_encoding"; }}
  }}
}}
"""


def start_nginx(work):
    os.makedirs(f"{work}/nginx", exist_ok=True)
    with open(f"{work}/nginx.conf", "w") as conf:
        conf.write(NGINX_CONF.format(work=work, host=HOST))
    subprocess.run(["nginx", "-c", f"{work}/nginx.conf", "-p", f"{work}/nginx"], check=True)


def start_tinyproxy(work):
    os.makedirs(f"{work}/tinyproxy", exist_ok=True)
    os.chmod(f"{work}/tinyproxy", 0o777)
    with open(f"{work}/tinyproxy.conf", "w") as conf:
        conf.write(f'User nobody\nGroup nogroup\nPort 8888\nListen 127.0.0.1\nTimeout 60\nLogLevel Connect\n'
                   f'LogFile "{work}/tinyproxy/log"\nPidFile "{work}/tinyproxy/pid"\nAllow 127.0.0.1\nConnectPort 443\n')
    return subprocess.Popen(["tinyproxy", "-d", "-c", f"{work}/tinyproxy.conf"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def wait_for_port(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def tinyproxy_connects(work):
    try:
        with open(f"{work}/tinyproxy/log", errors="replace") as log:
            return sum(1 for line in log if "CONNECT" in line and HOST in line)
    except OSError:
        return 0


# ---------------------------------------------------------------------------
# The table of cases


def url(case, behaviour, port=443, **query):
    text = f"https://{HOST}{'' if port == 443 else f':{port}'}/c/{case}/{behaviour}"
    return text + ("?" + urllib.parse.urlencode(query) if query else "")


def get_headers(**extra):
    """What the service must see for a GET without headers of the caller's own."""
    headers = {"host": HOST, "user-agent": DEFAULT_AGENT, "accept-encoding": "gzip"}
    headers.update(extra)
    return headers


def post_headers(body, **extra):
    headers = {"host": HOST, "user-agent": GATEWAY_AGENT, "accept-encoding": "gzip", "content-type": FORM,
               "content-length": str(len(body))}
    headers.update(extra)
    return headers


GATEWAY = [f"Content-Type={FORM}", f"User-Agent={GATEWAY_AGENT}"]
BODY = "b=2&name=J%C3%B6rg+M&a=1"


def case(name, what, method="GET", target=None, headers=(), body=None, limit=25000, mode="read", proxy=None,
         **expect):
    return {"name": name, "what": what, "method": method, "url": target or url(name, "echo"), "headers": list(headers),
            "body": body, "limit": limit, "mode": mode, "proxy": proxy, **expect}


def redirect_case(code, method_after, body_after):
    name = f"redirect_{code}"
    first = url(name, "redirect", code=code, to=f"/c/{name}/echo")
    after = post_headers(body_after, referer=first) if body_after else {
        "host": HOST, "user-agent": GATEWAY_AGENT, "accept-encoding": "gzip", "content-type": FORM, "referer": first}
    return case(name, f"a {code} is followed: {method_after} {'with' if body_after else 'without'} body, Referer set",
                "POST", first, GATEWAY, BODY, status=200, reply_body=b"contract body\n",
                service=[("POST", post_headers(BODY), BODY), (method_after, after, body_after)])


CASES = [
    case("get", "a GET reaches the service with Host, the default User-Agent and Accept-Encoding alone",
         status=200, reply_body=b"contract body\n", service=[("GET", get_headers(), "")]),
    case("post_form", "a gateway POST: method, headers set, declared length and body arrive unchanged",
         "POST", None, GATEWAY, BODY, status=200, service=[("POST", post_headers(BODY), BODY)]),
    case("post_empty", "a POST without body declares a length of 0",
         "POST", None, GATEWAY, "", status=200, service=[("POST", post_headers(""), "")]),
    case("probe_range", "a request with Range asks for no compression",
         headers=["Range=bytes=0-0"], mode="unread", status=200,
         service=[("GET", {"host": HOST, "user-agent": DEFAULT_AGENT, "range": "bytes=0-0"}, "")]),
    case("status_404", "a 404 is the service's reply", target=url("status_404", "status", code=404),
         status=404, reply_body=b"status body", service=[("GET", get_headers(), "")]),
    case("status_500", "a 500 is the service's reply", target=url("status_500", "status", code=500),
         status=500, reply_body=b"status body", service=[("GET", get_headers(), "")]),
    case("status_407_direct", "without a proxy a 407 is the service's own reply",
         target=url("status_407_direct", "status", code=407), status=407, reply_body=b"status body",
         service=[("GET", get_headers(), "")]),
    case("interim_100", "an interim 100 is skipped; the reply after it counts",
         target=url("interim_100", "interim"), status=200, reply_body=b"contract body\n",
         service=[("GET", get_headers(), "")],
         wine_skip="Wine's WinHTTP takes the blank line after an interim 100 for the next status line and fails "
                   "the request (its read_reply); Windows' WinHTTP skips interim replies, as libcurl does"),
    case("gzip", "a gzip body is decoded and loses Content-Encoding and Content-Length",
         target=url("gzip", "gzip"), status=200, reply_body=PAYLOAD,
         reply_lacks=["content-encoding", "content-length"], service=[("GET", get_headers(), "")]),
    case("chunked", "a chunked body arrives whole", target=url("chunked", "chunked"), status=200,
         reply_body=PAYLOAD, service=[("GET", get_headers(), "")]),
    case("gzip_chunked", "a chunked gzip body is decoded", target=url("gzip_chunked", "gzipchunked"), status=200,
         reply_body=PAYLOAD, reply_lacks=["content-encoding"], service=[("GET", get_headers(), "")]),
    case("large_slow", "a large body read slowly arrives whole, byte for byte",
         target=url("large_slow", "large", size=8 << 20), mode="slow", status=200, reply_body=pattern(8 << 20),
         service=[("GET", get_headers(), "")]),
    case("header_bytes", "reply header bytes of 0x80 and above pass byte for byte",
         target=url("header_bytes", "bytes"), status=200, reply_headers=BYTES_HEADERS,
         service=[("GET", get_headers(), "")]),
    redirect_case(301, "GET", ""),
    redirect_case(302, "GET", ""),
    redirect_case(303, "GET", ""),
    redirect_case(307, "POST", BODY),
    redirect_case(308, "POST", BODY),
    case("redirect_without_location", "a redirect status without Location is the final reply",
         target=url("redirect_without_location", "noloc", code=302), status=302, reply_body=b"no location",
         service=[("GET", get_headers(), "")]),
    case("redirect_loop", "a redirect in reply to the tenth request fails the exchange",
         target=url("redirect_loop", "loop"), fails=True, service_count=10),
    case("stall_mid_body", "a body that stalls fails at the exchange's limit",
         target=url("stall_mid_body", "stall"), limit=3000, status=200, body_fails=True, ends_ms=(2500, 5000)),
    case("close_mid_body", "a body cut short by the service fails at once",
         target=url("close_mid_body", "close"), status=200, body_fails=True, ends_ms=(0, 2000)),
    case("slow_head", "a head that does not come within the limit fails the exchange",
         target=url("slow_head", "think", ms=8000), limit=2000, fails=True, ends_ms=(1500, 4000)),
    case("refused", "a refused connection fails at once", target=url("refused", "echo", port=9), fails=True,
         ends_ms=(0, 3000)),
    case("silent_service", "a service that never completes the TLS handshake fails after the 10 s handshake limit",
         target=url("silent_service", "echo", port=4443), fails=True, ends_ms=(9000, 13000)),
    case("untrusted_certificate", "a certificate no trusted authority signed fails the exchange",
         target=url("untrusted_certificate", "echo", port=5443), fails=True, ends_ms=(0, 3000)),
    case("wrong_host_certificate", "a certificate for another host fails the exchange",
         target=url("wrong_host_certificate", "echo", port=5444), fails=True, ends_ms=(0, 3000)),
    case("abandon_handshake", "abandoned during the TLS handshake: ends at once",
         target=url("abandon_handshake", "echo", port=4443), mode="abandon-at:500", fails=True, ends_ms=(300, 1500)),
    case("abandon_waiting", "abandoned while the service thinks: ends at once, the service sees the client go",
         target=url("abandon_waiting", "think", ms=8000), mode="abandon-at:500", fails=True, ends_ms=(300, 1500),
         event="client_left",
         wine_lacks={"event": "Wine's WinHTTP closes the connection only when its pending read of the reply ends "
                              "(the same limit relay_checks.py names); the client above it still ends at once"}),
    case("abandon_after_head", "abandoned after the head: the service sees the connection close",
         target=url("abandon_after_head", "stall"), mode="abandon-head", status=200, event="client_left"),
    case("abandon_mid_body", "abandoned in the middle of the body: the service's sending ends",
         target=url("abandon_mid_body", "large", size=256 << 20), mode="abandon-body:65536", status=200,
         event="send_aborted"),
    case("http2", "HTTP/2 is offered and used when the service takes it",
         target=url("http2", "x", port=8443), status=200, protocol="HTTP/2",
         reply_body=f"HTTP/2.0 GET /c/http2/x ua={DEFAULT_AGENT} ae=gzip".encode(),
         wine_skip="Wine's WinHTTP speaks HTTP/1.1 only: it refuses WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, so the "
                   "session offers no h2 (Windows 10 1607 and later accept the option; not checked here)"),
    case("via_tinyproxy", "through tinyproxy the service sees what it sees directly",
         proxy="http://127.0.0.1:8888", status=200, reply_body=b"contract body\n",
         service=[("GET", get_headers(), "")], tinyproxy=True),
    case("via_tinyproxy_credentials", "credentials in HTTPS_PROXY do not spoil the proxy's address",
         proxy="http://user:secret@127.0.0.1:8888", status=200, service=[("GET", get_headers(), "")], tinyproxy=True),
    case("proxy_credentials", "credentials in HTTPS_PROXY reach a proxy that wants them (Basic)",
         proxy="http://user:secret@127.0.0.1:3128", status=200, service=[("GET", get_headers(), "")],
         proxy_auth=CREDENTIALS,
         wine_skip="Wine's WinHTTP builds the tunnel request from the request's own headers and never answers a "
                   "proxy's 407 (its secure_proxy_connect), so the credentials given with WinHttpSetCredentials "
                   "never reach the proxy; checked instead: the address with credentials is read by "
                   "https_tests.ProxyAddressTest and still reaches tinyproxy (via_tinyproxy_credentials)"),
    case("proxy_without_credentials", "a proxy's 407 is a failed exchange, not the service's reply",
         proxy="http://127.0.0.1:3128", fails=True, service_count=0),
    case("proxy_refusing", "a proxy answering 407 to everything fails every exchange",
         proxy="http://user:secret@127.0.0.1:3129", fails=True, service_count=0),
    case("proxy_mute_tunnel", "a tunnel that opens and then stays silent fails after the 10 s handshake limit",
         proxy="http://127.0.0.1:3130", fails=True, ends_ms=(9000, 13000)),
    case("proxy_silent", "a proxy that never answers the tunnel request fails after the 10 s handshake limit",
         proxy="http://127.0.0.1:3131", fails=True, ends_ms=(9000, 13000)),
    case("proxy_dead", "a proxy that refuses connections fails the exchange", proxy="http://127.0.0.1:9",
         fails=True, ends_ms=(0, 3000)),
    case("proxy_tls", "an https:// proxy: libcurl speaks TLS to it; WinHTTP cannot, so the exchange fails, "
         "never in plain text", proxy=f"https://{PROXY_HOST}:3443",
         by_transport={"libcurl": {"status": 200, "service": [("GET", get_headers(), "")]},
                       "winhttp": {"fails": True, "service_count": 0, "proxy_plain_count": 0}}),
]


# ---------------------------------------------------------------------------
# Running a case


class Runner:
    def __init__(self, client, wine_runner, work):
        self.client, self.wine_runner, self.work = client, wine_runner, work
        self.wine = client.endswith(".exe")
        self.transport = "winhttp" if self.wine else "libcurl"

    def command(self, row, out):
        args = [row["method"], row["url"], str(row["limit"]), row["mode"], *row["headers"]]
        if row["body"] is not None:
            args += ["--body", row["body"]]
        if not self.wine:
            env = {"PATH": "/usr/bin:/bin", "HOME": self.work}
            if row["proxy"]:
                env["HTTPS_PROXY"] = row["proxy"]
            return [self.client, out, *args], env
        env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("DISPLAY", None)
        env.pop("COPPERFINCH_WINE_SESSION", None)
        variables = [f"HTTPS_PROXY={row['proxy']}"] if row["proxy"] else ["-HTTPS_PROXY"]
        # Windows' variable names ignore case: HTTPS_PROXY is https_proxy too.
        return [WINE, self.wine_runner, *variables, "-NO_PROXY", "--timeout-ms", "60000", "--",
                windows_path(self.client), windows_path(out), *args], env

    def run(self, row):
        out = f"{self.work}/out-{row['name']}.json"
        command, env = self.command(row, out)
        ended = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=120)
        if not os.path.exists(out):
            return {"crashed": f"the client left no record (exit status {ended.returncode}: "
                               f"{ended.stderr.decode(errors='replace')[-300:]})"}
        with open(out) as f:
            result = json.load(f)
        with open(out + ".body", "rb") as f:
            result["body"] = f.read()
        result["headers"] = [(bytes.fromhex(n), bytes.fromhex(v)) for n, v in result["headers"]]
        return result


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def expectation(row, transport, wine):
    expect = dict(row)
    expect.update(row.get("by_transport", {}).get(transport, {}))
    for key, reason in row.get("wine_lacks", {}).items() if wine else ():
        print(f"     not under Wine: {key} ({reason})")
        expect.pop(key, None)
    return expect


def check_reply(expect, result, problems):
    if expect.get("fails"):
        if result["replied"]:
            problems.append(f"expected a failed exchange, got status {result['status']}")
        return
    if not result["replied"]:
        problems.append("the exchange failed")
        return
    if "status" in expect and result["status"] != expect["status"]:
        problems.append(f"status {result['status']}, expected {expect['status']}")
    if "protocol" in expect and result["protocol"] != expect["protocol"]:
        problems.append(f"protocol {result['protocol']}, expected {expect['protocol']}")
    if expect["mode"] in ("read", "slow"):
        if expect.get("body_fails"):
            if not result["body_failed"]:
                problems.append("the body read did not fail")
        elif not result["body_ended"] or result["body_failed"]:
            problems.append(f"the body did not end cleanly (failed {result['body_failed']})")
        if "reply_body" in expect and result["body"] != expect["reply_body"]:
            problems.append(f"body of {len(result['body'])} bytes differs from the {len(expect['reply_body'])} "
                            f"expected (first bytes {result['body'][:60]!r})")
    names = {n.lower(): v for n, v in result["headers"]}
    for name in expect.get("reply_lacks", []):
        if name.encode() in names:
            problems.append(f"reply still carries {name}")
    for name, value in expect.get("reply_headers", []):
        if names.get(name.lower()) != value:
            problems.append(f"reply header {name.decode()} is {names.get(name.lower())!r}, sent {value!r}")


def check_service(expect, records, transport, problems):
    if "service_count" in expect and len(records) != expect["service_count"]:
        problems.append(f"{len(records)} request(s) reached the service, expected {expect['service_count']}")
    wanted = expect.get("service")
    if wanted is None:
        return
    if len(records) != len(wanted):
        problems.append(f"{len(records)} request(s) reached the service, expected {len(wanted)}")
        return
    for number, (record, (method, headers, body)) in enumerate(zip(records, wanted), 1):
        if record["method"] != method:
            problems.append(f"request {number}: method {record['method']}, expected {method}")
        seen = {}
        for name, value in record["headers"]:
            if name.lower() in seen:
                problems.append(f"request {number}: header {name} sent twice")
            seen[name.lower()] = value.decode("latin-1")
        full = dict(headers)
        full.update(TRANSPORT_ADDS[transport])
        if seen != full:
            extra = {k: v for k, v in seen.items() if full.get(k) != v}
            missing = {k: v for k, v in full.items() if seen.get(k) != v}
            problems.append(f"request {number}: headers differ: sent {extra}, expected {missing}")
        if record["body"] != body.encode():
            problems.append(f"request {number}: body {record['body'][:80]!r}, expected {body!r}")


def wait_for_event(name, what, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with LOCK:
            if any(e[0] == name and e[1] == what for e in EVENTS):
                return True
        time.sleep(0.05)
    return False


def check_proxies(expect, name, seen_before, problems):
    with LOCK:
        seen = PROXY_SEEN[seen_before:]
    if "proxy_auth" in expect:
        sent = [header(headers, "Proxy-Authorization") for _, _, headers in seen]
        if expect["proxy_auth"].encode() not in sent:
            problems.append(f"the proxy never got the credentials (it saw {sent})")
        lines = {line for _, line, _ in seen}
        if lines != {f"CONNECT {HOST}:443 HTTP/1.1"}:
            problems.append(f"the proxy saw {lines}")
    if "proxy_plain_count" in expect:
        plain = [line for proxy, line, _ in seen if proxy == "tls" and line.startswith("plain text")]
        if len(plain) != expect["proxy_plain_count"]:
            problems.append(f"the TLS proxy was spoken to in plain text: {plain}")


def run_case(runner, row):
    expect = expectation(row, runner.transport, runner.wine)
    name = row["name"]
    with LOCK:
        proxies_before = len(PROXY_SEEN)
    tiny_before = tinyproxy_connects(runner.work)
    result = runner.run(row)
    if "crashed" in result:
        return [result["crashed"]], {"head_ms": -1, "end_ms": -1}
    problems = []
    check_reply(expect, result, problems)
    if "ends_ms" in expect:
        low, high = expect["ends_ms"]
        if not low <= result["end_ms"] <= high:
            problems.append(f"ended after {result['end_ms']} ms, expected {low} to {high}")
    if "event" in expect and not wait_for_event(name, expect["event"], 5):
        problems.append(f"the service never noticed {expect['event']}")
    time.sleep(0.1)  # a request still on its way to the service's record
    with LOCK:
        records = [r for r in RECORDS if r["case"] == name]
    check_service(expect, records, runner.transport, problems)
    check_proxies(expect, name, proxies_before, problems)
    if expect.get("tinyproxy") and tinyproxy_connects(runner.work) <= tiny_before:
        problems.append("tinyproxy saw no CONNECT")
    return problems, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--wine-runner")
    parser.add_argument("--only")
    args = parser.parse_args()
    if os.environ.get("CONTRACT_INSIDE") != "1":
        if os.geteuid() != 0:
            print("skipped: needs root for its namespace")
            return 77
        for tool in ("unshare", "ip", "mount", "nginx", "tinyproxy", "openssl"):
            if not shutil.which(tool):
                print(f"skipped: {tool} missing")
                return 77
        env = dict(os.environ, CONTRACT_INSIDE="1")
        return subprocess.run(["unshare", "--net", "--mount", sys.executable, *sys.argv], env=env,
                              stdin=subprocess.DEVNULL).returncode
    return run_inside(args)


def start_parts(work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    make_certificates(work)
    trust_and_names(work)
    Service(443, tls_context(work, "service"))
    Service(5444, tls_context(work, "other"))
    Service(5443, tls_context(work, "untrusted"))
    Silent(4443)
    Proxy("auth", 3128, "auth")
    Proxy("refuse", 3129, "refuse")
    Proxy("mute", 3130, "mute-tunnel")
    Silent(3131)
    Proxy("tls", 3443, "open", tls_context(work, "proxy"))
    start_nginx(work)
    tinyproxy = start_tinyproxy(work)
    for port in (443, 8443, 8888):
        if not wait_for_port(port):
            raise RuntimeError(f"nothing listens on {port}")
    return tinyproxy


def start_wine(work):
    prefix = os.environ.get("CONTRACT_WINEPREFIX", "/tmp/wine-contract-prefix")
    os.environ["WINEPREFIX"] = prefix
    os.makedirs(prefix, exist_ok=True)
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    server = subprocess.Popen([WINESERVER, "-f", "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINE, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    return server


def run_inside(args):
    work = tempfile.mkdtemp(prefix="https-contract.")
    os.chmod(work, 0o755)
    tinyproxy = start_parts(work)
    wineserver = start_wine(work) if args.client.endswith(".exe") else None
    runner = Runner(os.path.abspath(args.client), args.wine_runner and os.path.abspath(args.wine_runner), work)
    only = set(args.only.split(",")) if args.only else None
    failed, skipped, passed = [], [], 0
    try:
        for row in CASES:
            if only and row["name"] not in only:
                continue
            if runner.wine and row.get("wine_skip"):
                print(f"SKIP {row['name']}: {row['wine_skip']}")
                skipped.append(row["name"])
                continue
            problems, result = run_case(runner, row)
            timing = f"head {result['head_ms']} ms, end {result['end_ms']} ms"
            if problems:
                failed.append(row["name"])
                print(f"FAIL {row['name']}: {row['what']} ({timing})")
                for problem in problems:
                    print(f"     {problem}")
            else:
                passed += 1
                print(f"ok   {row['name']}: {row['what']} ({timing})")
        with LOCK:
            for proxy, line, headers in PROXY_SEEN:
                shown = ", ".join(f"{n}: {v.decode('latin-1')}" for n, v in headers)
                print(f"     proxy {proxy} saw {line} [{shown}]")
    finally:
        tinyproxy.terminate()
        try:
            with open(f"{work}/nginx.pid") as f:
                os.kill(int(f.read()), 15)
        except OSError:
            pass
        if wineserver:
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ), check=False)
            wineserver.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{runner.transport}: {passed} passed, {len(failed)} failed, {len(skipped)} skipped under Wine")
    if failed:
        print("failed: " + ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
