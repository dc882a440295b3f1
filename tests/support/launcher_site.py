"""An installed launcher for process tests: a LOCALAPPDATA of its own whose web
root the test fills, a stand-in URL handler that records what it was asked to
open, the launcher started there, and a second launcher started beside it."""
import http.client
import os
import shutil
import subprocess
import tempfile
import time

from launcher_facts import STATE, recorded_runs, wait_until_serving, write_recording_stub


def get(port, path, timeout=30, method="GET", body=None, headers=None):
    """Status, body and seconds taken of one request on a connection of its own."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    started = time.monotonic()
    try:
        connection.request(method, path, body=body, headers=headers or {})
        reply = connection.getresponse()
        data = reply.read()
    finally:
        connection.close()
    return reply.status, data, time.monotonic() - started


class Installed:
    """A LOCALAPPDATA whose web root holds an index.html (more is the test's),
    and a stand-in URL handler."""

    def __init__(self, test, launcher, prefix="copperfinch-"):
        self.launcher = launcher
        self.local = tempfile.mkdtemp(prefix=prefix)
        test.addCleanup(shutil.rmtree, self.local, True)
        self.web = os.path.join(self.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean", "web")
        os.makedirs(self.web)
        self.write("index.html", b"<!doctype html>")
        self.bin = os.path.join(self.local, "bin")
        os.makedirs(self.bin)
        self.opened_record = os.path.join(self.local, "opened.txt")
        write_recording_stub(os.path.join(self.bin, "xdg-open"), self.opened_record)
        self.port_file = os.path.join(self.local, STATE, "server-port.txt")
        self.process = None
        self.launches = 0
        test.addCleanup(self.stop)

    def write(self, name, data):
        """Puts a file in the web root (`name` relative to it)."""
        path = os.path.join(self.web, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def env(self):
        return {"PATH": self.bin, "LOCALAPPDATA": self.local}

    def start(self, preexec_fn=None):
        """Starts the launcher (`preexec_fn` runs in its process before it), and
        returns its port once its health route answers."""
        self.process = subprocess.Popen([self.launcher], env=self.env(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=preexec_fn)
        self.launches += 1
        return wait_until_serving(self.port_file)

    def second_launch(self, timeout=60):
        """A second launcher, which must end at once, having opened the first's
        URL: its exit status (None when it had not ended after `timeout` seconds
        and was killed), the URLs the stand-in was asked to open by every launch
        so far, and the port file's text afterwards."""
        second = subprocess.Popen([self.launcher], env=self.env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.launches += 1
        try:
            code = second.wait(timeout)
        except subprocess.TimeoutExpired:
            code = None
        # Read before it is killed: a second launcher that serves wrote its own.
        port_text = self.port_text()
        if code is None:
            second.kill()
            second.wait(10)
        opened = [record[1] for record in recorded_runs(self.opened_record, self.launches, 30 if code == 0 else 2)]
        return code, opened, port_text

    def port_text(self):
        """The port file's text, or None when there is none."""
        try:
            with open(self.port_file) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
