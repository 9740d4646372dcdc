"""The sparse back end's data section: the data refused through it (the checks are the middle
end's, shared with the other back end), the normalised forms written back into the generator's
data, the declaration lines and the data section of the script."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from matrix_model_trees import (  # noqa: E402
    con, dvar_indexed, forall, idx, model, mul, num, over, param_indexed, range_decl, set_decl,
    set_dim, solve_tree, sum_,
)

from pemrix import matrix_lowering as ml
from pemrix.fault_notes import SemanticError  # noqa: E402

Gen = ml.SciPyCSCCodeGenerator


def N(v):
    return {"type": "name", "value": v}


def bop(op, a, b):
    return {"type": "binop", "op": op, "left": a, "right": b}


def p_over(name, *dims, kind="parameter_external_indexed"):
    return {"type": kind, "name": name, "dimensions": list(dims)}


def named_range(n):
    return {"type": "named_range_dimension", "name": n}


def stage(decls, data=None):
    """Runs the data stage on the generator's own data; returns the generator."""
    gen = Gen({"declarations": decls, "objective": {}, "constraints": []}, data)
    gen._generate_data_declarations(gen.data_dict)
    return gen


def section(gen):
    return gen.scipy_code_lines


# ---------------------------------------------------------------------------------------
# Checks of parameter data
# ---------------------------------------------------------------------------------------

def test_one_dimensional_keyed_data_holds_scalars():
    decls = [set_decl("Cities"), p_over("cost", set_dim("Cities"))]
    with pytest.raises(SemanticError) as err:
        stage(decls, {"Cities": ["Rome", "Oslo"], "cost": {"Oslo": 3.0, "Rome": [2.0], "x": (1,)}})
    assert err.value.message.startswith(
        "Parameter 'cost' declared as 1-D over 'Cities' expects scalar values per key, but data "
        "provides an array for key 'Rome'. Use scalar values (e.g., 2.0), not [2.0].")
    for bad in ((1, 2), {"x": 1}):
        with pytest.raises(SemanticError):
            stage(decls, {"cost": {"Rome": bad}})
    # a literal range and two dimensions are not this check's business
    stage([p_over("q", {"type": "range_index", "start": num(1), "end": num(1)})],
          {"q": {1: 2.0}})


@pytest.mark.parametrize(
    "data, want",
    [
        (["a", 1, "b", 2.5], {"a": 1, "b": 2.5}),
        (["a", 1, "a", 2], {"a": 2}),
        (["a", True], {"a": True}),
        ([1, 2], None),
        ([("a", "b"), 1], None),
        (["a", "1"], None),
        ([], None),
        (["a"], None),
        (["a", 1, "b"], None),
        (("a", 1), None),
        ({"a": 1}, None),
        (3, None),
    ],
)
def test_convert_flat_kv_to_dict(data, want):
    assert Gen({})._convert_flat_kv_to_dict(data) == want


def test_param_decl_map_keeps_the_last_declaration_in_the_first_place():
    first = {"type": "parameter_external", "name": "p", "tag": 1}
    second = {"type": "parameter_inline", "name": "p", "value": 2}
    decls = [first, {"type": "dvar", "name": "q", "var_type": "float"}, param_q := {
        "type": "parameter_external", "name": "q"}, second]
    m = Gen({"declarations": decls})._get_param_decl_map()
    assert list(m) == ["p", "q"] and m["p"] == second and m["q"] == param_q
    assert Gen({})._get_param_decl_map() == {}


def test_flat_key_value_data_becomes_a_mapping():
    gen = stage([set_decl("C"), p_over("demand", set_dim("C"))],
                {"C": ["Rome", "Oslo"], "demand": ["Rome", 5, "Oslo", 7.5]})
    assert gen.data_dict["demand"] == {"Rome": 5, "Oslo": 7.5}
    assert "demand = {'Rome': 5, 'Oslo': 7.5}" in section(gen)


@pytest.mark.parametrize(
    "decls, data, message",
    [
        ([range_decl("R", 1, 3), p_over("cap", named_range("R"))], {"cap": [10, 20, 30, 40]},
         "Parameter 'cap' has 4 items but declared range 'R' expects 3."),
        ([range_decl("R", 1, N("n")), p_over("cap", named_range("R"))],
         {"n": 5, "cap": [1, 2, 3, 4]},
         "Parameter 'cap' has 4 items but declared range 'R' expects 5."),
        ([set_decl("S"), p_over("w", set_dim("S"))], {"S": ["a", "b", "c"], "w": [1, 2]},
         "Parameter 'w' has 2 items but declared set 'S' has 3 elements."),
        ([set_decl("S"), p_over("w", set_dim("S"))],
         {"S": {"elements": ["a", "b"]}, "w": [1, 2, 3]},
         "Parameter 'w' has 3 items but declared set 'S' has 2 elements."),
        ([p_over("dist", set_dim("A"), set_dim("B"))], {"dist": [[1, 2], [3]]},
         "Parameter 'dist' 2-D data must be rectangular (all rows same length)."),
    ],
)
def test_shape_errors(decls, data, message):
    with pytest.raises(SemanticError) as err:
        stage(decls, data)
    assert err.value.message.startswith(message)


def test_shapes_that_pass():
    stage([range_decl("R", 1, N("n")), p_over("cap", named_range("R"))],
          {"n": 5, "cap": [1, 2, 3, 4, 5]})
    stage([p_over("d", set_dim("A"), set_dim("B"))], {"d": [[1, 2], (3, 4)]})
    stage([p_over("d", set_dim("A"), set_dim("B"))], {"d": []})


# ---------------------------------------------------------------------------------------
# Data that would be cut or misread is refused, naming what is wrong
# ---------------------------------------------------------------------------------------

def rng_index(a, b):
    return {"type": "range_index", "start": num(a), "end": num(b)}


@pytest.mark.parametrize(
    "decls, data, fragment",
    [
        # a list over a literal range, or over a range given by range data
        ([p_over("p", rng_index(1, 3))], {"p": [1, 2]}, "Parameter 'p' has 2 entries"),
        ([{"type": "range_declaration_external", "name": "T"}, p_over("p", named_range("T"))],
         {"T": {"type": "range_data", "start": 1, "end": 2}, "p": [1, 2, 3]},
         "Parameter 'p' has 3 items but declared range 'T' expects 2."),
        # rows of 2-D data against the sizes of both dimensions
        ([set_decl("S"), range_decl("R", 1, 3),
          p_over("m", set_dim("S"), {**named_range("R"), "start": num(1), "end": num(3)})],
         {"S": ["a", "b"], "m": [[1, 2], [3, 4]]}, "Parameter 'm' has 2 entries"),
        ([set_decl("S"), p_over("m", set_dim("S"), {**named_range("Q"), "start": num(1),
                                                     "end": num(2)})],
         {"S": ["a"], "m": [[1, 2, 3]]},
         "Parameter 'm' has 3 entries at index position 2 but declared range 'Q' has 2"),
        ([set_decl("S"), p_over("m", set_dim("S"), rng_index(1, 2))],
         {"S": ["a", "b"], "m": [[1, 2], [3, 4], [5, 6]]}, "Parameter 'm' has 3 entries"),
        # mapping rows of the wrong length are no longer dropped
        ([set_decl("S"), p_over("m", set_dim("S"),
                                {**named_range("R"), "start": num(1), "end": num(3)})],
         {"S": ["a", "b"], "m": {"a": [1, 2, 3], "b": [4, 5]}},
         "Parameter 'm' row 'b' has 2 values but declared range 'R' has 3 elements."),
        ([set_decl("S"), set_decl("T"), p_over("m", set_dim("S"), set_dim("T"))],
         {"S": ["a"], "T": ["x", "y"], "m": {"a": [1, 2, 3]}},
         "Parameter 'm' row 'a' has 3 values but declared set 'T' has 2 elements."),
        # a set given as one text
        ([set_decl("S"), p_over("w", set_dim("S"))], {"S": "abc", "w": [1, 2, 3]},
         "Set 'S' data must be a list of elements, not the text 'abc'."),
        ([{"type": "typed_set_external", "name": "S"}], {"S": {"elements": "ab"}},
         "Set 'S' data must be a list of elements"),
        # tuple arrays: more values than fields, or another count than the index set
        ([{"type": "tuple_type", "name": "T", "fields": [{"name": "a"}, {"name": "b"}]},
          {"type": "tuple_array", "name": "arr", "tuple_type": "T", "index_set": "S"}],
         {"S": ["k"], "arr": [["x", 1, 99]]},
         "Parameter 'arr' row 1 has 3 values but tuple type 'T' has 2 fields."),
        ([{"type": "tuple_type", "name": "T", "fields": [{"name": "a"}]},
          {"type": "tuple_array", "name": "arr", "tuple_type": "T", "index_set": "S"}],
         {"S": ["k", "l"], "arr": [["x"]]},
         "Parameter 'arr' has 1 rows but its index set 'S' has 2 elements."),
    ],
)
def test_data_that_does_not_fit_is_refused(decls, data, fragment):
    with pytest.raises(SemanticError) as err:
        stage(decls, data)
    assert err.value.message.startswith(fragment), err.value.message


def test_inline_values_must_match_their_index_set():
    tuple_set = {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "A",
                 "value": [{"elements": [1, 2]}, {"elements": [2, 3]}, {"elements": [3, 1]}]}
    for values in ([5, 6], [5, 6, 7, 8]):
        decl = {"type": "parameter_inline_indexed", "name": "len", "value": values,
                "dimensions": [set_dim("Arcs")]}
        with pytest.raises(SemanticError) as err:
            stage([tuple_set, decl])
        assert err.value.message.startswith(
            f"Parameter 'len' has {len(values)} items but declared set 'Arcs' has 3 elements.")
    decl = {"type": "parameter_inline_indexed", "name": "v", "value": [1, 2],
            "dimensions": [rng_index(1, 3)]}
    with pytest.raises(SemanticError, match="Parameter 'v' has 2 entries"):
        stage([decl])


# ---------------------------------------------------------------------------------------
# Range bounds: the arithmetic the modelling language means, and integers only
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "end, data, expected_len",
    [
        (bop("-", N("n"), num(1)), {"n": 10}, 9),
        (bop("+", bop("/", num(-8), num(2)), num(10)), {}, 6),
        (bop("/", N("n"), num(2)), {"n": 8}, 4),
        ({"type": "uminus", "value": num(-4)}, {}, 4),
        ({"type": "parenthesized_expression", "expression": bop("*", num(2), num(3))}, {}, 6),
        (num("12"), {}, 12),
        (N("n"), {"n": 4.0}, 4),
    ],
)
def test_range_bound_arithmetic(end, data, expected_len):
    decls = [range_decl("R", 1, end), p_over("p", named_range("R"))]
    stage(decls, {**data, "p": [0] * expected_len})
    with pytest.raises(SemanticError, match=f"expects {expected_len}\\."):
        stage(decls, {**data, "p": [0] * (expected_len + 1)})


@pytest.mark.parametrize(
    "end, data, error, text",
    [
        (N("n"), {"n": 2.5}, SemanticError, "Range bounds must be integer-valued"),
        (num(3.9), {}, SemanticError, "Range bounds must be integer-valued"),
        (bop("/", num(7), num(2)), {}, SemanticError, "Range bounds must be integer-valued"),
        (bop("%", num(7), num(2)), {}, Exception, "Unsupported binop in range bound expr: %"),
        (bop("%", N("missing"), num(2)), {}, SemanticError, "Undeclared symbol 'missing'"),
        (bop("/", num(1), num(0)), {}, SemanticError, "Division by zero in the range bound 1 / 0"),
        ({"type": "funcall", "name": "f", "args": []}, {}, Exception,
         "Unsupported range bound expr"),
    ],
)
def test_range_bound_errors(end, data, error, text):
    decls = [range_decl("R", 1, end), p_over("p", named_range("R"))]
    with pytest.raises(error, match=text) as err:
        stage(decls, {**data, "p": [1]})
    if "integer-valued" in text:
        assert "Hint: use integer-valued" in str(err.value)


# ---------------------------------------------------------------------------------------
# Two-dimensional data becomes two-level mappings
# ---------------------------------------------------------------------------------------

SR = [set_decl("S"), p_over("m", set_dim("S"), {**named_range("R"), "start": num(1),
                                                 "end": num(3)})]
TWO_LEVEL = {"a": {1: 1.0, 2: 2.0, 3: 3.0}, "b": {1: 4.0, 2: 5.0, 3: 6.0}}


@pytest.mark.parametrize(
    "m, want",
    [
        ({"a": [1, 2, 3], "b": [4, 5, 6]}, TWO_LEVEL),
        ([[1, 2, 3], [4, 5, 6]], TWO_LEVEL),
        ({"a": {"1": 5, "2": True}}, {"a": {1: 5.0, 2: 1.0}}),
    ],
)
def test_set_by_range(m, want):
    gen = stage(SR, {"S": ["a", "b"], "m": m})
    assert gen.data_dict["m"] == want


def test_set_by_set_keeps_text_keys():
    decls = [set_decl("S"), set_decl("T"), p_over("m", set_dim("S"), set_dim("T"))]
    gen = stage(decls, {"S": ["a", "b"], "T": ["1", "2"], "m": [[1, 2], [3, "4.5"]]})
    assert gen.data_dict["m"] == {"a": {"1": 1.0, "2": 2.0}, "b": {"1": 3.0, "2": 4.5}}
    gen = stage(decls, {"S": ["a"], "T": ["x"], "m": {"a": {"1": 5}}})
    assert gen.data_dict["m"] == {"a": {"1": 5.0}}


SS = [set_decl("S"), set_decl("T"), p_over("m", set_dim("S"), set_dim("T"))]
TEXT_SR = [set_decl("S"), {**p_over("m", set_dim("S"), {**named_range("R"), "start": num(1),
                                                          "end": num(2)}),
                           "value_type": "string"}]
TEXT_SS = [set_decl("S"), set_decl("T"),
           {**p_over("m", set_dim("S"), set_dim("T")), "value_type": "string"}]


@pytest.mark.parametrize(
    "decls, data, want",
    [
        # list rows under their key, and rows given as mappings, over a set of columns
        (SS, {"S": ["a", "b"], "T": ["x", "y"], "m": {"a": [1, 2], "b": {"y": 4}}},
         {"a": {"x": 1.0, "y": 2.0}, "b": {"y": 4.0}}),
        # tuple elements as row keys and as column keys
        (SS, {"S": [["a", 1]], "T": [["x", 2], ["y", 3]], "m": [[5, 6]]},
         {("a", 1): {("x", 2): 5.0, ("y", 3): 6.0}}),
        # a parameter of texts keeps its texts, in every form
        (TEXT_SR, {"S": ["a", "b"], "m": [["p", "q"], ["r", "s"]]},
         {"a": {1: "p", 2: "q"}, "b": {1: "r", 2: "s"}}),
        (TEXT_SS, {"S": ["a"], "T": ["x", "y"], "m": {"a": ["p", "q"]}},
         {"a": {"x": "p", "y": "q"}}),
    ],
    ids=["set-keyed-rows", "tuple-keys", "text-by-range", "text-by-set"],
)
def test_two_dimensional_forms(decls, data, want):
    assert stage(decls, data).data_dict["m"] == want


@pytest.mark.parametrize(
    "set_data, keys",
    [
        (["a", "b"], [("a",), ("b",)]),
        ({"elements": [["x", 1], ["y", 2]]}, [("x", 1), ("y", 2)]),
    ],
)
def test_tuple_set_by_range(set_data, keys):
    decls = [set_decl("P"), range_decl("R", 1, 2), p_over("m", set_dim("P"), named_range("R"))]
    gen = stage(decls, {"P": set_data, "m": [[1, 2], [3, 4]]})
    assert gen.data_dict["m"] == {keys[0]: {1: 1.0, 2: 2.0}, keys[1]: {1: 3.0, 2: 4.0}}


def test_tuple_set_by_range_without_bounds():
    decls = [set_decl("P"), p_over("m", set_dim("P"), named_range("Q"))]
    with pytest.raises(SemanticError, match="Named range 'Q' has no bounds."):
        stage(decls, {"P": ["a"], "m": [[1]]})


# ---------------------------------------------------------------------------------------
# Declaration lines and the data section
# ---------------------------------------------------------------------------------------

def test_declaration_lines():
    decls = [
        {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src"}, {"name": "cap"}]},
        {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc",
         "value": [{"elements": ["a", "b"]}, {"elements": ["b", "c"]}]},
        {"type": "typed_set", "name": "Cities", "value": ["Rome", "Oslo"]},
        {"type": "typed_set_external", "name": "W"},
        {"type": "tuple_array", "name": "Depots", "tuple_type": "Arc", "index_set": "Cities"},
        {"type": "parameter_inline_indexed", "name": "len", "value": [5, 6],
         "dimensions": [set_dim("Arcs")]},
        {"type": "parameter_inline_indexed", "name": "vals", "value": [1.5, 2.5],
         "dimensions": [rng_index(1, 2)]},
        {"type": "set_of_tuples", "name": "Empty", "tuple_type": "Arc", "value": []},
    ]
    gen = stage(decls, {"W": [1.5, 2.0], "Depots": [["a", 1], ["b"]]})
    lines = section(gen)
    head = lines[:lines.index("# Data from .dat file")]
    assert head == [
        "Arcs = [('a', 'b'), ('b', 'c')]",
        "Cities = ['Rome', 'Oslo']",
        "Cities_index = {v: i for i, v in enumerate(Cities)}",
        "W = [1.5, 2.0]",
        "Depots_data = [{'src': 'a', 'cap': 1}, {'src': 'b'}]",
        "Depots = {idx: rec for idx, rec in zip(Cities, Depots_data)}",
        "_p_len = {('a', 'b'): 5, ('b', 'c'): 6}",  # `len` is a builtin the script calls
        "vals = [1.5, 2.5]",
    ]
    d = gen.data_dict
    assert d["Arcs"] == [("a", "b"), ("b", "c")]
    assert d["Cities"] == ["Rome", "Oslo"] and d["W"] == [1.5, 2.0] and d["vals"] == [1.5, 2.5]
    assert d["Depots"] == {"Rome": {"src": "a", "cap": 1}, "Oslo": {"src": "b"}}
    assert "len" not in d and "Empty" not in d
    assert gen.tuple_types == {"Arc": [{"name": "src"}, {"name": "cap"}]}
    ns = {}
    exec("\n".join(lines), ns)
    assert ns["Depots"] == {"Rome": {"src": "a", "cap": 1}, "Oslo": {"src": "b"}}


def test_tuple_array_over_a_set_defined_nowhere_above_still_runs():
    decls = [{"type": "tuple_type", "name": "T", "fields": [{"name": "a"}]},
             {"type": "tuple_array", "name": "arr", "tuple_type": "T", "index_set": "S"},
             set_decl("S")]
    gen = stage(decls, {"arr": [[1], [2]], "S": ["k", "l"]})
    ns = {}
    exec("\n".join(section(gen)), ns)  # S is assigned only in the data section, later
    assert ns["arr"] == {"k": {"a": 1}, "l": {"a": 2}}


def test_data_section_lines():
    decls = [{"type": "tuple_type", "name": "T", "fields": [{"name": "a"}]},
             {"type": "tuple_array", "name": "arr", "tuple_type": "T", "index_set": "S"},
             {"type": "set_of_tuples_external", "name": "P", "tuple_type": "T"}]
    data = {"Cities": ["A", "B"], "cap": [10, 20.5], "n": 3, "w": 2.0, "title": "plant",
            "T": {"type": "range_data", "start": 0, "end": 4}, "arr": [[1]],
            "P": [[1, 2]], "flags": [True, False], "none": None, "cost__map": {(1, 2): 3},
            "big": 1e20, "tiny": 1e-06}
    gen = stage(decls, data)
    lines = section(gen)
    assert lines[lines.index("# Data from .dat file"):] == [
        "# Data from .dat file",
        "Cities = ['A', 'B']",
        "Cities_index = {v: i for i, v in enumerate(Cities)}",
        "cap = [10, 20.5]",
        "n = 3",
        "w = 2.0",
        "title = 'plant'",
        "P = [[1, 2]]",
        "flags = [True, False]",
        "flags_index = {v: i for i, v in enumerate(flags)}",
        "none = None",
        "cost__map = {(1, 2): 3}",
        "big = 1e+20",
        "tiny = 1e-06",
        "",
    ]
    assert section(stage([], {})) == [""]


def test_data_given_to_the_stage_directly_is_checked():
    decls = [set_decl("S"), p_over("w", set_dim("S"))]
    gen = Gen({"declarations": decls}, {"S": ["a", "b"]})
    with pytest.raises(SemanticError) as err:
        gen._generate_data_declarations({"S": ["a", "b"], "w": (1,)})  # a tuple passes phase 2
    assert "Parameter 'w' has 1 items but declared set 'S' has 2 elements." in err.value.message


def test_generate_data_declarations_on_a_foreign_mapping_writes_into_it():
    gen = Gen({"declarations": [set_decl("C"), p_over("d", set_dim("C"))]})
    data = {"C": ["x"], "d": ["x", 1]}
    gen._generate_data_declarations(data)
    assert data["d"] == {"x": 1}


# ---------------------------------------------------------------------------------------
# End to end: normalised two-dimensional data read by the later phases
# ---------------------------------------------------------------------------------------

def test_two_dimensional_data_reaches_the_optimum():
    # min sum_{p,t} cost[p][t] * x[p][t]  s.t.  sum_t x[p][t] >= need[p]
    cost = [[4, 2, 3], [1, 5, 6]]
    need = {"a": 2, "b": 3}
    tree = model(
        [set_decl("P"), range_decl("T", 1, 3), param_indexed("need", set_dim("P")),
         p_over("cost", set_dim("P"), {**named_range("T"), "start": num(1), "end": num(3)}),
         dvar_indexed("x", "float+", set_dim("P"), {**named_range("T"), "start": num(1),
                                                    "end": num(3)})],
        [forall([over("p", "P")],
                con(">=", sum_([over("t", {"type": "named_range", "name": "T"})],
                               idx("x", "p", "t")), idx("need", "p")))],
        sum_([over("p", "P"), over("t", {"type": "named_range", "name": "T"})],
             mul(idx("cost", "p", "t"), idx("x", "p", "t"))),
    )
    gen, result = solve_tree(tree, {"P": ["a", "b"], "need": need, "cost": cost})
    assert gen.data_dict["cost"]["b"] == {1: 1.0, 2: 5.0, 3: 6.0}
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(2 * 2 + 3 * 1)


def test_typed_set_given_as_a_record_keeps_its_elements():
    gen = stage([{"type": "typed_set_external", "name": "S"}], {"S": {"elements": ["a", "b"]}})
    assert gen.data_dict["S"] == ["a", "b"]
    assert section(gen)[:2] == ["S = ['a', 'b']", "S_index = {v: i for i, v in enumerate(S)}"]
