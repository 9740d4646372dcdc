"""Random models at the edges where wrong answers came back with exit 0 (`random_edge_models`:
open variables under strict, negated and `!=` conditions; domains and constants from 1e6 to
1e9), through both back ends, against `logic_judge`, which solves each model as plain MILPs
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
turns that into a failure, and the fix removes the mark.
"""

import os

import pytest

from tests import logic_judge
from tests.random_edge_kept import KEPT_MODELS, KEPT_SEEDS, KEPT_SLOW_SEEDS, SLOW_BOUND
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
        yield pytest.param(family, seed, solver, marks=_marks(kept.get((family, seed, solver))),
                           id=f"{family}-{seed}-{solver}")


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
