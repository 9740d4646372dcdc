"""Names of columns against names of data: each case is solved and its optimum checked.

A column of an indexed variable is spelled from its indices (x[1] is the column x_1), so a
parameter, a string element or a float element can spell the same text as another column.
The compiled model must keep the OPL meaning of every name or refuse the model clearly.
"""

import pytest

from tests.end_to_end_support import check_against, solve_text

from pemrix.fault_notes import SemanticError  # noqa: E402

# --- a name declared as data is data, never a column spelled the same way ----------------

PARAMETER_LIKE_COLUMN = [
    # x_1 on the right-hand side: x[1] + x[2] >= 3, not x[2] >= 0
    ("right_hand_side", "float x_1 = 3; dvar float x[1..2] in 0..5; minimize x[1] + x[2];"
     " subject to { x[1] + x[2] >= x_1; }", None, 3.0),
    # a constant constraint on the parameter alone must not become a bound of x[1]
    ("alone_on_the_left", "float x_1 = 0; dvar float x[1..2] in 0..5; maximize x[1];"
     " subject to { x_1 <= 1; }", None, 5.0),
    ("alone_in_a_forall", "float x_1 = 0; dvar float x[1..2] in 0..5; maximize x[1];"
     " subject to { forall(i in 1..2) x_1 <= i; }", None, 5.0),
    # the objective's constant, not a second coefficient of x[1]
    ("objective_constant", "float x_1 = 2; dvar float x[1..2] in 0..5; maximize x[1] + x_1;"
     " subject to { x[2] <= 1; }", None, 7.0),
    ("data_parameter_in_sum", "int y_2 = ...; dvar float y[1..3] in 0..4;"
     " minimize sum(i in 1..3) y[i]; subject to { sum(i in 1..3) y[i] >= y_2 + y_2; }",
     "y_2 = 3;", 6.0),
    ("string_element", '{string} S = ...; float z_a = ...; dvar float z[S] in 0..5;'
     ' maximize z["b"] + z["a"]; subject to { z["b"] + z["a"] <= z_a; }',
     'S = {"a", "b"}; z_a = 3;', 3.0),
]


@pytest.mark.parametrize("model, data, optimum", [c[1:] for c in PARAMETER_LIKE_COLUMN],
                         ids=[c[0] for c in PARAMETER_LIKE_COLUMN])
def test_parameter_spelled_like_a_column_keeps_its_value(model, data, optimum):
    check_against(solve_text(model, data), "OPTIMAL", optimum)


# --- index values joined with "_" must not make two elements one column ------------------

def test_two_index_tuples_spelling_one_column_are_refused():
    # x["a"]["b_c"] and x["a_b"]["c"] are both spelled x_a_b_c
    model = ('{string} S = ...; {string} T = ...; dvar float+ x[S][T] in 0..1;'
             ' maximize sum(s in S, t in T) x[s][t]; subject to { x["a"]["b_c"] <= 0; }')
    with pytest.raises(SemanticError, match=r"'x' has two different indices \('a', 'b_c'\) "
                                            r"and \('a_b', 'c'\).*'x_a_b_c'"):
        solve_text(model, 'S = {"a", "a_b"}; T = {"b_c", "c"};')


def test_a_reference_spelled_like_another_element_is_outside_the_domain():
    # only x["a"]["b_c"] exists; x["a_b"]["c"] spells its column but is no element
    model = ('{string} S = {"a"}; {string} T = {"b_c"}; dvar float+ x[S][T] in 0..1;'
             ' maximize sum(s in S, t in T) x[s][t]; subject to { x["a_b"]["c"] <= 0; }')
    with pytest.raises(SemanticError, match="out of declared domain"):
        solve_text(model)


REPEATS_AND_UNDERSCORES = [
    # a repeated element is one element: one column, no error
    ("repeated_element", '{string} S = ...; dvar float+ x[S][1..2] in 0..1;'
     ' maximize sum(s in S, j in 1..2) x[s][j];', 'S = {"a_b", "c", "a_b"};', 4.0),
    ("repeated_plain_element", '{string} S = ...; dvar float+ x[S][1..2] in 0..1;'
     ' maximize sum(s in S, j in 1..2) x[s][j];', 'S = {"a", "c", "a"};', 4.0),
    # underscores that spell distinct names stay distinct variables
    ("underscores_apart", '{string} S = ...; dvar float+ x[S][S] in 0..1;'
     ' maximize sum(s in S, t in S) x[s][t]; subject to { x["a_b"]["a_b"] <= 0.5; }',
     'S = {"a_b", "c"};', 3.5),
]


@pytest.mark.parametrize("model, data, optimum", [c[1:] for c in REPEATS_AND_UNDERSCORES],
                         ids=[c[0] for c in REPEATS_AND_UNDERSCORES])
def test_columns_of_string_elements(model, data, optimum):
    check_against(solve_text(model, data), "OPTIMAL", optimum)


# --- elements of float sets: registration and lookup spell them alike ---------------------

FLOAT_ELEMENTS = [
    ("integral_element", "{float} L = {1.0, 2.5}; float w[L] = [3, 4];"
     " dvar float+ x[L] in 0..1; maximize sum(l in L) w[l] * x[l];"
     " subject to { x[1.0] <= 0.5; }", 5.5),
    ("integral_element_with_a_range", "{float} L = {2.0, 0.5}; dvar float+ x[L][1..2] in 0..1;"
     " maximize sum(l in L, j in 1..2) x[l][j]; subject to { x[2.0][2] <= 0.25; }", 3.25),
    ("negative_zero", "{float} L = {-0.0, 2.5}; dvar float+ x[L] in 0..1;"
     " maximize sum(l in L) x[l]; subject to { x[0.0] <= 0.25; }", 1.25),
    # beyond 64-bit integers: no overflow, the float itself names the column
    ("huge_elements", "{float} L = {1e308, -1e300, 2.5}; float w[L] = [3, 4, 5];"
     " dvar float+ x[L] in 0..1; maximize sum(l in L) w[l] * x[l];"
     " subject to { x[1e308] <= 0.5; }", 10.5),
    ("subnormal_element", "{float} L = {1e-320, 2.5}; dvar float+ x[L] in 0..1;"
     " maximize sum(l in L) x[l]; subject to { x[1e-320] <= 0.5; }", 1.5),
]


@pytest.mark.parametrize("model, optimum", [c[1:] for c in FLOAT_ELEMENTS],
                         ids=[c[0] for c in FLOAT_ELEMENTS])
def test_variables_over_float_elements(model, optimum):
    check_against(solve_text(model), "OPTIMAL", optimum)


# --- two declarations must not share a column ---------------------------------------------

SHARED_COLUMNS = [
    ("block_after_block", "dvar float+ x_1[1..2] in 0..1; dvar float+ x[1..1][1..2] in 0..1;"
     " maximize x_1[1] + x[1][1];", "x_1_1"),
    ("scalar_after_block", "dvar float+ x[1..2][1..2] in 0..1; dvar float+ x_2_1 in 0..1;"
     " maximize x[2][1] + x_2_1;", "x_2_1"),
]


@pytest.mark.parametrize("model, column", [c[1:] for c in SHARED_COLUMNS],
                         ids=[c[0] for c in SHARED_COLUMNS])
def test_declarations_spelling_one_column_are_refused(model, column):
    # one shared column would report 1 instead of the optimum 2
    with pytest.raises(SemanticError,
                       match=f"Two decision variables declare the same column name: '{column}'"):
        solve_text(model)
