"""Gurobi's answers on small logical models with open variables, under candidate settings,
against an independent judge: the evidence behind the settings of the gurobipy script's
point check and its second solve.

Each model is drawn from a seed: two to four variables of the five types, most without a
range, an objective of small integer weights, a few plain rows, and one to three logical
constraints (!, &&, ||, =>) over comparison atoms with every operator, strict ones and !=
included. Such a model is the plain rows plus a boolean formula over the atoms, so the judge
enumerates the truth values of the atoms that satisfy the formulas and solves, for each, the
MILP of the plain rows and of each atom's side as a linear row (a true `a < b` as
`a <= b - g`, a false `a == b` as two branches `a <= b - g` and `a >= b + g`; g = 1 where
every variable of the atom is integral, else the script's gap 1e-5). The best branch is the
optimum; a feasible unbounded branch makes the model unbounded. The branches have no big-M
and are solved by HiGHS through scipy.optimize.milp; nothing of pemrix takes part. An answer
is right when its status is the judge's and its objective lies between the optimum under the
gap and that of the closure (g = 0 for the continuous atoms), within 1e-6 relative.

The runs:

  --settings raw:NAME,...  the compiled script up to its first model.optimize(), then the
                           setting NAME and one solve: what Gurobi answers on its own (no
                           check of the point); NAME is one of SETTINGS below
  --settings before        the solve block the scripts had before the check (one solve, and
                           one more without dual reductions after INF_OR_UNBD)
  --settings script        the whole script as pemrix writes it (check, second solve and
                           honest errors included); its time is the script's wall time

    PYTHONPATH=. python bench/bench_gurobi_check.py --count 400 --settings script,raw:default
    PYTHONPATH=. python bench/bench_gurobi_check.py --seeds 17,230 --show

Columns: right, not proven (the script's ERROR), wrong (a wrong status or optimum), slow
(over --slow seconds, right or not), the slowest run, and the seeds of the wrong answers.
"""

import argparse
import contextlib
import io
import itertools
import math
import os
import random
import sys
import time

import numpy as np
from scipy.optimize import Bounds, LinearConstraint, milp

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

GAP = 1e-5  # the gurobipy script's gap of a strict comparison over continuous values
TYPES = ["float", "float+", "int", "int+", "boolean"]
INTEGRAL = {"int", "int+", "boolean"}
OPS = ["<=", ">=", "==", "<", ">", "!="]

# Parameters set before the solve: the candidates for the script's second solve.
SETTINGS = {
    "default": [],
    "intfeas9": [("IntFeasTol", 1e-9)],
    "focus": [("IntegralityFocus", 1)],
    "focus+tight": [("IntegralityFocus", 1), ("IntFeasTol", 1e-9), ("FeasibilityTol", 1e-9)],
    "tight": [("IntFeasTol", 1e-9), ("FeasibilityTol", 1e-9)],
    "numeric3": [("NumericFocus", 3)],
    "focus+tight+numeric": [("IntegralityFocus", 1), ("IntFeasTol", 1e-9),
                            ("FeasibilityTol", 1e-9), ("NumericFocus", 3)],
    "nopresolve": [("Presolve", 0)],
    "dualred0": [("DualReductions", 0)],
}


# ---- models ----------------------------------------------------------------------------

class Atom:
    def __init__(self, terms, op, rhs):
        self.terms, self.op, self.rhs = terms, op, rhs  # [(coef, var)], op, number

    def text(self):
        parts = []
        for k, (a, v) in enumerate(self.terms):
            sign = "-" if a < 0 else ("+" if k else "")
            mag = "" if abs(a) == 1 else f"{abs(a)}*"
            parts.append(f"{sign} {mag}v{v}".strip() if k else f"{sign}{mag}v{v}")
        return f"{' '.join(parts)} {self.op} {self.rhs}"


def draw(seed, family="open"):
    """(OPL text, the judge's description) of one model of a family:

    open  two to four variables of the five types, most without a range
    ray   three open variables on the ray v0 = t, v1 = 2 - 3t, v2 = 4 - 3t of the plain rows,
          maximize 2*v0: unbounded unless the logical constraints cut the ray off
    big   domains and constants from 1e6 to 1e9, weights 0.001 and 1000 in the objective
    near  three variables (float, float+, int+) under a negated comparison and a disjunction
          of two equalities, the shape where an integer variable within IntFeasTol of a whole
          number decided a comparison
    """
    rng = random.Random(seed)
    if family == "near":
        return draw_near(rng)
    big = family == "big"
    n = 3 if family == "ray" else rng.randint(2, 4)
    types = [rng.choice(["float", "float", "int"] if family == "ray" else TYPES)
             for _ in range(n)]
    ranges = [None] * n
    for j in range(n):
        if big and types[j] != "boolean":
            types[j] = rng.choice(["float", "int"])
            ranges[j] = (0, rng.choice([10**6, 2 * 10**6, 10**9]))
        elif family == "open" and types[j] != "boolean" and rng.random() < 0.2:
            lo = rng.randint(-5, 0) if types[j] in ("float", "int") else 0
            ranges[j] = (lo, lo + rng.randint(1, 10))
    maximize = family == "ray" or rng.random() < 0.5
    if family == "ray":
        obj = [2, 0, 0]
    elif big:
        obj = [rng.choice([-0.001, 0.001, -0.002, 0.002, 1000, -1000]) for _ in range(n)]
    else:
        obj = [rng.randint(-4, 4) for _ in range(n)]
    if not any(obj):
        obj[0] = 1

    def constant():
        if big:
            return rng.choice([rng.randint(-10, 10), rng.randint(0, 2 * 10**6),
                               rng.randint(0, 10**9)])
        return rng.randint(-12, 12)

    def atom():
        vs = rng.sample(range(n), rng.randint(1, min(3, n)))
        terms = [(rng.choice([-3, -2, -1, 1, 2, 3]), v) for v in vs]
        return Atom(terms, rng.choice(OPS), constant())

    atoms = []

    def leaf():
        a = atom()
        atoms.append(a)
        return ("atom", len(atoms) - 1)

    def formula(depth):
        if depth == 0 or rng.random() < 0.3:
            return leaf() if rng.random() < 0.75 else ("not", leaf())
        kind = rng.choice(["and", "or", "implies", "not"])
        if kind == "not":
            return ("not", formula(depth - 1))
        return (kind, formula(depth - 1), formula(depth - 1))

    if family == "ray":
        rows = [Atom([(3, 0), (1, 1)], rng.choice(["==", ">="]), 2),
                Atom([(3, 0), (1, 2)], rng.choice(["==", ">="]), 4)]
    else:
        rows = [atom() for _ in range(rng.randint(0, 3))]
    for r in rows:
        if r.op in ("<", ">", "!="):
            r.op = rng.choice(["<=", ">=", "=="])
    formulas = []
    for _ in range(rng.randint(1, 3)):
        f = formula(2)
        while f[0] == "atom":
            f = formula(2)
        formulas.append(f)
        if len(atoms) > 6:
            break

    def opl(f):
        if f[0] == "atom":
            return "(" + atoms[f[1]].text() + ")"
        if f[0] == "not":
            return "!" + opl(f[1])
        op = {"and": " && ", "or": " || ", "implies": " => "}[f[0]]
        return "(" + opl(f[1]) + op + opl(f[2]) + ")"

    lines = []
    for j in range(n):
        dom = f" in {ranges[j][0]}..{ranges[j][1]}" if ranges[j] else ""
        lines.append(f"dvar {types[j]} v{j}{dom};")
    terms = " + ".join(f"{obj[j]}*v{j}" for j in range(n) if obj[j])
    lines.append(("maximize " if maximize else "minimize ") + terms + ";")
    lines.append("subject to {")
    lines += ["  " + r.text() + ";" for r in rows]
    lines += ["  " + opl(f)[1:-1] + ";" if f[0] != "not" else "  " + opl(f) + ";"
              for f in formulas]
    lines.append("}")
    desc = dict(n=n, types=types, ranges=ranges, maximize=maximize, obj=obj, rows=rows,
                atoms=atoms, formulas=formulas)
    return "\n".join(lines) + "\n", desc


def draw_near(rng):
    n = 3
    types = ["float", "float+", "int+"]
    rng.shuffle(types)
    obj = [0] * n
    obj[rng.randrange(n)] = rng.choice([-3, -2, -1, 1, 2, 3])

    def terms(k):
        vs = rng.sample(range(n), k)
        return [(rng.choice([-3, -2, -1, 1, 2, 3]), v) for v in vs]

    atoms = [Atom(terms(3), rng.choice(["<=", ">=", "<", ">"]), rng.randint(-4, 4)),
             Atom(terms(3), "==", rng.randint(-4, 4)),
             Atom(terms(3), "==", rng.randint(-4, 4))]
    formulas = [("not", ("atom", 0)), ("or", ("atom", 1), ("atom", 2))]
    lines = [f"dvar {types[j]} v{j};" for j in range(n)]
    lines.append(rng.choice(["maximize ", "minimize "]) +
                 " + ".join(f"{obj[j]}*v{j}" for j in range(n) if obj[j]) + ";")
    maximize = lines[-1].startswith("maximize")
    lines += ["subject to {", f"  !({atoms[0].text()});",
              f"  ({atoms[1].text()}) || ({atoms[2].text()});", "}"]
    desc = dict(n=n, types=types, ranges=[None] * n, maximize=maximize, obj=obj, rows=[],
                atoms=atoms, formulas=formulas)
    return "\n".join(lines) + "\n", desc


# ---- the judge ---------------------------------------------------------------------------

def truth(f, values):
    kind = f[0]
    if kind == "atom":
        return values[f[1]]
    if kind == "not":
        return not truth(f[1], values)
    a, b = truth(f[1], values), truth(f[2], values)
    return {"and": a and b, "or": a or b, "implies": (not a) or b}[kind]


def sides(a, holds, gap):
    """The alternatives of one atom at a truth value: each a (sense, rhs) list."""
    c = a.rhs
    table = {
        ("<=", True): [[("<=", c)]], ("<=", False): [[(">=", c + gap)]],
        ("<", True): [[("<=", c - gap)]], ("<", False): [[(">=", c)]],
        (">=", True): [[(">=", c)]], (">=", False): [[("<=", c - gap)]],
        (">", True): [[(">=", c + gap)]], (">", False): [[("<=", c)]],
        ("==", True): [[("==", c)]], ("==", False): [[("<=", c - gap)], [(">=", c + gap)]],
        ("!=", True): [[("<=", c - gap)], [(">=", c + gap)]], ("!=", False): [[("==", c)]],
    }
    return table[(a.op, holds)]


def solve_branch(d, rows):
    n = d["n"]
    lb = np.full(n, -np.inf)
    ub = np.full(n, np.inf)
    for j, t in enumerate(d["types"]):
        if t in ("float+", "int+"):
            lb[j] = 0
        if t == "boolean":
            lb[j], ub[j] = 0, 1
        if d["ranges"][j]:
            lb[j], ub[j] = d["ranges"][j]
    integrality = np.array([1 if t in INTEGRAL else 0 for t in d["types"]])
    A, lo, hi = [], [], []
    for terms, sense, rhs in rows:
        row = np.zeros(n)
        for a, v in terms:
            row[v] += a
        A.append(row)
        lo.append(rhs if sense in (">=", "==") else -np.inf)
        hi.append(rhs if sense in ("<=", "==") else np.inf)
    cons = [LinearConstraint(np.array(A), lo, hi)] if A else []
    c = np.array(d["obj"], dtype=float) * (-1 if d["maximize"] else 1)
    bounds = Bounds(lb, ub)
    feas = milp(np.zeros(n), integrality=integrality, bounds=bounds, constraints=cons)
    if feas.status == 2:
        return "INFEASIBLE", None
    if feas.status != 0:
        raise RuntimeError(f"judge: feasibility {feas.status} {feas.message}")
    res = milp(c, integrality=integrality, bounds=bounds, constraints=cons)
    if res.status == 0:
        return "OPTIMAL", res.fun * (-1 if d["maximize"] else 1)
    relax = milp(c, bounds=bounds, constraints=cons)
    if relax.status == 0:
        # a bounded relaxation of a feasible MIP: HiGHS's presolve misread it
        res = milp(c, integrality=integrality, bounds=bounds, constraints=cons,
                   options={"presolve": False})
        if res.status == 0:
            return "OPTIMAL", res.fun * (-1 if d["maximize"] else 1)
    if relax.status in (3, 4) or res.status == 3:
        # feasible, so "infeasible or unbounded" is unbounded; with rational data an
        # unbounded relaxation of a feasible MIP makes the MIP unbounded too
        return "UNBOUNDED", None
    raise RuntimeError(f"judge: {res.status} {res.message}")


def judge(d, gap):
    best = None
    status = "INFEASIBLE"
    k = len(d["atoms"])
    for values in itertools.product([False, True], repeat=k):
        if not all(truth(f, values) for f in d["formulas"]):
            continue
        per_atom = []
        for a, holds in zip(d["atoms"], values):
            g = 1 if all(d["types"][v] in INTEGRAL for _, v in a.terms) else gap
            per_atom.append([[(a.terms, s, r) for s, r in alt] for alt in sides(a, holds, g)])
        plain = [(r.terms, r.op, r.rhs) for r in d["rows"]]
        for choice in itertools.product(*per_atom):
            rows = plain + [row for alt in choice for row in alt]
            st, val = solve_branch(d, rows)
            if st == "UNBOUNDED":
                return "UNBOUNDED", None
            if st == "OPTIMAL":
                status = "OPTIMAL"
                if best is None or (val > best if d["maximize"] else val < best):
                    best = val
    return status, best


def verdict(d, answer):
    """'right', 'error' (the honest not-proven answer) or 'wrong'."""
    status, value = answer
    if status in ("ERROR", "INF_OR_UNBD"):
        return "error"
    if "want" not in d:
        d["want"] = {judge(d, GAP), judge(d, 0.0)}
    want = d["want"]
    for st, val in want:
        if st != status:
            continue
        if st != "OPTIMAL":
            return "right"
    opt = [v for st, v in want if st == "OPTIMAL"]
    if status == "OPTIMAL" and opt:
        lo, hi = min(opt), max(opt)
        scale = max(1.0, abs(lo), abs(hi))
        if lo - 1e-6 * scale <= value <= hi + 1e-6 * scale:
            return "right"
        # within Gurobi's relative MIP gap (MIPGap, 1e-4), which both back ends keep
        if lo - 1e-4 * scale <= value <= hi + 1e-4 * scale:
            return "near"
    return "wrong"


# ---- pemrix's script -------------------------------------------------------------------

def compile_gurobi(text):
    from pemrix.pemrix_core import OPLCompiler

    with contextlib.redirect_stderr(io.StringIO()):
        return OPLCompiler().compile_model(text, None, solver="gurobi")[1]


RAW_TAIL = """
model.setParam('OutputFlag', 0)
{settings}model.optimize()
_st = {{2: 'OPTIMAL', 3: 'INFEASIBLE', 4: 'INF_OR_UNBD', 5: 'UNBOUNDED'}}.get(model.status,
                                                                          str(model.status))
results_container['gurobi_output'] = {{'status': _st,
                                      'objective_value': model.ObjVal if _st == 'OPTIMAL' else None}}
"""


# The solve block the scripts had before their answers were checked: one solve, and a second
# without dual reductions after "infeasible or unbounded".
BEFORE_TAIL = """
model.setParam('OutputFlag', 0)
model.optimize()
if model.status == GRB.INF_OR_UNBD:
    model.setParam(GRB.Param.DualReductions, 0)
    model.optimize()
_st = {2: 'OPTIMAL', 3: 'INFEASIBLE', 4: 'INF_OR_UNBD', 5: 'UNBOUNDED'}.get(model.status,
                                                                        str(model.status))
results_container['gurobi_output'] = {'status': _st,
                                      'objective_value': model.ObjVal if _st == 'OPTIMAL' else None}
"""


def before_script(code):
    return first_solve_head(code) + BEFORE_TAIL


def first_solve_head(code):
    """The script up to its solve: the line that calls the solve, or the first solve itself."""
    for marker in ("\nstatus, note = _solve_checked(", "\nmodel.optimize()"):
        if marker in code:
            return code[:code.index(marker)]
    raise ValueError("no solve in the script")


def raw_script(code, setting):
    head = first_solve_head(code)
    lines = "".join(f"model.setParam({name!r}, {value!r})\n" for name, value in SETTINGS[setting])
    return head + RAW_TAIL.format(settings=lines)


def _child(code, conn):
    namespace = {"results_container": {}}
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compile(code, "<gurobipy script>", "exec"), namespace)
        r = namespace["results_container"]["gurobi_output"]
        conn.send({k: r.get(k) for k in ("status", "objective_value", "message")})
    except Exception:  # a script that fails is an answer too: the traceback's last line
        import traceback

        conn.send({"status": "CRASH", "objective_value": None,
                   "message": traceback.format_exc().strip().splitlines()[-1]})


def run(code, limit):
    """The script's answer, run in a child process that is stopped after `limit` seconds."""
    import multiprocessing

    ctx = multiprocessing.get_context("fork")
    here, there = ctx.Pipe(duplex=False)
    child = ctx.Process(target=_child, args=(code, there))
    start = time.perf_counter()
    child.start()
    r = here.recv() if here.poll(limit) else {"status": "TIMEOUT", "objective_value": None}
    took = time.perf_counter() - start
    child.kill()
    child.join()
    return (r["status"], r.get("objective_value")), took, r


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--count", type=int, default=200)
    p.add_argument("--family", choices=["open", "ray", "big", "near"], default="open")
    p.add_argument("--start", type=int, default=0)
    p.add_argument("--seeds", default=None, help="comma-separated seeds instead of a count")
    p.add_argument("--settings", default="script,raw:default")
    p.add_argument("--slow", type=float, default=5.0)
    p.add_argument("--limit", type=float, default=60.0, help="seconds before a run is stopped")
    p.add_argument("--show", action="store_true", help="print each model and its answers")
    p.add_argument("--files", default=None,
                   help="comma-separated PATH=STATUS[:OPTIMUM] of models with known answers, "
                        "run instead of seeds")
    args = p.parse_args()
    seeds = ([int(s) for s in args.seeds.split(",")] if args.seeds
             else range(args.start, args.start + args.count))
    runs = args.settings.split(",")
    tally = {r: {"right": 0, "near": 0, "error": 0, "wrong": 0, "slow": 0, "max": 0.0, "seeds": []}
             for r in runs}
    import gurobipy  # noqa: F401  (the licence banner before the table)

    known = {}
    if args.files:
        seeds = []
        for item in args.files.split(","):
            path, _, answer = item.partition("=")
            status, _, value = answer.partition(":")
            seeds.append(path)
            known[path] = {"want": {(status, float(value) if value else None)}}
    for count, seed in enumerate(seeds):
        if count and count % 100 == 0:
            print(f"... {count} seeds", file=sys.stderr, flush=True)
        if seed in known:
            with open(seed, encoding="utf-8") as f:
                text, d = f.read(), known[seed]
        else:
            text, d = draw(seed, args.family)
        try:
            code = compile_gurobi(text)
        except Exception as e:  # a refusal is not what this bench measures
            if args.show:
                print(f"seed {seed}: refused: {e}")
            continue
        if args.show:
            print(f"---- seed {seed}\n{text}")
        if seed not in known:
            try:
                verdict(d, ("OPTIMAL", 0.0))  # the judge's answers, once per model
            except RuntimeError as e:
                print(f"  seed {seed}: no verdict: {e}", flush=True)
                continue
        for r in runs:
            name = r.partition(":")[2]
            script = (code if r == "script" else before_script(code) if r == "before"
                      else raw_script(code, name))
            answer, took, full = run(script, args.limit)
            v = verdict(d, answer)
            t = tally[r]
            t[v] += 1
            t["slow"] += took > args.slow
            t["max"] = max(t["max"], took)
            if v == "wrong":
                t["seeds"].append(seed)
            if args.show or v in ("wrong", "near") or took > args.slow:
                print(f"  seed {seed} {r}: {answer} {v} {took:.2f}s {full.get('message') or ''}",
                      flush=True)
    print(f"\n{len(seeds)} seeds from {seeds[0]}, family {args.family}")
    print("| run | right | within MIPGap | not proven | wrong | slow | slowest s | wrong seeds |")
    print("|---|---|---|---|---|---|---|---|")
    for r in runs:
        t = tally[r]
        shown = ",".join(map(str, t["seeds"][:12])) + (" ..." if len(t["seeds"]) > 12 else "")
        print(f"| {r} | {t['right']} | {t['near']} | {t['error']} | {t['wrong']} | {t['slow']} | "
              f"{t['max']:.2f} | {shown} |")


if __name__ == "__main__":
    main()
