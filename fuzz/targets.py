#!/usr/bin/env python3
"""Coverage-guided fuzz targets of the compiler (atheris over libFuzzer).

    python fuzz/targets.py TARGET [libFuzzer options] [corpus folders]

TARGET is one of:
  model_parser    opl_parser.parse_model on the input
  data_parser     opl_parser.parse_data on the input, without a model and against one of
                  the examples' models or fuzz/data_model.mod
  compile_scipy   compile_model(model, data, "scipy"): model and data in one input
  compile_gurobi  compile_model(model, data, "gurobi")
  script          every script a fuzzed model compiles to (either back end) is compiled by
                  Python, and run up to and without the solver call

An input of the compile and script targets is the model text, then a line `%%`, then the
data text (no such line: no data). Outcomes that pass: a result, or a SemanticError (its
subclasses included) whose text starts "Semantic Error". Anything else is a finding: an
uncaught Python exception of another type, a script Python refuses or one whose run raises,
and, reported by libFuzzer and the sanitizers, a crash, a memory error, undefined
behaviour, a time-out or memory beyond the limit. fuzz/run.sh sets up the sanitizer runtime.
"""

import logging
import os
import sys
from pathlib import Path

import atheris

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

with atheris.instrument_imports(include=["pemrix"]):
    import checks
    from pemrix import opl_parser


def data_models():
    """Models whose declarations the data target's inputs are read against."""
    paths = sorted((ROOT / "examples").glob("*.mod")) + [HERE / "data_model.mod"]
    return [opl_parser.parse_model(p.read_text(encoding="utf-8")) for p in paths]


DATA_TREES = None


def fuzz_model_parser(data):
    checks.model_parser(checks.text_of(data))


def fuzz_data_parser(data):
    global DATA_TREES
    if DATA_TREES is None:
        DATA_TREES = data_models()
    # Against one model a run: the first byte picks which, so mutations move between them.
    tree = DATA_TREES[data[0] % len(DATA_TREES)] if data else DATA_TREES[-1]
    checks.data_parser(checks.text_of(data), tree)


def compile_target(solver):
    def fuzz(data):
        checks.compile_input(checks.text_of(data), solver)

    return fuzz


STUBS = None
SOLVERS = None


def fuzz_script(data):
    global STUBS, SOLVERS
    if SOLVERS is None:
        # Stubs stay installed for the whole run: the context is held here, since closing
        # it (as collecting a local would) takes them out again.
        STUBS = checks.solver_stubs()
        SOLVERS = STUBS.__enter__()
    checks.run_scripts(checks.text_of(data), SOLVERS)


TARGETS = {
    "model_parser": fuzz_model_parser,
    "data_parser": fuzz_data_parser,
    "compile_scipy": compile_target("scipy"),
    "compile_gurobi": compile_target("gurobi"),
    "script": fuzz_script,
}


def collecting(target, folder):
    """The target, with every Python-level finding saved to `folder` (input plus a note of
    the exception) instead of stopping the run: a triage run. Sanitizer reports, crashes and
    time-outs still stop it."""
    import hashlib
    import traceback

    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    seen = set()

    def run(data):
        try:
            target(data)
        except Exception as exc:  # noqa: BLE001 - a finding of any kind is what is wanted
            where = traceback.extract_tb(exc.__traceback__)[-1]
            key = (type(exc).__name__, where.filename, where.lineno, str(exc)[:60])
            if key in seen:
                return
            seen.add(key)
            name = hashlib.sha1(data).hexdigest()[:16]
            (folder / name).write_bytes(data)
            (folder / (name + ".txt")).write_text(
                "".join(traceback.format_exception(exc)), encoding="utf-8")

    return run


class _FormatOnly(logging.Handler):
    """Formats every log record, as a user's handler would, and shows none: the compiler's
    warnings about fuzzed models are expected and would bury libFuzzer's own output."""

    def emit(self, record):
        self.format(record)


def main():
    logger = logging.getLogger("pemrix")
    logger.addHandler(_FormatOnly())
    logger.propagate = False
    args = sys.argv[1:]
    if args and args[0] in TARGETS:
        # libFuzzer runs this file again for -merge, -fork and -jobs with its own options
        # only: the target's name reaches those runs through the environment.
        os.environ["PEMRIX_FUZZ_TARGET"] = args.pop(0)
    name = os.environ.get("PEMRIX_FUZZ_TARGET")
    if name not in TARGETS:
        sys.exit(f"usage: {sys.argv[0]} {{{'|'.join(TARGETS)}}} [libFuzzer options]")
    target = TARGETS[name]
    os.environ.setdefault("PEMRIX_MAX_STEPS", str(checks.step_limit(name)))
    collect = os.environ.get("PEMRIX_FUZZ_COLLECT")
    if collect:
        target = collecting(target, collect)
    # Deep recursion is refused by the compiler's own guards long before this.
    sys.setrecursionlimit(10000)
    atheris.Setup([sys.argv[0]] + args, target)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
