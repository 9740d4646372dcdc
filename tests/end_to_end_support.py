"""Helpers of the end-to-end tests: compile and run a model, and an LP/MIP written by hand.

`Lp` is the oracle: a test states the same problem a second time, column by column and
row by row, from the same Python numbers that it writes into the .dat text, and solves it
with scipy.optimize.milp. Nothing of pemrix takes part in it.
"""

import contextlib
import io
import itertools
import math
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("scipy.optimize")

from scipy.optimize import Bounds, LinearConstraint, milp  # noqa: E402


def run_program(args, cwd, env=None, code=None, timeout=300):
    """Run `python -m pemrix.console_entry ARGS` (or `python -c CODE`) in a child process.

    The child must load the package these tests imported (site-packages in CI), not the
    checkout's sources that `-m` would put first on its path from the working directory,
    so it runs in `cwd` (a temporary folder) with the package's folder on PYTHONPATH."""
    import pemrix

    home = str(Path(pemrix.__file__).resolve().parents[1])
    full = dict(os.environ if env is None else env)
    full["PYTHONPATH"] = home + os.pathsep + os.environ.get("PYTHONPATH", "")
    cmd = [sys.executable] + (["-c", code] if code is not None
                              else ["-m", "pemrix.console_entry"]) + list(args)
    return subprocess.run(cmd, cwd=cwd, env=full, capture_output=True, text=True,
                          timeout=timeout)


# A compile of several seconds (each row sums over a growing prefix of 3000 columns) that
# holds the interpreter while it runs; it needs PEMRIX_MAX_STEPS raised to 100000000.
SLOW_COMPILE = ("int n = 3000;\nrange R = 1..n;\ndvar float+ x[R];\n"
                "minimize sum(i in R) x[i];\n"
                "subject to { forall(i in R) sum(j in R: j <= i) x[j] >= i; }\n")


def hard_mip(rows=4, columns=40):
    """A market-split problem: compiled at once, then a HiGHS search of many seconds. With
    5 rows, Gurobi's search too takes minutes."""
    import random

    rng = random.Random(7)
    rows = [[rng.randint(0, 99) for _ in range(columns)] for _ in range(rows)]
    return "\n".join([
        f"range I = 1..{len(rows)};", f"range J = 1..{columns};",
        "int a[I][J] = [" + ", ".join(str(r) for r in rows) + "];",
        "int b[I] = [" + ", ".join(str(sum(r) // 2) for r in rows) + "];",
        "dvar boolean x[J];", "dvar float+ over[I];", "dvar float+ under[I];",
        "minimize sum(i in I) (over[i] + under[i]);",
        "subject to { forall(i in I) sum(j in J) a[i][j] * x[j] + over[i] - under[i] == b[i]; }",
    ]) + "\n"


def compile_script(model, data=None, solver="scipy"):
    from pemrix.pemrix_core import OPLCompiler

    _ast, code, _data = OPLCompiler().compile_model(model, data, solver=solver)
    return code


def compile_unless_refused(refusals, key, model, data=None, solver="scipy"):
    """The script, or None for a refusal that `refusals` ({key: pattern of its text}) lists
    under `key`; any other refusal fails, and so does a listed model that compiles, so a list
    of expected refusals only ever shrinks."""
    import re

    from pemrix.fault_notes import SemanticError

    try:
        code = compile_script(model, data, solver)
    except (NotImplementedError, SemanticError) as exc:
        if key in refusals and re.search(refusals[key], str(exc)):
            return None
        raise
    assert key not in refusals, f"{key} compiles now: drop it from the expected refusals"
    return code


def run_script(code):
    """Execute a generated script as a user would: a fresh namespace, nothing predefined."""
    namespace = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated script>", "exec"), namespace)
    result = namespace["results_container"]["scipy_output"]
    # The script turns any exception of its solve block into status ERROR; a name the
    # script itself broke (time, linprog, np rebound by the data) shows up here and not as
    # an exception. An ERROR that is the solver's own answer names the HiGHS status, or says
    # that its point breaks a row and no other was proven (the script's check of a MIP point),
    # that the answer may rest on a stand-in for an open bound, or that the optimum is not
    # proven (rows HiGHS cannot decide, and a proof case by case that did not end), nor its
    # "infeasible".
    if result.get("status") == "ERROR":
        message = str(result.get("message", ""))
        assert "HiGHS Status" in message or message.startswith(
            ("The answer is not proven", "The answer may rest on a stand-in",
             "The optimum is not proven", "The model is not proven infeasible")), result
    return result


def solve_on(model, solver, data=None):
    """Compile for `solver` ("scipy" or "gurobi"), run the script, return its result."""
    code = compile_script(model, data, solver)
    if solver == "scipy":
        return run_script(code)
    from tests.script_support import execute

    return execute(code)["results_container"]["gurobi_output"]


def solve_text(model, data=None):
    return run_script(compile_script(model, data))


# --- .dat text from Python values --------------------------------------------------------


def dat_value(v):
    if isinstance(v, str):
        return '"' + v + '"'
    if isinstance(v, tuple):
        return "<" + ", ".join(dat_value(x) for x in v) + ">"
    if isinstance(v, (list, np.ndarray)):
        return "[" + ", ".join(dat_value(x) for x in v) + "]"
    return repr(v)


def dat_set(values):
    return "{" + ", ".join(dat_value(v) for v in values) + "}"


# --- the oracle ---------------------------------------------------------------------------


class Lp:
    """A linear or mixed-integer program stated column by column."""

    def __init__(self):
        self.lb, self.ub, self.integer = [], [], []
        self.names = {}
        self.rows = []  # (coefs: dict col -> value, lo, hi)
        self.obj = {}
        self.offset = 0.0
        self.maximize = False

    def var(self, key, lb=0.0, ub=math.inf, integer=False):
        self.names[key] = len(self.lb)
        self.lb.append(lb)
        self.ub.append(ub)
        self.integer.append(1 if integer else 0)
        return key

    def row(self, terms, lo=-math.inf, hi=math.inf):
        coefs = {}
        for key, value in terms:
            col = self.names[key]
            coefs[col] = coefs.get(col, 0.0) + value
        self.rows.append((coefs, lo, hi))

    def objective(self, terms, offset=0.0, maximize=False):
        for key, value in terms:
            self.obj[self.names[key]] = self.obj.get(self.names[key], 0.0) + value
        self.offset = offset
        self.maximize = maximize

    def solve(self):
        """(status, objective value or None) with the status words of the script."""
        n = len(self.lb)
        c = np.zeros(n)
        for col, value in self.obj.items():
            c[col] = value
        if self.maximize:
            c = -c
        constraints = []
        if self.rows:
            a = np.zeros((len(self.rows), n))
            for r, (coefs, _lo, _hi) in enumerate(self.rows):
                for col, value in coefs.items():
                    a[r, col] = value
            lo = [row[1] for row in self.rows]
            hi = [row[2] for row in self.rows]
            constraints.append(LinearConstraint(a, lo, hi))
        res = milp(c, constraints=constraints, bounds=Bounds(self.lb, self.ub),
                   integrality=np.array(self.integer))
        if res.status == 0:
            value = -res.fun if self.maximize else res.fun
            return "OPTIMAL", value + self.offset
        return {2: "INFEASIBLE", 3: "UNBOUNDED"}.get(res.status, "ERROR"), None


def check_against(result, want_status, want_value):
    assert result["status"] == want_status, result
    if want_value is None:
        assert result.get("objective_value") is None, result
    else:
        assert result["objective_value"] == pytest.approx(want_value, rel=1e-7, abs=1e-7), result


def enumerate_optimum(domains, objective, maximize, feasible):
    """(status, optimum) of a small integer problem by trying every point of the product of
    the domains ({variable: values})."""
    names = list(domains)
    best = None
    for point in itertools.product(*(domains[n] for n in names)):
        v = dict(zip(names, point))
        if not feasible(v):
            continue
        value = objective(v)
        if best is None or (value > best if maximize else value < best):
            best = value
    return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)
