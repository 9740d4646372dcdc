"""A name of a tuple pattern that an enclosing loop already binds selects on its field: inside
forall(i in Nodes), sum(<i, j> in Arcs) goes through the arcs leaving i, and new names of the
pattern bind as before. Each model is solved by both back ends against an optimum worked out
by hand."""

import pytest

from pemrix.fault_notes import SemanticError
from tests.end_to_end_support import compile_script, run_script
from tests.script_support import execute


FLOW = """
{string} Nodes = {"s", "a", "b", "t"};
tuple Arc { string from; string to; }
{Arc} Arcs = {<"s", "a">, <"s", "b">, <"a", "b">, <"a", "t">, <"b", "t">};
float cost[Arcs] = [1, 4, 1, 5, 1];
float cap[Arcs] = [10, 10, 3, 10, 10];
float net[Nodes] = [5, 0, 0, -5];
dvar float+ f[Arcs];
minimize sum(a in Arcs) cost[a] * f[a];
subject to {
  forall(i in Nodes)
    sum(<i, j> in Arcs) f[<i, j>] - sum(<j, i> in Arcs) f[<j, i>] == net[i];
  forall(a in Arcs) f[a] <= cap[a];
}
"""

# Integer nodes and a third field: the same balance with the pattern's names bound by a
# forall of two loops and a plain loop of the sum's own list.
INT_FLOW = """
tuple Arc { int from; int to; float c; }
{Arc} Arcs = ...;
range Nodes = 1..4;
int supply[Nodes] = [4, 0, 0, -4];
dvar float+ f[Arcs] in 0..3;
minimize sum(<i, j, c> in Arcs) c * f[<i, j, c>];
subject to {
  forall(n in Nodes, m in 1..1 : m == 1)
    sum(<n, j, c> in Arcs) f[<n, j, c>] == supply[n] + sum(k in Nodes, <k, n, c> in Arcs) f[<k, n, c>];
}
"""
INT_FLOW_DATA = "Arcs = {<1, 2, 1>, <1, 3, 2>, <2, 4, 1>, <3, 4, 1>, <2, 3, 0.5>};"

CASES = [
    # 3 units s-a-b-t at 3 each (a-b holds 3), 2 units s-b-t at 5 each: 19. Read as new
    # names the two sums cancel and no flow balances: the model was called infeasible.
    ("balance", FLOW, None, 19.0),
    # 3 units 1-2-4 at 2 each (capacity 3), 1 unit 1-3-4 at 3: 9.
    ("balance_int_nodes", INT_FLOW, INT_FLOW_DATA, 9.0),
    # Nested patterns: j of the outer pattern selects the inner arcs leaving j. Each arc's
    # flow covers the arcs it feeds: s-a feeds a-b, a-t; s-b feeds b-t; a-b feeds b-t.
    # x[b-t] = x[a-t] = 1 forces x[a-b] >= 1 and x[s-a] >= 2, x[s-b] >= 1: 1+2+1+1+1 = 6.
    ("nested_patterns", """
{string} Nodes = {"s", "a", "b", "t"};
tuple Arc { string from; string to; }
{Arc} Arcs = {<"s", "a">, <"s", "b">, <"a", "b">, <"a", "t">, <"b", "t">};
dvar float+ x[Arcs];
minimize sum(a in Arcs) x[a];
subject to {
  forall(<i, j> in Arcs) sum(<j, k> in Arcs) x[<j, k>] <= x[<i, j>];
  x[<"b", "t">] >= 1;
  x[<"a", "t">] >= 1;
}""", None, 6.0),
    # Both names bound: the sum holds the one arc i-j if it exists, so only existing pairs
    # are capped by 2 and the others by 0; the pairs (s, a), (a, t) carry 4.
    ("every_name_bound", """
{string} Nodes = {"s", "a", "t"};
tuple Arc { string from; string to; }
{Arc} Arcs = {<"s", "a">, <"a", "t">};
dvar float+ y[Nodes][Nodes] in 0..5;
maximize sum(i in Nodes, j in Nodes) y[i][j];
subject to {
  forall(i in Nodes, j in Nodes) y[i][j] <= 2 * sum(<i, j> in Arcs) 1;
}""", None, 4.0),
    # A name bound earlier in the same pattern: <i, i> selects the loops of the graph.
    ("repeated_name", """
tuple Arc { int from; int to; }
{Arc} Arcs = {<1, 1>, <1, 2>, <2, 2>, <3, 1>};
dvar float+ x[Arcs] in 0..1;
maximize sum(<i, i> in Arcs) 10 * x[<i, i>] + sum(a in Arcs) x[a];
""", None, 24.0),
    # The pattern in a decision expression's body selects on the expression's index, and
    # in a forall's own pattern: out[i] is the flow leaving i.
    ("decision_expression_and_forall", """
{string} Nodes = {"s", "a", "t"};
tuple Arc { string from; string to; }
{Arc} Arcs = {<"s", "a">, <"s", "t">, <"a", "t">};
dvar float+ f[Arcs] in 0..4;
dexpr float out[i in Nodes] = sum(<i, j> in Arcs) f[<i, j>];
maximize out["s"] - out["a"];
subject to {
  forall(i in Nodes) forall(<i, j> in Arcs : j == "t") f[<i, j>] <= 1;
}""", None, 5.0),
]


def optimum_of(result):
    assert result["status"] == "OPTIMAL", result
    return result["objective_value"]


@pytest.mark.parametrize("name, model, data, optimum", CASES, ids=[c[0] for c in CASES])
def test_bound_pattern_names_select_on_both_back_ends(name, model, data, optimum):
    sparse = run_script(compile_script(model, data, "scipy"))
    assert optimum_of(sparse) == pytest.approx(optimum, abs=1e-6)
    script = execute(compile_script(model, data, "gurobi"))["results_container"]
    assert optimum_of(script["gurobi_output"]) == pytest.approx(optimum, abs=1e-6)


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_a_bound_name_of_another_type_than_its_field_is_a_type_mismatch(solver):
    model = """{string} Nodes = {"s", "t"};
tuple Arc { string from; string to; }
{Arc} Arcs = {<"s", "t">};
dvar float+ f[Arcs];
minimize sum(a in Arcs) f[a];
subject to {
  forall(i in 1..2) sum(<i, j> in Arcs) f[<i, j>] >= 1;
}"""
    with pytest.raises(SemanticError) as info:
        compile_script(model, None, solver)
    assert str(info.value).startswith("Semantic Error (Line 7): ")
    assert "a string == a int" in str(info.value)
