#!/usr/bin/env python3
"""The sample app in a real browser.

Installs the sample web root into a temporary LOCALAPPDATA, starts the native
launcher with a stand-in xdg-open that records the URL it is asked to open, opens
that URL in headless Chromium and checks in the rendered DOM that the words of
/wordmap.php arrived. A screenshot is kept in the artifacts directory.
"""
import argparse
import html.parser
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

INSTALL_DIR = pathlib.Path("Programs", "Copperfinch-ORCHARDLEXICA-Clean")
URL_WAIT_SECONDS = 30
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    # Virtual time runs until the page's fetches have settled, up to this budget.
    "--virtual-time-budget=10000",
]


class Failure(Exception):
    pass


class WordListReader(html.parser.HTMLParser):
    """Collects the items of <ul id="word-list"> and the connection badge's state."""

    def __init__(self):
        super().__init__()
        self.count = None
        self.items = []
        self.connection = None
        self._in_list = False
        self._item = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "ul" and attrs.get("id") == "word-list":
            self._in_list = True
            self.count = attrs.get("data-count")
        elif tag == "li" and self._in_list:
            self._item = ""
        elif attrs.get("id") == "connection":
            self.connection = attrs.get("data-state")

    def handle_endtag(self, tag):
        if tag == "li" and self._item is not None:
            self.items.append(self._item)
            self._item = None
        elif tag == "ul":
            self._in_list = False

    def handle_data(self, data):
        if self._item is not None:
            self._item += data


def install_web_root(sample, local_app_data):
    web = local_app_data / INSTALL_DIR / "web"
    shutil.copytree(sample, web)
    return web


def write_url_recorder(directory, url_file):
    directory.mkdir()
    recorder = directory / "xdg-open"
    recorder.write_text(f'#!/bin/sh\nprintf "%s" "$1" > "{url_file}.part" && mv "{url_file}.part" "{url_file}"\n')
    recorder.chmod(0o755)


def wait_for_url(url_file, launcher):
    deadline = time.monotonic() + URL_WAIT_SECONDS
    while time.monotonic() < deadline:
        if url_file.exists():
            return url_file.read_text()
        if launcher.poll() is not None:
            raise Failure(f"launcher ended early: {launcher.stderr.read().decode(errors='replace')}")
        time.sleep(0.05)
    raise Failure("the launcher never opened a URL")


def run_chromium(chromium, profile, url, extra):
    command = [chromium, *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *extra, url]
    done = subprocess.run(command, capture_output=True, timeout=90)
    if done.returncode != 0:
        raise Failure(f"chromium failed: {done.stderr.decode(errors='replace')[-2000:]}")
    return done.stdout.decode()


def check_dom(dom, words, web):
    reader = WordListReader()
    reader.feed(dom)
    expected = [f"{english} — {bengali}" for english, bengali in words.items()]
    if reader.items != expected:
        raise Failure(f"word list in the page: {reader.items!r}, expected {expected!r}")
    if reader.count != str(len(words)):
        raise Failure(f"data-count {reader.count!r}, expected {len(words)}")
    if reader.connection not in ("online", "offline"):
        raise Failure(f"the connection badge was never set: {reader.connection!r}")
    # The words can only have come through /wordmap.php: the page itself has none.
    for name in ("index.html", "app.js"):
        text = (web / name).read_text(encoding="utf-8")
        if any(bengali in text for bengali in words.values()):
            raise Failure(f"{name} holds a word of the word map itself")


def check_word_map_route(url, words):
    with urllib.request.urlopen(url + "wordmap.php", timeout=10) as reply:
        if reply.headers["Content-Type"] != "application/json; charset=utf-8":
            raise Failure(f"/wordmap.php type {reply.headers['Content-Type']!r}")
        if reply.headers["Cache-Control"] != "no-store":
            raise Failure("/wordmap.php is not marked no-store")
        if json.loads(reply.read().decode("utf-8")) != words:
            raise Failure("/wordmap.php answered other words")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--web-root", required=True, type=pathlib.Path)
    parser.add_argument("--artifacts", required=True, type=pathlib.Path)
    args = parser.parse_args()
    chromium = shutil.which("chromium")
    if chromium is None:
        print("chromium is not installed (scripts/install-deps.sh installs it)", file=sys.stderr)
        return 1
    args.artifacts.mkdir(parents=True, exist_ok=True)
    words = json.loads((args.web_root / "data" / "wordmap.json").read_text(encoding="utf-8"))

    with tempfile.TemporaryDirectory(prefix="copperfinch-browser-") as temporary:
        temporary = pathlib.Path(temporary)
        local_app_data = temporary / "LocalAppData"
        web = install_web_root(args.web_root, local_app_data)
        url_file = temporary / "opened-url.txt"
        write_url_recorder(temporary / "bin", url_file)
        (temporary / "home").mkdir()
        environment = {
            "PATH": f"{temporary / 'bin'}:/usr/bin:/bin",
            "LOCALAPPDATA": str(local_app_data),
            "HOME": str(temporary / "home"),
        }
        launcher = subprocess.Popen([args.launcher], env=environment, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            url = wait_for_url(url_file, launcher)
            if not re.fullmatch(r"http://127\.0\.0\.1:188[2-6]\d/", url):
                raise Failure(f"the launcher opened {url!r}")
            check_word_map_route(url, words)
            dom = run_chromium(chromium, temporary / "profile-dom", url, ["--dump-dom"])
            check_dom(dom, words, web)
            screenshot = args.artifacts / "sample-app.png"
            run_chromium(chromium, temporary / "profile-shot", url,
                         [f"--screenshot={screenshot}", "--window-size=1100,800"])
            if not screenshot.exists() or screenshot.stat().st_size == 0:
                raise Failure("no screenshot was written")
            print(f"{len(words)} words rendered from {url}wordmap.php; screenshot: {screenshot}")
            return 0
        except Failure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
        finally:
            launcher.kill()
            launcher.wait()


if __name__ == "__main__":
    sys.exit(main())
