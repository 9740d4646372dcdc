"""TupleSetHelper.get_tuple_set: elements from data, from declarations, and from nowhere."""

import copy
import os
import sys
from collections import OrderedDict

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.record_sets import TupleSetHelper

sys.path.insert(0, os.path.dirname(__file__))

from matrix_model_trees import (  # noqa: E402
    compile_tree, con, dvar_indexed, forall, idx, model, num, over, param_indexed, set_decl,
    set_dim, solve_tree, sum_,
)

get = TupleSetHelper.get_tuple_set

NO_DECLS = {"declarations": [], "objective": {}, "constraints": []}


def decl(name, kind="set_of_tuples", **keys):
    return {"type": kind, "name": name, **keys}


@pytest.mark.parametrize(
    "entry,want",
    [
        ([[1, "a"], [2, "b"]], [(1, "a"), (2, "b")]),
        ({"elements": [[1, "a"], [2, "b"]]}, [(1, "a"), (2, "b")]),
        ({"value": [[1, "a"], [2, "b"]]}, [(1, "a"), (2, "b")]),
        ({"elements": [[1]], "value": [[2]]}, [(1,)]),  # elements wins over value
        (["x", "y"], ["x", "y"]),
        ([1, 2.5, True, None], [1, 2.5, True, None]),
        ([{"elements": [1, 2]}, {"a": 1}], [(1, 2), {"a": 1}]),
        ([[1, [2, 3]]], [(1, (2, 3))]),
        ([(1, (2, [3, {"elements": ["z"]}]))], [(1, (2, (3, ("z",))))]),
        ([["ab"], "cd"], [("ab",), "cd"]),  # texts are never split
        ({"elements": ("t", ["u"])}, ["t", ("u",)]),
        ({"elements": "ab"}, ["a", "b"]),  # iterated as the interpreter iterates a text
        ({"elements": {"k1": 0, "k2": 1}}, ["k1", "k2"]),  # a mapping yields its keys
        ([], []),
        ({"elements": []}, []),
    ],
    ids=repr,
)
def test_elements_from_data(entry, want):
    ast = {"declarations": [decl("S", value=[[9, 9]])]}
    got = get("S", ast, {"S": entry})
    assert got == want
    assert [type(x) for x in got] == [type(x) for x in want]


@pytest.mark.parametrize(
    "entry",
    [((1, 2), (3, 4)), {1, 2}, "ab", 3, None, {"other": [1]}, frozenset()],
    ids=repr,
)
def test_unusable_data_entry_falls_back_on_declarations(entry):
    ast = {"declarations": [decl("S", value=[[1, 2]])]}
    assert get("S", ast, {"S": entry}) == [(1, 2)]
    assert get("S", NO_DECLS, {"S": entry}) == []


@pytest.mark.parametrize(
    "decls,want",
    [
        ([decl("S", value=[[1, 2]])], [(1, 2)]),
        ([decl("S", kind="set", value=["a", "b"])], ["a", "b"]),
        ([decl("S", elements=[[1]], value=[[2]])], [(1,)]),
        # a matching declaration that lists nothing lets a later one speak
        ([decl("S"), decl("S", value=[[3, 4]])], [(3, 4)]),
        ([decl("S", value=[[5]]), decl("S", value=[[6]])], [(5,)]),
        # other kinds and other names are never consulted
        ([decl("S", kind="typed_set", value=[1]), decl("S", kind="set_declaration", value=[2])], []),
        ([decl("T", value=[[1]]), {"type": "set_of_tuples", "value": [[2]]}], []),
        ([decl("S", kind="set_of_tuples_external", value=[[1]])], []),
    ],
    ids=repr,
)
def test_elements_from_declarations(decls, want):
    assert get("S", {"declarations": decls}, {}) == want


def test_data_takes_precedence_over_the_model():
    ast = {"declarations": [decl("S", value=[[1, 2]])]}
    assert get("S", ast, {"S": [[7, 8]]}) == [(7, 8)]


def test_unknown_name_gives_a_new_empty_list_each_time():
    a = get("nope", NO_DECLS, {"S": [[1]]})
    b = get("nope", {}, {})
    assert a == b == [] and a is not b


def test_arguments_are_left_unchanged():
    data = {"S": [[1, [2]], {"elements": [3]}]}
    ast = {"declarations": [decl("T", value=[[1, 2]])]}
    before = copy.deepcopy((data, ast))
    get("S", ast, data)
    get("T", ast, data)
    assert (data, ast) == before


def test_name_lookup_uses_python_key_semantics():
    # 1 == 1.0 == True as dict keys, so the numeric set name finds the entry
    assert get(1.0, {}, {1: [[1, 2]]}) == [(1, 2)]
    assert get(True, {"declarations": [decl(1, value=[[3]])]}, {}) == [(3,)]


def test_mappings_of_any_dict_kind_serve():
    data = OrderedDict(S=OrderedDict(elements=[[1, 2]]))
    assert get("S", {}, data) == [(1, 2)]


def test_keywords_and_odd_values_elsewhere_in_the_data():
    # values of other entries are never read, whatever their type
    data = {"S": [[1, "a"]], "other": object(), "big": 2 ** 100}
    assert get(set_name="S", ast={}, data_dict=data) == [(1, "a")]


@pytest.mark.parametrize(
    "args,error",
    [
        (("S", {}, None), TypeError),  # data must support membership tests
        (("S", {}, 3), TypeError),
        (("S", None, {}), AttributeError),  # the tree must offer get
        (("S", [], {}), AttributeError),
        (("S", {"declarations": [["not", "a", "mapping"]]}, {}), AttributeError),
        (("S", {"declarations": None}, {}), TypeError),
        (("S", {}, {"S": {"elements": 5}}), TypeError),  # not iterable
        (("S", {"declarations": [decl("S", value=7)]}, {}), TypeError),
        (([1], {}, {}), TypeError),  # unhashable set name
    ],
    ids=repr,
)
def test_bad_arguments_raise_interpreter_errors(args, error):
    with pytest.raises(error):
        get(*args)


def test_deep_nesting_raises_recursion_error():
    v = [1]
    for _ in range(100_000):
        v = [v]
    with pytest.raises(RecursionError):
        get("S", {}, {"S": v})


@pytest.mark.parametrize(
    "val,want",
    [
        ([1, [2, (3,)]], (1, (2, (3,)))),
        ({"elements": [[1], "x"]}, ((1,), "x")),
        ({"a": [1]}, {"a": [1]}),
        ("text", "text"),
        (5, 5),
        (None, None),
        ((), ()),
    ],
    ids=repr,
)
def test_to_tuple_recursive(val, want):
    assert TupleSetHelper._to_tuple_recursive(val) == want
    assert type(TupleSetHelper._to_tuple_recursive(val)) is type(want)


# ---------------------------------------------------------------- set data read by the back ends

def _set_model():
    """maximize sum(s in S) x[s] subject to forall(s in S) x[s] <= p[s], p positional."""
    decls = [set_decl("S"), param_indexed("p", set_dim("S")),
             dvar_indexed("x", "float+", set_dim("S"))]
    rows = [forall([over("s", "S")], con("<=", idx("x", "s"), idx("p", "s")))]
    return model(decls, rows, sum_([over("s", "S")], idx("x", "s")), sense="maximize")


# Set data given as an element record reads as its elements wherever a back end reads set
# data: the columns over S, the forall and the sum over S, the positions of p's data, and
# the domain check of an index.
@pytest.mark.parametrize("set_data", [["a", "b", "c"], {"elements": ["a", "b", "c"]}],
                         ids=["list", "record"])
def test_set_data_as_element_record_in_both_back_ends(set_data):
    pytest.importorskip("scipy.optimize")
    data = {"S": set_data, "p": [1.5, 2, 4]}
    _, result = solve_tree(_set_model(), data)
    assert result["objective_value"] == pytest.approx(7.5)
    assert result["solution"] == {"x_a": 1.5, "x_b": 2.0, "x_c": 4.0}

    outside = _set_model()
    outside["constraints"] = [con("<=", idx("x", {"type": "string_literal", "value": "z"}),
                                  num(1))]
    with pytest.raises(SemanticError, match=r"z not in \['a', 'b', 'c'\]"):
        compile_tree(outside, data)

    pytest.importorskip("gurobipy")
    from script_support import execute, result_of
    from pemrix.solver_script import GurobiCodeGenerator
    solved = result_of(execute(GurobiCodeGenerator(_set_model(), data).generate_code()))
    assert solved["objective_value"] == pytest.approx(7.5)
    assert solved["solution"] == {"x[a]": 1.5, "x[b]": 2.0, "x[c]": 4.0}
