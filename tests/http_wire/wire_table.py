"""The local server's HTTP/1.1 layer seen byte for byte: a table of raw requests,
each with the answer a careful server gives beside it, and the check that runs
one of them on a fresh connection.

After the answers a case expects, the check sends one more request, a health GET
with "Connection: close", and reads to the end of the connection. What comes
back must be exactly that request's answer (the connection was kept) or nothing
(the server closed it): never a reply to bytes that were hidden in a body, and
never the file /smuggled.txt, which only the hidden requests ask for."""
import calendar
import dataclasses
import email.utils
import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from launcher_facts import TOKEN  # noqa: E402

INDEX = b"<!doctype html><title>wire</title>\n"
SMUGGLED_BODY = b"SMUGGLED: this file is only asked for by hidden requests\n"
HOST = b"Host: 127.0.0.1\r\n"
HEALTH = b"GET /__copperfinch_health HTTP/1.1\r\n" + HOST + b"\r\n"
# A request hidden in a body; a server that answers it has split the stream
# where the sender did not.
SMUGGLED = b"GET /smuggled.txt HTTP/1.1\r\n" + HOST + b"\r\n"
FOLLOW_UP = b"GET /__copperfinch_health HTTP/1.1\r\n" + HOST + b"Connection: close\r\n\r\n"


def install_web_root(web):
    """The files every case may name, in an empty web root."""
    os.makedirs(os.path.join(web, "data"), exist_ok=True)
    with open(os.path.join(web, "index.html"), "wb") as f:
        f.write(INDEX)
    with open(os.path.join(web, "smuggled.txt"), "wb") as f:
        f.write(SMUGGLED_BODY)
    with open(os.path.join(web, "data", "wordmap.json"), "wb") as f:
        f.write(b'{"wire": 1}\n')


@dataclasses.dataclass(frozen=True)
class Outcome:
    # (status, exact body or None) of each answer, in order.
    answers: tuple
    # True: the connection carries the follow-up; False: the server closes it.
    kept: bool


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    sent: bytes
    outcomes: tuple  # each Outcome is a careful answer; the rule that allows it is in `why`
    why: str
    fault: str = ""  # what the server does today where that differs; the test is then expected to fail
    platforms: tuple = ("posix", "windows")


def served(*answers, kept=True):
    return Outcome(tuple(answers), kept)


def refused(status=400, kept=False):
    return Outcome(((status, None),), kept)


OK_INDEX = (200, INDEX)
OK_HEALTH = (200, TOKEN.encode())


def post(headers, body=b"", target=b"/index.php", version=b"HTTP/1.1"):
    return b"POST " + target + b" " + version + b"\r\n" + HOST + headers + b"\r\n" + body


def get(target, headers=b"", version=b"HTTP/1.1", host=HOST):
    return b"GET " + target + b" " + version + b"\r\n" + host + headers + b"\r\n"


def not_chunked_last(coding):
    # RFC 9112 6.3: a request whose last transfer coding is not chunked has no
    # length a server can know: 400, then close.
    return Case(f"te_{coding.decode().replace(', ', '_then_')}",
                post(b"Transfer-Encoding: " + coding + b"\r\n", SMUGGLED),
                (refused(400),), "RFC 9112 6.3: final coding not chunked in a request is 400 and close")


def big_header():
    fields = b"".join(b"X-Filler-%d: %s\r\n" % (i, b"f" * 1000) for i in range(1100))
    return b"GET / HTTP/1.1\r\n" + HOST + fields + b"\r\n"


CASES = (
    # --- Message framing (RFC 9112 6) ---
    Case("content_length_and_chunked",
         post(b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", b"0\r\n\r\n" + SMUGGLED),
         (refused(400), served(OK_INDEX, kept=False)),
         "RFC 9112 6.1: may reject, or read by Transfer-Encoding alone; must close after answering"),
    Case("chunked_and_content_length",
         post(b"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", b"0\r\n\r\n" + SMUGGLED),
         (refused(400), served(OK_INDEX, kept=False)), "RFC 9112 6.1, fields in the other order"),
    Case("two_different_content_lengths",
         post(b"Content-Length: 4\r\nContent-Length: 5\r\n", b"abcde" + SMUGGLED),
         (refused(400),), "RFC 9112 6.3 (5): invalid Content-Length is 400 and close"),
    Case("two_equal_content_lengths",
         post(b"Content-Length: 5\r\nContent-Length: 5\r\n", b"hello" + HEALTH),
         (refused(400), served(OK_INDEX, OK_HEALTH)),
         "RFC 9110 8.6: reject, or take the one value; the bytes after the body are the next request"),
    Case("content_length_list_of_equal_values",
         post(b"Content-Length: 5, 5\r\n", b"hello" + HEALTH),
         (refused(400), served(OK_INDEX, OK_HEALTH)), "RFC 9110 8.6, as one field line"),
    Case("content_length_with_plus", post(b"Content-Length: +5\r\n", b"hello" + SMUGGLED),
         (refused(400),), "RFC 9110 8.6: Content-Length = 1*DIGIT"),
    Case("content_length_negative", post(b"Content-Length: -1\r\n", SMUGGLED),
         (refused(400),), "RFC 9110 8.6: Content-Length = 1*DIGIT"),
    Case("chunked_body_read_by_handler",
         post(b"Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n",
              b"3\r\na=1\r\n0\r\n\r\n" + HEALTH, target=b"/auth-gateway.php?action=login"),
         (served((502, b"internet_required\n"), OK_HEALTH), served((502, b"internet_required\n"), kept=False)),
         "a chunked form is read to its last chunk; no network here, so the gateway answers 502",
         platforms=("posix",)),
    Case("chunked_body_left_unread",
         post(b"Transfer-Encoding: chunked\r\n", b"3\r\nabc\r\n0\r\n\r\n" + HEALTH),
         (served(OK_INDEX, OK_HEALTH), served(OK_INDEX, kept=False)),
         "a body the handler ignores is skipped to its end, or the connection closed"),
    Case("body_before_pipelined_request", post(b"Content-Length: 5\r\n", b"hello" + HEALTH),
         (served(OK_INDEX, OK_HEALTH),), "a short unread body is skipped and the next request answered"),
    Case("chunked_in_http_1_0",
         post(b"Transfer-Encoding: chunked\r\n", b"0\r\n\r\n" + SMUGGLED, target=b"/", version=b"HTTP/1.0"),
         (refused(400), served(OK_INDEX, kept=False)),
         "RFC 9112 6.1: Transfer-Encoding in HTTP/1.0 is faulty framing; close after answering"),
    Case("te_gzip_then_chunked", post(b"Transfer-Encoding: gzip, chunked\r\n", b"0\r\n\r\n" + SMUGGLED),
         (refused(400), refused(501), served(OK_INDEX, kept=False)),
         "RFC 9112 6.1: an unknown coding should be 501; answering without the body and closing is safe"),
    not_chunked_last(b"gzip"),
    not_chunked_last(b"identity"),
    not_chunked_last(b"chunked, gzip"),
    not_chunked_last(b"xchunked"),
    Case("te_chunked_twice", post(b"Transfer-Encoding: chunked, chunked\r\n", b"0\r\n\r\n" + SMUGGLED),
         (refused(400),), "RFC 9112 6.1: chunked must not be applied twice; the framing is invalid"),
    Case("te_gzip_with_content_length",
         post(b"Transfer-Encoding: gzip\r\nContent-Length: %d\r\n" % len(SMUGGLED), SMUGGLED),
         (refused(400),), "RFC 9112 6.3 (3, 4): Transfer-Encoding overrides Content-Length; not chunked: 400"),

    # --- Field syntax (RFC 9112 2.2, 5) ---
    Case("obsolete_line_folding", get(b"/index.php", b"X-Note: first\r\n second\r\n"),
         (refused(400), served(OK_INDEX)),
         "RFC 9112 5.2: reject with 400, or replace the fold by spaces (the server does the latter)"),
    Case("folded_content_length", post(b"Content-Length:\r\n 5\r\n", b"hello" + HEALTH),
         (refused(400), served(OK_INDEX, OK_HEALTH)),
         "RFC 9112 5.2: if a fold is unfolded, the length it carries frames the body"),
    Case("bare_cr_in_field", get(b"/index.php", b"X-Note: a\rb\r\n"), (refused(400),),
         "RFC 9112 2.2: a bare CR is invalid (or replaced by SP); refusing is the careful choice"),
    Case("bare_lf_line_ends", b"GET /index.php HTTP/1.1\nHost: 127.0.0.1\n\n", (refused(400),),
         "RFC 9112 2.2 lets a recipient take a lone LF; refusing keeps one reading of line ends"),
    Case("nul_in_field", get(b"/index.php", b"X-Note: a\0b\r\n"), (refused(400),),
         "RFC 9110 5.5: NUL is never field content"),
    Case("space_before_colon", post(b"Content-Length : 5\r\n", b"hello" + SMUGGLED), (refused(400),),
         "RFC 9112 5.1: white space between name and colon must be rejected with 400"),
    Case("white_space_before_first_field", b"GET / HTTP/1.1\r\n " + HOST + b"\r\n", (refused(400),),
         "RFC 9112 2.2: reject, or drop the white-spaced line"),
    Case("http_2_request_line", get(b"/", version=b"HTTP/2.0"), (refused(400), refused(505)),
         "RFC 9112 2.3: not an HTTP/1.x request line"),
    Case("empty_line_before_request", b"\r\n" + HEALTH, (served(OK_HEALTH),),
         "RFC 9112 2.2: a server should ignore at least one empty line before a request line"),

    # --- Sizes (RFC 9112 3, RFC 6585 5) ---
    Case("header_over_1_mib", big_header(), (refused(431),), "RFC 6585 5: header fields too large"),
    Case("field_over_64_kib", get(b"/", b"X-Long: " + b"l" * 70000 + b"\r\n"), (refused(431),),
         "RFC 6585 5: one field too large"),
    Case("target_over_64_kib", get(b"/" + b"t" * 70000), (refused(414),),
         "RFC 9112 3: a target longer than the server parses must be answered 414"),
    Case("target_of_8000_octets", get(b"/__copperfinch_health?" + b"q" * 8000), (served(OK_HEALTH),),
         "RFC 9112 3: request lines of at least 8000 octets should be read"),

    # --- Connections ---
    Case("connection_close_then_pipelined", get(b"/__copperfinch_health", b"Connection: close\r\n") + SMUGGLED,
         (served(OK_HEALTH, kept=False),), "RFC 9112 9.6: nothing after a request with close is answered"),

    # --- Host (RFC 9112 3.2, RFC 9110 7.4) ---
    Case("http_1_0_without_host", b"GET /__copperfinch_health HTTP/1.0\r\n\r\n", (served(OK_HEALTH, kept=False),),
         "RFC 9112 3.2 asks Host of HTTP/1.1 only; HTTP/1.0 is not kept alive"),
    Case("http_1_1_without_host", b"GET /__copperfinch_health HTTP/1.1\r\n\r\n",
         (refused(400), refused(400, kept=True)), "RFC 9112 3.2: a server must answer 400"),
    Case("two_host_fields", get(b"/__copperfinch_health", b"Host: evil.example\r\n"),
         (refused(400), refused(400, kept=True)), "RFC 9112 3.2: more than one Host field line is 400"),
    Case("two_equal_host_fields", get(b"/__copperfinch_health", HOST),
         (refused(400), refused(400, kept=True)), "RFC 9112 3.2: more than one Host field line is 400"),
    Case("host_not_allowed", get(b"/__copperfinch_health", host=b"Host: evil.example\r\n"),
         (served((421, b"misdirected_request\n")),), "RFC 9110 15.5.20: not an authority of this server"),
    Case("host_with_user_info", get(b"/__copperfinch_health", host=b"Host: evil@127.0.0.1\r\n"),
         (refused(400), refused(400, kept=True), served((421, b"misdirected_request\n"))),
         "RFC 9112 3.2: an invalid Host value is 400; refusing it as misdirected is as safe"),
    Case("absolute_target_of_other_host", get(b"http://evil.example/__copperfinch_health"),
         (served((421, b"misdirected_request\n")),), "RFC 9112 3.2.2: the target's authority wins over Host"),
    Case("host_with_port", get(b"/__copperfinch_health", host=b"Host: localhost:18820\r\n"),
         (served(OK_HEALTH),), "the allow-list names hosts; any port is ours"),

    # --- Paths the file system must not take as plain names ---
    *(Case(f"device_{name}", get(target), (served((500, b"500 Internal Server Error\n")),),
           "a Windows device name or a name the file system cannot take is refused with 500")
      for name, target in (("con", b"/CON"), ("nul_txt", b"/nul.txt"), ("com1_log", b"/data/com1.log"),
                           ("lpt_superscript", b"/LPT%C2%B9"), ("conin", b"/conin$"), ("aux_space", b"/AUX%20"),
                           ("encoded_backslash", b"/..%5c..%5cindex.html"), ("encoded_colon", b"/index.html%3a"),
                           ("encoded_nul", b"/index.html%00"))),
    Case("encoded_parent_elements", get(b"/%2e%2e/%2e%2e/smuggled.txt"),
         (served((301, None)),), "resolved below the root: redirected to /smuggled.txt, never above the root"),
)


def dot_space_cases(platform):
    """Names with a trailing dot or space. Windows drops those from a path, so the
    same file answers; elsewhere they are other names that do not exist."""
    answer = OK_INDEX if platform == "windows" else (404, b"404 page not found\n")
    wordmap = (200, b'{"wire": 1}\n') if platform == "windows" else (404, b"404 page not found\n")
    return tuple(Case(name, get(target), (served(expected),), "Win32 path rules", platforms=(platform,))
                 for name, target, expected in (("trailing_dot", b"/index.html.", answer),
                                                ("trailing_space", b"/index.html%20", answer),
                                                ("trailing_dots_and_spaces", b"/data/wordmap.json.%20.", wordmap)))


@dataclasses.dataclass
class Answer:
    status: int
    headers: list
    body: bytes
    raw: bytes

    def stable(self):
        """The raw bytes with the date masked: two answers a second apart are the same answer."""
        return re.sub(rb"\r\nDate: [^\r]*\r\n", b"\r\nDate: (masked)\r\n", self.raw)


# How far a reply's "Date" may lie from this process's clock: the launcher runs on
# the same machine, but an answer may wait in the socket for a while.
DATE_SLACK_SECONDS = 5


def check_head_form(status_line, headers):
    """Every reply names its status in "HTTP/1.1 <code> <reason>" form, the reason
    empty for a code without a standard one (never a placeholder of a library's),
    and carries one "Date" in IMF-fixdate form (RFC 9110, section 6.6.1) near now."""
    if not re.fullmatch(rb"HTTP/1\.1 [1-5][0-9][0-9] [A-Za-z -]*", status_line):
        raise AssertionError(f"not an HTTP/1.1 status line with a plain reason: {status_line!r}")
    dates = [v.decode("latin-1") for k, v in headers if k.lower() == b"date"]
    if len(dates) != 1:
        raise AssertionError(f"one Date header expected, found {dates!r}")
    try:
        seconds = calendar.timegm(time.strptime(dates[0], "%a, %d %b %Y %H:%M:%S GMT"))
    except ValueError:
        raise AssertionError(f"Date is not an IMF-fixdate: {dates[0]!r}") from None
    if email.utils.formatdate(seconds, usegmt=True) != dates[0]:
        raise AssertionError(f"Date is not the IMF-fixdate of its own time: {dates[0]!r}")
    if abs(seconds - time.time()) > DATE_SLACK_SECONDS:
        raise AssertionError(f"Date {dates[0]!r} is more than {DATE_SLACK_SECONDS} s from now")


class Wire:
    """One raw connection; every read is bounded by `timeout` seconds."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = b""
        self.ended = False

    def close(self):
        self.sock.close()

    def send(self, data):
        """False when the server has already closed its side for good."""
        try:
            self.sock.sendall(data)
            return True
        except (BrokenPipeError, ConnectionResetError):
            return False

    def _fill(self):
        if self.ended:
            return False
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        except socket.timeout:
            raise AssertionError(f"no answer and no close within {self.sock.gettimeout()} s; "
                                 f"pending {self.pending[:200]!r}")
        if not chunk:
            self.ended = True
            return False
        self.pending += chunk
        return True

    def read_answer(self, head=False):
        """The next answer, or None at the end of the connection."""
        while b"\r\n\r\n" not in self.pending:
            if not self._fill():
                if self.pending:
                    raise AssertionError(f"connection ended inside an answer: {self.pending[:300]!r}")
                return None
        head_bytes, _, rest = self.pending.partition(b"\r\n\r\n")
        lines = head_bytes.split(b"\r\n")
        parts = lines[0].split(b" ", 2)
        if len(parts) < 2 or parts[0] != b"HTTP/1.1":
            raise AssertionError(f"not an HTTP/1.1 status line: {lines[0]!r}")
        headers = [tuple(x.strip() for x in line.split(b":", 1)) for line in lines[1:]]
        check_head_form(lines[0], headers)
        lengths = [v for k, v in headers if k.lower() == b"content-length"]
        if any(k.lower() == b"transfer-encoding" for k, _ in headers):
            raise AssertionError("a reply of this server never needs chunked framing")
        status = int(parts[1])
        length = 0 if head or status in (204, 304) or not lengths else int(lengths[0])
        while len(rest) < length:
            self.pending = head_bytes + b"\r\n\r\n" + rest
            if not self._fill():
                raise AssertionError("connection ended inside a body")
            rest = self.pending.partition(b"\r\n\r\n")[2]
        body, self.pending = rest[:length], rest[length:]
        return Answer(status, headers, body, head_bytes + b"\r\n\r\n" + body)

    def read_to_end(self):
        answers = []
        while True:
            answer = self.read_answer()
            if answer is None:
                return answers
            answers.append(answer)


def describe(answers):
    return [(a.status, a.body[:60]) for a in answers]


def run_case(test, port, case):
    """Sends the case's bytes, then the follow-up, and checks the whole
    conversation against the case's outcomes: first that nothing hidden in a
    body was answered, then the answers themselves."""
    wire = Wire(port)
    try:
        wire.send(case.sent)
        heard = [wire.read_answer()]
        test.assertIsNotNone(heard[0], f"{case.name}: closed without an answer")
        candidates = [o for o in case.outcomes if o.answers[0][0] == heard[0].status]
        for _ in range(max([len(o.answers) for o in candidates] or [1]) - 1):
            answer = wire.read_answer()
            if answer is None:
                break
            heard.append(answer)
        wire.send(FOLLOW_UP)
        heard += wire.read_to_end()
    finally:
        wire.close()
    if any(SMUGGLED_BODY in a.body for a in heard):
        test.fail(f"{case.name}: a request hidden in the body was answered: {describe(heard)}")
    for outcome in candidates:
        expected = list(outcome.answers) + ([OK_HEALTH] if outcome.kept else [])
        if len(heard) == len(expected) and all(
                a.status == s and (b is None or a.body == b) for a, (s, b) in zip(heard, expected)):
            return
    test.fail(f"{case.name}: heard {describe(heard)}; careful answers: "
              f"{[(o.answers, 'kept' if o.kept else 'closed') for o in case.outcomes]} ({case.why})")


def table_tests(platform, port_of, module):
    """A TestCase class with one test per case of `platform`, belonging to
    `module` (whose setUpModule starts the launcher); `port_of(test)` gives the
    serving launcher's port. Cases with a known fault are expected to fail until
    the HTTP layer is mended."""
    methods = {"__module__": module}
    for case in CASES + dot_space_cases(platform):
        if platform not in case.platforms:
            continue

        def test(self, case=case):
            run_case(self, port_of(self), case)
        test.__doc__ = f"{case.name}: {case.why}" + (f" [known fault: {case.fault}]" if case.fault else "")
        # COPPERFINCH_WIRE_STRICT=1 shows how the known faults fail today.
        lenient = case.fault and os.environ.get("COPPERFINCH_WIRE_STRICT") != "1"
        methods["test_" + case.name] = unittest.expectedFailure(test) if lenient else test
    return type("WireTable", (unittest.TestCase,), methods)


def pipelined_requests():
    """Three requests and their single answers, HEAD last."""
    return (HEALTH, get(b"/index.php"), b"HEAD / HTTP/1.1\r\n" + HOST + b"\r\n")


def check_pipelining(test, port):
    """Two and three requests in one write are answered in order, and each answer
    is byte for byte the one the request gets alone on a connection (but for the
    date, which may have moved on to the next second)."""
    alone = []
    for request in pipelined_requests():
        wire = Wire(port)
        try:
            wire.send(request)
            alone.append(wire.read_answer(head=request.startswith(b"HEAD")).stable())
        finally:
            wire.close()
    for count in (2, 3):
        requests = pipelined_requests()[:count]
        wire = Wire(port)
        try:
            wire.send(b"".join(requests) + FOLLOW_UP)
            got = [wire.read_answer(head=r.startswith(b"HEAD")).stable() for r in requests]
            rest = wire.read_to_end()
        finally:
            wire.close()
        test.assertEqual(got, alone[:count])
        test.assertEqual(describe(rest), [OK_HEALTH[:1] + (TOKEN.encode(),)])
