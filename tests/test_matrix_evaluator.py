"""The sparse back end's compile-time expression evaluator: expressions on small hand-built
trees with data, evaluated to (coefficient map, constant), and the errors it must raise."""

import pytest

from tests.matrix_model_trees import (
    add,
    bop,
    cmp,
    con,
    dvar,
    dvar_indexed,
    idx,
    model,
    mul,
    name,
    num,
    over,
    param,
    param_indexed,
    paren,
    range_dim,
    rng,
    set_decl,
    set_dim,
    solve_tree,
    sum_,
)

from pemrix.fault_notes import NestingError, NotSupportedError, SemanticError
from pemrix.matrix_lowering import ExpressionEvaluator, SciPyCSCCodeGenerator

# x, y scalar; z[1..3]; b boolean; p[1..3] = 10, 20, 30; n = 4; S = {a, b, c}; q[S] keyed;
# r[S] and u[T] with positional data, T = {20, 30}.
DECLS = [
    dvar("x", "float"),
    dvar("y", "float"),
    dvar_indexed("z", "float+", range_dim(1, 3)),
    dvar("b", "boolean"),
    param_indexed("p", range_dim(1, 3)),
    param("n"),
    set_decl("S"),
    param_indexed("q", set_dim("S")),
    param_indexed("r", set_dim("S")),
    set_decl("T"),
    param_indexed("u", set_dim("T")),
]
DATA = {"p": [10, 20, 30], "n": 4, "S": ["a", "b", "c"], "q": {"a": 1, "b": 2, "c": 3},
        "r": [5, 6, 7], "T": [20, 30], "u": [1, 2]}


def make(symbolic=False, decls=None, data=None, objective=None):
    gen = SciPyCSCCodeGenerator(
        model(list(DECLS if decls is None else decls), [], objective),
        dict(DATA if data is None else data),
    )
    gen._build_variables()
    if symbolic:
        gen._allow_symbolic_bool = True
    return gen, ExpressionEvaluator(gen)


@pytest.fixture
def ev():
    return make()[1]


@pytest.fixture
def sym():
    return make(symbolic=True)[1]


def s(v):
    return {"type": "string_literal", "value": v}


def lit(v):
    return {"type": "number_literal_index", "value": v}


def boolean(v):
    return {"type": "boolean_literal", "value": v}


def not_(v):
    return {"type": "not", "value": v}


def and_(a, b):
    return {"type": "and", "left": a, "right": b}


def or_(a, b):
    return {"type": "or", "left": a, "right": b}


def implies(a, b):
    return {"type": "implies", "left": a, "right": b}


def neg(v):
    return {"type": "uminus", "value": v}


def cond(c, t, e):
    return {"type": "conditional", "condition": c, "then": t, "else": e}


def tup(*elems):
    return {"type": "tuple_literal", "elements": list(elems)}


def minl(*args):
    return {"type": "minl", "args": list(args)}


def maxl(*args):
    return {"type": "maxl", "args": list(args)}


def fld(base, field):
    return {"type": "field_access", "base": base, "field": field}


def same(got, want):
    """Exact comparison including the order of columns and the type of the constant."""
    assert list(got[0].items()) == list(want[0].items())
    assert type(got[1]) is type(want[1]) and got[1] == want[1], got


# ---- ground values, numbers and data --------------------------------------------------------

GROUND = [
    ("int number becomes float", num(3), ({}, 3.0)),
    ("float number", num(2.5), ({}, 2.5)),
    ("index literal stays int", lit(3), ({}, 3)),
    ("string literal", s("a"), ({}, "a")),
    ("boolean true", boolean(True), ({}, 1.0)),
    ("boolean missing value", {"type": "boolean_literal"}, ({}, 0.0)),
    ("parentheses", paren(num(4)), ({}, 4.0)),
    ("int sum is float", bop("+", num(2), num(3)), ({}, 5.0)),
    ("subtraction", bop("-", num(2), num(3.5)), ({}, -1.5)),
    ("product", mul(num(2), num(3)), ({}, 6.0)),
    # Python's quotient, as the gurobipy script computes it: not 3 * (1 / 5), which is
    # 0.6000000000000001
    ("division of constants", bop("/", num(3), num(5)), ({}, 3 / 5)),
    ("negation of zero", neg(num(0)), ({}, -0.0)),
    ("scalar parameter", name("n"), ({}, 4.0)),
    ("indexed parameter", idx("p", 2), ({}, 20.0)),
    ("parameter over a set", idx("q", s("b")), ({}, 2.0)),
    ("positional data over a set", idx("r", s("b")), ({}, 6.0)),
    ("integer set element is no position", idx("u", lit(20)), ({}, 1.0)),
    ("conditional true", cond(cmp(">", num(2), num(1)), num(7), num(8)), ({}, 7.0)),
    ("conditional false", cond(cmp(">", num(1), num(2)), num(7), num(8)), ({}, 8.0)),
    ("conditional else missing", {"type": "conditional", "condition": num(1), "then": num(5)},
     ({}, 5.0)),
    ("not true", not_(boolean(True)), ({}, 0.0)),
    ("not zero", not_(num(0)), ({}, 1.0)),
    ("and", and_(num(2), num(0)), ({}, 0.0)),
    ("or", or_(num(2), num(0)), ({}, 1.0)),
    # a left side that settles the result leaves the right one unread, as in Python
    ("or settled by its left side", or_(num(1), name("missing")), ({}, 1.0)),
    ("and settled by its left side", and_(num(0), bop("/", num(1), num(0))), ({}, 0.0)),
    ("implies false antecedent", implies(num(0), num(0)), ({}, 1.0)),
    ("implies true antecedent", implies(num(1), num(0)), ({}, 0.0)),
    ("less", cmp("<", num(3), num(4)), ({}, 1.0)),
    ("greater equal", cmp(">=", num(5), num(5)), ({}, 1.0)),
    ("int and float differ not", cmp("!=", num(2), num(2.0)), ({}, 0.0)),
    ("equality no tolerance", cmp("==", add(num(0.1), num(0.2)), num(0.3)), ({}, 0.0)),
    ("texts differ", cmp("!=", s("a"), s("b")), ({}, 1.0)),
    ("texts equal", cmp("==", s("a"), s("a")), ({}, 1.0)),
    # Texts are ordered as strings and records compared field by field in every phase, as
    # the gurobipy script compares them in Python.
    ("order of texts", cmp("<", s("a"), s("b")), ({}, 1.0)),
    ("order of texts by characters", cmp(">=", s("B"), s("a")), ({}, 0.0)),
    ("records equal across int and float", cmp("==", tup(1, 2), tup(1.0, 2.0)), ({}, 1.0)),
    ("records differ not across int and float", cmp("!=", tup(1, 2), tup(1.0, 2.0)), ({}, 0.0)),
    ("records differ", cmp("!=", tup(1, "a"), tup(1, "b")), ({}, 1.0)),
    ("record and number differ", cmp("!=", tup(1), num(1)), ({}, 1.0)),
    ("ground relation node", con("<=", num(2), num(3)), ({}, 1.0)),
    ("ground equality node", con("==", s("a"), s("a")), ({}, 1.0)),
    ("minl", minl(num(3), num(1.5), num(2)), ({}, 1.5)),
    ("square root", {"type": "funcall", "name": "sqrt", "args": [num(16)]}, ({}, 4.0)),
    ("maxl bool", maxl(boolean(True), num(0)), ({}, 1.0)),
    ("tuple literal", tup(num(1), s("a")), ({}, (1.0, "a"))),
    ("nested tuple", tup(num(1), tup(num(2), num(3))), ({}, (1.0, (2.0, 3.0)))),
    ("tuple keeps boolean and plain values", tup(boolean(True), 1, "a"), ({}, (True, 1, "a"))),
    ("tuple index literal", tup(lit(3)), ({}, (3,))),
]


@pytest.mark.parametrize("expr,want", [c[1:] for c in GROUND], ids=[c[0] for c in GROUND])
def test_ground_values(ev, expr, want):
    same(ev.eval(expr), want)


# ---- decision variables -----------------------------------------------------------------

LINEAR = [
    ("variable", name("x"), ({"x": 1.0}, 0.0)),
    ("indexed variable", idx("z", 2), ({"z_2": 1.0}, 0.0)),
    ("x + 2*y", add(name("x"), mul(num(2), name("y"))), ({"x": 1.0, "y": 2.0}, 0.0)),
    ("3 - x", bop("-", num(3), name("x")), ({"x": -1.0}, 3.0)),
    ("x - x keeps the column", bop("-", name("x"), name("x")), ({"x": 0.0}, 0.0)),
    ("0 * x keeps the column", mul(num(0), name("x")), ({"x": 0.0}, 0.0)),
    ("x * 3", mul(name("x"), num(3)), ({"x": 3.0}, 0.0)),
    ("merge order", add(add(name("x"), mul(num(2), name("y"))), add(idx("z", 1), name("x"))),
     ({"x": 2.0, "y": 2.0, "z_1": 1.0}, 0.0)),
    ("-(2 + x)", neg(paren(add(num(2), name("x")))), ({"x": -1.0}, -2.0)),
    ("x / 2", bop("/", name("x"), num(2)), ({"x": 0.5}, 0.0)),
    ("(2x + 4) / 4", bop("/", add(mul(num(2), name("x")), num(4)), num(4)), ({"x": 0.5}, 1.0)),
    ("p[i] * z[i] with data", mul(idx("p", 3), idx("z", 3)), ({"z_3": 30.0}, 0.0)),
    ("sum of z", sum_([over("i", rng(1, 3))], idx("z", "i")),
     ({"z_1": 1.0, "z_2": 1.0, "z_3": 1.0}, 0.0)),
    ("weighted sum", sum_([over("i", rng(1, 3))], mul(idx("p", "i"), idx("z", "i"))),
     ({"z_1": 10.0, "z_2": 20.0, "z_3": 30.0}, 0.0)),
    ("filtered sum", sum_([over("i", rng(1, 3))], idx("z", "i"), cmp("!=", name("i"), num(2))),
     ({"z_1": 1.0, "z_3": 1.0}, 0.0)),
    ("sum over a set with keyed data", sum_([over("s", "S")], idx("q", "s")), ({}, 6.0)),
    ("set filter by text equality", sum_([over("s", "S")], idx("q", "s"),
                                         cmp("==", name("s"), s("b"))), ({}, 2.0)),
    ("nested sums", sum_([over("i", rng(1, 2))], sum_([over("j", rng(1, 2))],
                                                      idx("z", bop("-", bop("+", name("i"), name("j")), lit(1))))),
     ({"z_1": 1.0, "z_2": 2.0, "z_3": 1.0}, 0.0)),
    ("empty domain", sum_([over("i", rng(3, 1))], name("undefined")), ({}, 0.0)),
    ("cancelling terms stay", sum_([over("i", rng(1, 2))],
                                   mul(bop("-", mul(num(2), name("i")), num(3)), name("x"))),
     ({"x": 0.0}, 0.0)),
    ("sum constants", sum_([over("i", rng(1, 2))], add(idx("p", "i"), num(0.5))), ({}, 31.0)),
    ("conditional branch with a variable", cond(num(1), name("x"), num(0)), ({"x": 1.0}, 0.0)),
]


@pytest.mark.parametrize("expr,want", [c[1:] for c in LINEAR], ids=[c[0] for c in LINEAR])
def test_linear_values(ev, expr, want):
    same(ev.eval(expr), want)


def test_loop_variable_shadows_and_env_is_untouched(ev):
    env = {"i": 7}
    same(ev.eval(sum_([over("i", rng(1, 2))], name("i")), env), ({}, 3.0))
    assert env == {"i": 7}
    same(ev.eval(name("i"), env), ({}, 7.0))
    same(ev.eval(idx("z", "i"), {"i": 1}), ({"z_1": 1.0}, 0.0))


# ---- errors ------------------------------------------------------------------------------

ERRORS = [
    ("variable times variable", mul(name("x"), name("y")), SemanticError, "variable * variable"),
    ("division by a variable", bop("/", num(1), name("x")), SemanticError, "division by variable"),
    ("division by zero", bop("/", name("x"), num(0)), SemanticError, "Division by zero"),
    ("division by minus zero", bop("/", num(1), num(-0.0)), SemanticError, "Division by zero"),
    ("non-numeric divisor of a variable", bop("/", name("x"), s("a")), SemanticError,
     "non-numeric divisor"),
    ("unknown operator", bop("mod", num(1), num(2)), SemanticError,
     "Unsupported operator in binop: mod"),
    ("comparison of a variable", cmp("<=", name("x"), num(3)), SemanticError,
     "Non-ground boolean comparison outside constraint build context"),
    ("equality of a variable", cmp("==", name("x"), num(3)), SemanticError,
     "Non-ground boolean == outside constraint build context"),
    ("relation node of a variable", con("<=", name("x"), num(3)), SemanticError,
     "Non-ground boolean comparison outside constraint build context"),
    ("not of a variable", not_(name("b")), SemanticError,
     "Non-ground boolean NOT outside constraint build context"),
    ("and of variables", and_(name("b"), name("b")), SemanticError,
     "Non-ground boolean AND outside constraint build context"),
    ("or with a raising right side", or_(num(0), name("missing")), SemanticError,
     "'missing'"),
    ("conditional on a variable", cond(name("x"), num(1), num(2)), NotSupportedError,
     "Condition 'x' over decision variables cannot be decided at compile time. Hint:"),
    ("minl of a variable", minl(name("x")), SemanticError, "Non-ground argument in minl()"),
    ("maxl without arguments", {"type": "maxl"}, SemanticError,
     "maxl() requires at least one argument"),
    # values that Python cannot combine, in the text both back ends give
    ("text plus a number", bop("+", s("a"), num(1)), SemanticError,
     "Type mismatch in arithmetic: unsupported operand type(s) for +: 'str' and 'int' in '\"a\" + 1'"),
    ("negated text", neg(s("a")), SemanticError,
     "Type mismatch in arithmetic: bad operand type for unary -: 'str' in '-\"a\"'"),
    ("minl of a text and a number", minl(s("2"), num(5)), SemanticError,
     "Type mismatch in comparison: '<' not supported between instances of 'int' and 'str'"),
    ("unknown name", name("missing"), SemanticError, "not found"),
    ("parameter index out of data", idx("p", 9), SemanticError, "p"),
    ("square root of a variable", {"type": "funcall", "name": "sqrt", "args": [name("x")]},
     NotSupportedError,
     "Square root of 'x' over decision variables is not supported by the SciPy code generator."),
    ("square root of a negative number", {"type": "funcall", "name": "sqrt", "args": [num(-4)]},
     SemanticError, "Square root of a negative number in 'sqrt(-4)' (-4 is -4). Hint:"),
    ("unknown function", {"type": "funcall", "name": "abs", "args": [num(16)]},
     NotSupportedError, "abs(16) is not supported by the SciPy code generator. Hint:"),
    ("unsupported aggregate", {"type": "max_agg", "iterators": [over("i", rng(1, 3))],
                               "expression": idx("p", "i")},
     NotSupportedError, "max(i in 1..3) p[i] is not supported by the SciPy code generator."),
    ("node without type", {"value": 1}, SemanticError, "missing or non-string 'type'"),
    ("number without value", {"type": "number"}, KeyError, "value"),
    ("implies without left", {"type": "implies", "right": num(1)}, KeyError, "left"),
    ("tuple of a variable", tup(name("x")), SemanticError, "decision variables"),
    ("number holding None", {"type": "number", "value": None}, SemanticError,
     "ExpressionEvaluator.eval: handler for type 'number' returned non-tuple result: ({}, None)"),
    ("number holding a list", {"type": "number", "value": [1, 2]}, SemanticError,
     "returned non-tuple result: ({}, [1, 2])"),
]


@pytest.mark.parametrize("expr,exc,text", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_errors(ev, expr, exc, text):
    with pytest.raises(exc) as info:
        ev.eval(expr)
    assert text in str(info.value)


# ---- mends: errors are not turned into zero or into "true" --------------------------------


def test_failing_summand_fails_the_sum(ev):
    # p has data for 1..3 only: the term for i = 4 is an error, not a zero.
    with pytest.raises(SemanticError):
        ev.eval(sum_([over("i", rng(1, 4))], mul(idx("p", "i"), name("x"))))


def test_failing_filter_fails_the_sum(ev):
    with pytest.raises(SemanticError):
        ev.eval(sum_([over("i", rng(1, 3))], idx("z", "i"), cmp(">", name("missing"), num(0))))


@pytest.mark.parametrize("symbolic", [False, True])
def test_filter_on_a_variable_is_refused(symbolic):
    # A bare variable would reject every term, a comparison of it would admit every term.
    ev = make(symbolic=symbolic)[1]
    for where in (name("x"), cmp(">=", name("x"), num(1))):
        with pytest.raises(SemanticError):
            ev.eval(sum_([over("i", rng(1, 3))], idx("z", "i"), where))


# ---- mends: decision variables are never dropped -------------------------------------------

DROPPED = [
    ("product with a set element", mul(name("x"), name("s")), "nonlinear term"),
    ("product of variables next to text", mul(add(name("x"), name("s")), name("y")),
     "variable * variable"),
    ("division of a variable by a text", bop("/", name("x"), name("s")), "non-numeric divisor"),
    ("division by a variable next to text", bop("/", name("s"), name("x")), "division by variable"),
    ("field of a variable", fld(name("x"), "cap"), "decision variables"),
]


@pytest.mark.parametrize("expr,text", [c[1:] for c in DROPPED], ids=[c[0] for c in DROPPED])
@pytest.mark.parametrize("symbolic", [False, True])
def test_variables_are_not_dropped(expr, text, symbolic):
    ev = make(symbolic=symbolic)[1]
    with pytest.raises(SemanticError) as info:
        ev.eval(expr, {"s": "a"})
    assert text in str(info.value)


def test_text_constant_keeps_columns(ev):
    same(ev.eval(add(name("x"), name("s")), {"s": "a"}), ({"x": 1.0}, "(0.0) + (a)"))
    same(ev.eval(bop("/", add(name("x"), name("s")), num(2)), {"s": "a"}),
         ({"x": 0.5}, "((0.0) + (a)) / (2.0)"))


SYMBOLIC = [
    ("comparison of a variable", cmp("<=", name("x"), num(3)), "(0.0) <= (3.0)"),
    ("equality of a variable stays symbolic", cmp("==", name("x"), num(0)), "(0.0) == (0.0)"),
    ("relation node", con(">=", name("x"), num(1)), "(0.0) >= (1.0)"),
    ("not", not_(name("b")), "!(0.0)"),
    ("and", and_(name("b"), name("b")), "(0.0) && (0.0)"),
    ("implies", implies(cmp(">=", name("x"), num(1)), name("b")), "(!((0.0) >= (1.0))) || (0.0)"),
    ("boolean disequality of comparisons",
     cmp("!=", cmp("<=", name("x"), num(1)), cmp(">=", name("y"), num(2))),
     "((0.0) <= (1.0)) != ((0.0) >= (2.0))"),
    ("equality of a symbolic comparison is not folded",
     cmp("==", paren(cmp("<=", name("x"), num(3))), num(1)), "((0.0) <= (3.0)) == (1.0)"),
]


@pytest.mark.parametrize("expr,text", [c[1:] for c in SYMBOLIC], ids=[c[0] for c in SYMBOLIC])
def test_symbolic_boolean_mode(sym, expr, text):
    same(sym.eval(expr), ({}, text))


def test_symbolic_comparison_is_no_condition(sym):
    # over a variable, in the text both back ends give; over records compared by order, which
    # the evaluator leaves undecided, in its own
    with pytest.raises(NotSupportedError,
                       match="^Semantic Error: Condition 'x <= 3' over decision variables"):
        sym.eval(cond(cmp("<=", name("x"), num(3)), num(1), num(2)))
    with pytest.raises(SemanticError, match="^Semantic Error: Type mismatch in comparison: "
                       "'<' not supported between instances of 'int' and 'str' in '<1> < <\"a\">'"):
        sym.eval(cond(cmp("<", tup(num(1)), tup(s("a"))), num(1), num(2)))


def test_ground_values_decide_in_symbolic_mode(sym):
    same(sym.eval(cmp("==", s("a"), s("a"))), ({}, 1.0))
    same(sym.eval(and_(num(1), cmp("<", num(1), num(2)))), ({}, 1.0))


def test_boolean_disequality_registers_no_column():
    gen, ev = make()
    before = dict(gen.var_indices)
    same(ev.eval(cmp("!=", boolean(True), boolean(False))), ({}, 1.0))
    same(ev.eval(cmp("!=", cmp("<", num(1), num(2)), cmp("<", num(2), num(3)))), ({}, 0.0))
    with pytest.raises(SemanticError):
        ev.eval(cmp("!=", cmp("<=", name("x"), num(1)), boolean(True)))
    assert dict(gen.var_indices) == before


# ---- indices ------------------------------------------------------------------------------

INDEX = [
    ("integral float literal", lit(3.0), {}, 3),
    ("non-integral literal", lit(2.5), {}, 2.5),
    ("bound float name", {"type": "name_reference_index", "name": "i"}, {"i": 2.0}, 2),
    ("numeric text name", {"type": "name_reference_index", "name": "i"}, {"i": "5"}, 5),
    ("text name", {"type": "name_reference_index", "name": "i"}, {"i": "a"}, "a"),
    ("data name", {"type": "name_reference_index", "name": "n"}, {}, 4),
    ("unbound name", {"type": "name_reference_index", "name": "k"}, {}, "k"),
    ("name node", name("i"), {"i": 3}, 3),
    ("string literal stays text", s("7"), {}, "7"),
    ("index arithmetic", bop("+", name("i"), lit(1)), {"i": 2}, 3),
    ("index product", bop("*", name("i"), name("j")), {"i": 2, "j": 3}, 6),
    ("bool counts as int", bop("-", name("i"), lit(1)), {"i": True}, 0),
    # index arithmetic is the middle end's, as in the other back end's script: an element of
    # a set of floats plus 1 is the float it is, and a quotient with a whole value an int
    ("float operand", bop("+", lit(1.5), lit(1)), {}, 2.5),
    ("whole quotient", bop("/", lit(4), lit(2)), {}, 2),
    ("square root", {"type": "funcall", "name": "sqrt", "args": [lit(9)]}, {}, 3),
    # a name that nothing knows stands for itself, in arithmetic too
    ("unknown name in arithmetic", bop("+", name("k"), lit(1)), {}, "(k + 1)"),
    ("negated unknown name", neg(name("k")), {}, "-(k)"),
    ("negation", neg(lit(3)), {}, -3),
    ("tuple index", tup(name("i"), s("x")), {"i": 1}, (1, "x")),
    ("tuple of arithmetic", tup(bop("+", name("i"), lit(1)), lit(2.0)), {"i": 1}, (2, 2)),
    ("number node", num(4.0), {}, 4),
    ("indexed name falls back on its name", idx("k", 1), {}, "k"),
    ("minl index", minl(num(3), num(2)), {}, 2),
]


@pytest.mark.parametrize("node,env,want", [c[1:] for c in INDEX], ids=[c[0] for c in INDEX])
def test_index_expressions(ev, node, env, want):
    coefs, val = ev._eval_index_expr(node, env)
    assert coefs == {} and type(val) is type(want) and val == want


@pytest.mark.parametrize("text,want", [
    ("12 ", 12), ("+5", 5), ("-3", -3), ("1_0", 10), ("3.0", "3.0"), ("", ""), ("a1", "a1"),
])
def test_text_index_values(ev, text, want):
    _, val = ev._eval_index_expr({"type": "name_reference_index", "name": "i"}, {"i": text})
    assert type(val) is type(want) and val == want


@pytest.mark.parametrize("node, env, text", [
    (bop("+", name("i"), lit(1)), {"i": "a"},
     "Type mismatch in arithmetic: unsupported operand type(s) for +: 'str' and 'int' in "
     "'i + 1'"),
    (neg(name("i")), {"i": "a"},
     "Type mismatch in arithmetic: bad operand type for unary -: 'str' in '-i'"),
    (bop("-", name("i"), bop("/", lit(1), lit(0))), {"i": 1},
     "Division by zero in '1 / 0'"),
], ids=["text plus a number", "negated text", "division by zero"])
def test_index_faults_are_the_middle_ends(ev, node, env, text):
    with pytest.raises(SemanticError) as info:
        ev._eval_index_expr(node, env)
    assert str(info.value).startswith(f"Semantic Error: {text}"), str(info.value)


def test_index_errors(ev):
    with pytest.raises(SemanticError, match="Unsupported index expr type: None"):
        ev._eval_index_expr({}, {})
    with pytest.raises(TypeError, match="env must be dict, not NoneType"):
        ev._eval_index_expr(lit(1), None)


# ---- records ------------------------------------------------------------------------------

TUPLE_DECLS = [
    {"type": "tuple_type", "name": "Arc", "fields": [{"name": "id"}, {"name": "city"},
                                                     {"name": "cap"}]},
    {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
    dvar_indexed("f", "float+", set_dim("Arcs")),
    {"type": "parameter_external_indexed", "name": "w", "dimensions": [set_dim("Arcs")]},
]
TUPLE_DATA = {"Arcs": [(1, "a", 5), (2, "b", 7)], "w": {(1, "a", 5): 3, (2, "b", 7): 4}}


def test_field_access_and_tuple_indexed_references():
    gen, ev = make(decls=TUPLE_DECLS, data=TUPLE_DATA)
    t = name("t", sem_type="Arc")
    same(ev.eval(fld(t, "cap"), {"t": (1, "a", 5)}), ({}, 5.0))
    same(ev.eval(fld(t, "city"), {"t": (1, "a", 5)}), ({}, "a"))
    # No registered type: the field stays symbolic text.
    same(ev.eval(fld(name("t"), "cap"), {"t": (1, "a", 5)}), ({}, "t['cap']"))
    same(ev.eval(fld(name("t"), "cap"), {"t": {"cap": 9}}), ({}, 9.0))
    assert "f[(1, 'a', 5)]" in gen.var_indices
    # sum(t in Arcs) w[t] * f[t] + t.cap
    total = sum_([over("t", "Arcs")],
                 add(mul(idx("w", "t"), idx("f", "t")), fld(t, "cap")))
    same(ev.eval(total), ({"f[(1, 'a', 5)]": 3.0, "f[(2, 'b', 7)]": 4.0}, 12.0))
    # a record that is no element of Arcs: named with the set's elements, as the other back
    # end names it
    with pytest.raises(SemanticError, match=r"Index \[\(9, 'z', 0\)\] of 'w' is out of declared "
                       r"domain \(\(9, 'z', 0\) not in \[\(1, 'a', 5\), \(2, 'b', 7\)\]\)"):
        ev._handle_tuple_indexed(idx("w", "t"), [(9, "z", 0)])


def test_tuple_fields_by_the_iterator_set():
    objective = sum_([{"iterator": "t", "range": {"type": "named_range", "name": "Arcs"}}], num(0))
    _, ev = make(decls=TUPLE_DECLS, data=TUPLE_DATA, objective=objective)
    assert ev._find_tuple_type_for_iterator("t") == "Arc"
    assert ev._find_tuple_type_for_iterator("u") is None
    # t runs over Arcs: the field's position comes from Arc.
    assert ev._resolve_tuple_field_access_by_index(name("t"), "cap", (1, "a", 5)) == ({}, 5)
    with pytest.raises(SemanticError, match="Not found: tuple field 'zzz in tuple type Arc for value t'"):
        ev._resolve_tuple_field_access_by_index(name("t"), "zzz", (1, "a", 5))
    # u is bound by no sum: a registered type of the record's length decides.
    assert ev._resolve_tuple_field_access_by_index(name("u"), "city", (2, "b", 7)) == ({}, "b")
    with pytest.raises(SemanticError, match="Not found: tuple field 'city in tuple types for value u'"):
        ev._resolve_tuple_field_access_by_index(name("u"), "city", (2, "b"))


def test_mapping_constant_only_under_field_access():
    _, ev = make()
    with pytest.raises(SemanticError, match="returned tuple with dict value"):
        ev.eval(name("r"), {"r": {"cap": 1}})
    # Under a field access a mapping passes eval, but a sum cannot add it (nor skip it as 0).
    with pytest.raises(SemanticError, match="Type mismatch in arithmetic: unsupported operand "
                       "type\\(s\\) for \\+: 'int' and 'dict' in 'sum\\(i in 1..2\\) r'"):
        ev.eval(fld(sum_([over("i", rng(1, 2))], name("r")), "cap"), {"r": {"cap": 1}})


# ---- entry, handler lookup and declared types ----------------------------------------------


def test_handler_lookup_and_parent():
    gen, ev = make()
    assert ev.parent is gen
    gen._eval_expr(num(1))
    assert gen._expr_evaluator.parent is gen
    assert ev._get_handler("number")(num(2), {}) == ({}, 2)
    assert ev._get_handler("string_literal") is None
    assert ev._get_handler("index_expr").__name__ == "_eval_index_expr"
    assert ev._rewrite_implies(implies(num(1), num(0))) == {
        "type": "or", "left": {"type": "not", "value": num(1)}, "right": num(0)}
    assert ev._handle_literal_fallback("conditional", cond(num(1), num(2), num(3)), {}) == ({}, 2.0)
    assert ev._handle_literal_fallback("number_literal_index", lit(3), {}) == ({}, 3)
    with pytest.raises(NotImplementedError, match="Expression type 'unaryop' is not supported"):
        ev._handle_literal_fallback("aux_var", {"type": "unaryop"}, {})
    assert ExpressionEvaluator._extract_index_value(({}, 5.0)) == 5.0
    for passthrough in (7, (1, 2, 3), ("a", 1), ({},)):
        assert ExpressionEvaluator._extract_index_value(passthrough) == passthrough


@pytest.mark.parametrize("call,text", [
    (lambda ev: ev._eval_number(num(1), None), "env must be dict, not NoneType"),
    (lambda ev: ev.eval([1]), "expr must be dict, not list"),
    (lambda ev: ev._handle_binop_add(num(1), None, {}), "right must be dict, not NoneType"),
    (lambda ev: ev._handle_binop_cmp(num(1), num(2), 3, {}), "op must be str, not int"),
    (lambda ev: ev._handle_tuple_indexed(idx("w", 1), (1,)), "indices must be list, not tuple"),
    (lambda ev: ev._get_handler(None), "t must be str, not NoneType"),
])
def test_declared_types(ev, call, text):
    with pytest.raises(TypeError, match=text):
        call(ev)


def test_env_none_is_empty(ev):
    same(ev.eval(num(1), None), ({}, 1.0))
    same(ev.eval({"type": "constraint", "op": "<", "left": num(1), "right": num(2)}), ({}, 1.0))


def test_deep_nesting_raises_nesting_error(ev):
    # The 500 levels a model may nest evaluate; much deeper trees are refused.
    node = num(1)
    for _ in range(500):
        node = implies(node, num(0))
    assert ev.eval(node) == ({}, 1.0)
    for _ in range(3000):
        node = implies(node, num(0))
    with pytest.raises(NestingError):
        ev.eval(node)
    deep = num(1)
    for _ in range(5000):
        deep = paren(deep)
    with pytest.raises(RecursionError, match="deeper than 500 levels"):
        ev.eval(deep)


def test_long_sum_merges_every_term(ev):
    n = 20000
    gen, ev = make(decls=[dvar_indexed("v", "float+", range_dim(1, n))])
    coefs, const = ev.eval(sum_([over("i", rng(1, n))], mul(num(2), idx("v", "i"))))
    assert len(coefs) == n and all(c == 2.0 for c in coefs.values()) and const == 0.0


# ---- the evaluated model solves to its known optimum -------------------------------------


def test_evaluated_model_solves_to_its_optimum():
    # maximize sum(i in 1..3) p[i]/10 * z[i]
    # s.t.     sum(i in 1..3 : i != 2) z[i] <= 4
    #          forall(i in 1..3) z[i] <= (i == 3 ? 1 : 5)
    # p = 10, 20, 30: z2 = 5, z3 = 1, z1 = 3, optimum 3 + 10 + 3 = 16.
    from tests.matrix_model_trees import forall

    i = name("i")
    objective = sum_([over("i", rng(1, 3))],
                     mul(bop("/", idx("p", "i"), num(10)), idx("z", "i")))
    constraints = [
        con("<=", sum_([over("i", rng(1, 3))], idx("z", "i"), cmp("!=", i, num(2))), num(4)),
        forall([over("i", rng(1, 3))],
               con("<=", idx("z", "i"), cond(cmp("==", i, num(3)), num(1), num(5)))),
    ]
    ast = model([dvar_indexed("z", "float+", range_dim(1, 3)), param_indexed("p", range_dim(1, 3))],
                constraints, objective, sense="maximize")
    _, res = solve_tree(ast, {"p": [10, 20, 30]})
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(16.0)
