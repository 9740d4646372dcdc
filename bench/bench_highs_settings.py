"""Which HiGHS settings give exact answers on small logical models with large numbers.

Every model (the kept ones below and random ones: 3 to 8 variables, implications, "or",
"not", disequalities and strict comparisons, domains and constants from 1e0 to 1e9, open and
bounded variables) is compiled for HiGHS once. Its matrices, taken from the script's first
`linprog` call, are then solved under each candidate setting, and the whole script is run as
it stands. Each answer is judged against gurobipy on the same matrices at tight tolerances
(1e-9, numeric focus 3, no gap). Every point that gurobipy, GLPK (swiglpk) or a HiGHS run
found and that meets all rows and bounds with its integer columns rounded is a witness: the
minimum is at most its objective. Where a witness beats gurobipy's answer, or gurobipy has
none, the model is left unjudged.

    right    OPTIMAL at the judge's optimum (relative 1e-6), or INFEASIBLE/UNBOUNDED as they say
    WRONG    an OPTIMAL, INFEASIBLE or UNBOUNDED that the judge contradicts
    error    any other answer: a HiGHS error, a time limit, the script's "not proven"

A setting is fit for the script only with no WRONG answer; among those, fewer errors and
less time are better. The script's column is the policy as built: its WRONG count must be 0.

    PYTHONPATH=. python bench/bench_highs_settings.py [--random 200] [--seed 1] [--table]

Needs gurobipy (the `gurobi` extra) and swiglpk (`pip install swiglpk`).
"""

import argparse
import math
import random
import sys
import time
import warnings

import numpy as np
import scipy.optimize

from pemrix.pemrix_core import OPLCompiler

LIMIT = 20.0  # seconds per solve; a candidate that needs more counts as an error

# The settings tried on every model. "default" is HiGHS's own (its MIP feasibility tolerance
# is 1e-6); the others are what a script could ask for instead.
SETTINGS = {
    "default": {},
    "tol 1e-7": {"mip_feasibility_tolerance": 1e-7},
    "tol 1e-9": {"mip_feasibility_tolerance": 1e-9},
    "no presolve": {"presolve": False},
    "tol 1e-7, no presolve": {"mip_feasibility_tolerance": 1e-7, "presolve": False},
    "tol 1e-9, no presolve": {"mip_feasibility_tolerance": 1e-9, "presolve": False},
}

KEPT = {
    "big domains (tolerance)": """
dvar float v0 in 0..1000000; dvar float v1 in 0..1000000;
dvar int v2 in 0..2000000; dvar boolean v3;
maximize -0.001*v0 + 0.001*v1 - 0.001*v2 + 1000*v3;
subject to {
  v1 + 2*v2 >= 1980052;
  -v0 + v2 <= 1466239;
  (v3 == 1) => (v1 <= 972997);
  (-v2 + v1 >= 729019) => (v1 != 466137);
  (2*v1 >= 158372) => (-v1 + v2 <= 595793);
}""",
    "M 1e9 beside a gap of 1e-6": """
dvar float x in 0..1e9; dvar float y in 0..1e9; dvar int n in 0..2000000;
minimize 0.001*x + 0.002*y - 0.0001*n;
subject to { x + y >= 750000000; n <= 1999999 || x >= 999000000; x - y != 0; }""",
    "free int in an implication": """
dvar int v0; dvar float+ v1; dvar int v2;
maximize 0*v0 - 4*v1;
subject to {
  -2*v2 + 3*v0 <= 12; v2 - v0 - 2*v1 <= -2; v1 - 3*v2 + 3*v0 <= -1;
  ((v1 + 3*v2 == 3) || (2*v1 <= 0)) => (-v2 < -3);
}""",
    "negated row and a disjunction": """
dvar float v0; dvar float+ v1; dvar int+ v2;
minimize -2*v0;
subject to {
  !(-v0 - 2*v2 - 3*v1 <= -1);
  (v2 - v1 - v0 == 3) || (3*v1 + 2*v0 - v2 == -3);
}""",
    "job shop": """
int nJobs = 3; int nMach = 2;
range J = 1..nJobs; range M = 1..nMach;
int dur[J][M] = [[3,2],[2,4],[4,1]];
dvar float+ start[J][M];
dvar float+ makespan;
dvar boolean before[J][J][M];
minimize makespan;
subject to {
  forall(j in J) start[j][2] >= start[j][1] + dur[j][1];
  forall(j in J) makespan >= start[j][2] + dur[j][2];
  forall(m in M, i in J, j in J : i < j)
    start[i][m] + dur[i][m] <= start[j][m] || start[j][m] + dur[j][m] <= start[i][m];
}""",
}


# ---------------------------------------------------------------------------------------
# Random models
# ---------------------------------------------------------------------------------------
def _number(rng, scale):
    """A constant of about `scale`, whole most of the time."""
    v = rng.uniform(-scale, scale)
    return round(v) if rng.random() < 0.8 or scale >= 1e3 else round(v, 3)


def random_model(seed):
    rng = random.Random(seed)
    n = rng.randint(3, 8)
    scale = 10.0 ** rng.randint(0, 9)
    decls, names, integral = [], [], []
    for j in range(n):
        kind = rng.choice(["float", "int", "boolean", "float+", "int+", "ofloat", "oint"])
        name = f"v{j}"
        names.append(name)
        hi = max(1, round(rng.uniform(1, scale)))
        if kind == "boolean":
            decls.append(f"dvar boolean {name};")
        elif kind in ("float", "int"):
            decls.append(f"dvar {kind} {name} in 0..{hi};")
        elif kind in ("float+", "int+"):
            decls.append(f"dvar {kind} {name};")
        else:
            decls.append(f"dvar {kind[1:]} {name};")
        integral.append(kind in ("int", "int+", "oint", "boolean"))

    def linear(k):
        picked = rng.sample(names, min(k, n))
        terms = []
        for v in picked:
            a = rng.choice([1, -1, 2, -2, 3, -3]) if rng.random() < 0.8 else _number(rng, 5)
            terms.append(f"{a}*{v}")
        return " + ".join(terms).replace("+ -", "- ")

    def comparison():
        op = rng.choice(["<=", ">=", "<", ">", "==", "!="])
        return f"({linear(rng.randint(1, 3))} {op} {_number(rng, scale)})"

    def logical():
        shape = rng.choice(["imp", "or", "not", "neq", "imp2"])
        if shape == "imp":
            return f"{comparison()} => {comparison()}"
        if shape == "imp2":
            return f"({comparison()} || {comparison()}) => {comparison()}"
        if shape == "or":
            return f"{comparison()} || {comparison()}"
        if shape == "not":
            return f"!{comparison()}"
        return f"{linear(2)} != {_number(rng, scale)}"

    rows = []
    for _ in range(rng.randint(1, 3)):
        rows.append(f"{linear(rng.randint(2, 3))} {rng.choice(['<=', '>='])} {_number(rng, scale)};")
    for _ in range(rng.randint(1, 3)):
        rows.append(logical() + ";")
    # Every open variable gets a row on each side with the model's own scale, so that most
    # models have an optimum; some are left open to reach the stand-ins.
    for j, name in enumerate(names):
        if rng.random() < 0.7:
            rows.append(f"{name} <= {round(10 * scale)}; {name} >= {-round(10 * scale)};")
    cost = " + ".join(f"{_number(rng, 10) or 1}*{v}" for v in names).replace("+ -", "- ")
    sense = rng.choice(["minimize", "maximize"])
    return "\n".join(decls) + f"\n{sense} {cost};\nsubject to {{\n  " + "\n  ".join(rows) + "\n}\n"


# ---------------------------------------------------------------------------------------
# The script's matrices and its own answer
# ---------------------------------------------------------------------------------------
class _Caught(Exception):
    pass


def compiled(text):
    _ast, script, _data = OPLCompiler().compile_model(text, None, solver="scipy")
    return script


def matrices(script):
    """The arguments of the script's first linprog call."""
    seen = {}

    def capture(c, **kw):
        if kw.get("integrality") is None and "ray = linprog(" in script and not seen:
            # the search for a ray that comes before a MIP's first solve: none, so that the
            # script goes on to that solve
            seen["ray"] = True
            return scipy.optimize.OptimizeResult(status=0, fun=0.0)
        seen.pop("ray", None)
        seen.update(kw, c=c)
        raise _Caught

    real = scipy.optimize.linprog
    scipy.optimize.linprog = capture
    try:
        exec(compile(script, "<script>", "exec"), {"results_container": {}})
    finally:
        scipy.optimize.linprog = real
    if "c" not in seen:
        return None
    seen.pop("options", None)
    return seen


def run_script(script, timeout=120.0):
    """The script's own answer, in a child process so that a slow one is stopped."""
    import json
    import subprocess

    code = ("import json, sys, warnings\nwarnings.simplefilter('ignore')\nbox = {}\n"
            "exec(compile(sys.stdin.read(), '<script>', 'exec'), {'results_container': box})\n"
            "out = box['scipy_output']\n"
            "print(json.dumps([out['status'], out.get('objective_value')]))\n")
    start = time.perf_counter()
    try:
        done = subprocess.run([sys.executable, "-c", code], input=script, capture_output=True,
                              text=True, timeout=timeout)
        status, value = json.loads(done.stdout.strip().splitlines()[-1])
    except subprocess.TimeoutExpired:
        status, value = "TIMEOUT", None
    return status, value, time.perf_counter() - start


def highs(m, options):
    opts = dict(options, time_limit=LIMIT)
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = scipy.optimize.linprog(m["c"], A_ub=m.get("A_ub"), b_ub=m.get("b_ub"),
                                   A_eq=m.get("A_eq"), b_eq=m.get("b_eq"), bounds=m["bounds"],
                                   method="highs", integrality=m.get("integrality"),
                                   options=opts)
    took = time.perf_counter() - start
    status = {0: "OPTIMAL", 2: "INFEASIBLE", 3: "UNBOUNDED"}.get(r.status, "ERROR")
    return status, (r.fun if r.status == 0 else None), took, r.x if r.status == 0 else None


def holds(m, x):
    """The objective of point x when it meets every row and bound with its integer columns
    rounded (within half the smallest gap, 5e-7), else None."""
    if x is None:
        return None
    n, a_ub, b_ub, a_eq, b_eq, lo, hi, ints = _dense(m)
    x = np.where(np.asarray(ints) == 1, np.round(x), x)
    slack = 5e-7
    if len(b_ub) and np.max(a_ub @ x - b_ub) > slack:
        return None
    if len(b_eq) and np.max(np.abs(a_eq @ x - b_eq)) > slack:
        return None
    if np.any(x < np.asarray(lo) - slack) or np.any(x > np.asarray(hi) + slack):
        return None
    return float(np.asarray(m["c"], dtype=float) @ x)


# ---------------------------------------------------------------------------------------
# The judges
# ---------------------------------------------------------------------------------------
def _dense(m):
    n = len(m["c"])
    a_ub = m["A_ub"].toarray() if m.get("A_ub") is not None else np.zeros((0, n))
    a_eq = m["A_eq"].toarray() if m.get("A_eq") is not None else np.zeros((0, n))
    b_ub = np.asarray(m.get("b_ub") or [], dtype=float)
    b_eq = np.asarray(m.get("b_eq") or [], dtype=float)
    lo = [-math.inf if b[0] is None else float(b[0]) for b in m["bounds"]]
    hi = [math.inf if b[1] is None else float(b[1]) for b in m["bounds"]]
    ints = list(m.get("integrality") or [0] * n)
    return n, a_ub, b_ub, a_eq, b_eq, lo, hi, ints


def judge_gurobi(m):
    import gurobipy as gp
    from gurobipy import GRB

    n, a_ub, b_ub, a_eq, b_eq, lo, hi, ints = _dense(m)
    env = gp.Env(params={"OutputFlag": 0})
    model = gp.Model(env=env)
    x = model.addMVar(n, lb=lo, ub=hi, vtype=[GRB.INTEGER if k else GRB.CONTINUOUS for k in ints])
    if len(b_ub):
        model.addMConstr(a_ub, x, "<", b_ub)
    if len(b_eq):
        model.addMConstr(a_eq, x, "=", b_eq)
    model.setObjective(np.asarray(m["c"], dtype=float) @ x, GRB.MINIMIZE)
    for k, v in {"FeasibilityTol": 1e-9, "IntFeasTol": 1e-9, "NumericFocus": 3, "MIPGap": 0.0,
                 "MIPGapAbs": 1e-9, "TimeLimit": LIMIT, "Threads": 1, "DualReductions": 0}.items():
        model.setParam(k, v)
    model.optimize()
    s = model.Status
    if s == GRB.OPTIMAL:
        return "OPTIMAL", model.ObjVal, np.array(x.X)
    points = [np.array(x.X)] if model.SolCount else []
    status = {GRB.INFEASIBLE: "INFEASIBLE", GRB.UNBOUNDED: "UNBOUNDED"}.get(s, "?")
    return status, None, points[0] if points else None


def point_glpk(m):
    """GLPK's point, if it has one: a witness for the check below, not a judge (on these
    matrices its answers stray as often as HiGHS's)."""
    import swiglpk as g

    n, a_ub, b_ub, a_eq, b_eq, lo, hi, ints = _dense(m)
    p = g.glp_create_prob()
    g.glp_term_out(g.GLP_OFF)
    rows = [(r, "ub", b) for r, b in zip(a_ub, b_ub)] + [(r, "eq", b) for r, b in zip(a_eq, b_eq)]
    if rows:
        g.glp_add_rows(p, len(rows))
    g.glp_add_cols(p, n)
    for j in range(n):
        kind = (g.GLP_FR if lo[j] == -math.inf and hi[j] == math.inf else
                g.GLP_LO if hi[j] == math.inf else g.GLP_UP if lo[j] == -math.inf else
                g.GLP_FX if lo[j] == hi[j] else g.GLP_DB)
        g.glp_set_col_bnds(p, j + 1, kind, 0.0 if lo[j] == -math.inf else lo[j],
                           0.0 if hi[j] == math.inf else hi[j])
        g.glp_set_obj_coef(p, j + 1, float(m["c"][j]))
        if ints[j]:
            g.glp_set_col_kind(p, j + 1, g.GLP_IV)
    for i, (row, kind, b) in enumerate(rows):
        g.glp_set_row_bnds(p, i + 1, g.GLP_UP if kind == "ub" else g.GLP_FX, float(b), float(b))
        nz = [j for j in range(n) if row[j] != 0]
        ind, val = g.intArray(len(nz) + 1), g.doubleArray(len(nz) + 1)
        for k, j in enumerate(nz):
            ind[k + 1], val[k + 1] = j + 1, float(row[j])
        g.glp_set_mat_row(p, i + 1, len(nz), ind, val)
    parm = g.glp_iocp()
    g.glp_init_iocp(parm)
    parm.presolve = g.GLP_ON
    parm.tol_int = 1e-9
    parm.tm_lim = int(LIMIT * 1000)
    rc = g.glp_intopt(p, parm)
    s = g.glp_mip_status(p)
    point = None
    if s in (g.GLP_OPT, g.GLP_FEAS):
        point = np.array([g.glp_mip_col_val(p, j + 1) for j in range(n)])
    g.glp_delete_prob(p)
    return point


def close(a, b):
    return abs(a - b) <= 1e-6 * max(1.0, abs(a), abs(b))


def judged(answer, truth):
    status, value = answer[0], answer[1]
    if status not in ("OPTIMAL", "INFEASIBLE", "UNBOUNDED"):
        return "error"
    if status != truth[0]:
        return "WRONG"
    return "right" if status != "OPTIMAL" or close(value, truth[1]) else "WRONG"


def script_value(script, status, value, m):
    """The script reports the model's objective; the judges see the matrices' minimum."""
    if status != "OPTIMAL" or value is None:
        return value
    ns = {"results_container": {}}
    head = script.split("\nresults = {}\n")[0]
    exec(compile(head, "<head>", "exec"), ns)
    v = value - ns.get("objective_offset", 0.0)
    return -v if ns.get("sense") == "maximize" else v


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--random", type=int, default=200, help="how many random models")
    p.add_argument("--seed", type=int, default=1, help="the first random model's seed")
    p.add_argument("--table", action="store_true", help="a row per model, not only the totals")
    args = p.parse_args()

    models = list(KEPT.items()) + [(f"random {s}", random_model(s))
                                   for s in range(args.seed, args.seed + args.random)]
    columns = list(SETTINGS) + ["script"]
    totals = {c: {"right": 0, "WRONG": 0, "error": 0, "time": 0.0} for c in columns}
    # The same, over the models whose first solve under the defaults answered "Infeasible" or
    # an error: what each setting makes of them as the second solve.
    second = {c: {"right": 0, "WRONG": 0, "error": 0, "time": 0.0} for c in SETTINGS}
    unjudged = skipped = 0
    if args.table:
        print("| model | judges | " + " | ".join(columns) + " |")
        print("|---|---|" + "---|" * len(columns))
    for name, text in models:
        try:
            script = compiled(text)
        except Exception:  # a model the compiler refuses is no case for the solver
            skipped += 1
            continue
        m = matrices(script)
        if m is None or not any(m.get("integrality") or []):
            skipped += 1
            continue
        runs = {setting: highs(m, options) for setting, options in SETTINGS.items()}
        truth = judge_gurobi(m)
        # A point that meets every row with its integer columns rounded is a witness: the
        # minimum is at most its objective. The judge stands only where no witness beats it.
        witnesses = [holds(m, truth[2]), holds(m, point_glpk(m))]
        witnesses += [holds(m, run[3]) for run in runs.values()]
        best = min((w for w in witnesses if w is not None), default=None)
        doubt = truth[0] == "?" or (best is not None and (
            truth[0] != "OPTIMAL" or (best < truth[1] and not close(best, truth[1]))))
        if doubt:
            unjudged += 1
            if args.table:
                print(f"| {name} | unsure: gurobipy {truth[0]} {truth[1]}, best witness {best} |"
                      + " |" * len(columns))
            continue
        g1 = truth
        cells = []
        retried = runs["default"][0] in ("INFEASIBLE", "ERROR")
        for setting in SETTINGS:
            status, value, took, _x = runs[setting]
            verdict = judged((status, value), g1)
            for table in [totals] + ([second] if retried else []):
                table[setting][verdict] += 1
                table[setting]["time"] += took
            cells.append(f"{status} {value if value is not None else ''} ({verdict}, {took:.1f}s)")
        status, value, took = run_script(script)
        verdict = judged((status, script_value(script, status, value, m)), g1)
        totals["script"][verdict] += 1
        totals["script"]["time"] += took
        cells.append(f"{status} ({verdict}, {took:.1f}s)")
        if args.table:
            print(f"| {name} | {g1[0]} {g1[1] if g1[1] is not None else ''} | "
                  + " | ".join(cells) + " |")
        sys.stdout.flush()
    print()
    print(f"models: {len(models)}, judged: {len(models) - unjudged - skipped}, "
          f"unjudged: {unjudged}, not a MIP or refused: {skipped}")
    print("| setting | right | WRONG | error | seconds |")
    print("|---|--:|--:|--:|--:|")
    for c in columns:
        t = totals[c]
        print(f"| {c} | {t['right']} | {t['WRONG']} | {t['error']} | {t['time']:.1f} |")
    print()
    print("As the second solve, where the defaults answered INFEASIBLE or an error:")
    print("| setting | right | WRONG | error | seconds |")
    print("|---|--:|--:|--:|--:|")
    for c in SETTINGS:
        t = second[c]
        print(f"| {c} | {t['right']} | {t['WRONG']} | {t['error']} | {t['time']:.1f} |")


if __name__ == "__main__":
    main()
