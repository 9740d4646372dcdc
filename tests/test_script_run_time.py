"""A model the script back end accepts gives a script that runs: each model here once gave a
gurobipy script that failed when it ran (a SyntaxError, a KeyError, a solver error on a number
it cannot take). Now it is either refused by the compiler, with a SemanticError that names the
line and carries a hint, or its script runs to the known optimum."""

import pytest

from pemrix.fault_notes import SemanticError
from tests.end_to_end_support import check_against, compile_script
from tests.script_support import execute


X3 = "dvar float+ x[1..3] in 0..1;\nmaximize sum(i in 1..3) x[i];\n"

# (id, model, data, optimum): the script runs and reaches the optimum.
RUNS = [
    ("not as an operand",
     "dvar float+ z[1..2] in 0..1;\nmaximize z[1] + z[2];\nsubject to { z[1] <= !0.25; }", None, 1.0),
    ("a sum's range bound given as a float",
     "float n = 3;\ndvar float+ x[1..3] in 0..1;\nmaximize sum(i in 1..n) x[i];", None, 3.0),
    # A sum of numbers in a filter adds them up (a sum of comparisons counts them): the
    # filter keeps i = 2 and 3, where 1 + 2 and 1 + 2 + 3 exceed 2.
    ("a sum of data in a filter",
     "float p[1..3] = [1, 2, 3];\ndvar float+ x[1..3] in 0..1;\nmaximize sum(i in 1..3) x[i];\n"
     "subject to { forall(i in 1..3 : sum(j in 1..i) p[j] > 2) x[i] <= 0.5; }", None, 2.0),
    # What the script never computes is not checked: a filter, a conditional's other branch,
    # the right operand of an `and` the left settles, a consequent whose data antecedent fails.
    ("a filter keeps an index inside",
     X3 + "subject to { forall(i in 1..3 : i < 3) x[i] + x[i+1] <= 1.5; }", None, 2.5),
    ("a conditional takes one branch",
     X3 + "subject to { forall(i in 1..3) x[i] + (i < 3 ? x[i+1] : 0) <= 1.5; }", None, 2.5),
    ("and stops at its first operand",
     "float p[1..3] = [1, 2, 3];\n" + X3 +
     "subject to { forall(i in 1..3 : i < 3 && p[i+1] > 1) x[i] <= 0.5; }", None, 2.0),
    ("an antecedent of data guards its consequent",
     X3 + "subject to { forall(i in 1..3) (i < 3) => x[i+1] <= 0.5; }", None, 2.0),
    # An integer variable strictly below or above an infinite bound of the data.
    ("a strict comparison with infinity",
     "float big = infinity;\ndvar int x in 0..10;\ndvar int y in 0..10;\nmaximize x - y;\n"
     "subject to { x < big; y > -big; x + 0.5 < big; y - 0.5 > -big; }", None, 10.0),
    ("filters read data of every form",
     '{string} S = ...;\nrange R = 1..3;\nfloat w[S][R] = ...;\nfloat v[R][S] = ...;\n'
     'dvar float+ y[S][R] in 0..1;\nmaximize sum(s in S, r in R) y[s][r];\n'
     'subject to { forall(s in S, r in R : w[s][r] > 2 && v[r][s] < 6) y[s][r] <= 0; }',
     'S = {"a", "b"}; w = #["a": [1, 2, 3], "b": [4, 5, 6]]#; v = [[1, 2], [3, 4], [5, 6]];',
     6.0 - 3),
]

# (id, model, data, line, text): refused at compile time at that line, the text in the message.
REFUSED = [
    ("range bound that is no number",
     "int n = 4;\ndvar float+ x[1..<n>];\nmaximize sum(i in 1..n) x[i];", None, 2,
     "Range bounds must be integer-valued: tuple <n>"),
    ("an index outside a range",
     X3.replace("maximize sum(i in 1..3) x[i];", "maximize x[5];"), None, 2,
     "Index [5] for 'x' is out of declared domain (5 not in [1..3])"),
    ("an element outside a set",
     '{string} S = {"a", "c"};\ndvar float+ x[S] in 0..1;\nmaximize x["b"];', None, 3,
     "Index ['b'] for 'x' is out of declared domain (b not in ['a', 'c'])"),
    ("a tuple outside its set",
     'tuple T { int a; string b; }\n{T} P = {<1, "u">};\ndvar float+ x[P] in 0..1;\n'
     'maximize x[<2, "u">];', None, 4,
     "Index [(2, 'u')] for 'x' is out of declared domain ((2, 'u') not in [(1, 'u')])"),
    ("a shift beyond a forall's range",
     X3 + "subject to {\n  forall(i in 1..3)\n    x[i+1] <= 0.5;\n}", None, 5,
     "Index [4] for 'x' is out of declared domain (4 not in [1..3])"),
    ("a shift beyond a parameter's range in a sum",
     "float p[1..3] = [1, 2, 3];\n" + X3 +
     "subject to { sum(i in 1..3) p[i+1] * x[i] <= 2; }", None, 4,
     "Index [4] of 'p' is out of declared domain (4 not in [1..3])"),
    ("an index that the data lets out",
     '{string} S = ...;\nrange R = 1..2;\nint k[S][R] = ...;\n' + X3 +
     'subject to { forall(s in S, r in R : k[s][r] > 3) x[r + 2] <= 0.5; }',
     'S = {"a", "b"}; k = #["a": [1, 2], "b": [3, 4]]#;', 6,
     "Index [4] for 'x' is out of declared domain (4 not in [1..3])"),
    ("a division by zero in the data",
     "float d[1..3] = [1, 0, 2];\n" + X3 + "subject to { sum(i in 1..3) x[i] / d[i] <= 2; }",
     None, 4, "Division by zero in 'x[i] / d[i]' (d[i] is 0.0)"),
    ("a square root of a negative number",
     "float p = -16;\ndvar float+ x;\nminimize x;\nsubject to { x >= sqrt(p); }", None, 4,
     "Square root of a negative number in 'sqrt(p)' (p is -16.0)"),
    # a root inside a computed factor and under a divisor: computed with the rest of the data
    ("a square root of a negative number in a factor",
     "float p = -16;\ndvar float+ x;\nminimize x;\nsubject to { x >= 2 * sqrt(p) + 1; }", None, 4,
     "Square root of a negative number in 'sqrt(p)' (p is -16.0)"),
    ("a division by a square root of zero",
     "float p = 0;\ndvar float+ x;\nminimize x;\nsubject to { x >= 1 / sqrt(p); }", None, 4,
     "Division by zero in '1 / sqrt(p)'"),
    ("an infinite factor",
     "float big = infinity;\ndvar float+ x in 0..1;\nmaximize big * x;", None, 3,
     "Objective has an infinite coefficient (inf)"),
    ("a row that is not a number",
     "float big = infinity;\ndvar float+ x in 0..1;\nmaximize x;\nsubject to { x <= big - big; }",
     None, 4, "Constraint has a coefficient or right-hand side that is not a number (nan)"),
    ("an infinite objective constant",
     "float big = infinity;\ndvar float+ x in 0..1;\nmaximize x + big;", None, 3,
     "Objective has an infinite constant (inf)"),
]

@pytest.mark.parametrize("model, data, optimum", [c[1:] for c in RUNS], ids=[c[0] for c in RUNS])
def test_script_runs_to_the_optimum(model, data, optimum):
    ns = execute(compile_script(model, data, "gurobi"))
    check_against(ns["results_container"]["gurobi_output"], "OPTIMAL", optimum)


@pytest.mark.parametrize("model, data, line, text", [c[1:] for c in REFUSED],
                         ids=[c[0] for c in REFUSED])
def test_refused_at_compile_time_with_line_and_hint(model, data, line, text):
    with pytest.raises(SemanticError) as exc:
        compile_script(model, data, "gurobi")
    message = str(exc.value)
    assert message.startswith(f"Semantic Error (Line {line}): "), message
    assert text in message and " Hint: " in message, message
