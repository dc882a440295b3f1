"""What the uninstaller's Wine test needs beyond wine_session: clicking a message
box's button on the X display, the restart-time deletions Windows recorded, the
relay trace's list of calls, and the relay filter."""
import os
import re
import subprocess
import tempfile

from wine_session import WINE

SESSION_MANAGER = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
PENDING = "PendingFileRenameOperations"
RELAY_KEY = "HKCU\\Software\\Wine\\Debug"


def _x_env(session):
    env = dict(os.environ)
    env["DISPLAY"] = session.display
    return env


def find_button(session, finder, caption, button):
    """Screen coordinates of a visible box's button, or None."""
    result = session.run([WINE, finder, caption, str(button)], display=True)
    if result.returncode != 0:
        return None
    x, y = result.stdout.decode().split()
    return x, y


def x_windows(session, caption):
    """Ids of the visible X windows titled exactly `caption`."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(caption) + "$"],
                            env=_x_env(session), stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return result.stdout.decode().split()


def wait_for_button(session, finder, caption, button, looks=300):
    """Coordinates of the button once its box is shown. Each look is one Wine process
    start, so the wait is bounded without a timer."""
    for _ in range(looks):
        where = find_button(session, finder, caption, button)
        if where and x_windows(session, caption):
            return where
    raise AssertionError(f"button {button} of '{caption}' was never shown")


def click_button(session, finder, caption, button, clicks=3, looks_between=20):
    """Clicks the button with the X pointer, and again only if its box stays open."""
    where = wait_for_button(session, finder, caption, button)
    for _ in range(clicks):
        subprocess.run(["xdotool", "mousemove", "--sync", where[0], where[1], "click", "1"], env=_x_env(session),
                       stdin=subprocess.DEVNULL, check=True, capture_output=True, timeout=30)
        for _ in range(looks_between):
            if find_button(session, finder, caption, button) is None:
                return
    raise AssertionError(f"button {button} of '{caption}' stayed open after {clicks} clicks")


def clear_pending_deletions(session):
    session.run([WINE, "reg", "delete", SESSION_MANAGER, "/v", PENDING, "/f"])


def pending_deletions(session):
    """The restart-time operations as (source, target) pairs, in the order recorded."""
    with tempfile.TemporaryDirectory(dir=session.drive_c()) as folder:
        exported = os.path.join(folder, "session-manager.reg")
        windows = "C:\\" + os.path.relpath(exported, session.drive_c()).replace("/", "\\")
        result = session.run([WINE, "reg", "export", SESSION_MANAGER, windows, "/y"])
        if result.returncode != 0:
            raise AssertionError("reg export failed")
        with open(exported, "rb") as f:
            text = f.read().decode("utf-16")
    match = re.search(r'^"' + PENDING + r'"=hex\(7\):((?:[0-9a-f]{2},?(?:\\\r?\n\s*)?)*)', text, re.MULTILINE)
    if not match:
        return []
    data = bytes(int(h, 16) for h in re.findall(r"[0-9a-f]{2}", match.group(1)))
    strings = data.decode("utf-16-le").split("\0")
    pairs = []
    for i in range(0, len(strings) - 1, 2):
        if strings[i] == "":
            break
        pairs.append((strings[i], strings[i + 1]))
    return pairs


def relay_include(session):
    result = session.run([WINE, "reg", "query", RELAY_KEY, "/v", "RelayInclude"])
    match = re.search(r"RelayInclude\s+REG_SZ\s+(\S*)", result.stdout.decode("utf-8", "replace"))
    return match.group(1) if match else None


def set_relay_include(session, value):
    if value is None:
        session.run([WINE, "reg", "delete", RELAY_KEY, "/v", "RelayInclude", "/f"])
    else:
        session.run([WINE, "reg", "add", RELAY_KEY, "/v", "RelayInclude", "/t", "REG_SZ", "/d", value, "/f"])


_CALL = re.compile(r"^[0-9a-f]+:Call (\w+)\.(\w+)\((.*)\) ret=[0-9a-f]+$")
_RET = re.compile(r"^[0-9a-f]+:Ret  (\w+)\.(\w+)\(\) retval=([0-9a-f]+) ret=[0-9a-f]+$")
_WIDE = re.compile(r'L"((?:[^"\\]|\\.)*)"')
_NUMBER = re.compile(r"(?:^|,)([0-9a-f]+)(?=,|$)")


def _unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and re.fullmatch(r"[0-9a-f]{4}", text[i + 1:i + 5]):
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
        elif text[i] == "\\":
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def relayed_calls(trace):
    """Every relayed call in order: (function, wide-string arguments, bare numeric
    arguments, return value). The function name has no module."""
    if isinstance(trace, bytes):
        trace = trace.decode("utf-8", "replace")
    calls, open_calls = [], []
    for line in trace.splitlines():
        call = _CALL.match(line)
        if call:
            arguments = call.group(3)
            strings = [_unescape(s) for s in _WIDE.findall(arguments)]
            numbers = [int(n, 16) for n in _NUMBER.findall(_WIDE.sub("", arguments))]
            open_calls.append(len(calls))
            calls.append([call.group(2), strings, numbers, None])
            continue
        ret = _RET.match(line)
        if ret and open_calls:
            calls[open_calls.pop()][3] = int(ret.group(3), 16)
    return [tuple(c) for c in calls]
