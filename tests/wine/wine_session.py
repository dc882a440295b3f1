"""One Wine session per test run: a private prefix, Xvfb and a persistent
wineserver, started once and ended by their process ids. Also reads the
MessageBoxW calls that Wine's relay trace prints."""
import argparse
import json
import os
import re
import signal
import subprocess
import tempfile
import time

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


class WineSession:
    def __init__(self, prefix, screen="1920x1080x24"):
        self.prefix = os.path.abspath(prefix)
        self.screen = screen
        self.xvfb = None
        self.server = None
        self.display = None

    def env(self, display=True, relay=False):
        env = dict(os.environ)
        env["WINEPREFIX"] = self.prefix
        env["WINEDEBUG"] = "+relay" if relay else "-all"
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = self.display
        return env

    def start(self):
        os.makedirs(self.prefix, exist_ok=True)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen, "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()
        self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env(), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        # Creates the prefix on first use and starts Wine's services for this session.
        subprocess.run([WINE, "wineboot", "--init"], env=self.env(display=True), check=False,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        self.run([WINE, "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t", "REG_SZ",
                  "/d", "user32.MessageBoxW", "/f"])

    def stop(self):
        pids = [p.pid for p in (self.server, self.xvfb) if p]
        end_session(self, pids)
        for process in (self.server, self.xvfb):
            if process:
                process.wait()

    def _prefix_processes(self):
        """Process ids whose environment names this session's prefix (leftovers of a crash)."""
        wanted = b"WINEPREFIX=" + os.fsencode(self.prefix)
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if wanted in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def run(self, args, display=False, relay=False, timeout=120):
        # Output goes through files, not pipes: Wine's service processes and any program
        # left running would inherit a pipe and keep it open long after `args` ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(args, env=self.env(display, relay), stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(args, result.returncode, out.read(), err.read())

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)


def windows_path(unix_path, prefix):
    relative = os.path.relpath(unix_path, os.path.join(prefix, "drive_c"))
    return "C:\\" + relative.replace("/", "\\")


_CALL = re.compile(r'Call user32\.MessageBoxW\(([0-9a-f]+),[0-9a-f]+ L"((?:[^"\\]|\\.)*)",[0-9a-f]+ L"((?:[^"\\]|\\.)*)",([0-9a-f]+)\)')


def _unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] != "\\":
            out.append(text[i])
            i += 1
            continue
        nxt = text[i + 1]
        if nxt in "0123456789abcdef" and re.fullmatch(r"[0-9a-f]{4}", text[i + 1:i + 5] or ""):
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(nxt, nxt))
            i += 2
    return "".join(out)


def message_boxes(trace):
    """(owner, text, caption, flags) of every MessageBoxW call in a relay trace."""
    if isinstance(trace, bytes):
        trace = trace.decode("utf-8", "replace")
    return [(int(m.group(1), 16), _unescape(m.group(2)), _unescape(m.group(3)), int(m.group(4), 16))
            for m in _CALL.finditer(trace)]


def end_session(session, pids):
    """Ends every Windows process of the prefix, then the given server and display."""
    subprocess.run([WINESERVER, "-k"], env=session.env(display=False), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
    for pid in session._prefix_processes():
        _signal(pid, signal.SIGKILL)
    for pid in pids:
        _signal(pid, signal.SIGTERM)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") and not _is_zombie(pid) for pid in pids):
        time.sleep(0.05)
    for pid in pids:
        _signal(pid, signal.SIGKILL)


def _signal(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def attach_or_start(prefix):
    """The session a test run already started (COPPERFINCH_WINE_SESSION names its state
    file), or a new one of our own. Gives (session, owned)."""
    state = os.environ.get("COPPERFINCH_WINE_SESSION")
    if state and os.path.exists(state):
        with open(state) as f:
            saved = json.load(f)
        session = WineSession(saved["prefix"])
        session.display = saved["display"]
        return session, False
    session = WineSession(prefix)
    try:
        session.start()
    except BaseException:
        session.stop()
        raise
    return session, True


def _main():
    parser = argparse.ArgumentParser(description="Start or stop the Wine session of a test run.")
    parser.add_argument("action", choices=["start", "stop"])
    parser.add_argument("--state", required=True, help="JSON file with the session's process ids")
    parser.add_argument("--prefix", help="Wine prefix (start only)")
    options = parser.parse_args()
    if options.action == "start":
        session = WineSession(options.prefix)
        try:
            session.start()
        except BaseException:
            session.stop()
            raise
        with open(options.state, "w") as f:
            json.dump({"prefix": session.prefix, "display": session.display,
                       "xvfb": session.xvfb.pid, "wineserver": session.server.pid}, f)
        print(f"WINEPREFIX={session.prefix} DISPLAY={session.display}")
        return
    with open(options.state) as f:
        saved = json.load(f)
    end_session(WineSession(saved["prefix"]), [saved["wineserver"], saved["xvfb"]])
    os.remove(options.state)


if __name__ == "__main__":
    _main()
