"""The scripts' exact program (pemrix/_proof/exact.py) and the HiGHS solve where the rule of
doubles fires (highs.doubles_solve), called directly.

The exact LP and MILP are judged against the judge's own (tests/exact_lp.py: Fractions, one
dense tableau, Bland's rule throughout), an implementation that shares nothing with the
scripts' (whole numbers under a common denominator, Dantzig's rule until a pivot stalls), on
a seeded table of small programs of every kind of column and row; then the cases that only
exact arithmetic decides. The solve is run on small models in linprog's terms with the facts
a compiler writes, each answer worked out by hand.
"""

import contextlib
import io
import random
import time
from fractions import Fraction as F

import numpy as np
import pytest
from scipy.sparse import csr_matrix

from pemrix._proof import exact_model, highs
from pemrix._proof.exact import exact_lp, exact_mip
from tests import exact_lp as judge

LATER = 1e18  # a deadline that never comes


def _random_program(rng):
    """A small program of every kind of column (open, half-open, boxed, fixed) and row."""
    n = rng.randint(1, 5)
    box = []
    for _ in range(n):
        lo = rng.choice([None, F(0), F(rng.randint(-5, 5)), F(rng.randint(-5, 5), 3)])
        hi = rng.choice([None, F(rng.randint(-3, 8)), F(rng.randint(0, 9), 2)])
        box.append((lo, hi))
    rows = []
    for _ in range(rng.randint(0, 6)):
        terms = {j: F(rng.randint(-4, 4), rng.choice([1, 1, 2, 3]))
                 for j in rng.sample(range(n), rng.randint(1, n))}
        rows.append(({j: a for j, a in terms.items() if a}, rng.choice("<>="),
                     F(rng.randint(-10, 10), rng.choice([1, 2]))))
    cost = {j: F(rng.randint(-3, 3)) for j in range(n) if rng.random() < 0.8}
    return box, rows, cost


def _as_judge(box, rows, cost, whole=()):
    columns = [judge.Column(f"x{j}", j in whole, lo, hi) for j, (lo, hi) in enumerate(box)]
    sense = {"<": "<=", ">": ">=", "=": "=="}
    return (columns, [({f"x{j}": a for j, a in t.items()}, sense[s], b) for t, s, b in rows],
            {f"x{j}": a for j, a in cost.items()})


def _holds(rows, box, x):
    for terms, sense, side in rows:
        v = sum(a * x[j] for j, a in terms.items())
        if not (v <= side if sense == "<" else v >= side if sense == ">" else v == side):
            return False
    return all((lo is None or v >= lo) and (hi is None or v <= hi) for (lo, hi), v in zip(box, x))


def test_the_exact_lp_agrees_with_the_judges_on_random_programs():
    rng = random.Random(43)
    kinds = set()
    for trial in range(400):
        box, rows, cost = _random_program(rng)
        want = judge.solve_lp(*_as_judge(box, rows, cost))
        got = exact_lp(cost, rows, box, LATER)
        kinds.add(got[0])
        assert got[0] == want.status, (trial, box, rows, cost)
        if got[0] == "OPTIMAL":
            assert got[1] == want.value, (trial, box, rows, cost)
            assert _holds(rows, box, got[2]), trial
            assert sum(a * got[2][j] for j, a in cost.items()) == got[1]
    assert kinds == {"OPTIMAL", "INFEASIBLE", "UNBOUNDED"}


def test_the_exact_milp_agrees_with_the_judges_on_random_programs():
    rng = random.Random(44)
    for trial in range(250):
        box, rows, cost = _random_program(rng)
        # boxed integer columns: the judge's search ends on every one of them
        whole = [j for j in range(len(box)) if rng.random() < 0.5]
        box = [(F(-6), F(6)) if j in whole else b for j, b in enumerate(box)]
        want = judge.solve_milp(*_as_judge(box, rows, cost, whole))
        got = exact_mip(cost, rows, box, whole, LATER)
        assert got[0] == want.status, (trial, box, rows, cost, whole)
        if got[0] == "OPTIMAL":
            assert got[1] == want.value, (trial, box, rows, cost, whole)
            assert all(got[2][j].denominator == 1 for j in whole)


@pytest.mark.parametrize("name, cost, rows, box, want", [
    # Beale's program, which cycles under the most negative reduced cost without a rule
    # against it: its degenerate pivots fall back to the least index
    ("beale", {0: F(-3, 4), 1: F(150), 2: F(-1, 50), 3: F(6)},
     [({0: F(1, 4), 1: F(-60), 2: F(-1, 25), 3: F(9)}, "<", F(0)),
      ({0: F(1, 2), 1: F(-90), 2: F(-1, 50), 3: F(3)}, "<", F(0)),
      ({2: F(1)}, "<", F(1))], [(F(0), None)] * 4, ("OPTIMAL", F(-1, 20))),
    # an equation that repeats another: its artificial column stays at 0 and the row goes
    ("repeated equation", {0: F(1), 1: F(1)},
     [({0: F(1), 1: F(2)}, "=", F(4)), ({0: F(2), 1: F(4)}, "=", F(8))],
     [(F(0), None), (F(0), None)], ("OPTIMAL", F(2))),
    # a side of 1e12 and a gap of 1e-5: doubles hold x >= 1e12 + 1e-5 as x >= 1e12
    ("gap beside 1e12", {0: F(1)}, [({0: F(1)}, ">", F(10**12) + F(1, 10**5))],
     [(None, None)], ("OPTIMAL", F(10**12) + F(1, 10**5))),
    ("no room for the gap", {}, [({0: F(1)}, ">", F(10**12) + F(1, 10**5))],
     [(None, F(10**12))], ("INFEASIBLE",)),
    # a weight of 1e-12 along an open side: unbounded, whatever a solver's tolerance says
    ("tiny weight along a ray", {0: F(-1, 10**12)}, [({0: F(1)}, ">", F(10**11))],
     [(F(0), None)], ("UNBOUNDED",)),
    ("bounds that cross", {}, [], [(F(2), F(1))], ("INFEASIBLE",)),
    ("a fixed column's row breaks", {}, [({0: F(1)}, "<", F(0))], [(F(1), F(1))],
     ("INFEASIBLE",)),
])
def test_cases_only_exact_arithmetic_decides(name, cost, rows, box, want):
    got = exact_lp(cost, rows, box, LATER)
    assert got[:len(want)] == want
    if got[0] == "OPTIMAL":
        assert _holds(rows, box, got[2])


def test_the_exact_program_stops_at_its_deadline():
    rows = [({0: F(1), 1: F(1)}, "<", F(7, 2))]
    assert exact_lp({0: F(-1)}, rows, [(F(0), None), (F(0), None)], time.time() - 1) is None
    # an equation no integer point meets: the search would branch for ever
    rows = [({0: F(2), 1: F(-2)}, "=", F(1))]
    start = time.time()
    assert exact_mip({}, rows, [(None, None), (None, None)], [0, 1], start + 0.5) is None
    assert time.time() - start < 5


def test_an_integer_program_unbounded_along_its_relaxation():
    # 2x - 2y == 0 with x open above: unbounded over the integers too
    rows = [({0: F(2), 1: F(-2)}, "=", F(0))]
    got = exact_mip({0: F(-1)}, rows, [(F(0), None), (F(0), None)], [0, 1], LATER)
    assert got == ("UNBOUNDED",)


# ---- the HiGHS solve where the rule of doubles fires ------------------------------------

def solve(c, A_ub, b_ub, bounds, integrality, rule, A_eq=None, b_eq=()):
    """highs.solve on a model in linprog's terms, as the script's `run` calls it."""
    facts = {"doubles": {"cells": 40000, **rule}}
    if any(integrality):
        facts["mip"] = True
    A_ub = None if A_ub is None else csr_matrix(np.array(A_ub, dtype=float))
    A_eq = None if A_eq is None else csr_matrix(np.array(A_eq, dtype=float))
    p = highs.Problem(list(map(float, c)), A_ub, list(b_ub), A_eq, list(b_eq), bounds,
                      integrality, facts)
    with contextlib.redirect_stdout(io.StringIO()):
        return highs.solve(p, time.time())


STRICT = "The answer is not proven: a strict comparison keeps a gap"


def exact(sides, strict=()):
    return {"exact": {"sides": sides, "strict": list(strict), "reason": STRICT + " ..."}}


# (id, c, A_ub, b_ub, bounds, integrality, rule, status, objective, message start)
SOLVES = [
    # -1e-12 x over x >= 1e11: HiGHS answered OPTIMAL -0.1; times 2^20 it sees the ray
    ("scaled weight along a ray", [-1e-12], [[-1]], [-1e11], [[0, None]], [0], {"scale": 20},
     3, None, None),
    # 1e-9 x over 0..1e13 beside x - y >= 1e6: HiGHS answered 10000; the optimum is 0
    ("scaled weight over a wide range", [1e-9, 0], [[-1, 1]], [-1e6], [[0, 1e13], [None, None]],
     [0, 0], {"scale": 10}, 0, 0.0, None),
    # x >= 1e12 + 1e-5 (the written side is 1e12 itself) and x <= 1e12: no point
    ("strict gap with no room", [0], [[-1], [1]], [-1e12, 1e12], [[None, None]], [0],
     exact([(0, -1e12, -1e-05)], [0]), 2, None, exact_model.DOUBLES_MESSAGES["infeasible"]),
    # max x with x <= 1e12 - 1e-5: the optimum hangs on a gap that doubles cannot show
    ("optimum on the strict side", [-1], [[1]], [1e12], [[0, 2e12]], [0],
     exact([(0, 1e12, -1e-05)], [0]), 4, None, STRICT),
    # the same strict row where the objective does not lean on it: x = 0 keeps it
    ("strict side slack", [1], [[1]], [1e12], [[0, 2e12]], [0],
     exact([(0, 1e12, -1e-05)], [0]), 0, 0.0, None),
    # y only rides on x: the vertex at the strict side ties with points inside it
    ("a tie leaves the strict side", [0, -1], [[1, 0], [-1, 1]], [1e12, 0.0],
     [[0, 2e12], [0, 5]], [0, 0], exact([(0, 1e12, -1e-05)], [0]), 0, -5.0, None),
    # b = 1 asks for x <= 5 - 9e-7 beside M = 1e13, whose written side rounds to 1e13 + 5;
    # b weighs 1 against 0.001 x: the exact program keeps b = 1 and x = 5 - 9e-7
    ("a big-M row's side the doubles round", [-1e-3, -1], [[1, 1e13]], [1e13 + 5],
     [[0, 10], [0, 1]], [0, 1], exact([(0, 5 - 9e-7, 1e13)]), 0, -1 - 1e-3 * (5 - 9e-7), None),
    # weights no power of two decides: the exact program answers where the model is small
    ("undecided weights, small model", [1e-12, 1e6], [[-1, -1]], [-1], [[0, 1e13], [0, 1]],
     [0, 0], {"undecided": "The answer is not proven: the objective ..."}, 0, 1e-12, None),
]


@pytest.mark.parametrize("case", SOLVES, ids=[c[0] for c in SOLVES])
def test_the_solve_where_the_rule_of_doubles_fires(case):
    _id, c, A_ub, b_ub, bounds, integrality, rule, status, objective, message = case
    got = solve(c, A_ub, b_ub, bounds, integrality, rule)
    assert got.status == status, (got.status, got.message)
    if objective is not None:
        assert got.fun == pytest.approx(objective, rel=1e-12, abs=1e-15)
    if message is not None:
        assert str(got.message).startswith(message), got.message


def test_a_model_past_the_exact_programs_size_is_not_proven():
    got = solve([1e-12, 1e6], [[-1, -1]], [-1], [[0, 1e13], [0, 1]], [0, 0],
                {"undecided": "The answer is not proven: the objective ..."} | {"cells": 1})
    assert got.status == 4 and got.message == "The answer is not proven: the objective ..."


def test_the_exact_programs_verdict_comes_before_any_solve(monkeypatch):
    # max x + n with x <= 1e12 - 1e-5: the optimum hangs on the gap, which no answer of
    # HiGHS's can change; HiGHS searched a model like this one for minutes before the script
    # reached the same text
    def no_solve(*args, **kwargs):
        raise AssertionError("HiGHS solved a model the exact program had decided")

    monkeypatch.setattr(highs, "linprog", no_solve)
    monkeypatch.setattr(highs, "solve_mip", no_solve)
    got = solve([-1, -1], [[1, 0]], [1e12], [[0, 2e12], [0, 3]], [0, 1],
                exact([(0, 1e12, -1e-05)], [0]))
    assert got.status == 4 and got.message == STRICT + " ...", got.message


# (exact value, its double, what a result shows): the integer where no double is it, else the
# double, whose text is the value as written (0.1) or the value rounded (1/3, and a value past
# 2^52 that is not whole); a double that is no neighbour of the value is left as it is.
@pytest.mark.parametrize("value, double, want", [
    (F(9999999999999997), 9999999999999996.0, 9999999999999997),
    (F(-9999999999999997), -9999999999999998.0, -9999999999999997),
    (F(2) ** 70 + 1, float(2 ** 70), 2 ** 70 + 1),
    (F(2) ** 60, float(2 ** 60), float(2 ** 60)),
    (F(42), 42.0, 42.0),
    (F(1, 10), 0.1, 0.1),
    (F(1, 3), 1 / 3, 1 / 3),
    (F(18014398509481987, 2), 9007199254740994.0, 9007199254740994.0),
    (F(9999999999999997), 9999999999999990.0, 9999999999999990.0),
])
def test_an_exact_value_shows_as_the_integer_it_is_past_the_doubles(value, double, want):
    from pemrix._proof.exact import shown_number

    got = shown_number(value, double)
    assert got == want and type(got) is type(want)
