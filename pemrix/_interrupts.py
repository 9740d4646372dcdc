"""Ctrl-C on the command line: the guard that runs a command, the interrupts noted since it
started, and the line and status that report one. And a reader of the output that goes away
early (`pemrix solve ... | head -1`): the guard ends the command quietly then, with the status
of a program that the broken pipe's signal ended. Python ignores that signal, so the write
fails with BrokenPipeError instead; the command's output goes through `write_output`, which
turns that into `OutputClosed`, past the commands' own error handlers.

Some libraries turn an interrupt that hits one of their own imports into an error in their
own words (numpy's ImportError says that it could not import module datetime), and the
interrupt is gone. So the guard notes each interrupt as it comes, and an error that follows
one is reported as the interrupt: by the guard, or by the command line, which asks
`interrupt_noted` before it prints an error.

This module imports nothing but what the interpreter has loaded at its start (`_signal` is
the native part of `signal`, which itself loads enum, functools and collections): the
`pemrix` command loads it before its guard is in place.
"""

import _signal as signal
import sys

MSG_INTERRUPTED = "Interrupted."
# The status a shell gives a command that SIGINT ended: 128 + 2.
STATUS_INTERRUPTED = 130
# The status a shell gives a command that SIGPIPE ended: 128 + 13.
STATUS_OUTPUT_CLOSED = 141

_noted = []


def _note_interrupt(signum, frame):
    _noted.append(signum)
    raise KeyboardInterrupt


def interrupt_noted():
    """Whether Ctrl-C has come since the command started."""
    return bool(_noted)


def interrupted():
    """Reports the interrupt on standard error; returns the exit status for it."""
    print(MSG_INTERRUPTED, file=sys.stderr)
    return STATUS_INTERRUPTED


class OutputClosed(BaseException):
    """The reader of standard output has gone. Not an Exception, as Ctrl-C is not: no
    command's error handler reports it as a failure of its own."""


def write_output(text):
    """Prints `text`, the command's output, to standard output and flushes it; raises
    OutputClosed when nobody reads it any more."""
    try:
        print(text, file=sys.stdout, flush=True)
    except BrokenPipeError:
        raise OutputClosed from None


def output_closed():
    """Points standard output at the null device, so that what is left in its buffer goes
    nowhere quietly at exit; returns the exit status for a reader that has gone. Nothing is
    printed: standard error is often the same pipe."""
    import os

    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, sys.stdout.fileno())
    finally:
        os.close(devnull)
    return STATUS_OUTPUT_CLOSED


def run_guarded(load):
    """Runs the command that `load()` returns, `load` included, with Ctrl-C noted from now
    on; returns its exit status, 130 after an interrupt, which ends it with one line, and 141
    once the reader of its output has gone."""
    # A command started with SIGINT ignored, as a shell starts a background job, keeps
    # ignoring it.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _note_interrupt)
    try:
        status = load()()
        # The interpreter's own flush at exit would report a reader that has gone with a
        # warning and status 120; here it is still the command's to handle.
        sys.stdout.flush()
        return status
    except KeyboardInterrupt:
        return interrupted()
    except (OutputClosed, BrokenPipeError):
        return output_closed()
    except Exception:
        if interrupt_noted():
            return interrupted()
        raise
