"""Build (and optionally solve) one benchmark instance with PyOptInterface and HiGHS.

Runs in its own virtual environment (see README.md); reads the numbers that
`instances.write_instance` wrote as JSON and prints one JSON line with the build time, the
solve time (HiGHS's own, from the call to optimize to its return), the termination status
and the objective value.

    /work/poi-venv/bin/python bench/poi_build.py INSTANCE.json [--solve]
"""

import json
import sys
import time

import pyoptinterface as poi
from pyoptinterface import highs


def transport(m, n):
    ns, nd, cost = n["nS"], n["nD"], n["cost"]
    x = {(s, d): m.add_variable(lb=0.0) for s in range(ns) for d in range(nd)}
    for s in range(ns):
        m.add_linear_constraint(poi.quicksum(x[s, d] for d in range(nd)), poi.Leq,
                                float(n["supply"][s]))
    for d in range(nd):
        m.add_linear_constraint(poi.quicksum(x[s, d] for s in range(ns)), poi.Geq,
                                float(n["demand"][d]))
    obj = poi.ExprBuilder()
    for s in range(ns):
        row = cost[s]
        for d in range(nd):
            obj.add_affine_term(x[s, d], float(row[d]))
    m.set_objective(obj, poi.ObjectiveSense.Minimize)


def pmedian(m, n):
    size, dist = n["N"], n["d"]
    y = [m.add_variable(lb=0.0, ub=1.0, domain=poi.VariableDomain.Binary) for _ in range(size)]
    x = [[m.add_variable(lb=0.0) for _ in range(size)] for _ in range(size)]
    for i in range(size):
        m.add_linear_constraint(poi.quicksum(x[i]), poi.Eq, 1.0)
    for i in range(size):
        for j in range(size):
            m.add_linear_constraint(x[i][j] - y[j], poi.Leq, 0.0)
    m.add_linear_constraint(poi.quicksum(y), poi.Eq, float(n["P"]))
    obj = poi.ExprBuilder()
    for i in range(size):
        for j in range(size):
            obj.add_affine_term(x[i][j], dist[i][j])
    m.set_objective(obj, poi.ObjectiveSense.Minimize)


def prodplan(m, n):
    prods, t_max = n["Products"], n["T"]
    make = {(p, t): m.add_variable(lb=0.0) for p in range(len(prods)) for t in range(1, t_max + 1)}
    stock = {(p, t): m.add_variable(lb=0.0) for p in range(len(prods)) for t in range(t_max + 1)}
    obj = poi.ExprBuilder()
    for p in range(len(prods)):
        m.add_linear_constraint(stock[p, 0], poi.Eq, float(n["initStock"][p]))
        for t in range(1, t_max + 1):
            m.add_linear_constraint(stock[p, t - 1] + make[p, t] - stock[p, t], poi.Eq,
                                    float(n["demand"][p][t - 1]))
            obj.add_affine_term(make[p, t], n["prodCost"][p])
            obj.add_affine_term(stock[p, t], n["holdCost"][p])
    for t in range(1, t_max + 1):
        m.add_linear_constraint(
            poi.quicksum(n["use"][p] * make[p, t] for p in range(len(prods))), poi.Leq,
            float(n["capacity"][t - 1]))
    m.set_objective(obj, poi.ObjectiveSense.Minimize)


def bounded(m, n):
    y = [m.add_variable(lb=0.0, ub=1.0) for _ in range(n["n"])]
    for v in y:
        m.add_linear_constraint(v, poi.Geq, 0.0)
    obj = poi.ExprBuilder()
    for v in y:
        obj.add_affine_term(v, 1.0)
    m.set_objective(obj, poi.ObjectiveSense.Minimize)


def mincost(m, n):
    arcs = n["arcs"]
    f = [m.add_variable(lb=0.0, ub=float(cap)) for _, _, _, cap in arcs]
    # The arcs grouped by the nodes they leave and enter, once, as a user of the layer would.
    leaving, entering = {}, {}
    for k, (i, j, _, _) in enumerate(arcs):
        leaving.setdefault(i, []).append(k)
        entering.setdefault(j, []).append(k)
    for name, supply in n["nodes"]:
        row = poi.ExprBuilder()
        for k in leaving.get(name, ()):
            row.add_affine_term(f[k], 1.0)
        for k in entering.get(name, ()):
            row.add_affine_term(f[k], -1.0)
        m.add_linear_constraint(row, poi.Eq, float(supply))
    obj = poi.ExprBuilder()
    for k, (_, _, cost, _) in enumerate(arcs):
        obj.add_affine_term(f[k], float(cost))
    m.set_objective(obj, poi.ObjectiveSense.Minimize)


def setcover(m, n):
    x = {j: m.add_variable(lb=0.0, ub=1.0, domain=poi.VariableDomain.Binary) for j in n["cols"]}
    covering = {}
    for j, i in n["entries"]:
        covering.setdefault(i, []).append(j)
    for i in n["rows"]:
        m.add_linear_constraint(poi.quicksum(x[j] for j in covering.get(i, ())), poi.Geq, 1.0)
    obj = poi.ExprBuilder()
    for j, cost in zip(n["cols"], n["c"]):
        obj.add_affine_term(x[j], float(cost))
    m.set_objective(obj, poi.ObjectiveSense.Minimize)


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        numbers = json.load(handle)
    t0 = time.perf_counter()
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    globals()[numbers["model"]](m, numbers)
    out = {"build_s": time.perf_counter() - t0}
    if "--solve" in sys.argv[2:]:
        t1 = time.perf_counter()
        m.optimize()
        out["solve_s"] = time.perf_counter() - t1
        out["status"] = str(m.get_model_attribute(poi.ModelAttribute.TerminationStatus))
        out["objective"] = m.get_model_attribute(poi.ModelAttribute.ObjectiveValue)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
