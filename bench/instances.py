"""One benchmark instance written three times: OPL (.mod/.dat), MathProg and PyOptInterface.

Six scalable models, each sized by the number of constraint-matrix nonzeros it should
have:

- transport: two ranges with 2-D cost data; supply rows <= and demand rows >= (2 nS nD
  nonzeros, nD = 2 nS); an LP.
- pmedian: assignment rows sum(j) x[i][j] == 1, linking rows x[i][j] <= y[j] and the count
  sum(j) y[j] == P over a range with a 2-D distance table (about 3 N^2 nonzeros); y boolean,
  a MIP.
- prodplan: production planning over a set of products and a range of periods, with demand
  given as 2-D data over set x range: stock balance rows, a capacity row per period (about
  4 |P| T nonzeros with T = 50); an LP.
- bounded: n columns declared in 0..1 and a row y[r] >= 0 on each (n nonzeros), minimizing
  their sum: what a model's columns, rows and declared bounds cost where nothing else does;
  an LP.
- mincost: min-cost flow over tuple sets, the balance of each node a pair of filtered sums
  on the arcs' fields (sum(a in Arcs : a.from == n.id)), 20 arcs per node (2 |Arcs|
  nonzeros); an LP.
- setcover: a set cover whose rows sum a tuple pattern with a name bound outside
  (sum(<j, i> in A) inside forall(i in Rows)), 50 entries per row (|A| nonzeros); each row
  has a column of its own at cost 1, and every other column costs more than the rows it
  covers, so the LP's optimum is integral and the MIP solves at its root.

The peers' versions of the two filtered models group the elements by key in Python, as their
users write them; the MathProg versions filter as the OPL ones do.

`write_instance(model, nnz, folder)` writes `<model>.mod` and `<model>.dat` (OPL),
`<model>.glpk.mod` and `<model>.glpk.dat` (MathProg) and `<model>.json` (the numbers, read by
`poi_build.py`), all from one seeded generator, so every tool reads the same instance.
"""

import json
import math
import os
import random

SEED = 12345
PRODPLAN_PERIODS = 50

# ---- OPL ---------------------------------------------------------------------------------

TRANSPORT_OPL = """\
int nS = ...;
int nD = ...;
range S = 1..nS;
range D = 1..nD;
float supply[S] = ...;
float demand[D] = ...;
float cost[S][D] = ...;
dvar float+ x[S][D];
minimize sum(s in S, d in D) cost[s][d] * x[s][d];
subject to {
  forall(s in S) sum(d in D) x[s][d] <= supply[s];
  forall(d in D) sum(s in S) x[s][d] >= demand[d];
}
"""

PMEDIAN_OPL = """\
int N = ...;
int P = ...;
range R = 1..N;
float d[R][R] = ...;
dvar boolean y[R];
dvar float+ x[R][R];
minimize sum(i in R, j in R) d[i][j] * x[i][j];
subject to {
  forall(i in R) sum(j in R) x[i][j] == 1;
  forall(i in R, j in R) x[i][j] <= y[j];
  sum(j in R) y[j] == P;
}
"""

PRODPLAN_OPL = """\
{string} Products = ...;
int T = ...;
range Periods = 1..T;
float demand[Products][Periods] = ...;
float prodCost[Products] = ...;
float holdCost[Products] = ...;
float use[Products] = ...;
float capacity[Periods] = ...;
float initStock[Products] = ...;
dvar float+ make[Products][Periods];
dvar float+ stock[Products][0..T];
minimize sum(p in Products, t in Periods) (prodCost[p] * make[p][t] + holdCost[p] * stock[p][t]);
subject to {
  forall(p in Products) stock[p][0] == initStock[p];
  forall(p in Products, t in Periods)
    stock[p][t-1] + make[p][t] - stock[p][t] == demand[p][t];
  forall(t in Periods)
    sum(p in Products) use[p] * make[p][t] <= capacity[t];
}
"""

BOUNDED_OPL = """\
int n = ...;
range R = 1..n;
dvar float+ y[R] in 0..1;
minimize sum(r in R) y[r];
subject to {
  forall(r in R) c[r]: y[r] >= 0;
}
"""

MINCOST_OPL = """\
tuple Node { key string id; float supply; }
tuple Arc { string from; string to; float cost; float cap; }
{Node} Nodes = ...;
{Arc} Arcs = ...;
dvar float+ f[a in Arcs] in 0..a.cap;
minimize sum(a in Arcs) a.cost * f[a];
subject to {
  forall(n in Nodes)
    flow: sum(a in Arcs : a.from == n.id) f[a] - sum(a in Arcs : a.to == n.id) f[a] == n.supply;
}
"""

SETCOVER_OPL = """\
{int} Rows = ...;
{int} Cols = ...;
tuple Entry { int j; int i; }
{Entry} A = ...;
float c[Cols] = ...;
dvar boolean x[Cols];
minimize sum(j in Cols) c[j] * x[j];
subject to {
  forall(i in Rows) sum(<j, i> in A) x[j] >= 1;
}
"""

# ---- MathProg ----------------------------------------------------------------------------

TRANSPORT_GLPK = """\
param nS integer;
param nD integer;
set S := 1..nS;
set D := 1..nD;
param supply{S};
param demand{D};
param cost{S, D};
var x{S, D} >= 0;
minimize z: sum{s in S, d in D} cost[s, d] * x[s, d];
s.t. sup{s in S}: sum{d in D} x[s, d] <= supply[s];
s.t. dem{d in D}: sum{s in S} x[s, d] >= demand[d];
end;
"""

PMEDIAN_GLPK = """\
param N integer;
param P integer;
set R := 1..N;
param d{R, R};
var y{R} binary;
var x{R, R} >= 0;
minimize z: sum{i in R, j in R} d[i, j] * x[i, j];
s.t. assign{i in R}: sum{j in R} x[i, j] = 1;
s.t. link{i in R, j in R}: x[i, j] <= y[j];
s.t. count: sum{j in R} y[j] = P;
end;
"""

PRODPLAN_GLPK = """\
set Products;
param T integer;
set Periods := 1..T;
param demand{Products, Periods};
param prodCost{Products};
param holdCost{Products};
param use{Products};
param capacity{Periods};
param initStock{Products};
var make{Products, Periods} >= 0;
var stock{Products, 0..T} >= 0;
minimize z: sum{p in Products, t in Periods} (prodCost[p] * make[p, t] + holdCost[p] * stock[p, t]);
s.t. init{p in Products}: stock[p, 0] = initStock[p];
s.t. balance{p in Products, t in Periods}: stock[p, t-1] + make[p, t] - stock[p, t] = demand[p, t];
s.t. cap{t in Periods}: sum{p in Products} use[p] * make[p, t] <= capacity[t];
end;
"""


BOUNDED_GLPK = """\
param n integer;
set R := 1..n;
var y{R} >= 0, <= 1;
minimize z: sum{r in R} y[r];
s.t. c{r in R}: y[r] >= 0;
end;
"""

MINCOST_GLPK = """\
set Nodes;
param supply{Nodes};
set Arcs dimen 4;
var f{(i, j, c, u) in Arcs} >= 0, <= u;
minimize z: sum{(i, j, c, u) in Arcs} c * f[i, j, c, u];
s.t. flow{n in Nodes}:
  sum{(i, j, c, u) in Arcs : i == n} f[i, j, c, u]
  - sum{(i, j, c, u) in Arcs : j == n} f[i, j, c, u] = supply[n];
end;
"""

SETCOVER_GLPK = """\
set Rows;
set Cols;
set A dimen 2;
param c{Cols};
var x{Cols} binary;
minimize z: sum{j in Cols} c[j] * x[j];
s.t. cover{i in Rows}: sum{(j, k) in A : k == i} x[j] >= 1;
end;
"""

# ---- instances ---------------------------------------------------------------------------


def transport_numbers(nnz, rng):
    ns = max(1, round(math.sqrt(nnz / 4)))
    nd = 2 * ns
    demand = [rng.randint(10, 50) for _ in range(nd)]
    total = sum(demand)
    supply = [math.ceil(total / ns) + rng.randint(0, 20) for _ in range(ns)]
    cost = [[rng.randint(1, 99) for _ in range(nd)] for _ in range(ns)]
    return {"nS": ns, "nD": nd, "supply": supply, "demand": demand, "cost": cost}


def pmedian_numbers(nnz, rng):
    n = max(2, round(math.sqrt(nnz / 3)))
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    d = [[round(math.dist(a, b) * 100, 2) for b in pts] for a in pts]
    return {"N": n, "P": max(1, n // 10), "d": d}


def prodplan_numbers(nnz, rng):
    t = PRODPLAN_PERIODS
    n = max(1, round(nnz / (4 * t)))
    products = [f"p{k}" for k in range(1, n + 1)]
    demand = [[rng.randint(0, 40) for _ in range(t)] for _ in range(n)]
    use = [round(rng.uniform(0.5, 2.0), 2) for _ in range(n)]
    # Room for the demand of every period plus a fifth: feasible without stock.
    capacity = [math.ceil(1.2 * sum(use[k] * demand[k][j] for k in range(n))) + 1
                for j in range(t)]
    return {"Products": products, "T": t, "demand": demand,
            "prodCost": [round(rng.uniform(1.0, 9.0), 2) for _ in range(n)],
            "holdCost": [round(rng.uniform(0.1, 1.0), 2) for _ in range(n)],
            "use": use, "capacity": capacity,
            "initStock": [rng.randint(0, 10) for _ in range(n)]}


def bounded_numbers(nnz, rng):
    return {"n": max(1, nnz)}


MINCOST_ARCS_PER_NODE = 20
SETCOVER_ENTRIES_PER_ROW = 50


def mincost_numbers(nnz, rng):
    # Each arc is in the rows of the two nodes it joins.
    arcs_n = max(4, nnz // 2)
    n = max(arcs_n // MINCOST_ARCS_PER_NODE, math.isqrt(arcs_n) + 2)
    names = [f"n{k}" for k in range(n)]
    # A cycle through every node keeps the flow feasible; the other arcs join random pairs.
    pairs = {(k, (k + 1) % n) for k in range(n)}
    while len(pairs) < arcs_n:
        a, b = rng.randrange(n), rng.randrange(n)
        if a != b:
            pairs.add((a, b))
    arcs = [[names[a], names[b], rng.randint(1, 20), 50] for a, b in sorted(pairs)]
    supply = [0] * n
    for _ in range(n // 4):
        s, t = rng.randrange(n), rng.randrange(n)
        amount = rng.randint(1, 10)
        supply[s] += amount
        supply[t] -= amount
    return {"nodes": [[names[k], supply[k]] for k in range(n)], "arcs": arcs}


def setcover_numbers(nnz, rng):
    rows = max(1, nnz // SETCOVER_ENTRIES_PER_ROW)
    shared = max(1, rows // 4)
    entries = set()
    costs = []
    # Column j < rows covers row j alone at cost 1; the shared columns share the rest of the
    # entries, each at one and a half per row it covers.
    for j in range(rows):
        entries.add((j, j))
        costs.append(1.0)
    budget = nnz - rows
    for j in range(rows, rows + shared):
        k = max(1, min(rows, budget // (rows + shared - j)))
        covered = rng.sample(range(rows), k)
        entries.update((j, i) for i in covered)
        budget -= k
        costs.append(round(k * 1.5, 2))
    return {"rows": list(range(rows)), "cols": list(range(rows + shared)),
            "entries": sorted(entries), "c": costs}


# ---- OPL data ----------------------------------------------------------------------------


def _opl_value(v):
    if isinstance(v, str):
        return '"' + v + '"'
    if isinstance(v, list):
        return "[" + ", ".join(_opl_value(x) for x in v) + "]"
    return repr(v)


def _opl_matrix(rows):
    return "[" + ",\n".join(_opl_value(r) for r in rows) + "]"


def _opl_tuples(rows):
    return "{" + "\n".join("<" + " ".join(_opl_value(x) for x in r) + ">" for r in rows) + "}"


def opl_data(model, nums):
    if model == "mincost":
        return (f"Nodes = {_opl_tuples(nums['nodes'])};\n"
                f"Arcs = {_opl_tuples(nums['arcs'])};\n")
    if model == "setcover":
        return (f"Rows = {{{', '.join(map(str, nums['rows']))}}};\n"
                f"Cols = {{{', '.join(map(str, nums['cols']))}}};\n"
                f"A = {_opl_tuples(nums['entries'])};\n"
                f"c = {_opl_value(nums['c'])};\n")
    lines = []
    for key, value in nums.items():
        if key == "Products":
            text = "{" + ", ".join(_opl_value(x) for x in value) + "}"
        elif isinstance(value, list) and value and isinstance(value[0], list):
            text = _opl_matrix(value)
        else:
            text = _opl_value(value)
        lines.append(f"{key} = {text};")
    return "\n".join(lines) + "\n"


# ---- MathProg data -----------------------------------------------------------------------


def _glpk_vector(name, keys, values):
    return f"param {name} :=\n" + "\n".join(f"  {k} {v!r}" for k, v in zip(keys, values)) + ";"


def _glpk_table(name, row_keys, col_keys, rows):
    head = f"param {name} : " + " ".join(str(c) for c in col_keys) + " :="
    body = "\n".join(f"  {r} " + " ".join(repr(v) for v in row) for r, row in zip(row_keys, rows))
    return head + "\n" + body + ";"


def glpk_data(model, nums):
    out = ["data;"]
    if model == "mincost":
        out += ["set Nodes := " + " ".join(name for name, _ in nums["nodes"]) + ";",
                "param supply := " + " ".join(f"{k} {v!r}" for k, v in nums["nodes"]) + ";",
                "set Arcs :=\n" + "\n".join(" ".join(map(str, a)) for a in nums["arcs"]) + ";"]
    elif model == "setcover":
        out += ["set Rows := " + " ".join(map(str, nums["rows"])) + ";",
                "set Cols := " + " ".join(map(str, nums["cols"])) + ";",
                "set A :=\n" + "\n".join(f"{j} {i}" for j, i in nums["entries"]) + ";",
                _glpk_vector("c", nums["cols"], nums["c"])]
    elif model == "transport":
        s_keys = range(1, nums["nS"] + 1)
        d_keys = range(1, nums["nD"] + 1)
        out += [f"param nS := {nums['nS']};", f"param nD := {nums['nD']};",
                _glpk_vector("supply", s_keys, nums["supply"]),
                _glpk_vector("demand", d_keys, nums["demand"]),
                _glpk_table("cost", s_keys, d_keys, nums["cost"])]
    elif model == "bounded":
        out.append(f"param n := {nums['n']};")
    elif model == "pmedian":
        keys = range(1, nums["N"] + 1)
        out += [f"param N := {nums['N']};", f"param P := {nums['P']};",
                _glpk_table("d", keys, keys, nums["d"])]
    else:
        prods = nums["Products"]
        periods = range(1, nums["T"] + 1)
        out += ["set Products := " + " ".join(prods) + ";", f"param T := {nums['T']};",
                _glpk_table("demand", prods, periods, nums["demand"])]
        for key in ("prodCost", "holdCost", "use", "initStock"):
            out.append(_glpk_vector(key, prods, nums[key]))
        out.append(_glpk_vector("capacity", periods, nums["capacity"]))
    out.append("end;")
    return "\n".join(out) + "\n"


MODELS = {
    "transport": (TRANSPORT_OPL, TRANSPORT_GLPK, transport_numbers),
    "pmedian": (PMEDIAN_OPL, PMEDIAN_GLPK, pmedian_numbers),
    "prodplan": (PRODPLAN_OPL, PRODPLAN_GLPK, prodplan_numbers),
    "bounded": (BOUNDED_OPL, BOUNDED_GLPK, bounded_numbers),
    "mincost": (MINCOST_OPL, MINCOST_GLPK, mincost_numbers),
    "setcover": (SETCOVER_OPL, SETCOVER_GLPK, setcover_numbers),
}


def instance(model, nnz):
    """(OPL model, OPL data, MathProg model, MathProg data, numbers) of one instance."""
    opl_mod, glpk_mod, numbers = MODELS[model]
    nums = numbers(nnz, random.Random(SEED))
    return opl_mod, opl_data(model, nums), glpk_mod, glpk_data(model, nums), nums


def write_instance(model, nnz, folder):
    """Write the instance's five files into `folder`; returns their paths by role."""
    opl_mod, opl_dat, glpk_mod, glpk_dat, nums = instance(model, nnz)
    os.makedirs(folder, exist_ok=True)
    paths = {
        "opl_mod": os.path.join(folder, f"{model}.mod"),
        "opl_dat": os.path.join(folder, f"{model}.dat"),
        "glpk_mod": os.path.join(folder, f"{model}.glpk.mod"),
        "glpk_dat": os.path.join(folder, f"{model}.glpk.dat"),
        "json": os.path.join(folder, f"{model}.json"),
    }
    texts = {"opl_mod": opl_mod, "opl_dat": opl_dat, "glpk_mod": glpk_mod,
             "glpk_dat": glpk_dat, "json": json.dumps({"model": model, **nums})}
    for role, path in paths.items():
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(texts[role])
    return paths
