"""Models written with foralls, filters, labels, dependent ranges, conditionals, data over
0..n, tuple fields, strict comparisons and disequalities, compiled by the script back end,
run by gurobipy and checked against an enumeration of every integer point. Where the sparse
back end compiles the model too, both back ends reach the same optimum.

A model either back end refuses fails its test unless EXPECTED_REFUSALS lists it by name
with the text of the refusal."""

import re

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.pemrix_core import OPLCompiler
from pemrix.solver_script import GurobiCodeGenerator
from tests.end_to_end_support import check_against, enumerate_optimum, run_script
from tests.script_support import execute

pytest.importorskip("gurobipy")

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

# Models a back end refuses on purpose: {(id, "gurobi" | "scipy"): pattern of the refusal}.
EXPECTED_REFUSALS = {}


def compiled(case_id, solver, model, data):
    try:
        _ast, code, _data = OPLCompiler().compile_model(model, data, solver=solver)
    except (NotImplementedError, SemanticError) as exc:
        pattern = EXPECTED_REFUSALS.get((case_id, solver))
        if pattern and re.search(pattern, str(exc)):
            return None
        raise
    assert (case_id, solver) not in EXPECTED_REFUSALS, "compiles now: drop it from the list"
    return code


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

def renamed(value, names):
    """The model tree or data with every name in `names` replaced, keys included."""
    if isinstance(value, dict):
        return {names.get(k, k) if isinstance(k, str) else k: renamed(v, names)
                for k, v in value.items()}
    if isinstance(value, list):
        return [renamed(v, names) for v in value]
    if isinstance(value, str):
        return names.get(value, value)
    return value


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
