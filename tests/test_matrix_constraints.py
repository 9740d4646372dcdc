"""Constraint driver and dispatcher of the sparse back end: emitted matrix layout, the row
convention, forall unrolling, collected bounds, refused logical shapes and the comparison
helpers."""

import os
import sys
import ast as pyast
import math

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from matrix_model_trees import (
    add, bop, cmp, compile_tree, con, dvar, dvar_indexed, forall, idx, model, mul, name, num,
    over, param, paren, range_dim, rng, sum_,
)

from pemrix.fault_notes import ModelValueError, NestingError, NotSupportedError, SemanticError
from pemrix.matrix_lowering import SciPyCSCCodeGenerator

SUFFIX = "is not supported by the SciPy code generator."

MATRIX_PREFIXES = (
    "from scipy.sparse import csr_matrix", "A_eq_rows = ", "A_eq_cols = ", "A_eq_data = ",
    "b_eq = ", "A_ub_rows = ", "A_ub_cols = ", "A_ub_data = ", "b_ub = ", "A_eq = csr_matrix(",
    "A_ub = csr_matrix(",
)


def script_lists(code):
    """The eight emitted lists, read back from the script text."""
    out = {}
    for line in code.splitlines():
        for key in ("A_eq_rows", "A_eq_cols", "A_eq_data", "b_eq",
                    "A_ub_rows", "A_ub_cols", "A_ub_data", "b_ub"):
            if line.startswith(key + " = "):
                out[key] = pyast.literal_eval(line[len(key) + 3:])
    return out


def block_rows(lists, block):
    """Rows of one block as [(sorted list of (col, value)), ...] plus the rhs list."""
    n = len(lists[f"b_{block}"])
    rows = [[] for _ in range(n)]
    for r, c, v in zip(lists[f"A_{block}_rows"], lists[f"A_{block}_cols"],
                       lists[f"A_{block}_data"]):
        rows[r].append((c, v))
    return rows, lists[f"b_{block}"]


XY = [dvar("x"), dvar("y")]


def compile_constraints(constraints, decls=XY, data=None):
    gen, code = compile_tree(model(decls, constraints), data)
    return gen, code, script_lists(code)


# ---------------------------------------------------------------------------------------
# Layout of the constraint section
# ---------------------------------------------------------------------------------------

def test_model_without_constraints_emits_empty_matrices():
    gen, code, lists = compile_constraints([])
    lines = code.splitlines()
    start = lines.index("# Constraints (sparse)")
    block = lines[start + 1:start + 12]
    assert [l for l in block if not l.startswith(MATRIX_PREFIXES)] == []
    assert all(lists[k] == [] for k in lists) and len(lists) == 8
    assert "shape=(0, 2)) if len(b_eq) > 0 else None" in block[9]
    assert "shape=(0, 2)) if len(b_ub) > 0 else None" in block[10]
    assert gen.A_eq == [] and gen.A_ub == [] and gen.b_eq == [] and gen.b_ub == []


def test_matrix_lines_follow_the_constraint_header_in_order():
    _, code, _ = compile_constraints([con("<=", add(name("x"), name("y")), num(3))])
    lines = code.splitlines()
    start = lines.index("# Constraints (sparse)")
    for offset, prefix in enumerate(MATRIX_PREFIXES, start=1):
        assert lines[start + offset].startswith(prefix), (offset, lines[start + offset])
    assert lines[start + 11] == ("A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), "
                                 "shape=(1, 2)) if len(b_ub) > 0 else None")


# ---------------------------------------------------------------------------------------
# Row convention
# ---------------------------------------------------------------------------------------

X, Y = name("x"), name("y")

ROW_CASES = [
    # (id, constraint, block, row entries (col, value), rhs)
    ("le", con("<=", add(X, mul(num(2), Y)), num(10)), "ub", [(0, 1.0), (1, 2.0)], 10.0),
    ("number-left", con("<=", num(3), X), "ub", [(0, -1.0)], -3.0),
    ("ge-negated", con(">=", bop("-", mul(num(2), X), num(1)), add(Y, num(4))), "ub",
     [(0, -2.0), (1, 1.0)], -5.0),
    ("ascending-columns", con("<=", add(Y, X), num(1)), "ub", [(0, 1.0), (1, 1.0)], 1.0),
    ("both-sides-cancel", con("<=", add(X, Y), add(X, num(3))), "ub", [(1, 1.0)], 3.0),
    ("empty-eq-row", con("==", X, X), "eq", [], 0.0),
    ("infeasible-empty-row", con("==", add(X, num(1)), X), "eq", [], -1.0),
    ("tiny-difference-dropped", con("==", bop("-", X, mul(num(0.9999999999999999), X)), num(0)),
     "eq", [], 0.0),
    ("exactly-1e-12-dropped", con("<=", mul(num(1e-12), X), num(0)), "ub", [], 0.0),
    # kept, and scaled by 2**14 above the 1e-9 that HiGHS would drop
    ("above-1e-12-kept", con("<=", mul(num(1.1e-12), X), num(0)), "ub", [(0, 1.1e-12 * 2**14)],
     0.0),
    ("below-1e-8-scaled", con(">=", mul(num(1e-9), X), num(3)), "ub", [(0, -1e-9 * 2**4)],
     -3.0 * 2**4),
    ("from-1e15-scaled", con("<=", add(mul(num(1e15), X), Y), num(2e15)), "ub",
     [(0, 1e15 / 2), (1, 0.5)], 1e15),
    ("ge-with-constants-both-sides", con(">=", add(X, num(2)), num(5)), "ub", [(0, -1.0)], -3.0),
]


@pytest.mark.parametrize("case", ROW_CASES, ids=[c[0] for c in ROW_CASES])
def test_row_convention(case):
    _, constraint, block, entries, rhs = case
    gen, _, lists = compile_constraints([constraint])
    other = "eq" if block == "ub" else "ub"
    rows, b = block_rows(lists, block)
    assert rows == [entries]
    assert b == [rhs]
    assert lists[f"b_{other}"] == []
    # The dense copy agrees with the triplets.
    dense = gen.A_ub if block == "ub" else gen.A_eq
    expect = [0.0, 0.0]
    for c, v in entries:
        expect[c] = v
    assert dense == [expect]


def test_rows_keep_model_order_and_blocks_count_separately():
    gen, _, lists = compile_constraints([
        con("==", X, num(1)),
        con("<=", Y, num(4)),
        con("==", Y, num(2)),
        con(">=", X, num(0)),
    ])
    assert lists["A_eq_rows"] == [0, 1] and lists["b_eq"] == [1.0, 2.0]
    assert lists["A_ub_rows"] == [0, 1] and lists["b_ub"] == [4.0, -0.0]
    assert gen.b_eq == [1.0, 2.0]


STRICT_CASES = [
    # integer columns and integer coefficients: the strict row becomes a shifted <= row
    ("lt-int", con("<", add(name("i"), name("j")), num(3)), [(0, 1.0), (1, 1.0)], 2.0),
    ("gt-int-fractional-bound", con(">", name("i"), num(2.5)), [(0, -1.0)], -3.0),
    ("gt-int", con(">", mul(num(2), name("j")), num(4)), [(1, -2.0)], -5.0),
    ("lt-number-left", con("<", num(1), name("i")), [(0, -1.0)], -2.0),
]


@pytest.mark.parametrize("case", STRICT_CASES, ids=[c[0] for c in STRICT_CASES])
def test_strict_comparison_over_integers_is_shifted(case):
    _, constraint, entries, rhs = case
    _, _, lists = compile_constraints([constraint], decls=[dvar("i", "int"), dvar("j", "int+")])
    rows, b = block_rows(lists, "ub")
    assert rows == [entries] and b == [rhs]


@pytest.mark.parametrize("constraint", [
    con("<", X, num(3)),                                   # continuous column
    con(">", mul(num(0.5), name("i")), num(1)),            # fractional coefficient
    con("<", add(name("i"), X), num(3)),                   # one continuous column
], ids=["float-var", "fractional-coef", "mixed"])
def test_strict_comparison_that_cannot_be_made_exact_is_refused(constraint):
    with pytest.raises(NotImplementedError, match="over values that are not all integers cannot "
                                                  "be stated exactly"):
        compile_constraints([constraint], decls=[dvar("x"), dvar("i", "int")])


# ---------------------------------------------------------------------------------------
# Kinds and shapes the dispatcher refuses instead of dropping
# ---------------------------------------------------------------------------------------

REFUSED = [
    ("unknown-type", {"type": "mystery_constraint"}),
    ("unknown-operator", con("=<", X, num(1))),
]


@pytest.mark.parametrize("constraint", [c[1] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_logical_and_unknown_shapes_are_refused(constraint):
    # a refusal is a SemanticError of its own kind, still caught as NotImplementedError
    with pytest.raises(NotSupportedError) as info:
        compile_constraints([constraint])
    assert isinstance(info.value, NotImplementedError)
    assert SUFFIX + " Hint: " in str(info.value)


GROUND_LOGIC = [
    ("conditional", {"type": "conditional", "condition": cmp(">=", num(2), num(1)),
                     "then": num(1), "else": num(2)}, 1.0),
    ("comparison-as-number", mul(num(5), paren(cmp(">=", num(2), num(1)))), 5.0),
    ("false-comparison", mul(num(5), paren(cmp("<", num(2), num(1)))), 0.0),
]


@pytest.mark.parametrize("rhs,want", [c[1:] for c in GROUND_LOGIC], ids=[c[0] for c in GROUND_LOGIC])
def test_ground_logic_inside_a_linear_row_is_a_number(rhs, want):
    _, _, lists = compile_constraints([con("<=", X, rhs)])
    assert block_rows(lists, "ub") == ([[(0, 1.0)]], [want])


def test_conditional_over_a_variable_is_refused():
    cond = {"type": "conditional", "condition": cmp(">=", Y, num(1)), "then": num(1),
            "else": num(2)}
    with pytest.raises(NotSupportedError, match=r"^Semantic Error: Condition 'y >= 1' over "
                       r"decision variables cannot be decided at compile time\. Hint: "):
        compile_constraints([con("<=", X, cond)])


def test_refusal_inside_a_forall_body():
    body = con("=<", idx("x", "i"), num(1))
    with pytest.raises(NotImplementedError, match=SUFFIX):
        compile_constraints([forall([over("i", rng(1, 2))], body)],
                            decls=[dvar_indexed("x", "float+", range_dim(1, 2))])


def test_unbound_parameter_in_a_constraint_is_a_semantic_error():
    from pemrix.fault_notes import SemanticError

    # the data stage names it before any constraint is read
    with pytest.raises(SemanticError, match="Parameter 'cap' has no data"):
        compile_constraints([con("<=", X, name("cap"))], decls=XY + [param("cap")])


def test_parameter_with_data_gives_the_right_hand_side():
    _, _, lists = compile_constraints([con("<=", X, name("cap"))], decls=XY + [param("cap")],
                                      data={"cap": 7})
    assert block_rows(lists, "ub") == ([[(0, 1.0)]], [7.0])


# ---------------------------------------------------------------------------------------
# forall
# ---------------------------------------------------------------------------------------

X3 = [dvar_indexed("x", "float+", range_dim(1, 3))]
X33 = [dvar_indexed("x", "float+", range_dim(1, 3), range_dim(1, 3))]


def ub_columns(lists):
    rows, b = block_rows(lists, "ub")
    return [[c for c, _ in row] for row in rows], b


def test_forall_unrolls_in_iterator_order():
    f = forall([over("i", rng(1, 3))], con("<=", idx("x", "i"), name("i")))
    _, _, lists = compile_constraints([f], decls=X3)
    assert ub_columns(lists) == ([[0], [1], [2]], [1.0, 2.0, 3.0])


def test_forall_two_iterators_first_varies_slowest():
    f = forall([over("i", rng(1, 2)), over("j", rng(1, 2))],
               con("<=", idx("x", "i", "j"), add(mul(num(10), name("i")), name("j"))))
    _, _, lists = compile_constraints([f], decls=X33)
    assert lists["b_ub"] == [11.0, 12.0, 21.0, 22.0]


def test_forall_with_several_inner_constraints_and_filter():
    f = forall([over("i", rng(1, 3)), over("j", rng(1, 3))],
               [con("<=", idx("x", "i", "j"), num(1)), con(">=", idx("x", "i", "j"), num(0))],
               where=cmp("!=", name("i"), name("j")))
    _, _, lists = compile_constraints([f], decls=X33)
    rows, b = block_rows(lists, "ub")
    assert len(rows) == 12  # six off-diagonal pairs, two rows each
    diagonal = {0, 4, 8}
    assert not {c for row in rows for c, _ in row} & diagonal


def test_forall_edge_domains():
    empty_iters = forall([], con("<=", idx("x", 1), num(5)))
    empty_range = forall([over("i", rng(3, 1))], con("<=", idx("x", "i"), num(5)))
    _, _, lists = compile_constraints([empty_iters, empty_range], decls=X3)
    assert ub_columns(lists) == ([[0]], [5.0])


@pytest.mark.parametrize("set_data", [["a", "b"], {"elements": ["a", "b"]}],
                         ids=["list", "record"])
def test_forall_over_a_set_in_data_order(set_data):
    from matrix_model_trees import set_decl, set_dim

    f = forall([over("s", "S")], con("<=", idx("x", "s"), num(3)))
    _, _, lists = compile_constraints([f], decls=[set_decl("S"), dvar_indexed("x", "float+",
                                                                             set_dim("S"))],
                                      data={"S": set_data})
    assert ub_columns(lists) == ([[0], [1]], [3.0, 3.0])


def test_nested_forall_range_depends_on_outer_binding():
    # j runs over i..3 for each i: six rows, not nine.
    inner = forall([over("j", rng(name("i"), 3))], con("<=", idx("x", "i", "j"), num(1)))
    outer = forall([over("i", rng(1, 3))], inner)
    _, _, lists = compile_constraints([outer], decls=X33)
    cols, _ = ub_columns(lists)
    assert cols == [[0], [1], [2], [4], [5], [8]]


def test_dependent_range_within_one_forall():
    f = forall([over("i", rng(1, 3)), over("j", rng(1, name("i")))],
               con("<=", idx("x", "i", "j"), num(1)))
    _, _, lists = compile_constraints([f], decls=X33)
    cols, _ = ub_columns(lists)
    assert cols == [[0], [3], [4], [6], [7], [8]]


def test_forall_filter_on_decision_variables_is_refused():
    f = forall([over("i", rng(1, 3))], con("<=", idx("x", "i"), num(1)),
               where=cmp(">=", idx("x", "i"), num(1)))
    with pytest.raises(ModelValueError, match=r"^Semantic Error: Index constraint may not "
                       r"reference decision variables\. Hint: a filter reads"):
        compile_constraints([f], decls=X3)


def test_sum_filter_on_decision_variables_is_refused():
    s = con("<=", sum_([over("i", rng(1, 2))], name("i"), where=cmp(">=", X, num(1))), num(3))
    with pytest.raises(ModelValueError, match=r"^Semantic Error: Index constraint may not "
                       r"reference decision variables\. Hint: a sum's filter reads"):
        compile_constraints([s])


def test_forall_filter_that_cannot_be_evaluated_is_an_error():
    # A filter over a name that does not exist must not silently keep every combination.
    f = forall([over("i", rng(1, 3))], con("<=", idx("x", "i"), num(1)),
               where=cmp(">", idx("nothere", "i"), num(0)))
    with pytest.raises(Exception) as info:
        compile_constraints([f], decls=X3)
    assert "nothere" in str(info.value)


def test_forall_missing_parts_are_semantic_errors():
    from pemrix.fault_notes import SemanticError

    with pytest.raises(SemanticError, match="missing iterators"):
        compile_constraints([{"type": "forall_constraint", "constraint": con("<=", X, num(1))}])
    with pytest.raises(SemanticError, match=r"missing constraint\(s\)"):
        compile_constraints([{"type": "forall_constraint", "iterators": []}])


def test_deeply_nested_forall_raises_nesting_error():
    # The 500 levels a model may nest compile; far deeper hand-built trees are refused as a
    # SemanticError that is still a RecursionError.
    for depth, fails in ((500, False), (3000, True)):
        node = con("<=", X, num(1))
        for _ in range(depth):
            node = forall([], node)
        if fails:
            with pytest.raises(NestingError) as info:
                compile_constraints([node])
            assert isinstance(info.value, (SemanticError, RecursionError))
            assert "deeper than 500 levels" in str(info.value)
        else:
            assert compile_constraints([node])[2]["b_ub"] == [1.0]


def test_environment_of_forall_does_not_leak_to_the_next_constraint():
    # After the forall, `i` is unbound again: x[i] in a later constraint cannot resolve it.
    f = forall([over("i", rng(1, 3))], con("<=", idx("x", "i"), num(1)))
    later = con("<=", idx("x", 2), num(9))
    _, _, lists = compile_constraints([f, later], decls=X3)
    assert ub_columns(lists) == ([[0], [1], [2], [1]], [1.0, 1.0, 1.0, 9.0])


# ---------------------------------------------------------------------------------------
# Collected bounds
# ---------------------------------------------------------------------------------------

def collected(gen):
    return dict(gen._collected_lbs), dict(gen._collected_ubs)


def test_collected_bounds_keep_the_tightest_value():
    cons = [con(">=", X, num(3)), con(">=", X, num(5)), con(">=", X, num(2)),
            con("<=", Y, num(10)), con("<=", Y, num(7)), con("<=", Y, num(12))]
    gen, _, lists = compile_constraints(cons)
    lbs, ubs = collected(gen)
    assert lbs == {"x": 5.0} and ubs == {"y": 7.0}
    assert len(lists["b_ub"]) == 6  # every comparison still gets its row


def test_collected_bounds_from_equality_and_mirrored_forms():
    cons = [con("==", X, num(4)), con(">=", num(5), Y), con("<=", num(2), Y)]
    gen, _, _ = compile_constraints(cons)
    lbs, ubs = collected(gen)
    assert lbs == {"x": 4.0, "y": 2.0} and ubs == {"x": 4.0, "y": 5.0}


@pytest.mark.parametrize("constraint", [
    con("<=", X, Y), con("<=", add(X, num(1)), num(3)),
    con("<=", X, {"type": "number"}),
], ids=["var-var", "sum", "number-without-value"])
def test_no_bound_recorded_for_other_shapes(constraint):
    gen, _, lists = compile_constraints([constraint])
    assert collected(gen) == ({}, {})
    assert len(lists["b_ub"]) == 1


def test_collected_bounds_in_forall_use_element_columns():
    f = forall([over("i", rng(1, 3))], con(">=", idx("x", "i"), num(2)))
    gen, _, _ = compile_constraints([f, con("<=", idx("x", 2), num(5))], decls=X3)
    lbs, ubs = collected(gen)
    assert {k: v for k, v in lbs.items() if k != "x"} == {"x_1": 2.0, "x_2": 2.0, "x_3": 2.0}
    assert ubs.get("x_2") == 5.0


BOUND_MODELS = [
    ("literal-and-loop-index", "forall(i in I) x[i] >= 2;\n  x[2] <= 5;\n  x[3] == 1;"),
    ("mirrored", "forall(i in I) 4 >= x[i];\n  forall(i in I) 1 <= x[i];"),
    ("two-dimensions", "forall(i in I, j in 1..2) y[i][j] <= i;\n"
                       "  forall(i in I, j in 1..2) y[i][j] <= 3;"),
    ("string-elements", 'forall(s in S) z[s] <= 7;\n  z["b"] >= -1;'),
    ("expression-index", "forall(i in 1..2) x[i + 1] <= 2;"),
    ("data-index", "x[n] <= 3;\n  forall(i in I) x[i] <= 8;"),
    ("scaled-or-shifted", "forall(i in I) 2 * x[i] <= 4;\n  forall(i in I) x[i] + 1 <= 4;\n"
                          "  x[1] >= 0;"),
    # a record's field as the side, the rows of records between rows of other columns: the
    # entries come in the order of the rows either way
    ("records-between-others", "x[2] <= 5;\n  forall(r in R) w[r] <= r.u;\n  x[2] >= 1;\n"
                               "  forall(r in R) 0 <= w[r];\n  w[<1, 4>] >= -3;"),
]


def bound_model_generator(rows):
    from pemrix import opl_parser

    text = ('range I = 1..3;\nint n = 2;\n{string} S = {"a", "b"};\n'
            "tuple T { int k; float u; }\n{T} R = {<1, 4>, <2, 6>};\n"
            "dvar float x[I];\ndvar float y[I][1..2];\ndvar float z[S];\ndvar float w[R];\n"
            "minimize sum(i in I) x[i];\nsubject to {\n  " + rows + "\n}\n")
    tree = opl_parser.parse_model(text)
    return SciPyCSCCodeGenerator(tree, opl_parser.parse_data("", tree))


@pytest.mark.parametrize("rows", [m[1] for m in BOUND_MODELS], ids=[m[0] for m in BOUND_MODELS])
def test_collected_bounds_alike_with_and_without_access_plans(monkeypatch, rows):
    # With the plans, a row on one column records its bound under that column's name without
    # spelling it again; the general path spells it. Both must collect the same entries in
    # the same order, and the same script must come out.
    seen = []
    for switch in ("on", "off"):
        monkeypatch.setenv("PEMRIX_ACCESS_PLANS", switch)
        gen = bound_model_generator(rows)
        code = gen.generate_code()
        seen.append((code, list(gen._collected_lbs.items()), list(gen._collected_ubs.items())))
    assert seen[0] == seen[1]
    assert seen[0][1] or seen[0][2]


def test_bounds_of_model_columns_reach_the_dicts_in_row_order():
    # A model column's bound is kept by its position until the dicts are read; what a read
    # finds is what recording each bound at once would give, in the rows' order, among the
    # entries of other columns, and a dict set meanwhile replaces all that came before it.
    rows = dict(BOUND_MODELS)["records-between-others"]
    gen = bound_model_generator(rows)
    gen.generate_code()
    assert list(gen._collected_lbs.items()) == [
        ("x_2", 1.0), ("x", 1.0), ("w[(1, 4)]", 0.0), ("w", -3.0), ("w[(2, 6)]", 0.0)]
    assert list(gen._collected_ubs.items()) == [("x_2", 5.0), ("x", 5.0)]
    gen = bound_model_generator(rows)
    gen.generate_code()
    gen._collected_lbs = {"w": 7.0}
    assert gen._collected_lbs == {"w": 7.0}



@pytest.mark.parametrize("rows, lbs, ubs", [
    # the inner loop walks every other column: no two rows of a forall bound neighbours
    ("forall(j in 1..2, i in I) y[i][j] <= 5;\n  forall(j in 1..2, i in I) y[i][j] >= 1;",
     "[('y_1_1', 1.0), ('y', 1.0), ('y_2_1', 1.0), ('y_3_1', 1.0), ('y_1_2', 1.0), "
     "('y_2_2', 1.0), ('y_3_2', 1.0)]",
     "[('y_1_1', 5.0), ('y', 5.0), ('y_2_1', 5.0), ('y_3_1', 5.0), ('y_1_2', 5.0), "
     "('y_2_2', 5.0), ('y_3_2', 5.0)]"),
    # neighbouring columns bound by other rows, numbers and sides; a negative zero stays one
    ("forall(i in 1..2) x[i] <= 0;\n  x[3] <= -0.0;\n  forall(i in I) x[i] >= -1;\n"
     "  forall(i in 2..3) x[i] >= 1;",
     "[('x_1', -1.0), ('x', -1.0), ('x_2', 1.0), ('x_3', 1.0)]",
     "[('x_1', 0.0), ('x', 0.0), ('x_2', 0.0), ('x_3', -0.0)]"),
], ids=["strided-columns", "adjacent-rows"])
def test_bounds_of_neighbouring_columns_reach_the_dicts_one_by_one(rows, lbs, ubs):
    # The rows of a forall on consecutive columns are kept together until the dicts are read;
    # each column must still come out under its own name, in the rows' order, with its number.
    gen = bound_model_generator(rows)
    gen.generate_code()
    assert repr(list(gen._collected_lbs.items())) == lbs
    assert repr(list(gen._collected_ubs.items())) == ubs

# ---------------------------------------------------------------------------------------
# Column vectors after constraint building
# ---------------------------------------------------------------------------------------

def test_column_vector_lines_match_the_registry():
    gen, code, _ = compile_constraints([con("<=", X, num(1))])
    lines = code.splitlines()
    names_line = [l for l in lines if l.startswith("var_names = ")]
    assert names_line and pyast.literal_eval(names_line[-1][len("var_names = "):]) == ["x", "y"]
    c_line = [l for l in lines if l.startswith("c = ")]
    assert c_line and len(pyast.literal_eval(c_line[-1][4:])) == 2


def test_driver_rewrites_column_vector_lines_and_fits_c():
    gen = SciPyCSCCodeGenerator(model(XY, [con("<=", X, num(1))]), None)
    gen._build_variables()
    gen.c = [1.0, 2.0, 3.0]
    gen.scipy_code_lines = ["c = [1.0]", "var_names = []", "    c = indented", "bounds = []",
                            "integrality = []"]
    gen._build_constraints()
    lines = gen.scipy_code_lines
    assert lines[0] == "c = [1.0, 2.0]" and gen.c == [1.0, 2.0]
    assert lines[1] == "var_names = ['x', 'y']"
    assert lines[2] == "    c = indented"
    assert lines[3] == "bounds = " + repr([list(b) for b in gen.bounds])
    assert lines[4] == "integrality = [0, 0]"
    assert lines[5] == "# Constraints (sparse)"
    gen.c = [5.0]
    gen._build_constraints()
    assert gen.c == [5.0, 0.0]


@pytest.mark.parametrize("constraints", [[con("<=", X, num(1))], [con("=<", X, num(1))]],
                         ids=["success", "error"])
def test_driver_restores_symbolic_switch(constraints):
    gen = SciPyCSCCodeGenerator(model(XY, constraints), None)
    gen._build_variables()
    assert not hasattr(gen, "_allow_symbolic_bool") or gen._allow_symbolic_bool is False
    try:
        gen._build_constraints()
    except NotImplementedError:
        pass
    assert gen._allow_symbolic_bool is False
    assert gen.aux_created == []


def test_second_driver_run_keeps_collected_bounds():
    gen = SciPyCSCCodeGenerator(model(XY, [con(">=", X, num(2))]), None)
    gen._build_variables()
    gen._build_constraints()
    gen.ast = model(XY, [con(">=", X, num(1)), con("<=", Y, num(4))])
    gen._build_constraints()
    assert collected(gen) == ({"x": 2.0}, {"y": 4.0})
    assert gen.b_ub == [-1.0, 4.0]


# ---------------------------------------------------------------------------------------
# Comparison helpers of the generator
# ---------------------------------------------------------------------------------------

def prepared_generator(lbs=None, ubs=None, decls=XY):
    gen = SciPyCSCCodeGenerator(model(decls, []), None)
    gen.generate_code()
    if lbs is not None:
        gen._collected_lbs = dict(lbs)
    if ubs is not None:
        gen._collected_ubs = dict(ubs)
    return gen


FREE_XY = [dvar("x", "float"), dvar("y", "float")]
BIG_M_DEFAULT = 1e6

# M = max(|f_min|, |f_max|, f_max - f_min) + 1 over each column's own bounds: the declared
# ones narrowed by the collected ones.
BIG_M = [
    ("worked", cmp("<=", add(X, mul(num(2), Y)), num(10)), FREE_XY,
     {"x": 0.0, "y": -2.0}, {"x": 5.0, "y": 3.0}, 16.0),
    ("negative-coef", cmp(">=", X, Y), FREE_XY, {"x": 0.0, "y": -2.0}, {"x": 5.0, "y": 3.0}, 11.0),
    ("declared-lower-bound-counts", cmp("<=", add(X, mul(num(2), Y)), num(10)), XY,
     {"x": 0.0, "y": -2.0}, {"x": 5.0, "y": 3.0}, 12.0),
    ("constants", cmp("<=", num(3), num(5)), FREE_XY, {}, {}, 3.0),
    ("cancel", cmp("==", X, X), FREE_XY, {}, {}, 1.0),
    ("scaled", cmp("<=", mul(num(0.5), X), num(0)), FREE_XY, {"x": 2.0}, {"x": 4.0}, 3.0),
    ("offset", cmp(">=", add(X, num(2.5)), num(0)), FREE_XY, {"x": 2.0}, {"x": 4.0}, 7.5),
    # an open side stands in with a bound BIG_M_DEFAULT beyond the known side (or 0)
    ("open", cmp("<=", X, num(0)), FREE_XY, {}, {}, 2 * BIG_M_DEFAULT + 1.0),
    ("open-above", cmp("<=", X, num(0)), XY, {}, {}, BIG_M_DEFAULT + 1.0),
    ("open-above-known-below", cmp("<=", X, num(0)), XY, {"x": 1e7}, {},
     1e7 + BIG_M_DEFAULT + 1.0),
    ("base-name-ignored", cmp("<=", X, num(0)), FREE_XY, {"X": 0.0}, {"X": 1.0},
     2 * BIG_M_DEFAULT + 1.0),
]


@pytest.mark.parametrize("case", BIG_M, ids=[c[0] for c in BIG_M])
def test_big_m_for_comparison(case):
    _, comp, decls, lbs, ubs, want = case
    gen = prepared_generator(lbs, ubs, decls)
    assert gen._big_m_for_comparison(comp) == want
    assert gen._big_m_for_comparison(comp, env={}) == want


def test_big_m_warns_once_per_variable_without_bound(caplog):
    # Both sides of x stand in; the compilation names x once, after its rows are built.
    either = {"type": "or", "left": cmp("<=", X, num(0)), "right": cmp(">=", X, num(3))}
    with caplog.at_level("WARNING", logger="pemrix.matrix_lowering"):
        gen = prepared_generator(decls=FREE_XY)
        gen._big_m_for_comparison(cmp("<=", X, num(0)))
        assert [r for r in caplog.records if r.levelname == "WARNING"] == []
        SciPyCSCCodeGenerator(model(FREE_XY, [con("==", either, {
            "type": "boolean_literal", "value": True})]), None).generate_code()
    warnings = [r.getMessage() for r in caplog.records if r.levelname == "WARNING"
                and r.getMessage().startswith("No finite bound")]
    assert len(warnings) == 1 and "'x'" in warnings[0] and "1000000.0" in warnings[0]


def test_big_m_errors_are_not_hidden():
    gen = prepared_generator({}, {}, FREE_XY)
    assert gen._big_m_for_comparison({"left": num(1), "right": 4}) == 4.0
    with pytest.raises(SemanticError):
        gen._big_m_for_comparison({"left": name("nowhere"), "right": num(1)})
    with pytest.raises(SemanticError, match="Non-numeric term 'a' in linear comparison"):
        gen._big_m_for_comparison({"left": {"type": "string_literal", "value": "a"},
                                   "right": num(1)})
    with pytest.raises(SemanticError):
        gen._big_m_for_comparison({"right": num(1)})
    with pytest.raises(TypeError):
        gen._big_m_for_comparison(None)
    with pytest.raises(TypeError):
        gen._big_m_for_comparison(cmp("<=", X, num(1)), env=[])


LINEAR_CMP = [
    ({"type": "binop", "sem_type": "boolean", "op": "<="}, True),
    ({"type": "binop", "sem_type": "boolean", "op": "!="}, True),
    ({"type": "binop", "sem_type": "boolean", "op": "<"}, False),
    ({"type": "binop", "sem_type": "boolean"}, False),
    ({"type": "binop", "op": "=="}, False),
    ({"type": "binop", "sem_type": "float", "op": "=="}, False),
    ({"type": "constraint", "op": "<="}, False),
    ({}, False),
]


@pytest.mark.parametrize("node,want", LINEAR_CMP)
def test_is_linear_comparison(node, want):
    gen = SciPyCSCCodeGenerator(model(XY, []), None)
    assert gen._is_linear_comparison(node) is want


def test_flatten_bool():
    gen = SciPyCSCCodeGenerator(model(XY, []), None)
    a, b, c = name("a"), name("b"), name("c")
    AND = lambda l, r: {"type": "and", "left": l, "right": r}
    OR = lambda l, r: {"type": "or", "left": l, "right": r}
    assert gen._flatten_bool(AND(a, AND(b, c)), "and") == [a, b, c]
    assert gen._flatten_bool(AND(AND(a, b), c), "and") == [a, b, c]
    assert gen._flatten_bool(AND(OR(a, b), c), "and") == [OR(a, b), c]
    assert gen._flatten_bool(AND(OR(a, b), c), "or") == [AND(OR(a, b), c)]
    assert gen._flatten_bool(AND(a, paren(AND(b, c))), "and") == [a, paren(AND(b, c))]
    assert gen._flatten_bool({"type": "and", "right": b}, "and") == [None, b]
    assert gen._flatten_bool(None, "and") == [None]
    deep = a
    for _ in range(500):
        deep = AND(deep, c)
    assert gen._flatten_bool(deep, "and") == [a] + [c] * 500
    with pytest.raises(TypeError, match="target_type must be str"):
        gen._flatten_bool(a, 1)


def test_make_constraint_row_skips_unknown_names():
    gen = prepared_generator()
    assert gen._make_constraint_row({"y": 2.0, "nope": 5.0, "x": 1.5}) == [1.5, 2.0]


# ---- a large model's declared bounds: the columns' bounds without rows that repeat them ----

# Past the model size from which the rows of the declared bounds are kept as the columns'
# bounds alone (kBoundRowsUpTo in matrix_lowering.hpp): the bounds keep the optimum.
LARGE = 10_001
LARGE_DECLARED_BOUNDS = [
    # (name, model, data, status, optimum, rows the script keeps)
    ("upper bound binds", f"dvar float x[1..{LARGE}] in 0..1;\n"
     f"maximize sum(i in 1..{LARGE}) x[i];\nsubject to {{ forall(i in 1..{LARGE}) x[i] <= 2; }}",
     None, "OPTIMAL", LARGE, LARGE),
    ("lower bound binds", f"dvar float x[1..{LARGE}] in 2..5;\n"
     f"minimize sum(i in 1..{LARGE}) x[i];\nsubject to {{ forall(i in 1..{LARGE}) x[i] >= 0; }}",
     None, "OPTIMAL", 2 * LARGE, LARGE),
    ("bounds over a range from the data", "int n = ...;\nrange R = 1..n;\n"
     "dvar float+ y[R] in 0..1;\nmaximize sum(r in R) y[r];\n"
     "subject to {\n  forall(r in R) c[r]: y[r] >= 0;\n}", f"n = {LARGE};", "OPTIMAL", LARGE,
     LARGE),
    ("integer bound below a fraction", "int n = ...;\ndvar int z[1..n] in 0..2.5;\n"
     "maximize sum(i in 1..n) z[i];", f"n = {LARGE};", "OPTIMAL", 2 * LARGE, 0),
    ("a bound per element from the data", f"float u[1..{LARGE}] = ...;\n"
     f"dvar float x[i in 1..{LARGE}] in -u[i]..u[i];\nmaximize sum(i in 1..{LARGE}) x[i];",
     "u = [" + ", ".join(str(i % 7) for i in range(1, LARGE + 1)) + "];", "OPTIMAL",
     sum(i % 7 for i in range(1, LARGE + 1)), 0),
    ("a row beside the bounds crosses them",
     f"dvar float x[1..{LARGE}] in 0..1;\nminimize sum(i in 1..{LARGE}) x[i];\n"
     "subject to { x[5] >= 3; }", None, "INFEASIBLE", None, 1),
]


@pytest.mark.parametrize("name, model, data, status, optimum, rows", LARGE_DECLARED_BOUNDS,
                         ids=[c[0] for c in LARGE_DECLARED_BOUNDS])
def test_large_model_keeps_its_declared_bounds_as_bounds_only(name, model, data, status,
                                                              optimum, rows):
    from end_to_end_support import compile_script, run_script

    code = compile_script(model, data)
    lists = script_lists(code)
    assert len(lists["b_ub"]) + len(lists["b_eq"]) == rows
    result = run_script(code)
    assert result["status"] == status, result
    if optimum is not None:
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-6)
