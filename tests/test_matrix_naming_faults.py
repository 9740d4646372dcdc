"""Names of columns against names of data: each case is solved and its optimum checked.

A column of an indexed variable is spelled from its indices (x[1] is the column x_1), so a
parameter, a string element or a float element can spell the same text as another column.
The compiled model must keep the OPL meaning of every name or refuse the model clearly.
"""

import pytest

from tests.end_to_end_support import check_against, solve_text

pytest.importorskip("pemrix.opl_parser")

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
