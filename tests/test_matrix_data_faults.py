"""Data that the compiled model could silently get wrong: infinite and nan right-hand sides,
sets and parameters without data, data of the wrong type, and row or objective constants that
are no numbers. Each either solves to the OPL model's own answer or stops with a SemanticError
that names the culprit."""

import pytest

from tests.end_to_end_support import compile_script, solve_text
from tests.matrix_model_trees import (
    add,
    bop,
    con,
    dvar,
    dvar_indexed,
    idx,
    model,
    name,
    over,
    param,
    param_indexed,
    paren,
    range_dim,
    rng,
    solve_tree,
    sum_,
)

from pemrix.fault_notes import SemanticError  # noqa: E402

BIG = "float big = infinity; "

# --- infinite right-hand sides -----------------------------------------------------------

INFINITE_ROWS = [
    # (id, model, status, optimum)
    ("eq_plus_inf", BIG + "dvar float x in 0..5; minimize x; subject to { x == big; }",
     "INFEASIBLE", None),
    ("eq_minus_inf", BIG + "dvar float x in 0..5; dvar float y in 0..5; minimize x;"
     " subject to { x + y == -big; }", "INFEASIBLE", None),
    ("ge_minus_inf_holds", BIG + "dvar float x in 0..5; dvar float y in 0..5; minimize x + y;"
     " subject to { 2 * x - y >= -big; y >= 1; }", "OPTIMAL", 1.0),
    ("inf_on_the_left", BIG + "dvar float x in 0..5; maximize x; subject to { big >= x; }",
     "OPTIMAL", 5.0),
    ("minus_inf_on_the_left", BIG + "dvar float x in 0..5; maximize x;"
     " subject to { -big >= x; }", "INFEASIBLE", None),
    ("strict_below_inf_on_continuous", BIG + "dvar float x in 0..5; maximize x;"
     " subject to { x < big; }", "OPTIMAL", 5.0),
    ("strict_above_minus_inf", BIG + "dvar float x in 0..5; minimize x;"
     " subject to { x > -big; }", "OPTIMAL", 0.0),
    ("strict_below_minus_inf", BIG + "dvar float x in 0..5; minimize x;"
     " subject to { x < -big; }", "INFEASIBLE", None),
    ("integer_columns", BIG + "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
     " subject to { x + y <= big; x <= 3; 2 * y <= 9; }", "OPTIMAL", 7.0),
    ("integer_never", BIG + "dvar int x in 0..10; maximize x; subject to { x >= big; }",
     "INFEASIBLE", None),
    ("inside_forall", BIG + "dvar float x[1..3] in 0..2; maximize sum(i in 1..3) x[i];"
     " subject to { forall(i in 1..3) x[i] <= big; x[2] <= 1; }", "OPTIMAL", 5.0),
    ("forall_one_never", BIG + "dvar float x[1..3] in 0..2; maximize sum(i in 1..3) x[i];"
     " subject to { forall(i in 1..3) x[i] <= (i == 2 ? -big : 1); }", "INFEASIBLE", None),
    ("no_variables_holds", BIG + "maximize 4; subject to { 1 <= big; }", "OPTIMAL", 4.0),
    ("no_variables_never", BIG + "maximize 4; subject to { 1 >= big; }", "INFEASIBLE", None),
]


@pytest.mark.parametrize("text, status, optimum", [c[1:] for c in INFINITE_ROWS],
                         ids=[c[0] for c in INFINITE_ROWS])
def test_infinite_right_hand_side_is_kept_out_or_infeasible(text, status, optimum):
    code = compile_script(text)
    # the solver refuses inf in b_ub and b_eq: none may reach it
    for line in code.splitlines():
        if line.startswith(("b_ub = ", "b_eq = ")):
            assert "inf" not in line, line
    result = solve_text(text)
    assert result["status"] == status, result
    if optimum is None:
        assert result["objective_value"] is None
    else:
        assert result["objective_value"] == pytest.approx(optimum)


@pytest.mark.parametrize("text", [
    BIG + "float nan = big - big; dvar float x in 0..5; maximize x; subject to { x <= nan; }",
    BIG + "dvar float x in 0..5; maximize x; subject to { x + big <= big; }",
    BIG + "dvar float x in 0..5; maximize x; subject to { (big - big) * x <= 1; }",
    BIG + "dvar float x in 0..5; maximize x; subject to { x == big - big; }",
], ids=["nan_parameter", "inf_minus_inf", "nan_coefficient", "nan_equality"])
def test_nan_in_a_row_is_a_semantic_error(text):
    with pytest.raises(SemanticError, match="not a number"):
        compile_script(text)


@pytest.mark.parametrize("text", [
    BIG + "dvar float x in 0..5; maximize x; subject to { big * x <= 1; }",
    BIG + "dvar float x in 0..5; maximize x; subject to { big * x <= big; }",
    BIG + "dvar float x in 0..5; maximize x; subject to { -big * x == -big; }",
])
def test_infinite_coefficient_in_a_row_is_a_semantic_error(text):
    # inf * x is no linear term; a right-hand side of inf must not hide it
    with pytest.raises(SemanticError, match="infinite coefficient"):
        compile_script(text)


def test_infinite_coefficients_that_cancel_are_not_a_number():
    text = (BIG + "dvar float x in 0..5; dvar float y in 0..5; maximize x;"
            " subject to { big * y + x - big * y <= 1; }")
    with pytest.raises(SemanticError, match="not a number"):
        compile_script(text)


@pytest.mark.parametrize("text", [
    BIG + "dvar float x in 0..10; maximize x + (big - big);",
    BIG + "dvar float x in 0..10; maximize (big - big) * x;",
    BIG + "dvar float x in 0..10; maximize sum(i in 1..2) (big - big) * x;",
    BIG + "maximize big - big;",
], ids=["nan_constant", "nan_coefficient", "nan_in_sum", "no_variables"])
def test_nan_in_the_objective_is_a_semantic_error(text):
    # answered, it would read OPTIMAL with the objective value nan
    with pytest.raises(SemanticError, match="Objective .* not a number"):
        compile_script(text)


# --- sets and parameters without data ----------------------------------------------------

MISSING_DATA = [
    # (id, model, data, the words the message must hold)
    ("string_set_in_forall", '{string} S = ...; dvar float y in 0..1; maximize y;'
     " subject to { forall(s in S) y <= 0.5; }", "", "Set 'S' has no data"),
    ("int_set_unused", "{int} K = ...; dvar float y in 0..1; maximize y;", "",
     "Set 'K' has no data"),
    ("external_range", "range R = ...; dvar float+ x[R] in 0..1; maximize sum(r in R) x[r];",
     "", "'R' has no data"),
    ("tuple_set", "tuple T { int a; } {T} TS = ...; dvar float+ x[TS] in 0..1;"
     " maximize sum(t in TS) t.a * x[t];", "", "Set 'TS' has no data"),
    ("no_data_file_at_all", '{string} S = ...; dvar float+ x[S] in 0..1;'
     " maximize sum(s in S) x[s];", None, "Set 'S' has no data"),
    ("parameter_in_constraint", "float k = ...; dvar float+ x in 0..3; maximize x;"
     " subject to { x <= k; }", "", "Parameter 'k' has no data"),
    ("parameter_in_objective", "float k = ...; dvar float+ x in 0..3; maximize k * x;", "",
     "Parameter 'k' has no data"),
    ("parameter_as_declared_bound", "float k = ...; dvar float+ x in 0..k; maximize x;", "",
     "Parameter 'k' has no data"),
    ("parameter_as_range_end", "int n = ...; range R = 1..n; dvar float+ x[R] in 0..1;"
     " maximize sum(i in R) x[i];", "", "Parameter 'n' has no data"),
    ("parameter_in_filter", "int n = ...; dvar float+ x[1..3] in 0..1;"
     " maximize sum(i in 1..3 : i <= n) x[i];", "", "Parameter 'n' has no data"),
    ("indexed_parameter", "float w[1..3] = ...; dvar float+ x[1..3] in 0..1;"
     " maximize sum(i in 1..3) w[i] * x[i];", "", "Parameter 'w' has no data"),
    ("declared_without_value", "int d; dvar float+ x in 0..3; maximize x;"
     " subject to { x <= d; }", "", "Parameter 'd' has no data"),
    ("other_data_given", "float k = ...; float m = ...; dvar float+ x in 0..3; maximize x;"
     " subject to { x <= k + m; }", "k = 1;", "Parameter 'm' has no data"),
    ("through_a_computed_parameter", "float k = ...; float m = k * 2; dvar float+ x in 0..3;"
     " maximize x; subject to { x <= m; }", "", "Parameter 'k' has no data"),
]


@pytest.mark.parametrize("text, data, words", [c[1:] for c in MISSING_DATA],
                         ids=[c[0] for c in MISSING_DATA])
def test_missing_data_is_a_semantic_error(text, data, words):
    with pytest.raises(SemanticError, match=words):
        compile_script(text, data)


# --- data of the wrong type -------------------------------------------------------------

WRONG_TYPE = [
    # (id, declaration, data, what the message quotes)
    ("text_for_float", "float k = ...;", 'k = "a";',
     "'k' is declared float but its data holds 'a'"),
    ("text_for_int", "int k = ...;", 'k = "3";', "'k' is declared int but its data holds '3'"),
    ("fraction_for_int", "int k = ...;", "k = 2.5;", "'k' is declared int but its data holds 2.5"),
    ("number_for_string", "string k = ...;", "k = 3;",
     "'k' is declared string but its data holds 3"),
    ("negative_for_int_plus", "int+ k = ...;", "k = -1;", "declared int+ but its data holds -1"),
    ("negative_for_float_plus", "float+ k = ...;", "k = -0.5;", "declared float+"),
    ("two_for_boolean", "boolean k = ...;", "k = 2;", "declared boolean"),
    ("fraction_in_array", "int k[1..3] = ...;", "k = [1, 2.5, 3];", "'k' is declared int"),
    ("text_in_keyed_data", "{string} S = ...; float k[S] = ...;",
     'S = {"a", "b"}; k = #["a": 1, "b": "x"]#;', "'k' is declared float but its data holds 'x'"),
    ("text_in_matrix", "float k[1..2][1..2] = ...;", 'k = [[1, 2], [3, "4"]];',
     "'k' is declared float"),
    ("fraction_in_matrix_over_sets", '{string} S = ...; int k[S][S] = ...;',
     'S = {"a", "b"}; k = [[1, 2], [3, 4.5]];', "'k' is declared int"),
    ("text_in_int_set", "{int} K = ...;", 'K = {1, "a"};',
     "Set 'K' is declared {int} but its data holds 'a'"),
    ("fraction_in_int_set", "{int} K = ...;", "K = {1, 1.5};", "{int} but its data holds 1.5"),
    ("number_in_string_set", "{string} S = ...;", 'S = {"a", 2};', "{string} but its data holds 2"),
    ("fraction_in_int_field", "tuple T { int a; float b; } {T} TS = ...;", "TS = {<2.5, 1>};",
     "Set 'TS' field 'a' is declared int but its data holds 2.5"),
    ("text_in_float_field", "tuple T { int a; float b; } {T} TS = ...;", 'TS = {<2, "z">};',
     "Set 'TS' field 'b' is declared float but its data holds 'z'"),
    ("fraction_in_tuple_array", '{string} S = ...; tuple T { int a; } T tt[S] = ...;',
     'S = {"p"}; tt = [<1.5>];', "Parameter 'tt' field 'a' is declared int"),
]


@pytest.mark.parametrize("decl, data, words", [c[1:] for c in WRONG_TYPE],
                         ids=[c[0] for c in WRONG_TYPE])
def test_data_of_the_wrong_type_is_a_semantic_error(decl, data, words):
    text = decl + " dvar float+ x in 0..3; maximize x;"
    with pytest.raises(SemanticError) as info:
        compile_script(text, data)
    assert words in str(info.value)


@pytest.mark.parametrize("decl", ["int+ k = -1;", "float+ k = -0.5;", "int+ k[1..2] = [1, -2];",
                                  "float+ k[1..2][1..1] = [[1], [-2]];"])
def test_negative_value_written_in_the_model_for_a_non_negative_type(decl):
    with pytest.raises(SemanticError, match="of type (int|float)\\+ cannot hold -"):
        compile_script(decl + " dvar float+ x in 0..3; maximize x;")


FITTING_DATA = [
    # (id, model, data, optimum)
    ("integral_float_for_int", "int k = ...; dvar float+ x in 0..5; maximize x;"
     " subject to { x <= k; }", "k = 3.0;", 3.0),
    ("integral_float_indexes_an_array", "int k = ...; float w[1..3] = ...;"
     " dvar float+ x in 0..9; maximize x; subject to { x <= w[k]; }",
     "k = 3.0; w = [5, 6, 7];", 7.0),
    ("integral_float_ends_a_range", "int n = ...; dvar float+ x[1..5] in 0..1;"
     " maximize sum(i in 1..5) x[i]; subject to { forall(i in 1..n) x[i] <= 0; }",
     "n = 2.0;", 3.0),
    ("int_for_float", "float k = ...; dvar float+ x in 0..5; maximize x;"
     " subject to { x <= k / 2; }", "k = 3;", 1.5),
    ("zero_for_int_plus", "int+ k = ...; dvar float+ x in 0..5; maximize x;"
     " subject to { x <= k + 1; }", "k = 0;", 1.0),
    ("truth_value", "boolean b = ...; dvar float+ x in 0..5; maximize x;"
     " subject to { x <= 2 + b; }", "b = true;", 3.0),
    ("text_for_string", '{string} S = ...; string s = ...; dvar float+ x[S] in 0..1;'
     " maximize sum(t in S : t != s) x[t];", 'S = {"a", "b", "c"}; s = "b";', 2.0),
    ("integral_float_in_int_set", "{int} K = ...; dvar float+ x[K] in 0..1;"
     " maximize sum(k in K) k * x[k]; subject to { x[2] <= 0.5; }", "K = {1, 2.0};", 2.0),
    ("ints_in_float_field", "tuple T { int a; float b; } {T} TS = ...; dvar float+ x[TS] in 0..1;"
     " maximize sum(t in TS) t.b * x[t];", "TS = {<1, 2>, <2, 0.5>};", 2.5),
    ("text_matrices", '{string} S = ...; string nm[S][S] = ...; string r[S][1..2] = ...;'
     " dvar float+ x[S] in 0..1; maximize sum(s in S, t in S : nm[s][t] == \"q\") x[s]"
     ' + sum(s in S, j in 1..2 : r[s][j] == "z") 10 * x[s];',
     'S = {"a", "b"}; nm = [["q", "p"], ["p", "p"]]; r = [["y", "y"], ["y", "z"]];', 11.0),
    ("keyed_ints_for_float", '{string} S = ...; float w[S] = ...; dvar float+ x[S] in 0..1;'
     " maximize sum(s in S) w[s] * x[s];", 'S = {"a", "b"}; w = #["a": 2, "b": 3]#;', 5.0),
]


@pytest.mark.parametrize("text, data, optimum", [c[1:] for c in FITTING_DATA],
                         ids=[c[0] for c in FITTING_DATA])
def test_data_of_the_declared_type_solves(text, data, optimum):
    result = solve_text(text, data)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(optimum)


# --- row and objective constants that are no numbers (trees from any producer) -------------
# A tree whose parameter declarations carry no type lets a text reach the linear forms; it
# must stop there, never count as 0.

def num_node(v):
    return {"type": "number", "value": v}


X = name("x")
Y_SUM = sum_([over("i", rng(1, 2))], idx("y", "i"))
COND_K = {"type": "conditional", "condition": {"type": "boolean_literal", "value": True},
          "then": name("k"), "else": num_node(0)}

TEXT_CONSTANTS = [
    # (id, constraints, objective)
    ("plain_name", [con("<=", X, name("k"))], X),
    ("parenthesised", [con("<=", X, paren(name("k")))], X),
    ("indexed", [con("<=", X, idx("w", 1))], X),
    ("sum_plus_text", [con("<=", add(Y_SUM, name("k")), X)], X),
    ("text_minus_sum", [con(">=", bop("-", name("k"), Y_SUM), X)], X),
    ("conditional", [con("<=", X, COND_K)], X),
    ("objective_plus_text", [], add(X, name("k"))),
    ("objective_text_only", [], name("k")),
    ("objective_sum_plus_text", [], add(Y_SUM, idx("w", 1))),
    ("objective_text_plus_sum", [], add(name("k"), Y_SUM)),
]


@pytest.mark.parametrize("constraints, objective", [c[1:] for c in TEXT_CONSTANTS],
                         ids=[c[0] for c in TEXT_CONSTANTS])
def test_text_constant_in_a_linear_form_is_a_semantic_error(constraints, objective):
    decls = [dvar("x"), dvar_indexed("y", "float+", range_dim(1, 2)), param("k"),
             param_indexed("w", range_dim(1, 1))]
    rows = constraints + [con("<=", X, num_node(1))]
    tree = model(decls, rows, objective, sense="maximize")
    with pytest.raises(SemanticError, match="not a number|must evaluate to a number"):
        solve_tree(tree, {"k": "a", "w": ["a"]})


def test_numeric_constants_of_the_same_forms_still_count():
    # the same shapes with numbers: 1 + 2 + 2 (x <= k, y[i] <= 1, objective x + sum + w[1])
    decls = [dvar("x"), dvar_indexed("y", "float+", range_dim(1, 2)), param("k"),
             param_indexed("w", range_dim(1, 1))]
    rows = [con("<=", X, name("k")), con("<=", add(Y_SUM, name("k")), num_node(3)),
            con("<=", idx("y", 1), num_node(1)), con("<=", idx("y", 2), num_node(1))]
    tree = model(decls, rows, add(add(X, Y_SUM), idx("w", 1)), sense="maximize")
    _, result = solve_tree(tree, {"k": 1, "w": [2]})
    assert result["status"] == "OPTIMAL"
    # x <= 1, y1 + y2 <= 2: 1 + 2 + 2
    assert result["objective_value"] == pytest.approx(5.0)
