"""The gurobipy script's solve facts say exactly what its model lines write.

The runtime runs the point check of a MIP only where the facts hold 'mip', and the proofs of
logical constraints only where they hold 'logic'. A script whose lines make a column of whole
values (GRB.BINARY, GRB.INTEGER) or an indicator constraint (addGenConstrIndicator, the
operator >>) without the fact skips a proof it needs and may report a wrong answer as
proven. The words are read off the model's lines as Python tokens, so a name or a text of
the data that holds them counts for nothing, as it counts for nothing in the facts.

Every known model (the examples, the golden models, the end-to-end and benchmark models and
seeds of the random families) is held to that; the table below reaches each kind of line
that makes a whole column or an indicator, and solves it on both back ends.
"""

import ast
import io
import tokenize

import pytest

from tests import test_end_to_end_logical_random as logical_random
from tests import test_scripts_unchanged as known
from tests.end_to_end_support import compile_script, solve_on
from tests.random_edge_models import FAMILIES, edge_model

MODEL_START = "\nmodel = _CheckedModel("
MODEL_END = "# The runtime that solves the model"


def written_facts(code):
    """The facts the model's lines call for: 'mip' for a whole column, 'logic' (with 'mip',
    as an indicator hangs on a binary) for an indicator constraint."""
    section = code[code.index(MODEL_START):code.index(MODEL_END)]
    tokens = [t for t in tokenize.generate_tokens(io.StringIO(section).readline)
              if t.type in (tokenize.NAME, tokenize.OP)]
    found = set()
    for i, t in enumerate(tokens):
        if (t.string in ("BINARY", "INTEGER") and i >= 2 and tokens[i - 1].string == "."
                and tokens[i - 2].string == "GRB"):
            found.add("mip")
        elif t.string == "addGenConstrIndicator" or (t.type == tokenize.OP and t.string == ">>"):
            found |= {"mip", "logic"}
    return found


def stated_facts(code):
    line = next(line for line in code.splitlines() if line.startswith("facts = "))
    return {"mip", "logic"} & ast.literal_eval(line.removeprefix("facts = ")).keys()


def _known_models():
    for key, model, data in known.CASES:
        yield key, model, data
    for family in FAMILIES:
        for seed in range(0, 400, 8):
            m = edge_model(family, seed)
            yield f"edge/{m.name}", m.text, m.dat
    for seed in range(0, 300, 6):
        yield f"logical/{seed}", logical_random.random_model(seed)[0], None


KNOWN = list(_known_models())


@pytest.mark.parametrize("key, model, data", KNOWN, ids=[k for k, _m, _d in KNOWN])
def test_the_facts_of_every_known_model_are_the_words_of_its_lines(key, model, data):
    from pemrix.fault_notes import SemanticError

    try:
        code = compile_script(model, data, "gurobi")
    except (SemanticError, NotImplementedError):
        pytest.skip("refused by the gurobipy back end")
    assert stated_facts(code) == written_facts(code), key


# Each model reaches one writer of a whole column or an indicator (the kind of line in its
# name); the optimum is worked out by hand.
HEAD = "range I = 1..2;\n"
WRITERS = [
    ("boolean-scalar", "dvar boolean b;\nmaximize 3 * b;\nsubject to { b <= 1; }\n",
     {"mip"}, 3.0),
    ("int-over-a-set", "{int} S = {1, 2};\ndvar int x[S] in 0..4;\nmaximize sum(s in S) x[s];\n"
     "subject to { forall(s in S) 2 * x[s] <= 5; }\n", {"mip"}, 4.0),
    ("int-over-a-range", "dvar int+ x[I] in 0..4;\nmaximize sum(i in I) x[i];\n"
     "subject to { forall(i in I) 3 * x[i] <= 7; }\n", {"mip"}, 4.0),
    # x = 2 is left out: the next integer above or below
    ("difference-flag", "dvar int x in 0..5;\nmaximize x;\n"
     "subject to { x != 5; }\n", {"mip"}, 4.0),
    ("difference-open-sides", "dvar int x;\nmaximize x;\nsubject to { x <= 5; x != 5; }\n",
     {"mip", "logic"}, 4.0),
    ("difference-in-a-loop", "dvar int x[I] in 0..3;\nmaximize sum(i in I) x[i];\n"
     "subject to { forall(i in I) x[i] != 3; }\n", {"mip"}, 4.0),
    ("indicator-on-a-boolean", "dvar boolean b;\ndvar float x in 0..10;\n"
     "maximize x + b;\nsubject to { b => x <= 3; }\n", {"mip", "logic"}, 10.0),
    ("comparison-antecedent", "dvar int x in 0..10;\ndvar int y in 0..10;\n"
     "maximize x + y;\nsubject to { (x >= 3) => (y <= 2); x <= 6; }\n", {"mip", "logic"}, 12.0),
    ("antecedent-in-a-loop", "dvar int x[I] in 0..10;\ndvar int y[I] in 0..10;\n"
     "maximize sum(i in I) (x[i] + y[i]);\n"
     "subject to { forall(i in I) (x[i] >= 3) => (y[i] <= 2); forall(i in I) x[i] <= 6; }\n",
     {"mip", "logic"}, 24.0),
    ("equality-antecedent", "dvar int x in 0..10;\ndvar int y in 0..10;\n"
     "maximize x + y;\nsubject to { (x == 4) => (y <= 2); x <= 4; }\n", {"mip"}, 13.0),
    ("counted-comparisons", "dvar int x[I] in 0..5;\nmaximize sum(i in I) x[i];\n"
     "subject to { sum(i in I) (x[i] >= 4) <= 1; }\n", {"mip"}, 8.0),
    ("truth-of-a-comparison", "dvar boolean b;\ndvar int x in 0..5;\nmaximize x - b;\n"
     "subject to { b == (x >= 3); }\n", {"mip"}, 4.0),
    ("truth-of-an-equality", "dvar boolean b;\ndvar int x in 0..5;\nmaximize x + 3 * b;\n"
     "subject to { b == (x == 3); }\n", {"mip"}, 6.0),
    ("truth-over-open-sides", "dvar boolean b;\ndvar int x;\nmaximize x + 3 * b;\n"
     "subject to { x <= 5; b == (x == 3); }\n", {"mip", "logic"}, 6.0),
    ("truth-of-a-count", "dvar boolean b;\ndvar int x[I] in 0..5;\n"
     "maximize sum(i in I) x[i] - b;\nsubject to { b == (sum(i in I) (x[i] >= 4) >= 1); }\n",
     {"mip"}, 9.0),
    ("equality-in-a-count", "dvar int x[I] in 0..5;\nmaximize sum(i in I) x[i];\n"
     "subject to { sum(i in I) (x[i] == 5) <= 1; }\n", {"mip"}, 9.0),
    ("count-over-open-sides", "dvar int x[I];\nmaximize sum(i in I) x[i];\n"
     "subject to { forall(i in I) x[i] <= 5; sum(i in I) (x[i] >= 4) <= 1; }\n",
     {"mip", "logic"}, 8.0),
    ("disjunction", "dvar int x in 0..9;\ndvar int y in 0..9;\nmaximize x + y;\n"
     "subject to { x <= 2 || y <= 2; }\n", {"mip"}, 11.0),
    ("disjunction-of-equalities", "dvar int x in 0..9;\ndvar int y in 0..9;\n"
     "maximize x + y;\nsubject to { x == 4 || y == 4; }\n", {"mip"}, 13.0),
    ("disjunction-of-differences", "dvar int x in 0..9;\ndvar int y in 0..9;\n"
     "maximize x + y;\nsubject to { x != 9 || y != 9; }\n", {"mip"}, 17.0),
]


@pytest.mark.parametrize("model, facts, optimum", [c[1:] for c in WRITERS],
                         ids=[c[0] for c in WRITERS])
def test_each_writer_of_a_whole_column_or_an_indicator_states_its_fact(model, facts, optimum):
    code = compile_script(HEAD + model, None, "gurobi")
    assert written_facts(code) == stated_facts(code)
    assert facts <= stated_facts(code), code[code.index(MODEL_START):code.index(MODEL_END)]
    for solver in ("gurobi", "scipy"):
        result = solve_on(HEAD + model, solver)
        assert result["status"] == "OPTIMAL", (solver, result)
        assert result["objective_value"] == pytest.approx(optimum), (solver, result)
