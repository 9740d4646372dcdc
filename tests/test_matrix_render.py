"""Expressions rendered back to text for comment lines, and column-name formatting."""

import pytest

from pemrix import matrix_lowering as ml


def N(v):
    return {"type": "name", "value": v}


def num(v):
    return {"type": "number", "value": v}


def bop(op, a, b):
    return {"type": "binop", "op": op, "left": a, "right": b}


def lit_idx(v):
    return {"type": "number_literal_index", "value": v}


def ref_idx(n):
    return {"type": "name_reference_index", "name": n}


def gen_with_types():
    g = ml.SciPyCSCCodeGenerator({})
    g.tuple_types = {"Arc": [{"name": "src"}, {"name": "cap"}]}
    return g


FIELD_TYPED = {"type": "field_access", "base": {**N("p"), "sem_type": "Arc"}, "field": "cap"}
FIELD_UNTYPED = {"type": "field_access", "base": N("p"), "field": "cap"}
FIELD_UNKNOWN = {"type": "field_access", "base": {**N("p"), "sem_type": "Arc"}, "field": "zz"}

# (expression, text of _traverse_expression) — shared forms first
TRAVERSE = [
    (bop("+", N("a"), N("b")), "(a + b)"),
    (bop("+", N("a"), bop("*", N("b"), N("c"))), "(a + (b * c))"),
    ({"type": "uminus", "value": num(3)}, "-(3)"),
    ({"type": "parenthesized_expression", "expression": bop("+", N("a"), N("b"))}, "((a + b))"),
    ({"type": "conditional", "condition": N("c"), "then": N("x"), "else": N("y")},
     "(x if (c) else y)"),
    ({"type": "indexed_name", "name": "x", "dimensions": [lit_idx(1), lit_idx(2)]}, "x[1, 2]"),
    ({"type": "indexed_name", "name": "x", "dimensions": [ref_idx("i")]}, "x[i]"),
    ({"type": "indexed_name", "name": "x"}, "x[]"),
    (FIELD_TYPED, "p[1]"),
    (FIELD_UNTYPED, "p['cap']"),
    (FIELD_UNKNOWN, "p['zz']"),
    ({"type": "tuple_literal", "elements": [N("a")]}, "(a)"),
    ({"type": "tuple_literal", "elements": []}, "()"),
    ({"type": "string_literal", "value": "abc"}, "'abc'"),
    ({"type": "minl", "args": [N("a"), num(2.5)]}, "min(a, 2.5)"),
    ({"type": "name"}, ""),
    ({"type": "number"}, "None"),
    ({"type": "sum", "iterators": [], "expression": N("x")}, ""),
    ({"type": "boolean_literal", "value": True}, ""),
    ({"type": "funcall", "name": "sqrt", "args": []}, ""),
    (bop("<=", num(1), "raw"), "(1 <= raw)"),
    ({"type": "number_literal_index", "name": "k"}, "k"),
]


@pytest.mark.parametrize("expr, want", TRAVERSE)
def test_traverse_expression(expr, want):
    g = gen_with_types()
    assert g._traverse_expression(expr) == want
    assert g._emit_symbolic_expr(expr) == want


def test_field_access_without_registry():
    assert ml.SciPyCSCCodeGenerator({})._traverse_expression(FIELD_TYPED) == "p['cap']"


# (expression, env, text of _emit_python_expr)
EMIT = [
    ({"type": "indexed_name", "name": "x", "dimensions": [ref_idx("i")]}, {"i": "i"}, "x[i]"),
    ({"type": "indexed_name", "name": "x", "dimensions": [ref_idx("i")]}, {"i": "k"}, "x[k]"),
    ({"type": "indexed_name", "name": "x", "dimensions": [ref_idx("i")]}, None, "x[i]"),
    ({"type": "boolean_literal", "value": True}, None, "True"),
    ({"type": "boolean_literal"}, None, "False"),
    (bop("+", N(None), num(1)), None, "(None + 1)"),
    (FIELD_TYPED, None, "p[1]"),
    ({"type": "maxl", "args": [N("a"), N("b")]}, None, "max(a, b)"),
]


@pytest.mark.parametrize("expr, env, want", EMIT)
def test_emit_python_expr(expr, env, want):
    assert gen_with_types()._emit_python_expr(expr, env) == want


def test_emit_python_expr_differences():
    g = ml.SciPyCSCCodeGenerator({})
    tup = {"type": "tuple_literal", "elements": [N("a"), N("b")]}
    assert g._emit_python_expr(tup) == str(tup)
    summed = {"type": "sum", "iterators": []}
    assert g._emit_python_expr(bop("*", num(2), summed)) == f"(2 * {summed})"
    assert g._emit_python_expr(N(None)) is None
    with pytest.raises(KeyError):
        g._emit_python_expr({"type": "number"})
    with pytest.raises(KeyError):
        g._emit_python_expr({"type": "indexed_name", "name": "x"})
    with pytest.raises(TypeError):
        g._emit_python_expr(N(3))
    with pytest.raises(TypeError):
        g._emit_python_expr(bop("+", 1, 2))
    with pytest.raises(TypeError):
        g._emit_python_expr({"type": "minl", "args": [N(None)]})


@pytest.mark.parametrize("method", ["_traverse_expression", "_emit_symbolic_expr",
                                    "_emit_python_expr"])
@pytest.mark.parametrize("bad", [None, [], type("D", (dict,), {})()])
def test_renderers_take_exactly_a_dict(method, bad):
    with pytest.raises(TypeError, match="expr must be dict"):
        getattr(ml.SciPyCSCCodeGenerator({}), method)(bad)


def test_deep_expression_raises_recursion_error():
    e = num(1)
    for _ in range(5000):
        e = {"type": "uminus", "value": e}
    g = ml.SciPyCSCCodeGenerator({})
    with pytest.raises(RecursionError):
        g._traverse_expression(e)


@pytest.mark.parametrize(
    "base, indices, flag, want",
    [
        ("x", [1, 2], False, "x_1_2"),
        ("x", [1.0, 2.5], False, "x_1_2.5"),
        ("x", [], False, "x_"),
        ("ship", [("New York", 3.0)], False, "ship_New_York_3"),
        ("ship", ["O'Hare"], False, "ship_OHare"),
        ("y", [("a", 1)], True, "y[('a', 1)]"),
        ("y", ["a"], True, "y['a']"),
        ("z", [((1, 2), "b")], False, "z_(1,_2)_b"),
        ("w", [float("inf"), True], False, "w_inf_True"),
        ("w", [1e20], False, "w_100000000000000000000"),
    ],
)
def test_format_varname(base, indices, flag, want):
    assert ml.SciPyCSCCodeGenerator({})._format_varname(base, indices, flag) == want


def test_format_varname_errors():
    g = ml.SciPyCSCCodeGenerator({})
    with pytest.raises(IndexError):
        g._format_varname("y", [], True)
    with pytest.raises(TypeError):
        g._format_varname(3, [1], False)
