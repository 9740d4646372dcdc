"""The columns of a variable over a set of records, read through every kind of list.

A loop over the variable's own set in its order finds each record's column by its place; a
loop over another list that holds the same records (another set in another order, a subset,
a set given in the data, a record written in the model) finds it by the record. Each model
is solved by both back ends against an optimum worked out by hand, and the sparse back end
writes the same script with the access plans switched off.
"""

import pytest

from tests.end_to_end_support import compile_script
from tests.test_keyed_loops import optimum, solved

ARCS = """
tuple Arc { string from; string to; int w; }
{Arc} Arcs = {<"a", "b", 1>, <"a", "c", 2>, <"b", "c", 4>, <"c", "a", 8>};
dvar float+ x[Arcs] in 0..1;
maximize sum(a in Arcs) a.w * x[a];
"""

# (name, model, data, optimum); unbounded by the rows, the optimum is 1 + 2 + 4 + 8 = 15.
CASES = [
    ("the set itself", ARCS + "subject to { forall(a in Arcs) x[a] <= 0.5; }", None, 7.5),
    # 1 + 2 + (4 + 8) / 2
    ("the same records in another order", ARCS +
     '{Arc} Back = {<"c", "a", 8>, <"b", "c", 4>};\n'
     "subject to { forall(a in Back) x[a] <= 0.5; }", None, 9.0),
    # the pair shares 0.25, all of it on the arc of 8
    ("a sum over another set", ARCS +
     '{Arc} Back = {<"c", "a", 8>, <"b", "c", 4>};\n'
     "subject to { sum(a in Back) x[a] <= 0.25; }", None, 5.0),
    ("a set given in the data", ARCS + "{Arc} Some = ...;\n"
     "subject to { forall(a in Some) x[a] <= 0; }",
     'Some = {<"b", "c", 4>, <"a", "b", 1>};', 10.0),
    # the loop over the set, then a record the model writes: 1 + 2 + 4 + 0
    ("a record written in the model, after the set's loop", ARCS +
     "subject to { forall(a in Arcs) x[a] <= 1; x[<\"c\", \"a\", 8>] <= 0; }", None, 7.0),
    ("a filtered loop and a record of another set", ARCS +
     '{Arc} One = {<"a", "c", 2>};\n'
     "subject to { forall(a in Arcs : a.w >= 4) x[a] <= 0.5;"
     " forall(o in One) x[o] <= 0; }", None, 7.0),
]


@pytest.mark.parametrize("name, model, data, want", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_a_record_finds_its_column_from_any_list(solver, name, model, data, want):
    assert optimum(solved(model, data, solver)) == pytest.approx(want, abs=1e-6)


@pytest.mark.parametrize("name, model, data, want", CASES, ids=[c[0] for c in CASES])
def test_the_script_is_the_general_paths(monkeypatch, name, model, data, want):
    monkeypatch.delenv("PEMRIX_ACCESS_PLANS", raising=False)
    planned = compile_script(model, data)
    monkeypatch.setenv("PEMRIX_ACCESS_PLANS", "off")
    assert compile_script(model, data) == planned
