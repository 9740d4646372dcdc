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

SIGTERM and SIGHUP, where the command has its own handler for them
(`_files.terminate_as_exit`), are noted the same way, as `note_termination`: an error that
follows one ends the command with 143 or 129, silently, as the signal itself would have.

A solve runs on a thread of its own (`SOLVE_THREAD`), in the solver's native loop, which no
signal stops. A command that an interrupt or SIGTERM ends while that thread still runs ends
the process at once, after its own clean-up and its last lines, without the interpreter's
shutdown: the shutdown would end that thread under the solver's C++ code the moment it
next asks for the interpreter, or run the solver library's exit-time destructors while
its search still runs, and either can abort the process (std::terminate) instead of
ending it with the status due.

This module imports nothing but what the interpreter has loaded at its start (`_signal` is
the native part of `signal`, which itself loads enum, functools and collections): the
`pemrix` command loads it before its guard is in place.
"""

import _signal as signal
import os
import sys

MSG_INTERRUPTED = "Interrupted."
# The status a shell gives a command that SIGINT ended: 128 + 2.
STATUS_INTERRUPTED = 130
# The status a shell gives a command that SIGPIPE ended: 128 + 13.
STATUS_OUTPUT_CLOSED = 141

# The name of the thread a solve runs on.
SOLVE_THREAD = "pemrix-script"

_noted = []

# What a command run as the process's own entry point keeps to the end (`keep_to_the_end`);
# None where the command runs inside another program.
_kept = None


def _note_interrupt(signum, frame):
    _noted.append(signum)
    raise KeyboardInterrupt


def note_termination(signum):
    """Notes SIGTERM or SIGHUP (`signum`) and ends the command through Python's exit with
    its status, so that the blocks it is in clean up on the way out."""
    _noted.append(signum)
    raise SystemExit(128 + signum)


def interrupt_noted():
    """Whether Ctrl-C has come since the command started."""
    return signal.SIGINT in _noted


def termination_noted():
    """The exit status of the first SIGTERM or SIGHUP that has come since the command
    started, else None."""
    ending = [n for n in _noted if n != signal.SIGINT]
    return 128 + ending[0] if ending else None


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


def keep_to_the_end(value):
    """Keeps `value` until the process ends, when the command is the process's own
    (run_guarded's `whole_process`): a compile's native state, the model's records and the
    script's lines, which the system takes back at exit at once, where freeing them block by
    block costs a tenth of a second at a million records. Elsewhere it is let go as usual."""
    if _kept is not None:
        _kept.append(value)


def run_guarded(load, whole_process=False):
    """Runs the command that `load()` returns, `load` included, with Ctrl-C noted from now
    on; returns its exit status, 130 after an interrupt, which ends it with one line, and 141
    once the reader of its output has gone. A command cut off while its solve runs ends the
    process here, with that status.

    `whole_process`: the command is all that the process does (the `pemrix` command). One
    that kept what it made to the end (`keep_to_the_end`) then ends the process here, once
    its output is flushed, without freeing it first."""
    global _kept
    if whole_process:
        _kept = []
    # A command started with SIGINT ignored, as a shell starts a background job, keeps
    # ignoring it.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _note_interrupt)
    try:
        status = _run(load)
    except SystemExit as exc:
        _end_beside_a_running_solve(exc.code if type(exc.code) is int else 1)
        raise
    _end_beside_a_running_solve(status)
    if _kept:
        _end_now(status)
    return status


def _run(load):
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
        if termination_noted():
            raise SystemExit(termination_noted()) from None
        raise


def _end_beside_a_running_solve(status):
    """Ends the process with `status` at once when a solve still runs on its thread; else
    returns, for the interpreter's usual exit."""
    threading = sys.modules.get("threading")
    if threading is None or not any(thread.name == SOLVE_THREAD and thread.is_alive()
                                    for thread in threading.enumerate()):
        return
    _end_now(status)


def _end_now(status):
    """Ends the process with `status` once its two output streams are flushed, without the
    interpreter's shutdown."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):  # a reader that has gone, a stream closed
            pass
    os._exit(status if isinstance(status, int) else 1)
