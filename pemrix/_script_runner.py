"""Running a compiled solver script and collecting its result dictionary."""

import logging
import sys

# The scripts print progress lines ("Optimal solution found:" ...). Callers such as the
# command line's JSON output and the MCP servers on stdio own standard output, so those
# lines go to this logger instead of the process's stdout.
_script_logger = logging.getLogger("pemrix.script")


def read_text(path):
    with open(path, "r", encoding="utf-8") as handle:
        return handle.read()


def _script_print(*values, sep=" ", end="\n", file=None, flush=False):
    if file is not None and file is not sys.stdout:
        print(*values, sep=sep, end=end, file=file, flush=flush)
        return
    text = ("" if sep is None else sep).join(str(value) for value in values)
    _script_logger.info("%s", text)


def run_script(code, result_key, origin="<pemrix script>"):
    """Execute `code` in a fresh namespace and return what it stored under `result_key`."""
    if not isinstance(code, str):
        raise TypeError(f"Expected the script text as str, got {type(code).__name__}")
    namespace = {
        "__name__": "__pemrix_script__",
        "results_container": {},
        "print": _script_print,
    }
    exec(compile(code, f"<pemrix script for {origin}>", "exec"), namespace)
    container = namespace.get("results_container")
    if not isinstance(container, dict) or result_key not in container:
        raise RuntimeError(f"The solver script stored no result under '{result_key}'.")
    return container[result_key]
