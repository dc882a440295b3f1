#!/usr/bin/env python3
"""Directory listing links against real HTML parsers: the native launcher lists a
directory whose names hold character references and the bytes HTML gives a
meaning to; Python's html.parser and headless Chromium read the page, and every
link they resolve must be the name percent-encoded as a URL path, and must serve
that file."""
import html.parser
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_facts import launcher_test_main  # noqa: E402

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--virtual-time-budget=10000"]
LAUNCHER = None
port = None

# Names a Windows web root may hold; each file holds its own name.
FILES = [
    "javascript&colon;alert&lpar;1&rpar;",
    "a&lt;b",
    "a&b",
    "&amp;",
    "x&quot",
    "&#34;x",
    "&#x3C;&NewLine;",
    "<q>\"it's\"",
    "sp ace&x=1;y.txt",
    "\u00f1&\u00fc",
]
DIRECTORIES = ["d&e", "&lt;dir&gt;"]
# Letters, digits and these stay in a listing's links; every other byte is %XX.
KEPT_IN_PATH = "-_.~$&+,/:;=@"


def encoded(name):
    return urllib.parse.quote(name, safe=KEPT_IN_PATH)


def expected_links():
    """Each listed name's link, relative to the listing: a directory's with "/"."""
    return {name: encoded(name) for name in FILES} | {name: encoded(name + "/") for name in DIRECTORIES}


PROBE = b"""<!doctype html><title>probe</title><body><script>
// The listing in a frame of the same origin: each link as the browser resolved
// it, and what following it gives.
const frame = document.createElement('iframe');
frame.src = '/list/';
frame.onload = async () => {
  const found = [];
  for (const a of frame.contentDocument.querySelectorAll('a')) {
    let reply = null;
    try {
      const r = await fetch(a.href);
      reply = {status: r.status, text: await r.text()};
    } catch (e) {
      reply = {error: String(e)};
    }
    found.push({text: a.textContent, href: a.href, reply});
  }
  const out = document.createElement('pre');
  out.id = 'found';
  out.textContent = JSON.stringify(found);
  document.body.appendChild(out);
};
document.body.appendChild(frame);
</script>"""


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def setUpModule():
    global port
    local = tempfile.mkdtemp(prefix="copperfinch-listing-")
    web = os.path.join(local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
    listed = os.path.join(web, "list")
    os.makedirs(listed)
    for name, data in (("index.html", b"<!doctype html>"), ("probe.html", PROBE)):
        with open(os.path.join(web, name), "wb") as f:
            f.write(data)
    for name in FILES:
        with open(os.path.join(listed, name), "w", encoding="utf-8") as f:
            f.write(name)
    for name in DIRECTORIES:
        os.makedirs(os.path.join(listed, name))
        with open(os.path.join(listed, name, "index.html"), "w", encoding="utf-8") as f:
            f.write(name)
    bin_dir = os.path.join(local, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    process = subprocess.Popen([LAUNCHER], env={"LOCALAPPDATA": local, "PATH": bin_dir},
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(local, "Copperfinch-ORCHARDLEXICA-Clean-State", "server-port.txt")
    deadline = time.monotonic() + 10
    while not read_text(port_file):
        if time.monotonic() > deadline:
            raise RuntimeError("the launcher wrote no port file")
        time.sleep(0.02)
    port = int(read_text(port_file))

    def stop():
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
        shutil.rmtree(local, ignore_errors=True)
    unittest.addModuleCleanup(stop)


def get(target):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", target)
    reply = connection.getresponse()
    body = reply.read()
    connection.close()
    return reply.status, body


class Links(html.parser.HTMLParser):
    """The href and text of each link, with character references decoded as an
    HTML parser decodes them."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self._href, self._text = [], None, []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self._href, self._text = dict(attrs)["href"], []

    def handle_data(self, data):
        if self._href is not None:
            self._text.append(data)

    def handle_endtag(self, tag):
        if tag == "a" and self._href is not None:
            self.links.append(("".join(self._text), self._href))
            self._href = None


class ListingReadByHtmlParser(unittest.TestCase):
    def test_each_link_resolves_to_the_encoded_name_and_serves_its_file(self):
        status, page = get("/list/")
        self.assertEqual(status, 200)
        parser = Links()
        parser.feed(page.decode("utf-8"))
        parser.close()
        expected = expected_links()
        self.assertEqual(sorted(text.rstrip("/") for text, _ in parser.links), sorted(expected))
        for text, href in parser.links:
            name = text.rstrip("/")
            with self.subTest(name=name):
                # A path relative to the listing, with nothing before a ":" that
                # could make it a scheme; urljoin would read ";" as parameters.
                self.assertEqual(href, expected[name])
                self.assertEqual(urllib.parse.urlsplit(href)[:2], ("", ""))
                status, body = get("/list/" + href)
                self.assertEqual((status, body.decode("utf-8")), (200, name))


@unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
class ListingReadByChromium(unittest.TestCase):
    def test_each_link_resolves_to_the_encoded_name_and_serves_its_file(self):
        profile = tempfile.mkdtemp(prefix="copperfinch-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        dom = subprocess.run(["chromium", *CHROMIUM_FLAGS, f"--user-data-dir={profile}", "--dump-dom",
                              f"http://127.0.0.1:{port}/probe.html"],
                             capture_output=True, timeout=120).stdout.decode()
        start = dom.index('<pre id="found">') + len('<pre id="found">')
        found = json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))
        expected = expected_links()
        self.assertEqual(sorted(link["text"].rstrip("/") for link in found), sorted(expected))
        for link in found:
            name = link["text"].rstrip("/")
            with self.subTest(name=name):
                self.assertEqual(link["href"], f"http://127.0.0.1:{port}/list/" + expected[name])
                self.assertEqual(link["reply"], {"status": 200, "text": name})


if __name__ == "__main__":
    launcher_test_main(globals())
