"""Iterator expansion, range bounds, index-text evaluation and the index helpers of the
sparse back end, on small hand-built model trees and data."""

import copy

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.matrix_lowering import SciPyCSCCodeGenerator
from tests.matrix_model_trees import (
    con,
    dvar_indexed,
    forall,
    idx,
    model,
    mul,
    name,
    num,
    over,
    param,
    range_decl,
    range_dim,
    solve_tree,
    sum_,
)


def gen_for(decls=(), data=None):
    return SciPyCSCCodeGenerator(model(list(decls), []), data)


def rng(a, b):
    wrap = lambda v: num(v) if isinstance(v, (int, float)) else v
    return {"type": "range_specifier", "start": wrap(a), "end": wrap(b)}


def it(var, r):
    return {"iterator": var, "range": r}


def named(kind, n):
    return {"type": kind, "name": n}


def bop(op, a, b):
    return {"type": "binop", "op": op, "left": a, "right": b}


# ---------------------------------------------------------------------------------------
# Static iterator expansion
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "decls, data, iterators, want",
    [
        ([], None, [], ([], [])),
        ([], None, [it("i", rng(1, 3))], (["i"], [[1, 2, 3]])),
        ([], None, [it("i", rng(3, 1))], (["i"], [[]])),
        ([], None, [it("i", rng(2, 2))], (["i"], [[2]])),
        ([], None, [it("i", rng(1.0, 3.0))], (["i"], [[1, 2, 3]])),
        ([], None, [it("i", rng(-1, 1))], (["i"], [[-1, 0, 1]])),
        ([], {"n": 3}, [it("i", rng(1, name("n")))], (["i"], [[1, 2, 3]])),
        ([range_decl("R", 1, 3)], None, [it("i", named("named_set", "R"))], (["i"], [[1, 2, 3]])),
        ([{"type": "typed_set", "name": "S", "value": [4, 5]}], None,
         [it("s", named("named_range", "S"))], (["s"], [[4, 5]])),
        ([{"type": "typed_set", "name": "S", "value": [4, 5]}], {"S": []},
         [it("s", named("named_set", "S"))], (["s"], [[]])),
        ([{"type": "set_declaration", "name": "S", "value": [7]}], {"S": None},
         [it("s", named("named_set", "S"))], (["s"], [[7]])),
        ([{"type": "set_declaration", "name": "S", "value": [7]}], {"S": []},
         [it("s", named("named_set", "S"))], (["s"], [[]])),
        ([{"type": "set_declaration", "name": "S", "value": []}], None,
         [it("s", named("named_set", "S"))], (["s"], [[]])),
        ([{"type": "typed_set_external", "name": "S"}], {"S": []},
         [it("s", named("named_set", "S"))], (["s"], [[]])),
        ([{"type": "typed_set_external", "name": "S"}], {"S": {"elements": ["a", "b"]}},
         [it("s", named("named_set", "S"))], (["s"], [["a", "b"]])),
        ([{"type": "set_of_tuples", "name": "A", "tuple_type": "T"}], {"A": [[1, "x"], [2, "y"]]},
         [it("a", named("named_set", "A"))], (["a"], [[(1, "x"), (2, "y")]])),
        # only the last element needs its list made a tuple: every element is read for it
        ([{"type": "set_of_tuples", "name": "A", "tuple_type": "T"}],
         {"A": [(1, "x"), (2, ("y", [3]))]}, [it("a", named("named_set", "A"))],
         (["a"], [[(1, "x"), (2, ("y", (3,)))]])),
        ([{"type": "range_declaration_external", "name": "R"}],
         {"R": {"type": "range_data", "start": 0, "end": 2}},
         [it("r", named("named_range", "R"))], (["r"], [[0, 1, 2]])),
        ([], None, [it("i", rng(1, 2)), it("i", rng(1, 1))], (["i", "i"], [[1, 2], [1]])),
    ],
)
def test_unroll_iterators(decls, data, iterators, want):
    got = gen_for(decls, data)._unroll_iterators(iterators)
    assert (got[0], [list(d) for d in got[1]]) == want


@pytest.mark.parametrize("bounds", [(1.9, 3), (-1.5, 1), (1, 3.2), (1, float("inf"))])
def test_fractional_range_bounds_are_refused_not_truncated(bounds):
    with pytest.raises(SemanticError, match="Range bounds must be integer-valued: got "):
        gen_for()._unroll_iterators([it("i", rng(*bounds))])


@pytest.mark.parametrize(
    "decls, iterators, message",
    [
        ([], [it("c", named("named_set", "Cities"))], "Not found: range or set 'Cities'"),
        ([{"type": "range_declaration_external", "name": "R"}],
         [it("r", named("named_range", "R"))], "Not found: range or set 'R'"),
        ([], [it("s", named("named_set_dimension", "S"))],
         "Unsupported iterator range type type: named_set_dimension"),
        # a set whose elements come only from the data has none without it
        ([{"type": "typed_set_external", "name": "S"}], [it("s", named("named_set", "S"))],
         "Not found: data of set 'S'"),
        ([{"type": "set_declaration", "name": "S"}], [it("s", named("named_set", "S"))],
         "Not found: data of set 'S'"),
        ([{"type": "set_of_tuples_external", "name": "S", "tuple_type": "T"}],
         [it("s", named("named_set", "S"))], "Not found: data of set 'S'"),
        # a bound naming nothing known is an error, never the number 1
        ([], [it("i", rng(1, name("n")))], "Unsupported name in index bound type: n"),
        # a loop variable of an outer iteration is unknown to the static expansion
        ([], [it("i", rng(1, 3)), it("j", rng(name("i"), 3))],
         "Unsupported name in index bound type: i"),
    ],
)
def test_unroll_iterators_errors(decls, iterators, message):
    with pytest.raises(SemanticError) as e:
        gen_for(decls)._unroll_iterators(iterators)
    assert message in str(e.value)
    if "data of set" in message:  # the dependent expansion reads sets the same way
        with pytest.raises(SemanticError, match=message):
            gen_for(decls)._iterate_iterators_dynamic(iterators, {})


def test_unroll_iterators_argument_type():
    with pytest.raises(TypeError, match="iterators"):
        gen_for()._unroll_iterators((it("i", rng(1, 2)),))


# ---------------------------------------------------------------------------------------
# Range bounds
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "decls, data, expr, env, want",
    [
        ([], {"i": 9}, name("i"), {"i": 3}, 3),
        ([], {"n": 3.0}, name("n"), {}, 3),
        # the text of an integer is that integer, as in a bound outside any loop
        ([], {"n": "5"}, name("n"), {}, 5),
        ([], None, bop("/", num(-8), num(2)), {}, -4),
        ([], None, bop("/", name("k"), num(2)), {"k": 8}, 4),
        ([], None, num(True), {}, 1),
        ([], None, num(2.0), {}, 2),
        ([], None, {"type": "uminus", "value": name("k")}, {"k": 2}, -2),
        ([], None, {"type": "minl", "args": [num(3), name("k")]}, {"k": 2}, 2),
        # outside any loop, and under no data: data, arithmetic, brackets and minl/maxl
        ([], {"n": 12}, name("n"), {}, 12),
        ([], {"n": 2}, bop("+", name("n"), num(1)), {}, 3),
        ([], None, {"type": "uminus", "value": num(4)}, {}, -4),
        ([], None, {"type": "parenthesized_expression", "expression": num(4)}, {}, 4),
        ([], None, {"type": "maxl", "args": [num(3), num(7), num(5)]}, {}, 7),
    ],
)
def test_eval_bound_dynamic(decls, data, expr, env, want):
    assert gen_for(decls, data)._eval_bound_dynamic(expr, env) == want


@pytest.mark.parametrize(
    "data, expr, error, fragment",
    [
        ({"n": "five"}, name("n"), SemanticError, "name in index bound type: n"),
        # a range is no number: its name says nothing of where a loop ends
        ({"R": {"type": "range_data", "start": 1, "end": 10}}, name("R"), SemanticError,
         "name in index bound type: R"),
        (None, {"type": "number"}, SemanticError,
         "number literal in index bound type: <class 'NoneType'>"),
        (None, bop("/", num(7), num(0)), ZeroDivisionError, "division"),
        (None, num("x"), SemanticError, "number literal in index bound type: <class 'str'>"),
        (None, {"type": "binop", "op": "+", "right": num(1)}, SemanticError,
         "expr in index bound type: <class 'NoneType'>"),
        (None, bop("%", num(7), num(2)), SemanticError, "index bound binop: %"),
        # a bound is never truncated or floored
        ({"n": 2.9}, name("n"), SemanticError, "Range bounds must be integer-valued: got 2.9"),
        (None, num(2.9), SemanticError, "Range bounds must be integer-valued: got 2.9"),
        (None, bop("/", num(-7), num(2)), SemanticError, "integer-valued: got -3.5"),
        (None, num(float("inf")), SemanticError, "integer-valued: got inf"),
        # every value read is a whole number, not only the result
        (None, bop("*", num(2), num(2.5)), SemanticError, "integer-valued: got 2.5"),
        (None, name("n"), SemanticError, "Unsupported name in index bound type: n"),
        (None, {"type": "minl"}, SemanticError, "Unsupported expr in index bound type: minl"),
        (None, {"type": "funcall"}, SemanticError,
         "Unsupported expr in index bound type: funcall"),
    ],
)
def test_eval_bound_dynamic_errors(data, expr, error, fragment):
    with pytest.raises(error, match=fragment):
        gen_for((), data)._eval_bound_dynamic(expr, {})


# ---------------------------------------------------------------------------------------
# Dependent iterator expansion
# ---------------------------------------------------------------------------------------

def test_triangular_expansion_in_nested_loop_order():
    got = gen_for()._iterate_iterators_dynamic(
        [it("i", rng(1, 3)), it("j", rng(name("i"), 3))], {})
    assert [t for _, t in got] == [(1, 1), (1, 2), (1, 3), (2, 2), (2, 3), (3, 3)]
    assert all(env == {"i": t[0], "j": t[1]} for env, t in got)


def test_bounds_see_the_outer_environment_which_stays_unchanged():
    outer = {"k": 2}
    got = gen_for()._iterate_iterators_dynamic([it("j", rng(1, name("k")))], outer)
    assert got == [({"k": 2, "j": 1}, (1,)), ({"k": 2, "j": 2}, (2,))]
    got[0][0]["j"] = 99
    assert outer == {"k": 2} and got[1][0] == {"k": 2, "j": 2}


def test_shadowed_outer_value_is_seen_by_every_later_domain():
    # outer n = 2; a in 1..2, then n in 1..n: the inner range uses the outer n for every
    # value of a, also after the first pass bound n itself
    outer = {"n": 2}
    got = gen_for()._iterate_iterators_dynamic(
        [it("a", rng(1, 2)), it("n", rng(1, name("n")))], outer)
    assert [t for _, t in got] == [(1, 1), (1, 2), (2, 1), (2, 2)]
    assert outer == {"n": 2}


@pytest.mark.parametrize(
    "decls, data, iterators, want",
    [
        ([], None, [], [()]),
        ([], None, [it("i", rng(3, 1)), it("j", rng(1, 2))], []),
        ([], None, [it("i", rng(1, 2)), it("j", rng(name("i"), 1))], [(1, 1)]),
        ([], {"S": [3, 1, 2]}, [it("s", named("named_set", "S"))], [(3,), (1,), (2,)]),
        ([], {"S": {"elements": [5, 7]}}, [it("s", named("named_set", "S"))], [(5,), (7,)]),
        ([{"type": "typed_set", "name": "S", "value": [8, 9]}], None,
         [it("s", named("named_set_dimension", "S"))], [(8,), (9,)]),
        ([{"type": "typed_set", "name": "S"}], None, [it("s", named("named_set", "S"))], []),
        ([{"type": "set_declaration", "name": "S", "value": [4]}], None,
         [it("s", named("named_set", "S"))], [(4,)]),
        ([range_decl("R", 1, 2)], None, [it("r", named("named_range", "R"))], [(1,), (2,)]),
        ([range_decl("R", 1, 2)], None, [it("r", named("named_set", "R"))], [(1,), (2,)]),
        ([{"type": "range_declaration_external", "name": "R"}],
         {"R": {"type": "range_data", "start": 3, "end": 4}},
         [it("r", named("named_range", "R"))], [(3,), (4,)]),
        ([{"type": "set_of_tuples_external", "name": "A", "tuple_type": "T"}],
         {"A": [[1, "x"]]}, [it("a", named("named_set", "A"))], [((1, "x"),)]),
        ([{"type": "set_of_tuples_external", "name": "A", "tuple_type": "T"}],
         {"A": [(1, "x"), [2, "y"]]}, [it("a", named("named_set", "A"))],
         [((1, "x"),), ((2, "y"),)]),
    ],
)
def test_iterate_iterators_dynamic_domains(decls, data, iterators, want):
    got = gen_for(decls, data)._iterate_iterators_dynamic(iterators, {})
    assert [t for _, t in got] == want


@pytest.mark.parametrize(
    "iterators, error, fragment",
    [
        ([it("r", named("named_range", "Nowhere"))], SemanticError,
         "Not found: range or set 'Nowhere'"),
        ([it("s", named("named_set", "Nowhere"))], SemanticError,
         "Not found: range or set 'Nowhere'"),
        ([{"iterator": "z"}], SemanticError, "iterator range type type: None"),
        ([it("i", rng(1, name("n")))], SemanticError, "name in index bound type: n"),
        ([it("i", {"type": "range_specifier", "start": num(1)})], TypeError, "expr"),
    ],
)
def test_iterate_iterators_dynamic_errors(iterators, error, fragment):
    with pytest.raises(error, match=fragment):
        gen_for()._iterate_iterators_dynamic(iterators, {})


def test_iterate_iterators_dynamic_argument_types():
    g = gen_for()
    with pytest.raises(TypeError, match="iterators"):
        g._iterate_iterators_dynamic(None, {})
    with pytest.raises(TypeError, match="outer_env"):
        g._iterate_iterators_dynamic([], None)


# ---------------------------------------------------------------------------------------
# Index texts
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "text, env, data, want",
    [
        (3, {}, None, 3),
        ((1, 2), {}, None, (1, 2)),
        (None, {}, None, None),
        ("7", {}, None, 7),
        (" 7", {}, None, 7),
        ("2.0", {}, None, 2.0),
        ("'a'", {}, None, "a"),
        ('"a b"', {}, None, "a b"),
        ("(1, 'x')", {}, None, (1, "x")),
        ("[1, 2]", {}, None, [1, 2]),
        ("-3", {}, None, -3),
        ("True", {}, None, True),
        ("1+2", {}, None, 3),
        ("i+1", {"i": 2}, None, 3),
        ("-7//2", {}, None, -4),
        ("i+1.0", {"i": 2}, None, 3),
        ("i", {"i": 4.0}, None, 4),
        ("i", {"i": 2.5}, None, 2.5),
        ("i*2", {"i": 2.5}, None, 5),
        ("i+0.5", {"i": 2}, None, 2.5),
        ("k", {}, {"k": 5}, 5),
        ("(i, j)", {"i": 1, "j": 2}, None, (1, 2)),
        ("i, j", {"i": 1, "j": 2}, None, (1, 2)),
        ("i - 2*j", {"i": 1, "j": 2}, None, -3),
        ("(i)", {"i": 1}, None, 1),
        ("007", {}, None, 7),
        ("1_000", {}, None, 1000),
        # what cannot be evaluated stays the text itself
        ("(i, 'x')", {"i": 1}, None, "(i, 'x')"),
        ("i", {"i": "a"}, None, "i"),
        ("+i", {"i": 1}, None, "+i"),
        (" i+1", {"i": 1}, None, " i+1"),
        ("7//0", {}, None, "7//0"),
        ("i/2", {"i": 4}, None, "i/2"),
        ("f(1)", {}, None, "f(1)"),
        ("i**2", {"i": 3}, None, "i**2"),
        ("i.x", {"i": 3}, None, "i.x"),
        ("a", {}, None, "a"),
        ("not i", {"i": 1}, None, "not i"),
        ("((((((((((((((((((((1))))))))))))))))))))", {}, None, 1),
        ("-(((1)))", {}, None, -1),
    ],
)
def test_eval_index(text, env, data, want):
    got = gen_for((), data)._eval_index(text, env)
    assert got == want and type(got) is type(want)


@pytest.mark.parametrize("text", ["(" * 5000 + "1" + ")" * 5000, "-" * 5000 + "1",
                                  "[" * 5000 + "]" * 5000], ids=["parens", "minus", "lists"])
def test_eval_index_deep_nesting_stays_text(text):
    assert gen_for()._eval_index(text, {}) == text


def test_eval_index_env_type():
    with pytest.raises(TypeError, match="env"):
        gen_for()._eval_index("1", None)


# ---------------------------------------------------------------------------------------
# Index normalisation and shape tests
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "value, want",
    [
        ([1, [2, 3], (4, [5])], (1, (2, 3), (4, (5,)))),
        ([], ()),
        ((), ()),
        ("ab", "ab"),
        ({"k": [1]}, {"k": [1]}),
        (None, None),
    ],
)
def test_normalize_index(value, want):
    assert SciPyCSCCodeGenerator.normalize_index(value) == want


def test_index_shape_tests_and_varname_normalisation():
    g = gen_for()
    lst = [1, 2]
    assert g._normalize_index_for_varname(lst) is lst
    num_idx = {"type": "number_literal_index", "value": 3}
    field_idx = {"type": "field_access_index", "base": name("a"), "field": "f"}
    for dim, is_num, is_field in [
        (num_idx, True, False),
        (field_idx, False, True),
        ({"value": 3}, False, False),
        ("number_literal_index", False, False),
        (None, False, False),
    ]:
        assert g._is_number_literal_index(dim) is is_num
        assert g._is_field_access_index(dim) is is_field


# ---------------------------------------------------------------------------------------
# Index extraction and the sum-term filter
# ---------------------------------------------------------------------------------------

def test_extractors():
    g = gen_for([], {"k": 7, "P": 1})
    env = {"i": 3, "a": "bound"}
    assert g._extract_normal_index({"type": "string_literal", "value": "a"}, env) == "bound"
    assert g._extract_normal_index({"type": "name_reference_index", "name": "k"}, {}) == 7
    assert g._extract_normal_index({"type": "number_literal_index", "value": 3}, {}) == 3
    tup = {"type": "tuple_literal", "elements": ["a", {"name": "i"}, {"name": "q"}]}
    assert g._extract_tuple_index(tup, env) == ("a", 3, "q")


@pytest.mark.parametrize(
    "base_value, sem_type, want",
    [
        (("x", 5), "Cap", 5),
        (("x", 5), "Unregistered", "x"),
        ((), "Unregistered", None),
        ({"cap": 4}, "Cap", 4),
        ({"n": 4}, "Cap", None),
        (3, "Cap", None),
    ],
)
def test_extract_field_access_index(base_value, sem_type, want):
    g = gen_for()
    g._handle_tuple_type_declaration(
        {"type": "tuple_type", "name": "Cap", "fields": [{"name": "n"}, {"name": "cap"}]})
    dim = {"type": "field_access_index", "base": {"type": "name", "value": "r",
                                                   "sem_type": sem_type}, "field": "cap"}
    assert g._extract_field_access_index(dim, {"r": base_value}) == want


@pytest.mark.parametrize(
    "decl, want",
    [
        (dvar_indexed("x", "float", {"type": "named_set_dimension", "name": "A"}), True),
        (dvar_indexed("x", "float", {"type": "named_set_dimension", "name": "A"},
                      {"type": "named_set_dimension", "name": "A"}), False),
        (dvar_indexed("x", "float", range_dim(1, 2)), False),
        (dvar_indexed("x", "float", {"type": "named_set_dimension", "name": "Nope"}), False),
        (dvar_indexed("x", "float", {"type": "named_set_dimension", "name": "P"}), False),
        (None, False),
    ],
)
def test_is_tuple_indexed(decl, want):
    g = gen_for([{"type": "set_of_tuples", "name": "A", "tuple_type": "T"},
                 {"type": "set_declaration", "name": "P"}])
    assert g._is_tuple_indexed(decl) is want


def test_should_include_sum_term():
    g = gen_for([], {"lim": 2})
    body = {"type": "sum"}
    env2, ok = g._should_include_sum_term(["i", "a"], (1, [2, 3]), {"a"}, {"o": 0}, None, body)
    assert ok is True and env2 == {"o": 0, "i": 1, "a": (2, 3)}
    keep = {"type": "binop", "op": "<=", "left": name("i"), "right": name("lim"),
            "sem_type": "boolean"}
    assert g._should_include_sum_term(["i"], (2,), set(), {}, keep, body)[1] is True
    assert g._should_include_sum_term(["i"], (3,), set(), {}, keep, body)[1] is False
    # a filter that fails to evaluate is an error, never a pass
    broken = {"type": "binop", "op": "<=", "left": name("i"), "right": name("nothing"),
              "sem_type": "boolean"}
    with pytest.raises(SemanticError):
        g._should_include_sum_term(["i"], (1,), set(), {}, broken, body)


# ---------------------------------------------------------------------------------------
# Evaluator entry points
# ---------------------------------------------------------------------------------------

def test_evaluator_is_created_once_on_first_use():
    g = gen_for()
    with pytest.raises(AttributeError):
        g._expr_evaluator
    with pytest.raises(TypeError, match="env"):
        g._eval_index_expr({"type": "number_literal_index", "value": 1}, None)
    with pytest.raises(AttributeError):
        g._expr_evaluator
    _, value = g._eval_index_expr({"type": "number_literal_index", "value": 2}, {})
    assert value == 2
    ev = g._expr_evaluator
    assert ev.parent is g
    assert g._eval_expr(num(3)) == ({}, 3.0) == g._eval_expr(num(3), {})
    assert g._expr_evaluator is ev


# ---------------------------------------------------------------------------------------
# Whole models: ranges that depend on loop variables, solved
# ---------------------------------------------------------------------------------------

def test_solve_forall_with_dependent_inner_sum():
    # param n = 3; dvar float+ x[1..3]; minimize sum(j in 1..3) x[j];
    # forall(i in 1..n) sum(j in i..n) x[j] >= i;   -> x3 >= 3 forces the optimum 3
    ast = model(
        [param("n"), dvar_indexed("x", "float+", range_dim(1, 3))],
        [forall([over("i", rng(1, name("n")))],
                con(">=", sum_([over("j", rng(name("i"), name("n")))], idx("x", "j")), name("i")))],
        objective=sum_([over("j", rng(1, 3))], idx("x", "j")),
    )
    _, res = solve_tree(ast, {"n": 3})
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(3.0)


def test_solve_triangular_sum_in_one_iterator_list():
    # dvar float+ x[1..3] <= 1 each; maximize sum(i in 1..3, j in 1..i) x[j]
    # = 3*x1 + 2*x2 + x3  -> 6 at x = 1
    ast = model(
        [dvar_indexed("x", "float+", range_dim(1, 3))],
        [forall([over("i", rng(1, 3))], con("<=", idx("x", "i"), num(1)))],
        objective=sum_([over("i", rng(1, 3)), over("j", rng(1, name("i")))], idx("x", "j")),
        sense="maximize",
    )
    _, res = solve_tree(ast)
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(6.0)


def test_missing_range_bound_name_is_an_error():
    # forall(i in 1..n) x[i] >= 1 with no value for n: not a one-element range
    ast = model(
        [dvar_indexed("x", "float+", range_dim(1, 3))],
        [forall([over("i", rng(1, name("n")))], con(">=", idx("x", "i"), num(1)))],
        objective=sum_([over("j", rng(1, 3))], idx("x", "j")),
    )
    with pytest.raises(SemanticError, match="n"):
        solve_tree(ast)


def solve_text(mod, dat=None):
    from pemrix._back_ends import SCIPY
    from pemrix._script_runner import run_script
    from pemrix.opl_parser import parse_data, parse_model

    ast = parse_model(mod)
    data = parse_data(dat) if dat else None
    return run_script(SciPyCSCCodeGenerator(ast, data).generate_code(), SCIPY)


@pytest.mark.parametrize(
    "mod, optimum",
    [
        # 4 x1 + 3 x2 + 2 x3 + x4 with every x <= 1
        ("""int n = 4; dvar float+ x[1..n];
            maximize sum(i in 1..n, j in 1..i) x[j];
            subject to { forall(i in 1..n) x[i] <= 1; }""", 10.0),
        # x[j] >= 1 only for j >= i = 2, 3: the inner range depends on the forall's i
        ("""int n = 3; dvar float+ x[1..n];
            minimize sum(j in 1..n) x[j];
            subject to { forall(i in 2..n) forall(j in i..n) x[j] >= 1; }""", 2.0),
        ("""int n = 3; dvar float+ x[1..n];
            minimize sum(j in 1..n) x[j];
            subject to { forall(i in 1..n) sum(j in i..n) x[j] >= i; }""", 3.0),
    ],
    ids=["triangular-objective", "nested-forall", "forall-sum"],
)
def test_solve_dependent_ranges(mod, optimum):
    res = solve_text(mod)
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(optimum)
