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
standard error says what was refused. So is a line longer than MAX_LINE_BYTES: it is not
held, only skipped to its end, and answered with the id its head names, if any.

The wire is read from its descriptor as data comes, in the event loop, never in a thread
blocked on a read: a signal then ends the server at once, whatever the client does.
SIGINT (Ctrl-C), SIGTERM and SIGHUP cancel every call under way (each kills its worker
and writes nothing) and end the server with the status a shell gives a program that the
signal ended: 130, 143 and 129. The first one decides: more of them while the server ends
change nothing. One that the server was started with ignored (nohup, a job in the
background) stays ignored.
"""

import fcntl
import json
import os
import re
import signal
import stat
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
# A model or data text of the largest file a tool reads (16 MiB), escaped as JSON, fits
# with room to spare; a line past this is not held in memory.
MAX_LINE_BYTES = 64 * 1024 * 1024
_MSG_TOO_LONG = ("Invalid request: the message is longer than {} MiB, the most this server "
                 "reads in one line; it was skipped unread. Hint: pass a large model or data "
                 "file by its path (solve_files_tool, export_py_files_tool).")
_CHUNK = 1 << 16
# The start of an over-long line that is kept to find the request's id in.
_HEAD = 4096
# The status a shell gives a program that the signal ended: 128 + its number.
_ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def main(server):
    """Serve `server` on standard input and output until the client goes away."""
    warn_missing_roots()
    try:
        start_forkserver()
    except KeyboardInterrupt:
        sys.exit(128 + signal.SIGINT)
    serve(server)


def serve(server):
    """Serve `server` on standard input and output until the client goes away or a signal
    ends it.

    A client that is killed leaves the pipes broken under an answer on its way, and a
    signal stops a server started by hand: either ends the server quietly (status 0, and
    128 plus the signal's number), not with the framework's traceback on standard error."""
    status = 0
    try:
        try:
            status = anyio.run(_serve_stdio, server)
        except* (BrokenPipeError, ConnectionResetError):
            pass
    except KeyboardInterrupt:
        status = 128 + signal.SIGINT
    if status:
        sys.exit(status)


async def _serve_stdio(server):
    """What the framework's own stdio run does, with the lines it cannot read answered
    before it sees them, until the client goes away (status 0) or a signal ends it (128
    plus its number)."""
    lowlevel = server._lowlevel_server
    ended = []
    with _claimed_stdin() as wire:
        lines = _ScreenedLines(_WireLines(wire))
        async with anyio.create_task_group() as group:
            group.start_soon(_end_on_signal, group.cancel_scope, ended)
            async with stdio_server(stdin=lines) as (read_stream, write_stream):
                lines.answer_on(write_stream)
                await lowlevel.run(_PassedOver(read_stream), write_stream,
                                   lowlevel.create_initialization_options())
            group.cancel_scope.cancel()
    return 128 + ended[0] if ended else 0


async def _end_on_signal(scope, ended):
    """Cancels `scope`, and so every call under way, at the first ending signal, which it
    notes in `ended`."""
    # A signal ignored from the start stays ignored: nohup starts a server so that a
    # terminal's hangup leaves it running, and a shell a job in the background with SIGINT
    # ignored.
    heeded = [s for s in _ENDING_SIGNALS if signal.getsignal(s) is not signal.SIG_IGN]
    with anyio.open_signal_receiver(*heeded) as signals:
        async for signum in signals:
            ended.append(int(signum))
            break
    # The receiver has put the interpreter's handlers back, and the interpreter's exit sets
    # those to the system's defaults: a second Ctrl-C (or SIGTERM) while the server ends
    # would kill it by the signal instead of letting it end with the first one's status.
    # What is left to do is bounded (cancel the calls, kill their workers): it is ignored.
    for other in _ENDING_SIGNALS:
        signal.signal(other, signal.SIG_IGN)
    scope.cancel()


@contextmanager
def _claimed_stdin():
    """The descriptor of the wire: a private duplicate of descriptor 0, which points at the
    null device meanwhile: a handler or a child process that reads standard input reads its
    end, never the client's messages. (The framework claims descriptor 0 so only when it
    reads standard input itself; it still claims standard output.)"""
    try:
        wire = fcntl.fcntl(0, fcntl.F_DUPFD_CLOEXEC, 3)
    except OSError:
        yield 0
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
    try:
        yield wire
    finally:
        if diverted:
            with suppress(OSError):
                os.dup2(wire, 0)
        os.close(wire)


class _Overlong:
    """A line past MAX_LINE_BYTES, of which only `head`, its start, was kept."""

    def __init__(self, head):
        self.head = head


class _WireLines:
    """The lines of the wire at descriptor `fd`, read as data comes.

    The event loop waits for the descriptor to be readable (a pipe, a terminal, a socket);
    a regular file, which is always readable, is read at once. A line longer than `limit`
    bytes is never held: past the limit its bytes are dropped up to its line feed."""

    def __init__(self, fd, limit=MAX_LINE_BYTES):
        self._fd = fd
        self._limit = limit
        self._buffer = bytearray()
        self._scanned = 0  # the bytes of the buffer known to hold no line feed
        self._at_end = False
        self._pollable = not stat.S_ISREG(os.fstat(fd).st_mode)

    async def _read(self):
        if self._pollable:
            try:
                await anyio.wait_readable(self._fd)
            except OSError:  # a descriptor that cannot be polled (the null device)
                self._pollable = False
        return os.read(self._fd, _CHUNK)

    def _take(self, end):
        line = bytes(self._buffer[:end])
        del self._buffer[:end]
        self._scanned = 0
        return line

    async def readline(self):
        """The next line, as text with its line feed; "" at the end of the wire; an
        `_Overlong` for a line past the limit."""
        skipped = None
        while True:
            end = self._buffer.find(b"\n", self._scanned)
            if end >= 0:
                line = self._take(end + 1)
                if skipped is None and len(line) > self._limit:
                    skipped = _Overlong(line[:_HEAD])
                return skipped or line.decode("utf-8", errors="replace")
            if self._at_end:
                line = self._take(len(self._buffer))
                return skipped or line.decode("utf-8", errors="replace")
            if skipped is None and len(self._buffer) > self._limit:
                skipped = _Overlong(bytes(self._buffer[:_HEAD]))
            if skipped is not None:
                self._buffer.clear()
            self._scanned = len(self._buffer)
            chunk = await self._read()
            if chunk:
                self._buffer += chunk
            else:
                self._at_end = True


_ID_KEY = re.compile(r'"id"\s*:\s*')


def head_id(head):
    """The id of the request whose message starts with the bytes `head`, where `head` holds
    it whole as a key of the message itself (not of its parameters), a text or a number;
    None otherwise."""
    text = head.decode("utf-8", errors="replace")
    depth, at, in_string = 0, 0, False
    while at < len(text):
        ch = text[at]
        if in_string:
            if ch == "\\":
                at += 1
            elif ch == '"':
                in_string = False
        elif ch == '"':
            found = _ID_KEY.match(text, at) if depth == 1 else None
            if found:
                try:
                    value, end = json.JSONDecoder().raw_decode(text, found.end())
                except ValueError:
                    return None
                # A number at the head's end may go on past it.
                return value if type(value) in (int, str) and end < len(text) else None
            in_string = True
        elif ch in "{[":
            depth += 1
        elif ch in "}]":
            depth -= 1
        at += 1
    return None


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
            if isinstance(line, _Overlong):
                text = _MSG_TOO_LONG.format(MAX_LINE_BYTES >> 20)
                await self._send((head_id(line.head), INVALID_REQUEST, text), text)
                continue
            if not line:
                raise StopAsyncIteration
            fault = refused(line)
            if fault is None:
                return line
            await self._send(*refusal(line, fault))

    async def _send(self, answer, text):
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
