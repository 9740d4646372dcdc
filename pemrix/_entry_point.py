"""The `pemrix` command: the command line, with Ctrl-C handled from its first moment.

The command line imports the compiler, the solvers' bindings and the language-model
clients before its `main` runs: a few tenths of a second in which Ctrl-C would end the
process with the interpreter's traceback. This module imports none of them and loads the
command line behind its own guard, so an interrupt then ends the command as it does later
on: "Interrupted." and the status a shell expects.

Some libraries turn an interrupt that hits one of their own imports into an ImportError in
their own words (numpy's says that it could not import module datetime), and the interrupt
is gone. So the command also notes each interrupt as it comes, and an error that follows one
is reported as the interrupt.

Nothing is imported before the guard is in place but what the interpreter has loaded
already: the signal module is `_signal`, its native part, since `signal` itself loads enum,
functools and collections, a few hundredths of a second more without the guard.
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


def main():
    """The `pemrix` command: `pemrix.console_entry.main()`, loaded behind the guard."""
    # A command started with SIGINT ignored, as a shell starts a background job, keeps
    # ignoring it.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _note_interrupt)
    try:
        from pemrix.console_entry import main as run

        return run()
    except KeyboardInterrupt:
        return interrupted()
    except Exception:
        if interrupt_noted():
            return interrupted()
        raise
