"""What both tool servers add between the MCP framework and their tool functions.

- Errors: the framework shows a client only "Error executing tool X" for an ordinary
  exception, so a served tool turns it into a `ToolError` carrying "<Type>: <message>",
  and a model's SemanticError reaches the client with its line and hint.
- Files: a client names paths on the server's machine. Paths that a tool reads, writes or
  sends to a language-model provider must lie under PEMRIX_MCP_ROOTS (folders separated
  by the platform's path separator; by default the server's working directory), after
  symbolic links and ".." are resolved; files read must be regular files of bounded size.
  A file written long after that check (a generation's, once the provider answers) goes
  through its folders opened anew from the root without following a link.

- Descriptions: each served tool carries its behaviour hints (read-only, destructive,
  reaching out to a provider) and a description for every argument in its input schema.
- Arguments that do not fit the input schema (missing, of another JSON type, or one the
  tool does not take) are refused in one line per call that names each argument and what
  it takes, not in the validation library's report of several lines and a web address, nor
  ignored; the input schema says so too ("additionalProperties": false).
- Results: each tool's result is typed (`_mcp_results`), so it has an output schema and
  its calls return structured content beside the text.

Direct Python calls of the tool functions go through none of this.
"""

from __future__ import annotations

import contextlib
import errno
import functools
import inspect
import logging
import os
import sys
import typing
from pathlib import Path
from typing import Annotated, Optional

from mcp.server.mcpserver import MCPServer
from mcp.server.mcpserver.exceptions import ToolError, UnexpectedToolError
from mcp.types import ToolAnnotations
from pydantic import BeforeValidator, Field, ValidationError

from ._arg_checks import require_str
from ._back_ends import DEFAULT, DEFAULT_NAME, named_back_end, refuse_unknown
from ._files import write_text, write_text_in
from ._mcp_results import json_values
from ._shown_text import error_text, printable
from .genai._strategy_base import GENERATIVE_METHODS

# Both servers bind these; the tools' defaults are taken from them when a server loads.
DEFAULT_SOLVER = DEFAULT_NAME
DEFAULT_PROVIDER = "openai"
DEFAULT_MODEL = "gpt-5"
METHODS = list(GENERATIVE_METHODS)

ENV_ROOTS = "PEMRIX_MCP_ROOTS"
MAX_FILE_BYTES = 16 * 1024 * 1024

# What the argument descriptions say again and again.
PATH_RULES = (f"A relative path resolves against the server's working directory; the path "
              f"must lie under a folder of {ENV_ROOTS} (by default the working directory)")
READ_RULES = PATH_RULES + f" and name a regular file of at most {MAX_FILE_BYTES >> 20} MiB."
WRITE_RULES = PATH_RULES + ", in a folder that exists; a file there is replaced."
SOLVER_TEXT = ("The solver: 'highs' (the default, also 'scipy': SciPy with HiGHS) or 'gurobi' "
               "(gurobipy); case and surrounding blanks do not matter. A solve with another "
               "name uses 'highs' and says so in the result's warnings; an export refuses it.")
PROVIDER_TEXT = ("The language-model provider: 'openai' (the default), 'google' (also "
                 "'gemini') or 'ollama'; case and surrounding blanks do not matter.")
LLM_MODEL_TEXT = "The provider's model name, e.g. 'gpt-5'; when absent, PEMRIX_LLM_MODEL."

# Behaviour hints for clients: what a tool may change, and whether it reaches a provider.
READS_LOCAL = ToolAnnotations(read_only_hint=True, open_world_hint=False)
ASKS_PROVIDER = ToolAnnotations(read_only_hint=True, open_world_hint=True)
REPLACES_FILES = ToolAnnotations(read_only_hint=False, destructive_hint=True,
                                 idempotent_hint=False, open_world_hint=True)
ADDS_FILES = ToolAnnotations(read_only_hint=False, destructive_hint=False,
                             idempotent_hint=False, open_world_hint=True)

_MSG_OUTSIDE_ROOTS = ("'{}' lies outside the folders this server may use: {} (set {} to "
                      "change them).")
_MSG_SOLVER_FALLBACK = ("Unknown solver '{}': the model was solved with 'highs' (SciPy with "
                        "HiGHS) instead; the solvers are 'highs' (also 'scipy') and 'gurobi'.")
_SHOWN_NAME = 100
_MSG_FOLDER_CHANGED = ("The folder of '{}' was removed or replaced by a link while the call "
                       "ran; nothing was written.")
_MSG_MISSING_ROOT = "{} names a folder that does not exist: '{}'; nothing under it can be used."
_MSG_ARG_MISSING = "The argument '{}' is missing; the tool needs it."
_MSG_ARG_KIND = "The argument '{}' must be {}; the call gave {}."
_MSG_ARG_REFUSED = "The argument '{}' is refused: {}."
_MSG_ARG_UNKNOWN = "The argument '{}' is not one that this tool takes ({})."
_MSG_EMPTY_INPUT = "The argument '{}' must not be empty: it names the file to read."
_TAKES = "it takes {}"
_TAKES_NONE = "it takes none"
_MSG_TOOL_FAILED = "Error executing tool {}: {}"
# What an argument takes, by the start of the validation library's error type.
_EXPECTED = (("string", "a string"), ("int", "a whole number"), ("float", "a number"),
             ("bool", "true or false"))
# What the call gave, by the type JSON decoded it to.
_GIVEN = ((bool, "true or false"), ((int, float), "a number"), (str, "a string"),
          (list, "an array"), (dict, "an object"), (type(None), "null"))
_GIVEN_FRACTION = "a number with a fractional part"


def solve_back_end(solver: Optional[str]):
    """The back end a solve tool runs for the solver name `solver` (any case, blanks
    around; absent or blank is the default): a name of no back end is solved with HiGHS,
    and `solver_fallback` words the warning that says so."""
    require_str("solver", solver, allow_none=True)
    return named_back_end(solver) or DEFAULT


def export_back_end(solver: Optional[str]):
    """The back end an export tool writes for `solver`, read as `solve_back_end` reads it;
    a name of no back end is refused (ValueError): a script is not quietly another's."""
    require_str("solver", solver, allow_none=True)
    back = named_back_end(solver)
    if back is None:
        raise refuse_unknown(solver)
    return back


def solver_fallback(solver):
    """The warning for a solve asked of a solver that no name known here names, which is
    solved with HiGHS; None for a known name, none or blanks (the default)."""
    require_str("solver", solver, allow_none=True)
    if named_back_end(solver) is not None:
        return None
    return printable(_MSG_SOLVER_FALLBACK.format(solver[:_SHOWN_NAME]))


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


def warn_missing_roots():
    """One line on standard error for each root that is not a folder (stdout is the client's)."""
    for root in allowed_roots():
        if not root.is_dir():
            print(_MSG_MISSING_ROOT.format(ENV_ROOTS, printable(root)), file=sys.stderr)


def _inside_roots(resolved, shown):
    roots = allowed_roots()
    if not any(resolved.is_relative_to(root) for root in roots):
        listed = ", ".join("'" + str(root) + "'" for root in roots)
        raise PermissionError(printable(_MSG_OUTSIDE_ROOTS.format(shown, listed, ENV_ROOTS)))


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


def confined_folder(text):
    """A descriptor of the folder of `text`, a path that `confined_write` resolved, opened
    anew from the root it lies under, one folder at a time, following no link.

    A call that writes long after its check (a generation waits for the provider) writes
    through it: a folder swapped for a link meanwhile is refused instead of leading the
    file out of the roots. The caller closes the descriptor."""
    path = Path(text)
    root = next((root for root in allowed_roots() if path.is_relative_to(root)), None)
    if root is None:
        _inside_roots(path, text)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in path.parent.relative_to(root).parts:
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = inner
    except OSError as exc:
        os.close(fd)
        if exc.errno in (errno.ELOOP, errno.ENOTDIR, errno.ENOENT):
            raise PermissionError(printable(_MSG_FOLDER_CHANGED.format(text))) from None
        raise
    return fd


def write_within_roots(files):
    """Writes each (path, text) of `files`, paths that `confined_write` resolved, through
    folders opened anew by `confined_folder`; when one of them changed, none is written.
    Where the platform opens nothing relative to a folder, each path is checked again just
    before the writes instead."""
    if os.open not in os.supports_dir_fd:
        for path, _text in files:
            confined_write(path)
        for path, text in files:
            write_text(path, text)
        return
    folders = []
    try:
        for path, _text in files:
            folders.append(confined_folder(path))
        for fd, (path, text) in zip(folders, files):
            write_text_in(fd, os.path.basename(path), text)
    finally:
        for fd in folders:
            os.close(fd)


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


def _described_signature(func, described):
    """The signature of `func` with each argument's type carrying its description, for the
    input schema; the function itself keeps its own annotations."""
    hints = typing.get_type_hints(func)
    signature = inspect.signature(func)
    missing = [name for name in signature.parameters if name not in described]
    if missing or set(described) - set(signature.parameters):
        raise TypeError(f"{func.__name__}: describe exactly its arguments; missing {missing}")
    parameters = [param.replace(annotation=_described(hints[name], described[name]))
                  for name, param in signature.parameters.items()]
    return signature.replace(parameters=parameters, return_annotation=hints["return"])


def _whole_number(value):
    # 3.0 is a whole number in JSON, as the input schema's "integer" has it.
    return int(value) if type(value) is float and value.is_integer() else value


def _described(hint, description):
    """`hint` with its description; a whole number is taken as JSON has it: the validation
    library would otherwise read true as 1 and "3" as 3, values the schema does not admit."""
    if hint is int:
        return Annotated[int, BeforeValidator(_whole_number),
                         Field(description=description, strict=True)]
    return Annotated[hint, Field(description=description)]


class ToolServer(MCPServer):
    """The framework's server, with arguments that do not fit a tool's input schema refused
    in one line (`argument_refusal`)."""

    async def call_tool(self, name, arguments, context=None):
        tool = self._tool_manager.get_tool(name)
        if tool is not None and isinstance(arguments, dict):
            unknown = unknown_arguments(arguments, list(tool.parameters.get("properties", {})))
            if unknown:
                raise ToolError(_MSG_TOOL_FAILED.format(name, unknown))
        try:
            return await super().call_tool(name, arguments, context)
        except ToolError as exc:
            refused = exc.__cause__
            if isinstance(exc, UnexpectedToolError) or not isinstance(refused,
                                                                      ValidationError):
                raise
            # The cause stays: the framework then logs the arguments' names, not the values.
            raise ToolError(_MSG_TOOL_FAILED.format(name, argument_refusal(refused))) \
                from refused


def unknown_arguments(arguments, known):
    """One line that names each argument of `arguments` that is none of `known`, the
    tool's parameters, and what the tool takes; "" when there is none."""
    takes = _TAKES.format(", ".join(known)) if known else _TAKES_NONE
    return " ".join(_MSG_ARG_UNKNOWN.format(printable(str(key)[:_SHOWN_NAME]), takes)
                    for key in arguments if key not in known)


def argument_refusal(refused):
    """One line for the validation errors of a call's arguments: each argument named with
    what it takes and the JSON type the call gave (never the value, which may be long or
    private)."""
    lines = []
    for error in refused.errors():
        name = printable(".".join(str(part) for part in error["loc"]))
        kind = error["type"]
        expected = next((text for start, text in _EXPECTED if kind.startswith(start)), None)
        if kind == "missing":
            lines.append(_MSG_ARG_MISSING.format(name))
        elif expected is None:
            lines.append(_MSG_ARG_REFUSED.format(name, printable(error["msg"])))
        else:
            # a float that reaches a whole number's check has a fraction (`_whole_number`)
            fraction = kind.startswith("int") and isinstance(error.get("input"), float)
            given = _GIVEN_FRACTION if fraction else next(
                (text for types, text in _GIVEN if isinstance(error.get("input"), types)),
                "a value of another kind")
            lines.append(_MSG_ARG_KIND.format(name, expected, given))
    return " ".join(lines)


def _tool_error(exc):
    from .fault_notes import SemanticError

    # A model's error says what it is ("Semantic Error (Line 3 of m.mod): ..."), as on the
    # command line; any other names its type.
    if isinstance(exc, SemanticError):
        return ToolError(printable(error_text(exc)))
    return ToolError(f"{type(exc).__name__}: {printable(error_text(exc))}")


def served_tool(server, annotations, args=None, *, in_worker=False, **file_params):
    """A decorator that registers a tool on `server` and returns the function unchanged.

    `annotations` are the tool's behaviour hints and `args` maps every argument to its
    description. `file_params` names the parameters that carry paths, each "read" or
    "write"; the served copy confines them and passes the resolved paths on. An absent or
    empty path to read means "no file" and stays as it is, where the tool can do without
    the file (it has a default); an empty one it needs is refused; an output path is always
    checked, so a paid generation never starts towards a path it cannot write. With
    `in_worker`, the served copy runs the function in a worker process of its own
    (`_mcp_worker`): the call can then be cancelled or timed out, and blocks no other call
    meanwhile. `in_worker` may also be a coroutine function of the confined arguments that
    serves the call in its place, for a tool with work to do in the server around its
    worker.
    """

    def register(func):
        func.__doc__ = _published_doc(func.__doc__)
        parameters = inspect.signature(func).parameters
        # A path to read that the tool cannot do without: empty, it would name the folder "."
        needed = {name for name in file_params
                  if parameters[name].default is inspect.Parameter.empty}

        def confined(arguments):
            for name, mode in file_params.items():
                value = arguments.get(name)
                if mode == "read" and value == "" and name in needed:
                    raise ValueError(_MSG_EMPTY_INPUT.format(name))
                if value is None or (mode == "read" and value == ""):
                    continue
                arguments[name] = _CONFINE[mode](value)
            return arguments

        if in_worker:
            from . import _mcp_worker

            def in_own_worker(arguments):
                return _mcp_worker.run(func, arguments)

            serve = in_own_worker if in_worker is True else in_worker

            @functools.wraps(func)
            async def served(**arguments):
                try:
                    return json_values(await serve(confined(arguments)))
                except ToolError:
                    raise
                except Exception as exc:
                    raise _tool_error(exc) from None
        else:

            @functools.wraps(func)
            def served(**arguments):
                try:
                    return json_values(func(**confined(arguments)))
                except ToolError:
                    raise
                except Exception as exc:
                    raise _tool_error(exc) from None

        served.__signature__ = _described_signature(func, args or {})
        server.tool(annotations=annotations)(served)
        server._tool_manager.get_tool(func.__name__).parameters["additionalProperties"] = False
        return func

    return register
