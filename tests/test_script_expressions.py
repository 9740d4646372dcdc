"""Expression texts of the script back end: literals, operators, connectives, conditionals,
calls, indexed names and tuple fields, and the tests of what an expression involves.

Texts become code in the generated script, so the table cases check them exactly; the
refusals are the texts that could only fail when the script runs."""

import math

import pytest

from pemrix.fault_notes import NotSupportedError, SemanticError
from pemrix.solver_script import GurobiCodeGenerator
from tests.script_support import binop, execute, name, num, parse, tree

REFUSED = " is not supported by the Gurobi code generator. Hint: "


def node(type_, **keys):
    return {"type": type_, **keys}


def idx(n):
    return node("name_reference_index", name=n)


def indexed(base, *dims):
    return node("indexed_name", name=base, dimensions=list(dims))


def paren(e):
    return node("parenthesized_expression", expression=e)


def text(gen, expr, iters=None, symbolic=False):
    return gen._traverse_expression(expr, {} if iters is None else iters, symbolic)


# A generator over declarations of every kind the emitters tell apart, with its
# declarations pass run, as the objective and the constraints see it.
MODEL = """
int n = 3;
range R = 0..n;
{string} S = {"a", "b"};
tuple Arc { int i; int j; float c; }
{Arc} A = {<1, 2, 3.5>, <2, 3, 1.5>};
float p[R] = [5, 1, 2, 3];
float q[S] = [7, 8];
float m[1..2][S] = [[1, 2], [3, 4]];
dvar int+ x[R];
dvar boolean b[S];
dvar float y[A];
dvar float z;
minimize z;
"""


@pytest.fixture(scope="module")
def gen():
    g = GurobiCodeGenerator(*parse(MODEL))
    g.generate_code()
    return g


# ---- literals and operators ----

@pytest.mark.parametrize("value, want", [
    (3, "3"), (-2, "-2"), (2.0, "2.0"), (0.1, "0.1"), (1e-05, "1e-05"), (1e16, "1e+16"),
    (-0.0, "-0.0"), (math.inf, "float('inf')"), (-math.inf, "float('-inf')")])
def test_numbers_keep_their_value_and_are_written_as_python_does(gen, value, want):
    assert text(gen, num(value)) == value
    # Inside an operation the number is written in its shortest round-trip form.
    assert text(gen, binop("+", name("z"), num(value))) == f"(z + {want})"


@pytest.mark.parametrize("value, want", [
    ("abc", "'abc'"), ("", "''"), ("it's", '"it\'s"'), ("a'b\"c", "'a\\'b\"c'"),
    ('say "hi"', "'say \"hi\"'"), ("a\\b", "'a\\\\b'"), ("l\nt\t", "'l\\nt\\t'"),
    ("\u00e9", "'\u00e9'"), ("\u00a0", "'\\xa0'"), ("\u2028", "'\\u2028'"), ("\x7f", "'\\x7f'"),
    (None, "None")])
def test_string_literals_are_written_as_repr(gen, value, want):
    assert gen._expr_string_literal(node("string_literal", value=value), {}, False) == want
    assert want == repr(value)


def test_boolean_literals_are_numbers(gen):
    for value, want in [(True, 1), (False, 0), (None, 0), (5, 1), ("", 0)]:
        assert text(gen, node("boolean_literal", value=value)) == want
    with pytest.raises(KeyError):
        text(gen, node("boolean_literal"))


@pytest.mark.parametrize("expr, want", [
    (node("uminus", value=num(5)), "-(5)"),
    (node("uminus", value=node("uminus", value=name("z"))), "-(-(z))"),
    (node("uminus", value=paren(name("z"))), "-((z))"),
    (paren(paren(num(2.5))), "((2.5))"),
    # a ground factor scales the variables and the constant apart, so the constant is never
    # rounded to a double before it is scaled
    (binop("*", num(2), binop("-", name("z"), num(1))), "((2 * z) + (2 * -(1)))"),
    (binop("/", name("z"), name("n")), "(z / n)"),
    # Data conditions: the script evaluates them itself.
    (node("and", left=binop("<", name("n"), num(3)), right=node("not", value=name("n"))),
     "(((n < 3)) and ((not (n))))"),
    # an operand that is no truth value is asked for its truth: `or` would answer n itself
    (node("or", left=node("boolean_literal", value=False), right=name("n")),
     "((0) or (bool(n)))"),
    (node("not", value=node("not", value=name("n"))), "(not ((not (n))))"),
])
def test_operator_texts(gen, expr, want):
    assert text(gen, expr) == want


@pytest.mark.parametrize("condition, want", [
    (binop(">", name("n"), num(2)), "(z if (n > 2) else 0)"),
    (paren(binop(">", name("n"), num(2))), "(z if ((n > 2)) else 0)"),
    (node("boolean_literal", value=True), "(z if (1) else 0)"),
    (node("and", left=name("n"), right=name("n")), "(z if ((bool(n)) and (bool(n))) else 0)"),
])
def test_conditional_is_one_bracketed_operand(gen, condition, want):
    cond = node("conditional", condition=condition, then=name("z"), **{"else": num(0)})
    assert text(gen, cond) == want
    # It binds as one operand: a + (t if c else e), not (a + t) if c else e.
    assert text(gen, binop("+", num(1), cond)) == f"(1 + {want})"


def test_conditional_in_arithmetic_evaluates_as_the_model_says():
    # 10 + (n > 2 ? 5 : 1) with n = 3 is 15; unbracketed it would read (10 + 5) if ... = 15,
    # so take the branch where the difference shows: n = 1 gives 11, not 1.
    model = """int n = 1; dvar float+ x; minimize x + 10 + (n > 2 ? 5 : 1);
               subject to { x >= 0; }"""
    result = execute(GurobiCodeGenerator(*parse(model)).generate_code())
    assert result["results_container"]["gurobi_output"]["objective_value"] == 11


@pytest.mark.parametrize("expr, what", [
    (binop(">=", name("z"), num(1)), "Comparison used as a value 'z >= 1' over decision variables"),
    (binop("!=", indexed("x", idx("n")), num(1)), "Comparison used as a value"),
    (node("and", left=name("n"), right=binop(">", name("z"), num(0))), "Logical expression"),
    (node("not", value=indexed("b", node("string_literal", value="a"))), "Logical expression"),
    (node("funcall", name="sqrt", args=[name("z")]), "Square root of 'z'"),
    (node("minl"), "Minimum of no values"),
    (indexed("p", node("name", value="z")), "Index 'p[z]' over decision variables"),
])
def test_text_the_script_could_only_fail_on_is_refused(gen, expr, what):
    with pytest.raises(NotImplementedError) as exc:
        text(gen, expr)
    assert what in str(exc.value) and REFUSED in str(exc.value)


@pytest.mark.parametrize("expr, error, message", [
    (node("conditional", condition=binop(">", name("z"), num(0)), then=num(1),
          **{"else": num(0)}), NotSupportedError,
     "Condition 'z > 0' over decision variables cannot be decided at compile time. Hint: "),
    (node("minl", args=[num(1), name("z")]), SemanticError, "Non-ground argument in minl()"),
    (node("maxl", args=[name("z")]), SemanticError, "Non-ground argument in maxl()"),
])
def test_choices_over_decision_variables_are_refused_as_the_sparse_back_end_does(
        gen, expr, error, message):
    with pytest.raises(error) as exc:
        text(gen, expr)
    assert str(exc.value).startswith("Semantic Error: " + message), str(exc.value)


def test_operators_come_from_a_fixed_set(gen):
    for op in ["**", "and", "); import os; (", "div"]:
        with pytest.raises(NotImplementedError) as exc:
            text(gen, binop(op, num(1), num(2)))
        assert f"Operator '{op}'" in str(exc.value)


def test_comparisons_inside_arithmetic_go_to_reification(gen):
    class Flags(GurobiCodeGenerator):
        def _reify_scoped_comparison(self, comp_node, current_iterators):
            return f"flag{comp_node['type'][0]}"

    g = Flags(*parse(MODEL))
    g.generate_code()
    e = binop("+", paren(paren(binop(">=", name("z"), num(1)))), binop("<", name("z"), num(2)))
    assert text(g, e) == "(flagp + flagb)"
    # Not in symbolic text, nor as an operand of a comparison.
    assert text(g, binop("+", binop("<", name("i"), num(2)), num(1)), {"i": "i"}, True) \
        == "((_p_i < 2) + 1)"


# ---- calls ----

@pytest.mark.parametrize("expr, want", [
    (node("funcall", name="sqrt", args=[num(2)]), "math.sqrt(2)"),
    (node("funcall", name="sqrt", args=[node("maxl", args=[num(1), name("n")])]),
     "math.sqrt(max(1, n))"),
    (node("minl", args=[num(1), num(2.5)]), "min(1, 2.5)"),
    # Python's min and max of one number fail: one argument is the argument itself.
    (node("maxl", args=[node("minl", args=[name("n")])]), "((n))"),
    (node("maxl", args=[node("minl", args=[name("n"), num(1)]), num(0)]), "max(min(n, 1), 0)"),
])
def test_call_texts(gen, expr, want):
    assert text(gen, expr) == want


@pytest.mark.parametrize("call", [
    node("funcall", name="abs", args=[num(2)]), node("funcall", name="SQRT", args=[num(2)]),
    node("funcall", name="sqrt", args=[]), node("funcall", name="sqrt"),
    node("funcall", name="sqrt", args=[num(1), num(2)]), node("funcall", args=[num(1)])])
def test_other_calls_are_refused(gen, call):
    with pytest.raises(NotImplementedError) as exc:
        text(gen, call)
    assert "Function call '" in str(exc.value) and REFUSED in str(exc.value)


# ---- indexed names ----

@pytest.mark.parametrize("expr, want", [
    # decision variables, keyed by their index values
    (indexed("x", idx("i")), "x[_p_i]"),
    (indexed("x", binop("+", idx("i"), node("number_literal_index", value=1))), "x[(_p_i + 1)]"),
    (indexed("b", node("string_literal", value="it's")), "b[\"it's\"]"),
    # a variable over one tuple set: by a loop variable, or by a tuple
    (indexed("y", idx("t")), "y[t]"),
    (indexed("y", node("tuple_literal", elements=[1, 2, 3.5])),
     "(y[(1, 2, 3.5)] if isinstance(y, dict) else y[((1) - 1)][((2) - 1)][((3.5) - 1)])"),
    # a parameter over 0..n: the list position is i - 0
    (indexed("p", idx("i")), "(p[_p_i] if isinstance(p, dict) else p[((_p_i) - 0)])"),
    (indexed("q", idx("s")), "(q[s] if isinstance(q, dict) else q[S_index[s]])"),
    (indexed("m", idx("k"), idx("s")),
     "(m[(k, s)] if isinstance(m, dict) and ((k, s)) in m else (m[k][S_index[s]] if "
     "isinstance(m, dict) and k in m and isinstance(m[k], (list,tuple)) else "
     "m[((k) - 1)][S_index[s]]))"),
    # p[<k, s>] is p[k, s]
    (indexed("m", node("tuple_literal", elements=[idx("k"), idx("s")])),
     "(m[(k, s)] if isinstance(m, dict) and ((k, s)) in m else (m[k][S_index[s]] if "
     "isinstance(m, dict) and k in m and isinstance(m[k], (list,tuple)) else "
     "m[((k) - 1)][S_index[s]]))"),
    # nested subscripts in full
    (indexed("x", indexed("p", idx("i"))),
     "x[(p[_p_i] if isinstance(p, dict) else p[((_p_i) - 0)])]"),
])
def test_indexed_name_texts(gen, expr, want):
    iters = {"i": "i", "s": "s", "t": "t", "k": "k"}
    assert text(gen, expr, iters) == want


def test_list_held_data_is_read_at_its_declared_start():
    # Parameters the script may hold as lists are read from their declared start, so that
    # p[i] over 0..3 is p's first entry at i = 0, not its last.
    model = """
    float p[0..3] = [10, 11, 12, 13];
    float w[2..4] = [20, 21, 22];
    dvar float+ v[0..3];
    maximize v[0] + v[1] + v[2] + v[3];
    subject to { forall(i in 0..3) v[i] <= p[i]; forall(i in 2..3) v[i] <= w[i]; }
    """
    g = GurobiCodeGenerator(*parse(model))
    code = g.generate_code()
    assert text(g, indexed("p", idx("i")), {"i": "i"}).endswith("p[((_p_i) - 0)])")
    assert text(g, indexed("w", idx("i")), {"i": "i"}).endswith("w[((_p_i) - 2)])")
    result = execute(code)["results_container"]["gurobi_output"]
    assert result["objective_value"] == 10 + 11 + 12 + 13


def test_tuple_literal_elements_and_their_errors(gen):
    assert text(gen, indexed("y", node("tuple_literal", elements=[
        node("boolean_literal", value=True), "s"]))) == \
        "(y[(True, 's')] if isinstance(y, dict) else y[((1) - 1)][(('s') - 1)])"
    assert text(gen, indexed("y", node("tuple_literal"))) == \
        "(y[()] if isinstance(y, dict) else y)"
    for bad in [node("min_agg", args=[]), {"type": "widget"}, {"value": 4}]:
        with pytest.raises(ValueError, match="^Semantic Error: Unsupported index expr type: "):
            text(gen, indexed("x", bad))
    with pytest.raises(NotImplementedError, match="needs a tuple or a loop variable"):
        text(gen, indexed("y", node("number_literal_index", value=1)))


def test_undeclared_or_missing_indexed_names_are_refused():
    g = GurobiCodeGenerator(*parse("float c[1..2] = ...; dvar float z; minimize z;",
                                   "c = [1, 2];"))
    g.generate_code()
    with pytest.raises(ValueError, match="^Semantic Error: Undeclared variable or unhandled "
                                         "context: u Hint: declare the name"):
        text(g, indexed("u", num(1)))
    g2 = GurobiCodeGenerator(tree({"type": "parameter_external_indexed", "name": "P"}))
    with pytest.raises(ValueError, match="^Semantic Error: Parameter 'P' is declared as external"):
        text(g2, indexed("P", num(1)))


# ---- tuple fields ----

def test_field_access_texts(gen):
    t = name("t")
    known = node("field_access", base={**t, "sem_type": "Arc"}, field="c")
    assert text(gen, known, {"t": "t"}) == "(t['c'] if isinstance(t, dict) else t[2])"
    # The field name is a text of the script, written by repr.
    assert text(gen, node("field_access", base={**t, "sem_type": "Arc"}, field="it's"),
                {"t": "t"}) == 't["it\'s"]'
    # A loop variable without annotation takes the type of a tuple set with that field.
    assert text(gen, node("field_access", base=t, field="j"), {"t": "t"}) == \
        "(t['j'] if isinstance(t, dict) else t[1])"
    # Not a loop variable in scope: by name.
    with pytest.raises(ValueError, match="Undeclared"):
        text(gen, node("field_access", base=t, field="j"))


def test_hostile_field_names_run():
    model = """
    tuple T { string name; float it; }
    {T} Items = ...;
    dvar float+ take[Items];
    maximize take[<"a", 2>] + take[<"b", 3>];
    subject to { forall(t in Items) take[t] <= t.it; }
    """
    # Built by hand so that the field is one no model text can spell.
    ast, data = parse(model, 'Items = {<"a", 2>, <"b", 3>};')
    ast["declarations"][0]["fields"][1]["name"] = "it's"
    forall = ast["constraints"][0]
    forall["constraint"]["right"]["field"] = "it's"
    forall["constraint"]["right"]["base"].pop("sem_type", None)
    code = GurobiCodeGenerator(ast, data).generate_code()
    lines = [line for line in code.split("\n") if line.startswith("    model.addLConstr")]
    # The loop's elements are tuples in the script: the field is read by its position.
    assert lines == ["    model.addLConstr(take[t], '<', t[1], name='c0_t')"]
    assert execute(code)["results_container"]["gurobi_output"]["objective_value"] == 5


# ---- what an expression involves ----

@pytest.mark.parametrize("expr, iters, want", [
    (3, {}, False), (None, {}, False), ({"value": 1}, {}, False),
    (name("z"), {}, True), (name("x"), {}, True), (indexed("z"), {}, True),
    (name("n"), {}, False), (indexed("p", indexed("x", idx("i"))), {}, False),
    (binop(">=", binop("+", name("z"), num(1)), name("n")), {}, True),
    (binop(">=", name("n"), name("z")), {}, True),
    (node("conditional", condition=name("n"), then=num(1), **{"else": name("z")}), {}, True),
    (node("sum", iterators=[{"iterator": "i", "range": node("named_range", name="R")}],
          expression=indexed("p", idx("i")), index_constraint=binop(">", name("z"), num(0))),
     {}, True),
    # Function arguments count.
    (node("funcall", name="sqrt", args=[name("z")]), {}, True),
    (node("maxl", args=[num(1), indexed("x", idx("i"))]), {}, True),
    (node("tuple_literal", elements=[1, "a", name("z")]), {}, True),
    (node("tuple_literal"), {}, False),
])
def test_decision_variable_dependency(gen, expr, iters, want):
    assert gen._expr_depends_on_decision_var(expr) is want


@pytest.mark.parametrize("expr, iters, want", [
    (num(3), {}, True), (num(3.0), {}, True), (num(2.5), {}, False),
    (indexed("x", idx("i")), {"i": "i"}, True), (name("z"), {}, False),
    (indexed("b", idx("s")), {"s": "s"}, True), (indexed("y", idx("t")), {"t": "t"}, False),
    (binop("+", indexed("x", idx("i")), name("n")), {"i": "i"}, True),
    (binop("*", num(2), name("z")), {}, False), (binop("/", num(2), num(1)), {}, False),
    (indexed("p", idx("i")), {"i": "i"}, True),  # 5.0, 1.0, ... all whole
    (binop("+", binop(">=", name("z"), num(1)), num(1)), {}, True),
    (node("sum", iterators=[{"iterator": "j", "range": node("named_range", name="R")}],
          expression=binop("*", name("j"), indexed("x", idx("j")))), {}, True),
    (node("sum", iterators=[{"iterator": "t", "range": node("named_set", name="A")}],
          expression=indexed("y", idx("t"))), {}, False),
])
def test_integer_valued_expressions(gen, expr, iters, want):
    assert gen._is_integer_valued(expr, iters) is want
