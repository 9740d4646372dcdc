"""Dispatcher shapes of logical constraints: the auxiliary columns they add and their names,
the size of their big-M rows, the script's comment lines, what a shape that gives way leaves
behind, and the errors of logical models."""

import ast as pyast
import itertools
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from matrix_model_trees import add, cmp, con, dvar, model, mul, name, num, over, paren, rng, sum_

from pemrix import opl_parser  # noqa: E402
from pemrix.fault_notes import SemanticError  # noqa: E402
from pemrix.matrix_lowering import SciPyCSCCodeGenerator  # noqa: E402
from tests.end_to_end_support import run_script, solve_on  # noqa: E402


def lower(model_text):
    tree = opl_parser.parse_model(model_text)
    gen = SciPyCSCCodeGenerator(tree, opl_parser.parse_data("", tree))
    return gen, gen.generate_code()


def ub_rows(code):
    """The inequality rows of a script as ({column name: coefficient}, rhs)."""
    lists = {}
    for line in code.splitlines():
        for key in ("A_ub_rows", "A_ub_cols", "A_ub_data", "b_ub", "var_names"):
            if line.startswith(key + " = "):
                lists[key] = pyast.literal_eval(line[len(key) + 3:])
    rows = [{} for _ in lists["b_ub"]]
    for r, c, v in zip(lists["A_ub_rows"], lists["A_ub_cols"], lists["A_ub_data"]):
        rows[r][lists["var_names"][c]] = v
    return list(zip(rows, lists["b_ub"]))


def test_auxiliary_columns_step_around_model_columns_of_their_names():
    text = ("dvar int implication_flag_c0 in 0..3; dvar int cmp_flag_0 in 0..3;"
            " dvar int or_flag_0 in 0..3; dvar int x in 0..10; dvar int y in 0..10;"
            " dvar boolean b;"
            " maximize implication_flag_c0 + cmp_flag_0 + or_flag_0 + x + y - b;"
            " subject to { x >= 5 => y <= 2; b == (x <= 7); x <= 2 || y >= 8;"
            " implication_flag_c0 + cmp_flag_0 <= 5; }")
    gen, code = lower(text)
    names = gen.var_names
    assert names[:6] == ["implication_flag_c0", "cmp_flag_0", "or_flag_0", "x", "y", "b"]
    assert len(set(names)) == len(names)
    assert {"implication_flag_c1", "cmp_flag_1", "or_flag_1", "or_flag_2"} <= set(names)
    best = max(f + c + o + x + y - b
               for f, c, o, x, y in itertools.product(range(4), range(4), range(4), range(11),
                                                      range(11))
               for b in [int(x <= 7)]
               if f + c <= 5 and (x < 5 or y <= 2) and (x <= 2 or y >= 8))
    result = run_script(code)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(best)


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_many_disjunctions_beside_model_columns_of_flag_names(solver):
    # 45 `||` rows; the model's own columns or_flag_0..3 and or_flag_5 carry names the
    # flags would take. Every flag needs a name of its own, and a short one: names that grew
    # with the rows already made would make the script quadratic in the rows.
    n = 40
    t = [i % 4 for i in range(1, n + 1)]
    text = (f"range I = 1..{n}; int t[I] = {t}; dvar int x[I] in 0..5; dvar int y[I] in 0..5;"
            " dvar int or_flag[0..3] in 0..2; dvar int or_flag_5 in 0..1;"
            " minimize sum(i in I) (x[i] + y[i]) - sum(k in 0..3) or_flag[k] - or_flag_5;"
            " subject to { forall(i in I) x[i] >= t[i] || y[i] >= 2;"
            " forall(k in 0..3) or_flag[k] <= 0 || x[k + 1] >= 3;"
            " or_flag_5 <= 0 || y[5] >= 4; }")
    # The model falls apart into blocks of x[i], y[i] and the one model column tied to them.
    best = 0
    for i in range(1, n + 1):
        extra = range(3) if i <= 4 else range(2) if i == 5 else [0]
        best += min(x + y - f for x, y, f in itertools.product(range(6), range(6), extra)
                    if (x >= i % 4 or y >= 2)
                    and (f <= 0 or (x >= 3 if i <= 4 else y >= 4 if i == 5 else True)))
    result = solve_on(text, solver)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(best)
    if solver == "scipy":
        names = lower(text)[0].var_names
        assert len(set(names)) == len(names)
        flags = names[2 * n + 5:]
        assert len(flags) == 2 * (n + 5)
        assert max(map(len, flags)) <= len("or_flag_100")
        assert {"or_flag_0", "or_flag_1", "or_flag_5"}.isdisjoint(flags)
        assert set(result["solution"]) == set(names)


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_many_counted_comparisons_beside_model_columns_of_indicator_names(solver):
    # Two counts, 40 and 5 terms, each term an indicator named from cmp_sum; the model's
    # own columns cmp_sum_3 and cmp_sum_41 carry names an indicator would take. The
    # indicators take the first free names in turn, across both constraints.
    n = 40
    t = [1 + i % 3 for i in range(n)]
    text = (f"range I = 1..{n}; int t[I] = {t}; dvar int x[I] in 0..3; dvar int y[1..5] in 0..3;"
            " dvar int cmp_sum_3 in 0..2; dvar int cmp_sum_41 in 0..2;"
            " minimize sum(i in I) x[i] + sum(j in 1..5) y[j] - cmp_sum_3 - cmp_sum_41;"
            " subject to { sum(i in I) (x[i] >= t[i]) >= 25;"
            " sum(j in 1..5) (y[j] >= 2) >= 3; cmp_sum_3 + cmp_sum_41 <= 3; }")
    # The cheapest 25 of the x-comparisons, three y's at 2, the two model columns at 3.
    best = sum(sorted(t)[:25]) + 3 * 2 - 3
    result = solve_on(text, solver)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(best)
    if solver == "scipy":
        names = lower(text)[0].var_names
        assert len(set(names)) == len(names)
        free = (f"cmp_sum_{k}" if k else "cmp_sum" for k in range(100)
                if k not in (3, 41))
        assert names[n + 7:] == list(itertools.islice(free, n + 5))
        assert set(result["solution"]) == set(names)


# (id, model, auxiliary columns the encoding adds)
COLUMNS = [
    # conjuncts required true are rows of their own: no truth column
    ("conjunction", "dvar int x in 0..9; dvar int y in 0..9; minimize x;"
     " subject to { (x <= 3 && y >= 1) == true; }", []),
    # one flag per disjunct
    ("disjunction", "dvar int x in 0..9; dvar int y in 0..9; minimize x;"
     " subject to { (x <= 3 || (y >= 1 && y <= 2)) == true; }", ["or_flag_0", "or_flag_1"]),
    # a test of a 0/1 column is that column: no flag
    ("boolean-antecedent", "dvar boolean b; dvar int x in 0..9; minimize x;"
     " subject to { b == 0 => x <= 3; }", []),
    ("antecedent-over-data", "int n = 4; dvar int x in 0..9; minimize x;"
     " subject to { n >= 3 => x >= 2; }", []),
    # y = 0 forces x <= 0: one row, no flag
    ("positive-antecedent", "dvar int x in 0..9; dvar boolean y; minimize y;"
     " subject to { x > 0 => y == 1; }", []),
    ("linear-antecedent", "dvar int x in 0..9; dvar int y in 0..9; minimize x;"
     " subject to { x >= 5 => y <= 2; x + y == 4 => y <= 1; }",
     ["implication_flag_c0", "implication_flag_c1", "_baux0"]),
    ("count-indicators", "dvar int x[1..3] in 0..5; minimize sum(i in 1..3) x[i];"
     " subject to { sum(i in 1..3 : i != 2) (x[i] >= 1) >= 1; }", ["cmp_sum", "cmp_sum_1"]),
]


@pytest.mark.parametrize("text, added", [c[1:] for c in COLUMNS], ids=[c[0] for c in COLUMNS])
def test_auxiliary_columns_of_each_shape(text, added):
    gen, _ = lower(text)
    model_columns = [n for n in gen.var_names if not n.startswith(
        ("or_flag", "implication_flag", "_baux", "cmp_sum", "cmp_flag"))]
    assert gen.var_names[len(model_columns):] == added, gen.var_names


def test_implication_rows_are_sized_from_the_bounds():
    # x + y == 4 => z <= 2 over 0..5: under the flag f, z <= 2; without it z <= 5, so the
    # row z + 3 f <= 5 relaxes by exactly the slack of z, not by a stand-in.
    _, code = lower("dvar int x in 0..5; dvar int y in 0..5; dvar int z in 0..5;"
                    " maximize z; subject to { x + y == 4 => z <= 2; }")
    consequent = [(row, rhs) for row, rhs in ub_rows(code) if set(row) == {"z",
                                                                           "implication_flag_c0"}]
    assert consequent == [({"z": 1.0, "implication_flag_c0": 3.0}, 5.0)]


DISEQUALITY_COMMENTS = [
    ("booleans", "dvar boolean a; dvar boolean b; minimize a + b; subject to { a != b; }",
     ["# encoded != (boolean xor)"]),
    ("boolean-and-literal", "dvar boolean a; minimize a; subject to { 0 != a; }",
     ["# encoded != (boolean var vs literal)"]),
    ("integers", "dvar int x in 0..3; minimize x; subject to { x != 0; }",
     ["# encoded != via truth var fallback"]),
    ("negated-equation", "dvar int x in 0..3; minimize x; subject to { !(x == 0); }",
     ["# encoded != (NOT of ==)", "# encoded != via truth var fallback"]),
]


@pytest.mark.parametrize("text, comments", [c[1:] for c in DISEQUALITY_COMMENTS],
                         ids=[c[0] for c in DISEQUALITY_COMMENTS])
def test_disequality_comment_lines(text, comments):
    _, code = lower(text)
    lines = [line for line in code.splitlines() if line.startswith("# encoded !=")]
    assert lines == comments
    result = run_script(code)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(1.0)


def test_shape_that_gives_way_leaves_columns_rows_and_caches_as_found():
    # b == (x <= 3 && x + y): the truth of x <= 3 is built before x + y turns out to be no
    # truth value; every shape that tried gives way and the last one reports the operand.
    x, y = name("x"), name("y")
    conj = {"type": "and", "left": cmp("<=", x, num(3)), "right": add(x, y),
            "sem_type": "boolean"}
    tree = model([dvar("x", "int"), dvar("y", "int"), dvar("b", "boolean")],
                 [con("<=", x, num(9)), con("==", name("b"), paren(conj))])
    gen = SciPyCSCCodeGenerator(tree, None)
    with pytest.raises(SemanticError, match="boolean expression node type: x \\+ y Hint"):
        gen.generate_code()
    assert gen.var_names == ["x", "y", "b"]
    assert gen._comparison_truth_cache == {} and gen._bool_subtree_cache == {}
    assert gen.aux_created == []


X, Y = name("x"), name("y")
XY_INT = [dvar("x", "int"), dvar("y", "int")]

# (id, constraint, exception, text in the message)
ERRORS = [
    ("weight-over-a-variable",
     con("<=", sum_([over("i", rng(1, 2))], mul(X, paren(cmp(">=", Y, name("i"))))), num(3)),
     SemanticError, "Weighted boolean sums require numeric weights"),
    ("count-filter-over-a-variable",
     con(">=", sum_([over("i", rng(1, 2))], paren(cmp(">=", Y, name("i"))),
                    where=cmp(">=", X, num(1))), num(1)),
     SemanticError, "Index constraint may not reference decision variables."),
    ("count-equal-to-an-unknown-name",
     con("==", name("nobody"), paren(cmp(">=", sum_([over("i", rng(1, 2))],
                                                     paren(cmp(">=", Y, name("i")))), num(1)))),
     SemanticError, "Not found: decision variable 'nobody'"),
    ("antecedent-without-a-truth",
     {"type": "implication_constraint", "antecedent": add(X, num(1)),
      "consequent": con(">=", Y, num(2))},
     SemanticError, "Implication antecedent must be boolean var == 1 or linear constraint"),
    ("consequent-without-a-truth",
     {"type": "implication_constraint", "antecedent": con(">=", X, num(1)),
      "consequent": add(Y, num(2))},
     SemanticError, "Implication consequent must be a constraint"),
]


@pytest.mark.parametrize("constraint, exc, text", [c[1:] for c in ERRORS],
                         ids=[c[0] for c in ERRORS])
def test_errors_of_logical_constraints(constraint, exc, text):
    gen = SciPyCSCCodeGenerator(model(XY_INT, [con("<=", X, num(9)), con("<=", Y, num(9)),
                                               constraint]), None)
    with pytest.raises(exc) as info:
        gen.generate_code()
    assert text in str(info.value)


# A needed bound that is infinite: BIG_M_DEFAULT stands in on that side only, and one
# warning names the variable.
OPEN_SIDES = [
    ("disjunct", "dvar float+ x; dvar float+ y; maximize y;"
     " subject to { x <= 2 || y >= 8; y <= 10; x >= 3; }"),
    ("antecedent", "dvar float+ x; dvar boolean b; minimize b;"
     " subject to { x >= 2 => b == 1; x >= 1e7; x >= 1e7 + 1; }"),
]


@pytest.mark.parametrize("text", [c[1] for c in OPEN_SIDES], ids=[c[0] for c in OPEN_SIDES])
def test_open_side_of_a_big_m_is_reported_once(text, caplog):
    with caplog.at_level("WARNING", logger="pemrix.matrix_lowering"):
        lower(text)
    warnings = [r.getMessage() for r in caplog.records if r.levelname == "WARNING"
                and r.getMessage().startswith("No finite bound")]
    assert len(warnings) == 1 and "variable 'x'" in warnings[0], warnings
    assert "1000000.0" in warnings[0]
