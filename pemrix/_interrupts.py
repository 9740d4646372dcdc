"""Ctrl-C on the command line: the guard that runs a command, the interrupts noted since it
started, and the line and status that report one.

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


def run_guarded(load):
    """Runs the command that `load()` returns, `load` included, with Ctrl-C noted from now
    on; returns its exit status, 130 after an interrupt, which ends it with one line."""
    # A command started with SIGINT ignored, as a shell starts a background job, keeps
    # ignoring it.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _note_interrupt)
    try:
        return load()()
    except KeyboardInterrupt:
        return interrupted()
    except Exception:
        if interrupt_noted():
            return interrupted()
        raise
