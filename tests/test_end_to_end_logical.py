"""Logical constraints (implication, disjunction, negation, disequality) checked against an
enumeration of every integer point of the model: a big-M that cuts a feasible point or
admits an infeasible one shows as a different optimum. Until the sparse back end encodes
a shape it refuses it with NotImplementedError, and the case is skipped."""

import itertools

import pytest

from tests.end_to_end_support import check_against, compile_script, run_script

pytest.importorskip("pemrix.opl_parser")

# (id, model, {variable: domain}, objective(v), maximize, feasible(v))
CASES = [
    ("implication",
     "dvar boolean b; dvar int x in 0..10; maximize x - 3 * b;"
     " subject to { x >= 2 => b == 1; }",
     {"b": range(2), "x": range(11)}, lambda v: v["x"] - 3 * v["b"], True,
     lambda v: not (v["x"] >= 2) or v["b"] == 1),
    ("implication_strict_premise",
     "dvar int x in 0..6; dvar int y in 0..6; maximize x + y;"
     " subject to { x > 4 => y <= 1; }",
     {"x": range(7), "y": range(7)}, lambda v: v["x"] + v["y"], True,
     lambda v: not (v["x"] > 4) or v["y"] <= 1),
    ("implication_from_sum",
     "dvar boolean a; dvar boolean b; dvar boolean c; minimize 2 * c - a - b;"
     " subject to { a + b >= 1 => c == 1; }",
     {"a": range(2), "b": range(2), "c": range(2)}, lambda v: 2 * v["c"] - v["a"] - v["b"],
     False, lambda v: not (v["a"] + v["b"] >= 1) or v["c"] == 1),
    # x is forced far beyond any default big-M: b = 1 must stay feasible
    ("implication_with_unbounded_variable",
     "dvar float+ x; dvar boolean b; minimize b; subject to { x >= 2 => b == 1; x >= 1e7; }",
     {"b": range(2), "x": [1e7]}, lambda v: v["b"], False,
     lambda v: not (v["x"] >= 2) or v["b"] == 1),
    ("disjunction_with_unbounded_variable",
     "dvar float x; minimize x; subject to { x <= -1e7 || x >= 3; x >= -2e7; }",
     {"x": [-2e7]}, lambda v: v["x"], False, lambda v: v["x"] <= -1e7 or v["x"] >= 3),
    ("disjunction",
     "dvar int x in 0..10; minimize x; subject to { x <= 2 || x >= 8; x >= 3; }",
     {"x": range(11)}, lambda v: v["x"], False,
     lambda v: (v["x"] <= 2 or v["x"] >= 8) and v["x"] >= 3),
    ("disjunction_with_conjunction",
     "dvar int x in 0..6; dvar int y in 0..6; maximize 2 * x + y;"
     " subject to { x <= 2 || (y >= 3 && y <= 4); x + y <= 9; }",
     {"x": range(7), "y": range(7)}, lambda v: 2 * v["x"] + v["y"], True,
     lambda v: (v["x"] <= 2 or 3 <= v["y"] <= 4) and v["x"] + v["y"] <= 9),
    ("disequality",
     "dvar int x in 0..3; maximize x; subject to { x != 3; }",
     {"x": range(4)}, lambda v: v["x"], True, lambda v: v["x"] != 3),
    ("disequality_of_two_variables",
     "dvar int x in 0..3; dvar int y in 0..3; maximize x + y; subject to { x != y; }",
     {"x": range(4), "y": range(4)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["x"] != v["y"]),
    ("negated_conjunction",
     "dvar boolean a; dvar boolean b; maximize 2 * a + b; subject to { !(a == 1 && b == 1); }",
     {"a": range(2), "b": range(2)}, lambda v: 2 * v["a"] + v["b"], True,
     lambda v: not (v["a"] == 1 and v["b"] == 1)),
    ("negated_comparison",
     "dvar int x in 0..3; maximize x; subject to { !(x >= 3); }",
     {"x": range(4)}, lambda v: v["x"], True, lambda v: not v["x"] >= 3),
    ("forall_implications",
     "int cap[1..3] = [2, 0, 5]; dvar int x[1..3] in 0..4; dvar boolean open[1..3];"
     " maximize sum(i in 1..3) (x[i] - 2 * open[i]);"
     " subject to { forall(i in 1..3) x[i] >= 1 => open[i] == 1;"
     " forall(i in 1..3) x[i] <= cap[i] + 1; }",
     {"x1": range(5), "x2": range(5), "x3": range(5), "o1": range(2), "o2": range(2),
      "o3": range(2)},
     lambda v: sum(v[f"x{i}"] - 2 * v[f"o{i}"] for i in (1, 2, 3)), True,
     lambda v: all((v[f"x{i}"] < 1 or v[f"o{i}"] == 1) and v[f"x{i}"] <= c + 1
                   for i, c in zip((1, 2, 3), (2, 0, 5)))),
]


def enumerate_optimum(domains, objective, maximize, feasible):
    names = list(domains)
    best = None
    for point in itertools.product(*(domains[n] for n in names)):
        v = dict(zip(names, point))
        if not feasible(v):
            continue
        value = objective(v)
        if best is None or (value > best if maximize else value < best):
            best = value
    return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)


@pytest.mark.parametrize("model, domains, objective, maximize, feasible",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_logical_constraint_matches_enumeration(model, domains, objective, maximize, feasible):
    try:
        code = compile_script(model)
    except NotImplementedError as exc:
        pytest.skip(f"not encoded by the sparse back end yet: {exc}")
    check_against(run_script(code), *enumerate_optimum(domains, objective, maximize, feasible))
