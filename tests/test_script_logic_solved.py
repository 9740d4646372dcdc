"""Reified comparisons, counting sums and implications, compiled by the script back end, run
by gurobipy and checked against an enumeration of every integer point; where the sparse back
end compiles the same model, it reaches the same optimum.

A model either back end refuses fails its test unless EXPECTED_REFUSALS lists it by name
with the text of the refusal."""

import itertools

import pytest

from pemrix.fault_notes import NotSupportedError
from pemrix.pemrix_core import OPLCompiler
from pemrix.solver_script import EPS, EQ_TOL, GurobiCodeGenerator
from tests.end_to_end_support import (check_against, compile_unless_refused, enumerate_optimum,
                                      run_script)
from tests.script_support import execute, parse, renamed


OPS = {"<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b,
       "!=": lambda a, b: a != b, "<": lambda a, b: a < b, ">": lambda a, b: a > b}

EXPECTED_REFUSALS = {}


def gurobi_result(model, data=None):
    _ast, code, _data = OPLCompiler().compile_model(model, data, solver="gurobi")
    return execute(code)["results_container"]["gurobi_output"]


def scipy_result(case_id, model, data=None):
    code = compile_unless_refused(EXPECTED_REFUSALS, case_id, model, data)
    return None if code is None else run_script(code)


def check_both(case_id, model, want, data=None):
    check_against(gurobi_result(model, data), *want)
    result = scipy_result(case_id, model, data)
    if result is not None:
        check_against(result, *want)


# ---------------------------------------------------------------------------------------
# b == (lhs op k): the binary is the comparison's truth both ways, at the boundary values
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("op", list(OPS))
@pytest.mark.parametrize("b", [0, 1])
@pytest.mark.parametrize("sense", ["minimize", "maximize"])
def test_reified_comparison_over_integers(op, b, sense):
    model = (f"dvar int x in 0..10; dvar boolean b; {sense} x;"
             f" subject to {{ b == (2 * x {op} 7 - 1); b == {b}; }}")
    xs = [x for x in range(11) if OPS[op](2 * x, 6) == bool(b)]
    want = ("OPTIMAL", (min if sense == "minimize" else max)(xs)) if xs else ("INFEASIBLE", None)
    check_both(f"reified_{op}", model, want)


# Over a continuous x in [0, 10] against 4: the false side starts EPS away from 4, the true
# side reaches 4 itself (a strict one stops EPS short), and equality holds within EQ_TOL.
CONTINUOUS = [
    ("<=", 1, 0.0, 4.0), ("<=", 0, 4.0 + EPS, 10.0),
    (">=", 1, 4.0, 10.0), (">=", 0, 0.0, 4.0 - EPS),
    ("<", 1, 0.0, 4.0 - EPS), ("<", 0, 4.0, 10.0),
    (">", 1, 4.0 + EPS, 10.0), (">", 0, 0.0, 4.0),
    ("==", 1, 4.0 - EQ_TOL, 4.0 + EQ_TOL), ("==", 0, 0.0, 10.0),
]


@pytest.mark.parametrize("op, b, lowest, highest", CONTINUOUS)
def test_reified_comparison_over_a_continuous_variable(op, b, lowest, highest):
    body = f"x <= 10; x >= 0; b == (x {op} 4); b == {b};"
    for sense, want in (("minimize", lowest), ("maximize", highest)):
        model = f"dvar float x; dvar boolean b; {sense} x; subject to {{ {body} }}"
        check_against(gurobi_result(model), "OPTIMAL", want)


def test_bounds_reach_the_comparison_and_fixed_operands_stay_feasible():
    # x = 10 keeps b == (x >= 3) feasible: M covers the difference's whole range.
    check_both("boundary", "dvar int x; dvar boolean b; maximize x + 20 * b;"
               " subject to { x <= 10; x >= 0; b == (x >= 3); }", ("OPTIMAL", 30))
    # Both operands fixed and equal: the binary is 1 for >=, <= and ==, 0 for the strict ones.
    for op, truth in ((">=", 1), ("<=", 1), ("==", 1), (">", 0), ("<", 0)):
        check_both(f"fixed_{op}", "dvar int x in 3..3; dvar boolean b; maximize b;"
                   f" subject to {{ b == (x {op} 3); }}", ("OPTIMAL", truth))
    # A bound of another element (x[1] <= 2) or of a filtered forall is never lent to x[2]:
    # its binary must still reach x[2] = 9.
    check_both("element_bounds",
               "dvar int x[1..2]; dvar boolean b; maximize x[2] + 10 * b;"
               " subject to { x[1] <= 2; x[1] >= 0; x[2] >= 0; x[2] <= 9;"
               " forall(i in 1..2 : i == 1) x[i] <= 1; b == (x[2] >= 5); }", ("OPTIMAL", 19))


# ---------------------------------------------------------------------------------------
# Comparisons used as numbers, counting sums, their scopes
# ---------------------------------------------------------------------------------------

X4 = "dvar int x[1..4] in 0..3;"
X23 = "dvar int x[1..2][1..3] in 0..2;"


def points(shape):
    """Every assignment of the indexed variable x over {name: domain} points."""
    names = list(shape)
    for values in itertools.product(*(shape[n] for n in names)):
        yield dict(zip(names, values))


def grid4():
    return {i: range(4) for i in range(1, 5)}


def grid23():
    return {(i, j): range(3) for i in range(1, 3) for j in range(1, 4)}


def best(shape, objective, feasible, maximize=True):
    values = [objective(v) for v in points(shape) if feasible(v)]
    if not values:
        return ("INFEASIBLE", None)
    return ("OPTIMAL", max(values) if maximize else min(values))


SHAPES = [
    # A comparison times a loop value, summed in the objective: one binary per element,
    # made in a loop over the sum's own range.
    ("objective_sum_of_truths",
     X4 + " maximize sum(i in 1..4) i * (x[i] >= 2) - sum(i in 1..4) x[i];"
     " subject to { x[1] + x[2] + x[3] + x[4] <= 5; }",
     grid4, lambda v: sum(i * (v[i] >= 2) - v[i] for i in v),
     lambda v: sum(v.values()) <= 5),
    # The same with a filter: an element the filter drops has no binary.
    ("objective_filtered_sum_of_truths",
     X4 + " maximize sum(i in 1..4 : i != 2) 3 * (x[i] == 2) - sum(i in 1..4) x[i];"
     " subject to { x[1] + x[2] + x[3] + x[4] <= 5; }",
     grid4, lambda v: sum(3 * (v[i] == 2) for i in v if i != 2) - sum(v.values()),
     lambda v: sum(v.values()) <= 5),
    ("count_at_most",
     X4 + " maximize sum(i in 1..4) x[i]; subject to { sum(i in 1..4) (x[i] >= 2) <= 2; }",
     grid4, lambda v: sum(v.values()), lambda v: sum(x >= 2 for x in v.values()) <= 2),
    ("count_strict_and_fractional",
     X4 + " minimize sum(i in 1..4) x[i];"
     " subject to { sum(i in 1..4) (x[i] == 3) > 1.5; sum(i in 1..4) (x[i] >= 1) < 3.5; }",
     grid4, lambda v: sum(v.values()),
     lambda v: sum(x == 3 for x in v.values()) > 1.5 and sum(x >= 1 for x in v.values()) < 3.5),
    ("count_of_disequalities",
     X4 + " maximize sum(i in 1..4) x[i]; subject to { sum(i in 1..4) (x[i] != 3) >= 3; }",
     grid4, lambda v: sum(v.values()), lambda v: sum(x != 3 for x in v.values()) >= 3),
    # v equal to "at least 1.5 of them hold": an integer v takes the 0/1 truth, k is rounded.
    ("integer_equal_to_a_count_truth",
     X4 + " dvar int v in 0..5; maximize 3 * v - sum(i in 1..4) x[i];"
     " subject to { v == (sum(i in 1..4) (x[i] >= 2) >= 1.5); }",
     lambda: {**grid4(), "v": range(6)},
     lambda v: 3 * v["v"] - sum(v[i] for i in range(1, 5)),
     lambda v: v["v"] == (sum(v[i] >= 2 for i in range(1, 5)) >= 1.5)),
    ("count_with_a_filter",
     X4 + " minimize sum(i in 1..4) x[i]; subject to { sum(i in 1..4 : i != 2) (x[i] == 1) >= 2; }",
     grid4, lambda v: sum(v.values()), lambda v: sum(v[i] == 1 for i in v if i != 2) >= 2),
    # Two counting sums that differ only in their range share no list.
    ("counts_over_other_ranges",
     X4 + " maximize sum(i in 1..4) x[i];"
     " subject to { sum(i in 1..2) (x[i] >= 1) >= 2; sum(i in 1..4) (x[i] >= 1) <= 3;"
     " sum(i in 1..2) (x[i] >= 1) <= 2; }",
     grid4, lambda v: sum(v.values()),
     lambda v: v[1] >= 1 and v[2] >= 1 and sum(x >= 1 for x in v.values()) <= 3),
    # A counting sum in a forall: made in place in every pass, per value of j.
    ("count_in_a_forall",
     X23 + " maximize sum(i in 1..2, j in 1..3) x[i][j];"
     " subject to { forall(j in 1..3) sum(i in 1..2) (x[i][j] >= 2) <= 1; }",
     grid23, lambda v: sum(v.values()),
     lambda v: all(sum(v[i, j] >= 2 for i in (1, 2)) <= 1 for j in (1, 2, 3))),
    # A truth in arithmetic inside a forall's sum.
    ("weighted_truths_in_a_forall",
     X23 + " maximize sum(i in 1..2, j in 1..3) x[i][j];"
     " subject to { forall(i in 1..2) sum(j in 1..3) 2 * (x[i][j] >= 1) <= 3 + x[i][1]; }",
     grid23, lambda v: sum(v.values()),
     lambda v: all(sum(2 * (v[i, j] >= 1) for j in (1, 2, 3)) <= 3 + v[i, 1] for i in (1, 2))),
    # Nested sums: a counting sum under a sum over i keeps one list per value of i.
    ("count_nested_in_a_sum",
     X23 + " maximize sum(i in 1..2, j in 1..3) x[i][j] - 3 * sum(i in 1..2) i * sum(j in 1..3) (x[i][j] == 2);"
     " subject to { sum(i in 1..2, j in 1..3) x[i][j] >= 7; }",
     grid23, lambda v: sum(v.values()) - 3 * sum(i * sum(v[i, j] == 2 for j in (1, 2, 3)) for i in (1, 2)),
     lambda v: sum(v.values()) >= 7),
    # Nested plain sums make one quicksum; each keeps its filter, the inner range reads i.
    ("nested_sums_with_filters_and_truths",
     X23 + " maximize sum(i in 1..2 : i != 3) (sum(j in i..3 : j != 2) (x[i][j] + 2 * (x[i][j] >= 2)));"
     " subject to { sum(i in 1..2, j in 1..3) x[i][j] <= 5; }",
     grid23, lambda v: sum(v[i, j] + 2 * (v[i, j] >= 2) for i in (1, 2) for j in range(i, 4) if j != 2),
     lambda v: sum(v.values()) <= 5),
    ("count_over_two_iterators",
     X23 + " minimize sum(i in 1..2, j in 1..3) x[i][j];"
     " subject to { sum(i in 1..2, j in i..3) (x[i][j] >= 1) >= 4; }",
     grid23, lambda v: sum(v.values()),
     lambda v: sum(v[i, j] >= 1 for i in (1, 2) for j in range(i, 4)) >= 4),
    # Comparisons against tuple fields and loop values: M from the fields' and the range's
    # values, not the default.
    ("tuple_fields_and_loop_values",
     "tuple T { int a; int c; } {T} S = {<1, 2>, <2, 3>, <3, 1>};" + X4 +
     " dvar boolean b[1..4]; maximize sum(i in 1..4) (x[i] - b[i]);"
     " subject to { forall(t in S) b[t.a] == (x[t.a] >= t.c);"
     " forall(i in 1..4) (x[i] >= i) => x[i] <= 2; x[4] == 0; }",
     grid4, lambda v: sum(v.values()) - sum(v[a] >= c for a, c in ((1, 2), (2, 3), (3, 1))),
     lambda v: all(v[i] < i or v[i] <= 2 for i in v) and v[4] == 0),
    # A variable tied to a comparison inside a forall: one binary per pass.
    ("tied_in_a_forall",
     X4 + " dvar boolean b[1..4]; maximize sum(i in 1..4) (x[i] + 2 * b[i]);"
     " subject to { forall(i in 1..4) b[i] == (x[i] <= 1); x[1] + x[2] + x[3] + x[4] <= 6; }",
     lambda: {**grid4()},
     lambda v: sum(v[i] + 2 * (v[i] <= 1) for i in v), lambda v: sum(v.values()) <= 6),
]


@pytest.mark.parametrize("case_id, model, shape, objective, feasible", SHAPES,
                         ids=[c[0] for c in SHAPES])
def test_shape_matches_enumeration(case_id, model, shape, objective, feasible):
    maximize = "maximize" in model
    check_both(case_id, model, best(shape(), objective, feasible, maximize))


# ---------------------------------------------------------------------------------------
# Implications: every kind of antecedent against consequents of every encoding
# ---------------------------------------------------------------------------------------

IMPLICATION_DECLS = ("int n = 2; dvar int x in 0..3; dvar int y in 0..3; dvar boolean b;"
                     " dvar int z[1..2] in 0..2;")

ANTECEDENTS = [
    ("x >= 2", lambda v: v["x"] >= 2),
    ("x > 2", lambda v: v["x"] > 2),
    ("x <= 1", lambda v: v["x"] <= 1),
    ("x < 1", lambda v: v["x"] < 1),
    ("x == 2", lambda v: v["x"] == 2),
    ("x != 2", lambda v: v["x"] != 2),
    ("x + z[1] >= 3", lambda v: v["x"] + v["z1"] >= 3),
    ("b", lambda v: v["b"] == 1),
    ("z[1]", lambda v: v["z1"] != 0),
    ("b == 0", lambda v: v["b"] == 0),
    ("b >= 1", lambda v: v["b"] >= 1),
    ("!b", lambda v: v["b"] == 0),
    ("(x >= 2) == false", lambda v: not v["x"] >= 2),
    ("x >= 2 && b", lambda v: v["x"] >= 2 and v["b"] == 1),
    ("(x >= 2 && b) == false", lambda v: not (v["x"] >= 2 and v["b"] == 1)),
    ("x >= 3 || z[2] <= 0", lambda v: v["x"] >= 3 or v["z2"] <= 0),
    ("!(x <= 1)", lambda v: not v["x"] <= 1),
    ("true", lambda v: True),
    ("false", lambda v: False),
    ("n >= 2", lambda v: True),
    ("n > 2", lambda v: False),
    ("sum(i in 1..2) (z[i] >= 1) >= 2", lambda v: (v["z1"] >= 1) + (v["z2"] >= 1) >= 2),
]

CONSEQUENTS = [
    ("y <= 1", lambda v: v["y"] <= 1),
    ("y == 2", lambda v: v["y"] == 2),
    ("y > 1", lambda v: v["y"] > 1),
    ("b == 1", lambda v: v["b"] == 1),
    ("!(y >= 2)", lambda v: not v["y"] >= 2),
    ("y != 1", lambda v: v["y"] != 1),
    ("(y <= 1) == false", lambda v: not v["y"] <= 1),
]


def implication_domains():
    return {"x": range(4), "y": range(4), "b": range(2), "z1": range(3), "z2": range(3)}


def implication_objective(v):
    return 3 * v["x"] + 2 * v["y"] + v["b"] + v["z1"] + v["z2"]


@pytest.mark.parametrize("ant, ant_holds", ANTECEDENTS, ids=[a[0] for a in ANTECEDENTS])
@pytest.mark.parametrize("cons, cons_holds", CONSEQUENTS, ids=[c[0] for c in CONSEQUENTS])
def test_implication_matches_enumeration(ant, ant_holds, cons, cons_holds):
    def feasible(v):
        return not ant_holds(v) or cons_holds(v)

    for sense in ("maximize", "minimize"):
        model = (f"{IMPLICATION_DECLS} {sense} 3 * x + 2 * y + b + z[1] + z[2];"
                 f" subject to {{ {ant} => {cons}; }}")
        want = enumerate_optimum(implication_domains(), implication_objective,
                                 sense == "maximize", feasible)
        check_both(f"implication {ant} => {cons}", model, want)


def test_implications_in_a_forall_and_with_continuous_sides():
    # Inside a loop every pass gets its own flag; a strict consequent over integers becomes the
    # shifted row of an indicator constraint.
    model = (X4 + " dvar boolean b[1..4]; maximize sum(i in 1..4) (x[i] - b[i]);"
             " subject to { forall(i in 1..4) x[i] >= i => b[i] == 1;"
             " forall(i in 1..4) b[i] == 1 => x[i] < 3; }")
    want = best(grid4(), lambda v: sum(v[i] - (v[i] >= i) for i in v),
                lambda v: all(v[i] < 3 or v[i] < i for i in v))
    check_both("implications_in_a_forall", model, want)
    # Continuous sides: x >= 3.5 fails from one EPS below 3.5 on, where y may reach 4.
    check_both("implication_of_continuous_sides",
               "dvar float x; dvar float y; maximize x + y;"
               " subject to { x <= 3.5; y <= 4; x >= 0; y >= 0; x >= 3.5 => y <= 1; }",
               ("OPTIMAL", 7.5 - EPS))


def test_a_number_as_a_side_holds_when_it_is_not_zero():
    for ant, maximize in (("true", True), ("x >= 2", True), ("true", False), ("n >= 2", False)):
        sense = "maximize" if maximize else "minimize"
        model = f"{IMPLICATION_DECLS} {sense} y - x; subject to {{ {ant} => y; x >= 1; }}"
        holds = {"true": lambda v: True, "x >= 2": lambda v: v["x"] >= 2,
                 "n >= 2": lambda v: True}[ant]
        want = enumerate_optimum(implication_domains(), lambda v: v["y"] - v["x"], maximize,
                                 lambda v: v["x"] >= 1 and (not holds(v) or v["y"] != 0))
        check_against(gurobi_result(model), *want)


def test_strict_consequent_of_an_indicator_needs_integer_sides():
    model = ("dvar boolean b; dvar float y; maximize y;"
             " subject to { y <= 4; b == 1 => y > 2; }")
    with pytest.raises(NotSupportedError) as exc:
        OPLCompiler().compile_model(model, None, solver="gurobi")
    assert "Strict comparison 'y > 2'" in str(exc.value)
    assert "(Line 1)" in str(exc.value)


# ---------------------------------------------------------------------------------------
# Names a model could spell
# ---------------------------------------------------------------------------------------

def test_generated_names_never_meet_the_models_names():
    model = """
    dvar int A in 0..3; dvar int B in 0..3; dvar boolean C; dvar boolean D; dvar int E[1..2] in 0..2;
    maximize A + B + C + D + E[1] + E[2] + 2 * (A >= 2);
    subject to {
      A >= 2 => C == 0;
      (B >= 1 && A <= 2) => D == 1;
      sum(i in 1..2) (E[i] >= 1) <= 1;
      D == (B == 3);
    }
    """
    hostile = {"A": "_cmp_expr_1", "B": "implication_flag_c0", "C": "cmp_b1_c1",
               "D": "neq_flag_c0", "E": "_cmp_sum_list_1"}
    ast, data = parse(model)
    ast, data = renamed(ast, hostile), renamed(data, hostile)
    code = GurobiCodeGenerator(ast, data).generate_code()
    result = execute(code)["results_container"]["gurobi_output"]

    def feasible(v):
        return ((v["A"] < 2 or v["C"] == 0) and (not (v["B"] >= 1 and v["A"] <= 2) or v["D"] == 1)
                and (v["E1"] >= 1) + (v["E2"] >= 1) <= 1 and v["D"] == (v["B"] == 3))

    want = enumerate_optimum(
        {"A": range(4), "B": range(4), "C": range(2), "D": range(2), "E1": range(3), "E2": range(3)},
        lambda v: v["A"] + v["B"] + v["C"] + v["D"] + v["E1"] + v["E2"] + 2 * (v["A"] >= 2),
        True, feasible)
    check_against(result, *want)
    solution = result["solution"]
    for name in ("_cmp_expr_1", "implication_flag_c0", "cmp_b1_c1", "neq_flag_c0"):
        assert solution[name] == pytest.approx(round(solution[name]))
    assert {"_cmp_sum_list_1[1]", "_cmp_sum_list_1[2]"} <= set(solution)
