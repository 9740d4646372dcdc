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
