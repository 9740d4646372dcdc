"""Compiled sparse-back-end scripts solved with HiGHS, checked against optima found
independently: by hand, by enumeration, or by a model built directly with scipy."""

import os
import sys
import itertools

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from matrix_model_trees import (
    add, bop, cmp, con, dvar, dvar_indexed, forall, idx, model, mul, name, num, over,
    param, param_indexed, param_inline, range_decl, range_dim, rng, set_decl, set_dim, solve_tree,
    sum_,
)

from scipy.optimize import linprog


def oracle(c, A_ub=None, b_ub=None, A_eq=None, b_eq=None, bounds=None):
    """Optimum of min c.x built directly with scipy: the independent reference."""
    res = linprog(c, A_ub=A_ub, b_ub=b_ub, A_eq=A_eq, b_eq=b_eq, bounds=bounds, method="highs")
    assert res.status == 0
    return res.fun


def assert_optimal(result, want, tol=1e-6):
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(want, abs=tol)


# ---------------------------------------------------------------------------------------
# Transportation over two sets with 2-D cost data
# ---------------------------------------------------------------------------------------

def test_transportation():
    S, D = ["north", "south"], ["anvil", "bolt", "crane"]
    supply, demand = [20, 30], [10, 25, 15]
    cost = [[8, 6, 10], [9, 12, 13]]
    tree = model(
        [set_decl("S"), set_decl("D"), param_indexed("supply", set_dim("S")),
         param_indexed("demand", set_dim("D")), param_indexed("cost", set_dim("S"), set_dim("D")),
         dvar_indexed("x", "float+", set_dim("S"), set_dim("D"))],
        [forall([over("s", "S")],
                con("<=", sum_([over("d", "D")], idx("x", "s", "d")), idx("supply", "s"))),
         forall([over("d", "D")],
                con(">=", sum_([over("s", "S")], idx("x", "s", "d")), idx("demand", "d")))],
        sum_([over("s", "S"), over("d", "D")], mul(idx("cost", "s", "d"), idx("x", "s", "d"))),
    )
    # keyed forms of the data: by element, and rows keyed by the first index
    data = {"S": S, "D": D, "supply": dict(zip(S, supply)), "demand": dict(zip(D, demand)),
            "cost": {s: dict(zip(D, row)) for s, row in zip(S, cost)}}
    _, result = solve_tree(tree, data)

    n = len(S) * len(D)
    c = [cost[i][j] for i in range(2) for j in range(3)]
    A_ub, b_ub = [], []
    for i in range(2):
        A_ub.append([1 if k // 3 == i else 0 for k in range(n)])
        b_ub.append(supply[i])
    for j in range(3):
        A_ub.append([-1 if k % 3 == j else 0 for k in range(n)])
        b_ub.append(-demand[j])
    assert_optimal(result, oracle(c, A_ub, b_ub))
    # supply is exactly the demand: every unit is shipped
    assert sum(result["solution"].values()) == pytest.approx(50)


# ---------------------------------------------------------------------------------------
# Diet over ranges with 2-D nutrient data
# ---------------------------------------------------------------------------------------

def test_diet():
    price = [2.0, 3.5, 8.0]
    content = [[4, 8, 7], [1, 3, 9]]  # nutrient x food
    need = [20, 10]
    tree = model(
        [range_decl("Foods", 1, 3), range_decl("Nutr", 1, 2),
         param_indexed("price", {"type": "named_range_dimension", "name": "Foods"}),
         param_indexed("content", {"type": "named_range_dimension", "name": "Nutr"},
                       {"type": "named_range_dimension", "name": "Foods"}),
         param_indexed("need", {"type": "named_range_dimension", "name": "Nutr"}),
         dvar_indexed("buy", "float+", range_dim(1, 3))],
        [forall([over("n", {"type": "named_range", "name": "Nutr"})],
                con(">=", sum_([over("f", {"type": "named_range", "name": "Foods"})],
                               mul(idx("content", "n", "f"), idx("buy", "f"))),
                    idx("need", "n")))],
        sum_([over("f", {"type": "named_range", "name": "Foods"})],
             mul(idx("price", "f"), idx("buy", "f"))),
    )
    data = {"price": price, "content": content, "need": need}
    _, result = solve_tree(tree, data)
    A_ub = [[-v for v in row] for row in content]
    assert_optimal(result, oracle(price, A_ub, [-v for v in need]))


# ---------------------------------------------------------------------------------------
# Production planning over a set x range with 2-D data and an index expression t-1
# ---------------------------------------------------------------------------------------

def test_production_planning():
    P = ["A", "B"]
    T = 3
    demand = [[3, 5, 4], [2, 2, 6]]
    make_cost = [[1.0, 2.0, 3.0], [2.0, 1.0, 2.5]]
    hold = 0.5
    cap = [8, 8, 8]  # period 3 needs stock carried from earlier periods
    dims = lambda: (set_dim("P"), {"type": "named_range_dimension", "name": "T"})
    t_prev = {"type": "binop", "op": "-", "left": {"type": "name_reference_index", "name": "t"},
              "right": {"type": "number_literal_index", "value": 1}}
    balance_first = con("==", idx("inv", "p", "t"),
                        bop("-", idx("make", "p", "t"), idx("demand", "p", "t")))
    balance_next = con("==", idx("inv", "p", "t"),
                       bop("-", add(idx("inv", "p", t_prev), idx("make", "p", "t")),
                           idx("demand", "p", "t")))
    T_range = {"type": "named_range", "name": "T"}
    tree = model(
        [set_decl("P"), range_decl("T", 1, T), param_indexed("demand", *dims()),
         param_indexed("make_cost", *dims()), param_inline("hold", hold),
         param_indexed("cap", {"type": "named_range_dimension", "name": "T"}),
         dvar_indexed("make", "float+", *dims()), dvar_indexed("inv", "float+", *dims())],
        [forall([over("p", "P"), over("t", T_range)], balance_first,
                where=cmp("==", name("t"), num(1))),
         forall([over("p", "P"), over("t", T_range)], balance_next,
                where=cmp(">", name("t"), num(1))),
         forall([over("t", T_range)],
                con("<=", sum_([over("p", "P")], idx("make", "p", "t")), idx("cap", "t")))],
        add(sum_([over("p", "P"), over("t", T_range)],
                 mul(idx("make_cost", "p", "t"), idx("make", "p", "t"))),
            sum_([over("p", "P"), over("t", T_range)], mul(name("hold"), idx("inv", "p", "t")))),
    )
    # rows keyed by product, one list entry per period
    data = {"P": P, "demand": dict(zip(P, demand)), "make_cost": dict(zip(P, make_cost)),
            "cap": cap}
    _, result = solve_tree(tree, data)

    # columns: make[p][t] at p*3+t, inv[p][t] at 6+p*3+t
    c = [make_cost[p][t] for p in range(2) for t in range(3)] + [hold] * 6
    A_eq, b_eq = [], []
    for p in range(2):
        for t in range(3):
            row = [0.0] * 12
            row[6 + p * 3 + t] = 1.0
            row[p * 3 + t] = -1.0
            if t > 0:
                row[6 + p * 3 + t - 1] = -1.0
            A_eq.append(row)
            b_eq.append(-demand[p][t])
    A_ub = [[1.0 if k < 6 and k % 3 == t else 0.0 for k in range(12)] for t in range(3)]
    assert_optimal(result, oracle(c, A_ub, cap, A_eq, b_eq))


# ---------------------------------------------------------------------------------------
# Shortest path over a set of tuples with field access in filters and objective
# ---------------------------------------------------------------------------------------

def test_tuple_set_indexed_flow():
    arcs = [[1, 2, 4], [1, 3, 1], [3, 2, 1], [2, 4, 1], [3, 4, 5]]
    fld = lambda var, f: {"type": "field_access",
                          "base": {"type": "name", "value": var, "sem_type": "Arc"}, "field": f}
    flow = lambda: {"type": "indexed_name", "name": "flow",
                    "dimensions": [{"type": "name_reference_index", "name": "a"}]}
    inflow = sum_([over("a", "Arcs")], flow(), where=cmp("==", fld("a", "j"), name("n")))
    outflow = sum_([over("a", "Arcs")], flow(), where=cmp("==", fld("a", "i"), name("n")))
    tree = model(
        [{"type": "tuple_type", "name": "Arc",
          "fields": [{"name": "i"}, {"name": "j"}, {"name": "c"}]},
         {"type": "set_of_tuples_external", "name": "Arcs", "tuple_type": "Arc"},
         range_decl("Nodes", 1, 4), param_indexed("net", {"type": "named_range_dimension",
                                                          "name": "Nodes"}),
         dvar_indexed("flow", "float+", set_dim("Arcs"))],
        [forall([over("n", {"type": "named_range", "name": "Nodes"})],
                con("==", bop("-", outflow, inflow), idx("net", "n")))],
        sum_([over("a", "Arcs")], mul(fld("a", "c"), flow())),
    )
    data = {"Arcs": arcs, "net": [1, 0, 0, -1]}
    _, result = solve_tree(tree, data)
    # 1 -> 3 -> 2 -> 4 costs 1 + 1 + 1
    assert_optimal(result, 3.0)


# ---------------------------------------------------------------------------------------
# Filtered sums and foralls, inline parameters
# ---------------------------------------------------------------------------------------

def test_filtered_sums_and_foralls_with_inline_parameters():
    # maximize sum_{i != j} w_ij x_ij, x_ij <= 1 only for i < j, row budgets sum_j x_ij <= cap
    n = 3
    w = [[0, 5, 2], [1, 0, 4], [3, 2, 0]]
    cap = 1
    I = lambda v: over(v, rng(1, name("n")))
    tree = model(
        [param_inline("n", n), param_inline("cap", cap),
         param_indexed("w", range_dim(1, 3), range_dim(1, 3)),
         dvar_indexed("x", "float+", range_dim(1, 3), range_dim(1, 3))],
        [forall([I("i"), I("j")], con("<=", idx("x", "i", "j"), num(1)),
                where=cmp("<", name("i"), name("j"))),
         forall([I("i"), I("j")], con("==", idx("x", "i", "j"), num(0)),
                where=cmp(">=", name("i"), name("j"))),
         forall([I("i")], con("<=", sum_([I("j")], idx("x", "i", "j"),
                                         where=cmp("!=", name("i"), name("j"))), name("cap")))],
        sum_([I("i"), I("j")], mul(idx("w", "i", "j"), idx("x", "i", "j")),
             where=cmp("!=", name("i"), name("j"))),
        sense="maximize",
    )
    _, result = solve_tree(tree, {"w": w})
    # only pairs i < j may be used, one per row: row 1 takes (1,2)=5, row 2 takes (2,3)=4
    assert_optimal(result, 9.0)


# ---------------------------------------------------------------------------------------
# Integer models: knapsack and facility location, checked by enumeration
# ---------------------------------------------------------------------------------------

def test_knapsack_by_enumeration():
    value = [10, 13, 7, 8, 4]
    weight = [5, 6, 4, 3, 2]
    cap = 12
    tree = model(
        [range_decl("Items", 1, 5), param_indexed("value", range_dim(1, 5)),
         param_indexed("weight", range_dim(1, 5)), param("cap"),
         dvar_indexed("take", "boolean", range_dim(1, 5))],
        [con("<=", sum_([over("i", {"type": "named_range", "name": "Items"})],
                        mul(idx("weight", "i"), idx("take", "i"))), name("cap"))],
        sum_([over("i", {"type": "named_range", "name": "Items"})],
             mul(idx("value", "i"), idx("take", "i"))),
        sense="maximize",
    )
    _, result = solve_tree(tree, {"value": value, "weight": weight, "cap": cap})
    best = max(sum(v for v, t in zip(value, pick) if t)
               for pick in itertools.product([0, 1], repeat=5)
               if sum(w for w, t in zip(weight, pick) if t) <= cap)
    assert_optimal(result, best)
    chosen = [round(result["solution"][f"take_{i}"]) for i in range(1, 6)]
    assert sum(w for w, t in zip(weight, chosen) if t) <= cap


def test_facility_location_by_enumeration():
    fixed = [12, 9, 15]
    cost = [[4, 7, 3], [6, 2, 8], [5, 5, 1], [9, 3, 4]]  # customer x facility
    C = {"type": "named_range", "name": "Cust"}
    F = {"type": "named_range", "name": "Fac"}
    tree = model(
        [range_decl("Cust", 1, 4), range_decl("Fac", 1, 3),
         param_indexed("fixed", range_dim(1, 3)),
         param_indexed("cost", range_dim(1, 4), range_dim(1, 3)),
         dvar_indexed("open", "boolean", range_dim(1, 3)),
         dvar_indexed("assign", "float+", range_dim(1, 4), range_dim(1, 3))],
        [forall([over("c", C)], con("==", sum_([over("f", F)], idx("assign", "c", "f")), num(1))),
         forall([over("c", C), over("f", F)], con("<=", idx("assign", "c", "f"), idx("open", "f")))],
        add(sum_([over("f", F)], mul(idx("fixed", "f"), idx("open", "f"))),
            sum_([over("c", C), over("f", F)], mul(idx("cost", "c", "f"), idx("assign", "c", "f")))),
    )
    _, result = solve_tree(tree, {"fixed": fixed, "cost": cost})
    best = min(sum(f for f, o in zip(fixed, opened) if o)
               + sum(min(row[k] for k in range(3) if opened[k]) for row in cost)
               for opened in itertools.product([0, 1], repeat=3) if any(opened))
    assert_optimal(result, best)


def test_strict_comparison_on_integer_variables_solves_exactly():
    # maximize x + y with x < 3.5, y > -2 (so y >= -1), x + y < 5 over integers
    tree = model(
        [dvar("x", "int"), dvar("y", "int")],
        [con("<", name("x"), num(3.5)), con(">", name("y"), num(-2)),
         con("<", add(name("x"), name("y")), num(5)), con("<=", name("y"), num(10))],
        add(name("x"), mul(num(2), name("y"))), sense="maximize",
    )
    _, result = solve_tree(tree)
    # Exact rows: x <= 3, y >= -1, x + y <= 4. With x free below, x + 2y = (x + y) + y is
    # largest at y = 10, x = -6: 14. Dropping the strict row would give 23, and reading it
    # as x + y <= 5 would give 15.
    assert_optimal(result, 14.0)


# ---------------------------------------------------------------------------------------
# Infeasible and unbounded models
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("constraints", [
    [con(">=", name("x"), num(5)), con("<=", name("x"), num(3))],
    [con("==", add(name("x"), num(1)), name("x"))],              # an empty row 0 == -1
    [con("<", name("k"), num(1)), con(">", name("k"), num(0))],  # no integer in (0, 1)
], ids=["bounds-cross", "empty-row", "strict-integer-gap"])
def test_infeasible(constraints):
    tree = model([dvar("x"), dvar("k", "int")], constraints, name("x"))
    _, result = solve_tree(tree)
    assert result["status"] == "INFEASIBLE"
    assert result["objective_value"] is None


def test_unbounded():
    tree = model([dvar("x"), dvar("y")], [con("<=", bop("-", name("y"), name("x")), num(1))],
                 add(name("x"), name("y")), sense="maximize")
    _, result = solve_tree(tree)
    assert result["status"] == "UNBOUNDED"


def test_nested_forall_with_dependent_range_solves():
    # maximize sum x[i][j] with x[i][j] <= 1 only for j >= i, others fixed to 0 by bounds
    inner = forall([over("j", rng(name("i"), 3))], con("<=", idx("x", "i", "j"), num(1)))
    zero = forall([over("i", rng(1, 3)), over("j", rng(1, 3))], con("==", idx("x", "i", "j"), num(0)),
                  where=cmp("<", name("j"), name("i")))
    tree = model(
        [dvar_indexed("x", "float+", range_dim(1, 3), range_dim(1, 3))],
        [forall([over("i", rng(1, 3))], inner), zero,
         forall([over("i", rng(1, 3)), over("j", rng(1, 3))],
                con("<=", idx("x", "i", "j"), num(7)))],
        sum_([over("i", rng(1, 3)), over("j", rng(1, 3))], idx("x", "i", "j")),
        sense="maximize",
    )
    _, result = solve_tree(tree)
    assert_optimal(result, 6.0)


def test_model_text_with_dependent_forall_and_strict_rows():
    from pemrix import opl_parser
    from pemrix._back_ends import SCIPY
    from pemrix._script_runner import run_script
    from pemrix.matrix_lowering import SciPyCSCCodeGenerator

    text = """
    dvar int+ x[1..3][1..3];
    dvar int k;
    maximize sum(i in 1..3, j in 1..3) x[i][j] + k;
    subject to {
      forall(i in 1..3) forall(j in i..3) x[i][j] <= 1;
      forall(i in 1..3, j in 1..3 : j < i) x[i][j] == 0;
      k < 2.5;
      k + x[1][1] > -1;
    }
    """
    ast = opl_parser.parse_model(text)
    result = run_script(SciPyCSCCodeGenerator(ast, None).generate_code(), SCIPY)
    # six upper-triangle cells at 1, k at most 2
    assert_optimal(result, 8.0)
