"""OPL parser: the model tree of each construct, the data dictionary of each .dat shape, and
the error forms with their repair hints and line numbers."""

from pathlib import Path

import pytest

from pemrix import opl_parser as opl

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"

# ---- node builders (the exact model-tree nodes) ----


def num(v):
    return {"type": "number", "value": v}


def name(v, sem=None):
    n = {"type": "name", "value": v}
    if sem:
        n["sem_type"] = sem
    return n


def idx(nm, *dims, sem=None):
    n = {"type": "indexed_name", "name": nm, "dimensions": list(dims)}
    if sem:
        n["sem_type"] = sem
    return n


def iref(v):
    return {"type": "name_reference_index", "name": v}


def ilit(v):
    return {"type": "number_literal_index", "value": v}


def binop(op, left, right):
    n = {"type": "binop", "op": op, "left": left, "right": right}
    if op in ("==", "!=", "<", ">", "<=", ">="):
        n["sem_type"] = "boolean"
    return n


def con(op, left, right, **extra):
    return {"type": "constraint", "op": op, "left": left, "right": right, **extra}


def it(var, rng):
    return {"iterator": var, "range": rng}


def nrange(n):
    return {"type": "named_range", "name": n}


def nset(n):
    return {"type": "named_set", "name": n}


def span(a, b):
    return {"type": "range_specifier", "start": a, "end": b}


def agg(kind, iters, body, cond=None):
    n = {"type": kind, "iterators": iters, "expression": body}
    if cond is not None:
        n["index_constraint"] = cond
    return n


def paren(e):
    return {"type": "parenthesized_expression", "expression": e}


TRUE = {"type": "boolean_literal", "value": True}


def decl(kind, nm, line, **keys):
    return {"type": kind, "name": nm, "lineno": line, **keys}


def rdim(n, start=None, end=None):
    d = {"type": "named_range_dimension", "name": n}
    if start is not None:
        d["start"], d["end"] = start, end
    return d


def sdim(n):
    return {"type": "named_set_dimension", "name": n}


STATEMENT_KINDS = {"constraint", "forall_constraint", "implication_constraint", "minimize",
                   "maximize"}


def without_statement_lines(x):
    """The tree without the `lineno` of its statements (checked on their own below)."""
    if isinstance(x, list):
        return [without_statement_lines(v) for v in x]
    if isinstance(x, dict):
        return {k: without_statement_lines(v) for k, v in x.items()
                if not (k == "lineno" and x.get("type") in STATEMENT_KINDS)}
    return x


def parse(src):
    return without_statement_lines(opl.parse_model(src))


def objective(src):
    return parse(src)["objective"]["expression"]


def constraints(src):
    return parse(src)["constraints"]


def declarations(src):
    return opl.parse_model(src)["declarations"]


# ---- root ----


def test_root_keys_of_a_model_without_objective():
    tree = opl.parse_model("  // nothing but an empty block\nsubject to { }\n")
    assert tree == {
        "declarations": [],
        # no objective: a feasibility problem, minimise zero
        "objective": {"type": "minimize", "expression": num(0)},
        "constraints": [],
    }
    assert type(tree) is dict


def test_knapsack_example_tree():
    tree = parse((EXAMPLES / "knapsack.mod").read_text())
    items = rdim("Items", num(1), name("NbItems"))
    take = lambda: idx("Take", iref("i"), sem="boolean")  # noqa: E731
    assert tree["declarations"] == [
        decl("parameter_external_explicit", "NbItems", 4, value_type="int"),
        decl("range_declaration_inline", "Items", 5, start=num(1), end=name("NbItems")),
        decl("parameter_external_explicit_indexed", "Value", 7, dimensions=[items],
             value_type="float"),
        decl("parameter_external_explicit_indexed", "Weight", 8, dimensions=[items],
             value_type="float"),
        decl("parameter_external_explicit", "Capacity", 9, value_type="float"),
        decl("parameter_external_explicit", "HeavyWeight", 10, value_type="float"),
        decl("dvar_indexed", "Take", 12, var_type="boolean", dimensions=[items]),
    ]
    loop = [it("i", nrange("Items"))]
    assert tree["objective"] == {
        "type": "maximize",
        "expression": agg("sum", loop, binop("*", idx("Value", iref("i")), take())),
    }
    assert tree["constraints"] == [
        con("<=", agg("sum", loop, binop("*", idx("Weight", iref("i")), take())), name("Capacity")),
        con(
            "<=",
            agg("sum", loop, take(), binop(">=", idx("Weight", iref("i")), name("HeavyWeight"))),
            num(1),
        ),
    ]


# ---- declarations ----

DECLARATION_CASES = [
    ("dvar float x;", [decl("dvar", "x", 1, var_type="float")]),
    ("dvar float+ x;", [decl("dvar", "x", 1, var_type="float+")]),
    ("dvar int x;", [decl("dvar", "x", 1, var_type="int")]),
    ("dvar int+ x;", [decl("dvar", "x", 1, var_type="int+")]),
    ("dvar boolean x;", [decl("dvar", "x", 1, var_type="boolean")]),
    (
        "int n = 4;\ndvar float x[1..n][2..3];",
        [
            decl("parameter_inline", "n", 1, value=4),
            decl(
                "dvar_indexed", "x", 2, var_type="float",
                dimensions=[
                    {"type": "range_index", "start": num(1), "end": name("n")},
                    {"type": "range_index", "start": num(2), "end": num(3)},
                ],
            ),
        ],
    ),
    (
        "range R = 1..3;\n{string} S = ...;\ndvar boolean b[R, S];",
        [
            decl("range_declaration_inline", "R", 1, start=num(1), end=num(3)),
            decl("typed_set_external", "S", 2, value_type="string"),
            decl("dvar_indexed", "b", 3, var_type="boolean",
                 dimensions=[rdim("R", num(1), num(3)), sdim("S")]),
        ],
    ),
    (
        'int n = 2 * 3 + 1; float f = 2; float h = n / 2; string s = "a\\"b"; int m = -n;',
        [
            decl("parameter_inline", "n", 1, value=7),
            decl("parameter_inline", "f", 1, value=2.0),
            decl("parameter_inline", "h", 1, value=3.5),
            decl("parameter_inline", "s", 1, value='a"b'),
            decl("parameter_inline", "m", 1, value=-7),
        ],
    ),
    (
        # a range from the data is the set of its integers (the data gives R = a..b;)
        "float c = ...; int d; range R = ...;\nfloat e[R] = ...; int g[R];",
        [
            decl("parameter_external_explicit", "c", 1, value_type="float"),
            decl("parameter_external", "d", 1, value_type="int"),
            decl("typed_set_external", "R", 1, value_type="int", declared_range=True),
            decl("parameter_external_explicit_indexed", "e", 2, dimensions=[sdim("R")],
                 value_type="float"),
            decl("parameter_external_indexed", "g", 2, dimensions=[sdim("R")],
                 value_type="int"),
        ],
    ),
    (
        "float c[1..2][1..3] = [[1, 2, 3], [4, 5, 6.5]];",
        [
            decl(
                "parameter_inline_indexed", "c", 1,
                value=[[1.0, 2.0, 3.0], [4.0, 5.0, 6.5]],
                dimensions=[
                    {"type": "range_index", "start": num(1), "end": num(2)},
                    {"type": "range_index", "start": num(1), "end": num(3)},
                ],
            )
        ],
    ),
    (
        '{int} A = {3, 1, 3, 2};\n{string} B = {"x", "y"};\n{int} C = 2..4;\n{float} D = {1, 2.5};',
        [
            decl("typed_set", "A", 1, value=[3, 1, 2]),  # a set holds each element once
            decl("typed_set", "B", 2, value=["x", "y"]),
            decl("typed_set", "C", 3, value=[2, 3, 4]),
            decl("typed_set", "D", 4, value=[1.0, 2.5]),
        ],
    ),
    (
        "tuple arc {\n  key int from;\n  string to, via;\n  float cap;\n}\n"
        "{arc} A = ...;\n"
        '{arc} B = {<1, "a", "b", 2.5>, <2, "c", "d", 3>};\n'
        "{string} S = ...;\n"
        "arc byName[S] = ...;",
        [
            decl("tuple_type", "arc", 1, fields=[
                {"name": "from", "type": "int"},
                {"name": "to", "type": "string"},
                {"name": "via", "type": "string"},
                {"name": "cap", "type": "float"},
            ]),
            decl("set_of_tuples_external", "A", 6, tuple_type="arc"),
            decl("set_of_tuples", "B", 7, tuple_type="arc", value=[
                {"elements": [1, "a", "b", 2.5]},
                {"elements": [2, "c", "d", 3]},
            ]),
            decl("typed_set_external", "S", 8, value_type="string"),
            decl("tuple_array_external", "byName", 9, tuple_type="arc", index_set="S"),
        ],
    ),
]


@pytest.mark.parametrize("src, want", DECLARATION_CASES, ids=[c[0][:40] for c in DECLARATION_CASES])
def test_declarations(src, want):
    assert declarations(src) == want


def test_dexpr_uses_are_replaced_by_the_body():
    tree = parse(
        "range R = 1..3;\n"
        "dvar float+ x[R];\n"
        "dexpr float total = sum(i in R) x[i];\n"
        "dexpr float twice[i in R] = 2 * x[i];\n"
        "minimize total;\n"
        "subject to { forall(j in R) twice[j] <= 4; twice[1 + 1] >= 1; }"
    )
    body = agg("sum", [it("i", nrange("R"))], idx("x", iref("i")))
    assert tree["declarations"][2] == decl("dexpr", "total", 3, expression=body)
    assert tree["declarations"][3] == decl(
        "dexpr_indexed", "twice", 4,
        iterators=[it("i", nrange("R"))],
        expression=binop("*", num(2), idx("x", iref("i"))),
    )
    assert tree["objective"]["expression"] == paren(body)
    forall, second = tree["constraints"]
    assert forall["constraint"] == con("<=", paren(binop("*", num(2), idx("x", iref("j")))), num(4))
    # the argument lands in index position in its index form
    plus = {"type": "binop", "op": "+", "left": ilit(1), "right": ilit(1)}
    assert second == con(">=", paren(binop("*", num(2), idx("x", plus))), num(1))


def test_dexpr_argument_is_not_captured_by_an_inner_loop_variable():
    # twice[j] inside forall(j): the body's own sum over j must not swallow the argument.
    tree = parse(
        "range R = 1..2; dvar float x[R][R];\n"
        "dexpr float row[i in R] = sum(j in R) x[i][j];\n"
        "subject to { forall(j in R) row[j] <= 1; }"
    )
    body = tree["constraints"][0]["constraint"]["left"]["expression"]
    assert body == agg(
        "sum", [it("j__1", nrange("R"))], idx("x", iref("j"), iref("j__1"))
    )


def test_parameter_computed_from_data_stands_for_its_expression():
    tree = parse(
        "int n = ...;\nint m = n * 2;\nrange R = 1..m;\ndvar float x[R];\nminimize x[m];"
    )
    twice = binop("*", name("n"), num(2))
    # the brackets keep the parameter's name: a range bound reads it as its value
    assert tree["declarations"][1] == decl("dexpr", "m", 2, expression=twice, value_type="int")
    assert tree["declarations"][2] == decl(
        "range_declaration_inline", "R", 3, start=num(1), end=dict(paren(twice), value_of="m")
    )
    assert tree["objective"]["expression"] == idx(
        "x", dict(paren({"type": "binop", "op": "*", "left": iref("n"), "right": ilit(2)}),
                  value_of="m")
    )


def test_dexpr_argument_naming_a_parameter_is_not_captured():
    tree = parse(
        "range R = 1..2; int j = 2; dvar float x[R][R];\n"
        "dexpr float row[i in R] = sum(j in R) x[i][j];\n"
        "minimize row[j];"
    )
    body = tree["objective"]["expression"]["expression"]
    assert body == agg("sum", [it("j__1", nrange("R"))], idx("x", iref("j"), iref("j__1")))


def test_byte_order_mark_is_skipped():
    assert opl.parse_model("\ufeffdvar float x;")["declarations"][0]["name"] == "x"
    assert opl.parse_data("\ufeffa = 1;", None) == {"a": 1}


# ---- expressions ----

EXPRESSION_CASES = [
    # precedence and associativity
    ("x + 2 * y - 3", binop("-", binop("+", name("x"), binop("*", num(2), name("y"))), num(3))),
    ("(x + 2) * y / 4", binop("/", binop("*", paren(binop("+", name("x"), num(2))), name("y")), num(4))),
    ("-x + -3 + - -2.5", binop("+", binop("+", {"type": "uminus", "value": name("x")}, num(-3)), num(2.5))),
    ("x * +2", binop("*", name("x"), num(2))),
    # the body of a sum is a product: sum(...) a * b + c adds c once
    (
        "sum(i in R) c[i] * z[i] + x",
        binop("+", agg("sum", [it("i", nrange("R"))], binop("*", idx("c", iref("i")), idx("z", iref("i")))), name("x")),
    ),
    (
        "sum(i in R, j in 1..n : i != j) z[i] * c[j]",
        agg(
            "sum",
            [it("i", nrange("R")), it("j", span(num(1), name("n")))],
            binop("*", idx("z", iref("i")), idx("c", iref("j"))),
            binop("!=", name("i"), name("j")),
        ),
    ),
    (
        "sum(i, j in R : i < j) z[i]",
        agg("sum", [it("i", nrange("R")), it("j", nrange("R"))], idx("z", iref("i")), binop("<", name("i"), name("j"))),
    ),
    (
        "sum(i in R : i > 1, j in S : j != \"a\") c[i]",
        agg(
            "sum", [it("i", nrange("R")), it("j", nset("S"))], idx("c", iref("i")),
            {"type": "and", "left": binop(">", name("i"), num(1)),
             "right": binop("!=", name("j"), {"type": "string_literal", "value": "a"})},
        ),
    ),
    ("min(i in R) c[i]", agg("min_agg", [it("i", nrange("R"))], idx("c", iref("i")))),
    ("max(i in R) c[i]", agg("max_agg", [it("i", nrange("R"))], idx("c", iref("i")))),
    ("minl(x, y, 3)", {"type": "minl", "args": [name("x"), name("y"), num(3)]}),
    ("maxl(x, 1.5)", {"type": "maxl", "args": [name("x"), num(1.5)]}),
    ("min(x, y)", {"type": "minl", "args": [name("x"), name("y")]}),
    ("sqrt(n)", {"type": "funcall", "name": "sqrt", "args": [name("n")]}),
    (
        "n >= 2 ? x : y",
        {"type": "conditional", "condition": binop(">=", name("n"), num(2)), "then": name("x"), "else": name("y")},
    ),
    # index forms: literal, loop variable, parameter, arithmetic, tuple literal, string
    ("z[2] + z[n] + z[n - 1]",
     binop("+", binop("+", idx("z", ilit(2)), idx("z", iref("n"))),
           idx("z", {"type": "binop", "op": "-", "left": iref("n"), "right": ilit(1)}))),
    ("w[\"a\"][-1]", idx("w", {"type": "string_literal", "value": "a"}, ilit(-1))),
    ("w[\"a\", 2]", idx("w", {"type": "string_literal", "value": "a"}, ilit(2))),
    ("b[1] + x", binop("+", idx("b", ilit(1), sem="boolean"), name("x"))),
    ("bb * 2", binop("*", name("bb", sem="boolean"), num(2))),
]

EXPRESSION_DECLS = (
    "range R = 1..3; int n = 3; {string} S = {\"a\", \"b\"}; float c[R] = [1, 2, 3];\n"
    "dvar float x; dvar float y; dvar float z[R]; dvar boolean b[R]; dvar boolean bb;\n"
    "dvar float w[S][-1..2];\n"
)


@pytest.mark.parametrize("src, want", EXPRESSION_CASES, ids=[c[0] for c in EXPRESSION_CASES])
def test_expressions(src, want):
    assert objective(EXPRESSION_DECLS + "minimize " + src + ";") == want


TUPLE_DECLS = (
    "tuple arc { int from; string to; float cap; }\n"
    "{arc} A = ...;\n"
    "{string} S = ...;\n"
    "arc info[S] = ...;\n"
    "dvar float+ flow[A];\n"
    "dvar float+ out[1..9];\n"
)


def test_field_access_carries_the_tuple_type_on_its_base():
    cons = constraints(
        TUPLE_DECLS
        + "subject to {\n"
        "  forall(a in A) flow[a] <= a.cap;\n"
        "  forall(a in A) out[a.from] >= 0;\n"
        "  forall(s in S) out[1] <= info[s].cap;\n"
        '  flow[<1, "b", 2.5>] == 0;\n'
        "}"
    )
    base = name("a", sem="arc")
    assert cons[0] == {
        "type": "forall_constraint",
        "iterators": [it("a", nset("A"))],
        "constraint": con("<=", idx("flow", iref("a")), {"type": "field_access", "base": base, "field": "cap"}),
    }
    assert cons[1]["constraint"]["left"] == idx("out", {"type": "field_access_index", "base": base, "field": "from"})
    assert cons[2]["constraint"]["right"] == {
        "type": "field_access",
        "base": {**idx("info", iref("s")), "sem_type": "arc"},
        "field": "cap",
    }
    assert cons[3]["left"] == idx("flow", {"type": "tuple_literal", "elements": [1, "b", 2.5]})


def test_tuple_pattern_iterates_the_set_and_binds_fields():
    cons = constraints(
        TUPLE_DECLS
        + "subject to {\n"
        "  forall(<f, t, c> in A : t != \"x\") lim[f, t]: flow[<f, t, c>] <= c;\n"
        "  sum(<f, t, c> in A) out[f] >= 1;\n"
        "}"
    )
    base = name("f_t_c", sem="arc")
    field = lambda n: {"type": "field_access", "base": base, "field": n}  # noqa: E731
    assert cons[0] == {
        "type": "forall_constraint",
        "iterators": [it("f_t_c", nset("A"))],
        # the whole pattern in order is the tuple itself
        "constraint": con("<=", idx("flow", iref("f_t_c")), field("cap"),
                          label="lim", label_template={"name": "lim", "iterators": ["f_t_c"]}),
        "index_constraint": binop("!=", field("to"), {"type": "string_literal", "value": "x"}),
    }
    assert cons[1]["left"]["expression"] == idx(
        "out", {"type": "field_access_index", "base": base, "field": "from"}
    )


# ---- constraints ----

CONSTRAINT_DECLS = "range R = 1..3; dvar float x; dvar float y[R]; dvar boolean b[R];\n"


def test_statements_carry_the_line_where_they_start():
    tree = opl.parse_model(
        "dvar float x[1..2] in 0..5;\nminimize\n  x[1];\nsubject to {\n  c1: x[1]\n"
        "   <= 3;\n  forall(i in 1..2)\n    x[i] >= 1;\n  1 <= x[2] <= 4;\n}")
    assert tree["objective"]["lineno"] == 2
    # declared bounds (line 1), c1 (5), the forall (7), both comparisons of the chain (9)
    assert [c["lineno"] for c in tree["constraints"]] == [1, 5, 7, 9, 9]
    assert tree["constraints"][2]["constraint"]["lineno"] == 8


def test_constraint_forms():
    cons = constraints(
        CONSTRAINT_DECLS
        + "subject to {\n"
        "  x <= 5;\n"
        "  cap: x + y[1] >= 2;\n"
        "  b[1] != b[2];\n"
        "  x >= 1 => y[2] == 0;\n"
        "  b[1] == 1 => (x <= 2 && y[1] >= 1);\n"
        "  x <= 1 || x >= 3;\n"
        "  !(x == 2);\n"
        "  b[3];\n"
        "}"
    )
    assert cons[0] == con("<=", name("x"), num(5))
    assert cons[1] == con(">=", binop("+", name("x"), idx("y", ilit(1))), num(2), label="cap")
    assert cons[2] == con("!=", idx("b", ilit(1), sem="boolean"), idx("b", ilit(2), sem="boolean"))
    assert cons[3] == {
        "type": "implication_constraint",
        "antecedent": con(">=", name("x"), num(1)),
        "consequent": con("==", idx("y", ilit(2)), num(0)),
    }
    assert cons[4] == {
        "type": "implication_constraint",
        "antecedent": con("==", idx("b", ilit(1), sem="boolean"), num(1)),
        "consequent": paren({"type": "and", "left": binop("<=", name("x"), num(2)),
                             "right": binop(">=", idx("y", ilit(1)), num(1))}),
    }
    assert cons[5] == con(
        "==", {"type": "or", "left": binop("<=", name("x"), num(1)), "right": binop(">=", name("x"), num(3))}, TRUE
    )
    assert cons[6] == con("==", {"type": "not", "value": paren(binop("==", name("x"), num(2)))}, TRUE)
    assert cons[7] == con("==", idx("b", ilit(3), sem="boolean"), TRUE)


def test_declared_bounds_and_chained_comparisons_become_constraints():
    cons = constraints(
        "range R = 1..2; int n = 4;\n"
        "dvar int x in 0..n;\n"
        "dvar float y[R][1..3] in -1..2 * n;\n"
        "subject to {\n"
        "  0 <= x + 1 <= 5;\n"
        "  forall(i in R) lim: -1 <= y[i][1] <= 1;\n"
        "}"
    )
    xp1 = binop("+", name("x"), num(1))
    cell = idx("y", iref("y_idx1"), iref("y_idx2"))
    y_i1 = idx("y", iref("i"), ilit(1))
    lim = {"label": "lim", "label_template": {"name": "lim", "iterators": ["i"]}}
    assert cons == [
        con(">=", name("x"), num(0)),
        con("<=", name("x"), name("n")),
        {
            "type": "forall_constraint",
            "iterators": [it("y_idx1", nrange("R")), it("y_idx2", span(num(1), num(3)))],
            "constraints": [con(">=", cell, num(-1)), con("<=", cell, binop("*", num(2), name("n")))],
            # the declaration counted these elements: the back ends do not count them again
            "bounds_of": "y",
        },
        con("<=", num(0), xp1),
        con("<=", xp1, num(5)),
        {
            "type": "forall_constraint",
            "iterators": [it("i", nrange("R"))],
            "constraints": [con("<=", num(-1), y_i1, **lim), con("<=", y_i1, num(1), **lim)],
        },
    ]
    # inside an expression a chain is the conjunction of its links
    filt = objective("range R = 1..3; dvar float z[R]; minimize sum(i in R : 1 < i <= 2) z[i];")
    assert filt["index_constraint"] == {
        "type": "and", "left": binop("<", num(1), name("i")), "right": binop("<=", name("i"), num(2))
    }


def test_forall_nesting_filters_and_label_templates():
    cons = constraints(
        CONSTRAINT_DECLS
        + "subject to {\n"
        "  forall(i in R, j in R : i != j) {\n"
        "    pair: y[i] + y[j] <= 1;\n"
        "    link[j]: y[i] <= x;\n"
        "    forall(k in 1..2) y[k] >= 0;\n"
        "  }\n"
        "  constraints_are_also_a_block: x >= 0;\n"
        "}\n"
        "constraints { x <= 10; }"
    )
    loops = [it("i", nrange("R")), it("j", nrange("R"))]
    assert cons[0] == {
        "type": "forall_constraint",
        "iterators": loops,
        "constraints": [
            con("<=", binop("+", idx("y", iref("i")), idx("y", iref("j"))), num(1),
                label="pair", label_template={"name": "pair", "iterators": ["i", "j"]}),
            con("<=", idx("y", iref("i")), name("x"),
                label="link", label_template={"name": "link", "iterators": ["j"]}),
            {
                "type": "forall_constraint",
                "iterators": [it("k", span(num(1), num(2)))],
                "constraint": con(">=", idx("y", iref("k")), num(0)),
            },
        ],
        "index_constraint": binop("!=", name("i"), name("j")),
    }
    assert cons[1] == con(">=", name("x"), num(0), label="constraints_are_also_a_block")
    assert cons[2] == con("<=", name("x"), num(10))


def test_examples_parse():
    for mod in sorted(EXAMPLES.glob("*.mod")):
        tree = opl.parse_model(mod.read_text())
        assert tree["constraints"], mod.name
        dat = mod.with_suffix(".dat")
        if dat.exists():
            data = opl.parse_data(dat.read_text(), tree)
            assert data, dat.name


# ---- data ----

DATA_CASES = [
    ("", {}),
    ("  // only a comment\n /* and a block */ ", {}),
    ("n = 3; f = -2.5; g = 1e3; s = \"it's\"; t = true;", {"n": 3, "f": -2.5, "g": 1000.0, "s": "it's", "t": True}),
    ("a = [1, 2, 3];\nm = [[1, 2], [3, 4.5]];", {"a": [1, 2, 3], "m": [[1, 2], [3, 4.5]]}),
    ("a = [1 2 3,];", {"a": [1, 2, 3]}),  # commas optional, trailing comma allowed
    ('S = {"a", "b", "a"}; I = {3, 1};', {"S": ["a", "b"], "I": [3, 1]}),
    ('T = {<1, "a">, <2, "b">, <1, "a">};', {"T": [(1, "a"), (2, "b")]}),
    ('rows = [<1, "a">, <2, "b">];', {"rows": [(1, "a"), (2, "b")]}),
    ('k = #["a": 1, "b": 2.5]#;', {"k": {"a": 1, "b": 2.5}}),
    ('k2 = #["a": #[1: 5, 2: 6]#, "b": [7, 8]]#;', {"k2": {"a": {1: 5, 2: 6}, "b": [7, 8]}}),
    ('kt = #[<1, "a">: 3]#;', {"kt": {(1, "a"): 3}}),
    # a text spelt as the tuple before spelt it at its place; spelt another way, or of
    # another length, or at another place, or with an escape, or inside an inner tuple
    ('''tx = {<"n1" "n2"> <"n1" "n10"> <'n1' "n1"> <"n10" "n1"> <"a\\"b" "n1"> <"a\\"b" <"n1">>};''',
     {"tx": [("n1", "n2"), ("n1", "n10"), ("n1", "n1"), ("n10", "n1"), ('a"b', "n1"),
             ('a"b', ("n1",))]}),
    # each kind of token after each other kind: nothing of one token stays for the next
    ("""mix = [1 "a" 2.5 b -3 <4 'c' 1e2> true 0.5 -infinity 7 maxint "" 8];""",
     {"mix": [1, "a", 2.5, "b", -3, (4, "c", 100.0), True, 0.5, float("-inf"), 7, 2147483647,
              "", 8]}),
    ("R = 0..4; Q = -2..-1;", {"R": {"type": "range_data", "start": 0, "end": 4},
                               "Q": {"type": "range_data", "start": -2, "end": -1}}),
]


@pytest.mark.parametrize("src, want", DATA_CASES, ids=[c[0][:30] for c in DATA_CASES])
def test_data_shapes(src, want):
    got = opl.parse_data(src, None)
    assert got == want
    assert list(got) == list(want)  # file order


def test_long_lists_keep_every_item_past_the_room_they_reserve():
    # Past a few thousand items an entry's list reserves room from the rate of its first
    # ones: short numbers first and long texts after (a guess too small), a set with
    # repeats followed by more data (a guess too large), long lists inside an array.
    short_then_long = list(range(5000)) + [f"item number {i} of the long tail" for i in range(20000)]
    pairs = [(i % 7000, f"n{i % 7000}") for i in range(9000)]
    rows = [list(range(r, r + 6000)) for r in range(3)]
    src = ("a = [" + " ".join(f'"{x}"' if isinstance(x, str) else str(x) for x in short_then_long)
           + "];\nT = {" + ", ".join(f'<{i}, "{n}">' for i, n in pairs) + "};\nafter = 7;\n"
           + "m = [" + ", ".join("[" + ", ".join(map(str, r)) + "]" for r in rows) + "];")
    got = opl.parse_data(src, None)
    assert got == {"a": short_then_long, "T": list(dict.fromkeys(pairs)), "after": 7, "m": rows}
    with pytest.raises(Exception) as info:
        opl.parse_data("a = [\n" + "\n".join(map(str, range(10000))), None)
    assert type(info.value).__name__ == "SemanticError"
    assert info.value.message.startswith("Syntax error in .dat file at end of file")


def test_data_uses_the_model_declarations():
    ast = opl.parse_model(
        "tuple t { int a; string b; }\n{t} T = ...;\n{int} I = ...;\nt arr[I] = ...;"
    )
    got = opl.parse_data('T = {#<b: "x", a: 1>#}; I = 1..3; arr = [#<a: 2, b: "y">#, <3, "z">];', ast)
    assert got == {"T": [(1, "x")], "I": [1, 2, 3], "arr": [(2, "y"), (3, "z")]}


def test_external_range_data_becomes_its_integers():
    ast = opl.parse_model("range R = ...; float v[R] = ...; dvar float x[R]; minimize sum(i in R) v[i] * x[i];")
    assert ast["objective"]["expression"]["iterators"] == [it("i", nset("R"))]
    assert opl.parse_data("R = 2..4; v = [1, 2, 3];", ast) == {"R": [2, 3, 4], "v": [1, 2, 3]}
    assert opl.parse_data("R = 3..2;", ast) == {"R": []}


def test_list_over_a_set_of_tuples_becomes_keyed_by_tuple():
    ast = opl.parse_model(
        "tuple p { int a; string b; }\n{p} P = ...;\n{p} Q = {<5, \"z\">};\n"
        "float w[P] = ...;\nfloat u[Q] = ...;\nfloat bad[P] = ...;"
    )
    got = opl.parse_data('w = [3, 4.5]; P = {<1, "x">, <2, "y">}; u = [7]; bad = [1];', ast)
    assert got == {"w": {(1, "x"): 3, (2, "y"): 4.5}, "P": [(1, "x"), (2, "y")],
                   "u": {(5, "z"): 7}, "bad": [1]}  # a list of the wrong length stays a list
    assert list(got) == ["w", "P", "u", "bad"]


def test_examples_data():
    tree = parse((EXAMPLES / "diet.mod").read_text())
    data = opl.parse_data((EXAMPLES / "diet.dat").read_text(), tree)
    assert data["Foods"] == ["Oats", "Milk", "Beans", "Apple", "Cheese"]
    assert data["Amount"][3] == [95, 0.5, 4.4]
    assert list(data) == ["Foods", "Nutrients", "Cost", "MaxServings", "Amount", "MinIntake"]


# ---- errors ----

HINT_SYNTAX = "Hint: rewrite the construct using simpler supported Pemrix syntax."
HINT_EOF = "Hint: the model or data is likely missing a closing delimiter"
HINT_DAT_EOF = "Hint: the .dat file is likely missing a closing delimiter"
HINT_DAT_SYNTAX = "Hint: .dat files must contain plain data assignments"
HINT_ILLEGAL = "Hint: use plain Pemrix .dat syntax"
HINT_UNDECLARED = "Hint: declare the symbol explicitly"
HINT_INDEX = "Hint: precompute the needed lookup table"
HINT_TYPES = "Hint: make both sides type-compatible"
HINT_DIV = "Hint: guard the denominator"

MODEL_ERRORS = [
    ("dvar float x\nminimize x;", 2,
     "Syntax error at or near token 'minimize': expected ';' at the end of line 1",
     "Hint: end every declaration, objective and constraint with ';'."),
    ("dvar float x;\nminimize x;\nsubject to {\n x >= 1;", 4, "Syntax error at end of file", HINT_EOF),
    ("dvar float x;\n/* open comment", 2,
     "Syntax error at end of file: the comment opened with '/*' on line 2 is not closed",
     "Hint: close it with '*/'."),
    ('string s = "abc\n";', 1,
     "Syntax error at or near token '\"abc': this string is not closed on its line",
     "Hint: close it with '\"'"),
    ("dvar float x;\nminimize x @ 2;", 2, "Syntax error at or near token '@'", HINT_SYNTAX),
    ("dvar float x;\n\nminimize y;", 3, "Undeclared symbol 'y'", HINT_UNDECLARED),
    ("{string} S = ...;\nArc a[S] = ...;", 2, "Undeclared symbol 'Arc'", HINT_UNDECLARED),
    ("dvr float x;", 1, "Unknown word 'dvr' (did you mean 'dvar'?)", "Hint: a model is made of"),
    ("dvar float x;\ngrab(x);", 2, "Syntax error at or near token 'grab'", HINT_SYNTAX),
    ("dvar float x;\nminimize sum(i in Q) x;", 2, "Undeclared symbol 'Q'", HINT_UNDECLARED),
    ("tuple t { int a; }\n{t} T = ...;\ndvar float x;\nminimize sum(p in T) p.b * x;", 4,
     "Undeclared symbol 'b': tuple type 't' has no such field", "Hint: its fields are 'a'."),
    ("dvar float x;\nminimize abs(x);", 2, "Unsupported function 'abs'", "Hint: for |e| use"),
    ("{string} S = ...;\ndvar float x[S];\nminimize x[1];", 3,
     "Wrong index type: index 1 of 'x' must be of type string, not int",
     "Hint: index 'x' by values of its index set"),
    ("range R = 1..3;\ndvar float x[R];\nminimize sum(i in R) x[i / 2];", 3,
     "Wrong index type: index 1 of 'x' must be of type int, not float",
     "Hint: index 'x' by values of its index set"),
    ('string s = "a";\ndvar float x;\nminimize x + s;', 3, "Type mismatch in arithmetic", HINT_TYPES),
    ('dvar float x;\nsubject to { x == "a"; }', 2, "Type mismatch in comparison", HINT_TYPES),
    ("int c[1..2] = [1, 2];\ndvar float y[1..2];\nminimize sum(i in 1..2) y[c[i]];", 3,
     "Unsupported index expression type", HINT_INDEX),
    ("dvar int k;\ndvar float y[1..2];\nminimize y[k];", 3,
     "Decision variable 'k' used as an index", "Hint: to pick an element by variables"),
    ("dvar float x;\nexecute { writeln(x); }", 2, "Unsupported OPL construct 'execute'",
     "Hint: remove it"),
    ("tuple t { int a; int b; }\n{t} T = ...;\nminimize sum(<a> in T) a;", 3,
     "The tuple pattern <a> has 1 name, but tuple type 't' has 2 fields",
     "Hint: give one name per field, in the order of the fields: <a, b> in T."),
    ("dvar float x;\ndvar float y in 0..x;", 2,
     "A bound of a decision variable uses a decision variable", "(y <= x;)"),
    ("dvar float x;\ndvar float x;", 2, "Redeclaration of 'x' (first declared on line 1)",
     "Hint: give each declaration a name of its own."),
    ("dvar float x[1..2];\nminimize x;", 2,
     "Wrong number of indices: 'x' is declared with 1 index (line 1), and this reference gives "
     "none", "as in x[i]; a sum adds up all of them: sum(i in I) x[i]."),
    ("int n = 1 / 0;", 1, "Division by zero", HINT_DIV),
    ("dvar float x;\nfloat p = 2 * x;", 2, "Parameter 'p' is computed from a decision variable",
     "Hint: a parameter is data; declare a decision expression instead: dexpr float p = ...;"),
    ("range R = 1..3;\nfloat c[i in R] = i * 2;", 2,
     "Unsupported initial value of indexed parameter 'c'",
     "Hint: write it as an array [ ... ], or give it in the data (= ...;)."),
    ("dvar float x;\nsubject to { x + 1; }", 2,
     "Not a constraint: x + 1 is neither a comparison nor a logical condition",
     "Hint: compare it with a bound, as in x + 1 <= 10;"),
    ("dvar float x;\nminimize x;\nmaximize x;", 3,
     "Second objective: the model already has one, on line 2",
     "Hint: a model optimises one objective"),
    ("int n = 99999999999999999999;", 1, "Integer overflow: the literal 99999999999999999999",
     "Hint: write it as a float"),
    # no token at all: comments alone would parse to the tree of `minimize 0;` and "solve"
    ("", 1, "The model text is empty.", "Hint: a model declares its decision variables"),
    ("// nothing but a comment\n/* and a\n block */\n", 1, "The model text is empty.",
     "Hint: a model declares its decision variables"),
]


@pytest.mark.parametrize("src, line, message, hint", MODEL_ERRORS, ids=[c[2][:40] for c in MODEL_ERRORS])
def test_model_errors(src, line, message, hint):
    with pytest.raises(Exception) as info:
        opl.parse_model(src)
    err = info.value
    assert type(err).__name__ == "SemanticError"
    assert err.lineno == line
    assert err.message.startswith(message), err.message
    assert hint in err.message
    assert str(err).startswith(f"Semantic Error (Line {line}): {message}")


DATA_ERRORS = [
    ("a = [1, 2;", 1, "Syntax error in .dat file at or near token ';'", HINT_DAT_SYNTAX),
    ("a = 1;\nb = [1, 2", 2, "Syntax error in .dat file at end of file", HINT_DAT_EOF),
    ("a = 1;\nb = ", 2, "Syntax error in .dat file at end of file", HINT_DAT_EOF),
    ("dvar float x;", 1, "Syntax error in .dat file at or near token 'float'", HINT_DAT_SYNTAX),
    ("a = 1;\n\nb = @;", 3, "Illegal character in .dat file: '@'", HINT_ILLEGAL),
    ('{"a": 1}', 1, "Syntax error in .dat file at or near token '{'", HINT_DAT_SYNTAX),
    ("a = 1e999;", 1, "Number too large: 1e999 is beyond the largest float", "Hint: write infinity"),
    ("s = {[1, 2]};", 1, "Syntax error in .dat file at or near token '['", HINT_DAT_SYNTAX),
]


@pytest.mark.parametrize("src, line, message, hint", DATA_ERRORS, ids=[c[2][:50] for c in DATA_ERRORS])
def test_data_errors(src, line, message, hint):
    with pytest.raises(Exception) as info:
        opl.parse_data(src, None)
    err = info.value
    assert type(err).__name__ == "SemanticError"
    assert err.lineno == line
    assert err.message.startswith(message), err.message
    assert hint in err.message


def test_data_for_a_decision_variable_is_refused():
    ast = opl.parse_model("dvar float x;")
    with pytest.raises(Exception) as info:
        opl.parse_data("x = 3;", ast)
    assert info.value.message.startswith(
        "Data for 'x' in the .dat file: it is a decision variable, whose value the solver "
        "finds. Hint: remove it from the .dat file")


def test_deep_nesting_raises_recursion_error():
    with pytest.raises(RecursionError):
        opl.parse_model("dvar float x; minimize " + "(" * 5000 + "x" + ")" * 5000 + ";")
    with pytest.raises(RecursionError):
        opl.parse_model("dvar float x; minimize x" + " + x" * 5000 + ";")
    with pytest.raises(RecursionError):
        opl.parse_data("a = " + "[" * 5000 + "]" * 5000 + ";", None)


def test_arguments_must_be_text():
    with pytest.raises(TypeError):
        opl.parse_model(b"dvar float x;")
    with pytest.raises(TypeError):
        opl.parse_data(None, None)


# Integer literals are read as their digits are scanned; the largest int64 is the last that
# fits, and anything past it (by one, by a wrap of 2^64, by many digits) is refused with the
# literal's own text, in the data as in the model. A float's digits are read as a float.
@pytest.mark.parametrize("literal, want", [
    ("0", 0), ("007", 7), ("9223372036854775807", 9223372036854775807),
    ("9223372036854775808", None), ("18446744073709551616", None),
    ("18446744073709551623", None), ("99999999999999999999999", None),
    ("9223372036854775808.0", 9223372036854775808.0), ("12e3", 12000.0),
])
def test_integer_literals_up_to_the_largest_int64(literal, want):
    text = (f"Integer overflow: the literal {literal} does not fit in the 64-bit integers. "
            "Hint: write it as a float (for example 1e20).")
    kind = "int" if isinstance(want, int) or want is None else "float"
    model = f"{kind} n = {literal};"
    for src, read in ((f"n = {literal};", lambda: opl.parse_data(f"n = {literal};", None)["n"]),
                      (model, lambda: opl.parse_model(model)["declarations"][0]["value"])):
        if want is None:
            with pytest.raises(Exception) as info:
                read()
            assert type(info.value).__name__ == "SemanticError", src
            assert info.value.message == text and info.value.lineno == 1, src
        else:
            got = read()
            assert got == want and type(got) is type(want), src
