"""Rows of the sparse back end from forall bodies and sums: terms of one column summed in the
order they come (as a dense row adds them), zero entries left out, columns ascending, and a
fault of one combination of a forall reported with that combination and its line."""

import ast as pyast

import pytest

from pemrix import opl_parser
from pemrix.fault_notes import SemanticError
from pemrix.matrix_lowering import SciPyCSCCodeGenerator
from pemrix.pemrix_core import OPLCompiler

KEYS = ("A_eq_rows", "A_eq_cols", "A_eq_data", "b_eq", "A_ub_rows", "A_ub_cols", "A_ub_data",
        "b_ub")


def compile_rows(model, data=""):
    ast = opl_parser.parse_model(model)
    gen = SciPyCSCCodeGenerator(ast, opl_parser.parse_data(data, ast))
    code = gen.generate_code()
    lists = {}
    for line in code.splitlines():
        for key in KEYS:
            if line.startswith(key + " = "):
                lists[key] = pyast.literal_eval(line[len(key) + 3:])
    return gen, lists


def rows_of(lists, block):
    """Each row of a block as its (column, value) entries in stored order, and the rhs."""
    rows = [[] for _ in lists[f"b_{block}"]]
    for r, c, v in zip(lists[f"A_{block}_rows"], lists[f"A_{block}_cols"],
                       lists[f"A_{block}_data"]):
        rows[r].append((c, v))
    return rows, lists[f"b_{block}"]


def terms(*cols):
    return " + ".join(f"x[{c}]" for c in cols)


# (model, block, rows as [(column, value), ...], right-hand sides). Columns: x[1..40] are
# 0..39, then y, then z. Each value is written as the sum the row must hold, in the order
# the terms come: left side as written, right side negated.
CASES = [
    # one column on both sides, repeated on the left: (1 + 1 - 2 + 0.1) - 0.3
    ("forall(i in 1..2) x[i] + x[i] - 2 * x[i] + 0.1 * x[i] == 0.3 * x[i] + i;", "eq",
     [[(0, ((((0.0 + 1.0) + 1.0) + -2.0) + 0.1) + -0.3)],
      [(1, ((((0.0 + 1.0) + 1.0) + -2.0) + 0.1) + -0.3)]], [1.0, 2.0]),
    # a column that cancels across the sides is no entry; the later column comes first
    ("forall(i in 1..2) y + x[i] <= x[i] + 3;", "ub", [[(40, 1.0)], [(40, 1.0)]], [3.0, 3.0]),
    # columns written in descending order come out ascending; >= is stored negated
    ("forall(i in 1..2) z + y + x[3 - i] >= 2 * i;", "ub",
     [[(1, -1.0), (40, -1.0), (41, -1.0)], [(0, -1.0), (40, -1.0), (41, -1.0)]],
     [-2.0, -4.0]),
    # a long row in reverse column order with a column twice, inside and past 32 terms
    (f"forall(i in 1..1) {terms(*range(20, 0, -1))} + 0.5 * x[7] == i;", "eq",
     [[(c - 1, 1.5 if c == 7 else 1.0) for c in range(1, 21)]], [1.0]),
    (f"forall(i in 1..1) {terms(*range(40, 0, -1))} - x[33] - x[2] == 0;", "eq",
     [[(c - 1, 1.0) for c in range(1, 41) if c not in (2, 33)]], [0.0]),
    # a sum whose data gives some terms a zero factor: those columns are no entries, in a
    # short row and in a long one whose columns come in order
    ("sum(j in 1..12) w[j] * x[j] <= 5;", "ub",
     [[(c - 1, float(c)) for c in range(1, 13) if c % 3]], [5.0]),
    ("sum(j in 1..24) u[j] * x[j] <= z + 5;", "ub",
     [[(c - 1, float(c)) for c in range(1, 25) if c % 3] + [(41, -1.0)]], [5.0]),
    # an infinite right-hand side: a row that always holds is left out, one that never
    # holds is the empty row 0 <= -1
    ("forall(i in 1..2) x[i] <= big[i];", "ub", [[(0, 1.0)]], [1.0]),
    ("forall(i in 1..2) x[i] >= big[i];", "ub", [[(0, -1.0)], []], [-1.0, -1.0]),
]

U = [0 if c % 3 == 0 else c for c in range(1, 25)]
DECLS = f"""float w[1..12] = {U[:12]}; float u[1..24] = {U}; float big[1..2] = [1, infinity];
dvar float+ x[1..40]; dvar float+ y; dvar float+ z; minimize y;"""


@pytest.mark.parametrize("constraint, block, rows, rhs", CASES)
def test_row_entries_are_merged_per_column_in_arrival_order(constraint, block, rows, rhs):
    gen, lists = compile_rows(DECLS + "\nsubject to { " + constraint + " }")
    got_rows, got_rhs = rows_of(lists, block)
    # Exact: the sums must be the same floating-point numbers, entries in column order.
    assert got_rows == rows
    assert got_rhs == rhs
    other = "ub" if block == "eq" else "eq"
    assert lists[f"b_{other}"] == []
    # The dense view of the triplets agrees.
    dense = gen.A_eq if block == "eq" else gen.A_ub
    for row, want in zip(dense, rows):
        assert [(c, v) for c, v in enumerate(row) if v != 0.0] == want


@pytest.mark.parametrize("model, message", [
    # the last loop walks texts: the combination that has no data is named
    ("""{string} P = {"a", "b"}; {string} Q = {"a"}; float cap[Q] = [1]; dvar float+ y[P];
        minimize sum(p in P) y[p];
        subject to { forall(p in P) y[p] >= cap[p]; }""",
     "Index ['b'] of 'cap' is out of declared domain (b not in ['a'])"),
    # the last loop counts integers, below a loop over texts
    ("""{string} P = {"a", "b"}; float cap[P][1..2] = [[1, 2], [3, 4]]; dvar float+ y[P][1..3];
        minimize sum(p in P, t in 1..3) y[p][t];
        subject to { forall(p in P, t in 1..3) y[p][t] >= cap[p][t]; }""",
     "Index ['a', 3] of 'cap' is out of declared domain (3 not in [1..2])"),
    # the two sides' infinite factors of one column sum to nan
    ("""float w[1..2] = [1, infinity]; dvar float+ x[1..2];
        minimize sum(i in 1..2) x[i];
        subject to { forall(i in 1..2) w[i] * x[i] >= w[i] * x[i] - w[i] * x[i] * 2; }""",
     "Constraint has a coefficient or right-hand side that is not a number (nan)"),
])
def test_fault_of_one_combination_names_it_at_its_line(model, message):
    with pytest.raises(SemanticError) as err:
        compile_rows(model)
    assert "(Line 3)" in str(err.value)
    assert message in str(err.value)


def test_stock_balance_rows_solve_to_the_hand_worked_plan():
    # Make 5 in period 1 (3 held for period 2: cheaper than making at 5), make 1 in
    # period 3: 5 * 1 + 3 * 1 (holding) + 1 * 2 = 10.
    model = """{string} P = {"p"}; int T = 3; float d[P][1..T] = [[2, 3, 1]];
        float cost[1..T] = [1, 5, 2];
        dvar float+ make[P][1..T]; dvar float+ stock[P][0..T];
        minimize sum(p in P, t in 1..T) (cost[t] * make[p][t] + stock[p][t]);
        subject to {
          forall(p in P) stock[p][0] == 0;
          forall(p in P, t in 1..T) stock[p][t - 1] + make[p][t] - stock[p][t] == d[p][t];
        }"""
    _, code, _ = OPLCompiler().compile_model(model, "", solver="scipy")
    ns = {"results_container": {}}
    exec(code, ns)
    result = ns["results_container"]["scipy_output"]
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(10.0)
