"""The gurobipy script's runtime (pemrix/_proof/gurobi.py) called directly on small gurobipy
models: one table per case of the contract (optimal, infeasible, unbounded, not proven with
its reason), then the parts the proofs are made of: the point check of a model's rows,
indicator constraints and quadratic rows, the mend of a point that breaks a row once its
integers are rounded, the row that leaves an assignment out, the notes of the model class and
the time budget.
"""

import time

import pytest

gp = pytest.importorskip("gurobipy")
from gurobipy import GRB  # noqa: E402

from pemrix._proof import contract  # noqa: E402
from pemrix._proof import gurobi as g  # noqa: E402

LP = {"own": None}
MIP = {"own": None, "mip": True, "settle": True}
LOGIC = {"own": None, "mip": True, "settle": True, "logic": True}


@pytest.fixture(scope="module")
def env():
    e = gp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


def solved(env, build, facts):
    """(status, note, objective or None) of `_solve_checked` on the model `build` makes."""
    m = g._CheckedModel("t", env=env)
    build(m)
    status, note = g._solve_checked(m, facts)
    objective = m.ObjVal if status == GRB.OPTIMAL and note is None else None
    m.dispose()
    return status, note, objective


def _var(m, name, lb=0.0, ub=GRB.INFINITY, vtype=GRB.CONTINUOUS):
    return m.addVar(lb=lb, ub=ub, vtype=vtype, name=name)


# ---- the models of the contract's cases --------------------------------------------------

def lp_optimum(m):  # max x + y, x + 2y <= 4, 3x + y <= 6: (1.6, 1.2)
    x, y = _var(m, "x"), _var(m, "y")
    m.addConstr(x + 2 * y <= 4)
    m.addConstr(3 * x + y <= 6)
    m.setObjective(x + y, GRB.MAXIMIZE)


def lp_infeasible(m):
    x = _var(m, "x")
    m.addConstr(x <= 1)
    m.addConstr(x >= 2)
    m.setObjective(x, GRB.MINIMIZE)


def lp_unbounded(m):
    x, y = _var(m, "x"), _var(m, "y")
    m.addConstr(y <= 3)
    m.setObjective(x + y, GRB.MAXIMIZE)


def lp_infeasible_or_unbounded(m):  # Gurobi's presolve answers INF_OR_UNBD: it is infeasible
    x, y = _var(m, "x", -GRB.INFINITY), _var(m, "y", -GRB.INFINITY)
    m.addConstr(x - y >= 1)
    m.addConstr(x - y <= 0)
    m.setObjective(x, GRB.MAXIMIZE)


def mip_optimum(m):  # 2x + 2y <= 3 over integers: the LP's 1.5 is cut off
    x, y = _var(m, "x", 0, 5, GRB.INTEGER), _var(m, "y", 0, 5, GRB.INTEGER)
    m.addConstr(2 * x + 2 * y <= 3)
    m.setObjective(x + y, GRB.MAXIMIZE)


def mip_with_continuous_optimum(m):  # x integer, y continuous: x = 1, y = 0.5
    x, y = _var(m, "x", 0, 5, GRB.INTEGER), _var(m, "y", 0, 5)
    m.addConstr(2 * x + 2 * y <= 3)
    m.setObjective(x + y, GRB.MAXIMIZE)


def mip_infeasible(m):  # 2x == 1 over integers
    x = _var(m, "x", 0, 5, GRB.INTEGER)
    m.addConstr(2 * x == 1)
    m.setObjective(x, GRB.MINIMIZE)


def mip_unbounded(m):  # x - y <= 0.5, x integer, y open above: x runs away along (1, 1)
    x, y = _var(m, "x", vtype=GRB.INTEGER), _var(m, "y")
    m.addConstr(x - y <= 0.5)
    m.setObjective(x, GRB.MAXIMIZE)


def indicator_optimum(m):  # b = 0 leaves x <= 3 - y, b = 1 x - y <= 5 at a cost of 2
    x, y, b = _var(m, "x", -GRB.INFINITY), _var(m, "y", 0, 1), _var(m, "b", vtype=GRB.BINARY)
    m.addGenConstrIndicator(b, 1, x - y <= 5)
    m.addGenConstrIndicator(b, 0, x + y <= 3)
    m.setObjective(x - 2 * b, GRB.MAXIMIZE)


def indicator_unbounded(m):  # the search meets a node without a bound; b = 0 leaves x open
    x, b = _var(m, "x", -GRB.INFINITY), _var(m, "b", vtype=GRB.BINARY)
    m.addGenConstrIndicator(b, 1, x <= 5)
    m.setObjective(x, GRB.MAXIMIZE)


def huge_side(m):  # a side Gurobi reads as infinite: noted before Gurobi reads it
    x = _var(m, "x")
    m.addConstr(x >= 1e200)
    m.setObjective(x, GRB.MINIMIZE)


def large_side(m):  # a side past what Gurobi's tolerances decide
    x = _var(m, "x")
    m.addConstr(x >= 3e30)
    m.setObjective(x, GRB.MINIMIZE)


def huge_objective_constant(m):
    x = _var(m, "x", 0, 1)
    m.setObjective(x + 1e150, GRB.MINIMIZE)


def huge_objective_coefficient(m):
    x = _var(m, "x", 0, 1)
    m.setObjective(1e120 * x, GRB.MINIMIZE)


def huge_row_coefficient(m):
    x = _var(m, "x", 0, 1)
    m.addConstr(1e31 * x <= 1)
    m.setObjective(x, GRB.MAXIMIZE)


def dropped_side_unbounded(m):  # Gurobi drops x <= 1e25 and finds the model unbounded
    x = _var(m, "x")
    m.addConstr(x <= 1e25)
    m.setObjective(x, GRB.MAXIMIZE)


def past_the_stand_ins(m):  # x reaches every stand-in, and b = 1 leaves no unbounded model
    x, b = _var(m, "x"), _var(m, "b", vtype=GRB.BINARY)
    m.addGenConstrIndicator(b, 1, x <= 1e8)
    m.addGenConstrIndicator(b, 0, x <= 3)
    m.setObjective(x, GRB.MAXIMIZE)


def small_weight_on_an_open_column(m, weight=1.0):
    # unbounded: b = 1 holds for every v below -u - 1e12; Gurobi's first solve answers an
    # optimum (the weight 1e-12 lies within its optimality tolerance), and the checks' copy
    # asked for a better point, the objective a row with 1e-12 in it, answered infeasible
    u, v = _var(m, "u", -GRB.INFINITY), _var(m, "v", -GRB.INFINITY)
    n = _var(m, "n", 0, 5, GRB.INTEGER)
    a, b = _var(m, "a", vtype=GRB.BINARY), _var(m, "b", vtype=GRB.BINARY)
    m.addConstr(u >= 2.5e13)
    m.addConstr(a + b >= 1)
    m.addGenConstrIndicator(a, 1, 0.001 * u + 0.001 * v >= -1e9)
    m.addGenConstrIndicator(b, 1, 0.001 * u + 0.001 * v <= -1e9)
    m.setObjective(weight * n + 1e-12 * v, GRB.MINIMIZE)


NOTES = g.GUROBI_NOTES
# (id, model, facts, status, objective, the note's start)
CASES = [
    ("LP optimum", lp_optimum, LP, GRB.OPTIMAL, 2.8, None),
    ("MIP optimum", mip_optimum, MIP, GRB.OPTIMAL, 1.0, None),
    ("MIP optimum with a continuous variable", mip_with_continuous_optimum, MIP, GRB.OPTIMAL,
     1.5, None),
    ("optimum under indicator constraints", indicator_optimum, LOGIC, GRB.OPTIMAL, 4.0, None),
    ("LP infeasible", lp_infeasible, LP, GRB.INFEASIBLE, None, None),
    ("LP infeasible or unbounded, proven infeasible", lp_infeasible_or_unbounded, LP,
     GRB.INFEASIBLE, None, None),
    ("MIP infeasible", mip_infeasible, MIP, GRB.INFEASIBLE, None, None),
    ("LP unbounded, proven feasible", lp_unbounded, LP, GRB.UNBOUNDED, None, None),
    ("MIP unbounded, proven feasible", mip_unbounded, MIP, GRB.UNBOUNDED, None, None),
    ("unbounded past the stand-ins", indicator_unbounded, LOGIC, GRB.UNBOUNDED, None, None),
    ("not proven: a side Gurobi reads as infinite", huge_side, LP, None, None,
     NOTES["row_side"] + "1e+200" + NOTES["read_as_infinite"] + NOTES["rescale"]),
    ("not proven: a side beyond Gurobi's tolerances", large_side, LP, None, None,
     NOTES["row_side"] + "3e+30" + NOTES["beyond_gurobi"] + NOTES["row_rescale"]),
    ("not proven: an objective constant Gurobi reads as infinite", huge_objective_constant, LP,
     None, None,
     NOTES["objective_constant"] + "1e+150" + NOTES["read_as_infinite"] + NOTES["rescale"]),
    ("not proven: an objective coefficient Gurobi reads as infinite",
     huge_objective_coefficient, LP, None, None, "Objective has a coefficient of 1e+100"),
    ("not proven: a row coefficient beyond Gurobi's tolerances", huge_row_coefficient, LP, None,
     None, "A constraint has a coefficient of 1e+30"),
    ("not proven: unbounded without a side Gurobi dropped", dropped_side_unbounded, LP, None,
     None, contract.MESSAGES["dropped_side"].format(
         "Gurobi", contract.MESSAGES["dropped_unbounded"])),
    # the better point past the stand-ins leads to the piece b = 1, whose optimum no point beats
    ("optimal: the optimum lies past the stand-ins", past_the_stand_ins, LOGIC, GRB.OPTIMAL,
     1e8, None),
    ("not proven: a small weight on an open column", small_weight_on_an_open_column, LOGIC,
     None, None, "The answer is not proven: Gurobi's optimum moves with its optimality"),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_each_case_of_the_contract(env, case):
    _id, build, facts, status, objective, note = case
    got_status, got_note, got_objective = solved(env, build, facts)
    if note is None:
        assert (got_status, got_note) == (status, None)
        if objective is not None:
            assert got_objective == pytest.approx(objective, abs=1e-9)
    else:
        assert got_status is None and got_note.startswith(note), got_note


# ---- the point check ---------------------------------------------------------------------

def _checked_state(env, build, facts=LOGIC):
    """A solve's state over the model `build` makes, as the checks see it after the first
    solve (the model solved once)."""
    m = g._CheckedModel("t", env=env)
    build(m)
    m.update()
    s = g._State(m, facts)
    s.begin()
    return s


def with_each_kind_of_row(m):
    # x + y <= 4; b = 1 => x <= 1; x * y <= 2.5; y <= 3 as a bound; x, b whole
    x, y = _var(m, "x", 0, 10, GRB.INTEGER), _var(m, "y", 0, 3)
    b = _var(m, "b", vtype=GRB.BINARY)
    m.addConstr(x + y <= 4)
    m.addGenConstrIndicator(b, 1, x <= 1)
    m.addQConstr(x * y <= 2.5)


@pytest.mark.parametrize("point, holds", [
    ((1.0, 2.5, 1.0), True),                 # every row met
    ((1.0, 2.5 + 5e-10, 1.0), True),         # x * y misses by 5e-10, within the tolerance
    ((1.0, 2.5 + 1e-7, 1.0), False),         # ... and beyond it
    ((2.0, 1.25, 0.0), True),                # the indicator is off where b = 0
    ((2.0, 1.25, 1.0), False),               # ... and breaks where b = 1
    ((1.4, 2.5, 1.0), True),                 # x is rounded to 1 before the rows are met
    ((1.0 + 4e-6, 3.0, 0.0), False),         # rounded x: 1 * 3 > 2.5, though Gurobi's 1e-5 holds
    ((0.0, 3.0 + 1e-7, 0.0), False),         # the bound y <= 3
    ((3.0, 1.0 + 1e-7, 0.0), False),         # x + y <= 4
])
def test_the_point_check_meets_each_kind_of_row(env, point, holds):
    s = _checked_state(env, with_each_kind_of_row)
    assert g._holds(s, list(point)) is holds
    s.model.dispose()


def test_a_point_that_breaks_a_row_once_rounded_is_mended_to_the_optimum(env):
    # The first solve's b = 0.09 sits within the tolerance of a whole number, as Gurobi's
    # integrality tolerance lets a binary lie: rounded, x = 9 breaks x <= 100 b. The mend
    # fixes b at 0, where only x = 0 holds; leaving b = 0 out leaves nothing (b <= 0.09), so
    # the optimum is 0, not 9.
    def cheat(m):
        x, b = _var(m, "x", 0, 100), _var(m, "b", 0, 1)
        m.addConstr(x <= 100 * b)
        m.addConstr(b <= 0.09)
        m.setObjective(x, GRB.MAXIMIZE)

    s = _checked_state(env, cheat, MIP)
    s.whole[1] = True  # b is whole to the checks
    assert s.solve() == GRB.OPTIMAL and s.model.ObjVal == pytest.approx(9.0)
    assert not g._holds(s)
    assert g._hold(s, s.lb0, s.ub0) == GRB.OPTIMAL
    x, b = s.model.getAttr("X", s.vs)
    assert (x, round(b)) == (pytest.approx(0.0, abs=1e-9), 0) and g._holds(s)
    s.model.dispose()


@pytest.mark.parametrize("value, left_out", [
    (0, "x >= 1"),      # at its lower side: the row asks it up
    (3, "x <= 2"),      # at its upper side: down
    (1, "x != 1"),      # inside its box: through two binaries and indicators
])
def test_leaving_an_assignment_out_cuts_that_assignment_and_no_other(env, value, left_out):
    def box(m):
        _var(m, "x", 0, 3, GRB.INTEGER)
        m.setObjective(0, GRB.MINIMIZE)

    s = _checked_state(env, box, MIP)
    added = g._leave_out(s, [float(value)], s.lb0, s.ub0)
    m, x = s.model, s.vs[0]
    feasible = []
    for k in range(4):
        x.LB = x.UB = k
        m.optimize()
        feasible.append(m.Status == GRB.OPTIMAL)
    want = {"x >= 1": [False, True, True, True], "x <= 2": [True, True, True, False],
            "x != 1": [True, False, True, True]}[left_out]
    assert feasible == want
    m.remove(added)
    m.dispose()


def test_the_bounds_held_by_rows_of_one_variable(env):
    def rows(m):
        x, y, z = _var(m, "x", -GRB.INFINITY), _var(m, "y", -GRB.INFINITY), _var(m, "z")
        m.addConstr(2 * x <= 6)
        m.addConstr(-y <= 4)       # y >= -4
        m.addConstr(z == 2)
        m.addConstr(x + y <= 1)    # two variables: holds no bound
        m.setObjective(x, GRB.MAXIMIZE)

    s = _checked_state(env, rows)
    lo, hi = g._held(s)
    inf = float("inf")
    assert (lo, hi) == ([-inf, -4.0, 2.0], [3.0, inf, 2.0])
    s.model.dispose()


# An optimum stands only where its point keeps the sides Gurobi dropped, which the model class
# keeps as (lhs - rhs, sense, side, indicator). Gurobi keeps the rows of the models that reach
# this here, so the rows are given as the model class notes them: rows over 10 x, where the
# optimum has x = 2e19.
@pytest.mark.parametrize("dropped, broken", [
    (lambda x, b: (10 * x - 3e20, "<", 3e20, None), False),     # 10 x <= 3e20 holds
    (lambda x, b: (10 * x - 1e20, "<", 1e20, None), True),      # 10 x <= 1e20 does not
    (lambda x, b: (10 * x - 1e20, "<", 1e20, (b, 1)), True),    # under b = 1, which holds
    (lambda x, b: (10 * x - 1e20, "<", 1e20, (b, 0)), False),   # under b = 0: off
    (lambda x, b: (1e20 - 10 * x, ">", 1e20, None), True),      # -10 x >= -1e20 does not
    (lambda x, b: (10 * x + 1e20, ">", 1e20, None), False),     # 10 x >= -1e20 holds
])
def test_an_optimum_stands_only_where_it_keeps_the_sides_gurobi_dropped(env, dropped, broken):
    def at_2e19(m):
        x = _var(m, "x", 0, 2e19)
        _var(m, "b", 1, 1, GRB.BINARY)
        m.setObjective(x, GRB.MAXIMIZE)

    s = _checked_state(env, at_2e19, MIP)
    assert s.solve() == GRB.OPTIMAL
    s.dropped = [dropped(*s.vs)]
    want = ((None, contract.MESSAGES["dropped_side"].format(
        "Gurobi", contract.MESSAGES["dropped_broken"])) if broken else (GRB.OPTIMAL, None))
    assert g._settled(s, GRB.OPTIMAL) == want
    s.model.dispose()


# ---- the model class ---------------------------------------------------------------------

@pytest.mark.parametrize("row, refused, dropped", [
    (lambda x: x >= 1e200, NOTES["row_side"] + "1e+200", 0),
    (lambda x: x <= -1e200, NOTES["row_side"] + "1e+200", 0),
    (lambda x: x == 5e30, NOTES["row_side"] + "5e+30" + NOTES["beyond_gurobi"], 0),
    (lambda x: x <= 1e200, None, 1),     # loosens its row: dropped, kept for the check
    (lambda x: x >= -1e25, None, 1),
    (lambda x: x <= 1e19, None, 0),      # below 1e20: Gurobi keeps it
])
def test_the_model_class_notes_the_sides_gurobi_cannot_read(env, row, refused, dropped):
    m = g._CheckedModel("t", env=env)
    x = _var(m, "x", -GRB.INFINITY)
    m.addConstr(row(x))
    if refused is None:
        assert m._refused is None
    else:
        assert m._refused.startswith(refused)
    assert len(m._dropped) == dropped
    m.dispose()


# The objective as the row of a check, lifted by a power of two: the copy finds the better
# point Gurobi answered infeasible unlifted; weights that no power of two brings within 1e-8
# to 1e15 leave the check not proven.
@pytest.mark.parametrize("weight, found", [(1.0, True), (1e12, False)])
def test_the_objective_as_a_row_is_lifted_into_the_entries_gurobi_decides(env, weight, found):
    s = _checked_state(env, lambda m: small_weight_on_an_open_column(m, weight))
    f, margin = -26.0, contract.TOL["sharp_margin"]
    if found:
        st, y = g._better(s, f, s.lb0, s.ub0, margin)
        assert st == GRB.OPTIMAL and g._holds(s, y) and g._beats(s, y, f, margin)
    else:
        with pytest.raises(g._Unproven, match="span from 1e-12 to 1000000000000.0"):
            g._better(s, f, s.lb0, s.ub0, margin)
    s.model.dispose()


# ---- the time budget ---------------------------------------------------------------------

def test_a_check_out_of_time_is_not_proven_with_gurobis_time_limit_status(env):
    s = _checked_state(env, mip_optimum, MIP)
    s.deadline = time.time() - 1.0
    with pytest.raises(g._Unproven, match="Gurobi status 9 "):
        g._again(s)
    s.model.dispose()
