"""A model the script back end accepts gives a script that runs: each model here once gave a
gurobipy script that failed when it ran (a SyntaxError, a KeyError, a solver error on a number
it cannot take). Now it is either refused by the compiler, with a SemanticError that names the
line and carries a hint, or its script runs to the known optimum."""

import pytest

from pemrix.fault_notes import SemanticError
from tests.end_to_end_support import check_against, compile_script
from tests.script_support import execute

pytest.importorskip("gurobipy")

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
]

# (id, model, data, line, text): refused at compile time at that line, the text in the message.
REFUSED = [
    ("range bound that is no arithmetic",
     "int n =!4;\ndvar float+ x[1..n];\nmaximize sum(i in 1..n) x[i];", None, 2,
     "Unsupported range bound expr: !4"),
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
