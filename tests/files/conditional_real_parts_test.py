#!/usr/bin/env python3
"""Conditional and range requests against real parts: the native launcher serving
a temporary install, a multipart/byteranges reply read back by Python's own MIME
parser, and headless Chromium revalidating a cached file (seen as a 304 by a
recording relay between the browser and the launcher)."""
import email.parser
import email.policy
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_facts import launcher_test_main  # noqa: E402

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--virtual-time-budget=10000"]
LAUNCHER = None
port = None


def self_describing(size):
    """Each 16-byte block names its own offset, so a misplaced byte shows."""
    blocks = b"".join(b"%015d\n" % offset for offset in range(0, size + 16, 16))
    return blocks[:size]


DATA = self_describing(1 << 20)
PAGE = b"""<!doctype html><title>revalidate</title><body><script>
(async () => {
  await fetch('/data.bin');
  const again = await fetch('/data.bin', {cache: 'no-cache'});
  document.body.setAttribute('data-done', String(again.status));
})();
</script>"""


def setUpModule():
    global port
    local = tempfile.mkdtemp(prefix="copperfinch-conditional-")
    web = os.path.join(local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
    os.makedirs(web)
    for name, data in (("index.html", b"<!doctype html>"), ("data.bin", DATA), ("page.html", PAGE)):
        with open(os.path.join(web, name), "wb") as f:
            f.write(data)
    bin_dir = os.path.join(local, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    process = subprocess.Popen([LAUNCHER], env={"LOCALAPPDATA": local, "PATH": bin_dir},
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(local, "Copperfinch-ORCHARDLEXICA-Clean-State", "server-port.txt")
    deadline = time.monotonic() + 10
    while not (os.path.exists(port_file) and open(port_file).read()):
        if time.monotonic() > deadline:
            raise RuntimeError("the launcher wrote no port file")
        time.sleep(0.02)
    port = int(open(port_file).read())

    def stop():
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
        shutil.rmtree(local, ignore_errors=True)
    unittest.addModuleCleanup(stop)


def get(path, headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", path, headers=headers)
    reply = connection.getresponse()
    body = reply.read()
    connection.close()
    return reply, body


class MultipartByIndependentParser(unittest.TestCase):
    def test_parts_match_the_file_and_the_declared_length(self):
        # Small parts and large ones (the large ones leave without passing through the process).
        asked = [(1000, 1999), (0, 15), (500000, 500099), (200001, 300000), (10, 20), (600000, 640003),
                 ((1 << 20) - 7, (1 << 20) - 1)]
        header = "bytes=" + ",".join(f"{a}-{b}" for a, b in asked)
        reply, body = get("/data.bin", {"Range": header})
        self.assertEqual(reply.status, 206)
        self.assertEqual(int(reply.getheader("Content-Length")), len(body))
        content_type = reply.getheader("Content-Type")
        self.assertRegex(content_type, r"^multipart/byteranges; boundary=[0-9a-f]{60}$")
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        self.assertTrue(message.is_multipart())
        parts = list(message.iter_parts())
        self.assertEqual(len(parts), len(asked))
        for part, (first, last) in zip(parts, asked):
            self.assertEqual(part["Content-Range"], f"bytes {first}-{last}/{len(DATA)}")
            self.assertEqual(part.get_content_type(), "text/plain")  # the file's own sniffed type
            self.assertEqual(part.get_payload(decode=True), DATA[first:last + 1])

    def test_many_small_parts_leave_in_several_writes(self):
        # 1,500 parts of 100 bytes: the reply's text outgrows one piece, so it is
        # sent part-way through and carries on.
        asked = [(i * 600 + 7, i * 600 + 106) for i in range(1500)]
        reply, body = get("/data.bin", {"Range": "bytes=" + ",".join(f"{a}-{b}" for a, b in asked)})
        self.assertEqual(reply.status, 206)
        self.assertEqual(int(reply.getheader("Content-Length")), len(body))
        self.assertGreater(len(body), 256 * 1024)
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + reply.getheader("Content-Type").encode() + b"\r\n\r\n" + body)
        parts = list(message.iter_parts())
        self.assertEqual(len(parts), len(asked))
        for part, (first, last) in zip(parts, asked):
            self.assertEqual(part["Content-Range"], f"bytes {first}-{last}/{len(DATA)}")
            self.assertEqual(part.get_payload(decode=True), DATA[first:last + 1])

    def test_a_reader_that_waits_still_gets_every_byte(self):
        # Far more text than the sockets hold while nobody reads: the server's
        # writes find no room and must wait, then carry on where they stopped.
        asked = [(i * 100, i * 100 + 9) for i in range(4000)]
        request = ("GET /data.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                   ",".join(f"{a}-{b}" for a, b in asked) + "\r\n\r\n").encode()
        client = socket.socket()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.settimeout(10)
        client.connect(("127.0.0.1", port))
        client.sendall(request)
        time.sleep(0.5)
        reply = http.client.HTTPResponse(client)
        reply.begin()
        body = reply.read()
        client.close()
        self.assertEqual(reply.status, 206)
        self.assertEqual(int(reply.getheader("Content-Length")), len(body))
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + reply.getheader("Content-Type").encode() + b"\r\n\r\n" + body)
        parts = list(message.iter_parts())
        self.assertEqual([part.get_payload(decode=True) for part in parts],
                         [DATA[first:last + 1] for first, last in asked])

    def test_whole_file_and_a_large_range(self):
        reply, body = get("/data.bin", {})
        self.assertEqual((reply.status, int(reply.getheader("Content-Length"))), (200, len(DATA)))
        self.assertEqual(body, DATA)
        reply, body = get("/data.bin", {"Range": "bytes=65531-"})
        self.assertEqual((reply.status, reply.getheader("Content-Range")), (206, f"bytes 65531-{len(DATA) - 1}/{len(DATA)}"))
        self.assertEqual(body, DATA[65531:])

    def test_single_range_of_a_large_file(self):
        reply, body = get("/data.bin", {"Range": "bytes=700000-700015"})
        self.assertEqual((reply.status, body), (206, DATA[700000:700016]))
        self.assertEqual(body, b"%015d\n" % 700000)


class RecordingRelay:
    """Forwards one port to the launcher and keeps both directions' bytes."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.to_server, self.to_client = bytearray(), bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            for source, sink, record in ((client, upstream, self.to_server), (upstream, client, self.to_client)):
                threading.Thread(target=self._pump, args=(source, sink, record), daemon=True).start()

    def _pump(self, source, sink, record):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                source.close()
                return
            with self.lock:
                record.extend(data)
            sink.sendall(data)

    def close(self):
        self.listener.close()


@unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
class BrowserRevalidation(unittest.TestCase):
    def test_cached_file_is_revalidated_with_304(self):
        relay = RecordingRelay(port)
        self.addCleanup(relay.close)
        profile = tempfile.mkdtemp(prefix="copperfinch-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        dom = subprocess.run(["chromium", *CHROMIUM_FLAGS, f"--user-data-dir={profile}", "--dump-dom",
                              f"http://127.0.0.1:{relay.port}/page.html"],
                             capture_output=True, timeout=120).stdout.decode()
        self.assertIn('data-done="200"', dom)  # the browser hands the revalidated copy on as 200
        with relay.lock:
            requests, replies = bytes(relay.to_server), bytes(relay.to_client)
        self.assertIn(b"if-modified-since:", requests.lower())
        self.assertIn(b"HTTP/1.1 304 Not Modified\r\n", replies)
        self.assertEqual(replies.count(b"HTTP/1.1 200 OK\r\n"), 2)  # page.html and the first data.bin


if __name__ == "__main__":
    launcher_test_main(globals())
