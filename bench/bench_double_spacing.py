"""What HiGHS (through SciPy) and Gurobi decide correctly where a model's numbers span the
doubles, cell by cell over a grid of magnitudes, each cell judged in exact arithmetic.

Four grids, each a small model written once as plain rows (what a solver sees, with any big-M
written out) and, where the language states it, once as the model a user writes:

    mixed     the same c over a range of 1e13 beside a weight W of another column, scaled
              by the rule's power of two (and past its cap, as if it allowed it)
    costs     a cost c beside a column of range R: `minimize c*x` where the best side of x
              is 0 and the rows leave it anywhere in 0..R (the optimum is 0, a solver that
              takes c for no cost answers up to c*R), and `minimize -c*x` over an open x
              (unbounded); c from 1e-12 to 1e-6, R from 1e3 to 1e16
    gaps      a strict gap of 1e-5 beside a side S: `x <= S` and `x >= S + 1e-5` have no
              point, nor `x <= S` under `b == 1 => !(x <= S)` with b = 1; S from 1e6 to 1e16
    big-M     M beside the gap it guards: `b == 1 => x <= 5` over x in 0..M as the row
              `x + M*b <= 5 + M`, where the objective pays M for b and for x; a point of b
              = 1 - eps keeps the row with x = 5 + M*eps; M from 1e6 to 1e16
    entries   a row coefficient A: `A*x >= 2*A` (x = 2) and `A*x + y >= A + 1` beside y in
              0..1 (x = 1); A from 1e13 to 1e16

Every cell's model is read by `tests/logic_judge.py` and solved by `tests/exact_lp.py` in
Fractions: `ok` is that answer (an optimum within 1e-9 of its size, its point kept), `WRONG`
another one, `error` a solver's error, `refused` the compiler's refusal, `np` the script's
"not proven". `rule` the refusal by the rule of doubles (model/doubles.hpp). "HiGHS" and "Gurobi"
solve the rows at their defaults; "HiGHS script" and "gurobipy script" are pemrix's scripts
of the user's model as a user runs them; "HiGHS scaled" and "Gurobi scaled" (costs only) solve
the rows with the objective times the power of two the rule gives, which the solve will hand
the solvers.

    PYTHONPATH=. python bench/bench_double_spacing.py [--grid costs,gaps,bigm,entries]
"""

import argparse
import contextlib
import io
import math
import sys
import tempfile
from fractions import Fraction
from pathlib import Path

import numpy as np

from tests import exact_lp, logic_judge

COSTS = ["1e-12", "1e-11", "1e-10", "1e-9", "1e-8", "1e-7", "1e-6"]
RANGES = ["1e3", "1e6", "1e9", "1e11", "1e13", "1e16"]
SIDES = ["1e6", "1e8", "1e10", "1e11", "1e12", "1e13", "1e14", "1e15", "1e16"]
BIG_MS = ["1e6", "1e8", "1e10", "1e11", "1e12", "1e13", "1e14", "1e15", "1e16"]
ENTRIES = ["1e13", "1e14", "9e14", "1e15", "2e15", "1e16"]


def dec(text):
    """A number's text as OPL and the judge read it: a whole number written out, a small
    one in fixed decimals (the judge's reader takes no exponent below one)."""
    f = Fraction(text)
    if f.denominator == 1:
        return str(f.numerator)
    return f"{float(f):.20f}".rstrip("0")


# ---- the cells: (rows text, user's text or None) ----

def cost_cells():
    for c in COSTS:
        for r in RANGES:
            rows = (f"dvar float x in 0..{dec(r)};\ndvar float y;\nminimize {dec(c)}*x;\n"
                    f"subject to {{\n  x - y >= 1000000;\n}}\n")
            yield ("costs", f"c {c}", f"R {r}", rows, rows)
    for c in COSTS:
        rows = (f"dvar float+ x;\nminimize -{dec(c)}*x;\nsubject to {{\n"
                f"  x >= 100000000000;\n}}\n")
        yield ("costs", f"c {c}", "open", rows, rows)


def mixed_cells():
    # a weight c beside one of W: the scale that lifts c lifts W too, which the rule keeps
    # within 1e9 (W up to about 950 at c = 1e-12)
    for c in ["1e-12", "1e-9"]:
        for w in ["1", "100", "900", "10000", "1000000"]:
            rows = (f"dvar float x in 0..10000000000000;\ndvar float y;\ndvar float z in 0..1;\n"
                    f"minimize {dec(c)}*x + {dec(w)}*z;\nsubject to {{\n  x - y >= 1000000;\n"
                    f"  z >= 0.5;\n}}\n")
            yield ("mixed", f"c {c}", f"W {w}", rows, rows)


def gap_cells():
    for s in SIDES:
        side = dec(s)
        rows = (f"dvar float x;\nminimize x;\nsubject to {{\n  x <= {side};\n"
                f"  x >= {side} + 0.00001;\n}}\n")
        user = (f"dvar float x;\ndvar boolean b;\nmaximize b;\nsubject to {{\n  x <= {side};\n"
                f"  (b == 1) => !(x <= {side});\n}}\n")
        yield ("gaps", "x <= S, x >= S + 1e-5", f"S {s}", rows, user)
        # a point one gap past S exists: the model is feasible, x = S + 1e-5 at best
        rows2 = (f"dvar float x;\nminimize x;\nsubject to {{\n  x <= {side} + 1;\n"
                 f"  x >= {side} + 0.00001;\n}}\n")
        user2 = (f"dvar float x;\ndvar boolean b;\nmaximize b;\nsubject to {{\n"
                 f"  x <= {side} + 1;\n  (b == 1) => !(x <= {side});\n}}\n")
        yield ("gaps", "x <= S + 1, x >= S + 1e-5", f"S {s}", rows2, user2)


def big_m_cells():
    for m in BIG_MS:
        big = dec(m)
        # b = 1 pays M, x pays 1 per unit: the optimum is b = 1, x = 5 (M + 5); a leak of
        # eps in b buys M*eps units of x
        rows = (f"dvar float x in 0..{big};\ndvar boolean b;\nmaximize x + {big}*b;\n"
                f"subject to {{\n  x + {big}*b <= 5 + {big};\n}}\n")
        user = (f"dvar float x in 0..{big};\ndvar boolean b;\nmaximize x + {big}*b;\n"
                f"subject to {{\n  (b == 1) => (x <= 5);\n}}\n")
        yield ("bigm", "b => x <= 5", f"M {m}", rows, user)
        # the strict form: b == 1 asks x < 5 by the gap
        rows2 = (f"dvar float x in 0..{big};\ndvar boolean b;\nmaximize x + {big}*b;\n"
                 f"subject to {{\n  x + {big}*b <= 4.99999 + {big};\n}}\n")
        user2 = (f"dvar float x in 0..{big};\ndvar boolean b;\nmaximize x + {big}*b;\n"
                 f"subject to {{\n  (b == 1) => !(x >= 5);\n}}\n")
        yield ("bigm", "b => x < 5", f"M {m}", rows2, user2)


def entry_cells():
    for a in ENTRIES:
        big = dec(a)
        rows = f"dvar float x;\nminimize x;\nsubject to {{\n  {big}*x >= {dec(2 * Fraction(a))};\n}}\n"
        yield ("entries", "A*x >= 2*A", f"A {a}", rows, rows)
        rows2 = (f"dvar float x;\ndvar float y in 0..1;\nminimize x;\nsubject to {{\n"
                 f"  {big}*x + y >= {dec(Fraction(a) + 1)};\n}}\n")
        yield ("entries", "A*x + y >= A + 1", f"A {a}", rows2, rows2)


GRIDS = {"costs": cost_cells, "mixed": mixed_cells, "gaps": gap_cells, "bigm": big_m_cells, "entries": entry_cells}


# ---- the solvers on the rows ----

def _matrices(model):
    names = [v.name for v in model.variables]
    col = {n: j for j, n in enumerate(names)}
    c = np.array([float(model.objective.terms.get(n, 0)) for n in names])
    rows = [(a.diff.terms, a.op, -a.diff.const) for a in model.rows]
    a = np.zeros((len(rows), len(names)))
    lo, hi = [], []
    for i, (terms, op, rhs) in enumerate(rows):
        for n, v in terms.items():
            a[i, col[n]] = float(v)
        lo.append(-np.inf if op == "<=" else float(rhs))
        hi.append(np.inf if op == ">=" else float(rhs))
    bounds = [(-np.inf if v.lo is None else float(v.lo), np.inf if v.hi is None else float(v.hi))
              for v in model.variables]
    integ = [1 if v.integer else 0 for v in model.variables]
    return names, c, a, np.array(lo), np.array(hi), bounds, integ


def highs_rows(model):
    from scipy.optimize import Bounds, LinearConstraint, milp

    names, c, a, lo, hi, bounds, integ = _matrices(model)
    sign = -1.0 if model.maximize else 1.0
    cons = [LinearConstraint(a, lo, hi)] if len(lo) else []
    res = milp(sign * c, constraints=cons, bounds=Bounds(*zip(*bounds)),
               integrality=np.array(integ))
    if res.status == 2:
        return {"status": "INFEASIBLE"}
    if res.status == 3:
        return {"status": "UNBOUNDED"}
    if res.status != 0 or res.x is None:
        return {"status": "ERROR", "message": str(res.message)}
    return {"status": "OPTIMAL", "objective_value": float(sign * res.fun),
            "point": dict(zip(names, res.x))}


def gurobi_rows(model):
    import gurobipy as gp
    from gurobipy import GRB

    names, c, a, lo, hi, bounds, integ = _matrices(model)
    with gp.Env(params={"OutputFlag": 0}) as env, gp.Model(env=env) as m:
        xs = [m.addVar(lb=b[0], ub=b[1], vtype=GRB.INTEGER if t else GRB.CONTINUOUS)
              for b, t in zip(bounds, integ)]
        m.setObjective(gp.quicksum(float(ci) * x for ci, x in zip(c, xs)),
                       GRB.MAXIMIZE if model.maximize else GRB.MINIMIZE)
        for i in range(len(lo)):
            expr = gp.quicksum(float(a[i, j]) * xs[j] for j in range(len(xs)) if a[i, j])
            if lo[i] == hi[i]:
                m.addConstr(expr == lo[i])
            elif np.isfinite(lo[i]):
                m.addConstr(expr >= lo[i])
            else:
                m.addConstr(expr <= hi[i])
        m.optimize()
        if m.Status == GRB.OPTIMAL:
            return {"status": "OPTIMAL", "objective_value": m.ObjVal,
                    "point": {n: x.X for n, x in zip(names, xs)}}
        if m.Status == GRB.INFEASIBLE:
            return {"status": "INFEASIBLE"}
        if m.Status == GRB.UNBOUNDED:
            return {"status": "UNBOUNDED"}
        if m.Status == GRB.INF_OR_UNBD:
            m.setParam("DualReductions", 0)
            m.optimize()
            return {"status": {GRB.INFEASIBLE: "INFEASIBLE", GRB.UNBOUNDED: "UNBOUNDED"}.get(
                m.Status, "ERROR"), "message": f"status {m.Status}"}
        return {"status": "ERROR", "message": f"status {m.Status}"}


def script(text, solver):
    from pemrix import solve
    from pemrix.fault_notes import NotSupportedError, SemanticError

    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "m.mod"
        path.write_text(text)
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                return dict(solve(str(path), solver=solver))
        except (NotSupportedError, SemanticError) as e:
            return {"status": "refused", "message": str(e)}


# ---- the exact verdict ----

def exact_answer(model):
    """(status, Fraction value or None) of the model in exact arithmetic."""
    columns = [exact_lp.Column(v.name, v.integer, v.lo, v.hi) for v in model.variables]
    rows = [(a.diff.terms, a.op, -a.diff.const) for a in model.rows]
    got = exact_lp.solve_milp(columns, rows, model.objective.terms, model.maximize)
    value = None if got.value is None else got.value + model.objective.const
    return got.status, value


def point_keeps(model, point):
    """Whether the point, integers rounded, keeps every row within 1e-9 of its size."""
    exact = {}
    for v in model.variables:
        x = point.get(v.name, 0.0)
        exact[v.name] = Fraction(round(x)) if v.integer else Fraction(x)
    for a in model.rows:
        d = a.diff.value(exact)
        size = max([Fraction(1), abs(a.diff.const)] +
                   [abs(c * exact[n]) for n, c in a.diff.terms.items()])
        slack = size / 10**9
        if (a.op == "<=" and d > slack) or (a.op == ">=" and d < -slack) or \
                (a.op == "==" and abs(d) > slack):
            return False
    return True


def judged(got, want, model=None):
    status = got.get("status")
    if status == "refused":
        return "refused"
    if status == "ERROR":
        message = str(got.get("message") or "")
        return "np" if "not proven" in message.lower() else "error"
    if status != want[0]:
        return "WRONG"
    if status != "OPTIMAL":
        return "ok"
    v, w = got.get("objective_value"), want[1]
    if v is None or not math.isfinite(v) or abs(Fraction(v) - w) > max(1, abs(w)) / 10**9:
        return "WRONG"
    if model is not None and "point" in got and not point_keeps(model, got["point"]):
        return "WRONG"
    return "ok"


def script_verdict(text, solver):
    """A script's answer against the judge's window of its model (strict comparisons at the
    back ends' gap), in exact arithmetic."""
    got = script(text, solver)
    if got["status"] == "refused":
        return "rule" if MARK in got["message"] else "refused"
    win = logic_judge.window(logic_judge.read_model(text), solver, exact=True)
    if not win.sure:
        return "unsure"
    kind, _why = logic_judge.verdict(got, win)
    return {"right": "ok", "wrong": "WRONG", "not proven": "np"}.get(kind, kind)


SOLVES = ("HiGHS", "Gurobi", "HiGHS script", "gurobipy script")
SCALED = ("HiGHS scaled", "Gurobi scaled")
# Every refusal by the rule of doubles holds it (model/doubles.hpp, kDoublesMark).
MARK = "beyond what doubles and the solvers' tolerances decide"


def rule_exponent(text):
    """The power of two the rule of doubles scales the model's objective by (the HiGHS
    generator's `doubles_objective`), 0 where it passes."""
    from pemrix.matrix_lowering import SciPyCSCCodeGenerator
    from pemrix.pemrix_core import OPLCompiler

    ast, _code, data = OPLCompiler().compile_model(text, None, solver="scipy")
    gen = SciPyCSCCodeGenerator(ast, data)
    gen.generate_code()
    fact = gen.doubles_objective
    return fact["exponent"] if fact["action"] == "scale" else 0


def scaled(model, e):
    """The model with its objective times 2^e: the same optimum times 2^e, the same point."""
    import copy

    out = copy.deepcopy(model)
    out.objective.terms = {n: c * 2**e for n, c in model.objective.terms.items()}
    out.objective.const = model.objective.const * 2**e
    return out


def run(grid):
    rows = []
    for family, case, at, rows_text, user_text in GRIDS[grid]():
        rows_model = logic_judge.read_model(rows_text)
        want = exact_answer(rows_model)
        cells = {"HiGHS": judged(highs_rows(rows_model), want, rows_model),
                 "Gurobi": judged(gurobi_rows(rows_model), want, rows_model)}
        if grid in ("costs", "mixed"):
            # the rows again with the objective scaled as the rule says: what the solve's part
            # of the rule will hand the solvers
            e = rule_exponent(user_text)
            if grid == "mixed" and e == 0:
                # past the rule's cap: scaled as if it allowed it, to see what the cap keeps
                e = 20 if "0.000000000001" in rows_text else 10
            big = scaled(rows_model, e)
            big_want = (want[0], None if want[1] is None else want[1] * 2**e)
            cells["HiGHS scaled"] = judged(highs_rows(big), big_want, big) + f" 2^{e}"
            cells["Gurobi scaled"] = judged(gurobi_rows(big), big_want, big) + f" 2^{e}"
        for name, solver in (("HiGHS script", "scipy"), ("gurobipy script", "gurobi")):
            cells[name] = script_verdict(user_text, solver)
        truth = want[0] if want[1] is None else f"{want[0]} {float(want[1]):.12g}"
        rows.append((case, at, truth, cells))
        names = SOLVES + (SCALED if grid in ("costs", "mixed") else ())
        print(f"| {case} | {at} | {truth} | " + " | ".join(cells[s] for s in names) + " |",
              flush=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grid", default=",".join(GRIDS))
    args = parser.parse_args()
    for grid in args.grid.split(","):
        names = SOLVES + (SCALED if grid in ("costs", "mixed") else ())
        print(f"\n{grid}\n\n| case | at | exact answer | " + " | ".join(names) + " |")
        print("|---|---|---|" + "---|" * len(names))
        run(grid)
    return 0


if __name__ == "__main__":
    sys.exit(main())
