#!/usr/bin/env python3
"""Large forms at the authentication gateway (run on request, not by the tests).

Starts the native launcher as a user does, in a private network namespace (as
root), where the account service cannot be reached, so the gateway reads and
checks the form, encodes the upstream body and answers 502 at once. Then posts a
dozen forms of 10 MiB made of about 1.4 million distinct tiny fields, one per
connection, and prints for each the launcher's processor time and wall time, and
the launcher's resident memory while idle: at the start (after a small form has
loaded the HTTPS client), after as many forms of one field of the same size
(what the body's size alone leaves behind: the C runtime's heap may keep large
request buffers), and after the forms of many fields.

Targets: under 0.2 s of processor time per form, and resident memory after the
forms within 4 MiB of what it was before them, and of what it was at the start. Exit status 1 when a target is missed,
77 when no namespace can be made.

    bench/form_bench.py --launcher PATH [--forms N]
"""
import argparse
import http.client
import itertools
import os
import shutil
import string
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from launcher_facts import rerun_in_private_network  # noqa: E402
from launcher_start import resident_kib  # noqa: E402
from load_harness import Launcher  # noqa: E402

FORM_BYTES = 10 * 1024 * 1024
CPU_TARGET_SECONDS = 0.2
MEMORY_TARGET_KIB = 4 * 1024
# Idle memory is read after this long, once the last reply's connection is gone.
SETTLE_SECONDS = 1.0


def tiny_fields_form():
    """Distinct names of up to four letters or digits, each with the value 1,
    the last value padded so the body is exactly FORM_BYTES long."""
    alphabet = string.ascii_lowercase + string.digits
    pieces, size = [], 0
    for length in itertools.count(1):
        for letters in itertools.product(alphabet, repeat=length):
            piece = "".join(letters) + "=1"
            if size + len(piece) + 1 > FORM_BYTES - 16:
                body = "&".join(pieces) + "&z=" + "1" * (FORM_BYTES - size - 2)
                return body.encode(), len(pieces) + 1
            pieces.append(piece)
            size += len(piece) + 1


def cpu_seconds(pid):
    """User and system time the process has used, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / tick, int(fields[12]) / tick


def post_form(port, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request("POST", "/auth-gateway.php?action=login", body,
                       {"Content-Type": "application/x-www-form-urlencoded"})
    reply = connection.getresponse()
    text = reply.read()
    connection.close()
    return reply.status, text


def measure(port, pid, body, forms):
    """Per form: status, body, user and system seconds, wall seconds."""
    rows = []
    for _ in range(forms):
        (user, system), started = cpu_seconds(pid), time.perf_counter()
        status, text = post_form(port, body)
        user_after, system_after = cpu_seconds(pid)
        rows.append((status, text, user_after - user, system_after - system, time.perf_counter() - started))
    return rows


def idle_growth(port, pid, body, forms):
    """Idle resident memory before and after `forms` posts of `body`, and the rows."""
    time.sleep(SETTLE_SECONDS)
    before = resident_kib(pid)
    rows = measure(port, pid, body, forms)
    time.sleep(SETTLE_SECONDS)
    return before, resident_kib(pid), rows


def run(launcher_path, forms):
    body, fields = tiny_fields_form()
    print(f"form: {len(body)} bytes, {fields} fields")
    launcher = Launcher(launcher_path, 1024)
    try:
        port = launcher.start()
        pid = launcher.process.pid
        post_form(port, b"user=warm&password=up")
        # The same size in one field first: what the body's size alone leaves
        # behind, so that what the fields add shows apart from it.
        one_field = b"z=" + b"1" * (len(body) - 2)
        start, one_after, _ = idle_growth(port, pid, one_field, forms)
        before, after, rows = idle_growth(port, pid, body, forms)
    finally:
        launcher.stop()
        shutil.rmtree(launcher.local, ignore_errors=True)
    for i, (status, text, user, system, wall) in enumerate(rows, 1):
        print(f"form {i:2}: status {status} {text!r}, cpu {user + system:.2f} s (user {user:.2f} s, "
              f"system {system:.2f} s), wall {wall:.3f} s")
    worst = max(row[2] + row[3] for row in rows)
    print(f"idle RSS at the start {start} KiB; after {forms} forms of one field of the same size {one_after} KiB "
          f"({one_after - start:+d} KiB)")
    print(f"idle RSS before the tiny-field forms {before} KiB, after {after} KiB ({after - before:+d} KiB); "
          f"from the start {after - start:+d} KiB")
    problems = []
    if any(row[0] != 502 or row[1] != b"internet_required\n" for row in rows):
        problems.append("a form was not read whole and passed on (expected 502 internet_required)")
    if worst >= CPU_TARGET_SECONDS:
        problems.append(f"worst form took {worst:.3f} s of processor time, target {CPU_TARGET_SECONDS} s")
    if after - before > MEMORY_TARGET_KIB:
        problems.append(f"the fields' forms left {after - before} KiB, target {MEMORY_TARGET_KIB} KiB")
    if after - start > MEMORY_TARGET_KIB:
        problems.append(f"idle memory grew by {after - start} KiB in all, target {MEMORY_TARGET_KIB} KiB")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--forms", type=int, default=12)
    options = parser.parse_args()
    if os.environ.get("COPPERFINCH_NETNS") != "1":
        if os.geteuid() != 0:
            print("needs root for a private network namespace; skipped")
            sys.exit(77)
        sys.stdout.flush()
        sys.exit(rerun_in_private_network())
    problems = run(os.path.abspath(options.launcher), options.forms)
    if problems:
        print("MISSED:\n  " + "\n  ".join(problems))
        sys.exit(1)


if __name__ == "__main__":
    main()
