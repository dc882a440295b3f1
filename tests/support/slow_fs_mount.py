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


def mount_slow_fs(test, source, mount, seconds, open_seconds=None, close_seconds=None):
    """Mirrors `source` at `mount` (made here), waiting `seconds` in each read and,
    unless given otherwise, in each open and close."""
    os.makedirs(mount)
    env = dict(os.environ, SLOW_FS_SOURCE=source, SLOW_FS_SECONDS=str(seconds))
    if open_seconds is not None:
        env["SLOW_FS_OPEN_SECONDS"] = str(open_seconds)
    if close_seconds is not None:
        env["SLOW_FS_CLOSE_SECONDS"] = str(close_seconds)
    fuse = subprocess.Popen(["/usr/bin/python3", SLOW_FS, mount, "-f"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    test.addCleanup(fuse.wait, 10)
    test.addCleanup(subprocess.call, ["fusermount3", "-u", "-z", mount])
    deadline = time.monotonic() + 10
    while not os.path.ismount(mount):
        test.assertLess(time.monotonic(), deadline, "the slow file system was not mounted")
        test.assertIsNone(fuse.poll(), "the slow file system ended")
        time.sleep(0.05)
