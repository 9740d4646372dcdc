"""Decision expressions are inlined at each use: a loop variable around the use must never
take the place of a name the body uses (a parameter, a variable, data). Such a use is refused
with its line; uses that cannot be captured still solve to the optimum of the OPL model."""

import pytest

from tests.end_to_end_support import check_against, solve_text

from pemrix import opl_parser as opl

HEAD = "int i = 2; float c[1..2] = [5, 7]; dvar float+ x[1..2] in 0..1;\n"

CAPTURED = [
    # (id, model, line of the use, loop variable, decision expression)
    ("indexed_body_in_sum", HEAD + "dexpr float d[k in 1..2] = c[i] * x[k];\n"
     "maximize sum(i in 1..2) d[i];", 3, "i", "d"),
    ("scalar_body_in_sum", HEAD + "dexpr float e = c[i] * x[1];\nmaximize sum(i in 1..2) e;",
     3, "i", "e"),
    ("scalar_body_in_forall", HEAD + "dexpr float e = c[i] * x[1];\nmaximize x[1];\n"
     "subject to {\n  forall(i in 1..2) e <= 3;\n}", 5, "i", "e"),
    # the body's variable x hidden by a loop variable named x
    ("variable_of_the_body", HEAD + "dexpr float e = x[1] + x[2];\nmaximize e;\n"
     "subject to { forall(x in 1..2) e <= 1; }", 4, "x", "e"),
    # the index parameter of the outer expression hides the parameter i of the inner one
    ("nested_expression", HEAD + "dexpr float e = c[i] * x[1];\n"
     "dexpr float f[i in 1..2] = e + x[i];\nmaximize f[1];", 3, "i", "e"),
]


@pytest.mark.parametrize("src, line, var, dexpr", [c[1:] for c in CAPTURED],
                         ids=[c[0] for c in CAPTURED])
def test_loop_variable_hiding_a_name_of_the_body_is_refused(src, line, var, dexpr):
    with pytest.raises(Exception) as info:
        opl.parse_model(src)
    err = info.value
    assert type(err).__name__ == "SemanticError"
    assert err.lineno == line
    assert err.message.startswith(
        f"Loop variable '{var}' hides the name '{var}' that the decision expression "
        f"'{dexpr}' uses"), err.message


NOT_CAPTURED = [
    # the loop variable is the argument: its value is what the body's index stands for
    ("argument_loop_variable", HEAD + "dexpr float d[k in 1..2] = c[k] * x[k];"
     " maximize sum(k in 1..2) d[k];", 12.0),
    # loop variables of other names leave the parameter i alone: c[2] twice
    ("other_loop_name", HEAD + "dexpr float d[k in 1..2] = c[i] * x[k];"
     " maximize sum(j in 1..2) d[j];", 14.0),
    # the body's own loop variable named like the use-site index
    ("inner_loop_like_use_index", "float c[1..2][1..2] = [[1, 2], [3, 4]];"
     " dvar float+ x[1..2] in 0..10; dexpr float d[i in 1..2] = sum(j in 1..2) c[i][j] * x[j];"
     " maximize x[1] + x[2]; subject to { forall(j in 1..2) d[j] <= 10; }", 10 / 3),
    # a use inside another expression whose index has another name
    ("nested_without_clash", HEAD + "dexpr float e = c[i] * x[1];"
     " dexpr float f[k in 1..2] = e + x[k]; maximize f[2];", 8.0),
]


@pytest.mark.parametrize("model, optimum", [c[1:] for c in NOT_CAPTURED],
                         ids=[c[0] for c in NOT_CAPTURED])
def test_uses_without_capture_solve(model, optimum):
    check_against(solve_text(model), "OPTIMAL", optimum)


def test_tuple_pattern_names_do_not_hide_the_body():
    # <a, b> binds fields of one tuple variable; the body's parameter a keeps its value
    model = """
    tuple P { int a; int b; }
    {P} S = {<1, 2>, <2, 1>};
    int a = 2; float c[1..2] = [5, 7];
    dvar float+ x[1..2] in 0..1;
    dexpr float e = c[a] * x[1];
    maximize sum(<a, b> in S) e;
    """
    check_against(solve_text(model), "OPTIMAL", 14.0)
