"""The solvers' tolerances against the gaps of the logical encodings.

A strict comparison, a disequality or a truth column over continuous values keeps a gap
(1e-5 times its row's largest coefficient, and 1e-5 at least, in both scripts) between
"holds" and "fails", and a big-M row keeps it only while the solver takes its binary as
exactly 0 or 1. Under the solvers' default tolerances a binary may sit at 1e-6 (HiGHS) or
1e-5 (Gurobi), which moves a row by M times that: `x != 500` came back as x = 500.0. Each
script asks for the tolerance its rows need; where the solver allows no such tolerance the
compiler warns and the script checks the point, solving the continuous part again or
answering an error.
"""

import contextlib
import io
import logging
import math

import pytest

from tests.end_to_end_support import compile_script, solve_on as solve
from tests.test_highs_exactness import facts_of
from tests.script_support import execute


# Each back end's gap between a continuous comparison that holds and one that fails.
GAPS = {"scipy": 1e-5, "gurobi": 1e-5}


def value(result, name):
    return float(result["solution"][name])


# (id, model, optimum to about the gap, what the reported point must meet given the gap)
STRICT_CASES = [
    ("x != 500, x >= 500",
     "dvar float x in 0..1000; minimize x; subject to { x != 500; x >= 500; }",
     500.0, lambda r, gap: value(r, "x") - 500 >= gap / 2),
    ("x != y over [0, 1]",
     "dvar float x in 0..1; dvar float y in 0..1; maximize x + y; subject to { x != y; }",
     2.0, lambda r, gap: abs(value(r, "x") - value(r, "y")) >= gap / 2),
    ("x != y over [0, 1000]",
     "dvar float x in 0..1000; dvar float y in 0..1000; maximize x + y;"
     " subject to { x != y; }",
     2000.0, lambda r, gap: abs(value(r, "x") - value(r, "y")) >= gap / 2),
    ("!(x >= y) under an implication",
     "dvar float x in 0..1000; dvar int k in 0..10; maximize x;"
     " subject to { k >= 1; k >= 1 => !(x >= 400); }",
     400.0, lambda r, gap: value(r, "x") <= 400 - gap / 2),
    ("truth column of x <= 300 forced false",
     "dvar float x in 0..1000; dvar boolean b; minimize x;"
     " subject to { b == (x <= 300); b == 0; }",
     300.0, lambda r, gap: value(r, "x") - 300 >= gap / 2),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("text, optimum, holds", [c[1:] for c in STRICT_CASES],
                         ids=[c[0] for c in STRICT_CASES])
def test_a_strict_comparison_holds_at_the_reported_optimum(text, optimum, holds, solver):
    result = solve(text, solver)
    assert result["status"] == "OPTIMAL", result
    gap = GAPS[solver]
    assert math.isclose(result["objective_value"], optimum, abs_tol=2 * gap), result
    assert holds(result, gap), result["solution"]


def test_integer_disequality_with_a_big_m_near_a_million():
    # Gap 1 over integers: a binary at HiGHS's default 1e-6 times M = 1e6 eats it too.
    text = ("dvar int x in 0..2000000; minimize x;"
            " subject to { x != 1000000; x >= 1000000; }")
    for solver in ("scipy", "gurobi"):
        result = solve(text, solver)
        assert result["status"] == "OPTIMAL", result
        assert round(value(result, "x")) == 1000001, (solver, result)


def test_the_sparse_script_solves_under_highs_defaults_and_tightens_only_to_mend_a_point():
    # A tighter first solve lost the optimum of small models with large domains and kept
    # HiGHS searching for minutes on others: the first solve takes HiGHS's defaults (but for
    # the relative gap, which no solve leaves open), and the tolerance the rows need is asked
    # for only where the point misses a gap (the proof's solves, from the facts' 'mip_tol').
    first = "res = retried(p, p.linprog(c, whole=True, options=mip_options(p)), c, begun)"
    plain = compile_script("dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
                           " subject to { x + 2 * y <= 7; }")
    assert first in plain and facts_of(plain) == {"mip": True}
    gapped = compile_script("dvar float x in 0..100; minimize x; subject to { x != 50; x >= 50; }")
    assert first in gapped
    assert "{'mip_feasibility_tolerance': p.facts['mip_tol']} if 'mip_tol' in p.facts" in gapped
    tolerance = facts_of(gapped)["mip_tol"]
    # within what HiGHS solves reliably, and small enough that the row of M = 50 and the
    # solver's own slack stay within half the gap
    assert 1e-9 <= tolerance and (50 + 1) * tolerance <= 1e-5 / 2, tolerance


def test_the_gurobipy_script_asks_for_the_tolerance_its_rows_need():
    plain = compile_script("dvar int x in 0..10; dvar boolean b; maximize x;"
                           " subject to { b == (x <= 4); b == 1; }", None, "gurobi")
    setting = "model.setParam(GRB.Param.IntFeasTol, "
    assert setting not in plain  # gap 1 and a small M: Gurobi's default keeps it
    tight = compile_script("dvar float x in 0..1000; minimize x;"
                           " subject to { x != 500; x >= 500; }", None, "gurobi")
    line = next(l for l in tight.splitlines() if l.startswith(setting))
    tolerance = float(line.split(", ")[1].rstrip(")"))
    assert 1e-9 <= tolerance and 1000 * tolerance < 1e-5 / 2, line


# Big-M values beyond what the smallest allowed tolerance keeps: a warning at compile time,
# and a script that answers the optimum or an error, never a point that breaks the model.
HUGE_CASES = [
    ("x != y over [0, 1e7]",
     "dvar float x in 0..1e7; dvar float y in 0..1e7; maximize x + y; subject to { x != y; }",
     lambda s, gap: abs(s["x"] - s["y"]) >= gap / 2),
    ("x != 5e7 over [0, 1e8]",
     "dvar float x in 0..1e8; minimize x; subject to { x != 5e7; x >= 5e7; }",
     lambda s, gap: s["x"] - 5e7 >= gap / 2),
    ("x != k with k integral",
     "dvar float x in 0..1e8; dvar int k in 0..100000000; minimize x;"
     " subject to { x != k; x >= k; k >= 5e7; }",
     lambda s, gap: s["x"] - s["k"] >= gap / 2),
]
# what the scripts answer where they prove no point
NOT_PROVEN = ("The answer is not proven: the solver's point breaks a row of the model",
              "The optimum is not proven: HiGHS cannot decide the logical rows")


@pytest.mark.parametrize("solver, logger", [("scipy", "pemrix.matrix_lowering"),
                                            ("gurobi", "pemrix.solver_script")])
@pytest.mark.parametrize("text, holds", [c[1:] for c in HUGE_CASES],
                         ids=[c[0] for c in HUGE_CASES])
def test_a_big_m_beyond_every_tolerance_is_warned_about_and_checked(text, holds, solver,
                                                                    logger, caplog):
    with caplog.at_level(logging.WARNING, logger=logger):
        code = compile_script(text, None, solver)
    assert any("keeps" in r.getMessage() and "tolerance" in r.getMessage()
               for r in caplog.records if r.name == logger), caplog.records
    namespace = execute(code)
    result = namespace["results_container"]["scipy_output" if solver == "scipy"
                                            else "gurobi_output"]
    if result["status"] == "ERROR":
        assert result["message"].startswith(NOT_PROVEN), result
        return
    assert result["status"] == "OPTIMAL", result
    point = {k: float(v) for k, v in result["solution"].items()}
    assert holds(point, GAPS[solver]), point


# A MIP's "infeasible" beside a big-M row beyond every tolerance. At IntFeasTol 1e-9 Gurobi's
# presolve answered the first two infeasible: the consequent never holds, so v1 = 0, v2 =
# 37482.485 and v0 = 1e6 (-1000 + 74.96497). The last is infeasible indeed: the disjunction
# holds by its second side at every binary, and the consequent it implies never.
# (id, model, status, optimum worked out by hand)
PRESOLVED_CASES = [
    ("a strict antecedent on a binary",
     "dvar float v0 in 0..1000000; dvar boolean v1; dvar float v2 in 0..2e6;"
     " minimize -0.001*v0 + 0.002*v2; subject to {"
     " (-2*v1 < 0) => (v1 + 0.5*v0 <= -240645); 1000*v2 == v1 + 37482485; }",
     "OPTIMAL", -925.03503),
    ("a disequality that always holds, then the strict antecedent",
     "dvar float v0 in 0..1000000; dvar boolean v1; dvar float v2 in 0..2e6;"
     " minimize -0.001*v0 + 0.002*v2; subject to {"
     " (-2*v1 != -1) => ((-2*v1 < 0) => (v1 + 0.5*v0 <= -240645));"
     " 1000*v2 == v1 + 37482485; }",
     "OPTIMAL", -925.03503),
    ("the disjunction implies a consequent that never holds",
     "dvar float v0 in 0..1000000; dvar boolean v1; dvar float v2 in 0..2e6;"
     " minimize -0.001*v0 + 0.002*v2; subject to {"
     " ((1000*v0 <= -2*v1 + 720978179) || (-2*v1 != -1)) => (v1 + 0.5*v0 <= -240645);"
     " 1000*v2 == v1 + 37482485; }",
     "INFEASIBLE", None),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("text, status, optimum", [c[1:] for c in PRESOLVED_CASES],
                         ids=[c[0] for c in PRESOLVED_CASES])
def test_an_infeasible_mip_beside_a_big_m_row_is_confirmed(text, status, optimum, solver):
    result = solve(text, solver)
    assert result["status"] == status, result
    if optimum is not None:
        assert abs(result["objective_value"] - optimum) < 1e-6, result


# The sparse script's check, fed a point that HiGHS could return within its tolerance.
HUGE_NE = "dvar float x in 0..1e8; minimize x; subject to { x != 5e7; x >= 5e7; }"


def run_with_mip_point(code, point):
    """Run the script with a linprog whose first MIP solve answers `point` (by column name) as
    optimal; every other solve, the check's own among them, is solved for real."""
    from scipy.optimize import OptimizeResult, linprog

    names, planted = None, []

    def fake_linprog(c, *args, integrality=None, **kwargs):
        if integrality is None or planted:
            return linprog(c, *args, integrality=integrality, **kwargs)
        planted.append(True)
        x = [point[n] for n in names()]
        return OptimizeResult(x=x, fun=sum(ci * xi for ci, xi in zip(c, x)), status=0,
                              success=True, message="stub", nit=0)

    code = code.replace("from scipy.optimize import linprog\n", "")
    namespace = {"results_container": {}, "linprog": fake_linprog}
    names = lambda: namespace["var_names"]  # noqa: E731
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated script>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"]


def test_the_check_solves_again_around_a_point_that_misses_the_gap():
    code = compile_script(HUGE_NE)
    # the truth of x != 5e7 is 1 and its selector on the upper side, x short of 5e7 +
    # BOOL_EPS by 9.9e-6: the LP around those integers moves x up to it
    result = run_with_mip_point(code, {"x": 5e7 + 1e-7, "cmp_flag_0": 1.0, "_baux0": 1.0})
    assert result["status"] == "OPTIMAL", result
    assert result["solution"]["x"] >= 5e7 + 1e-5 - 1e-9, result


def test_the_check_leaves_out_integers_without_a_point_and_solves_again():
    code = compile_script(HUGE_NE)
    # x = 5e7 with the selector at 1e-10, within HiGHS's tolerance of the lower side, where
    # it moves its row by 5e7 * 1e-10: the lower side (x <= 5e7 - BOOL_EPS) admits no x >= 5e7,
    # and the search over the other assignments finds x = 5e7 + BOOL_EPS
    result = run_with_mip_point(code, {"x": 5e7, "cmp_flag_0": 1.0, "_baux0": 1e-10})
    assert result["status"] == "OPTIMAL", result
    assert result["solution"]["x"] >= 5e7 + 1e-6 - 1e-7, result


def test_the_gurobipy_check_solves_again_around_the_rounded_integers():
    # Gurobi's point meets the gaps here; a check that always misses sends it through the
    # second solve with the integers fixed, which must keep the optimum and the model's own
    # names.
    code = compile_script(HUGE_NE, None, "gurobi")
    first_check = "    if _holds(s):\n        return GRB.OPTIMAL\n"
    assert code.count(first_check) == 1
    code = code.replace(first_check, "", 1)
    result = execute(code)["results_container"]["gurobi_output"]
    assert result["status"] == "OPTIMAL", result
    assert result["solution"]["x"] - 5e7 >= GAPS["gurobi"] / 2, result


# ---- a gap that survives coefficients ----
# The gap is 1e-5 times the largest coefficient of the row, and never less than 1e-5: every
# variable, and the written row, crosses it by 1e-5 or more. Kept on the written row alone,
# a coefficient divided it beneath the solvers' tolerances, and each model below came back a
# whole unit wrong on one back end or both (the first two are the issue's, the third its
# point checked looser than the gap). (id, model, the truth worked out by hand, and whether
# `logic_judge` reads the model: then the answer must lie in its window too.)
COEFFICIENT_CASES = [
    ("!(10*x <= 0) beside x + c <= 1",
     "dvar float x in 0..10; dvar boolean c; maximize c;"
     " subject to { x + c <= 1; !(10*x <= 0); }", 0.0, True),
    ("a strict antecedent with a false consequent",
     "dvar float x in 0..10; dvar boolean b; dvar boolean c; maximize c - x;"
     " subject to { x + 3*c <= 3; b == 0; (10*x <= 0) => (b == 1); }", 0.0, True),
    ("!(y - 2*x >= 2) beside y >= 2",
     "dvar float+ x; dvar float y; dvar int c in 0..2; maximize c - x;"
     " subject to { x + 3*c <= 6; y >= 2; !(y - 2*x >= 2); }", 1.0, True),
    ("!(0.001*x <= 0), a coefficient below 1",
     "dvar float x in 0..10; dvar boolean c; maximize c;"
     " subject to { x + c <= 1; !(0.001*x <= 0); }", 0.0, True),
    ("!(1000*x - y <= 0) beside 1000*x <= 3",
     "dvar float+ x; dvar int y in 0..5; maximize y; subject to { 1000*x <= 3; !(1000*x - y <= 0);"
     " }",
     2.0, True),
    ("8*x != 0 beside x >= 0",
     "dvar float x in 0..10; dvar boolean c; maximize c;"
     " subject to { x + c <= 1; x >= 0; 8*x != 0; }", 0.0, True),
    ("a strict consequent",
     "dvar float x in 0..10; dvar boolean c; maximize c;"
     " subject to { x + c <= 1; (c == 1) => !(4*x <= 0); }", 0.0, True),
    ("a truth column held false",
     "dvar float x in 0..10; dvar boolean b; dvar boolean c; maximize c;"
     " subject to { x + c <= 1; b == (20*x <= 0); b == 0; }", 0.0, False),
    # the gurobipy script meets each coefficient only in its loop: it reads the row's scale there
    ("coefficients of the data in a loop",
     "range I = 1..3; float a[I] = [0.001, 10, 1000]; dvar float x[I] in 0..10;"
     " dvar boolean c[I]; maximize sum(i in I) c[i];"
     " subject to { forall(i in I) x[i] + c[i] <= 1; forall(i in I) !(a[i]*x[i] <= 0); }",
     0.0, False),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("text, truth, judged", [c[1:] for c in COEFFICIENT_CASES],
                         ids=[c[0] for c in COEFFICIENT_CASES])
def test_a_strict_gap_survives_its_coefficient(text, truth, judged, solver):
    result = solve(text, solver)
    assert result["status"] == "OPTIMAL", result
    # a unit of the objective hangs on each gap: within 0.05 of the truth is no lost gap
    assert abs(result["objective_value"] - truth) < 0.05, result
    if judged:
        from tests import logic_judge

        pytest.importorskip("swiglpk")
        win = logic_judge.window(logic_judge.read_model(text), solver)
        assert logic_judge.verdict(result, win)[0] == "right", (result, win.describe())


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("condition, least", [
    ("!(10*x <= 0)", 1e-5),          # 10*x >= 1e-4: 1e-5 in x's units
    ("!(1000*x <= 0)", 1e-5),
    ("!(0.1*x <= 0)", 1e-4),         # 0.1*x >= 1e-5 on the written row
    ("!(5*x - 4*x <= 0)", 1e-5),     # the coefficients merge to 1 before the gap is sized
    ("!(x - 0.5*y <= 0)", 1e-5),     # y = 0 at the optimum: the largest coefficient is 1
    ("4*x != 0", 1e-5),
])
def test_the_gap_is_sized_by_the_largest_coefficient(condition, least, solver):
    result = solve("dvar float x in 0..10; dvar float y in 0..10; minimize x;"
                   f" subject to {{ y == 0; {condition}; }}", solver)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(least, rel=1e-3), result
