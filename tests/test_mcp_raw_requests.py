"""Both tool servers, started through their launchers, answer every line a client sends:
one that the stdio transport cannot read gets a JSON-RPC error that names its fault, with
the request's id, and the session goes on. Sent as raw lines over the server's pipes: a
client library would refuse to write most of them."""

import json
import os
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import pemrix

PACKAGE_HOME = str(Path(pemrix.__file__).resolve().parents[1])
PARSE_ERROR, INVALID_REQUEST = -32700, -32600
INITIALIZE = ('{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": '
              '"2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}}')
INITIALIZED = '{"jsonrpc": "2.0", "method": "notifications/initialized"}'
SURROGATE = ("Parse error: the message holds the lone surrogate '\\{}', which is no Unicode "
             "character; send the character itself, or both halves of a surrogate pair.")
NOT_JSON_RPC = ("Invalid request: the message is no JSON-RPC 2.0 request, notification or "
                "response.")

# (the raw line, the id of its answer as JSON text or None for no answer, the answer's error
# (code, start of the message) or None for an ordinary answer). The line's escapes are the
# JSON text as sent: "\\ud800" is six characters on the wire.
LINES = [
    ('{"jsonrpc": "2.0", "id": 2, "method": "ping", "params": {"_meta": {"x": "\\ud800"}}}',
     "2", (PARSE_ERROR, SURROGATE.format("ud800"))),
    ('{"jsonrpc": "2.0", "id": "call-3", "method": "tools/call", "params": {"name": "T", '
     '"arguments": {"model_text": "dvar float x; // \\udc00 ok"}}}',
     '"call-3"', (PARSE_ERROR, SURROGATE.format("udc00"))),
    # in a key, after a pair that encodes one character
    ('{"jsonrpc": "2.0", "id": 4, "method": "ping", "params": {"\\ud83d\\ude00\\udfff": 1}}',
     "4", (PARSE_ERROR, SURROGATE.format("udfff"))),
    # a notification gets no answer, not even an error; the next request still gets its own
    ('{"jsonrpc": "2.0", "method": "notifications/progress", "params": {"x": "\\ud800"}}',
     None, None),
    ('{"jsonrpc": "2.0", "id": 5, "method": "ping", "params": {"_meta": {"x": "\\ud83d\\ude00"}}}',
     "5", None),
    ('{"jsonrpc": "2.0", "id": 6, "method": "ping", "params": {', "null",
     (PARSE_ERROR, "Parse error: Invalid JSON: EOF while parsing")),
    ('{"jsonrpc": "2.0", "id": 7, "method": 5}', "7", (INVALID_REQUEST, NOT_JSON_RPC)),
    # an id of no JSON-RPC kind: the transport would read it as a notification, unanswered
    ('{"jsonrpc": "2.0", "id": [9], "method": "ping"}', "null", (INVALID_REQUEST, NOT_JSON_RPC)),
    ('{"jsonrpc": "2.0", "id": 8, "method": "ping"}', "8", None),
]


def exchange(launcher, lines, answers_due, cwd, children):
    """Sends `lines` to a fresh server and reads its answers until `answers_due` have come
    (a time limit ends a server that never answers); returns the answers, what came after
    them when the input ended, and the server's standard error."""
    env = {**os.environ,
           "PYTHONPATH": PACKAGE_HOME + os.pathsep + os.environ.get("PYTHONPATH", "")}
    server = children([sys.executable, "-m", launcher], cwd=cwd, env=env,
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    limit = threading.Timer(120, server.kill)
    limit.start()
    try:
        server.stdin.write("".join(line + "\n" for line in lines).encode("utf-8"))
        server.stdin.flush()
        answers = []
        while len(answers) < answers_due:
            line = server.stdout.readline()
            assert line, (answers, server.stderr.read().decode())
            answers.append(json.loads(line))
        server.stdin.close()
        rest = server.stdout.read()
        err = server.stderr.read().decode("utf-8")
        server.wait()
    finally:
        limit.cancel()
    return answers, rest, err


@pytest.mark.parametrize("launcher", ["pemrix.pemrix_mcp", "pemrix.orsolo_mcp"])
def test_a_line_the_transport_cannot_read_is_answered_and_the_session_goes_on(launcher,
                                                                             children, tmp_path):
    # One bad request before the handshake, the rest after it.
    lines = [LINES[0][0], INITIALIZE, INITIALIZED] + [line for line, _, _ in LINES]
    due = 2 + sum(ident is not None for _, ident, _ in LINES)
    answers, rest, err = exchange(launcher, lines, due, tmp_path, children)
    assert rest == b""
    by_id = {}
    for answer in answers:
        by_id.setdefault(json.dumps(answer.get("id")), []).append(answer)
    assert by_id.pop("1")[0]["result"]["serverInfo"]["version"] == pemrix.__version__
    assert [a["error"]["code"] for a in by_id["2"]] == [PARSE_ERROR, PARSE_ERROR]
    for line, ident, error in LINES:
        if ident is None:
            continue
        answer = by_id[ident].pop(0)
        if error is None:
            assert answer["result"] == {}, (line, answer)
        else:
            code, message = error
            assert answer["error"]["code"] == code and \
                answer["error"]["message"].startswith(message), (line, answer)
    # Each refusal has its line in the server's log, the notification's too; no traceback.
    assert err.count("Refused a message from the client: ") == 8, err
    assert "Traceback" not in err, err


TOO_LONG = ("Invalid request: the message is longer than 64 MiB, the most this server reads in "
            "one line; it was skipped unread.")


def peak_memory(pid):
    """The most memory process `pid` has held, in bytes."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


@pytest.mark.skipif(not Path("/proc").is_dir(), reason="reads the peak memory in /proc")
def test_a_line_past_the_limit_is_refused_unread_and_the_session_goes_on(children, tmp_path):
    env = {**os.environ,
           "PYTHONPATH": PACKAGE_HOME + os.pathsep + os.environ.get("PYTHONPATH", "")}
    server = children([sys.executable, "-m", "pemrix.pemrix_mcp"], cwd=tmp_path, env=env,
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    limit = threading.Timer(120, server.kill)
    limit.start()
    try:
        server.stdin.write((INITIALIZE + "\n" + INITIALIZED + "\n").encode())
        server.stdin.flush()
        assert json.loads(server.stdout.readline())["id"] == 1
        before = peak_memory(server.pid)
        filler = b"x" * (1 << 20)
        # 200 MiB of model text: the id before it, and after it (unknown when refused).
        for head, tail in ((b'{"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": '
                            b'{"name": "solve_strings_tool", "arguments": {"model_text": "',
                            b'"}}}\n'),
                           (b'{"jsonrpc": "2.0", "method": "tools/call", "params": {"name": '
                            b'"solve_strings_tool", "arguments": {"model_text": "',
                            b'"}}, "id": 3}\n')):
            server.stdin.write(head)
            for _ in range(200):
                server.stdin.write(filler)
            server.stdin.write(tail)
        server.stdin.write(b'{"jsonrpc": "2.0", "id": 4, "method": "ping"}\n')
        server.stdin.flush()
        answers = [json.loads(server.stdout.readline()) for _ in range(3)]
        grown = peak_memory(server.pid) - before
        server.stdin.close()
        err = server.stderr.read().decode("utf-8")
        server.wait()
    finally:
        limit.cancel()
    assert [(a["id"], a["error"]["code"]) for a in answers[:2]] == [(2, INVALID_REQUEST),
                                                                    (None, INVALID_REQUEST)]
    assert all(a["error"]["message"].startswith(TOO_LONG) for a in answers[:2]), answers
    assert answers[2] == {"jsonrpc": "2.0", "id": 4, "result": {}}
    # The limit and a read's worth, not the line, nor a multiple of it.
    assert grown < 100 << 20, grown
    assert err.count("Refused a message from the client: " + TOO_LONG) == 2, err


# (the start of an over-long message, the id its answer carries)
HEADS = [
    ('{"jsonrpc": "2.0", "id": 7, "method": "tools/call", "params": {"a', 7),
    ('{"id":"call-8","jsonrpc":"2.0"', "call-8"),
    # an "id" of the parameters is not the request's
    ('{"jsonrpc": "2.0", "params": {"id": 3, "x": "', None),
    ('{"jsonrpc": "2.0", "params": {"id": 3}, "id": 5, "method": "x', 5),
    ('{"method": "id", "note": "\\"id\\": 9", "id": 6, "params": {', 6),
    # cut inside the id: 12 may go on to 123
    ('{"jsonrpc": "2.0", "id": 12', None),
    ('{"jsonrpc": "2.0", "id": [1], "method": "', None),
    ('[{"id": 1', None),
]


@pytest.mark.parametrize("head, ident", HEADS)
def test_the_id_of_an_over_long_request_is_read_from_its_head(head, ident):
    from pemrix._mcp_stdio import head_id

    assert head_id(head.encode()) == ident
