#!/usr/bin/env python3
"""The Windows uninstaller under Wine: its boxes answered by clicks on their real
windows on the X display, the removals on the prefix's C: drive, the uninstall key
in Wine's registry, the restart-time deletions as Windows records them, and the
order of its calls through the relay trace."""
import argparse
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WINE, attach_or_start, message_boxes, windows_path  # noqa: E402
from uninstaller_support import (  # noqa: E402
    clear_pending_deletions, click_button, pending_deletions, relay_include, relayed_calls, set_relay_include,
    wait_for_button)

CAPTION = "Copperfinch ORCHARDLEXICA"
CONFIRMATION = ("Copperfinch ORCHARDLEXICA Clean Desktop App \u0986\u09a8\u0987\u09a8\u09b8\u09cd\u099f\u09b2 "
                "\u0995\u09b0\u09ac\u09c7\u09a8?")
COMPLETION = ("\u0986\u09a8\u0987\u09a8\u09b8\u09cd\u099f\u09b2 \u09b8\u09ae\u09cd\u09aa\u09a8\u09cd\u09a8 "
              "\u09b9\u09df\u09c7\u099b\u09c7\u0964")
IDOK, IDYES, IDNO = 1, 6, 7
HKEY_CURRENT_USER = 0xFFFFFFFF80000001
MOVEFILE_DELAY_UNTIL_REBOOT = 4
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
KEY = "HKCU\\" + UNINSTALL + "\\Copperfinch-ORCHARDLEXICA-Clean"
SIBLING_KEY = "HKCU\\" + UNINSTALL + "\\Copperfinch-Other-Product"
OWN = "copperfinch-clean-uninstaller.exe"
RELAYED = ("user32.MessageBoxW;kernel32.DeleteFileW;kernel32.RemoveDirectoryW;kernel32.SetFileAttributesW;"
           "advapi32.RegDeleteTreeW;kernel32.MoveFileExW")
REMOVALS = ("DeleteFileW", "RemoveDirectoryW", "SetFileAttributesW")

args = None
session = None
owned = False
saved_relay = None


def setUpModule():
    global session, owned, saved_relay
    session, owned = attach_or_start(os.path.join(args.work, "prefix"))
    tools = session.drive_c("cfuninstall-tools")
    os.makedirs(tools, exist_ok=True)
    for name, source in ((OWN, args.uninstaller), ("run_with_env.exe", args.run_with_env),
                         ("find_button.exe", args.find_button), ("hold_open.exe", args.hold_open)):
        shutil.copy(source, os.path.join(tools, name))
    saved_relay = relay_include(session)
    set_relay_include(session, RELAYED)


def tearDownModule():
    if session is None:
        return
    try:
        set_relay_include(session, saved_relay)
        clear_pending_deletions(session)
    finally:
        if owned:
            session.stop()


def tool(name):
    return "C:\\cfuninstall-tools\\" + name


def win(path):
    return windows_path(path, session.prefix)


def make_writable(root):
    for folder, directories, files in os.walk(root):
        for name in directories + files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(path, stat.S_IRWXU)
    if os.path.isdir(root) and not os.path.islink(root):
        os.chmod(root, stat.S_IRWXU)


def snapshot(root):
    """Everything below root, links not followed: "dir/", "file=content", "link->target"."""
    lines = []
    for folder, directories, files in os.walk(root):
        for name in directories + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                lines.append(relative + "->" + os.readlink(path))
            elif os.path.isdir(path):
                lines.append(relative + "/")
            else:
                lines.append(relative + "=" + read_text(path))
    return sorted(lines)


def read_text(path):
    """The content, or for anything larger than a small text file its digest."""
    with open(path, "rb") as f:
        data = f.read()
    return data.decode("latin-1") if len(data) <= 256 else "sha256:" + hashlib.sha256(data).hexdigest()


def write(path, content="x", read_only=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(content)
    if read_only:
        os.chmod(path, 0o444)


def key_exists(key):
    return session.run([WINE, "reg", "query", key]).returncode == 0


class Case:
    """A user profile of its own inside the prefix's C: drive, with the product installed."""

    def __init__(self, name):
        self.root = session.drive_c("cfuninstall", name)
        if os.path.exists(self.root):
            make_writable(self.root)
            shutil.rmtree(self.root)
        self.local = os.path.join(self.root, "Local")
        self.roaming = os.path.join(self.root, "Roaming")
        self.profile = os.path.join(self.root, "Profile")
        self.install = os.path.join(self.local, "Programs", "Copperfinch-ORCHARDLEXICA-Clean")
        self.start_menu = os.path.join(self.roaming, "Microsoft", "Windows", "Start Menu", "Programs",
                                       "Copperfinch ORCHARDLEXICA")
        self.desktop = os.path.join(self.profile, "Desktop")
        self.desktop_copy = os.path.join(self.desktop, "Copperfinch ORCHARDLEXICA.exe")
        self.state = os.path.join(self.local, "Copperfinch-ORCHARDLEXICA-Clean-State")

    def install_product(self, install_directory=True):
        if install_directory:
            write(os.path.join(self.install, "web", "index.html"), "<!doctype html>")
            write(os.path.join(self.install, "web", "assets", "app.js"), "app", read_only=True)
            write(os.path.join(self.install, "copperfinch-clean-launcher.exe"), "launcher")
        write(os.path.join(self.start_menu, "Copperfinch ORCHARDLEXICA.lnk"), "link", read_only=True)
        write(os.path.join(self.start_menu, "Uninstall.lnk"), "link")
        write(os.path.join(self.start_menu, "extras", "readme.txt"), "readme", read_only=True)
        os.chmod(os.path.join(self.start_menu, "extras"), 0o555)
        write(self.desktop_copy, "launcher copy", read_only=True)
        write(os.path.join(self.desktop, "other.txt"), "the user's own")
        write(os.path.join(self.state, "server-port.txt"), "18820")
        write(os.path.join(self.state, "EdgeProfile", "Default", "Preferences"), "{}")
        for command in (["/v", "DisplayName", "/d", CAPTION], ["\\Details", "/v", "Version", "/d", "1.0.0"],
                        ["\\Details\\Deeper", "/v", "Count", "/t", "REG_DWORD", "/d", "3"]):
            key = KEY + command[0] if command[0].startswith("\\") else KEY
            values = command[1:] if command[0].startswith("\\") else command
            self.assert_ok(session.run([WINE, "reg", "add", key] + values + ["/f"]))
        self.assert_ok(session.run([WINE, "reg", "add", SIBLING_KEY, "/v", "DisplayName", "/d", "other", "/f"]))

    def copy_uninstaller(self, *where):
        path = os.path.join(self.root, *where)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(args.uninstaller, path)
        return path

    def environment(self):
        return {"LOCALAPPDATA": win(self.local), "APPDATA": win(self.roaming), "USERPROFILE": win(self.profile)}

    @staticmethod
    def assert_ok(result):
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode("utf-8", "replace"))


class Run:
    """One run of the uninstaller: exit code, boxes, relayed calls, and what the test saw
    while the completion box was open."""

    def __init__(self, code, trace, seen):
        self.code = code
        self.boxes = message_boxes(trace)
        self.calls = relayed_calls(trace)
        self.seen = seen

    def named(self, function):
        return [(i, c) for i, c in enumerate(self.calls) if c[0] == function]

    def removal_paths(self):
        return [c[1][0] for c in self.calls if c[0] in REMOVALS and c[1]]


def run_uninstaller(program, env, answers, cwd=None, while_completion_open=None):
    """Starts `program` through the runner with a display and the relay trace, and clicks
    the given buttons in turn. `while_completion_open` is called (its result kept) once
    the OK button of the completion box is shown, before it is clicked."""
    clear_pending_deletions(session)
    command = [WINE, tool("run_with_env.exe")]
    for name, value in env.items():
        command.append(name if value is None else f"{name}={value}")
    if cwd:
        command += ["--cwd", win(cwd)]
    command += ["--timeout-ms", "180000", "--", win(program)]
    seen = None
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, env=session.env(display=True, relay=True), stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL)
        try:
            for button in answers:
                if button == IDOK and while_completion_open:
                    wait_for_button(session, tool("find_button.exe"), CAPTION, IDOK)
                    seen = while_completion_open()
                click_button(session, tool("find_button.exe"), CAPTION, button)
            code = process.wait(timeout=180)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        err.seek(0)
        trace = err.read()
    return Run(code, trace, seen)


def extended(path):
    return "\\\\?\\" + win(path)


def nt(path):
    return "\\??\\" + win(path)


class UninstallerTest(unittest.TestCase):
    def assert_completed(self, run):
        self.assertEqual(run.code, 0)
        self.assertEqual(run.boxes, [(0, CONFIRMATION, CAPTION, 36), (0, COMPLETION, CAPTION, 64)])
        boxes = run.named("MessageBoxW")
        self.assertEqual([c[3] for _, c in boxes], [IDYES, IDOK])
        self.assertEqual(boxes[0][0], 0)
        self.assertEqual(boxes[1][0], len(run.calls) - 1)

    def assert_scheduled(self, run, own, install):
        moves = run.named("MoveFileExW")
        self.assertEqual([c[1] for _, c in moves], [[win(own)], [win(install)]])
        self.assertEqual([c[2] for _, c in moves], [[0, MOVEFILE_DELAY_UNTIL_REBOOT]] * 2)
        self.assertEqual(pending_deletions(session), [(nt(own), ""), (nt(install), "")])

    def test_answering_no_changes_nothing(self):
        case = Case("no")
        case.install_product()
        own = case.copy_uninstaller("Local", "Programs", "Copperfinch-ORCHARDLEXICA-Clean", OWN)
        before = snapshot(case.root)
        run = run_uninstaller(own, case.environment(), [IDNO])
        self.assertEqual(run.code, 0)
        self.assertEqual(run.boxes, [(0, CONFIRMATION, CAPTION, 36)])
        self.assertEqual([c[0] for c in run.calls], ["MessageBoxW"])
        self.assertEqual(run.calls[0][3], IDNO)
        self.assertEqual(snapshot(case.root), before)
        self.assertTrue(key_exists(KEY + "\\Details\\Deeper"))
        self.assertEqual(pending_deletions(session), [])

    def test_yes_removes_the_product_and_leaves_the_rest(self):
        case = Case("yes")
        case.install_product()
        # Names whose byte order differs from any case-blind order, a read-only folder and
        # a path far beyond MAX_PATH.
        for name in ("B-upper.txt", "_under.txt", "a-lower.txt"):
            write(os.path.join(case.install, name), name, read_only=name.startswith("a"))
        write(os.path.join(case.install, "locked", "inside.txt"), "inside", read_only=True)
        os.chmod(os.path.join(case.install, "locked"), 0o555)
        deep = os.path.join(case.install, "deep", *[f"a-rather-long-folder-name-{i:02}" for i in range(12)])
        write(os.path.join(deep, "far.txt"), "far")
        self.assertGreater(len(win(os.path.join(deep, "far.txt"))), 300)
        own = case.copy_uninstaller("Local", "Programs", "Copperfinch-ORCHARDLEXICA-Clean", OWN)
        own_text = read_text(own)
        state = snapshot(case.state)

        def removed_before_completion():
            return {"desktop": snapshot(case.desktop), "start menu": os.path.exists(case.start_menu),
                    "install": snapshot(case.install), "key": key_exists(KEY),
                    "pending": pending_deletions(session)}

        run = run_uninstaller(own, case.environment(), [IDYES, IDOK], while_completion_open=removed_before_completion)
        self.assert_completed(run)
        self.assertEqual(run.seen, {"desktop": ["other.txt=the user's own"], "start menu": False,
                                    "install": [OWN + "=" + own_text], "key": False,
                                    "pending": [(nt(own), ""), (nt(case.install), "")]})
        self.assertTrue(os.path.isdir(os.path.dirname(case.start_menu)))
        self.assertEqual(snapshot(case.state), state)
        self.assertTrue(key_exists(SIBLING_KEY))
        self.assert_scheduled(run, own, case.install)
        self.check_call_order(run, case, own)

        # A second run finds nothing left to remove and still reports completion.
        before = snapshot(case.root)
        again = run_uninstaller(own, case.environment(), [IDYES, IDOK])
        self.assert_completed(again)
        self.assertEqual(snapshot(case.root), before)
        self.assert_scheduled(again, own, case.install)

    def check_call_order(self, run, case, own):
        """The steps in their order, through the calls each one makes."""
        def first(prefix):
            return min(i for i, c in enumerate(run.calls) if c[0] in REMOVALS and c[1][0].startswith(prefix))

        def last(prefix):
            return max(i for i, c in enumerate(run.calls) if c[0] in REMOVALS and c[1][0].startswith(prefix))

        desktop, start_menu, install = extended(case.desktop_copy), extended(case.start_menu), extended(case.install)
        (registry, call), = run.named("RegDeleteTreeW")
        self.assertEqual((call[1], call[2]), ([UNINSTALL + "\\Copperfinch-ORCHARDLEXICA-Clean"], [HKEY_CURRENT_USER]))
        moves = [i for i, _ in run.named("MoveFileExW")]
        self.assertEqual(run.calls[1][:2], ("DeleteFileW", [desktop]))
        self.assertLess(last(desktop), first(start_menu))
        self.assertLess(last(start_menu), registry)
        self.assertLess(registry, first(install))
        self.assertLess(last(install), moves[0])
        # The read-only desktop copy: refused, made writable, deleted.
        desktop_calls = [(c[0], c[3]) for c in run.calls if c[1] and c[1][0] == desktop]
        self.assertEqual(desktop_calls, [("DeleteFileW", 0), ("SetFileAttributesW", 1), ("DeleteFileW", 1)])
        # Nothing but the three locations is ever touched, and the own file is spared.
        for path in run.removal_paths():
            self.assertTrue(path == desktop or path.startswith(start_menu) or path.startswith(install + "\\"), path)
        self.assertNotIn(extended(own), run.removal_paths())
        # The install directory's entries in ascending byte order of their names.
        entries = []
        for path in run.removal_paths():
            if path.startswith(install + "\\"):
                name = path[len(install) + 1:].split("\\")[0]
                if name not in entries:
                    entries.append(name)
        self.assertEqual(entries, ["B-upper.txt", "_under.txt", "a-lower.txt", "copperfinch-clean-launcher.exe", "deep",
                                   "locked", "web"])

    def test_a_copy_started_elsewhere_spares_nothing(self):
        case = Case("elsewhere")
        case.install_product()
        case.copy_uninstaller("Local", "Programs", "Copperfinch-ORCHARDLEXICA-Clean", OWN)
        running = case.copy_uninstaller("elsewhere", OWN)
        run = run_uninstaller(running, case.environment(), [IDYES, IDOK])
        self.assert_completed(run)
        self.assertEqual(snapshot(case.install), [])
        self.assertTrue(os.path.exists(running))
        self.assert_scheduled(run, running, case.install)

    def test_an_own_path_in_other_letter_case_is_not_spared(self):
        case = Case("letter-case")
        case.install_product()
        own = case.copy_uninstaller("Local", "Programs", "Copperfinch-ORCHARDLEXICA-Clean", OWN)
        # Wine finds the file whatever the case and reports the path as it was started.
        started_as = os.path.join(case.install, OWN.upper())
        run = run_uninstaller(started_as, case.environment(), [IDYES, IDOK])
        self.assert_completed(run)
        attempts = [c[3] for c in run.calls if c[0] == "DeleteFileW" and c[1] == [extended(own)]]
        self.assertEqual(attempts, [0])  # tried, and refused: the file is running
        self.assertEqual(snapshot(case.install), [OWN + "=" + read_text(own)])
        self.assert_scheduled(run, started_as, case.install)

    def test_a_file_held_open_by_another_program_stays(self):
        case = Case("held-open")
        case.install_product()
        held = os.path.join(case.install, "web", "held.dat")
        write(held, "in use")
        ready = os.path.join(case.root, "held.ready")
        result = session.run([WINE, tool("run_with_env.exe"), "--detach", "--", tool("hold_open.exe"), win(held),
                              win(ready)])
        holder = result.stdout.decode().strip()
        try:
            self.assertTrue(wait_for_file(ready), "the file was never held")
            running = case.copy_uninstaller("bin", OWN)
            run = run_uninstaller(running, case.environment(), [IDYES, IDOK])
            self.assert_completed(run)
            self.assertEqual(snapshot(case.install), ["web/", "web/held.dat=in use"])
            self.assertFalse(os.path.exists(case.start_menu))
            self.assertFalse(os.path.exists(case.desktop_copy))
            self.assert_scheduled(run, running, case.install)
        finally:
            session.run([WINE, tool("run_with_env.exe"), "--kill", holder])

    def test_an_install_directory_that_is_a_file_is_left_alone(self):
        case = Case("install-is-file")
        case.install_product(install_directory=False)
        write(case.install, "not a directory")
        running = case.copy_uninstaller("bin", OWN)
        run = run_uninstaller(running, case.environment(), [IDYES, IDOK])
        self.assert_completed(run)
        with open(case.install) as f:
            self.assertEqual(f.read(), "not a directory")
        self.assertFalse(os.path.exists(case.start_menu))
        self.assertFalse(os.path.exists(case.desktop_copy))
        self.assertNotIn(extended(case.install), run.removal_paths())

    def test_links_are_never_entered(self):
        case = Case("links")
        case.install_product()
        outside = os.path.join(case.root, "outside")
        write(os.path.join(outside, "kept.txt"), "kept")
        write(os.path.join(outside, "nested", "deeper.txt"), "deeper")
        os.symlink(outside, os.path.join(case.install, "link-out"))
        os.symlink(case.install, os.path.join(case.install, "web", "loop"))
        before = snapshot(outside)
        running = case.copy_uninstaller("bin", OWN)
        run = run_uninstaller(running, case.environment(), [IDYES, IDOK])
        self.assert_completed(run)
        self.assertEqual(snapshot(outside), before)
        self.assertEqual(len(before), 3)
        for link in ("link-out", "web\\loop"):
            inside = extended(case.install) + "\\" + link + "\\"
            self.assertFalse([p for p in run.removal_paths() if p.startswith(inside)], link)
        self.assertFalse(os.path.exists(os.path.join(case.install, "web", "index.html")))
        self.assertFalse(os.path.exists(os.path.join(case.install, "copperfinch-clean-launcher.exe")))

    def test_links_at_the_top_are_never_followed(self):
        """The three locations as Unix symlinks to folders with content of the user's. Wine 8
        shows such a link as a directory reparse point without a tag and cannot delete it.
        (A Unix symlink to a file it shows as a plain file, and DeleteFileW then deletes the
        target: the desktop copy as a link to a file is tested natively only.)"""
        case = Case("top-links")
        case.install_product(install_directory=False)
        make_writable(case.start_menu)
        shutil.rmtree(case.start_menu)
        os.remove(case.desktop_copy)
        kept = os.path.join(case.root, "kept")
        write(os.path.join(kept, "folder", "letter.txt"), "the user's letter")
        write(os.path.join(kept, "folder", "Copperfinch-ORCHARDLEXICA-Clean-State", "server-port.txt"), "18820")
        write(os.path.join(kept, "menu", "Copperfinch ORCHARDLEXICA.lnk"), "another menu")
        write(os.path.join(kept, "photos", "photo.jpg"), "a photo")
        os.makedirs(os.path.dirname(case.install))
        links = {case.install: "folder", case.start_menu: "menu", case.desktop_copy: "photos"}
        for link, target in links.items():
            os.symlink(os.path.join(kept, target), link)
        before = snapshot(kept)
        running = case.copy_uninstaller("bin", OWN)
        run = run_uninstaller(running, case.environment(), [IDYES, IDOK])
        self.assert_completed(run)
        self.assertEqual(snapshot(kept), before)
        self.assertEqual(len(before), 8)
        for link in links:
            inside = extended(link) + "\\"
            self.assertFalse([p for p in run.removal_paths() if p.startswith(inside)], link)
            self.assertTrue(not os.path.lexists(link) or os.path.islink(link), link)
        # The install directory is not listed: its link is left to the restart-time request.
        self.assertNotIn(extended(case.install), run.removal_paths())
        self.assertFalse(key_exists(KEY))
        self.assert_scheduled(run, running, case.install)

    def test_unusable_variables_never_reach_the_current_directory(self):
        case = Case("variables")
        case.install_product()
        current = os.path.join(case.root, "current")
        for decoy in ("Programs/Copperfinch-ORCHARDLEXICA-Clean/web/index.html", "Desktop/Copperfinch ORCHARDLEXICA.exe",
                      "Microsoft/Windows/Start Menu/Programs/Copperfinch ORCHARDLEXICA/x.lnk",
                      "rel/Desktop/Copperfinch ORCHARDLEXICA.exe"):
            write(os.path.join(current, decoy), "decoy")
        decoys = snapshot(current)
        before = snapshot(case.root)
        running = case.copy_uninstaller("bin", OWN)
        env = {"-LOCALAPPDATA": None, "APPDATA": "", "USERPROFILE": "rel"}
        run = run_uninstaller(running, env, [IDYES, IDOK], cwd=current)
        self.assert_completed(run)
        self.assertEqual(snapshot(current), decoys)
        self.assertEqual(run.removal_paths(), [])
        self.assertEqual(len(run.named("RegDeleteTreeW")), 1)
        self.assertEqual(pending_deletions(session), [(nt(running), "")])
        self.assertFalse(key_exists(KEY))
        after = snapshot(case.root)
        self.assertEqual([line for line in after if not line.startswith("bin")], before)


def wait_for_file(path, wait_seconds=60):
    deadline = time.monotonic() + wait_seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--uninstaller", required=True)
    parser.add_argument("--run-with-env", required=True)
    parser.add_argument("--find-button", required=True)
    parser.add_argument("--hold-open", required=True)
    parser.add_argument("--work", default=os.path.join(os.getcwd(), "wine-uninstaller-test"))
    args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
