#!/usr/bin/python3
"""A read-only FUSE file system that mirrors a folder and waits before every open,
every read and every close of a file: a slow network drive, or a virus scanner
checking each file as it is opened and closed. Debian's python3-fuse (Debian's
own /usr/bin/python3). Mounted by slow_fs_mount.py.

    slow_fs.py MOUNTPOINT -f      with SLOW_FS_SOURCE=folder SLOW_FS_SECONDS=3

SLOW_FS_OPEN_SECONDS and SLOW_FS_CLOSE_SECONDS, when given, are the waits before
an open and in a close instead.
"""
import errno
import os
import time

import fuse

fuse.fuse_python_api = (0, 2)

SOURCE = os.environ["SLOW_FS_SOURCE"]
SECONDS = float(os.environ.get("SLOW_FS_SECONDS", "3"))
OPEN_SECONDS = float(os.environ.get("SLOW_FS_OPEN_SECONDS", SECONDS))
CLOSE_SECONDS = float(os.environ.get("SLOW_FS_CLOSE_SECONDS", SECONDS))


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
    server = SlowFs(dash_s_do="setsingle")
    server.parse(errex=1)
    server.multithreaded = True
    server.main()
