"""Serving a tool server on standard input and output: the one `main` of both servers.

The framework's stdio transport reads each line as a JSON-RPC message. A line it cannot
read (no JSON; a lone surrogate such as "\\ud800", which JSON's escapes allow and Unicode
text does not; a value of no JSON-RPC shape) it hands on as an exception, which the
framework drops (some of its versions answer it first, with a bare "Parse error"): the
client of such a request would wait for its own timeout, with no word on either side, or
learn nothing of what was wrong. Here each such line is answered instead, before the
transport sees it: a JSON-RPC
error that names the fault, with the request's id where Python's own parser, which reads a
lone surrogate, finds one, and null where no id can be found, as JSON-RPC has it. A
notification or a response gets no answer, as JSON-RPC has it too. Either way one line on
standard error says what was refused.
"""

import fcntl
import io
import json
import os
import sys
from contextlib import contextmanager, suppress

import anyio
from mcp.server.stdio import stdio_server
from mcp.shared.message import SessionMessage
from mcp.types import (INVALID_REQUEST, PARSE_ERROR, ErrorData, JSONRPCError,
                       JSONRPCNotification, jsonrpc_message_adapter)
from pydantic import ValidationError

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
    # What the framework's own stdio run does, with the lines it cannot read answered before
    # it sees them.
    lowlevel = server._lowlevel_server
    with _claimed_stdin() as wire:
        lines = _ScreenedLines(wire)
        async with stdio_server(stdin=lines) as (read_stream, write_stream):
            lines.answer_on(write_stream)
            await lowlevel.run(_PassedOver(read_stream), write_stream,
                               lowlevel.create_initialization_options())


@contextmanager
def _claimed_stdin():
    """The wire as UTF-8 lines, read from a private duplicate of descriptor 0, which points
    at the null device meanwhile: a handler or a child process that reads standard input
    reads its end, never the client's messages. (The framework claims descriptor 0 so only
    when it reads standard input itself; it still claims standard output.)"""
    try:
        wire = fcntl.fcntl(0, fcntl.F_DUPFD_CLOEXEC, 3)
    except OSError:
        yield anyio.wrap_file(io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8",
                                               errors="replace"))
        return
    diverted = False
    try:
        null = os.open(os.devnull, os.O_RDONLY)
        try:
            os.dup2(null, 0)
            diverted = True
        finally:
            os.close(null)
    except OSError:
        pass
    # closefd=False: a worker thread may still block on the descriptor after the serve
    # ends, so it is never closed under it.
    binary = os.fdopen(wire, "rb", buffering=0, closefd=False)
    try:
        yield anyio.wrap_file(io.TextIOWrapper(io.BufferedReader(binary), encoding="utf-8",
                                               errors="replace"))
    finally:
        if diverted:
            with suppress(OSError):
                os.dup2(wire, 0)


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


def refused(line):
    """The framework's reading of `line` where it cannot serve it: the exception that it
    would hand on, or a text for a request that it would read as a notification; None for a
    message it serves."""
    try:
        message = jsonrpc_message_adapter.validate_json(line, by_name=False)
    except ValidationError as exc:
        return exc
    if isinstance(message, JSONRPCNotification):
        # A request whose id is no text or number reads as a notification, which no one
        # answers: the client would wait for its answer.
        decoded = json.loads(line)
        if "id" in decoded and not decoded["method"].startswith("notifications/"):
            return _MSG_NOT_JSON_RPC
    return None


def refusal(line, fault):
    """What answers `line`, which the framework cannot serve for `fault` (what `refused`
    gave): (answer, text), the answer (id, code, message) of a JSON-RPC error, or None where
    none is due (a notification, a response), and the text that says what was refused."""
    if isinstance(fault, str):
        return (None, INVALID_REQUEST, fault), fault
    try:
        message = json.loads(line)
    except (ValueError, RecursionError):
        errors = fault.errors()
        reason = next((e["msg"] for e in errors if e["type"] == "json_invalid"), str(fault))
        text = _MSG_NOT_JSON.format(reason)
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


class _ScreenedLines:
    """The wire's lines as the framework's transport reads them, less each line that it
    could not serve, which is answered on the server's write stream instead: the framework
    sees only messages it can serve, so no line gets two answers or none, whatever the
    framework's own version does with a line it cannot read."""

    def __init__(self, wire):
        self._wire = wire
        self._answers = None
        self._ready = anyio.Event()

    def answer_on(self, write_stream):
        self._answers = write_stream
        self._ready.set()

    def __aiter__(self):
        return self

    async def __anext__(self):
        while True:
            line = await self._wire.readline()
            if not line:
                raise StopAsyncIteration
            fault = refused(line)
            if fault is None:
                return line
            await self._answer(line, fault)

    async def _answer(self, line, fault):
        answer, text = refusal(line, fault)
        print(printable(_MSG_REFUSED.format(text)), file=sys.stderr, flush=True)
        if answer is None:
            return
        await self._ready.wait()
        ident, code, message = answer
        error = JSONRPCError(jsonrpc="2.0", id=ident, error=ErrorData(code=code, message=message))
        try:
            await self._answers.send(SessionMessage(error))
        except (anyio.ClosedResourceError, anyio.BrokenResourceError):
            pass  # the server is done with the client: no one is there to read it


class _PassedOver:
    """The transport's read stream without the exceptions it hands on for lines it could not
    read. The screened lines leave none; should one come, it is passed over, as the server
    would: it may have been answered already, and a request gets one answer at most."""

    def __init__(self, inner):
        self._inner = inner

    @property
    def last_context(self):
        # The sender's context of the last message, which the framework restores around it.
        return getattr(self._inner, "last_context", None)

    async def receive(self):
        while True:
            item = await self._inner.receive()
            if not isinstance(item, Exception):
                return item
            print(printable(_MSG_REFUSED.format(item)), file=sys.stderr, flush=True)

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
