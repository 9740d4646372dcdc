"""The `pemrix` command: the command line, with Ctrl-C handled from its first moment.

The command line imports the compiler, the solvers' bindings and the language-model
clients before its `main` runs: a few tenths of a second in which Ctrl-C would end the
process with the interpreter's traceback. This module imports none of them and loads the
command line behind the guard of `_interrupts`, so an interrupt then ends the command as it
does later on: "Interrupted." and the status a shell expects. Nothing is imported before the
guard is in place but `_interrupts`, which itself imports only what the interpreter has
loaded already.
"""

from pemrix._interrupts import run_guarded


def _command_line():
    from pemrix.console_entry import main

    return main


def main():
    """The `pemrix` command: `pemrix.console_entry.main()`, loaded behind the guard."""
    return run_guarded(_command_line, whole_process=True)
