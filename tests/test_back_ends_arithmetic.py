"""Arithmetic inside constraints and objectives means the same on both back ends: integers of
the data past 64 bits are one "Integer overflow" error, and only a divisor that is exactly
zero is a division by zero — a tiny one scales its variables, solved."""

import pytest

from pemrix.fault_notes import SemanticError
from tests.end_to_end_support import compile_script, run_script
from tests.script_support import execute


SOLVERS = ["scipy", "gurobi"]

HEAD = "int a = ...; int m = ...; int b = ...;\ndvar float x in 0..1;\n"
DATA = "a = 3037000500; m = -9223372036854775807; b = 4611686018427387904;"
PRODUCT = "Integer overflow: 3037000500 * 3037000500 is beyond the 64-bit integers"
TWICE_B = "Integer overflow: 4611686018427387904 + 4611686018427387904"

OVERFLOWS = [
    # (name, rest of the model, line, words)
    ("coefficient", "maximize x;\nsubject to { a * a * x <= 1; }", 4, PRODUCT),
    ("objective", "maximize a * a * x;", 3, PRODUCT),
    ("right-hand side", "maximize x;\nsubject to { x <= a * a; }", 4, PRODUCT),
    ("term of a sum", "maximize x;\nsubject to { x <= sum(i in 1..2) a * a; }", 4, PRODUCT),
    ("sum of data", "maximize x;\nsubject to { x <= sum(i in 1..3) b; }", 4, TWICE_B),
    ("factor in parentheses", "maximize x;\nsubject to { x * (b + b) <= 1; }", 4, TWICE_B),
    ("difference", "maximize x;\nsubject to { x >= m - 2; }", 4,
     "Integer overflow: -9223372036854775807 - 2"),
    ("filter", "maximize x;\nsubject to { forall(i in 1..2 : a * a > 0) x <= i; }", 4, PRODUCT),
    # a side of a comparison in logic folds as a row's side does
    ("side in a disjunction", "maximize x;\nsubject to { (x <= m - 2) || (x >= 1); }", 4,
     "Integer overflow: -9223372036854775807 - 2"),
    ("side of an implied row", "maximize x;\nsubject to { (x >= 1) => x + b + b <= 5; }", 4,
     TWICE_B),
]


def solved(model, solver):
    if solver == "scipy":
        return run_script(compile_script(model, None, "scipy"))
    return execute(compile_script(model, None, "gurobi"))["results_container"]["gurobi_output"]


DIVISIONS = [
    # (name, model, optimum)
    ("variable over a tiny divisor", "dvar float y in 1..2;\nminimize y / 1e-13;", 1e13),
    ("constant over a tiny divisor",
     "dvar float x;\nminimize x;\nsubject to { x >= 3 / 1e-13; }", 3e13),
    # x >= y / 1e-13 with x <= 10 holds y below 1e-12: x = 0 at the minimum.
    ("the issue's row", "dvar float x in 0..10;\ndvar float y in 0..1;\nminimize x - y;\n"
     "subject to { x >= y / 1e-13; }", 0.0),
]


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("model, best", [c[1:] for c in DIVISIONS], ids=[c[0] for c in DIVISIONS])
def test_only_an_exact_zero_divisor_is_a_division_by_zero(solver, model, best):
    result = solved(model, solver)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(best, rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("divisor, words", [("0", "Division by zero"),
                                            ("1e-320", "(inf)")])
def test_a_zero_divisor_and_one_whose_inverse_is_infinite_are_refused(solver, divisor, words):
    with pytest.raises(SemanticError) as info:
        compile_script(f"dvar float x in 0..1;\nint z = ...;\nmaximize x;\n"
                       f"subject to {{ x + z >= x / {divisor}; }}", "z = 0;", solver)
    assert str(info.value).startswith("Semantic Error (Line 4): ")
    assert words in str(info.value)


ZERO_HEAD = "dvar float x in 0..1;\nint z = ...;\nfloat f = ...;\nmaximize x"
ZERO_DATA = "z = 0; f = 0.0;"
DIVISIONS_BY_ZERO = [
    # (name, rest of the model after the objective, line, text)
    ("dividend with a variable", ";\nsubject to { x / z <= 1; }", 5,
     "Division by zero in 'x / z' (z is 0)"),
    ("float divisor of a variable", ";\nsubject to { x / f <= 1; }", 5,
     "Division by zero in 'x / f' (f is 0.0)"),
    ("right-hand side", ";\nsubject to { x <= 1 / z; }", 5, "Division by zero in '1 / z'"),
    ("coefficient", ";\nsubject to { (1 / f) * x <= 1; }", 5, "Division by zero in '1 / f'"),
    ("objective constant", " + 1 / z;", 4, "Division by zero in '1 / z'"),
    ("filter", ";\nsubject to { forall(i in 1..2 : i / z > 0) x <= i; }", 5,
     "Division by zero in 'i / z'"),
    ("term of a sum of data", ";\nsubject to { x <= sum(i in 1..2) i / z; }", 5,
     "Division by zero in 'i / z'"),
    ("branch taken", ";\nsubject to { x <= (z == 0 ? 1 / z : 2); }", 5,
     "Division by zero in '1 / z'"),
    ("argument of minl", ";\nsubject to { x <= minl(1 / z, 2); }", 5,
     "Division by zero in '1 / z'"),
    ("condition of an implication", ";\nsubject to { 1 / z > 0 => x <= 0; }", 5,
     "Division by zero in '1 / z'"),
]



def refused(head, data, cases, hint, hint_follows):
    """Cases (name, rest, line, words): the message starts with the words, and the hint
    stands in it (right after them where `hint_follows`)."""
    return [pytest.param(head + rest, data, line, words + (" " + hint if hint_follows else ""),
                         hint, id=name) for name, rest, line, words in cases]


# A division by zero is named with the division, and the divisor's value where the dividend
# holds variables; the message ends there.
@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("model, data, line, start, hint",
                         refused(HEAD, DATA, OVERFLOWS, "Hint: use float values", False)
                         + refused(ZERO_HEAD, ZERO_DATA, DIVISIONS_BY_ZERO, "Hint: guard the",
                                   True))
def test_faults_of_data_arithmetic_are_refused_alike(solver, model, data, line, start, hint):
    with pytest.raises(SemanticError) as info:
        compile_script(model, data, solver)
    text = str(info.value)
    assert text.startswith(f"Semantic Error (Line {line}): {start}"), text
    assert hint in text


# Constants folded into rows and the objective are computed as the gurobipy script computes
# them in Python: a quotient is Python's quotient (7 / 10 is 0.7, not 7 * (1 / 10)), and an
# integer past 2**53 keeps its value against a float and inside minl and maxl.
FOLD_HEAD = ("int n = ...; int m = ...; float g = ...; float h = ...;\n"
             "int k[1..3] = ...; {string} S = ...; int c[S] = ...;\n"
             "tuple P { string a; int b; }\n{P} T = ...;\n"
             "dvar float x in -100..100;\n")
FOLD_DATA = ("n = 9007199254740993; m = 9007199254740992; g = 9007199254740992.0; h = 0.5;\n"
             "k = [1, 9007199254740992, 1]; S = {\"a\", \"b\", \"c\"}; c = [4, 5, 6];\n"
             "T = {<\"a\", 1>, <\"b\", 2>};\n")
FOLD_LINE = 7

FOLDED = [
    # (name, rest of the model, optimum)
    ("quotient in a row", "maximize x;\nsubject to { x <= (7 / 10 - 0.7) * 1e17; }", 0.0),
    ("quotient in the objective", "maximize x + (7 / 10 - 0.7) * 1e17;\nsubject to { x <= 1; }",
     1.0),
    ("maxl of integers past 2**53", "maximize x;\nsubject to { x <= maxl(m, n) - m; }", 1.0),
    ("minl of data", "maximize x;\nsubject to { x <= minl(c[\"b\"], c[\"c\"], 2 * 3) - minl(h, 1); }",
     4.5),
    ("integer against a float in a filter",
     "maximize x;\nsubject to { x <= sum(i in 1..1 : n > g) 1; }", 1.0),
    ("equality of an integer and a float", "maximize x;\nsubject to { x <= (n == g ? 5 : 3); }",
     3.0),
    ("disequality in a forall filter",
     "maximize x;\nsubject to { forall(i in 1..1 : n != g) x <= 7; }", 7.0),
    ("texts in a filter", "maximize x;\nsubject to { x <= sum(s in S : s >= \"b\") c[s]; }", 11.0),
    ("tuples in filters", "maximize x;\nsubject to { x <= sum(t in T : t < <\"b\", 0>) t.b"
     " + sum(t in T : t == <\"b\", 2>) 10 * t.b; }", 21.0),
    # && and || leave their right side unread where the left one settles them, as Python does
    ("guarded division in a filter",
     "maximize x;\nsubject to { x <= sum(i in 1..3 : i != 2 && 6 / (i - 2) > 0) i; }", 3.0),
    ("guarded division in a forall filter",
     "maximize x;\nsubject to { forall(i in 1..3 : i == 2 || 6 / (i - 2) > 0) x <= i; }", 2.0),
    ("guarded division in a condition",
     "maximize x;\nsubject to { x <= (n > m || 1 / (n - n) > 0 ? 4 : 5); }", 4.0),
    # j runs over 1..2, 2..4 and 3..4: its bounds read the outer loop's value
    ("bounds of an inner loop", "maximize x;\nsubject to { x <= sum(i in 1..3, j in i..minl(i * 2, 4))"
     " j; }", 19.0),
    # Beside a variable too: n - m is 1, not the difference of two rounded doubles, wherever the
    # ground terms stand (k[2] is m, and k[1] + k[2] + k[3] is m + 2).
    ("integers past 2**53 in a row", "maximize x;\nsubject to { x + n - m <= 1; }", 0.0),
    ("integers past 2**53 in the objective", "maximize x + n - m;\nsubject to { x <= 1; }", 2.0),
    ("integers past 2**53 on both sides", "maximize x;\nsubject to { x + n <= m + 2; }", 1.0),
    ("negated difference", "maximize x;\nsubject to { -(n - x - m) <= 0; }", 1.0),
    ("product of a difference", "maximize x;\nsubject to { 3 * (x + n) - 3 * n <= 1; }", 1 / 3),
    ("quotient of a difference", "maximize x;\nsubject to { (x + n - m) / 2 <= 1; }", 1.0),
    ("terms of a sum", "maximize x;\nsubject to { sum(i in 1..3) (x + k[i]) <= k[2] + 5; }", 1.0),
    ("sum of data", "maximize x;\nsubject to { x <= sum(i in 1..3) k[i] - m; }", 2.0),
    ("terms of a sum in the objective",
     "maximize sum(i in 1..3) (k[i] - x) - m;\nsubject to { x >= -1; }", 5.0),
    # The encodings that write the difference of two sides: y + n <= m + 2 is y <= 1.
    ("implied row", "dvar boolean b;\nmaximize x + b;\nsubject to { b == 1 => x + n <= m + 2; b == 1; }",
     2.0),
    ("strict row of integers", "dvar int y in -5..5;\nmaximize y;\nsubject to { y + n < m + 3; }",
     1.0),
    ("disequality", "dvar int y in -5..5;\nmaximize y;\nsubject to { y <= 1; y + n != m + 2; }",
     0.0),
    ("counted comparison",
     "dvar int y in -5..5;\nmaximize y;\nsubject to { sum(i in 1..1) (y + n <= m + 2) >= 1; }", 1.0),
    ("comparison as a number",
     "dvar int y in -5..5;\nmaximize y;\nsubject to { (y + n <= m + 2) == 1; }", 1.0),
    ("disjunction", "dvar int y in -5..5;\nmaximize y;\nsubject to { y + n <= m + 2 || y <= -4; }",
     1.0),
    # Floats fold left to right as before: (0.1 + 0.2) - 0.3 is 5.55e-17, 0.1 + (0.2 - 0.3)
    # would be half of it. An int meets a float as Python meets it: n + h is exact, h + n is
    # the double 2**53.
    ("floats in order", "maximize (x + 0.1 + 0.2 - 0.3) * 1e17;\nsubject to { x <= 0; }",
     5.551115123125783),
    ("integers, then a float", "maximize x + n - m + h;\nsubject to { x <= 1; }", 2.5),
    ("a float, then integers", "maximize x + h + n - m;\nsubject to { x <= 1; }", 1.0),
]


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("rest, best", [c[1:] for c in FOLDED], ids=[c[0] for c in FOLDED])
def test_constants_fold_as_the_script_computes_them(solver, rest, best):
    if solver == "scipy":
        result = run_script(compile_script(FOLD_HEAD + rest, FOLD_DATA, "scipy"))
    else:
        result = execute(compile_script(FOLD_HEAD + rest, FOLD_DATA, "gurobi"))[
            "results_container"]["gurobi_output"]
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(best, abs=1e-9), result


FOLD_FAULTS = [
    # (name, constraint, words)
    ("division in a row of a forall", "forall(s in S) x <= 1 / (c[s] - 5);",
     "Division by zero in '1 / (c[s] - 5)'"),
    ("product of int data", "x <= n * n * n;",
     "Integer overflow: 9007199254740993 * 9007199254740993 is beyond"),
    ("argument of minl", "x <= minl(n * 1024, 1);", "Integer overflow: 9007199254740993 * 1024"),
    ("subscript", "x <= k[n * 1024];", "Integer overflow: 9007199254740993 * 1024"),
]


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("row, words", [c[1:] for c in FOLD_FAULTS],
                         ids=[c[0] for c in FOLD_FAULTS])
def test_faults_of_folded_constants_are_refused_alike(solver, row, words):
    model = FOLD_HEAD + "maximize x;\nsubject to { " + row + " }"
    with pytest.raises(SemanticError) as info:
        compile_script(model, FOLD_DATA, solver)
    assert str(info.value).startswith(f"Semantic Error (Line {FOLD_LINE}): {words}"), info.value
