#!/usr/bin/env python3
"""The relay's cases on a busy computer, against one fresh launcher.

Run by busy_machine_test.sh inside the relay tests' namespace; not meant to run
alone. Usage: busy_checks.py GROUP... with the environment telling the rest:
  GATEWAY_PORT      the launcher's port
  LAUNCHER_PID      the native launcher's process (0 under Wine)
  WINE_PREFIX_USED  under Wine, the prefix whose processes are the launcher's side
  BUSY_CPUS         the shared processors, as taskset writes them
  BUSY_PIDS         the busy programs' processes
  PROMPT_SECONDS    how long a case may take to answer
  CASES_FILE        where each case's verdict is appended ("ok NAME" or "FAIL NAME")

A case passes when its answer is the one an idle machine gives and it comes
within PROMPT_SECONDS. When it is late the answer is still awaited, up to the
launcher's own limit for that route and a little more, so the verdict tells
what came and when.
"""
import hashlib
import http.client
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_processes import processes_of_prefix  # noqa: E402

GATEWAY = int(os.environ.get("GATEWAY_PORT", "0"))
LAUNCHER_PID = int(os.environ.get("LAUNCHER_PID", "0"))
WINE_PREFIX = os.environ.get("WINE_PREFIX_USED", "")
BUSY_PIDS = [int(pid) for pid in os.environ.get("BUSY_PIDS", "").split()]
PROMPT_SECONDS = float(os.environ.get("PROMPT_SECONDS", "2"))
CASES_FILE = os.environ.get("CASES_FILE", "")
FORM = "application/x-www-form-urlencoded"
# The launcher's own limits: the internet check's probe and a relayed exchange.
PROBE_LIMIT = 8
GATEWAY_LIMIT = 25
# How much longer than its limit a late answer is awaited.
WAIT_BEYOND_LIMIT = 2
TICKS = os.sysconf("SC_CLK_TCK")
RESULTS = {"passed": 0, "failed": 0}


def cpu_set(text):
    """The processors of a list as taskset and /proc write it: "2,3", "0-3,8"."""
    cpus = set()
    for part in text.strip().split(","):
        if not part:
            continue
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


BUSY_CPUS = cpu_set(os.environ.get("BUSY_CPUS", ""))


def check(name, condition, detail=""):
    if condition:
        RESULTS["passed"] += 1
        print(f"ok   {name} {detail}".rstrip())
    else:
        RESULTS["failed"] += 1
        print(f"FAIL {name} {detail}".rstrip())
    return condition


# Processes and threads, as /proc shows them.

def stat_fields(path):
    """The fields of a stat file after the command name (field 3 is [0])."""
    with open(path) as stat:
        return stat.read().rsplit(")", 1)[1].split()


def cpu_seconds(pid, task=None):
    fields = stat_fields(f"/proc/{pid}/task/{task}/stat" if task else f"/proc/{pid}/stat")
    return (int(fields[11]) + int(fields[12])) / TICKS


def niceness(pid, task=None):
    return int(stat_fields(f"/proc/{pid}/task/{task}/stat" if task else f"/proc/{pid}/stat")[16])


def allowed_cpus(pid, task):
    """The processors a thread may run on; None once it has ended."""
    try:
        with open(f"/proc/{pid}/task/{task}/status") as status:
            for line in status:
                if line.startswith("Cpus_allowed_list:"):
                    return cpu_set(line.split(":", 1)[1])
    except OSError:
        pass
    return None


def tasks(pid):
    try:
        return sorted(int(task) for task in os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return []


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def started_at(pid):
    return int(stat_fields(f"/proc/{pid}/stat")[19])


def wine_processes():
    """Every process of the run's Wine prefix: the wineserver, Wine's own
    services, the starter and the launchers."""
    return processes_of_prefix(WINE_PREFIX)


def first_argument(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return ""


def launcher_process():
    """The launcher's own process: natively the one started, under Wine the
    newest process of the prefix that runs the launcher's program."""
    if not WINE_PREFIX:
        return LAUNCHER_PID
    launchers = [pid for pid in wine_processes()
                 if first_argument(pid).lower().endswith("copperfinch-clean-launcher.exe")]
    return max(launchers, key=started_at) if launchers else 0


def transport_loaded(pid):
    """Whether the process has libcurl mapped (the native HTTPS transport)."""
    try:
        with open(f"/proc/{pid}/maps") as maps:
            return any("libcurl" in line for line in maps)
    except OSError:
        return False


# The busy programs.

def busy_seconds():
    return sum(cpu_seconds(pid) for pid in BUSY_PIDS if os.path.exists(f"/proc/{pid}"))


def group_busy_programs_running():
    if not BUSY_PIDS:
        print("no busy programs: the cases run on idle processors")
        return
    check("the busy programs run on the shared processors only",
          all(tasks(pid) and allowed_cpus(pid, pid) == BUSY_CPUS for pid in BUSY_PIDS),
          [(pid, sorted(allowed_cpus(pid, pid) or ())) for pid in BUSY_PIDS])
    before = {pid: cpu_seconds(pid) for pid in BUSY_PIDS}
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and not all(cpu_seconds(pid) > before[pid] for pid in BUSY_PIDS):
        time.sleep(0.05)
    check("each busy program keeps a processor busy", all(cpu_seconds(pid) > before[pid] for pid in BUSY_PIDS),
          {pid: cpu_seconds(pid) - before[pid] for pid in BUSY_PIDS})


# Measured from the start of this run's groups, for group_busy_throughout.
START = {"wall": time.monotonic(), "busy": 0.0}


def group_busy_throughout():
    """The shared processors stayed busy while the cases ran."""
    if not BUSY_PIDS:
        return
    wall = time.monotonic() - START["wall"]
    took = busy_seconds() - START["busy"]
    available = wall * min(len(BUSY_PIDS), len(BUSY_CPUS))
    alive = all(os.path.exists(f"/proc/{pid}") for pid in BUSY_PIDS)
    check("the busy programs ran through every case", alive, BUSY_PIDS)
    # A third: the launcher, the service's stand-ins and the test's own client may
    # share these processors too (on a two-processor machine they all do), and
    # the scheduler gives each thread its share.
    check("they kept the shared processors at least a third busy", took >= available / 3,
          f"{took:.1f} of {available:.1f} processor-seconds")


def group_pinning():
    """The launcher (under Wine every process of the prefix) runs on the shared
    processors only, at the priority the busy programs have."""
    processes = wine_processes() if WINE_PREFIX else [LAUNCHER_PID]
    launcher = launcher_process()
    wrong = {}
    for pid in processes:
        for task in tasks(pid):
            cpus = allowed_cpus(pid, task)
            if cpus is not None and cpus != BUSY_CPUS:
                wrong[f"{command_name(pid)}/{task}"] = sorted(cpus)
    names = sorted({command_name(pid) for pid in processes})
    check("the launcher's side runs on the shared processors only",
          launcher and tasks(launcher) and not wrong, f"processes {names}; elsewhere: {wrong}")
    if WINE_PREFIX:
        check("the wineserver is among them", any(command_name(pid).startswith("wineserver") for pid in processes),
              names)
    if BUSY_PIDS and launcher:
        busy = {niceness(pid) for pid in BUSY_PIDS}
        check("the busy programs have the launcher's own priority", busy == {niceness(launcher)},
              f"busy programs at nice {sorted(busy)}, the launcher at {niceness(launcher)}")
    if not WINE_PREFIX and launcher:
        print(f"the HTTPS transport (libcurl) is {'already' if transport_loaded(launcher) else 'not yet'} loaded")
    START["wall"] = time.monotonic()
    START["busy"] = busy_seconds()


def threads_by_priority():
    """What the launcher's threads have used, by nice value: a lowered thread
    that starves shows here."""
    pid = launcher_process()
    table = {}
    for task in tasks(pid):
        try:
            count, seconds = table.get(niceness(pid, task), (0, 0.0))
            table[niceness(pid, task)] = (count + 1, seconds + cpu_seconds(pid, task))
        except OSError:
            pass
    return ", ".join(f"nice {nice}: {count} thread(s), {seconds:.2f} s" for nice, (count, seconds) in sorted(table.items()))


# The cases.

def timed_request(method, path, body, headers, seconds):
    """(seconds taken, status, body); no answer in time or a broken connection
    gives status 0 and the error."""
    started = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", GATEWAY, timeout=seconds)
    try:
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        status, data = response.status, response.read()
    except (OSError, http.client.HTTPException) as error:
        status, data = 0, repr(error).encode()
    finally:
        connection.close()
    return time.monotonic() - started, status, data


def verdict(name, elapsed, answered_right, what):
    late = elapsed > PROMPT_SECONDS
    passed = check(name, answered_right and not late,
                   f"{what} after {elapsed:.2f} s" + (f" (more than {PROMPT_SECONDS:g} s)" if late else ""))
    if CASES_FILE:
        with open(CASES_FILE, "a") as cases:
            cases.write(f"{'ok' if passed else 'FAIL'} {name} {elapsed:.3f}\n")
    if not passed:
        print(f"     launcher threads: {threads_by_priority()}")


def internet_check(name, method):
    body = b"probe=1" if method == "POST" else None
    headers = {"Content-Type": FORM} if body else {}
    elapsed, status, data = timed_request(method, "/__internet_check", body, headers, PROBE_LIMIT + WAIT_BEYOND_LIMIT)
    verdict(name, elapsed, status == 200 and data == b"online", f"{status} {data[:80]!r}")


def login(name, body, expected_body):
    """A login whose form the echo service must have received as the relay
    sorts it; the echo gives a large body's length and digest only."""
    elapsed, status, data = timed_request("POST", "/auth-gateway.php?action=login", body.encode(),
                                          {"Content-Type": FORM}, GATEWAY_LIMIT + WAIT_BEYOND_LIMIT)
    try:
        echo = json.loads(data) if status == 200 else {}
    except ValueError:
        echo = {}
    received = (echo.get("method") == "POST" and echo.get("path") == "/user_login.php"
                and echo.get("body_length") == len(expected_body)
                and echo.get("body_sha256") == hashlib.sha256(expected_body.encode()).hexdigest())
    verdict(name, elapsed, received, f"{status} {data[:80]!r}" if not received else
            f"{status}, the echo service got the {len(expected_body)} bytes")


def group_case_first_check():
    internet_check("first relayed request of a fresh launcher: internet check (GET)", "GET")


def group_case_first_login():
    login("first relayed request of a fresh launcher: login", "user=ada&password=secret42",
          "password=secret42&user=ada")


def group_case_login():
    login("login", "user=ada&password=secret42", "password=secret42&user=ada")


def group_case_form_64k():
    # One field, digits throughout: the relay's encoding of it is the form itself.
    body = "a=" + ("0123456789" * 6554)[:65536 - 2]
    login("login with a form of exactly 64 KiB", body, body)


def group_case_form_256k():
    # Fields already in name order with plain values: sorted and encoded again
    # by the relay, the form comes out unchanged. Such a body is also read in
    # several pieces.
    body = "&".join(f"f{number:06d}=v{number:06d}" for number in range(16385))
    assert len(body) > 256 * 1024
    login(f"login with a form of {len(body)} bytes in 16,385 fields", body, body)


def group_case_check_by_post():
    internet_check("internet check (POST)", "POST")


def main():
    for group in sys.argv[1:]:
        globals()["group_" + group]()
    print(f"{RESULTS['passed']} passed, {RESULTS['failed']} failed")
    sys.exit(1 if RESULTS["failed"] else 0)


if __name__ == "__main__":
    main()
