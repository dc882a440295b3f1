#!/usr/bin/python3
"""A read-only FUSE file system that mirrors a folder and waits before every open,
every read and every close of a file: a slow network drive, or a virus scanner
checking each file as it is opened and closed. Debian's python3-fuse (Debian's
own /usr/bin/python3). Mounted by slow_fs_mount.py.

    slow_fs.py MOUNTPOINT -f      with SLOW_FS_SOURCE=folder SLOW_FS_SECONDS=3

SLOW_FS_OPEN_SECONDS and SLOW_FS_CLOSE_SECONDS, when given, are the waits before
an open and in a close instead.

Holding: with SLOW_FS_HOLD=PATTERN (an fnmatch pattern of mount paths, such as
"/held-*"), an open of a matching file does not return until the file
SLOW_FS_RELEASE exists (a drive that has stopped answering, until it comes
back), or at the latest after SLOW_FS_HOLD_LIMIT seconds (600), so that nothing
stays hung for good. Each hold and its end are written as a line ("held PATH",
"released PATH") to SLOW_FS_LOG when that is given, so a test can see which
opens reached the file system and are waiting.
"""
import errno
import fnmatch
import os
import threading
import time

import fuse

fuse.fuse_python_api = (0, 2)

SOURCE = os.environ["SLOW_FS_SOURCE"]
SECONDS = float(os.environ.get("SLOW_FS_SECONDS", "3"))
OPEN_SECONDS = float(os.environ.get("SLOW_FS_OPEN_SECONDS", SECONDS))
CLOSE_SECONDS = float(os.environ.get("SLOW_FS_CLOSE_SECONDS", SECONDS))
HOLD = os.environ.get("SLOW_FS_HOLD")
RELEASE = os.environ.get("SLOW_FS_RELEASE")
HOLD_LIMIT = float(os.environ.get("SLOW_FS_HOLD_LIMIT", "600"))
LOG = os.environ.get("SLOW_FS_LOG")

released = threading.Event()


def watch_for_release():
    """Sets `released` once the release file appears or the hold limit passes."""
    deadline = time.monotonic() + HOLD_LIMIT
    while time.monotonic() < deadline and not (RELEASE and os.path.exists(RELEASE)):
        time.sleep(0.02)
    released.set()


def log(line):
    if LOG:
        # One write per line, appended: threads of this process do not interleave.
        fd = os.open(LOG, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)


def real(path):
    return os.path.join(SOURCE, path.lstrip("/"))


class SlowFs(fuse.Fuse):
    def getattr(self, path):
        try:
            return os.lstat(real(path))
        except OSError as error:
            return -error.errno

    def readdir(self, path, offset):
        for name in [".", ".."] + os.listdir(real(path)):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        if HOLD and fnmatch.fnmatchcase(path, HOLD):
            log("held " + path)
            released.wait(HOLD_LIMIT)
            log("released " + path)
        else:
            time.sleep(OPEN_SECONDS)
        if flags & (os.O_WRONLY | os.O_RDWR):
            return -errno.EROFS
        return 0 if os.path.isfile(real(path)) else -errno.ENOENT

    # close(2) waits for the flush (the release that follows it is not waited for).
    def flush(self, path):
        time.sleep(CLOSE_SECONDS)
        return 0

    def read(self, path, size, offset):
        time.sleep(SECONDS)
        with open(real(path), "rb") as f:
            f.seek(offset)
            return f.read(size)


if __name__ == "__main__":
    if HOLD:
        threading.Thread(target=watch_for_release, daemon=True).start()
    server = SlowFs(dash_s_do="setsingle")
    server.parse(errex=1)
    server.multithreaded = True
    server.main()
