"""The gurobipy script's rows written as their sides (`model.addLConstr(left, sense, right)`):
the model class must add exactly the row, and note exactly the sides, that
`model.addConstr(left <= right)` did, whatever the sides turn out to be at run time (a
column, a linear or quadratic expression, a number on either side, numbers on both), and
the generated scripts must solve to the optima the sparse back end gives.
"""

import math

import pytest

gp = pytest.importorskip("gurobipy")
from gurobipy import GRB  # noqa: E402

from pemrix._proof import gurobi as g  # noqa: E402
from tests.end_to_end_support import compile_script, solve_on  # noqa: E402

COMPARED = {"<": lambda a, b: a <= b, ">": lambda a, b: a >= b, "=": lambda a, b: a == b}


@pytest.fixture(scope="module")
def env():
    e = gp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


# (left, sense, right) over the columns x and y; numbers at the edges of the notes: 1e19 and
# below pass, 1e20 is dropped as infinite on the loose side, 1e30 is refused where it binds,
# an int just below 1e20 that a double rounds up to it.
SIDES = [
    ("x", "<", "5"),
    ("x", ">", "-3.5"),
    ("x", "=", "2"),
    ("x", "<", "9.9e18"),
    ("x", "<", "1e19"),
    ("x", "<", "10**20 - 1"),
    ("x", "<", "1e20"),
    ("x", ">", "-1e25"),
    ("x", ">", "1e25"),
    ("x", "<", "-3e30"),
    ("x", ">", "3e30"),
    ("x", "<", "1e200"),
    ("x", "=", "1e200"),
    ("x", "<", "math.inf"),
    ("x", ">", "-math.inf"),
    ("x", "<", "y"),
    ("x", "=", "y"),
    ("x + 1", "<", "y"),
    ("2 * x - 1", ">", "y + 3"),
    ("x + 2e25", "<", "y"),
    ("x - 1e20", ">", "2 * y"),
    ("gp.LinExpr()", ">", "1"),
    ("gp.quicksum([x, y])", "=", "4"),
    ("3", "<", "x"),
    ("5", ">", "x + y"),
    ("1e25", ">", "x"),
    ("x * y", "<", "4"),
    ("x", "<", "x * y + 1"),
    ("2", "<", "1"),
    ("1", "=", "1"),
]


def built(env, folder, way, rows):
    """The LP text and the notes (refusal, dropped sides, failures) of a model of `rows`."""
    m = g._CheckedModel("t", env=env)
    x, y = m.addVar(name="x", lb=-5), m.addVar(name="y")
    names = {"x": x, "y": y, "gp": gp, "math": math}
    failures = []
    for k, (left, sense, right) in enumerate(rows):
        lhs, rhs = eval(left, names), eval(right, names)
        try:
            if way == "sides":
                m.addLConstr(lhs, sense, rhs, name=f"r{k}")
            else:
                m.addConstr(COMPARED[sense](lhs, rhs), name=f"r{k}")
        except Exception as exc:  # two numbers compare to a bool, which gurobipy refuses
            failures.append((type(exc), str(exc)))
    m.update()
    path = str(folder / f"rows_{way}.lp")
    m.write(path)
    with open(path) as f:
        text = f.read()
    dropped = [(str(e), s, side, on) for e, s, side, on in m._dropped]
    notes = (m._refused, dropped, m.NumConstrs, m.NumQConstrs, failures)
    m.dispose()
    return text, notes


@pytest.mark.parametrize("row", SIDES, ids=[" ".join(r) for r in SIDES])
def test_a_row_by_its_sides_is_the_compared_row(env, tmp_path, row):
    assert built(env, tmp_path, "sides", [row]) == built(env, tmp_path, "compared", [row])


# Models whose rows take each form of the sides, solved through both back ends: (model, data,
# optimum).
MODELS = [
    pytest.param(
        "tuple Arc { string from; string to; float cost; float cap; }\n"
        "{string} Nodes = ...; float supply[Nodes] = ...; {Arc} Arcs = ...;\n"
        "dvar float+ f[a in Arcs] in 0..a.cap;\n"
        "minimize sum(a in Arcs) a.cost * f[a];\n"
        "subject to { forall(n in Nodes) flow: sum(a in Arcs : a.from == n) f[a] - "
        "sum(a in Arcs : a.to == n) f[a] == supply[n]; }\n",
        'Nodes = {"s", "m", "t"}; supply = [5, 0, -5];\n'
        'Arcs = {<"s", "t", 10, 2>, <"s", "m", 1, 4>, <"m", "t", 1, 3>};\n',
        2 * 10 + 3 * 2, id="flow over capacities read from the arcs"),
    pytest.param(
        "dvar float x in 0..10; dvar float y in 0..10;\n"
        "maximize x + y;\n"
        "subject to { 3 <= x; 2 >= y - 1; x + 2 <= y + 5; 7 == x + 0 * y + 1; }\n",
        None, 6 + 3, id="numbers on the left and constants on both sides"),
    pytest.param(
        "dvar int x in -5..5; dvar int y in -5..5;\n"
        "minimize x - y;\n"
        "subject to { x > -3; y < 2.5; x + y > 0; 1 > y - x - 9; }\n",
        None, -1 - 2, id="strict rows over integers"),
    pytest.param(
        "{int} I = {1, 2, 3}; float cap[I] = [4, 5, 6];\n"
        "dvar float+ x[i in I] in 0..cap[i]; dvar float y[i in I] in -1..i;\n"
        "maximize sum(i in I) (x[i] + 2 * y[i]);\n"
        "subject to { forall(i in I) x[i] + y[i] <= 6; x[1] * 1 <= 1e19; }\n",
        None, (4 + 2 * 1) + (4 + 2 * 2) + (3 + 2 * 3), id="bounds from data and from the index"),
]


@pytest.mark.parametrize("model,data,optimum", MODELS)
def test_rows_by_their_sides_solve_to_the_optimum(model, data, optimum):
    code = compile_script(model, data, "gurobi")
    assert "model.addLConstr(" in code
    for solver in ("gurobi", "scipy"):
        result = solve_on(model, solver, data)
        assert result["status"] == "OPTIMAL", (solver, result)
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-9), solver


# A side Gurobi reads as infinite, in each place it may stand: (rows and bounds over x, y in
# 0..10 and a binary b, infeasible). Only a side that closes its row or bound makes the model
# infeasible; an open one is a side that never binds.
INFINITE_SIDES = [
    ("x >= inf", True),
    ("x <= inf", False),
    ("x <= -inf", True),
    ("x >= -inf", False),
    ("x == inf", True),
    ("x == -1e100", True),
    ("x + y >= 1e101", True),
    ("x - y <= 1e100", False),
    ("x * x <= -inf", True),
    ("x * y >= -inf", False),
    ("lb x = inf", True),
    ("ub x = -inf", True),
    ("ub x = inf", False),
    ("lb x = -inf", False),
]


@pytest.mark.parametrize("side,infeasible", INFINITE_SIDES, ids=[c[0] for c in INFINITE_SIDES])
def test_a_side_read_as_infinite_closes_only_its_own_direction(env, side, infeasible):
    m = g._CheckedModel("t", env=env)
    x, y = m.addVar(name="x", ub=10), m.addVar(name="y", ub=10)
    names = {"x": x, "y": y, "inf": math.inf}
    if side.startswith(("lb ", "ub ")):
        m.update()
        setattr(x, side[:2].upper(), eval(side.split("= ")[1], names))
    else:
        # The constraint as a script's row would hand it over; the note of a finite side from
        # 1e100 on answers first, so rows with one are added past the model class.
        gp.Model.addConstr(m, eval(side, names))
    m.setObjective(x + y, GRB.MAXIMIZE)
    status, note = g._solve_checked(m, {"own": None})
    m.dispose()
    assert (status == GRB.INFEASIBLE) == infeasible, (status, note)


# An objective with a weight far below the others beside a wide range is scaled by a power of
# two; one without, or a quadratic objective, is left alone (the model's objective unchanged).
@pytest.mark.parametrize("weights,quadratic,scaled", [
    ((1.0, 2.0), False, False),
    ((1e-12, 1.0), False, True),
    ((1e-12, 1.0), True, False),
    ((0.0, 3.0), False, False),
])
def test_costs_are_scaled_only_beside_a_weight_too_small(env, weights, quadratic, scaled):
    m = g._CheckedModel("t", env=env)
    x, y = m.addVar(name="x", ub=1e14), m.addVar(name="y", ub=1)
    objective = weights[0] * x + weights[1] * y
    m.setObjective(objective + (x * x if quadratic else 0), GRB.MINIMIZE)
    m.update()
    g._scale_costs(m, m.getVars(), (1e-06, 1e-09, 1e9))
    assert hasattr(m, "_obj_scale") == scaled
    if not scaled:
        assert m.getAttr("Obj", m.getVars()) == list(weights)
    m.dispose()


# A row's coefficient from 1e30 on is refused before the solve, in either sign, and one that
# Gurobi reads as infinite too; below it the model solves.
@pytest.mark.parametrize("coefficient,refused", [
    (1e31, True), (-1e31, True), (9.9e29, False), (1e200, True), (-1e150, True)])
def test_a_row_coefficient_from_1e30_on_is_refused(env, coefficient, refused):
    m = g._CheckedModel("t", env=env)
    x, y = m.addVar(name="x", ub=1), m.addVar(name="y", ub=1)
    m.addLConstr(x + coefficient * y, "<", 1)
    m.addLConstr(x, "<", 1)
    m.setObjective(x, GRB.MAXIMIZE)
    status, note = g._solve_checked(m, {"own": None})
    m.dispose()
    assert (note is not None and "coefficient of 1e+30 or more" in note) == refused, note
