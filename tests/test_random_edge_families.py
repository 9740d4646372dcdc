"""Random models at the edges where wrong answers came back with exit 0 (`random_edge_models`:
open variables under strict, negated and `!=` conditions; domains and constants from 1e6 to
1e9; sides of 1e11 to 1e16 beside weights of 1e-12), through both back ends, against `logic_judge`, which solves each model as plain MILPs
by GLPK and HiGHS with no part of pemrix.

An answer is right when it is the judge's (OPTIMAL within the gap's reach, INFEASIBLE,
UNBOUNDED) or the honest "not proven" ERROR with a message; a wrong status or optimum, a
refusal, a traceback, a crash or a run over the time bound fails. A model the judge cannot
decide is skipped with its reason.

CI runs seeds 0..PEMRIX_RANDOM_COUNT-1 (150 by default) of each family on each back end,
and every seed a longer run found failing. The long run, in parallel and with tallies:

    nice python -m tests.random_edge_campaign --count 2000 --jobs 2 --out /tmp/edge.jsonl

A seed that fails while its fault is open is kept below with `xfail(strict=True)` and the
wrong and the true answer in its reason: once the fault is fixed it passes, the strict mark
turns that into a failure, and the fix removes the mark. The doubles family's seeds that wait
for the solve's part of the rule of doubles are marked `xfail(strict=False)` instead
(`random_edge_kept.DOUBLES_OPEN`). A refusal by that rule counts as the honest "not proven".
"""

import os

import pytest

from tests import logic_judge
from tests.random_edge_kept import (DOUBLES_OPEN, KEPT_MODELS, KEPT_SEEDS, KEPT_SLOW_SEEDS,
                                    SLOW_BOUND)
from tests.random_edge_models import FAMILIES, edge_model
from tests.random_edge_support import TIME_BOUND, Runner, judge

pytest.importorskip("swiglpk")

COUNT = int(os.environ.get("PEMRIX_RANDOM_COUNT", "150"))
SOLVERS = ("scipy", "gurobi")


@pytest.fixture(scope="module")
def runner():
    r = Runner()
    yield r
    r.close()


def _marks(reason):
    return [pytest.mark.xfail(strict=True, reason=reason)] if reason else []


def _seed_cases():
    kept = {**KEPT_SEEDS, **KEPT_SLOW_SEEDS}
    seeds = {(f, s, v) for f in FAMILIES for v in SOLVERS for s in range(COUNT)} | set(kept)
    for family, seed, solver in sorted(seeds, key=lambda c: (c[0], c[2], c[1])):
        marks = _marks(kept.get((family, seed, solver)))
        if (family, seed, solver) in DOUBLES_OPEN:
            marks = [pytest.mark.xfail(strict=False, reason=DOUBLES_OPEN[family, seed, solver])]
        yield pytest.param(family, seed, solver, marks=marks, id=f"{family}-{seed}-{solver}")


def _check(text, dat, solver, runner, bound=TIME_BOUND):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    found = judge(text, dat, solver, runner, bound)
    if found.kind == "unsure":
        pytest.skip(f"the judge cannot decide: {found.detail}")
    assert not found.failed, f"{found.kind}: {found.detail}\n{text}{dat or ''}"


@pytest.mark.parametrize("family, seed, solver", list(_seed_cases()))
def test_random_edge_model(family, seed, solver, runner):
    m = edge_model(family, seed)
    slow = (family, seed, solver) in KEPT_SLOW_SEEDS
    _check(m.text, m.dat, solver, runner, SLOW_BOUND if slow else TIME_BOUND)


@pytest.mark.parametrize("name, solver, text, dat, reason", [
    pytest.param(*case, marks=_marks(case[4]), id=f"{case[0]}-{case[1]}")
    for case in KEPT_MODELS])
def test_kept_edge_model(name, solver, text, dat, reason, runner):
    slow = reason is not None and reason.startswith("no answer")
    _check(text, dat, solver, runner, SLOW_BOUND if slow else TIME_BOUND)


# ---- the line the families keep to ----

@pytest.mark.parametrize("constraint", [
    "v0 < 12;", "0.5*v1 < 2;", "v0 <= 3 || v0 < 12;", "(v0 < 12) && (v1 >= 1);",
    "v1 >= 2 => v0 > 1;",
])
def test_strict_comparison_over_continuous_values_is_refused_on_both(constraint):
    """The families draw `<` and `>` over integer sides only, since the language refuses them
    over a continuous variable (`!(a >= b)` states the same with its gap); a back end that
    compiles one answers where the other refuses."""
    from pemrix.fault_notes import SemanticError
    from pemrix.pemrix_core import OPLCompiler

    model = (f"dvar float+ v0; dvar int v1 in 0..5; maximize v0;"
             f" subject to {{ {constraint} v0 <= 20; }}")
    for solver in SOLVERS:
        with pytest.raises(SemanticError, match="Strict comparison"):
            OPLCompiler().compile_model(model, None, solver=solver)


# ---- the judge itself ----

@pytest.mark.parametrize("text, want", [
    # m1: the point at v2 = 1 keeps the strict side only by breaking the equation
    ("dvar float v0; dvar float+ v1; dvar int+ v2; minimize -2*v0; subject to {"
     " !(-v0 - 2*v2 - 3*v1 <= -1); (v2 - v1 - v0 == 3) || (3*v1 + 2*v0 - v2 == -3); }",
     ("OPTIMAL", 3.0)),
    ("dvar float v0; dvar boolean v1; maximize 4*v0 - 4*v1; subject to { 2*v0 >= 10;"
     " (-2*v0 <= 2) => (!(v0 >= 5)); (2*v1 <= 4 && v1 == 1) => v1 + 2*v0 >= 5; }",
     ("INFEASIBLE", None)),
    ("dvar float v0 in 0..1000000; dvar float v1 in 0..1000000; dvar int v2 in 0..2000000;"
     " dvar boolean v3; maximize -0.001*v0 + 0.001*v1 - 0.001*v2 + 1000*v3; subject to {"
     " v1 + 2*v2 >= 1980052; -v0 + v2 <= 1466239; (v3 == 1) => (v1 <= 972997);"
     " (-v2 + v1 >= 729019) => (v1 != 466137); (2*v1 >= 158372) => (-v1 + v2 <= 595793); }",
     ("OPTIMAL", 1469.469)),
    ("dvar float x in 0..1e9; dvar float y in 0..1e9; dvar int n in 0..2000000;"
     " minimize 0.001*x + 0.002*y - 0.0001*n; subject to { x + y >= 750000000;"
     " n <= 1999999 || x >= 999000000; x - y != 0; }",
     ("OPTIMAL", 749800.0001)),
    # open integer columns: GLPK's search runs off along a ray here, HiGHS answers
    ("dvar int v0; dvar float+ v1; dvar int v2; maximize 0*v0 - 4*v1; subject to {"
     " -2*v2 + 3*v0 <= 12; v2 - v0 - 2*v1 <= -2; v1 - 3*v2 + 3*v0 <= -1;"
     " ((v1 + 3*v2 == 3) || (2*v1 <= 0)) => (-v2 < -3); }",
     ("OPTIMAL", -6.0)),
    # the supremum 5 is not reached: the answer lies within the gap below it
    ("dvar float x; maximize x; subject to { !(x >= 5); }", ("OPTIMAL", 5.0)),
    ("dvar float x; dvar float y; maximize x - y; subject to { x != y; y <= 3; x >= 0; }",
     ("UNBOUNDED", None)),
    ("dvar int x; minimize x; subject to { 2*x < 5; x > 1; }", ("OPTIMAL", 2.0)),
], ids=["m1", "m2", "m5", "m6", "m8", "open supremum", "unbounded", "integral strict"])
def test_judge_known_answers(text, want):
    """Models whose answers were worked out by hand."""
    for solver in SOLVERS:
        win = logic_judge.window(logic_judge.read_model(text), solver)
        assert win.sure, win.describe()
        for end in (win.near, win.far):
            assert end.status == want[0], win.describe()
            if want[1] is not None:
                assert end.value == pytest.approx(want[1], abs=1e-4), win.describe()


def _enumerate(model):
    """(status, optimum) of a model over small integer domains by trying every point, with
    each comparison decided exactly."""
    import itertools
    from fractions import Fraction

    ops = {"<=": lambda d: d <= 0, ">=": lambda d: d >= 0, "==": lambda d: d == 0,
           "!=": lambda d: d != 0, "<": lambda d: d < 0, ">": lambda d: d > 0}

    def holds(f, point):
        if f[0] == "atom":
            return ops[f[1].op](f[1].diff.value(point))
        if f[0] == "not":
            return not holds(f[1], point)
        a, b = holds(f[1], point), holds(f[2], point)
        return {"and": a and b, "or": a or b, "imp": (not a) or b}[f[0]]

    names = [v.name for v in model.variables]
    domains = [range(int(v.lo), int(v.hi) + 1) for v in model.variables]
    best = None
    for values in itertools.product(*domains):
        point = dict(zip(names, map(Fraction, values)))
        if all(ops[a.op](a.diff.value(point)) for a in model.rows) and \
                all(holds(f, point) for f in model.logic):
            v = model.objective.value(point)
            if best is None or (v > best if model.maximize else v < best):
                best = v
    return ("INFEASIBLE", None) if best is None else ("OPTIMAL", float(best))


def _bounded_integer_text(seed):
    """An open-family model with every variable made a small integer range."""
    import re

    m = edge_model("open", seed)
    text = re.sub(r"dvar (?:float|int)\+? (v\d+);", r"dvar int \1 in -2..2;", m.text)
    return text, m.dat


@pytest.mark.parametrize("seed", range(60))
def test_judge_matches_enumeration(seed):
    """On small integer domains the judge's sub-MILPs give what trying every point gives,
    by GLPK alone and (on every fourth seed: HiGHS is slower to start) by both solvers."""
    text, dat = _bounded_integer_text(seed)
    model = logic_judge.read_model(text, dat)
    want = _enumerate(model)
    for cross_check in (False, True)[:1 + (seed % 4 == 0)]:
        win = logic_judge.window(model, "scipy", cross_check)
        assert win.sure, win.describe()
        for end in (win.near, win.far):
            assert end.status == want[0], (text, win.describe())
            assert end.value == pytest.approx(want[1]), (text, win.describe())


# ---- the judge's exact arithmetic ----

@pytest.mark.parametrize("text, want", [
    # a weight below every dual tolerance along an open ray
    ("dvar float+ x; minimize -0.000000000001*x; subject to { x >= 100000000000; }",
     ("UNBOUNDED", None)),
    # x leaves its best side 0 only where a solver takes 1e-9 for no weight
    ("dvar float x in 0..10000000000000; dvar float y; minimize 0.000000001*x;"
     " subject to { x - y >= 1000000; }", ("OPTIMAL", 0.0)),
    # x > 1e12 beside x <= 1e12: no point, whatever the doubles there say
    ("dvar float x; dvar boolean b; maximize b; subject to { x <= 1000000000000;"
     " (b == 1) => !(x <= 1000000000000); }", ("OPTIMAL", 0.0)),
    # 2e16 - 2 over two columns of 0..1e16, each a double: x = 1e16 - 2
    ("dvar float x in 0..10000000000000000; dvar float y in 0..10000000000000000; minimize x;"
     " subject to { x + y >= 19999999999999998; }", ("OPTIMAL", 9999999999999998.0)),
    # no integer point: 3 divides the left side, not 1e11 + 1
    ("dvar int x in 0..100000000000; dvar int y in 0..100000000000; minimize x;"
     " subject to { 3*x - 3*y == 100000000001; }", ("INFEASIBLE", None)),
    # branch and bound over a domain of 1e14: x = 5e13, y = 0.5
    ("dvar int x in 0..100000000000000; dvar float y in 0..1; maximize x + y;"
     " subject to { 2*x + y <= 100000000000000.5; }", ("OPTIMAL", 50000000000000.5)),
], ids=["tiny weight, open ray", "tiny weight, wide range", "gap beside 1e12", "sides of 1e16",
        "no integer point", "integer domain of 1e14"])
def test_exact_judge_known_answers(text, want):
    """Models of the doubles family's numbers whose answers were worked out by hand: the judge
    takes them to exact arithmetic and gets them."""
    model = logic_judge.read_model(text)
    assert logic_judge.spans_doubles(model)
    win = logic_judge.window(model, "scipy")
    for end in (win.near, win.far):
        assert end.status == want[0], win.describe()
        if want[1] is not None:
            assert end.value == want[1], win.describe()


def test_exact_simplex_ends_on_a_cycling_lp():
    """Beale's LP cycles under the textbook pivot rule; Bland's rule reaches its optimum -5/4."""
    from fractions import Fraction as F

    from tests.exact_lp import Column, solve_lp

    cols = [Column(n, False, F(0), None) for n in ("x4", "x5", "x6", "x7")]
    rows = [({"x4": F(1, 4), "x5": F(-8), "x6": F(-1), "x7": F(9)}, "<=", 0),
            ({"x4": F(1, 2), "x5": F(-12), "x6": F(-1, 2), "x7": F(3)}, "<=", 0),
            ({"x6": F(1)}, "<=", 1)]
    got = solve_lp(cols, rows, {"x4": F(-3, 4), "x5": F(20), "x6": F(-1, 2), "x7": F(6)})
    assert (got.status, got.value) == ("OPTIMAL", F(-5, 4))


@pytest.mark.parametrize("seed", range(0, 60, 4))
def test_exact_judge_matches_enumeration(seed):
    """On small integer domains the judge in exact arithmetic gives what trying every point
    gives."""
    text, dat = _bounded_integer_text(seed)
    model = logic_judge.read_model(text, dat)
    want = _enumerate(model)
    win = logic_judge.window(model, "scipy", exact=True)
    for end in (win.near, win.far):
        assert end.status == want[0], (text, win.describe())
        assert end.value == pytest.approx(want[1]), (text, win.describe())
