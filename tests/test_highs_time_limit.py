"""The HiGHS script's one deadline: every solve it makes, the first included, ends by its time
limit, and a solve stopped by that limit proves nothing.

HiGHS answers "Time limit reached" (linprog's status 1) with whatever point it holds, often a
good one; reported as it stood, that answer read ITERATION_LIMIT, and a small model whose
search dives without end (two integer columns without bounds under a big-M row) kept the
script running for minutes. The limit is the script's own setting, TIME_LIMIT, which the tests
below set tiny in the script's text, so no test waits for a real limit; the gurobipy script of
the same model, which has no such limit, answers it and is proven right.
"""

import contextlib
import io
import time

import numpy as np
import pytest
from scipy.sparse import csr_matrix

from pemrix._proof import contract, highs
from tests.end_to_end_support import compile_script, run_script, solve_on
from tests.test_highs_exactness import CASES, CONTRADICTION, RAY_OF_A_PLAIN_MIP

SETTING = "TIME_LIMIT = None"

# A search HiGHS dove into for minutes: with v1 and v2 unbounded, the row of != sits under a
# big-M of a stand-in; gurobipy answers -1 (v0 = -1, v1 = v2 = 0).
ENDLESS_DIVE = """
dvar float v0; dvar int v1; dvar int v2;
minimize v0 + 0*v1 + 2*v2;
subject to {
  v2 + v1 + v0 >= -1;
  -3*v1 - 2*v0 != -3*v2 - 5;
  v1 - 2*v2 <= 0.5;
  -3*v2 + v1 - v0 <= 2;
}
"""

# (name, model, gurobipy's proven answer: status and optimum, and the HiGHS script's under a
# limit of 1e-9 s: "limit", stopped by it; "in time", a proof after the first solve that the
# limit cut short; "answer", decided before HiGHS looked at its clock, the same as gurobipy's)
STOPPED = [
    ("plain LP", "dvar float x in 0..4; dvar float y in 0..3; maximize x + y;"
                 " subject to { x + 2*y <= 7; }", "OPTIMAL", 5.5, "limit"),
    # HiGHS's presolve answers before it reads the limit: the point holds, and stands without
    # a solve of the proof, the deadline long past
    ("plain MIP", "dvar int x in 0..10; dvar float y in 0..3; maximize x + y;"
                  " subject to { x + 2*y <= 7; }", "OPTIMAL", 7.0, "answer"),
    ("infeasible MIP", "dvar int x in -5..5; dvar int y in -5..5; maximize x;"
                       " subject to { 2*x - 2*y == 1; }", "INFEASIBLE", None, "answer"),
    ("a ray of a MIP", RAY_OF_A_PLAIN_MIP, "UNBOUNDED", None, "limit"),
    ("stand-ins for open bounds", ENDLESS_DIVE, "OPTIMAL", -1.0, "limit"),
    ("an implication that contradicts a row", CONTRADICTION, "INFEASIBLE", None, "in time"),
    # a weight the objective's scale by a power of two lifts (the rule of doubles)
    ("a tiny weight along a wide column", "dvar float+ x; minimize -1e-12*x;"
                                          " subject to { x >= 100000000000; }", "UNBOUNDED", None,
     "limit"),
]


def with_limit(code, seconds):
    assert code.count(SETTING) == 1, "the script's time limit is one setting"
    return code.replace(SETTING, f"TIME_LIMIT = {seconds!r}")


def assert_answer(result, status, optimum):
    assert result["status"] == status, result
    if optimum is not None:
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-9), result


@pytest.mark.parametrize("model, status, optimum, highs_answer",
                         [pytest.param(*c[1:], id=c[0]) for c in STOPPED])
def test_a_solve_stopped_by_the_limit_is_not_proven_and_gurobipy_proves_the_answer(
        model, status, optimum, highs_answer):
    result = run_script(with_limit(compile_script(model), 1e-9))
    if highs_answer == "answer":
        assert_answer(result, status, optimum)
    else:
        assert result["status"] == "ERROR" and result["objective_value"] is None, result
        if highs_answer == "limit":
            assert result["message"] == highs.HIGHS_MESSAGES["time_limit"].format(1e-9), result
        else:
            assert "not proven" in result["message"] and " in time;" in result["message"], result
    assert_answer(solve_on(model, "gurobi"), status, optimum)


def test_a_point_the_limit_stopped_at_is_no_answer():
    # half a second into its dive HiGHS holds the point -1.000001, better than the optimum -1
    # by a tolerance: stopped there, its answer is not taken for an optimum
    result = run_script(with_limit(compile_script(ENDLESS_DIVE), 0.5))
    assert result["message"] == highs.HIGHS_MESSAGES["time_limit"].format(0.5), result


def run_recorded(code):
    """The script's result, and (seconds from its start, options) of each solve it made."""
    from scipy.optimize import linprog

    calls = []

    def recorded(*args, **kwargs):
        calls.append((time.time() - began, kwargs.get("options") or {}))
        return linprog(*args, **kwargs)

    namespace = {"results_container": {}, "linprog": recorded}
    code = code.replace("from scipy.optimize import linprog\n", "")
    began = time.time()
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated script>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"], calls


@pytest.mark.parametrize("model", [pytest.param(c[1], id=c[0]) for c in CASES])
def test_every_solve_the_script_makes_ends_by_its_deadline(model):
    # a limit below the budget of the solves a script adds (10 s at least) and above what
    # most of these models need: each solve, the first and the ray's included, is handed the
    # time left to the deadline at most
    limit = 3.0
    result, calls = run_recorded(with_limit(compile_script(model), limit))
    for at, options in calls:
        assert "time_limit" in options, options
        # (the script's clock starts once its matrices are built)
        assert at + options["time_limit"] <= limit + 0.5, (at, options)
    assert result["status"] != "ITERATION_LIMIT", result


def rows(entries):
    return csr_matrix((np.ones(entries), (np.arange(entries) % 7, np.arange(entries))),
                      shape=(7, max(entries, 1)))


STAND_INS = {"stand_ins": {}}


@pytest.mark.parametrize("A_ub, A_eq, facts, setting, seconds", [
    (None, None, STAND_INS, None, contract.TOL["limit_floor"]),      # no rows: the floor
    (rows(20), rows(5), STAND_INS, None, contract.TOL["limit_floor"]),
    (rows(1_000_000), None, {"doubt": 1}, None, 1_000_000 * contract.TOL["limit_per_entry"]),
    (rows(600_000), rows(400_000), {"doubles": {}}, None,
     1_000_000 * contract.TOL["limit_per_entry"]),
    (rows(20), None, {"dropped": ([], [])}, None, contract.TOL["limit_floor"]),
    # a plain model, a MIP among them, has no default limit, as on gurobipy
    (rows(20), rows(5), {}, None, float("inf")),
    (rows(20), None, {"mip": True}, None, float("inf")),
    (rows(1_000_000), None, STAND_INS, 2, 2.0),                      # the user's own limit stands
    (None, None, {}, 1e9, 1e9),
])
def test_the_default_limit_grows_with_the_rows_of_a_doubtful_model_and_a_set_one_stands(
        monkeypatch, A_ub, A_eq, facts, setting, seconds):
    monkeypatch.setattr(highs, "TIME_LIMIT", setting)
    assert highs.time_limit(A_ub, A_eq, facts) == seconds


def test_the_grammar_page_states_the_limit_and_its_message():
    from importlib.resources import files

    page = " ".join((files("pemrix") / "grammars" / "Pemrix grammar.md").read_text(
        encoding="utf-8").split())
    said = highs.HIGHS_MESSAGES["time_limit"].format(contract.TOL["limit_floor"])
    assert '"' + said.split(" before ")[0] + ' ..."' in page
    assert (f"left at `None`, none for a plain model, and for a model with stand-ins, doubt, "
            f"dropped sides or numbers past the doubles {contract.TOL['limit_floor']:g} s, or "
            f"{contract.TOL['limit_per_entry']:g} s for each entry of the constraint rows") in page
