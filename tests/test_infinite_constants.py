"""A constant side of a row or a bound at infinity, written in the model, given in the data or
computed: a side that can never hold (expr >= +inf, expr <= -inf, expr == +-inf, a lower bound
at +inf) makes the model infeasible, one that always holds (expr <= +inf) drops out. Both back
ends are solved and must give the same answer; Gurobi alone answered the first kind with an
optimum at x = inf."""

import json
import math

import pytest

from tests.end_to_end_support import check_against, solve_on

P_INF = "float p = infinity;\n"
P_NEG = "float p = -infinity;\n"
FREE_X = "dvar float x;\n"

CASES = [
    # (id, model, data, status, optimum)
    ("ge_plus_inf", P_INF + FREE_X + "minimize x;\nsubject to { x >= p; }", None,
     "INFEASIBLE", None),
    ("le_minus_inf", P_NEG + FREE_X + "maximize x;\nsubject to { x <= p; }", None,
     "INFEASIBLE", None),
    ("eq_plus_inf", P_INF + FREE_X + "minimize x;\nsubject to { x == p; }", None,
     "INFEASIBLE", None),
    ("eq_minus_inf", P_NEG + FREE_X + "maximize x;\nsubject to { x == p; }", None,
     "INFEASIBLE", None),
    ("two_columns", P_INF + "dvar float x;\ndvar float y;\nminimize x;\n"
     "subject to { x - y >= p; y == 1; }", None, "INFEASIBLE", None),
    ("from_the_data", "float p = ...;\n" + FREE_X + "minimize x;\nsubject to { x >= p; }",
     "p = infinity;", "INFEASIBLE", None),
    ("computed", "float q = infinity;\nfloat p = 2 * q + 1;\n" + FREE_X +
     "minimize x;\nsubject to { x >= p; }", None, "INFEASIBLE", None),
    ("under_forall", "float p[1..3] = [1, infinity, 2];\ndvar float x[1..3];\n"
     "minimize sum(i in 1..3) x[i];\nsubject to { forall(i in 1..3) x[i] >= p[i]; }", None,
     "INFEASIBLE", None),
    ("range_lower_side", P_INF + FREE_X + "maximize x;\nsubject to { p <= x <= 4; }", None,
     "INFEASIBLE", None),
    ("range_upper_side", P_INF + FREE_X + "minimize x;\nsubject to { -3 <= x <= -p; }", None,
     "INFEASIBLE", None),
    ("integer_column", P_INF + "dvar int x;\ndvar float y in 0..3;\nminimize x + y;\n"
     "subject to { x + y >= p; x >= 0; }", None, "INFEASIBLE", None),
    ("lower_bound_at_plus_inf", P_INF + "dvar float x in p..5;\nminimize x;\n"
     "subject to { x >= 0; }", None, "INFEASIBLE", None),
    ("both_bounds_at_plus_inf", P_INF + "dvar float x in p..p;\nmaximize x;\n"
     "subject to { x >= 0; }", None, "INFEASIBLE", None),
    # sides that always hold: the rest of the model decides
    ("le_plus_inf_drops", P_INF + FREE_X + "maximize x;\nsubject to { x <= p; x <= 4; }", None,
     "OPTIMAL", 4.0),
    ("ge_minus_inf_drops", P_NEG + FREE_X + "minimize x;\nsubject to { x >= p; x >= -3; }",
     None, "OPTIMAL", -3.0),
    ("range_open_both_ways", P_INF + FREE_X + "maximize x;\nsubject to { -p <= x <= p; x <= 2; }",
     None, "OPTIMAL", 2.0),
    ("forall_of_sides_that_hold", "float p[1..3] = [1, infinity, 2];\n"
     "dvar float x[1..3] in 0..10;\nmaximize sum(i in 1..3) x[i];\n"
     "subject to { forall(i in 1..3) x[i] <= p[i]; }", None, "OPTIMAL", 13.0),
    ("upper_bound_at_plus_inf", P_INF + "dvar float x in 0..p;\nmaximize x;\n"
     "subject to { x <= 7; }", None, "OPTIMAL", 7.0),
    ("bounded_integer", P_INF + "dvar int x in -5..5;\nminimize x;\nsubject to { x >= p; }",
     None, "INFEASIBLE", None),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model,data,status,optimum",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_an_infinite_side_solves_alike_on_both_back_ends(solver, model, data, status, optimum):
    result = solve_on(model, solver, data)
    check_against(result, status, optimum)
    # the result is plain JSON: no Infinity or NaN in a reported point
    json.dumps(result.get("solution"), allow_nan=False)
    if result.get("objective_value") is not None:
        assert math.isfinite(result["objective_value"]), result
