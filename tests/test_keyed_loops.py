"""Loops that go through the matches of a key give the scan's answer.

A filter that starts with an equality between a loop's element (or one of its fields) and a
value the loops around fix makes the loop go through an index of the set instead of the
whole set (model/keyed_loops.hpp); the gurobipy script groups the set once and loops over a
group. With PEMRIX_SET_INDEXES=off every loop scans again. Each model below is solved by both
back ends both ways, against an optimum worked out by hand; the sparse back end must write the
same script byte for byte both ways, and the faults of a filter must be the same too.
"""

import re

import pytest

from tests import test_scripts_unchanged as recorded
from tests.end_to_end_support import compile_script, run_script
from tests.script_support import execute, result_of

SWITCH = "PEMRIX_SET_INDEXES"

NET = """
tuple Arc { string from; string to; int w; }
{string} Nodes = {"a", "b", "c", "d"};
{Arc} Arcs = {<"a", "b", 1>, <"a", "c", 2>, <"b", "c", 4>, <"c", "a", 8>, <"a", "d", 16>};
"""
# x in 0..1, the weights 1 + 2 + 4 + 8 + 16: an optimum tells which arcs a row holds.
NET_LP = NET + "dvar float+ x[Arcs] in 0..1;\nmaximize sum(a in Arcs) a.w * x[a];\n"

INT_NET = """
tuple E { int u; int v; float c; }
{int} V = {1, 2, 3};
{E} Es = {<1, 2, 1.5>, <1, 3, 2.5>, <2, 3, 4>, <3, 1, 8>};
float half[V] = [0.5, 1.0, 1.5];
dvar float+ y[Es] in 0..1;
maximize sum(e in Es) e.c * y[e];
"""

# (name, model, data, optimum)
CASES = [
    # At most one arc leaves each node: 16 from a, 4 from b, 8 from c, none from d.
    ("field equality, a key several arcs share, a key without arcs", NET_LP +
     "subject to { forall(n in Nodes) sum(a in Arcs : a.from == n) x[a] <= 1; }", None, 28.0),
    # At most one arc enters each node: b 1, c max(2, 4), a 8, d 16.
    ("the second field", NET_LP +
     "subject to { forall(n in Nodes) sum(a in Arcs : a.to == n) x[a] <= 1; }", None, 29.0),
    ("the key on the left", NET_LP +
     "subject to { forall(n in Nodes) sum(a in Arcs : n == a.from) x[a] <= 1; }", None, 28.0),
    # a-b (w 1) is not in any row: 1 + 16 + 4 + 8.
    ("a conjunction after the equality", NET_LP +
     "subject to { forall(n in Nodes) sum(a in Arcs : a.from == n && a.w >= 2) x[a] <= 1; }",
     None, 29.0),
    ("a conjunction before the equality", NET_LP +
     "subject to { forall(n in Nodes) sum(a in Arcs : a.w >= 2 && a.from == n) x[a] <= 1; }",
     None, 29.0),
    # Every arc into a hub is closed; a-d alone stays.
    ("a key read from the data", NET_LP +
     'string hub[Nodes] = ["b", "c", "a", "a"];\n'
     "subject to { forall(n in Nodes) sum(a in Arcs : a.to == hub[n]) x[a] <= 0; }", None, 16.0),
    # Keys 10, 20, 30 match no weight: every row is 0 >= 0.
    ("keys that match nothing", NET_LP +
     "subject to { forall(i in 1..3) sum(a in Arcs : a.w == 10 * i) x[a] >= 0; }", None, 31.0),
    # 2 * half[i] is the float 1.0, 2.0, 3.0 against the integers u: 2.5 + 4 + 8.
    ("integer keys against a float key", INT_NET +
     "subject to { forall(i in V) sum(e in Es : e.u == 2 * half[i]) y[e] <= 1; }", None, 14.5),
    ("element equality over a set of texts", NET +
     "int cap[Nodes] = [1, 2, 3, 4];\ndvar float+ z[Nodes] in 0..10;\n"
     "maximize sum(n in Nodes) z[n];\n"
     "subject to { forall(n in Nodes) sum(m in Nodes : m == n) z[m] <= cap[n]; }", None, 10.0),
    ("element equality over tuples", NET_LP +
     "subject to { forall(a in Arcs) sum(b in Arcs : b == a) x[b] <= 0.5; }", None, 15.5),
    ("a tuple written as the key", NET_LP +
     'subject to { sum(b in Arcs : b == <"c", "a", 8>) x[b] <= 0; }', None, 23.0),
    # Rows 1, 2, 3 covered by columns {1, 3}, {1, 2}, {2, 3}: columns 2 and 3 at 2 + 2.
    ("a pattern with one bound name", """
{int} Rows = {1, 2, 3};
{int} Cols = {1, 2, 3};
tuple Entry { int j; int i; }
{Entry} A = {<1, 1>, <1, 2>, <2, 2>, <2, 3>, <3, 3>, <3, 1>};
float c[Cols] = [3, 2, 2];
dvar boolean x[Cols];
minimize sum(j in Cols) c[j] * x[j];
subject to { forall(i in Rows) sum(<j, i> in A) x[j] >= 1; }""", None, 4.0),
    # y[i][j] <= 2 w(i, j) over the arcs, 0 elsewhere: 2 + 4 + 5 + 5 + 5.
    ("a pattern with two bound names", NET +
     "dvar float y[Nodes][Nodes] in 0..5;\nmaximize sum(i in Nodes, j in Nodes) y[i][j];\n"
     "subject to { forall(i in Nodes, j in Nodes) y[i][j] <= 2 * sum(<i, j, w> in Arcs) w; }",
     None, 21.0),
    # Halves a-d, b-c and c-a: 1 + 2 + 8 + 2 + 4.
    ("a forall keyed by its own filter", NET_LP +
     "subject to { forall(n in Nodes, a in Arcs : a.from == n && a.w >= 4) x[a] <= 0.5; }",
     None, 17.0),
    # Two arcs in a row exclude each other: a-c, b-c and a-d (2 + 4 + 16) beat c-a alone.
    ("two keyed loops", NET +
     "dvar boolean x[Arcs];\nmaximize sum(a in Arcs) a.w * x[a];\n"
     "subject to { forall(n in Nodes, a in Arcs, b in Arcs : a.from == n && b.from == a.to)"
     " x[a] + x[b] <= 1; }", None, 22.0),
    # Each node's arcs out count three times, 2/3 on the heaviest: (16 + 4 + 8) * 2 / 3.
    ("a keyed loop before a range in the same sum", NET_LP +
     "subject to { forall(n in Nodes) sum(a in Arcs, k in 1..2 : a.from == n) k * x[a] <= 2; }",
     None, 56.0 / 3),
    ("a key of an earlier loop of the same sum", NET_LP +
     "subject to { sum(n in Nodes, a in Arcs : a.from == n && n != \"a\") x[a] <= 1; }",
     None, 27.0),
    ("sums over keyed loops inside a sum", NET +
     "dvar float+ x[Arcs] in 0..1;\n"
     "maximize sum(n in Nodes) sum(a in Arcs : a.from == n) a.w * x[a];\n"
     "subject to { forall(n in Nodes) sum(a in Arcs : a.from == n) x[a] <= 1; }", None, 28.0),
    # One arc per node at 2, the others at 0: 2 * (16 + 4 + 8).
    ("a count of comparisons", NET +
     "dvar int x[Arcs] in 0..2;\nmaximize sum(a in Arcs) a.w * x[a];\n"
     "subject to { forall(n in Nodes) sum(a in Arcs : a.from == n) (x[a] >= 1) <= 1; }",
     None, 56.0),
    ("a decision expression over a pattern", NET_LP +
     "dexpr float out[n in Nodes] = sum(<n, j, w> in Arcs) x[<n, j, w>];\n"
     "subject to { forall(n in Nodes) out[n] <= 1; }", None, 28.0),
    ("an empty set", NET_LP + "{Arc} Empty = {};\n"
     "subject to { forall(n in Nodes) sum(a in Arcs : a.from == n) x[a]"
     " + sum(e in Empty : e.from == n) x[e] <= 1; }", None, 28.0),
    # The data repeat an arc: a set holds it once.
    ("an element written twice", NET.replace("{Arc} Arcs = {", "{Arc} Arcs = ...;\n//") +
     "dvar float+ x[Arcs] in 0..1;\nmaximize sum(a in Arcs) a.w * x[a];\n"
     "subject to { forall(n in Nodes) sum(a in Arcs : a.from == n) x[a] <= 1; }",
     'Arcs = {<"a", "b", 1>, <"a", "c", 2>, <"a", "b", 1>, <"b", "c", 4>};', 6.0),
]


# Nodes as records keyed by their name, each row the flow out of a node less the flow into it.
FLOW_NODES = """
tuple Node { key string id; float cap; }
{Node} Ns = {<"a", 1>, <"b", 2>, <"c", 3>, <"d", 0>};
"""
FLOW_ROWS = ("subject to { forall(n in Ns) sum(a in Arcs : a.from == n.id) x[a]"
             " - sum(a in Arcs : a.to == n.id) x[a] <= n.cap; }")
# A hub with 40 arcs out (w 1) and 3 in (w 2), listed in turns: the hub's row holds 43 terms
# whose two sums' columns interleave.
STAR = ("tuple Arc { string from; string to; int w; }\n"
        "{Arc} Arcs = {" + ", ".join(
            f'<"h", "s{i}", 1>' + (f', <"s{i}", "h", 2>' if i <= 3 else "")
            for i in range(1, 41)) + "};\n"
        "tuple Node { key string id; float cap; }\n"
        "{Node} Ns = {<\"h\", 10>, " + ", ".join(f'<"s{i}", 1>' for i in range(1, 41)) + "};\n"
        "dvar float+ x[Arcs] in 0..1;\nmaximize sum(a in Arcs) a.w * x[a];\n")

CASES += [
    # All arcs give a a net flow of 3 - 1 = 2 against 1: a-b (w 1) goes, 31 - 1.
    ("a key read from the outer loop's record, two sums a row",
     NET_LP + FLOW_NODES + FLOW_ROWS, None, 30.0),
    # The hub sends 10 more than it takes: the 3 arcs in (6) and 13 arcs out.
    ("two sums whose columns interleave in a long row", STAR + FLOW_ROWS, None, 19.0),
    # The same records in another order: a term's column is its record's, not its place's.
    ("a sum over another list of the variable's records", NET_LP +
     '{Arc} Rev = {<"a", "d", 16>, <"c", "a", 8>, <"b", "c", 4>, <"a", "c", 2>, <"a", "b", 1>};\n'
     "subject to { forall(n in Nodes) sum(a in Rev : a.from == n) x[a] <= 1; }", None, 28.0),
]


def optimum(outcome):
    assert outcome[0] == "OPTIMAL", outcome
    return outcome[1]


def solved(model, data, solver):
    """(status, objective) of the compiled script run, or ("refused", text)."""
    try:
        code = compile_script(model, data, solver)
    except Exception as exc:  # noqa: BLE001 - the refusal itself is compared
        return ("refused", f"{type(exc).__name__}: {exc}")
    if solver == "scipy":
        result = run_script(code)
    else:
        try:
            result = result_of(execute(code))
        except Exception as exc:  # noqa: BLE001 - a fault of the script is compared
            return ("raised", type(exc).__name__)
    return (result["status"], result.get("objective_value"))


@pytest.mark.parametrize("name, model, data, want", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_the_index_and_the_scan_give_the_optimum(monkeypatch, solver, name, model, data, want):
    monkeypatch.delenv(SWITCH, raising=False)
    keyed = solved(model, data, solver)
    monkeypatch.setenv(SWITCH, "off")
    scanned = solved(model, data, solver)
    assert optimum(keyed) == pytest.approx(want, abs=1e-6)
    assert optimum(scanned) == pytest.approx(want, abs=1e-6)


@pytest.mark.parametrize("name, model, data, want", CASES, ids=[c[0] for c in CASES])
def test_the_sparse_script_is_the_scans_byte_for_byte(monkeypatch, name, model, data, want):
    monkeypatch.delenv(SWITCH, raising=False)
    keyed = compile_script(model, data)
    monkeypatch.setenv(SWITCH, "off")
    assert compile_script(model, data) == keyed


def test_the_script_groups_the_set_once_and_reads_fields_by_position():
    model = NET_LP + ("subject to { forall(n in Nodes) sum(a in Arcs : a.from == n) x[a] <= 1;\n"
                      "  forall(n in Nodes) sum(a in Arcs : a.from == n && a.w > 1) x[a] <= 1; }")
    code = compile_script(model, None, "gurobi")
    assert code.count("= _grouped(Arcs, 0)") == 1
    assert "for a in _group_1.get(n, ()) if (a[2] > 1)" in code
    assert "isinstance(a, dict)" not in code
    assert "for a in Arcs if" not in code


# A name of the model that the script's own names would take: they step aside.
def test_the_scripts_group_names_step_aside_for_the_models():
    model = NET.replace("Nodes", "_group_1").replace("Arcs", "_grouped") + (
        "dvar float+ x[_grouped] in 0..1;\nmaximize sum(a in _grouped) a.w * x[a];\n"
        "subject to { forall(n in _group_1) sum(a in _grouped : a.from == n) x[a] <= 1; }")
    code = compile_script(model, None, "gurobi")
    renamed = re.search(r"^(\w+) = _grouped\((\w+), 0\)$", code, re.M)
    assert renamed and renamed.group(1) == "_group_2" and renamed.group(2) != "_grouped"
    assert optimum(solved(model, None, "gurobi")) == pytest.approx(28.0)


# (name, model): a filter whose faults the index must neither hide nor add.
FAULTS = [
    # b-c has w 4: the rows of b divide by zero in the filter's second part.
    ("a fault in the rest of the filter", NET_LP +
     "subject to { forall(n in Nodes) sum(a in Arcs : a.from == n && 1 / (a.w - 4) > 0) x[a]"
     " <= 1; }"),
    # The same fault where no loop reaches b: none either way.
    ("a fault no match reaches", NET_LP +
     'subject to { forall(n in {"a", "c"}) sum(a in Arcs : a.from == n && 1 / (a.w - 4) > 0)'
     " x[a] <= 1; }"),
    ("a fault before the equality", NET_LP +
     "subject to { forall(n in Nodes) sum(a in Arcs : 1 / (a.w - 4) > 0 && a.from == n) x[a]"
     " <= 1; }"),
    # lab[4] is outside its domain: the key faults where the scan would read it.
    ("a key outside its domain", NET_LP + 'string lab[1..3] = ["a", "b", "c"];\n'
     "subject to { forall(i in 1..4) sum(a in Arcs : a.from == lab[i]) x[a] <= 1; }"),
    # Over an empty set the scan reads no key at all.
    ("a key outside its domain over an empty set", NET_LP +
     '{Arc} Empty = {};\nstring lab[1..3] = ["a", "b", "c"];\n'
     "subject to { forall(i in 1..4) sum(e in Empty : e.from == lab[i]) x[e] <= 1; }"),
    ("a key that divides by zero", NET_LP + "int k = 0;\n"
     "subject to { forall(n in Nodes) sum(a in Arcs : a.w == 8 / k) x[a] <= 1; }"),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("name, model", FAULTS, ids=[c[0] for c in FAULTS])
def test_the_index_reports_the_faults_of_the_scan(monkeypatch, solver, name, model):
    monkeypatch.delenv(SWITCH, raising=False)
    keyed = solved(model, None, solver)
    monkeypatch.setenv(SWITCH, "off")
    assert solved(model, None, solver) == keyed


def _outcome(model, data, solver):
    try:
        code = compile_script(model, data, solver)
    except Exception as exc:  # noqa: BLE001 - the refusal itself is compared
        return f"{type(exc).__name__}: {exc}"
    return code if solver == "scipy" else "compiled"


# Every model the scripts are recorded for: the sparse script is the same byte for byte with
# the indexes off, and the gurobipy back end refuses the same models with the same texts.
@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("key, model, data", recorded.CASES, ids=[c[0] for c in recorded.CASES])
def test_the_recorded_models_compile_alike_with_the_indexes_off(monkeypatch, solver, key, model,
                                                                data):
    monkeypatch.delenv(SWITCH, raising=False)
    keyed = _outcome(model, data, solver)
    monkeypatch.setenv(SWITCH, "off")
    assert _outcome(model, data, solver) == keyed
