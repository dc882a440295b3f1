#!/usr/bin/env python3
"""The account service's stand-in behind nginx: echoes what reached it.

The browser's form travels upstream, so a form field "mode" picks the behaviour
of a gateway request. The probe address "/" answers with the status set through
/__control?probe=STATUS. /__events lists what the service noticed, such as a
client that went away while the service was still thinking.
"""
import gzip
import hashlib
import json
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = {"probe": 200, "events": []}
LOCK = threading.Lock()


def note(event):
    with LOCK:
        STATE["events"].append(event)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body, content_type="application/json", extra=()):
        self.send_response_only(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def echo(self, body):
        fields = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("latin-1") if len(body) < 65536 else None,
            "body_length": len(body),
            "body_sha256": hashlib.sha256(body).hexdigest(),
            "fields": fields if len(body) < 65536 else None,
        }
        return json.dumps(record).encode()

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def handle_any(self):
        body = self.read_body()
        path = urllib.parse.urlsplit(self.path)
        if path.path == "/__control":
            query = urllib.parse.parse_qs(path.query)
            with LOCK:
                if "probe" in query:
                    STATE["probe"] = int(query["probe"][0])
                if "clear" in query:
                    STATE["events"].clear()
            return self.reply(200, b"ok", "text/plain")
        if path.path == "/__events":
            with LOCK:
                events = list(STATE["events"])
            return self.reply(200, json.dumps(events).encode())
        if path.path == "/":
            note({"probe": self.headers.get("Range"), "ua": self.headers.get("User-Agent")})
            return self.reply(STATE["probe"], b"P" * 10, "text/plain")
        if path.path == "/loop":
            return self.reply(302, b"", None, [("Location", "/loop")])
        if path.path == "/after":
            return self.reply(200, self.echo(body))
        fields = urllib.parse.parse_qs(body.decode("latin-1"))
        mode = fields.get("mode", [""])[0]
        getattr(self, "mode_" + mode, self.mode_)(body)

    def mode_(self, body):
        self.reply(200, self.echo(body))

    def mode_401(self, body):
        self.reply(401, b'{"error":"denied"}', "application/json", [("Set-Cookie", "session=secret; Path=/")])

    def mode_302(self, body):
        self.reply(302, b"moved", "text/plain", [("Location", "/after?from=302")])

    def mode_307(self, body):
        self.reply(307, b"moved", "text/plain", [("Location", "https://accounts.copperfinch.example/after?from=307")])

    def mode_away(self, body):
        """Sends the client on to a host of its own, whose name the tests may leave unresolved."""
        note({"away_sent": time.monotonic()})
        self.reply(302, b"moved", "text/plain", [("Location", "https://elsewhere.copperfinch.example/after")])

    def mode_loop(self, body):
        self.reply(302, b"", None, [("Location", "/loop")])

    def mode_gzip(self, body):
        self.reply(200, gzip.compress(self.echo(body)), "application/json", [("Content-Encoding", "gzip")])

    def mode_notype(self, body):
        self.reply(200, b'{"plain":"json without a type"}', None)

    def mode_html(self, body):
        self.reply(200, b"<!DOCTYPE html><p>hi</p>", None)

    def mode_cookieheaders(self, body):
        self.reply(200, b"{}", "application/json; charset=utf-8",
                   [("Set-Cookie", "a=b"), ("Location", "/x"), ("ETag", '"1"'), ("Cache-Control", "max-age=60")])

    def mode_status(self, body):
        """Answers with the status the field "code" names, whatever it is."""
        code = int(urllib.parse.parse_qs(body.decode("latin-1")).get("code", ["200"])[0])
        self.reply(code, b"status %d" % code, "text/plain")

    def mode_badstatus(self, body):
        self.wfile.write(b"HTTP/1.1 999 Weird\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nno")

    def mode_drop(self, body):
        self.send_response_only(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", "1000000")
        self.end_headers()
        self.wfile.write(b"D" * 20000)
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def mode_huge(self, body):
        size = int(urllib.parse.parse_qs(body.decode())["size"][0])
        self.send_response_only(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        block = b"H" * 65536
        sent = 0
        try:
            while sent < size:
                n = min(len(block), size - sent)
                self.wfile.write(block[:n])
                sent += n
        except OSError:
            note({"huge_aborted_at": sent})

    def mode_hang(self, body):
        note({"hang_started": time.monotonic()})
        select.select([self.connection], [], [], 40)
        self.close_connection = True

    def mode_slow(self, body):
        """Thinks for up to 20 s, noticing when the client leaves meanwhile."""
        note({"slow_started": time.monotonic()})
        ready, _, _ = select.select([self.connection], [], [], 20)
        if ready and not self.connection.recv(1, socket.MSG_PEEK):
            note({"slow_client_left": time.monotonic()})
            self.close_connection = True
            return
        self.reply(200, self.echo(body))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256  # the benchmark opens a hundred connections at once


def main():
    port = int(sys.argv[1])
    server = Server(("127.0.0.1", port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
