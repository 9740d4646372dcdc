"""Compile time of the sparse back end on growing models.

Generates p-median and transportation models (.mod and .dat text) at about 1e4, 1e5 and 1e6
constraint-matrix nonzeros, and for each size reports, from a fresh child process:

  parse      parsing the model and data text (pemrix.opl_parser)
  lower      SciPyCSCCodeGenerator(...).generate_code(): lowering and script emission
  peak MB    peak resident memory of the child (resource.getrusage), and its growth over
             the memory held before compiling
  load       compiling and running the script up to the solve (data, vectors, csr matrices)
  solve      running the whole script with HiGHS (own child, with a time limit)
  py-model   the same matrices built by a plain-Python loop (dicts of column indices,
             triplet lists, scipy.sparse.csr_matrix): a floor no modelling layer goes below
  py-layer   the same model built with a minimal expression-object modelling layer written
             in Python (py_modelling_layer.py): operator overloading, quicksum, rows

A time per nonzero that grows with the size points at super-linear behaviour.

    PYTHONPATH=. python bench/bench_compile.py [--sizes 1e4,1e5,1e6] [--models pmedian,transport]
                                               [--solve-timeout 120] [--no-solve]
"""

import argparse
import json
import math
import os
import random
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PMEDIAN_MOD = """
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

TRANSPORT_MOD = """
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


def matrix_text(rows):
    return "[" + ",\n".join("[" + ", ".join(rows_i) + "]" for rows_i in rows) + "]"


def pmedian_size(nnz):
    # N^2 (assignment) + 2 N^2 (linking) + N (count) nonzeros
    return max(2, round(math.sqrt(nnz / 3)))


def transport_size(nnz):
    # 2 * nS * nD nonzeros with nD = 2 nS
    ns = max(1, round(math.sqrt(nnz / 4)))
    return ns, 2 * ns


def pmedian_instance(nnz, rng):
    n = pmedian_size(nnz)
    pts = [(rng.random(), rng.random()) for _ in range(n)]
    d = [[round(math.dist(a, b) * 100, 2) for b in pts] for a in pts]
    p = max(1, n // 10)
    dat = f"N = {n};\nP = {p};\nd = " + matrix_text([[repr(v) for v in row] for row in d]) + ";\n"
    return PMEDIAN_MOD, dat, {"n": n, "p": p, "d": d}


def transport_instance(nnz, rng):
    ns, nd = transport_size(nnz)
    demand = [rng.randint(10, 50) for _ in range(nd)]
    total = sum(demand)
    supply = [math.ceil(total / ns) + rng.randint(0, 20) for _ in range(ns)]
    cost = [[rng.randint(1, 99) for _ in range(nd)] for _ in range(ns)]
    dat = (f"nS = {ns};\nnD = {nd};\nsupply = [{', '.join(map(str, supply))}];\n"
           f"demand = [{', '.join(map(str, demand))}];\ncost = "
           + matrix_text([[str(v) for v in row] for row in cost]) + ";\n")
    return TRANSPORT_MOD, dat, {"ns": ns, "nd": nd, "supply": supply, "demand": demand,
                                "cost": cost}


def pmedian_python(inst):
    """p-median matrices built the way a plain-Python modelling layer would."""
    from scipy.sparse import csr_matrix

    n, p, d = inst["n"], inst["p"], inst["d"]
    col = {}
    for j in range(n):
        col[("y", j)] = len(col)
    for i in range(n):
        for j in range(n):
            col[("x", i, j)] = len(col)
    c = [0.0] * len(col)
    for i in range(n):
        for j in range(n):
            c[col[("x", i, j)]] = d[i][j]
    er, ec, ev, beq = [], [], [], []
    for i in range(n):
        for j in range(n):
            er.append(len(beq)); ec.append(col[("x", i, j)]); ev.append(1.0)
        beq.append(1.0)
    for j in range(n):
        er.append(len(beq)); ec.append(col[("y", j)]); ev.append(1.0)
    beq.append(float(p))
    ur, uc, uv, bub = [], [], [], []
    for i in range(n):
        for j in range(n):
            r = len(bub)
            ur += [r, r]; uc += [col[("x", i, j)], col[("y", j)]]; uv += [1.0, -1.0]
            bub.append(0.0)
    a_eq = csr_matrix((ev, (er, ec)), shape=(len(beq), len(col)))
    a_ub = csr_matrix((uv, (ur, uc)), shape=(len(bub), len(col)))
    return a_eq.nnz + a_ub.nnz, c


def transport_python(inst):
    from scipy.sparse import csr_matrix

    ns, nd, cost = inst["ns"], inst["nd"], inst["cost"]
    col = {}
    for s in range(ns):
        for t in range(nd):
            col[(s, t)] = len(col)
    c = [float(cost[s][t]) for s in range(ns) for t in range(nd)]
    ur, uc, uv, bub = [], [], [], []
    for s in range(ns):
        r = len(bub)
        for t in range(nd):
            ur.append(r); uc.append(col[(s, t)]); uv.append(1.0)
        bub.append(float(inst["supply"][s]))
    for t in range(nd):
        r = len(bub)
        for s in range(ns):
            ur.append(r); uc.append(col[(s, t)]); uv.append(-1.0)
        bub.append(-float(inst["demand"][t]))
    a_ub = csr_matrix((uv, (ur, uc)), shape=(len(bub), len(col)))
    return a_ub.nnz, c


MODELS = {
    "pmedian": (pmedian_instance, pmedian_python),
    "transport": (transport_instance, transport_python),
}


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def count_items(line):
    """Items of a vector line: a list literal, or one text of numbers past kListLiteralUpTo."""
    body = line.split(" = ", 1)[1].strip()
    if body.startswith("np.fromstring('"):
        return body.split("'", 2)[1].count(" ") + 1
    return 0 if body == "[]" else body.count(",") + 1


def child_compile(model_name, nnz):
    sys.path.insert(0, ROOT)
    from pemrix import opl_parser
    from pemrix.matrix_lowering import SciPyCSCCodeGenerator

    make, python_model = MODELS[model_name]
    inst_mod, inst_dat, inst = make(nnz, random.Random(12345))
    out = {"model": model_name, "target_nnz": nnz, "dat_mb": len(inst_dat) / 1e6}

    base_mb = peak_mb()
    t0 = time.perf_counter()
    ast = opl_parser.parse_model(inst_mod)
    data = opl_parser.parse_data(inst_dat, ast)
    t1 = time.perf_counter()
    code = SciPyCSCCodeGenerator(ast, data).generate_code()
    t2 = time.perf_counter()
    out["parse_s"] = t1 - t0
    out["lower_s"] = t2 - t1
    out["peak_mb"] = peak_mb()
    out["growth_mb"] = out["peak_mb"] - base_mb
    out["script_mb"] = len(code) / 1e6
    nnz_found = 0
    for line in code.splitlines():
        if line.startswith(("A_eq_data = ", "A_ub_data = ")):
            nnz_found += count_items(line)
    out["nnz"] = nnz_found
    del ast, data

    # The script up to its solve block: data section, vectors and the two csr matrices.
    head = code.split("\nresults = {}", 1)[0]
    t3 = time.perf_counter()
    exec(compile(head, "<bench script>", "exec"), {"__name__": "__bench__"})
    out["load_s"] = time.perf_counter() - t3

    t4 = time.perf_counter()
    py_nnz, _ = python_model(inst)
    out["py_model_s"] = time.perf_counter() - t4
    out["py_model_nnz"] = py_nnz

    sys.path.insert(0, HERE)
    import py_modelling_layer

    t5 = time.perf_counter()
    out["py_layer_nnz"] = getattr(py_modelling_layer, model_name)(inst)
    out["py_layer_s"] = time.perf_counter() - t5
    with open(os.path.join(os.environ.get("BENCH_TMP", "/tmp"),
                           f"bench_{model_name}_{nnz}.py"), "w") as f:
        f.write(code)
    print(json.dumps(out))


def child_solve(path):
    sys.path.insert(0, ROOT)
    from pemrix._back_ends import SCIPY
    from pemrix._script_runner import run_script

    with open(path) as f:
        code = f.read()
    t0 = time.perf_counter()
    result = run_script(code, SCIPY)
    print(json.dumps({"solve_s": time.perf_counter() - t0, "status": result.get("status"),
                      "objective": result.get("objective_value")}))


def run_child(args, timeout=None):
    env = dict(os.environ, PYTHONPATH=ROOT + os.pathsep + os.environ.get("PYTHONPATH", ""))
    try:
        proc = subprocess.run([sys.executable, os.path.abspath(__file__)] + args, env=env,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"timeout": True}
    if proc.returncode != 0:
        return {"error": proc.stderr.strip().splitlines()[-1] if proc.stderr else "failed"}
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1e4,1e5,1e6")
    ap.add_argument("--models", default="pmedian,transport")
    ap.add_argument("--solve-timeout", type=float, default=120.0)
    ap.add_argument("--no-solve", action="store_true")
    ap.add_argument("--child", nargs=2, metavar=("MODEL", "NNZ"))
    ap.add_argument("--child-solve", metavar="SCRIPT")
    a = ap.parse_args()
    if a.child:
        child_compile(a.child[0], int(float(a.child[1])))
        return
    if a.child_solve:
        child_solve(a.child_solve)
        return

    t_start = time.perf_counter()
    tmp = os.environ.get("BENCH_TMP", "/tmp")
    header = ("| model | nnz | parse s | lower s | lower us/nnz | peak MB (growth) | script MB "
              "| load s | solve s | py-model s | py-layer s |")
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for model_name in a.models.split(","):
        for size in a.sizes.split(","):
            nnz = int(float(size))
            r = run_child(["--child", model_name, str(nnz)])
            if "error" in r or "timeout" in r:
                print(f"| {model_name} | ~{nnz} | {r} |")
                continue
            solve = "skipped"
            if not a.no_solve:
                s = run_child(["--child-solve", os.path.join(tmp, f"bench_{model_name}_{nnz}.py")],
                              timeout=a.solve_timeout)
                if s.get("timeout"):
                    solve = f"> {a.solve_timeout:.0f} (limit)"
                elif "error" in s:
                    solve = "error: " + s["error"]
                else:
                    solve = f"{s['solve_s']:.2f} ({s['status']})"
            per = r["lower_s"] / max(1, r["nnz"]) * 1e6
            print(f"| {model_name} | {r['nnz']} | {r['parse_s']:.3f} | {r['lower_s']:.3f} | "
                  f"{per:.2f} | {r['peak_mb']:.0f} ({r['growth_mb']:.0f}) | {r['script_mb']:.1f} | "
                  f"{r['load_s']:.2f} | {solve} | {r['py_model_s']:.3f} | {r['py_layer_s']:.3f} |",
                  flush=True)
    print(f"\nbench script run time: {time.perf_counter() - t_start:.1f} s")


if __name__ == "__main__":
    main()
