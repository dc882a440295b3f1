"""The processes of one Wine prefix, as /proc shows them: the wineserver, Wine's
own services, the starter and the programs it runs."""
import os


def processes_of_prefix(prefix):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found
