"""Serving a tool server on standard input and output: the one `main` of both servers.

The framework's stdio transport reads each line as a JSON-RPC message. A line it cannot
read (no JSON; a lone surrogate such as "\\ud800", which JSON's escapes allow and Unicode
text does not; a value of no JSON-RPC shape) it hands on as an exception, and the framework
drops that: the client of such a request would wait for its own timeout, with no word on
either side. Here each such line is answered instead, before the server sees it: a JSON-RPC
error that names the fault, with the request's id where Python's own parser, which reads a
lone surrogate, finds one, and null where no id can be found, as JSON-RPC has it. A
notification or a response gets no answer, as JSON-RPC has it too. Either way one line on
standard error says what was refused.
"""

import json
import sys

import anyio
from mcp.server.stdio import stdio_server
from mcp.shared.message import SessionMessage
from mcp.types import INVALID_REQUEST, PARSE_ERROR, ErrorData, JSONRPCError

from ._mcp_support import warn_missing_roots
from ._mcp_worker import start_forkserver
from ._shown_text import printable

_MSG_LONE_SURROGATE = ("Parse error: the message holds the lone surrogate '\\u{:04x}', which is "
                       "no Unicode character; send the character itself, or both halves of a "
                       "surrogate pair.")
_MSG_NOT_JSON = "Parse error: {}"
_MSG_NOT_JSON_RPC = ("Invalid request: the message is no JSON-RPC 2.0 request, notification "
                     "or response.")
_MSG_REFUSED = "Refused a message from the client: {}"


def main(server):
    """Serve `server` on standard input and output until the client goes away."""
    warn_missing_roots()
    start_forkserver()
    serve(server)


def serve(server):
    """Serve `server` on standard input and output until the client goes away.

    A client that is killed leaves the pipes broken under an answer on its way, and Ctrl-C
    stops a server started by hand: either ends the server quietly (status 0 and 130), not
    with the framework's traceback on standard error."""
    try:
        try:
            anyio.run(_serve_stdio, server)
        except* (BrokenPipeError, ConnectionResetError):
            pass
    except KeyboardInterrupt:
        sys.exit(130)


async def _serve_stdio(server):
    # What the framework's own stdio run does, with the read stream answered in between.
    lowlevel = server._lowlevel_server
    async with stdio_server() as (read_stream, write_stream):
        await lowlevel.run(_AnsweredReader(read_stream, write_stream), write_stream,
                           lowlevel.create_initialization_options())


def _first_lone_surrogate(value):
    """The first lone surrogate in the keys and texts of a parsed JSON value, or None. A pair
    of escapes that encodes one character has been read as that character."""
    todo = [value]
    while todo:
        item = todo.pop()
        if isinstance(item, str):
            lone = next((ch for ch in item if "\ud800" <= ch <= "\udfff"), None)
            if lone is not None:
                return lone
        elif isinstance(item, dict):
            todo.extend(reversed([part for pair in item.items() for part in pair]))
        elif isinstance(item, list):
            todo.extend(reversed(item))
    return None


_NOT_READ = object()


def _message_of(errors):
    """The message that the transport refused, as Python reads it, from its validation
    errors: the line, where it was no JSON to the transport; else the value whose shape
    failed. _NOT_READ where Python cannot read it either."""
    for error in errors:
        if error["type"] == "json_invalid" and isinstance(error.get("input"), str):
            try:
                return json.loads(error["input"])
            except ValueError:
                return _NOT_READ
    for error in errors:
        # A missing field, or a value of the wrong kind, at the top of one message shape:
        # its input is the whole message.
        if (error["type"] == "missing" and len(error["loc"]) == 2) or \
                (error["type"] == "model_type" and len(error["loc"]) == 1):
            return error.get("input")
    return _NOT_READ


def refusal(exc):
    """What answers a message that the transport refused with `exc`: (answer, text), the
    answer (id, code, message) of a JSON-RPC error, or None where none is due (a
    notification, a response), and the text that says what was refused."""
    errors = exc.errors() if callable(getattr(exc, "errors", None)) else []
    message = _message_of(errors)
    if message is _NOT_READ:
        fault = next((e["msg"] for e in errors if e["type"] == "json_invalid"), str(exc))
        text = _MSG_NOT_JSON.format(fault)
        return (None, PARSE_ERROR, text), text
    lone = _first_lone_surrogate(message)
    if lone is not None:
        code, text = PARSE_ERROR, _MSG_LONE_SURROGATE.format(ord(lone))
    else:
        code, text = INVALID_REQUEST, _MSG_NOT_JSON_RPC
    if not isinstance(message, dict):
        return (None, code, text), text
    if "method" not in message:
        is_response = "result" in message or "error" in message
        return (None if is_response else (None, code, text)), text
    if "id" not in message:
        return None, text  # a notification
    ident = message["id"] if type(message["id"]) in (int, str) else None
    return (ident, code, text), text


class _AnsweredReader:
    """The transport's read stream, with each message that it could not read answered on
    `write_stream` and passed over: the server sees only the messages it can serve."""

    def __init__(self, inner, write_stream):
        self._inner = inner
        self._write_stream = write_stream

    @property
    def last_context(self):
        # The sender's context of the last message, which the framework restores around it.
        return getattr(self._inner, "last_context", None)

    async def receive(self):
        while True:
            item = await self._inner.receive()
            if not isinstance(item, Exception):
                return item
            await self._answer(item)

    async def _answer(self, exc):
        answer, text = refusal(exc)
        print(printable(_MSG_REFUSED.format(text)), file=sys.stderr, flush=True)
        if answer is None:
            return
        ident, code, message = answer
        error = JSONRPCError(jsonrpc="2.0", id=ident, error=ErrorData(code=code, message=message))
        try:
            await self._write_stream.send(SessionMessage(error))
        except (anyio.ClosedResourceError, anyio.BrokenResourceError):
            pass  # the server is done with the client: no one is there to read it

    def __aiter__(self):
        return self

    async def __anext__(self):
        try:
            return await self.receive()
        except anyio.EndOfStream:
            raise StopAsyncIteration from None

    async def aclose(self):
        await self._inner.aclose()

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc_info):
        await self.aclose()
