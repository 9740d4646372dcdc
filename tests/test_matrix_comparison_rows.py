"""Lists of comparisons written into the generator's matrix fields: a conjunction as one row
each, a disjunction through selector columns and big-M rows. The disjunctions are solved
from the fields themselves and checked against an enumeration of the integer points."""

import itertools
import math
import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from matrix_model_trees import add, bop, cmp, con, dvar, model, mul, name, num

from pemrix.fault_notes import SemanticError
from pemrix.matrix_lowering import SciPyCSCCodeGenerator

milp = pytest.importorskip("scipy.optimize").milp
from scipy.optimize import Bounds, LinearConstraint  # noqa: E402

X, Y = name("x"), name("y")
SUFFIX = "is not supported by the SciPy code generator."
STRICT = "Strict comparison '<' over values that are not all integers cannot be stated exactly"


def generator(decls, constraints=()):
    gen = SciPyCSCCodeGenerator(model(decls, list(constraints)), None)
    gen.generate_code()
    return gen


# x: int in 0..10, y: int in 0..10 (bounds from the model's own rows), z: float+
def box_generator():
    rows = [con(">=", X, num(0)), con("<=", X, num(10)), con(">=", Y, num(0)),
            con("<=", Y, num(10))]
    return generator([dvar("x", "int"), dvar("y", "int"), dvar("z")], rows)


def solve_fields(gen, objective, maximize):
    """Optimum of the rows in the generator's matrix fields (None when infeasible)."""
    n = len(gen.var_names)
    c = np.zeros(n)
    for col, v in objective.items():
        c[gen.var_indices[col]] = -v if maximize else v
    constraints = []
    for a, b, lo in ((gen.A_ub, gen.b_ub, -math.inf), (gen.A_eq, gen.b_eq, None)):
        if not b:
            continue
        dense = np.array([row + [0.0] * (n - len(row)) for row in a])
        constraints.append(LinearConstraint(dense, lo if lo is not None else b, b))
    lb = [-math.inf if lo is None else lo for lo, _ in gen.bounds]
    ub = [math.inf if hi is None else hi for _, hi in gen.bounds]
    res = milp(c, constraints=constraints, bounds=Bounds(lb, ub),
               integrality=np.array(gen.integrality))
    if res.status != 0:
        return None
    return -res.fun if maximize else res.fun


def enumerate_box(feasible, objective, maximize):
    values = [objective(x, y) for x, y in itertools.product(range(11), range(11))
              if feasible(x, y)]
    if not values:
        return None
    return max(values) if maximize else min(values)


# ---------------------------------------------------------------------------------------
# Conjunction: one row per comparison
# ---------------------------------------------------------------------------------------

def test_expand_and_rows():
    gen = box_generator()
    ub_before, eq_before = len(gen.b_ub), len(gen.b_eq)
    gen._expand_and([
        cmp("<=", add(X, mul(num(2), Y)), num(10)),
        cmp(">=", X, add(Y, num(3))),
        cmp("==", X, 5),                      # a plain number on the right
        cmp("<", X, num(4)),                  # integral: x <= 3
        cmp(">", add(X, Y), num(2.5)),        # integral: x + y >= 3
    ])
    assert gen.A_ub[ub_before:] == [[1.0, 2.0, 0.0], [-1.0, 1.0, 0.0], [1.0, 0.0, 0.0],
                                    [-1.0, -1.0, 0.0]]
    assert gen.b_ub[ub_before:] == [10.0, -3.0, 3.0, -3.0]
    assert gen.A_eq[eq_before:] == [[1.0, 0.0, 0.0]] and gen.b_eq[eq_before:] == [5.0]
    gen._expand_and([])
    assert len(gen.b_ub) == ub_before + 4


@pytest.mark.parametrize("comp, error, text", [
    (cmp("!=", X, num(3)), NotImplementedError, SUFFIX),
    (cmp("<", name("z"), num(3)), NotImplementedError, STRICT),
    (cmp("<", mul(num(0.5), X), num(3)), NotImplementedError, STRICT),
    (cmp("<=", X, "text"), SemanticError, "not a number"),
    (cmp("<=", X, None), SemanticError, "not a number"),
    (cmp("<=", name("nowhere"), num(1)), SemanticError, "nowhere"),
    ({"left": X, "right": num(1), "op": "=<"}, NotImplementedError, SUFFIX),
])
def test_expand_and_refuses_what_a_row_cannot_state(comp, error, text):
    gen = box_generator()
    rows = len(gen.b_ub), len(gen.b_eq)
    with pytest.raises(error) as info:
        gen._expand_and([comp])
    assert text in str(info.value)
    assert (len(gen.b_ub), len(gen.b_eq)) == rows


def test_comparison_lists_check_their_arguments():
    gen = box_generator()
    for method in (gen._expand_and, gen._linearize_or):
        with pytest.raises(TypeError):
            method(None)
        with pytest.raises(TypeError):
            method([], env=[])
        with pytest.raises(KeyError):
            method([{"left": X, "right": num(1)}])


# ---------------------------------------------------------------------------------------
# Disjunction: selectors and big-M rows, solved against enumeration
# ---------------------------------------------------------------------------------------

OR_CASES = [
    ("either-side", [cmp("<=", X, num(2)), cmp(">=", X, num(8))], [cmp(">=", X, num(3))],
     lambda x, y: (x <= 2 or x >= 8) and x >= 3, lambda x, y: x, False),
    ("equation-or-inequality", [cmp("==", add(X, Y), num(7)), cmp(">=", bop("-", X, Y), num(4))],
     [], lambda x, y: x + y == 7 or x - y >= 4, lambda x, y: -2 * x + y, False),
    ("disequality", [cmp("!=", X, num(10))], [cmp(">=", X, num(9))],
     lambda x, y: x != 10 and x >= 9, lambda x, y: x, True),
    ("disequality-pinned", [cmp("!=", X, Y)], [cmp("==", X, num(4)), cmp("==", Y, num(4))],
     lambda x, y: False, lambda x, y: x, True),
    ("strict-integral", [cmp("<", X, num(3)), cmp(">", Y, num(8))],
     [cmp(">=", X, num(5))], lambda x, y: (x < 3 or y > 8) and x >= 5, lambda x, y: x + y, False),
]


@pytest.mark.parametrize("comparisons, extra, feasible, objective, maximize",
                         [c[1:] for c in OR_CASES], ids=[c[0] for c in OR_CASES])
def test_linearize_or_matches_enumeration(comparisons, extra, feasible, objective, maximize):
    gen = box_generator()
    gen._expand_and(extra)
    gen._linearize_or(comparisons)
    coefs = {"x": objective(1, 0) - objective(0, 0), "y": objective(0, 1) - objective(0, 0)}
    want = enumerate_box(feasible, objective, maximize)
    got = solve_fields(gen, coefs, maximize)
    assert (got is None) == (want is None), (got, want)
    if want is not None:
        assert got == pytest.approx(want)


def test_linearize_or_names_selectors_and_sizes_m_from_bounds():
    gen = box_generator()
    gen._linearize_or([cmp("<=", X, num(2)), cmp(">=", add(X, Y), num(3))])
    gen._linearize_or([cmp("<=", Y, num(1))])
    assert gen.var_names[3:] == ["or_flag", "or_flag_1", "or_flag_2"]
    assert gen.integrality[3:] == [1, 1, 1] and gen.bounds[3:] == [[0, 1]] * 3
    rows = gen.A_ub[-5:]
    # x <= 2 relaxed by max(x) - 2 = 8; x + y >= 3 relaxed by 3 - min(x + y) = 3
    assert rows[0][:4] == [1.0, 0.0, 0.0, 8.0] and gen.b_ub[-5] == 10.0
    assert rows[1][:5] == [-1.0, -1.0, 0.0, 0.0, 3.0] and gen.b_ub[-4] == 0.0
    assert rows[2][:5] == [0.0, 0.0, 0.0, -1.0, -1.0] and gen.b_ub[-3] == -1.0
    gen._linearize_or([])
    assert len(gen.var_names) == 6


def test_linearize_or_over_an_unbounded_column_warns(caplog):
    # The stand-in is kept while the rows are built and named once they are all built.
    either = {"type": "or", "left": cmp("<=", name("z"), num(2)),
              "right": cmp(">=", name("z"), num(8))}
    with caplog.at_level("WARNING", logger="pemrix.matrix_lowering"):
        generator([dvar("z", "float")], [con("==", either, {"type": "boolean_literal",
                                                            "value": True})])
    named = [r.getMessage() for r in caplog.records
             if "'z'" in r.getMessage() and "1000000.0" in r.getMessage()]
    assert len(named) == 1, named
