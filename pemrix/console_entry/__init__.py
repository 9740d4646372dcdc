"""Command-line interface for Pemrix.

Without a command, the Pemrix IDE starts.

    pemrix solve MODEL.mod [DATA.dat] [--solver highs|scipy|gurobi] [--out json|py]
                 [--out-file PATH]

runs a model file with an optional data file. `--solver` chooses the solver, "highs"
by default (also "scipy", the name of its back end, as everywhere in pemrix) or "gurobi".
`--out json`, the default, prints the result dictionary as JSON to standard output, or
to the file named by `--out-file`; `--out py` exports the compiled model's script text
instead.

The `genai` commands (list-models, list-methods, generate, ask, insight) drive a
language model; `pemrix.genai._client` lists the settings they read from the environment.

Exit statuses: 0 success; 1 the solve or export failed (for insight: the generated
model's solve, or writing the report); 2 a missing or unreadable model or data file, an
--out-file that would overwrite an input or whose folder does not exist, a data and a model
file given the other way round, or an unknown command; 3 listing language models failed; 4 a generation or feedback call failed; 130
interrupted (Ctrl-C); 141 the reader of standard output went away (`| head -1`). Argument
errors end with status 2 from the argument parser. An --out-file is replaced whole or not at
all.
"""

import argparse
import contextlib
import logging
import os
import sys
from pathlib import Path

from .. import __version__, generative_feedback, generative_solve, solve
from .. import _solve as _solve_named
from .._arg_checks import require_type as _require_type
from .._back_ends import DEFAULT_NAME as _DEFAULT_SOLVER
from .._back_ends import SOLVER_NAMES as _SOLVER_NAMES
from .._back_ends import BackEnd as _BackEnd
from .._back_ends import back_end as _back_end
from .._interrupts import interrupt_noted as _interrupt_noted
from .._interrupts import interrupted as _interrupted
from .._interrupts import keep_to_the_end as _keep_to_the_end
from .._interrupts import termination_noted as _termination_noted
from .._interrupts import write_output as _write_output
from .._files import terminate_as_exit as _terminate_as_exit
from .._files import write_by as _write_by
from .._files import write_text as _write_text
from .._files import written_in_place as _written_in_place
from .._script_runner import phase as _phase
from .._script_runner import read_text as _read_text_utf8
from .._insight import insight_markdown, insight_names, summary_from_feedback
from .._shown_text import source_files_named as _source_files_named
from .._shown_text import error_text as _error_text
from .._shown_text import printable
from ..genai._strategy_base import list_gemini_models, list_ollama_models, list_openai_models
from ..genai._client import redact_report
from ..genai._strategy_base import GENERATIVE_METHODS as _GENERATIVE_METHODS
from ..pemrix_core import OPLCompiler
from ..pemrix_ide_bootstrap import ZEVADI
from .._result_json import dumps_result

_MSG_MODEL_NOT_FOUND = "Error: model file not found: "
_MSG_DATA_NOT_FOUND = "Error: data file not found: "
_MSG_NOT_READABLE = "Error: {} file {} is not a readable file"
_MSG_EMPTY_MODEL = ("Error: the model file's name is empty; name the model file, or - for "
                    "standard input")
_MSG_OVERWRITES_INPUT = "Error: --out-file {} would overwrite the {} file; choose another path"
_MSG_NO_OUT_FOLDER = "Error: --out-file {}: the folder {} does not exist"
_MSG_OUT_FOLDER_NOT_FOLDER = "Error: --out-file {}: {} is not a folder"
_MSG_OUT_FOLDER_READ_ONLY = "Error: --out-file {}: the folder {} is not writable"
_MSG_OUT_FILE_IS_FOLDER = "Error: --out-file {} is a folder; name a file in it"
_MSG_SAME_OUTPUTS = ("Error: --model-file and --data-file name the same file {}; the data would "
                     "replace the model, so choose two paths")
_STDIN = "-"
_SOLVE_EPILOG = """\
model may be - to read the model from standard input.

--out json (the default) compiles and solves the model and prints the result
dictionary (status, objective_value, solution, stats) as JSON; --out py writes the
compiled script without solving it.

exit status:
  0  the output was written
  1  the model or data has an error (printed once, with its line, file and hint), the
     solve failed, or the output could not be written
  2  the model or data file is missing or not a readable file, --out-file would
     overwrite one of them or its folder does not exist, or the two look swapped
     (a .dat model and a .mod data file that fail so); also any error in the
     arguments
  130  interrupted (Ctrl-C); an existing --out-file is left as it was
  141  the reader of standard output went away before the output ended (| head -1)"""
_MSG_SOLVE_FAILED = "Error: "
_MSG_UNKNOWN_COMMAND = "Unknown command"
_MSG_UNRECOGNIZED = "unrecognized arguments: %s"
_MSG_SWAPPED = ("Error: {0} and {1} look swapped: the model file comes first, the data file "
                "second. Hint: pemrix solve {1} {0}")
_MSG_LIST_FAILED = "Error listing models for {}: "
_MSG_GENERATE_FAILED = "Error during generative_solve: "
_MSG_FEEDBACK_FAILED = "Error during generative_feedback: "
_MSG_GENERATION_FAILED = "Error during generation: "
_MSG_INSIGHT_SOLVE_FAILED = "Error solving generated model: "
_MSG_TRANSLATION_FAILED = "Error during feedback/translation: "
_MSG_REPORT_WRITE_FAILED = "Error writing report: "
_MSG_INSIGHT_FILES = "The generated model is in {} and its data in {}."
_INSIGHT_INSTRUCTION = (
    "Translate the following optimization solution into clear, non-technical language "
    "targeting a lay user. Include key findings and suggested next steps.\n\nSolution:\n")
_MSG_NO_SCRIPT = "The compiler returned no script text."
_SOLVER_HELP = ("highs (the default, SciPy with HiGHS; scipy, the name of its back end, is "
                "the same) or gurobi")
_MSG_RESULT_TYPE = "Expected {}, got {}"


def _read_text(path):
    return _read_text_utf8(path)


@contextlib.contextmanager
def _descriptor_1_to_stderr():
    """Descriptor 1 points at standard error for the duration.

    Solver libraries write their messages to descriptor 1 directly, past sys.stdout; on the
    command line standard output carries the JSON or the script alone."""
    sys.stdout.flush()
    try:
        saved = os.dup(1)
    except OSError:
        yield  # no descriptor 1 to protect
        return
    try:
        os.dup2(2, 1)
        yield
    finally:
        _flush_c_streams()
        os.dup2(saved, 1)
        os.close(saved)


def _flush_c_streams():
    # What a library left in C's stdout buffer belongs to the solve, not to our output.
    try:
        import ctypes

        ctypes.CDLL(None).fflush(None)
    except (OSError, AttributeError):
        pass


def _run_solve(model_path, data_path, back, named=True):
    """The result of the solve. With `named` false (a model from standard input, whose text
    has no file name), an error at a line of the model names no file."""
    _require_type("back", back, _BackEnd, "BackEnd")
    model_arg = str(model_path)
    data_arg = str(data_path) if data_path else None
    with _descriptor_1_to_stderr():
        if named:
            return solve(model_arg, data_arg, solver=back)
        return _solve_named(model_arg, data_arg, back, None, data_arg)


def _compiled(model_path, data_path, back, named, compile_with):
    """`compile_with(compiler, model text, data text)` of the files, an error at a line of
    the model naming its file where `named`."""
    _require_type("back", back, _BackEnd, "BackEnd")
    model_code = _read_text(model_path)
    data_code = _read_text(data_path) if data_path else None
    compiler = OPLCompiler()
    with _source_files_named(model_path if named else None, data_path):
        return compile_with(compiler, model_code, data_code)


def _export_py(model_path, data_path, back, named=True):
    _ast, code_str, _data_dict = _compiled(
        model_path, data_path, back, named,
        lambda compiler, model, data: compiler.compile_model(model, data, solver=back))
    if code_str is not None and not isinstance(code_str, str):
        raise TypeError(_MSG_RESULT_TYPE.format("str", type(code_str).__name__))
    return code_str


def _export_py_writer(model_path, data_path, back, named=True):
    """`_export_py` for an --out-file: the function that writes the script into it, so that
    the script goes from the compiler to the file without a Python text between them."""
    writer = _compiled(
        model_path, data_path, back, named,
        lambda compiler, model, data: compiler._script_writer(model, data, solver=back))
    if writer is None:
        # A silent empty file would hide a compiler that produced nothing.
        raise RuntimeError(_MSG_NO_SCRIPT)
    return writer


class _CommandParser(argparse.ArgumentParser):
    """The parser of a command: a word it does not know is its own error, shown with its own
    usage ("usage: pemrix solve ..."), not left for the program's parser to report with the
    program's usage."""

    def parse_known_args(self, args=None, namespace=None):
        namespace, extras = super().parse_known_args(args, namespace)
        if extras:
            self.error(_MSG_UNRECOGNIZED % " ".join(extras))
        return namespace, extras


def _build_parser():
    parser = argparse.ArgumentParser(prog="pemrix", description="Pemrix command-line interface")
    parser.add_argument("--version", action="version", version="pemrix " + __version__)
    commands = parser.add_subparsers(dest="command", parser_class=_CommandParser)

    ide = commands.add_parser("ide", help="Launch the Pemrix IDE")
    ide.add_argument("--debug", action="store_true", help="Enable debug mode / verbose logging")

    solve_cmd = commands.add_parser("solve", help="Solve a model", epilog=_SOLVE_EPILOG,
                                    formatter_class=argparse.RawDescriptionHelpFormatter)
    solve_cmd.add_argument("model", help="Path to model (.mod)")
    solve_cmd.add_argument("data", nargs="?", default=None, help="Optional data (.dat)")
    solve_cmd.add_argument("--solver", choices=list(_SOLVER_NAMES), default=_DEFAULT_SOLVER,
                           help="Solver to use: " + _SOLVER_HELP)
    solve_cmd.add_argument("--out", choices=["json", "py"], default="json", help="Output format")
    solve_cmd.add_argument("--out-file", default=None,
                           help="Write output to file instead of stdout")

    genai = commands.add_parser("genai", help="Generative AI utilities")
    genai_cmds = genai.add_subparsers(dest="genai_cmd")
    parser.genai_parser = genai  # whose usage `pemrix genai` alone prints

    list_models = genai_cmds.add_parser("list-models", help="List LLM models")
    list_models.add_argument("provider", nargs="?", choices=["openai", "google", "ollama"],
                             default="openai")
    list_models.add_argument("--prefix", dest="prefix", default=None,
                             help="Optional prefix filter for model listing")

    genai_cmds.add_parser("list-methods", help="List generative methods")

    generate = genai_cmds.add_parser("generate", help="Generate model+data from a prompt")
    generate.add_argument("prompt", help="Prompt for generation")
    generate.add_argument("--model-file", required=True,
                          help="Path to write generated model (.mod)")
    generate.add_argument("--data-file", required=True,
                          help="Path to write generated data (.dat)")
    generate.add_argument("--llm-model", dest="llm_model", default=None,
                          help="LLM model name (e.g. gpt-5)")
    generate.add_argument("--provider", choices=["openai", "google", "ollama"], default=None,
                          help="LLM provider to use for generation")
    generate.add_argument("--iterations", type=int, default=5,
                          help="Max iterations for generative loop")
    generate.add_argument("--out-file", default=None, help="Write generation statistics to file")

    insight = genai_cmds.add_parser(
        "insight", help="Generate, solve, and summarise solution in lay terms (markdown)")
    insight.add_argument("prompt", help="Prompt for insight generation")
    insight.add_argument("--provider", choices=["openai", "google", "ollama"], default=None,
                         help="LLM provider to use for generation/feedback")
    insight.add_argument("--llm-model", dest="llm_model", default=None,
                         help="LLM model name (e.g. gpt-5)")
    insight.add_argument("--iterations", type=int, default=5,
                         help="Max iterations for generative loop")
    insight.add_argument("--solver", choices=list(_SOLVER_NAMES), default=_DEFAULT_SOLVER,
                         help="Solver to use for solving the generated model: " + _SOLVER_HELP)
    insight.add_argument("--out-file", default=None,
                         help="Write markdown insight to file instead of stdout")

    ask = genai_cmds.add_parser("ask", help="Ask for feedback on an existing model+data")
    ask.add_argument("prompt", help="Prompt for feedback")
    ask.add_argument("--model-file", required=True, help="Path to model (.mod)")
    ask.add_argument("--data-file", required=True, help="Path to data (.dat)")
    ask.add_argument("--llm-model", dest="llm_model", default=None,
                     help="LLM model name (e.g. gpt-5)")
    ask.add_argument("--provider", choices=["openai", "google", "ollama"], default=None,
                     help="LLM provider to use")
    ask.add_argument("--out-file", default=None, help="Write feedback JSON to file")
    return parser


def _run_ide(debug):
    ide = ZEVADI(debug=debug)
    ide.mainloop()
    return 0


def _error(prefix, exc):
    if _interrupt_noted():
        # An error after Ctrl-C is its doing, in a library's words: the interrupt is reported.
        raise KeyboardInterrupt from exc
    if _termination_noted():
        # and one after SIGTERM or SIGHUP, silently
        raise SystemExit(_termination_noted()) from exc
    # The text may quote a provider's reply or a file's name: no control byte reaches the
    # terminal raw.
    print(prefix + printable(_error_text(exc)), file=sys.stderr)


def _solve_failed(exc):
    """The start of the line that reports a failed solve or export: none for an error of
    the model or the data, whose text says what it is ("Semantic Error (Line 3 of m.mod):
    ..."), "Error: " for any other."""
    try:
        from ..fault_notes import SemanticError  # loaded by the compile that raised it
    except ImportError:
        return _MSG_SOLVE_FAILED
    return "" if isinstance(exc, SemanticError) else _MSG_SOLVE_FAILED


def _readable_file(path):
    return path.is_file() and os.access(path, os.R_OK)


def _same_file(a, b):
    try:
        if a.exists() and b.exists():
            return os.path.samefile(a, b)
        return a.resolve() == b.resolve()
    except OSError:
        return False


def _overwrites_input(out_file, inputs):
    """The refusal line when `--out-file` names one of the (kind, path) inputs, else None."""
    if not out_file:
        return None
    target = Path(out_file)
    for kind, path in inputs:
        if path is not None and _same_file(target, Path(path)):
            return _MSG_OVERWRITES_INPUT.format(printable(target), kind)
    return None


def _out_folder_refusal(out_file):
    """The refusal line when the folder of `--out-file` cannot take it, else None: checked
    before the compile and solve, whose work would otherwise be lost."""
    if out_file and os.path.isdir(out_file):
        return _MSG_OUT_FILE_IS_FOLDER.format(printable(out_file))
    if not out_file or _written_in_place(out_file):
        return None  # no new file beside it: the folder's rights do not matter
    target = Path(out_file)
    # The folder the path names: a link at the name is replaced there, not followed.
    folder = Path(os.path.realpath(target.parent))
    shown = (printable(target), printable(target.parent))
    if not folder.exists():
        return _MSG_NO_OUT_FOLDER.format(*shown)
    if not folder.is_dir():
        return _MSG_OUT_FOLDER_NOT_FOLDER.format(*shown)
    if not os.access(folder, os.W_OK | os.X_OK):
        return _MSG_OUT_FOLDER_READ_ONLY.format(*shown)
    return None


@contextlib.contextmanager
def _model_source(model):
    """The model's path; for `-`, standard input saved to a temporary file for the run."""
    if model != _STDIN:
        yield Path(model)
        return
    import tempfile  # only a model on standard input needs it; it costs every run otherwise

    text = sys.stdin.read()
    # A kill during the compile or the solve still removes the folder.
    with _terminate_as_exit(), tempfile.TemporaryDirectory(prefix="pemrix-") as folder:
        path = Path(folder) / "model.mod"
        _write_text(path, text)
        yield path


def _check_inputs(args, model_path, data_path):
    """The line for an input the solve command cannot read, else None."""
    if model_path is not None and not model_path.exists():
        return _MSG_MODEL_NOT_FOUND + printable(model_path)
    if model_path is not None and not _readable_file(model_path):
        return _MSG_NOT_READABLE.format("model", printable(model_path))
    if data_path is not None and not data_path.exists():
        return _MSG_DATA_NOT_FOUND + printable(data_path)
    if data_path is not None and not _readable_file(data_path):
        return _MSG_NOT_READABLE.format("data", printable(data_path))
    return (_overwrites_input(args.out_file, [("model", model_path), ("data", data_path)])
            or _out_folder_refusal(args.out_file))


def _solve_command(args):
    if not args.model:
        # `pemrix solve "$MODEL"` with MODEL unset: Path("") would be the folder "."
        print(_MSG_EMPTY_MODEL, file=sys.stderr)
        return 2
    model_path = None if args.model == _STDIN else Path(args.model)
    data_path = Path(args.data) if args.data else None
    refusal = _check_inputs(args, model_path, data_path)
    if refusal:
        print(refusal, file=sys.stderr)
        return 2
    back = _back_end(args.solver)
    named = args.model != _STDIN
    # This process compiles once and exits: what the compile frees serves its next buffers
    # instead of going back to the system and being faulted in again page by page.
    from ..opl_parser import _keep_freed_memory

    _keep_freed_memory()

    with _model_source(args.model) as source:
        try:
            output = None
            if args.out == "json":
                results = _run_solve(source, data_path, back, named)
                with _phase("the result was written as JSON"):
                    output = _result_json(results)
            elif args.out_file:
                # The script goes from the compiler into the file, no Python text between.
                writer = _export_py_writer(source, data_path, back, named)
            else:
                output = _export_py(source, data_path, back, named)
            if args.out == "py" and args.out_file:
                _write_by(Path(args.out_file), writer)
                # The compile's state goes with the process, not piece by piece before it.
                _keep_to_the_end(writer)
            elif args.out_file:
                _write_text(Path(args.out_file), output)
            else:
                if output is None:
                    # A silent empty success would hide a compiler that produced nothing.
                    raise RuntimeError(_MSG_NO_SCRIPT)
                _write_output(output)
        except Exception as exc:
            if _looks_swapped(args, exc):
                print(_MSG_SWAPPED.format(printable(args.model), printable(args.data)),
                      file=sys.stderr)
                return 2
            _error(_solve_failed(exc), exc)
            return 1
    return 0


def _looks_swapped(args, exc):
    """Whether `pemrix solve m.dat m.mod` failed on its files: a data file read as the model
    fails there, so an error of the model or the data with the two suffixes the other way
    round is the order of the arguments. A pair so named that compiles is left alone."""
    if _interrupt_noted() or _solve_failed(exc) or not args.data:
        return False
    return (Path(args.model).suffix.lower() == ".dat"
            and Path(args.data).suffix.lower() == ".mod")


def _list_methods_command():
    methods = list(_GENERATIVE_METHODS)
    for label, key in methods:
        _write_output(label + ": " + key)
    return 0


def _list_models_command(args):
    provider = args.provider
    prefix = getattr(args, "prefix", None)
    try:
        if provider == "openai":
            lister = list_openai_models
        elif provider == "google":
            lister = list_gemini_models
        else:
            lister = list_ollama_models
        models = lister(prefix=prefix) if prefix else lister()
        # Ids are the provider's text: no control byte reaches the terminal raw.
        _write_output(printable("\n".join(models)))
    except Exception as exc:
        _error(_MSG_LIST_FAILED.format(provider), exc)
        return 3
    return 0


def _llm_kwargs(llm_model, provider):
    # Only the choices the user made: the generative functions keep their own defaults.
    kwargs = {}
    if llm_model:
        kwargs["model_name"] = llm_model
    if provider:
        kwargs["llm_provider"] = provider
    return kwargs


def _result_json(value):
    # json.dumps(value, indent=2, sort_keys=True, default=str); the solution in one join
    return dumps_result(value)


def _deliver(args, text):
    out_file = getattr(args, "out_file", None)
    if out_file:
        _write_text(Path(out_file), text)
    else:
        _write_output(text)


def _out_file_refused(args, model=None, data=None):
    """Whether --out-file names the model or the data file or lies in a folder that cannot
    take it; the refusal is printed. Checked before the provider is asked: its answer is
    paid for and would be lost."""
    out_file = getattr(args, "out_file", None)
    refusal = (_overwrites_input(out_file, [("model", model), ("data", data)])
               or _out_folder_refusal(out_file))
    if refusal:
        print(refusal, file=sys.stderr)
    return refusal is not None


def _generate_command(args):
    prompt, model_out, data_out = args.prompt, args.model_file, args.data_file
    if _out_file_refused(args, model_out, data_out):
        return 2
    if _same_file(Path(model_out), Path(data_out)):
        print(_MSG_SAME_OUTPUTS.format(printable(model_out)), file=sys.stderr)
        return 2
    try:
        gen_kwargs2 = _llm_kwargs(getattr(args, "llm_model", None), getattr(args, "provider", None))
        iterations = getattr(args, "iterations", None)
        stats = generative_solve(prompt, model_out, data_out,
                                 iterations=5 if iterations is None else iterations,
                                 return_statistics=True, **gen_kwargs2)
        _deliver(args, _result_json(stats))
    except Exception as exc:
        _error(_MSG_GENERATE_FAILED, exc)
        return 4
    return 0


def _ask_command(args):
    prompt, model_file, data_file = args.prompt, args.model_file, args.data_file
    if _out_file_refused(args, model_file, data_file):
        return 2
    try:
        fb_kwargs2 = _llm_kwargs(getattr(args, "llm_model", None), getattr(args, "provider", None))
        feedback = generative_feedback(prompt, model_file, data_file, **fb_kwargs2)
        _deliver(args, _result_json(feedback))
    except Exception as exc:
        _error(_MSG_FEEDBACK_FAILED, exc)
        return 4
    return 0


def _insight_paths(tmp_dir, base_name):
    """The first pair of names of which neither is taken by an entry of any kind."""
    number = 0
    while True:
        model_path, data_path = insight_names(tmp_dir, base_name, number)
        if not (os.path.lexists(model_path) or os.path.lexists(data_path)):
            return model_path, data_path
        number += 1


def _insight_command(args):
    import os
    from datetime import datetime

    prompt = args.prompt
    provider = getattr(args, "provider", None)
    llm_model = getattr(args, "llm_model", None)
    iterations = getattr(args, "iterations", 5)
    back = _back_end(getattr(args, "solver", _DEFAULT_SOLVER))
    if _out_file_refused(args):
        return 2

    display_ts = datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    safe_ts = display_ts.replace(":", "-").replace(" ", "_")
    tmp_dir = Path(os.getcwd()) / "tmp"
    tmp_dir.mkdir(parents=True, exist_ok=True)
    model_path, data_path = _insight_paths(tmp_dir, "gen_pemrix_" + safe_ts)

    try:
        gen_kwargs = _llm_kwargs(llm_model, provider)
        generative_solve(prompt, str(model_path), str(data_path), iterations=iterations,
                         return_statistics=True, **gen_kwargs)
    except Exception as exc:
        _error(_MSG_GENERATION_FAILED, exc)
        return 4
    # The pair stays in the working folder's tmp folder after the run: say where.
    print(_MSG_INSIGHT_FILES.format(printable(model_path), printable(data_path)), file=sys.stderr)

    try:
        results = _run_solve(model_path, data_path, back)
    except Exception as exc:
        _error(_MSG_INSIGHT_SOLVE_FAILED, exc)
        return 1
    feedback_prompt = _INSIGHT_INSTRUCTION + _result_json(results)

    try:
        fb_kwargs = _llm_kwargs(llm_model, provider)
        feedback = generative_feedback(feedback_prompt, str(model_path), str(data_path),
                                       **fb_kwargs)
    except Exception as exc:
        _error(_MSG_TRANSLATION_FAILED, exc)
        return 4

    md = insight_markdown(prompt, summary_from_feedback(feedback, lenient=False))
    md = redact_report(md, provider)
    out_file = getattr(args, "out_file", None)
    if out_file:
        # The report comes after all the paid work: a refused write gets one clear line
        # and a status instead of a traceback.
        try:
            _write_text(Path(out_file), md)
        except Exception as exc:
            _error(_MSG_REPORT_WRITE_FAILED, exc)
            return 1
    else:
        _write_output(md)
    return 0


def _genai_command(args):
    genai_cmd = getattr(args, "genai_cmd", None)
    if genai_cmd == "insight":
        return _insight_command(args)
    if genai_cmd == "list-models":
        return _list_models_command(args)
    if genai_cmd == "list-methods":
        return _list_methods_command()
    if genai_cmd == "generate":
        return _generate_command(args)
    if genai_cmd == "ask":
        return _ask_command(args)
    print(_MSG_UNKNOWN_COMMAND, file=sys.stderr)
    # which commands there are: the usage line of `pemrix genai`
    print(_genai_usage(), end="", file=sys.stderr)
    return 2


def _genai_usage():
    return _build_parser().genai_parser.format_usage()


class _BelowErrors(logging.Filter):
    def filter(self, record):
        return record.levelno < logging.ERROR


class _StderrHandler(logging.StreamHandler):
    """Writes to whatever sys.stderr is when a record comes, as print does."""

    @property
    def stream(self):
        return sys.stderr

    @stream.setter
    def stream(self, _value):
        pass


def _library_logs_once():
    # Warnings of the back ends reach the user; each error reaches them once, as the
    # command's own line, not also as the error record a back end writes before it raises.
    library = logging.getLogger("pemrix")
    if library.handlers or logging.getLogger().handlers:
        return
    handler = _StderrHandler()
    handler.setLevel(logging.WARNING)
    handler.addFilter(_BelowErrors())
    handler.setFormatter(logging.Formatter("[%(levelname)s] %(name)s: %(message)s"))
    library.addHandler(handler)


def main(argv=None):
    _require_type("argv", argv, list, "list", allow_none=True)
    args = _build_parser().parse_args(argv)
    _library_logs_once()
    try:
        return _dispatch(args)
    except KeyboardInterrupt:
        # Ctrl-C is the user's choice, not a fault: one line, and the status a shell expects.
        return _interrupted()


def _dispatch(args):
    if not args.command:
        return _run_ide(False)
    if args.command == "ide":
        return _run_ide(getattr(args, "debug", False))
    if args.command == "solve":
        return _solve_command(args)
    if args.command == "genai":
        return _genai_command(args)
    print(_MSG_UNKNOWN_COMMAND, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
