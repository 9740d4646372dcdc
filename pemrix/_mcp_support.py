"""What both tool servers add between the MCP framework and their tool functions.

- Errors: the framework shows a client only "Error executing tool X" for an ordinary
  exception, so a served tool turns it into a `ToolError` carrying "<Type>: <message>",
  and a model's SemanticError reaches the client with its line and hint.
- Files: a client names paths on the server's machine. Paths that a tool reads, writes or
  sends to a language-model provider must lie under PEMRIX_MCP_ROOTS (folders separated
  by the platform's path separator; by default the server's working directory), after
  symbolic links and ".." are resolved; files read must be regular files of bounded size.

Direct Python calls of the tool functions go through none of this.
"""

from __future__ import annotations

import contextlib
import functools
import logging
import os
import sys
from pathlib import Path
from typing import Optional

from mcp.server.mcpserver.exceptions import ToolError

from ._arg_checks import require_str
from .genai._strategy_base import GENERATIVE_METHODS

# Both servers bind these; the tools' defaults are taken from them when a server loads.
DEFAULT_SOLVER = "highs"
DEFAULT_PROVIDER = "openai"
DEFAULT_MODEL = "gpt-5"
METHODS = list(GENERATIVE_METHODS)

ENV_ROOTS = "PEMRIX_MCP_ROOTS"
MAX_FILE_BYTES = 16 * 1024 * 1024


def normalize_solver(solver: Optional[str]) -> str:
    """Normalize solver names for compiler/backend compatibility."""
    require_str("solver", solver, allow_none=True)
    if solver is None or solver == "":
        return "scipy"
    normalized = solver.strip().lower()
    solver_aliases = {"highs": "scipy", "scipy": "scipy", "gurobi": "gurobi"}
    return solver_aliases.get(normalized, normalized)


class _Collected(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        # An error record comes just before the exception that reports it.
        if record.levelno < logging.ERROR:
            self.messages.append(record.getMessage())


@contextlib.contextmanager
def compiler_warnings():
    """The warnings the compiler logs (logger "pemrix") while the block runs, as a list of
    texts: the command line prints them on stderr, a tool puts them into its result."""
    handler = _Collected()
    library = logging.getLogger("pemrix")
    library.addHandler(handler)
    try:
        yield handler.messages
    finally:
        library.removeHandler(handler)


def with_warnings(result, messages):
    """A solve result with its "warnings" (only when there are any), or a script with one
    "# Warning: ..." line per warning at its head."""
    if not messages:
        return result
    if isinstance(result, dict):
        return {**result, "warnings": list(messages)}
    return "".join(f"# Warning: {m}\n" for m in messages) + result


def allowed_roots():
    text = os.environ.get(ENV_ROOTS, "")
    roots = [Path(entry).resolve() for entry in text.split(os.pathsep) if entry.strip()]
    return roots or [Path.cwd().resolve()]


def _inside_roots(resolved, shown):
    if not any(resolved.is_relative_to(root) for root in allowed_roots()):
        raise PermissionError(f"'{shown}' lies outside the folders this server may use "
                              f"(set {ENV_ROOTS}).")


def confined_read(text):
    """The resolved path of a regular file of bounded size under the roots."""
    path = Path(text)
    try:
        resolved = path.resolve(strict=True)
    except FileNotFoundError:
        raise FileNotFoundError(f"No such file: '{text}'") from None
    _inside_roots(resolved, text)
    if not resolved.is_file():
        # Folders, devices and pipes: reading them could block or pour out endless data.
        raise ValueError(f"'{text}' is not a regular file.")
    size = resolved.stat().st_size
    if size > MAX_FILE_BYTES:
        raise ValueError(f"'{text}' holds {size} bytes; files up to {MAX_FILE_BYTES} bytes "
                         "are accepted.")
    return str(resolved)


def confined_write(text):
    """The resolved path of a file to create or replace, in an existing folder under the roots."""
    if not text:
        raise ValueError("An output path must not be empty.")
    resolved = Path(text).resolve()
    _inside_roots(resolved, text)
    if not resolved.parent.is_dir():
        raise FileNotFoundError(f"The folder of '{text}' does not exist.")
    if os.path.lexists(resolved) and not resolved.is_file():
        raise ValueError(f"'{text}' exists and is not a regular file.")
    return str(resolved)


_CONFINE = {"read": confined_read, "write": confined_write}


def _published_doc(doc):
    """The description as written in the source, with its four-space indentation.

    From Python 3.13 on, the compiler strips the common indentation of a docstring's later
    lines; the descriptions clients read keep the same text on every version.
    """
    if sys.version_info < (3, 13) or not doc or "\n" not in doc:
        return doc
    first, *rest = doc.split("\n")
    rest = ["    " + line if line else line for line in rest]
    if rest[-1] == "":
        rest[-1] = "    "
    return "\n".join([first] + rest)


def served_tool(server, *, in_worker=False, **file_params):
    """A decorator that registers a tool on `server` and returns the function unchanged.

    `file_params` names the parameters that carry paths, each "read" or "write"; the
    served copy confines them and passes the resolved paths on. An absent or empty path
    to read means "no file" and stays as it is; an output path is always checked, so a
    paid generation never starts towards a path it cannot write. With `in_worker`, the
    served copy runs the function in a worker process of its own (`_mcp_worker`): the
    call can then be cancelled or timed out, and blocks no other call meanwhile.
    """

    def register(func):
        func.__doc__ = _published_doc(func.__doc__)

        def confined(arguments):
            for name, mode in file_params.items():
                value = arguments.get(name)
                if value is None or (mode == "read" and value == ""):
                    continue
                arguments[name] = _CONFINE[mode](value)
            return arguments

        if in_worker:
            from . import _mcp_worker

            @functools.wraps(func)
            async def served(**arguments):
                try:
                    return await _mcp_worker.run(func, confined(arguments))
                except ToolError:
                    raise
                except Exception as exc:
                    raise ToolError(f"{type(exc).__name__}: {exc}") from None
        else:

            @functools.wraps(func)
            def served(**arguments):
                try:
                    return func(**confined(arguments))
                except ToolError:
                    raise
                except Exception as exc:
                    raise ToolError(f"{type(exc).__name__}: {exc}") from None

        server.tool()(served)
        return func

    return register
