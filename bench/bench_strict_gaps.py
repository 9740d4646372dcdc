"""The size of the gap between a comparison over continuous values and its complement.

A strict condition over continuous values (`!(q*x <= 0)`, `x != 3`, a false antecedent) is
held apart from its bound by a gap. Taken on the written row, a coefficient q divides it:
`!(10*x <= 0)` under a gap of 1e-6 is x >= 1e-7, beneath the solvers' tolerances, and an
answer comes back a whole unit wrong. The back ends keep g times the largest coefficient of
the row, and never less than g: at least g in each variable's own units and on the written row,
where the solvers' tolerances apply. This bench sizes g, and shows why the floor is needed.

The family: every form of the strict family of the random edge models
(`tests.random_edge_models.strict_text`: `!(q*x <= 0)`, `!(q*x - y <= 0)`, `!(y - q*x >= 2)`,
a strict antecedent with a false consequent, `q*x != 0`, a strict consequent, each beside
rows that hang a unit of the objective on the gap) with q from 0.001 to 1000. Each model is
compiled at each candidate g (the generators' `strict_gap`) and solved five ways:

- "HiGHS script", "gurobipy script": the scripts as a user runs them, checks included;
- "HiGHS rows", "Gurobi rows": the sparse back end's matrices solved once by each solver at
  its defaults, with none of the script's checks (what the gap alone keeps);
- "gurobipy rows": the gurobipy script with one plain `model.optimize()` for its checked
  solve.

Each answer is judged by `tests.logic_judge` (every truth assignment of the atoms solved as
a plain MILP by GLPK, no big-M), at the same g: right (OPTIMAL within the optimum under half
and twice the gap, or the true status), wrong, or error (an ERROR answer or none).

    PYTHONPATH=. python bench/bench_strict_gaps.py [--gaps 1e-6 1e-5 1e-4] [--shifts 0 1]
        [--weights 1 3] [--spans 10 10000] [--show]
"""

import argparse
import contextlib
import io
import os
import re
import sys
from collections import Counter

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from pemrix._back_ends import back_end  # noqa: E402
from pemrix.pemrix_core import OPLCompiler  # noqa: E402
from tests import logic_judge  # noqa: E402
from tests.random_edge_models import STRICT_COEFFICIENTS, STRICT_FORMS, strict_text  # noqa: E402

MODES = ("HiGHS script", "HiGHS rows", "Gurobi rows", "gurobipy script", "gurobipy rows")
SOLVER_OF = {"HiGHS script": "scipy", "HiGHS rows": "scipy", "Gurobi rows": "scipy",
             "gurobipy script": "gurobi", "gurobipy rows": "gurobi"}


def compiled(text, solver, gap):
    """(script, generator) of `text` compiled for `solver` at the gap `gap`."""
    _ast, gen, _data = OPLCompiler()._lower(text, None, back_end(solver))
    gen.strict_gap = gap
    return gen.generate_code(), gen


def run_script(code, key):
    namespace = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated script>", "exec"), namespace)
    return dict(namespace["results_container"][key])


def point_result(model, names, status, x):
    """The result of a raw solve: the objective at its point, as the judge reads it."""
    if status != "OPTIMAL":
        return {"status": status}
    point = dict(zip(names, x))
    value = float(model.objective.const) + sum(
        float(c) * point[v] for v, c in model.objective.terms.items())
    return {"status": "OPTIMAL", "objective_value": value}


def highs_rows(gen, model):
    from scipy.optimize import Bounds, LinearConstraint, milp

    n = len(gen.var_names)
    constraints = []
    if gen.A_ub:
        constraints.append(LinearConstraint(np.array(gen.A_ub, dtype=float), -np.inf,
                                            np.array(gen.b_ub, dtype=float)))
    if gen.A_eq:
        b = np.array(gen.b_eq, dtype=float)
        constraints.append(LinearConstraint(np.array(gen.A_eq, dtype=float), b, b))
    lo = [-np.inf if b[0] is None else float(b[0]) for b in gen.bounds]
    hi = [np.inf if b[1] is None else float(b[1]) for b in gen.bounds]
    res = milp(np.array(gen.c, dtype=float)[:n], constraints=constraints, bounds=Bounds(lo, hi),
               integrality=np.array(gen.integrality[:n]), options={"mip_rel_gap": 0.0})
    status = {0: "OPTIMAL", 2: "INFEASIBLE", 3: "UNBOUNDED"}.get(res.status, "ERROR")
    return point_result(model, gen.var_names, status, res.x)


def gurobi_rows(gen, model):
    import gurobipy as gp
    from gurobipy import GRB

    n = len(gen.var_names)
    with gp.Env(params={"OutputFlag": 0}) as env, gp.Model(env=env) as m:
        lo = [-GRB.INFINITY if b[0] is None else float(b[0]) for b in gen.bounds]
        hi = [GRB.INFINITY if b[1] is None else float(b[1]) for b in gen.bounds]
        kinds = [GRB.INTEGER if k else GRB.CONTINUOUS for k in gen.integrality[:n]]
        x = m.addMVar(n, lb=lo, ub=hi, vtype=kinds)
        if gen.A_ub:
            m.addMConstr(np.array(gen.A_ub, dtype=float), x, "<", np.array(gen.b_ub, dtype=float))
        if gen.A_eq:
            m.addMConstr(np.array(gen.A_eq, dtype=float), x, "=", np.array(gen.b_eq, dtype=float))
        m.setObjective(np.array(gen.c, dtype=float)[:n] @ x, GRB.MINIMIZE)
        m.Params.MIPGap = 0.0
        m.optimize()
        status = {GRB.OPTIMAL: "OPTIMAL", GRB.INFEASIBLE: "INFEASIBLE",
                  GRB.UNBOUNDED: "UNBOUNDED"}.get(m.Status, "ERROR")
        return point_result(model, gen.var_names, status,
                            x.X.tolist() if status == "OPTIMAL" else None)


def answer(mode, text, model, gap):
    if SOLVER_OF[mode] == "scipy":
        code, gen = compiled(text, "scipy", gap)
        if mode == "HiGHS script":
            return run_script(code, "scipy_output")
        return highs_rows(gen, model) if mode == "HiGHS rows" else gurobi_rows(gen, model)
    code, _gen = compiled(text, "gurobi", gap)
    if mode == "gurobipy rows":
        code, n = re.subn(r"status, note = _solve_checked\(model, [^\n]*\)",
                          "model.optimize()\nstatus, note = model.Status, None", code)
        assert n == 1
    code = code.replace("model = _CheckedModel('OPLModel')",
                        "model = _CheckedModel('OPLModel')\nmodel.Params.OutputFlag = 0")
    return run_script(code, "gurobi_output")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--gaps", type=float, nargs="+", default=[1e-6, 1e-5, 1e-4])
    p.add_argument("--shifts", type=int, nargs="+", default=[0, 1])
    p.add_argument("--weights", type=int, nargs="+", default=[1, 3])
    p.add_argument("--spans", type=int, nargs="+", default=[10, 10000])
    p.add_argument("--show", action="store_true", help="print every answer that is not right")
    args = p.parse_args()
    cases = [(f, q, t, h, span) for f in STRICT_FORMS for q in STRICT_COEFFICIENTS
             for t in args.shifts for h in args.weights for span in args.spans]
    tallies = {}
    for gap in args.gaps:
        for form, q, shift, weight, span in cases:
            text = strict_text(form, q, shift=shift, weight=weight, span=span)
            model = logic_judge.read_model(text)
            win = logic_judge.window(model, "scipy", cross_check=False, gap=gap)
            small = float(q) < 1
            for mode in MODES:
                try:
                    result = answer(mode, text, model, gap)
                    kind = logic_judge.verdict(result, win)[0]
                except Exception as exc:  # a failed compile or run is an error of the mode
                    result, kind = {"status": f"{type(exc).__name__}: {exc}"}, "error"
                kind = {"right": "right", "wrong": "wrong"}.get(kind, "error")
                tallies.setdefault((gap, mode, small), Counter())[kind] += 1
                if args.show and kind != "right":
                    print(f"g={gap:g} {mode} {form} q={q} t={shift} h={weight} x<={span}: {kind}: "
                          f"{result.get('status')} {result.get('objective_value')!r}; "
                          f"true {win.describe()}", flush=True)
    print(f"{len(cases)} models per gap: {len(STRICT_FORMS)} forms, q in "
          f"{', '.join(STRICT_COEFFICIENTS)}, shifts {args.shifts}, weights {args.weights}, "
          f"x up to {args.spans}")
    print()
    print("| g | solve | q < 1: right / wrong / error | q >= 1: right / wrong / error |")
    print("|---|---|---|---|")
    for gap in args.gaps:
        for mode in MODES:
            cells = []
            for small in (True, False):
                c = tallies.get((gap, mode, small), Counter())
                cells.append(f"{c['right']} / {c['wrong']} / {c['error']}")
            print(f"| {gap:g} | {mode} | {cells[0]} | {cells[1]} |")


if __name__ == "__main__":
    main()
