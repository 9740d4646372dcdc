"""Models written with foralls, filters, labels, dependent ranges, conditionals, data over
0..n, tuple fields, strict comparisons and disequalities, compiled by the script back end,
run by gurobipy and checked against an enumeration of every integer point. Where the sparse
back end compiles the model too, both back ends reach the same optimum.

A model either back end refuses fails its test unless EXPECTED_REFUSALS lists it by name
with the text of the refusal."""


import pytest

from pemrix.pemrix_core import OPLCompiler
from pemrix.solver_script import GurobiCodeGenerator
from tests.end_to_end_support import (check_against, compile_unless_refused, enumerate_optimum,
                                      run_script)
from tests.script_support import execute, parse, renamed


R4 = range(4)

# (id, model, data, {variable: domain}, objective(v), maximize, feasible(v)). Variables of
# indexed declarations are named like x1, x2 in the domains.
CASES = [
    ("forall_filter",
     "dvar int x[1..4] in 0..3; maximize x[1] + x[2] + x[3] + x[4];"
     " subject to { forall(i in 1..4 : i != 2 && i <= 3) x[i] <= i - 1; }",
     None, {f"x{i}": R4 for i in range(1, 5)},
     lambda v: sum(v.values()), True,
     lambda v: all(v[f"x{i}"] <= i - 1 for i in (1, 3))),
    ("forall_list_body_with_labels",
     "dvar int x[1..3] in 0..3; maximize 3 * x[1] + 2 * x[2] + x[3];"
     " subject to { forall(i in 1..2) { up: x[i] + x[i + 1] <= 3; down: x[i] >= x[i + 1]; } }",
     None, {f"x{i}": R4 for i in range(1, 4)},
     lambda v: 3 * v["x1"] + 2 * v["x2"] + v["x3"], True,
     lambda v: all(v[f"x{i}"] + v[f"x{i + 1}"] <= 3 and v[f"x{i}"] >= v[f"x{i + 1}"]
                   for i in (1, 2))),
    ("dependent_ranges",
     "dvar int x[1..3] in 0..3; maximize x[1] + x[2] + x[3];"
     " subject to { forall(i in 1..3, j in i..3 : j > i) x[i] + x[j] <= j; }",
     None, {f"x{i}": R4 for i in range(1, 4)},
     lambda v: sum(v.values()), True,
     lambda v: all(v[f"x{i}"] + v[f"x{j}"] <= j for i in range(1, 4) for j in range(i + 1, 4))),
    ("nested_forall_filter_over_outer_variable",
     "dvar int x[1..3][1..3] in 0..1; maximize x[1][1] + x[1][2] + x[1][3] + x[2][1] + x[2][2]"
     " + x[2][3] + x[3][1] + x[3][2] + x[3][3];"
     " subject to { forall(i in 1..3) forall(j in 1..3 : j < i) x[i][j] == 0; }",
     None, {f"x{i}{j}": range(2) for i in range(1, 4) for j in range(1, 4)},
     lambda v: sum(v.values()), True,
     lambda v: all(v[f"x{i}{j}"] == 0 for i in range(1, 4) for j in range(1, i))),
    ("conditional_in_arithmetic",
     "int n = 2; dvar int x[1..3] in 0..9; maximize x[1] + x[2] + x[3];"
     " subject to { forall(i in 1..3) x[i] <= 1 + (i > n ? 5 : 2) * 1; }",
     None, {f"x{i}": range(10) for i in range(1, 4)},
     lambda v: sum(v.values()), True,
     lambda v: all(v[f"x{i}"] <= 1 + (5 if i > 2 else 2) for i in range(1, 4))),
    ("data_over_zero_based_range",
     "int n = 3; range R = 0..n; int cap[R] = ...; int lim[0..2] = [3, 1, 2];"
     " dvar int x[R] in 0..3; maximize x[0] + x[1] + x[2] + x[3];"
     " subject to { forall(i in R) x[i] <= cap[i]; forall(i in 0..2) x[i] <= lim[i]; }",
     "cap = [2, 0, 3, 1];", {f"x{i}": R4 for i in range(4)},
     lambda v: sum(v.values()), True,
     lambda v: all(v[f"x{i}"] <= c for i, c in enumerate([2, 0, 3, 1]))
     and all(v[f"x{i}"] <= c for i, c in enumerate([3, 1, 2]))),
    ("tuple_set_fields",
     "tuple Arc { string src; string dst; int cap; }"
     " {Arc} Arcs = ...; dvar int f[Arcs] in 0..3;"
     " maximize f[<\"a\", \"b\", 2>] + f[<\"b\", \"c\", 1>] + 2 * f[<\"a\", \"c\", 3>];"
     " subject to { forall(a in Arcs) f[a] <= a.cap;"
     " forall(a in Arcs : a.src == \"a\") f[a] + 1 <= a.cap + 1; }",
     'Arcs = {<"a", "b", 2>, <"b", "c", 1>, <"a", "c", 3>};',
     {"ab": R4, "bc": R4, "ac": R4},
     lambda v: v["ab"] + v["bc"] + 2 * v["ac"], True,
     lambda v: v["ab"] <= 2 and v["bc"] <= 1 and v["ac"] <= 3),
    ("strict_comparisons",
     "dvar int x in -5..5; dvar int y in -5..5; maximize x + 2 * y;"
     " subject to { x + y < 3; 2 * x > y - 1; y < 2.5; 0.5 < x; }",
     None, {"x": range(-5, 6), "y": range(-5, 6)},
     lambda v: v["x"] + 2 * v["y"], True,
     lambda v: v["x"] + v["y"] < 3 and 2 * v["x"] > v["y"] - 1 and v["y"] < 2.5 and 0.5 < v["x"]),
    ("disequality_in_a_forall",
     "dvar int x[1..3] in 0..2; minimize x[1] + x[2] + x[3];"
     " subject to { forall(i in 1..2) x[i] != x[i + 1]; x[1] != 0; }",
     None, {f"x{i}": range(3) for i in range(1, 4)},
     lambda v: sum(v.values()), False,
     lambda v: v["x1"] != v["x2"] and v["x2"] != v["x3"] and v["x1"] != 0),
    ("disequality_with_a_fractional_constant",
     "dvar int x in 0..4; maximize x; subject to { x != 3.5; x != 4; }",
     None, {"x": range(5)}, lambda v: v["x"], True, lambda v: v["x"] != 4),
    ("disequality_of_booleans",
     "dvar boolean a; dvar boolean b; maximize a + 2 * b; subject to { a != b; }",
     None, {"a": range(2), "b": range(2)}, lambda v: v["a"] + 2 * v["b"], True,
     lambda v: v["a"] != v["b"]),
]


def count(v, pred, idx=range(1, 5)):
    return sum(1 for i in idx if pred(v[f"x{i}"]))


X4 = {f"x{i}": R4 for i in range(1, 5)}
SUM_X = " x[1] + x[2] + x[3] + x[4]"

CASES += [
    # counting sums against a number, strict and fractional thresholds
    ("count_above",
     f"dvar int x[1..4] in 0..3; minimize{SUM_X};"
     " subject to { sum(i in 1..4) (x[i] >= 2) > 2; }",
     None, X4, lambda v: sum(v.values()), False, lambda v: count(v, lambda x: x >= 2) > 2),
    ("count_below",
     f"dvar int x[1..4] in 0..3; maximize{SUM_X};"
     " subject to { sum(i in 1..4) (x[i] == 3) < 3; }",
     None, X4, lambda v: sum(v.values()), True, lambda v: count(v, lambda x: x == 3) < 3),
    ("count_fractional",
     f"dvar int x[1..4] in 0..3; maximize{SUM_X};"
     " subject to { sum(i in 1..4) (x[i] >= 1) <= 2.5; sum(i in 1..4) (x[i] >= 3) >= 1.5; }",
     None, X4, lambda v: sum(v.values()), True,
     lambda v: count(v, lambda x: x >= 1) <= 2.5 and count(v, lambda x: x >= 3) >= 1.5),
    ("count_fractional_equality",
     f"dvar int x[1..4] in 0..3; maximize{SUM_X};"
     " subject to { sum(i in 1..4) (x[i] >= 1) == 2.5; }",
     None, X4, lambda v: sum(v.values()), True, lambda v: count(v, lambda x: x >= 1) == 2.5),
    ("count_in_a_forall",
     f"dvar int x[1..4] in 0..3; maximize{SUM_X};"
     " subject to { forall(j in 1..3) sum(i in 1..4 : i != j) (x[i] <= 1) > 0; }",
     None, X4, lambda v: sum(v.values()), True,
     lambda v: all(count(v, lambda x: x <= 1, [i for i in range(1, 5) if i != j]) > 0
                   for j in range(1, 4))),
    ("count_in_nested_foralls",
     f"dvar int x[1..4] in 0..3; maximize{SUM_X};"
     " subject to { forall(j in 1..2) forall(k in 3..4) sum(i in j..k) (x[i] >= 2) <= 1; }",
     None, X4, lambda v: sum(v.values()), True,
     lambda v: all(count(v, lambda x: x >= 2, range(j, k + 1)) <= 1
                   for j in (1, 2) for k in (3, 4))),
    ("counts_in_a_sum",
     "dvar int y[1..2][1..2] in 0..2; maximize y[1][1] + y[1][2] + y[2][1] + y[2][2];"
     " subject to { sum(i in 1..2) sum(j in 1..2) (y[i][j] >= 2) <= 1; }",
     None, {f"y{i}{j}": range(3) for i in (1, 2) for j in (1, 2)},
     lambda v: sum(v.values()), True, lambda v: sum(1 for x in v.values() if x >= 2) <= 1),
    ("count_reused_over_other_ranges",
     f"dvar int x[1..4] in 0..3; maximize{SUM_X};"
     " subject to { sum(i in 1..3) (x[i] >= 1) <= 1; sum(i in 1..4) (x[i] >= 1) >= 2;"
     " sum(i in 1..3) (x[i] >= 1) >= 1; }",
     None, X4, lambda v: sum(v.values()), True,
     lambda v: count(v, lambda x: x >= 1, range(1, 4)) == 1 and count(v, lambda x: x >= 1) >= 2),
    ("count_in_the_objective",
     "dvar int x[1..4] in 0..3; maximize sum(i in 1..4) (x[i] >= 2) - x[1] - x[2];"
     " subject to { x[3] <= 1; }",
     None, X4, lambda v: count(v, lambda x: x >= 2) - v["x1"] - v["x2"], True,
     lambda v: v["x3"] <= 1),
    # a variable equal to "at least k of them"
    ("reified_count_into_an_integer",
     f"dvar int x[1..4] in 0..3; dvar int w in 0..5; maximize{SUM_X} + 4 * w;"
     " subject to { w == (sum(i in 1..4) (x[i] >= 3) >= 1.5); x[1] + x[2] <= 4; }",
     None, {**X4, "w": range(6)}, lambda v: sum(v.values()) + 3 * v["w"], True,
     lambda v: v["w"] == (1 if count(v, lambda x: x >= 3) >= 1.5 else 0)
     and v["x1"] + v["x2"] <= 4),
    ("reified_count_into_a_boolean",
     f"dvar int x[1..4] in 0..3; dvar boolean b; maximize{SUM_X} - 5 * b;"
     " subject to { b == (sum(i in 1..4) (x[i] >= 2) > 2); }",
     None, {**X4, "b": range(2)}, lambda v: sum(v.values()) - 6 * v["b"], True,
     lambda v: v["b"] == (1 if count(v, lambda x: x >= 2) > 2 else 0)),
    # disequalities counted as 0/1 inside arithmetic and in a plain row
    ("disequalities_as_values",
     "dvar int x in 0..3; dvar int y in 0..3; maximize x + y;"
     " subject to { (x != 2) + 2 * (y >= 1) <= 2; (x != y) == true; }",
     None, {"x": R4, "y": R4}, lambda v: v["x"] + v["y"], True,
     lambda v: (v["x"] != 2) + 2 * (v["y"] >= 1) <= 2 and v["x"] != v["y"]),
    # a boolean variable tied to a comparison, either side, in a forall
    ("boolean_tied_to_comparisons",
     "dvar int x[1..3] in 0..3; dvar boolean b[1..3]; maximize x[1] + x[2] + x[3] - 2 * b[1]"
     " - 2 * b[2] - 2 * b[3];"
     " subject to { forall(i in 1..2) b[i] == (x[i] >= 2); (x[3] + x[1] <= 3) <= b[3]; }",
     None, {"x1": R4, "x2": R4, "x3": R4, "b1": range(2), "b2": range(2), "b3": range(2)},
     lambda v: v["x1"] + v["x2"] + v["x3"] - 2 * (v["b1"] + v["b2"] + v["b3"]), True,
     lambda v: all(v[f"b{i}"] == (1 if v[f"x{i}"] >= 2 else 0) for i in (1, 2))
     and (1 if v["x3"] + v["x1"] <= 3 else 0) <= v["b3"]),
]

# Models a back end refuses on purpose: {(id, "gurobi" | "scipy"): pattern of the refusal}.
EXPECTED_REFUSALS = {}


def compiled(case_id, solver, model, data):
    return compile_unless_refused(EXPECTED_REFUSALS, (case_id, solver), model, data, solver)


@pytest.mark.parametrize("case_id, model, data, domains, objective, maximize, feasible", CASES,
                         ids=[c[0] for c in CASES])
def test_shape_matches_enumeration_on_both_back_ends(case_id, model, data, domains, objective,
                                                     maximize, feasible):
    want = enumerate_optimum(domains, objective, maximize, feasible)
    code = compiled(case_id, "gurobi", model, data)
    if code is not None:
        check_against(execute(code)["results_container"]["gurobi_output"], *want)
    code = compiled(case_id, "scipy", model, data)
    if code is not None:
        check_against(run_script(code), *want)


def test_labelled_rows_are_named_per_loop_value():
    model = CASES[1][1]
    _ast, code, _data = OPLCompiler().compile_model(model, None, solver="gurobi")
    ns = execute(code)
    names = [c.ConstrName for c in ns["model"].getConstrs()]
    assert names[-4:] == ["up[1]", "down[1]", "up[2]", "down[2]"]


# ---- hostile names ----

def test_hostile_names_run_and_report_under_their_own_names():
    # Names of the script's own objects, keywords and builtins, and generated names; the
    # parser refuses some of them, so the tree is renamed after parsing.
    model = """
    {string} Places = {"a", "b"};
    int Caps[Places] = [2, 3];
    dvar int+ Ships[Places];
    dvar int+ G;
    dvar int+ C1;
    dvar boolean F0;
    int N = 3;
    maximize G + C1 + F0 + Ships["a"] + Ships["b"];
    subject to {
      forall(p in Places) Ships[p] <= Caps[p];
      forall(i in 1..1) G + C1 <= 4;
      G != C1;
      F0 + G <= N;
    }
    """
    hostile = {"Places": "range", "Caps": "lambda", "Ships": "model", "G": "gp",
               "C1": "_cmp_expr_1", "F0": "neq_flag_c0", "p": "sum", "N": "it's",
               "i": "float"}
    from pemrix import opl_parser
    ast = opl_parser.parse_model(model)
    data = opl_parser.parse_data("", ast)
    ast, data = renamed(ast, hostile), renamed(data, hostile)
    code = GurobiCodeGenerator(ast, data).generate_code()
    result = execute(code)["results_container"]["gurobi_output"]
    best = max(g + c + n for g in range(5) for c in range(5) for n in range(2)
               if g + c <= 4 and g != c and n + g <= 3)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == 2 + 3 + best
    assert {"gp", "_cmp_expr_1", "neq_flag_c0", "model[a]", "model[b]"} <= set(result["solution"])


def test_a_flag_never_takes_a_model_variables_solver_name():
    ast, data = parse("dvar int x in 0..3; dvar int y in 0..3; dvar int F in 0..5; maximize x + F;"
                      " subject to { x != y; F <= 4; }")
    # the bounds in the declarations are the rows c0 to c5: the disequality is c6
    ast, data = renamed(ast, {"F": "neq_flag_c6"}), renamed(data, {"F": "neq_flag_c6"})
    result = execute(GurobiCodeGenerator(ast, data).generate_code())[
        "results_container"]["gurobi_output"]
    assert result["objective_value"] == 3 + 4
    assert result["solution"]["neq_flag_c6"] == 4
