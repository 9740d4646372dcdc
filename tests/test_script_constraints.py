"""The constraint section of the script back end: row names and labels, foralls written as
script loops with their ranges and filters, index conditions, comparison rows and their
shapes (strict comparisons, disequalities). Solved models check what the texts mean."""

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.solver_script import GurobiCodeGenerator
from tests.script_support import binop, execute, name, num, parse, tree

REFUSED = " is not supported by the Gurobi code generator. Hint: "


def node(type_, **keys):
    return {"type": type_, **keys}


def rows(code):
    """The lines of the constraint section, without its heading and closing line."""
    lines = code.split("\n")
    start = lines.index("# Constraints") + 1
    end = lines.index("# The runtime that solves the model and proves the answer")
    return lines[start:end - 1]


def compiled(model, data=None, cls=GurobiCodeGenerator):
    return cls(*parse(model, data)).generate_code()


def solved(code):
    """The result and the constraint names (rows, then general constraints) of a script run
    by gurobipy."""
    pytest.importorskip("gurobipy")
    ns = execute(code)
    model = ns["model"]
    names = [c.ConstrName for c in model.getConstrs()] + [
        g.GenConstrName for g in model.getGenConstrs()]
    return ns["results_container"]["gurobi_output"], names


# ---- row names and labels ----

@pytest.mark.parametrize("label, prefix, suffix, want", [
    (None, "c3", "", "'c3'"),
    (None, "c3", "_card", "'c3_card'"),
    ("", "c3", "_neq1", "'c3_neq1'"),
    ("'cap'", "c3", "", "'cap'"),
    ("'cap'", "c3", "_neq2", "('cap' + '_neq2')"),
    (None, "it's", "", '"it\'s"'),
])
def test_format_name_expr(label, prefix, suffix, want):
    gen = GurobiCodeGenerator(tree())
    gen._active_label_name_expr = label
    assert gen._format_name_expr(prefix, suffix) == want
    if not suffix:
        assert gen._format_name_expr(prefix) == want
    with pytest.raises(TypeError):
        gen._format_name_expr(None)
    with pytest.raises(TypeError):
        gen._format_name_expr("c0", 1)


@pytest.mark.parametrize("template, want", [
    ({}, "'ct'"),
    ({"name": "cap"}, "'cap'"),
    ({"name": "cap", "iterators": []}, "'cap'"),
    ({"name": None}, "None"),
    ({"name": "cap", "iterators": ["i", "j"]},
     "('cap' + '[' + ','.join(str(v) for v in [_p_i, j]) + ']')"),
    ({"iterators": ("k",)}, "('ct' + '[' + ','.join(str(v) for v in [k]) + ']')"),
    # Loop variables are written by their script names.
    ({"name": "it's", "iterators": ["lambda"]},
     "(\"it's\" + '[' + ','.join(str(v) for v in [_p_lambda]) + ']')"),
])
def test_label_expressions(template, want):
    assert GurobiCodeGenerator(tree())._compute_label_expr(template) == want


def test_label_templates_must_be_mappings_of_names():
    gen = GurobiCodeGenerator(tree())
    for bad in [None, "cap", {"iterators": "ij"}, {"iterators": [1]}]:
        with pytest.raises(TypeError):
            gen._compute_label_expr(bad)


LABELS = """
dvar int+ x[1..2][1..2];
minimize x[1][1];
subject to {
  cap: x[1][1] <= 5;
  x[1][2] <= 6;
  forall(i in 1..2) lim: x[i][1] <= 7;
  forall(i in 1..2) { x[i][2] <= 8; forall(j in 1..2) inner: x[i][j] >= 0; }
  forall(i in 1..2) x[i][2] != x[i][1];
}
"""


def test_rows_take_their_names_from_labels_templates_and_prefixes():
    ast, data = parse(LABELS)
    ast["constraints"][3]["label"] = "outer"  # the parser takes labels inside foralls only
    code = GurobiCodeGenerator(ast, data).generate_code()
    result, names = solved(code)
    assert result["status"] == "OPTIMAL"
    assert names[:8] == [
        "cap", "c1", "lim[1]", "lim[2]",
        # a labelled forall names its rows, a template of an inner constraint its own
        "outer", "inner[1,1]", "inner[1,2]", "outer"]
    # A disequality inside an unlabelled loop: the flag is made anew in each pass.
    assert names[-4:] == ["c4_i_neq1", "c4_i_neq2"] * 2
    assert "    neq_flag_c4_i = model.addVar(vtype=GRB.BINARY)" in rows(code)


def test_the_active_label_is_restored_after_a_failing_constraint():
    ast, data = parse("dvar float x; minimize x; subject to { forall(i in 1..2) x <= 1; }")
    ast["constraints"][0]["label"] = "cap"
    ast["constraints"][0]["constraint"] = {"type": "widget", "label_template": {"name": "w"}}
    gen = GurobiCodeGenerator(ast, data)
    with pytest.raises(NotImplementedError, match="Constraint type 'widget'"):
        gen.generate_code()
    assert gen._active_label_name_expr is None
    assert (gen._materialized_loop_depth, gen._active_iterator_ranges) == (0, {})


# ---- forall ranges and loops ----

RANGES = """
int n = 3;
range R = 1..n;
{string} S = {"a"};
tuple P { int a; }
{P} T = {<1>};
dvar float z;
minimize z;
"""


@pytest.mark.parametrize("rng, want", [
    # Bounds without a loop variable are computed now; others the script computes.
    (node("range_specifier", start=num(1), end=binop("+", name("n"), num(1))), "range(1, 4 + 1)"),
    (node("range_specifier", start=name("i"), end=binop("*", name("n"), name("i"))),
     "range(_p_i, (n * _p_i) + 1)"),
    (node("named_range", name="R"), "range(1, 3 + 1)"),
    (node("named_range", name="S"), "S"),
    (node("named_range", name="T"), "T"),
    (node("named_set", name="S"), "S"),
    (node("named_set_dimension", name="T"), "T"),
])
def test_forall_range_texts(rng, want):
    gen = GurobiCodeGenerator(*parse(RANGES))
    assert gen._forall_range_expr(rng, {"i": "i"}) == want


@pytest.mark.parametrize("rng, error", [
    (node("named_range", name="Q"), "Range or set 'Q' not found in declarations. Hint: declare"),
    (node("named_set", name="R"), "Set 'R' not found in declarations. Hint: declare"),
    (node("range_index", start=num(1), end=num(2)),
     "Unsupported range type for forall: range_index Hint: loop over"),
])
def test_forall_range_errors(rng, error):
    # A fault of the model: a SemanticError with its hint, that is also a ValueError.
    with pytest.raises(ValueError) as exc:
        GurobiCodeGenerator(*parse(RANGES))._forall_range_expr(rng, {})
    assert isinstance(exc.value, SemanticError)
    assert str(exc.value) == "Semantic Error: " + error + str(exc.value).split(error, 1)[1]
    with pytest.raises(KeyError):
        GurobiCodeGenerator(*parse(RANGES))._forall_range_expr(node("named_set"), {})


def test_range_bounds_must_be_whole_numbers_of_data():
    with pytest.raises(SemanticError):
        compiled("float h = 2.5; dvar float x; minimize x; subject to { forall(i in 1..h) x >= i; }")
    gen = GurobiCodeGenerator(*parse("dvar int x; minimize x;"))
    gen.generate_code()
    with pytest.raises(NotImplementedError, match="Range bound 'x \\+ i'"):
        gen._forall_range_expr(node("range_specifier", start=num(1),
                                    end=binop("+", name("x"), name("i"))), {"i": "i"})


def test_loop_headers_and_specifications():
    gen = GurobiCodeGenerator(*parse(RANGES))
    its = [{"iterator": "i", "range": node("named_range", name="R")},
           {"iterator": "s", "range": node("named_set", name="S")}]
    assert gen._extract_forall_loops(its, {}) == (["i", "s"], ["range(1, 3 + 1)", "S"])
    assert gen._construct_loop_header(["i"], ["R1"]) == "for _p_i in R1:"
    assert gen.gurobi_code_lines == []
    assert gen._construct_loop_header(["i", "s", "k"], ["A", "B", "C"]) == \
        "for _p_i, s, k in itertools.product(A, B, C):"
    assert gen.gurobi_code_lines == ["import itertools  # needed for multi-index forall"]
    with pytest.raises(KeyError):
        gen._extract_forall_loops([{"iterator": "i"}], {})


FORALLS = """
int n = 3;
dvar int+ x[1..n][1..n];
maximize x[1][1] + x[1][2] + x[1][3] + x[2][2] + x[2][3] + x[3][3] + x[2][1];
subject to {
  forall(i in 1..n, j in i..n) x[i][j] <= i + j;
  forall(i in 1..n, j in 1..n : i > j) { x[i][j] <= 1; x[i][j] >= 1; }
}
"""


def test_a_range_over_an_earlier_loop_variable_gets_its_own_loop():
    code = compiled(FORALLS)
    assert rows(code) == [
        "for _p_i in range(1, 3 + 1):",
        "    for j in range(_p_i, 3 + 1):",
        "        model.addLConstr(x[(_p_i, j)], '<', (_p_i + j), name='c0_i_j')",
        "import itertools  # needed for multi-index forall",
        "for _p_i, j in itertools.product(range(1, 3 + 1), range(1, 3 + 1)):",
        "    if (_p_i > j):",
        "        model.addLConstr(x[(_p_i, j)], '<', 1, name='c1_i_j_0')",
        "        model.addLConstr(x[(_p_i, j)], '>', 1, name='c1_i_j_1')",
    ]
    # Upper triangle i + j, and x[2][1] fixed at 1 by the filtered pair.
    result, _ = solved(code)
    assert result["objective_value"] == 2 + 3 + 4 + 4 + 5 + 6 + 1


def test_forall_loop_state_while_the_body_is_written():
    seen = []

    class Watch(GurobiCodeGenerator):
        def _constraint_constraint(self, constraint_node, constr_name_prefix, current_iterators):
            seen.append((constr_name_prefix, dict(current_iterators),
                         dict(self._active_iterator_ranges), self._materialized_loop_depth,
                         self.indent_level))

    model = """
    {string} S = {"a", "b"};
    dvar float x;
    minimize x;
    subject to { forall(i in 1..2 : i >= 1) forall(i in S, k in S) { x >= 0; x <= 1; } }
    """
    code = compiled(model, cls=Watch)
    assert seen == [
        ("c0_i_i_k_0", {"i": "i", "k": "k"}, {"i": "S", "k": "S"}, 2, 3),
        ("c0_i_i_k_1", {"i": "i", "k": "k"}, {"i": "S", "k": "S"}, 2, 3),
    ]
    # The subclass wrote no rows: the loop still has a statement.
    assert rows(code)[-1] == "            pass"


def test_a_forall_without_a_body_or_iterators_is_refused():
    ast, data = parse("dvar float x; minimize x; subject to { forall(i in 1..2) x >= i; }")
    forall = ast["constraints"][0]
    body = forall.pop("constraint")
    with pytest.raises(ValueError, match="missing 'constraint' or 'constraints' key"):
        GurobiCodeGenerator(ast, data).generate_code()
    forall["constraint"], forall["iterators"] = body, []
    with pytest.raises(ValueError, match="without iterators"):
        GurobiCodeGenerator(ast, data).generate_code()
    # An empty list body is a loop that adds nothing.
    forall["iterators"] = [{"iterator": "i", "range": node("range_specifier", start=num(1),
                                                         end=num(2))}]
    del forall["constraint"]
    forall["constraints"] = []
    assert rows(GurobiCodeGenerator(ast, data).generate_code()) == [
        "for _p_i in range(1, 2 + 1):", "    pass"]


def test_label_template_over_a_name_no_loop_binds_is_refused():
    ast, data = parse("dvar float x; minimize x; subject to { forall(i in 1..2) ct: x >= i; }")
    ast["constraints"][0]["constraint"]["label_template"]["iterators"] = ["k"]
    with pytest.raises(ValueError, match="names 'k', which is not a loop variable"):
        GurobiCodeGenerator(ast, data).generate_code()


# ---- index conditions ----

CONDITIONS = """
int n = 3;
float p[1..3] = [1, 2, 3];
{string} S = {"a", "b"};
dvar int x[1..3];
dvar float z;
minimize z;
"""


@pytest.mark.parametrize("cond, want", [
    (binop("!=", name("i"), name("j")), "(_p_i != j)"),
    (node("not", value=node("and", left=name("i"), right=node("boolean_literal", value=True))),
     "(not (((bool(_p_i)) and (True))))"),
    (node("or", left=binop(">", node("indexed_name", name="p", dimensions=[
        node("name_reference_index", name="i")]), num(1)), right=node("boolean_literal")),
     "((((p[_p_i] if isinstance(p, dict) else p[((_p_i) - 1)]) > 1)) or (False))"),
    (node("constraint", op="<=", left=name("n"), right=num(2.5)), "(n <= 2.5)"),
    (binop("==", name("j"), node("string_literal", value="it's")), "(j == \"it's\")"),
    (binop("+", name("i"), None), "(_p_i + None)"),
    (node("sum", iterators=[{"iterator": "k", "range": node("range_specifier", start=name("i"),
                                                             end=name("n"))},
                            {"iterator": "s", "range": node("named_set", name="S")}],
          expression=binop("<", name("k"), name("j")), index_constraint=binop(
              "!=", name("s"), node("string_literal", value="b"))),
     "sum((1 if ((k < j)) else 0) for k in range(_p_i, 3 + 1) for s in S if (s != 'b'))"),
    (node("conditional", condition=name("i"), then=num(1), **{"else": num(0)}),
     "(1 if (_p_i) else 0)"),
])
def test_index_condition_texts(cond, want):
    gen = GurobiCodeGenerator(*parse(CONDITIONS))
    gen.generate_code()
    assert gen._emit_index_condition(cond, {"i": "i", "j": "j"}) == want


@pytest.mark.parametrize("cond", [
    binop(">", name("z"), num(0)),
    node("not", value=binop(">", node("indexed_name", name="x", dimensions=[num(1)]), num(0))),
    node("sum", iterators=[{"iterator": "k", "range": node("range_specifier", start=num(1),
                                                            end=num(2))}],
         expression=binop(">", name("z"), name("k"))),
    node("conditional", condition=name("n"), then=name("z"), **{"else": num(0)}),
])
def test_conditions_over_decision_variables_are_refused(cond):
    gen = GurobiCodeGenerator(*parse(CONDITIONS))
    gen.generate_code()
    with pytest.raises(ValueError, match=r"^Semantic Error: Index constraint may not reference "
                                         r"decision variables\. Hint: a filter reads"):
        gen._emit_index_condition(cond, {"i": "i"})


def test_condition_names_must_exist_and_operators_are_fixed():
    gen = GurobiCodeGenerator(*parse(CONDITIONS))
    gen.generate_code()
    with pytest.raises(ValueError, match="Undeclared variable or unhandled context: q"):
        gen._emit_index_condition(binop(">", name("q"), num(0)), {})
    with pytest.raises(NotImplementedError, match="Operator 'in'"):
        gen._emit_index_condition(binop("in", name("n"), num(0)), {})
    with pytest.raises(ValueError, match="Sum without iterators"):
        gen._emit_index_condition(node("sum", expression=num(1)), {})


# ---- comparison rows ----

ROWS = """
dvar int x;
dvar float y;
dvar boolean b;
int k = 2;
float h = 2.5;
minimize y;
"""


@pytest.mark.parametrize("constraint, want", [
    ("x <= 5", "model.addLConstr(x, '<', 5, name='c0')"),
    ("cap: x >= 5", "model.addLConstr(x, '>', 5, name='cap')"),
    ("(x <= 5) == true", "model.addLConstr(x, '<', 5, name='c0')"),
    ("true == (x <= 5)", "model.addLConstr(x, '<', 5, name='c0')"),
    ("(y) == 2", "model.addLConstr((y), '=', 2, name='c0')"),
    # Strict comparisons of integer values move to the next integer.
    ("x > 5", "model.addLConstr(x, '>', 6, name='c0')"),
    ("x < 5", "model.addLConstr(x, '<', 4, name='c0')"),
    ("x > 2.5", "model.addLConstr(x, '>', 3.0, name='c0')"),
    ("x < k", "model.addLConstr(x, '<', k - 1, name='c0')"),
    ("3 < x", "model.addLConstr(x, '>', 4, name='c0')"),
    ("2.5 > x", "model.addLConstr(x, '<', 2.0, name='c0')"),
    ("x + b > k", "model.addLConstr((x + b), '>', k + 1, name='c0')"),
    # An integer part plus a constant of the script: rounded when the script runs.
    ("x + 0.5 < h", "model.addConstr((_cmp_expr_diff - _cmp_expr_diff.getConstant() <= "
     "math.ceil(-_cmp_expr_diff.getConstant()) - 1) if math.isfinite((_cmp_expr_diff := "
     "(x + (0.5 - h))).getConstant()) else (gp.LinExpr(0) <= -_cmp_expr_diff.getConstant()), "
     "name='c0')"),
    # Without a decision variable the script decides the comparison itself.
    ("k > 1", "model.addConstr(k > 1, name='c0')"),
])
def test_comparison_rows(constraint, want):
    assert rows(compiled(ROWS + f"subject to {{ {constraint}; }}")) == [want]


@pytest.mark.parametrize("constraint", ["y > 2", "h * x < 3", "x + y < 3", "2 < y"])
def test_strict_comparisons_of_continuous_values_are_refused(constraint):
    with pytest.raises(NotImplementedError) as exc:
        compiled(ROWS + f"subject to {{\n {constraint};\n}}")
    assert str(exc.value).startswith(f"Semantic Error (Line 9): Strict comparison '{constraint}'")


def test_strict_comparisons_solve_to_the_next_integer():
    model = """float h = 0.5; dvar int x; dvar int w; maximize x + w;
               subject to { x < 4.5; 2 * x - w > -3; w < x; x > 0; w > -10;
                            w - h < x - 1 + 0.25; 3 * x + h < 14; }"""
    best = max(x + w for x in range(-20, 21) for w in range(-20, 21)
               if x < 4.5 and 2 * x - w > -3 and w < x and x > 0 and w > -10
               and w - 0.5 < x - 1 + 0.25 and 3 * x + 0.5 < 14)
    result, _ = solved(compiled(model))
    assert result["objective_value"] == best


# ---- disequalities ----

class Bounds(GurobiCodeGenerator):
    """Side bounds for the big-M given by the test."""
    bounds = {}

    def _linear_bounds_safe(self, node):
        return self.bounds.get(node.get("value"))


@pytest.mark.parametrize("left, right, m", [
    ((0, 10), (0, 10), "11.0"),
    ((0, 10), (2, 5), "9.0"),      # left - right lies in [-5, 8]
    ((0, 10), (20, 20), "21.0"),   # [-20, -10]: the first row needs M = 21 at x = 0
    ((3, 3), (3, 3), "1.0"),
    ((0.0, 1.0), (1, 1), "2.0"),
])
def test_disequality_big_m_covers_the_difference(left, right, m):
    cls = type("B", (Bounds,), {"bounds": {"u": left, "w": right}})
    got = rows(compiled("dvar int u; dvar int w; minimize u; subject to { u != w; }", cls=cls))
    assert got == [
        "neq_flag_c0 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c0')",
        f"model.addConstr(u - w + {m} * neq_flag_c0 >= 1, name='c0_neq1')",
        f"model.addConstr(w - u + {m} * (1 - neq_flag_c0) >= 1, name='c0_neq2')"]


def test_disequality_forms():
    code = compiled("""int k = 2; dvar boolean a[1..2]; dvar float y; minimize y;
                       subject to { ct: a[1] != a[2]; y != 2.5; k != 3; }""")
    assert rows(code) == [
        "model.addConstr(a[1] + a[2] == 1, name='c0_xor')",
        # A side without bounds: indicator rows, no M to guess.
        "neq_flag_c1 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c1')",
        # the gap in the row's units: EPS times its largest coefficient, EPS at least
        "_scale = _row_scale(y - 2.5)",
        "model.addConstr((neq_flag_c1 == 0) >> (y - 2.5 >= 1e-05 * _scale), name='c1_neq1')",
        "model.addConstr((neq_flag_c1 == 1) >> (2.5 - y >= 1e-05 * _scale), name='c1_neq2')",
        # Data alone: the script decides.
        "model.addConstr(k != 3, name='c2')"]


def test_disequality_without_bounds_is_exact():
    # A big-M of 1e6 would leave the flag room within the solver's integrality tolerance.
    model = """tuple R { int a; int c; } {R} T = {<1, 2>, <2, 3>, <3, 1>};
               dvar int x[1..3] in 0..3; maximize x[2];
               subject to { forall(t in T : t.c >= 2) x[t.a] != t.c; }"""
    result, _ = solved(compiled(model))
    assert result["objective_value"] == 2


@pytest.mark.parametrize("model, best", [
    # An integer never equals 2.5: the gap is EPS, so x = 2 and x = 3 stay feasible.
    ("dvar int x; maximize x; subject to { x != 2.5; x <= 3; }", 3),
    ("dvar int x; minimize x; subject to { x != 0; x >= 0; x <= 4; }", 1),
    ("dvar int x; dvar int w; maximize x - w; subject to { x != w; x <= 2; w >= 2; w <= 5; }", -1),
    # Ranges apart: x never equals 20, so x = 0 stays feasible (an M from the widths, 11,
    # would force x = 10).
    ("dvar int x in 0..10; dvar int w in 20..20; minimize x; subject to { x != w; }", 0),
    ("dvar float y; maximize y; subject to { y != 3; y <= 3; }", 3 - 1e-05),
])
def test_disequalities_solve(model, best):
    result, _ = solved(compiled(model))
    assert result["objective_value"] == pytest.approx(best, abs=1e-6)


# ---- what Python reads ----

@pytest.mark.parametrize("lines, what", [
    (["x = " + "(" * 201 + "1" + ")" * 201], "nested more than 200 brackets deep"),
    (["".join("    " * k + f"for a{k} in range(1):\n" for k in range(21)) + "    " * 21 + "pass"],
     None),
    ([("    " * k + f"for a{k} in range(1):") for k in range(21)] + ["    " * 21 + "pass"],
     "Loops nested more than 20 deep"),
])
def test_scripts_python_would_not_read_are_refused(lines, what):
    from tests.script_support import hand_written

    gen = hand_written(["model.setObjective(0, GRB.MINIMIZE)"], lines)(tree())
    if what is None:
        # One line holding line breaks is not a script line the emitters write; no check.
        gen.generate_code()
        return
    with pytest.raises(NotImplementedError) as exc:
        gen.generate_code()
    assert what in str(exc.value) and REFUSED in str(exc.value)
    # Strings and comments do not count.
    ok = hand_written(["model.setObjective(0, GRB.MINIMIZE)"],
                      ["s = '" + "(" * 300 + "'  # " + "[" * 300])(tree())
    ok.generate_code()


def test_deep_expressions_are_written_without_redundant_brackets():
    model = ("dvar float x in 0..5; maximize " + "(" * 300 + "x + 1" + ")" * 300 +
             " - " + "-" * 301 + "(x) + " + "minl(" * 300 + "2" + ")" * 300 + ";")
    # (x + 1) - -(x) + 2 with 301 minus signs: 2 * 5 + 1 + 2
    result, _ = solved(compiled(model))
    assert result["objective_value"] == pytest.approx(13)


@pytest.mark.parametrize("model, line, words", [
    ("dvar int x[1..3];\nminimize x[1];\nsubject to {\n"
     "  forall(i in 1..3 : x[i] >= 1) x[i] <= 2;\n}", 4, "Index constraint may not reference"),
    ("dvar int x;\nminimize x;\nsubject to {\n  x >= 0;\n  forall(i in 1..3 : x >= i) x <= 2;\n}",
     5, "Index constraint may not reference"),
])
def test_model_faults_carry_their_line_and_a_hint(model, line, words):
    from pemrix.pemrix_core import OPLCompiler

    with pytest.raises(SemanticError) as exc:
        OPLCompiler().compile_model(model, None, solver="gurobi")
    assert isinstance(exc.value, ValueError)
    assert exc.value.lineno == line and words in exc.value.message
    assert "Hint: " in exc.value.message


def test_subclasses_take_methods_over_and_reach_the_originals_through_super():
    class Tagged(GurobiCodeGenerator):
        def _format_name_expr(self, base_prefix, suffix=""):
            return super()._format_name_expr("t_" + base_prefix, suffix)

        def _emit_index_condition(self, node, current_iterators):
            return "(" + super()._emit_index_condition(node, current_iterators) + " and True)"

        def _constraint_constraint(self, constraint_node, constr_name_prefix, current_iterators):
            self._add_code_line("# row")
            super()._constraint_constraint(constraint_node, constr_name_prefix, current_iterators)

    code = compiled("dvar int x[1..3]; minimize x[1]; subject to { forall(i in 1..3 : i > 1) "
                    "x[i] >= 1; x[1] != x[2]; }", cls=Tagged)
    assert rows(code)[:4] == ["for _p_i in range(1, 3 + 1):", "    if ((_p_i > 1) and True):",
                              "        # row", "        model.addLConstr(x[_p_i], '>', 1, name='t_c0_i')"]
    assert "name='t_c1_neq1')" in rows(code)[-2]


@pytest.mark.parametrize("constraint", ["sum(i in 1..3) (x[i] >= q[i]) >= 2",
                                        "w == (sum(i in 1..3) (x[i] >= q[i]) >= 2)"])
def test_a_counting_sum_that_fails_fails_its_constraint(constraint):
    # Its error is the constraint's error, not a reason to try the next shape.
    ast, data = parse("float q[1..3] = [1, 2, 3]; dvar int x[1..3]; dvar int w; minimize w;"
                      f" subject to {{ {constraint}; }}")
    ast["declarations"] = [d for d in ast["declarations"] if d["name"] != "q"]
    with pytest.raises(ValueError, match="Undeclared variable or unhandled context: q"):
        GurobiCodeGenerator(ast, data).generate_code()
