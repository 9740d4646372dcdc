"""Differential test of the two back ends: random small models (tests/random_models.py) are
compiled to a SciPy script and to a gurobipy script, both are run, and each result must
match an enumeration of every integer point: the same status, the same optimum, and a
reported solution that satisfies the model and gives that optimum under the model's own
variable names. The random LPs/MIPs of test_end_to_end_random.py go through the gurobipy
script too, against their hand-built oracle.

CI runs a fixed set of seeds. A long campaign runs by hand with more seeds, e.g.
    PEMRIX_DIFFERENTIAL_SEEDS=0:20000 pytest tests/test_back_ends_agree.py -q -x
Campaigns run so far (every model compiled by both back ends and agreed after the fixes
named in the history of this file): seeds 0:20000 of random_model; 0:42000 after k and w
were bounded by scaled rows and forall rows, and 0:63000 after the scripts sized their MIP
tolerances from their big-M rows, except seeds 384 and 36118, where HiGHS 1.12's
MIP presolve answers wrongly (an optimum one unit short, a feasible model "Infeasible"; the
same matrices solve right without presolve, which in turn crashes HiGHS on seed 15712).
"""

import math
import os

import pytest

from tests.end_to_end_support import check_against, compile_script, run_script
from tests.random_models import random_model
from tests.test_end_to_end_random import random_case, random_integer_program, random_network
from tests.script_support import execute


def _seeds(default):
    spec = os.environ.get("PEMRIX_DIFFERENTIAL_SEEDS")
    if not spec:
        return range(default)
    lo, _, hi = spec.partition(":")
    return range(int(lo), int(hi)) if hi else range(int(lo))


def scipy_name(family, key):
    if key is None:
        return family
    if isinstance(key, tuple):
        return f"{family}[{tuple(key)!r}]"
    return f"{family}_{key}"


def gurobi_name(family, key):
    if key is None:
        return family
    if isinstance(key, tuple):
        return f"{family}[{','.join(str(k) for k in key)}]"
    return f"{family}[{key}]"


def as_enumerated(family, value):
    """The reported value as the enumeration knows it: an integer, or for w the quarter
    within the solvers' tolerance (else the value itself: an unpriced w may take any)."""
    if family != "w":
        assert abs(value - round(value)) <= 1e-5, value
        return round(value)
    quarter = round(value * 4) / 4
    return quarter if abs(value - quarter) <= 1e-5 else value


def check_result(model, result, want, name_of):
    status, optimum = want
    assert result["status"] == status, (result, want)
    if optimum is None:
        return
    # Both solvers stop within a relative gap of 1e-4 by default. Over integers and these
    # small objectives the gap leaves no other point; a continuous w may stop short of its
    # bound by that much (and sit within 1e-6 of it where a reified equality holds).
    has_w = any(family == "w" for family, _key in model.domains)
    rel, tol = (1e-4, 1e-5) if has_w else (1e-7, 1e-6)
    assert math.isclose(result["objective_value"], optimum, rel_tol=rel, abs_tol=tol), (
        result["objective_value"], optimum)
    # the reported point, read under the model's own names, is feasible and optimal
    solution = result["solution"]
    point = {k: as_enumerated(k[0], solution[name_of(*k)]) for k in model.domains}
    assert model.holds(point), point
    assert math.isclose(model.value(point), optimum, rel_tol=rel, abs_tol=tol), point


# What the gurobipy back end refuses, by the start of its message: a side of an implication
# that is no truth value; a strict comparison of an integer form with a fractional number as
# the consequent of an implication (to go when that back end states it as the non-strict
# comparison with the rounded number).
GUROBI_REFUSALS = (
    "Implication side '",
    "Strict comparison '",
)


def solve_gurobi(text, data=None):
    """The gurobipy script's result, or None when the back end refuses the model by design."""
    from pemrix.fault_notes import SemanticError

    try:
        code = compile_script(text, data, "gurobi")
    except SemanticError as exc:
        if any(f"): {why}" in str(exc) for why in GUROBI_REFUSALS):
            return None
        raise
    return execute(code)["results_container"]["gurobi_output"]


@pytest.mark.parametrize("seed", _seeds(300))
def test_random_model_agrees_on_both_back_ends(seed):
    model = random_model(seed)
    want = model.oracle()
    check_result(model, run_script(compile_script(model.text, model.dat)), want, scipy_name)
    result = solve_gurobi(model.text, model.dat)
    if result is not None:
        check_result(model, result, want, gurobi_name)


# Seeds beyond CI's range whose models once disagreed: 19587, where Gurobi's default
# integrality tolerance (1e-5) let a binary move a reified equality's row by M * 1e-5 and
# reported w = 0.999989 for w == 1; 40107, whose optimum HiGHS missed when asked for a
# tolerance of 1e-10 (the scripts stop at 1e-9).
@pytest.mark.parametrize("seed", [19587, 40107])
def test_random_models_that_once_disagreed(seed):
    test_random_model_agrees_on_both_back_ends(seed)


def test_an_optimum_on_the_edge_of_a_truth_gap_is_found_by_both_back_ends():
    # The optimum (x = (1, 0), w = 3, b = 0) meets both disjunctions' first comparison with
    # equality. HiGHS's branch and bound once took a point 1e-6 beyond that edge, then
    # refused its own answer ("Solve error").
    model = """
    dvar int x[1..2] in -2..1; dvar boolean b; dvar float w in 0..3;
    minimize -2 * x[1] + 3 * b - w;
    subject to {
      !(b) => (w - 2 * x[1] >= 1 || 2 * x[1] > 1);
      !(b) => (w - 2 * x[2] >= 3 || 2 * x[2] > 3);
    }
    """
    for result in (run_script(compile_script(model)), solve_gurobi(model)):
        assert result["status"] == "OPTIMAL", result
        assert result["objective_value"] == pytest.approx(-5.0, abs=1e-6)


# ---- the random LPs and MIPs of the SciPy end-to-end tests, through the gurobipy script ----

@pytest.mark.parametrize("seed", range(40))
def test_random_lp_and_mip_solve_alike_in_the_gurobipy_script(seed):
    model, data, lp = random_case(seed)
    check_against(solve_gurobi(model, data), *lp.solve())
    model, want = random_integer_program(seed)
    check_against(solve_gurobi(model), *want)
    case = random_network(seed)
    if case is not None:
        model, data, lp = case
        check_against(solve_gurobi(model, data), *lp.solve())
