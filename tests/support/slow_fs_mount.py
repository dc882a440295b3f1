"""Mounts slow_fs.py for a unittest case, and unmounts it when the case ends."""
import os
import shutil
import subprocess
import time

SLOW_FS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_fs.py")


def fuse_missing():
    """Why no FUSE file system can be mounted here, or None."""
    if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
        return "no /dev/fuse or fusermount3 (fuse3)"
    if subprocess.call(["/usr/bin/python3", "-c", "import fuse"], stderr=subprocess.DEVNULL) != 0:
        return "no python3-fuse"
    return None


def _stop_daemon(daemon):
    """Waits for the file system's process, which ends once unmounted; ends it
    if it has not after 10 s (something still held the mount)."""
    try:
        daemon.wait(10)
    except subprocess.TimeoutExpired:
        daemon.kill()
        daemon.wait(10)


def _mount(test, mount, env):
    os.makedirs(mount)
    daemon = subprocess.Popen(["/usr/bin/python3", SLOW_FS, mount, "-f"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=dict(os.environ, **env))
    test.addCleanup(_stop_daemon, daemon)
    test.addCleanup(subprocess.call, ["fusermount3", "-u", "-z", mount])
    deadline = time.monotonic() + 10
    while not os.path.ismount(mount):
        test.assertLess(time.monotonic(), deadline, "the slow file system was not mounted")
        test.assertIsNone(daemon.poll(), "the slow file system ended")
        time.sleep(0.05)
    return daemon


def mount_slow_fs(test, source, mount, seconds, open_seconds=None, close_seconds=None):
    """Mirrors `source` at `mount` (made here), waiting `seconds` in each read and,
    unless given otherwise, in each open and close."""
    env = {"SLOW_FS_SOURCE": source, "SLOW_FS_SECONDS": str(seconds)}
    if open_seconds is not None:
        env["SLOW_FS_OPEN_SECONDS"] = str(open_seconds)
    if close_seconds is not None:
        env["SLOW_FS_CLOSE_SECONDS"] = str(close_seconds)
    _mount(test, mount, env)


class HeldOpens:
    """A mount whose opens of the files matching a pattern wait until released."""

    def __init__(self, test, source, mount, pattern, work_dir):
        self._release = os.path.join(work_dir, "slow-fs-release")
        self._log = os.path.join(work_dir, "slow-fs-log.txt")
        self.daemon = _mount(test, mount, {"SLOW_FS_SOURCE": source, "SLOW_FS_SECONDS": "0", "SLOW_FS_HOLD": pattern,
                                           "SLOW_FS_RELEASE": self._release, "SLOW_FS_LOG": self._log})
        # Cleanups run last first: the holds end before the mount goes.
        test.addCleanup(self.release)

    def release(self):
        """Lets every held open, and every later one, go on."""
        open(self._release, "a").close()

    def _lines(self):
        if not os.path.exists(self._log):
            return []
        with open(self._log) as f:
            return [line.split(" ", 1) for line in f.read().splitlines()]

    def held(self):
        """The paths of the opens waiting now (a path once per open)."""
        waiting = []
        for event, path in self._lines():
            if event == "held":
                waiting.append(path)
            elif event == "released":
                waiting.remove(path)
        return waiting

    def opens_seen(self):
        """How many held opens have reached the file system so far."""
        return sum(1 for event, _ in self._lines() if event == "held")


def mount_holding_fs(test, source, mount, pattern, work_dir):
    """Mirrors `source` at `mount` (made here) without delays, but an open of a
    file whose mount path matches `pattern` (fnmatch, such as "/held-*") waits
    until the returned HeldOpens is released (at the latest when the case ends).
    `work_dir` takes the release file and the log of holds."""
    return HeldOpens(test, source, mount, pattern, work_dir)
