"""FastMCP server exposing Pemrix solver functionality as MCP tools.

This module can be run as a standalone server or integrated into an existing
MCP setup. It exposes tools for:

- solving OPL models from files or strings
- exporting compiled Python code from OPL inputs

Example VS Code MCP config (.vscode/mcp.json):

{
  "servers": {
    "Pemrix MCP": {
      "type": "stdio",
      "command": "${workspaceFolder}/venv/bin/python",
      "args": ["-m", "pemrix.pemrix_mcp"]
    }
  },
  "inputs": []
}
"""

# Annotations stay texts ("Optional[PathLike]"); the framework evaluates them itself.
from __future__ import annotations

import tempfile
from importlib.resources import files
from pathlib import Path
from typing import Optional, TypeVar, Union

from . import __version__, _solve, solve
from ._arg_checks import require_result, require_str
from ._mcp_support import DEFAULT_MODEL, DEFAULT_PROVIDER, DEFAULT_SOLVER, METHODS, served_tool
from ._mcp_support import READ_RULES, READS_LOCAL, SOLVER_TEXT
from ._mcp_support import compiler_warnings, export_back_end, solve_back_end, solver_fallback
from ._mcp_results import SolveResult
from ._mcp_support import ToolServer, with_warnings
from ._script_runner import read_text as read_utf8
from ._shown_text import source_files_named
from .pemrix_core import OPLCompiler

# The framework's server class (with one-line argument refusals), under the name the tools
# were first written for.
FastMCP = ToolServer

PathLike = Union[str, Path]
T = TypeVar("T")

mcp = FastMCP("Pemrix MCP", version=__version__)

# The name that data given as text goes by: the file it is solved from, and so the file that
# an error at one of its lines names. A line of the model given as text names no file: a
# line without a name is the model's.
_DATA_FILE = "data.dat"

_FILE_ARGS = {
    "model_path": "Path of the OPL model file (.mod) on the server's machine. " + READ_RULES,
    "data_path": ("Optional path of the OPL data file (.dat); absent or empty for a model "
                  "without data. " + READ_RULES),
    "solver": SOLVER_TEXT,
}
_TEXT_ARGS = {
    "model_text": "The OPL model's source text.",
    "data_text": "Optional OPL data text; absent for a model without data.",
    "solver": SOLVER_TEXT,
}


def _read_text(path: Path) -> str:
    try:
        return require_result(path.read_text(encoding="utf-8"), str, "str")
    except UnicodeDecodeError:
        # named with its file and the line of the first byte that is not UTF-8, as the
        # command line and pemrix.solve name it
        return read_utf8(path)


def _solver_notes(solver):
    """The warning of a solve whose solver name falls back to HiGHS, as a list."""
    note = solver_fallback(solver)
    return [note] if note else []


def _compile_to_python(model_text: str, data_text: Optional[str] = None,
                       solver: str = DEFAULT_SOLVER) -> str:
    """Compile OPL model/data text to Python code."""
    require_str("model_text", model_text)
    require_str("data_text", data_text, allow_none=True)
    require_str("solver", solver)
    back = export_back_end(solver)
    compiler = OPLCompiler()
    _, code_str, _ = compiler.compile_model(model_text, data_text, solver=back)
    return require_result(code_str, str, "str")


def solve_from_files(model_path: PathLike, data_path: Optional[PathLike] = None,
                     solver: str = DEFAULT_SOLVER) -> dict:
    """Solve a model from filesystem paths."""
    require_str("solver", solver)
    model_p = Path(model_path)
    data_p = Path(data_path) if data_path else None
    result = solve(str(model_p), str(data_p) if data_p else None, solver=solve_back_end(solver))
    return require_result(result, dict, "dict")


def _new_text_file(path, text):
    # Created anew ("x"): a name that exists, a link among them, is refused, not followed.
    with open(path, "x", encoding="utf-8") as handle:
        handle.write(text)


def solve_from_strings(model_text: str, data_text: Optional[str] = None,
                       solver: str = DEFAULT_SOLVER) -> dict:
    """Solve a model provided as strings."""
    require_str("model_text", model_text)
    require_str("data_text", data_text, allow_none=True)
    require_str("solver", solver)
    with tempfile.TemporaryDirectory() as tmp_dir:
        model_file = Path(tmp_dir) / "model.mod"
        _new_text_file(model_file, model_text)
        data_file = None
        if data_text is not None:
            data_file = Path(tmp_dir) / _DATA_FILE
            _new_text_file(data_file, data_text)
        result = _solve(str(model_file), str(data_file) if data_file else None,
                        solve_back_end(solver), None, data_file)
        # Checked while the folder still exists, as the result may refer to it.
        return require_result(result, dict, "dict")


def export_py_from_files(model_path: PathLike, data_path: Optional[PathLike] = None,
                         solver: str = DEFAULT_SOLVER) -> str:
    """Compile a model from files into Python code."""
    require_str("solver", solver)
    model_code = _read_text(Path(model_path))
    data_code = _read_text(Path(data_path)) if data_path else None
    # an error at a line of the model or the data names its file
    with source_files_named(model_path, data_path if data_path else None):
        code = _compile_to_python(model_code, data_code, solver=solver)
    return require_result(code, str, "str")


def export_py_from_strings(model_text: str, data_text: Optional[str] = None,
                           solver: str = DEFAULT_SOLVER) -> str:
    """Compile model/data text into Python code."""
    require_str("model_text", model_text)
    require_str("data_text", data_text, allow_none=True)
    require_str("solver", solver)
    # an error at a line of the data names it as solve_from_strings names the data it solves
    with source_files_named(None, _DATA_FILE if data_text is not None else None):
        code = _compile_to_python(model_text, data_text, solver=solver)
    return require_result(code, str, "str")


def read_pemrix_grammar() -> str:
    """Return the Pemrix grammar file contents as a UTF-8 string."""
    text = (files(__package__) / "grammars" / "Pemrix grammar.md").read_text(encoding="utf-8")
    return require_result(text, str, "str")


@served_tool(mcp, READS_LOCAL)
def read_pemrix_grammar_tool() -> str:
    """MCP tool returning the Pemrix grammar as a string."""
    return require_result(read_pemrix_grammar(), str, "str")


def _check_tool_args(names, first, second, solver):
    require_str(names[0], first)
    require_str(names[1], second, allow_none=True)
    require_str("solver", solver)


@served_tool(mcp, READS_LOCAL, _FILE_ARGS, in_worker=True, model_path="read", data_path="read")
def solve_files_tool(model_path: str, data_path: Optional[str] = None,
                     solver: str = DEFAULT_SOLVER) -> SolveResult:
    """Solve an optimization model from `.mod` and optional `.dat` files.

    Args:
        model_path: Path to the OPL model file.
        data_path: Optional path to the OPL data file.
        solver: Solver name or alias. Supported values currently map to SciPy/HiGHS
            or Gurobi depending on configuration.

    Returns:
        A dictionary containing solver outputs (status, objective value, variable
        assignments, and any solver metadata) as produced by :func:`solve`.

    Warnings of the compiler (a variable without a finite bound where a big-M value needs
    one, a tolerance the solver cannot keep) come in the result's "warnings" list, which is
    present only when there are any. A solver name other than 'highs', 'scipy' and
    'gurobi' is solved with HiGHS, and the first warning says so.
    """
    _check_tool_args(("model_path", "data_path"), model_path, data_path, solver)
    with compiler_warnings() as messages:
        result = require_result(solve_from_files(model_path, data_path, solver), dict, "dict")
    return with_warnings(result, _solver_notes(solver) + messages)


@served_tool(mcp, READS_LOCAL, _FILE_ARGS, in_worker=True, model_path="read", data_path="read")
def export_py_files_tool(model_path: str, data_path: Optional[str] = None,
                         solver: str = DEFAULT_SOLVER) -> str:
    """Compile an OPL model (and optional data) to Python source.

    This tool reads the given `.mod` and optional `.dat` file paths,
    compiles them to Python using the internal compiler, and returns the
    generated Python code as a string. It does not write the generated
    code to disk (the caller may do so).

    Args:
        model_path: Filesystem path to an OPL model file (.mod).
        data_path: Optional path to an OPL data file (.dat).
        solver: Solver name or alias influencing backend codegen.

    Returns:
        A string containing the compiled Python source.

    Raises:
        Exceptions from the compiler (syntax/semantic errors) or I/O
        errors reading the input files are propagated.

    Warnings of the compiler (a variable without a finite bound where a big-M value needs
    one, a tolerance the solver cannot keep) come as "# Warning: ..." lines at the head of
    the script.
    """
    _check_tool_args(("model_path", "data_path"), model_path, data_path, solver)
    with compiler_warnings() as messages:
        code = require_result(export_py_from_files(model_path, data_path, solver), str, "str")
    return with_warnings(code, messages)


@served_tool(mcp, READS_LOCAL, _TEXT_ARGS, in_worker=True)
def solve_strings_tool(model_text: str, data_text: Optional[str] = None,
                       solver: str = DEFAULT_SOLVER) -> SolveResult:
    """Solve an OPL model and optional data provided as strings.

    Args:
        model_text: OPL model source code as a string.
        data_text: Optional OPL data file contents as a string.
        solver: Solver name or alias. This maps to the internal solver
            backends (for example, ``highs`` -> SciPy/HiGHS or ``gurobi``).

    Returns:
        A dictionary containing solver outputs (status, objective value,
        variable assignments, and any solver metadata) as produced by
        :func:`solve`.

    Warnings of the compiler (a variable without a finite bound where a big-M value needs
    one, a tolerance the solver cannot keep) come in the result's "warnings" list, which is
    present only when there are any. A solver name other than 'highs', 'scipy' and
    'gurobi' is solved with HiGHS, and the first warning says so.
    """
    _check_tool_args(("model_text", "data_text"), model_text, data_text, solver)
    with compiler_warnings() as messages:
        result = require_result(solve_from_strings(model_text, data_text, solver), dict, "dict")
    return with_warnings(result, _solver_notes(solver) + messages)


@served_tool(mcp, READS_LOCAL, _TEXT_ARGS, in_worker=True)
def export_py_strings_tool(model_text: str, data_text: Optional[str] = None,
                           solver: str = DEFAULT_SOLVER) -> str:
    """Compile OPL model and optional data provided as strings to Python.

    Useful for programmatic use where model/data are held in memory. The
    function returns the compiled Python source as a string.

    Args:
        model_text: OPL model source as a string.
        data_text: Optional OPL data contents as a string.
        solver: Solver name or alias affecting code generation.

    Returns:
        A string with the compiled Python source.

    Raises:
        Compilation errors or other exceptions raised by the internal
        compiler are propagated to the caller.

    Warnings of the compiler (a variable without a finite bound where a big-M value needs
    one, a tolerance the solver cannot keep) come as "# Warning: ..." lines at the head of
    the script.
    """
    _check_tool_args(("model_text", "data_text"), model_text, data_text, solver)
    with compiler_warnings() as messages:
        code = require_result(export_py_from_strings(model_text, data_text, solver), str, "str")
    return with_warnings(code, messages)

