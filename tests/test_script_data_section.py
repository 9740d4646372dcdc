"""The data section of the gurobipy script, executed: for each shape of data the script's
objects equal the data written out independently here, keyed the way the script's lookups
read them (a one-dimensional parameter by the element or range value, k >= 2 dimensions by a
k-tuple); data that does not fit its declaration is refused with a message naming it."""

import logging
import math

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.solver_script import GurobiCodeGenerator
from tests.script_support import (HandWritten, execute, num, parse, range_dim, set_dim, tree)


S = {"type": "typed_set_external", "name": "S"}
R = {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(3)}
NAMED_R = {"type": "named_range_dimension", "name": "R"}
ARCS = {"type": "set_of_tuples_external", "name": "Arcs"}


DATA_HINT = ("Hint: the data of this declaration must match it: values of its type, and one "
             "value per element of its index sets, in their order or keyed by them.")


def param(nm, *dims, kind="parameter_external_indexed", **extra):
    return dict({"type": kind, "name": nm, "dimensions": list(dims)}, **extra)


def objects(ast, data):
    return execute(HandWritten(ast, data).generate_code())


FROM_TEXT = [
    ("range x set, lists",
     '{string} S = ...; range R = 1..2; float cost[R][S] = ...;',
     'S = {"a", "b"}; cost = [[1, 2], [3, 4]];',
     {"cost": {(1, "a"): 1, (1, "b"): 2, (2, "a"): 3, (2, "b"): 4}}),
    ("set x range, row-major",
     '{string} S = ...; int n = 3; range R = 1..n; float w[S][R] = ...;',
     'S = {"a", "b"}; w = [[1, 2, 3], [4, 5, 6]];',
     {"w": {("a", 1): 1, ("a", 2): 2, ("a", 3): 3, ("b", 1): 4, ("b", 2): 5, ("b", 3): 6}}),
    ("set x range, keyed rows",
     '{string} S = ...; range R = 1..3; float w[S][R] = ...;',
     'S = {"a", "b"}; w = #["a": [1, 2, 3], "b": [4, 5, 6]]#;',
     {"w": {("a", 1): 1, ("a", 2): 2, ("a", 3): 3, ("b", 1): 4, ("b", 2): 5, ("b", 3): 6}}),
    ("ranges from 0",
     'range Z = 0..2; float y[Z] = ...; float m[0..1][0..1] = ...; float t[-1..0] = [8, 9];',
     'y = [5, 6, 7]; m = [[1, 2], [3, 4]];',
     {"y": {0: 5, 1: 6, 2: 7}, "m": {(0, 0): 1, (0, 1): 2, (1, 0): 3, (1, 1): 4},
      "t": {-1: 8.0, 0: 9.0}}),
    ("one dimension over a range, a set, a tuple set",
     'tuple Arc { string f; string t; } {Arc} Arcs = ...; {string} S = ...; range R = 1..3;'
     'float q[R] = ...; float s[S] = ...; float z[Arcs] = ...; float own[S] = [10, 20];',
     'Arcs = {<"a", "b">, <"b", "c">}; S = {"a", "b"}; q = [1, 2, 3]; s = [0.5, 1e-05];'
     'z = [7, 8];',
     {"q": {1: 1, 2: 2, 3: 3}, "s": {"a": 0.5, "b": 1e-05}, "z": {("a", "b"): 7, ("b", "c"): 8},
      "own": {"a": 10.0, "b": 20.0}, "Arcs": [("a", "b"), ("b", "c")]}),
    ("tuple set x set, keyed by pairs",
     'tuple Arc { string f; string t; } {Arc} Arcs = ...; {string} K = ...; float f[Arcs][K] = ...;',
     'Arcs = {<"a", "b">}; K = {"x", "y"}; f = [[1, 2]];',
     {"f": {(("a", "b"), "x"): 1, (("a", "b"), "y"): 2}}),
    ("typed sets and their position maps",
     '{string} S = ...; {int} K = {3, 1};', 'S = {"b", "a"};',
     {"S": ["b", "a"], "S_index": {"b": 0, "a": 1}, "K": [3, 1], "K_index": {3: 0, 1: 1}}),
]


@pytest.mark.parametrize("model, data, want", [c[1:] for c in FROM_TEXT],
                         ids=[c[0] for c in FROM_TEXT])
def test_data_from_dat_text(model, data, want):
    ns = objects(*parse(model, data))
    for key, value in want.items():
        assert ns[key] == value, key


BY_HAND = [
    ("nested mappings",
     [S, R, param("p", set_dim("S"), NAMED_R)],
     {"S": ["a", "b"], "p": {"a": {1: 10, 2: 20, 3: 30}, "b": {3: 60}}},
     {"p": {("a", 1): 10, ("a", 2): 20, ("a", 3): 30, ("b", 3): 60}}),
    ("rows inside a mapping take the range's labels",
     [S, param("p", set_dim("S"), range_dim(4, 5))],
     {"S": ["a"], "p": {"a": [10, 20]}},
     {"p": {("a", 4): 10, ("a", 5): 20}}),
    ("tuple-keyed mapping",
     [S, R, param("p", set_dim("S"), NAMED_R)],
     {"S": ["a", "b"], "p": {("a", 1): 5.0, ("b", 2): 7.0}},
     {"p": {("a", 1): 5.0, ("b", 2): 7.0}}),
    ("one-dimensional keys given as one-item tuples",
     [S, param("p", set_dim("S"))],
     {"S": ["a", "b"], "p": {("a",): 1, "b": 2}},
     {"p": {"a": 1, "b": 2}}),
    ("tuple-keyed rows over a second set",
     [ARCS, S, param("p", set_dim("Arcs"), set_dim("S"))],
     {"Arcs": [["x", "y"]], "S": ["u", "v"], "p": {("x", "y"): [1, 2]}},
     {"p": {(("x", "y"), "u"): 1, (("x", "y"), "v"): 2}}),
    ("(row key, row) pairs",
     [S, R, param("p", set_dim("S"), NAMED_R)],
     {"S": ["a", "b"], "p": [["a", [1, 2, 3]], ["b", [4, 5, 6]]]},
     {"p": {("a", 1): 1, ("a", 2): 2, ("a", 3): 3, ("b", 1): 4, ("b", 2): 5, ("b", 3): 6}}),
    ("row-major over a tuple set keeps the tuple as the first key",
     [ARCS, R, param("p", set_dim("Arcs"), NAMED_R)],
     {"Arcs": [["x", 1], ["y", 2]], "p": [[1, 2, 3], [4, 5, 6]]},
     {"p": {(("x", 1), 1): 1, (("x", 1), 2): 2, (("x", 1), 3): 3,
            (("y", 2), 1): 4, (("y", 2), 2): 5, (("y", 2), 3): 6}}),
    ("a range given by a data record",
     [{"type": "range_declaration_external", "name": "Q"}][:0] +
     [param("p", {"type": "named_range_dimension", "name": "Q"}, set_dim("S")), S],
     {"S": ["a"], "Q": {"type": "range_data", "start": 0, "end": 1}, "p": [[1], [2]]},
     {"p": {(0, "a"): 1, (1, "a"): 2}}),
    ("keyed alternative under <name>__map",
     [S, param("p", set_dim("S"))],
     {"S": ["a", "b"], "p__map": {"a": 1, "b": 2}},
     {"p": {"a": 1, "b": 2}}),
    ("flat key/value list",
     [S, param("p", set_dim("S"))],
     {"S": ["a", "b"], "p": ["a", 1, "b", 2.5]},
     {"p": {"a": 1, "b": 2.5}}),
    ("tuple array",
     [{"type": "tuple_type", "name": "Arc", "fields": [{"name": "f"}, {"name": "c"},
                                                       {"name": "open"}]},
      S, {"type": "tuple_array_external", "name": "A", "tuple_type": "Arc", "index_set": "S"}],
     {"S": ["a", "b"], "A": [["x", 1, True], ["y", 2, False]]},
     {"A_data": [{"f": "x", "c": 1, "open": True}, {"f": "y", "c": 2, "open": False}],
      "A": {"a": {"f": "x", "c": 1, "open": True}, "b": {"f": "y", "c": 2, "open": False}}}),
    ("a typed set given in the model and in the data: one set of elements",
     [{"type": "typed_set", "name": "S", "value": ["a", "b"]}, param("p", set_dim("S"))],
     {"S": ["c"], "p": [4]},
     {"S": ["c"], "S_index": {"c": 0}, "p": {"c": 4}}),
]


@pytest.mark.parametrize("decls, data, want", [c[1:] for c in BY_HAND], ids=[c[0] for c in BY_HAND])
def test_data_of_every_shape(decls, data, want):
    ns = objects(tree(*decls), data)
    for key, value in want.items():
        assert ns[key] == value, key


def test_values_survive_as_python_literals():
    # Non-finite numbers, None, quotes, backslashes, line breaks, characters beyond the
    # basic plane and the words true/false inside texts reach the script unchanged.
    texts = ["it's", 'say "hi"', "back\\slash", "two\nlines", "\U0001d518 wide", "is true now"]
    values = [float("nan"), float("inf"), -float("inf"), None, True] + texts
    keys = [f"k{i}" for i in range(len(values))]
    ast = tree(S, param("p", set_dim("S")), param("t", kind="parameter_external"))
    ns = objects(ast, {"S": keys, "p": values, "t": "true and false"})
    got = [ns["p"][k] for k in keys]
    assert math.isnan(got[0]) and got[1:] == values[1:]
    assert ns["t"] == "true and false"


def test_variables_match_their_declarations():
    ns = objects(*parse(
        'tuple Arc { string f; string t; } {Arc} Arcs = ...; {string} S = ...; range R = 0..1;'
        'dvar boolean b[Arcs]; dvar int+ n[S][R]; dvar float x; dvar int k[R];',
        'Arcs = {<"a", "b">}; S = {"u"};'))
    got = {v.VarName: (v.VType, v.LB, v.UB) for v in ns["model"].getVars()}
    inf = math.inf
    assert got == {"b[a,b]": ("B", 0.0, 1.0), "n[u,0]": ("I", 0.0, inf), "n[u,1]": ("I", 0.0, inf),
                   "x": ("C", -inf, inf), "k[0]": ("I", -inf, inf), "k[1]": ("I", -inf, inf)}
    assert set(ns["n"].keys()) == {("u", 0), ("u", 1)} and set(ns["b"].keys()) == {("a", "b")}


ERRORS = [
    ("a short row of list data",
     '{string} S = ...;\nrange R = 1..2;\nfloat c[R][S] = ...;', 'S = {"a", "b"}; c = [[1, 2], [3]];',
     "Parameter 'c' has 1 entries at index position 2 but declared set 'S' has 2 elements."),
    ("a short row below an inline range",
     '{string} S = ...; float c[1..2][S] = ...;', 'S = {"a", "b"}; c = [[1, 2], [3]];',
     "Parameter 'c' has 1 entries at index position 2 but declared set 'S' has 2 elements."),
    ("a short row of a model's own values",
     'float c[1..2][1..2] = [[1, 2], [3]];', '',
     "Parameter 'c' has 1 entries at index position 2 but index range 1..2 has 2 elements."),
    ("a long row of a model's own values",
     'float c[1..2][1..2] = [[1, 2, 3], [3, 4]];', '',
     "Parameter 'c' has 3 entries at index position 2 but index range 1..2 has 2 elements."),
    ("a count that does not match the set",
     '{string} S = {"a", "b", "c"}; float p[S] = [1, 2];', '',
     "Parameter 'p' has 2 items but declared set 'S' has 3 elements."),
    ("a list that does not match the range",
     'float p[2..4] = [1, 2];', '',
     "Parameter 'p' has 2 entries at index position 1 but index range 2..4 has 3 elements."),
]


@pytest.mark.parametrize("model, data, message", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_data_that_does_not_fit_is_refused(model, data, message):
    # Reported at the line of the declaration whose data is at fault, with the data hint.
    line = model[:model.index(message.split("'")[1] + "[")].count("\n") + 1
    with pytest.raises(SemanticError) as exc:
        HandWritten(*parse(model, data)).generate_code()
    assert str(exc.value) == f"Semantic Error (Line {line}): {message} {DATA_HINT}"


# Data dictionaries built by hand: shapes that a data file's parser already refuses, and
# shapes it does not write at all.
ERRORS_BY_HAND = [
    ("a scalar where a row belongs",
     [param("c", range_dim(1, 2), range_dim(1, 2))],
     {"c": [[1, 2], 3]},
     "Parameter 'c' expected a 1D array, got scalar at dimension 2."),
    ("a single value for an indexed parameter",
     [S, param("p", set_dim("S"))],
     {"S": ["a", "b"], "p": 5},
     "Parameter 'p' expected a 1D array, got scalar at dimension 1."),
    ("an array value of a one-dimensional parameter",
     [S, param("p", set_dim("S"))],
     {"S": ["a", "b"], "p": {"a": 1.0, "b": [2.0]}},
     "Parameter 'p' declared as 1-D over 'S' expects scalar values per key, but data provides an "
     "array for key 'b'. Use scalar values (e.g., 2.0), not [2.0]."),
    ("a row of the wrong length among tuple-keyed rows",
     [ARCS, S, param("p", set_dim("Arcs"), set_dim("S"))],
     {"Arcs": [["x", "y"]], "S": ["u", "v"], "p": {("x", "y"): [1, 2, 3]}},
     "Parameter 'p' row ('x', 'y') has 3 values but declared set 'S' has 2 elements."),
    ("a list of the wrong length inside a mapping",
     [S, param("p", set_dim("S"), range_dim(1, 2))],
     {"S": ["a"], "p": {"a": [10, 20, 30]}},
     "Parameter 'p' row 'a' has 3 values but index range 1..2 has 2 elements."),
    ("a scalar standing for a row inside a mapping",
     [S, param("p", set_dim("S"), range_dim(1, 2))],
     {"S": ["a", "b"], "p": {"a": [10, 20], "b": 7}},
     "Parameter 'p' expected a 1D array, got scalar at dimension 2."),
    ("a (row key, row) pair whose row is short",
     [S, R, param("p", set_dim("S"), NAMED_R)],
     {"S": ["a", "b"], "p": [["a", [1, 2, 3]], ["b", [4, 5]]]},
     "Parameter 'p' row 'b' has 2 values but declared range 'R' has 3 elements."),
    ("a keyed row that is short",
     [S, R, param("p", set_dim("S"), NAMED_R)],
     {"S": ["a", "b"], "p": {"a": [1, 2, 3], "b": [4, 5]}},
     "Parameter 'p' row 'b' has 2 values but declared range 'R' has 3 elements."),
    ("a scalar where a row belongs, under <name>__map",
     [param("p", range_dim(1, 2), range_dim(1, 2))],
     {"p__map": [[1, 2], 3]},
     "Parameter 'p' expected a 1D array, got scalar at dimension 2."),
    ("a long row under <name>__map",
     [param("p", range_dim(1, 2), range_dim(1, 2))],
     {"p__map": [[1, 2], [3, 4, 5]]},
     "Parameter 'p' has 3 entries at index position 2 but index range 1..2 has 2 elements."),
    ("a named range without bounds",
     [S, param("p", set_dim("S"), {"type": "named_range_dimension", "name": "Q"})],
     {"S": ["a"], "p": [[1]]},
     "Named range 'Q' has no bounds."),
    ("values nested deeper than the keys",
     [S, param("p", set_dim("S"), range_dim(1, 1))],
     {"S": ["a"], "p": {("a", 1): [5]}},
     "Parameter 'p' dimensionality mismatch: data depth 3 vs declared 2."),
]


@pytest.mark.parametrize("decls, data, message", [c[1:] for c in ERRORS_BY_HAND],
                         ids=[c[0] for c in ERRORS_BY_HAND])
def test_data_written_by_hand_that_does_not_fit_is_refused(decls, data, message):
    with pytest.raises(SemanticError) as exc:
        HandWritten(tree(*decls), data).generate_code()
    assert str(exc.value) == f"Semantic Error: {message} {DATA_HINT}"


def test_entries_replaced_in_the_generators_own_data(caplog):
    ast = tree(ARCS, S, param("p", set_dim("S")), param("c", set_dim("S"), range_dim(1, 2)))
    caller = {"Arcs": [[1, 2]], "S": ["a", "b"], "p": ["a", 1, "b", 2], "c": [[1, 2], [3, 4]]}
    with caplog.at_level(logging.INFO, logger="pemrix.solver_script"):
        gen = HandWritten(ast, caller)
        gen.generate_code()
    assert gen.data_dict["Arcs"] == {"elements": [[1, 2]]}
    assert gen.data_dict["p"] == {"a": 1, "b": 2}
    assert caller["p"] == ["a", 1, "b", 2] and caller["Arcs"] == [[1, 2]]
    assert gen.dict_params == {"p", "c"}
    assert "Emitting flattened dict for 'c' with 4 entries" in caplog.messages
    # Called directly, the data section replaces the entries in the mapping it is given.
    direct = GurobiCodeGenerator(ast)
    data = {"Arcs": [[1, 2]], "S": ["a"], "p": ["a", 1], "c": [[5, 6]]}
    direct._generate_data_declarations(data)
    assert data == {"Arcs": {"elements": [[1, 2]]}, "S": ["a"], "p": {"a": 1}, "c": [[5, 6]]}


def test_a_set_only_the_data_gives_must_have_data():
    with pytest.raises(SemanticError) as exc:
        HandWritten(*parse("{string} S = ...;\ndvar float+ x[S];", "")).generate_code()
    assert str(exc.value).startswith("Semantic Error (Line 1): Set 'S' has no data: the model "
                                     "declares it without a value and the data does not give it.")
