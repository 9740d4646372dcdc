"""What the fuzz targets (fuzz/targets.py) and the regression test of their findings
(tests/test_fuzz_findings.py) check on one input. Plain Python: no fuzzer needed.

An input of the compile and script checks is the model text, then a line `%%`, then the data
text (no such line: no data)."""

import contextlib
import io
import sys
import types

from pemrix.fault_notes import SemanticError
from pemrix.pemrix_core import OPLCompiler

SEPARATOR = "\n%%\n"
COMPILER = OPLCompiler()

# The compiler's step limit while fuzzing (PEMRIX_MAX_STEPS), tight enough that every input
# of 10 kB finishes well inside libFuzzer's time-out under the sanitizers: a valid but large
# model stops at the compiler's own limit instead of counting as a hang. A step of the sparse
# back end (a forall's pass with its rows) takes up to 35 us under the sanitizers: 200,000
# steps took 7 s. The script target also runs what it compiles, and a script's run grows with
# the model (40,000 variables took 13 s under the sanitizers), so its models stay smaller.
STEP_LIMITS = {"script": 2000}
DEFAULT_STEP_LIMIT = 20000


def step_limit(target):
    return STEP_LIMITS.get(target, DEFAULT_STEP_LIMIT)


def text_of(data):
    return data.decode("utf-8", "replace")


def split_input(text):
    model, sep, data = text.partition(SEPARATOR)
    return model, (data if sep else None)


def guarded(call):
    """Run `call`: a result, or a SemanticError in the system's own words (None). Anything
    else propagates as a finding."""
    try:
        return call()
    except SemanticError as exc:
        message = str(exc)
        if not message.startswith("Semantic Error"):
            raise AssertionError(
                f"SemanticError text does not start 'Semantic Error': {message!r}") from exc
        return None


def compile_input(text, solver):
    model, data = split_input(text)
    return guarded(lambda: COMPILER.compile_model(model, data, solver))


# --- the generated scripts, run without their solver ---------------------------------------

class _StubResult:
    status = 2
    success = False
    message = "solver call stubbed"
    x = None
    fun = None
    nit = 0


def _stub_linprog(*args, **kwargs):
    # The matrices must be what linprog takes: as many columns as costs.
    import numpy as np

    c = np.asarray(args[0] if args else kwargs["c"], dtype=float)
    for key in ("A_ub", "A_eq"):
        matrix = kwargs.get(key)
        if matrix is not None and matrix.shape[1] != c.shape[0]:
            raise AssertionError(f"{key} has {matrix.shape[1]} columns for {c.shape[0]} costs")
    return _StubResult()


_GUROBI_ENV = None


@contextlib.contextmanager
def solver_stubs():
    """While open: scipy's linprog answers at once, and a script's `import gurobipy` gets the
    real gurobipy whose Model.optimize does nothing (every other call the script makes is
    checked by gurobipy itself). Yields the back ends whose scripts can run here."""
    global _GUROBI_ENV
    import scipy.optimize

    saved_linprog = scipy.optimize.linprog
    saved_module = sys.modules.get("gurobipy")
    scipy.optimize.linprog = _stub_linprog
    solvers = ["scipy"]
    try:
        try:
            import gurobipy
        except ImportError:
            gurobipy = None
        if gurobipy is not None:
            if _GUROBI_ENV is None:
                _GUROBI_ENV = gurobipy.Env(empty=True)
                _GUROBI_ENV.setParam("OutputFlag", 0)
                _GUROBI_ENV.start()

            # A class, as gurobipy's own: the scripts derive their model class from it.
            class Model(gurobipy.Model):
                def __init__(self, name="", env=None, **kw):
                    super().__init__(name, env=env or _GUROBI_ENV, **kw)

                def optimize(self, *args, **kwargs):
                    return None

            shim = types.ModuleType("gurobipy")
            shim.__dict__.update(gurobipy.__dict__)
            shim.Model = Model
            sys.modules["gurobipy"] = shim
            solvers.append("gurobi")
        yield solvers
    finally:
        scipy.optimize.linprog = saved_linprog
        # Put back what was there, nothing included: a shim left behind would be the next
        # entry's `import gurobipy`.
        if saved_module is not None:
            sys.modules["gurobipy"] = saved_module
        else:
            sys.modules.pop("gurobipy", None)


def run_scripts(text, solvers):
    """Every script the input compiles to is compiled by Python and run (inside
    solver_stubs) to its end; it must leave its result dictionary."""
    for solver in solvers:
        compiled = compile_input(text, solver)
        if compiled is None:
            continue
        byte_code = compile(compiled[1], f"<{solver} script>", "exec")
        namespace = {"__name__": "__pemrix_script__", "results_container": {}}
        with contextlib.redirect_stdout(io.StringIO()):
            exec(byte_code, namespace)
        if not namespace["results_container"]:
            raise AssertionError(f"the {solver} script left no result")


def model_parser(text):
    from pemrix import opl_parser

    guarded(lambda: opl_parser.parse_model(text))


def data_parser(text, tree):
    from pemrix import opl_parser

    guarded(lambda: opl_parser.parse_data(text, None))
    guarded(lambda: opl_parser.parse_data(text, tree))
