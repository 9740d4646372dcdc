"""A MIP optimum is reported only for a point that meets every row and bound, its integer
variables rounded, within a tolerance far below the gap of a strict comparison; and beside
rows HiGHS cannot decide, only once the cases of their binary columns prove it.

Each model's truth comes from `logic_judge`: the truth values of its atoms enumerated and one
MILP solved per case by GLPK, no big-M and nothing of pemrix. The models are ones where the
solvers' tolerances made whole units of difference: rows each broken by less than half the
gap, which the checks used to accept, together bridge a strict comparison, and a better
integer assignment came through.
"""

import contextlib
import io

import pytest

from tests import logic_judge
from tests.end_to_end_support import compile_script, solve_on
from tests.script_support import execute

# x > 0 leaves 3*c < 6: the supremum is 1. Under a gap of 1e-6 both scripts answered c = 2
# (gurobipy at c = 1.9999983, HiGHS with x + 3*c <= 6 broken by 5e-7).
BRIDGED = """
dvar float+ x;
dvar float y;
dvar int c in 0..2;
maximize c - x;
subject to {
  x + 3*c <= 6;
  y >= 2;
  !(y - 2*x >= 2);
}
"""
# Domains up to 1e9 beside an indicator pair, a disjunction and x != y over floats: the HiGHS
# script answered 999800.0001 (x = 9.99e8, a point, but not the best), and a second solve
# under the same tolerance confirmed it; x = 7.5e8, y = 0, n = 1999999, big = 1 gives
# 750800.0001.
BIG_CONSTANTS = """
dvar float x in 0..1e9; dvar float y in 0..1e9; dvar int n in 0..2000000;
dvar boolean big;
minimize 0.001*x + 0.002*y - 0.0001*n + 1000*big;
subject to {
  x + y >= 750000000;
  big == 0 => x <= 400000000;
  big == 1 => y <= 1000000;
  n <= 1999999 || x >= 999000000;
  x - y != 0;
}
"""



def chain(declaration, rows=25):
    """x1 + ... + x25 > 0 beside x_i + 3*c <= 6 for each i: at c = 2 each x_i takes a
    25th of the gap, within the solvers' tolerance and half the gap of each row, and both
    scripts answered about 2 under the wider gap too. The supremum is 1."""
    xs = [f"x{i}" for i in range(1, rows + 1)]
    return ("".join(f"dvar float+ {x};\n" for x in xs) + f"dvar {declaration};\n"
            f"maximize c - {' - '.join(xs)};\nsubject to {{\n"
            + "".join(f"  {x} + 3*c <= 6;\n" for x in xs)
            + f"  !({' + '.join(xs)} <= 0);\n}}\n")


CASES = [
    ("a strict row bridged by a row broken a little", BRIDGED),
    ("big constants beside an indicator pair", BIG_CONSTANTS),
    # x + y > 0 takes a little from each of two rows at c = 2
    ("two rows each broken a little", """
dvar float+ x; dvar float+ y; dvar int c in 0..2;
maximize c - x - y;
subject to { x + 3*c <= 6; y + 3*c <= 6; !(x + y <= 0); }
"""),
    ("many rows each broken a little", chain("int c in 0..2")),
    # c = 2 lies inside 0..5: leaving it out takes a column (an indicator constraint) of its
    # own below and above it
    ("a general integer inside its domain", chain("int c in 0..5")),
    # and with no upper bound, the HiGHS script splits the search below and above the value
    ("a general integer with an open side", chain("int+ c")),
    # the same bridge, every number of the rows a thousand times larger
    ("the bridge in rows a thousand times larger", """
dvar float+ x; dvar float y; dvar int c in 0..2;
maximize c - x;
subject to { x + 3000*c <= 6000; y >= 2000; !(y - 2*x >= 2000); }
"""),
    # c = 2 is the only assignment, and it has no point: infeasible, never an optimum
    ("the only assignment has no point", BRIDGED.replace("0..2", "2..2")),
    # a disjunction with a free continuous column and an open integer one beside a negated row
    ("a negated row beside a disjunction", """
dvar float v0; dvar float+ v1; dvar int+ v2;
minimize -2*v0;
subject to {
  !(-v0 - 2*v2 - 3*v1 <= -1);
  (v2 - v1 - v0 == 3) || (3*v1 + 2*v0 - v2 == -3);
}
"""),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model", [pytest.param(m, id=i) for i, m in CASES])
def test_the_answer_is_the_truth_of_the_model(model, solver):
    result = solve_on(model, solver)
    window = logic_judge.window(logic_judge.read_model(model), solver)
    assert window.sure, window.describe()
    kind, why = logic_judge.verdict(result, window)
    assert kind == "right", (why, result)


# ---- the proof of the HiGHS script, fed a point HiGHS could answer within its tolerance ----

def run_planted(code, point, every=False):
    """Run the script with a linprog whose first MIP solve (every one, with `every`) answers
    `point` (by column name) as optimal; every other solve is solved for real."""
    from scipy.optimize import OptimizeResult, linprog

    planted = []

    def fake_linprog(c, *args, integrality=None, **kwargs):
        if integrality is None or (planted and not every):
            return linprog(c, *args, integrality=integrality, **kwargs)
        planted.append(True)
        x = [point.get(n, 0.0) for n in namespace["var_names"]]
        x += [0.0] * (len(c) - len(x))
        return OptimizeResult(x=x, fun=sum(ci * xi for ci, xi in zip(c, x)), status=0,
                              success=True, message="stub", nit=0)

    code = code.replace("from scipy.optimize import linprog\n", "")
    namespace = {"results_container": {}, "linprog": fake_linprog}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated script>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"]


INTERIOR = BRIDGED.replace("0..2", "0..5")
NOT_PROVEN = ("The answer is not proven: the solver's point breaks a row of the model once its "
              "integer variables are rounded")


def test_the_lp_around_the_integers_mends_a_point_that_misses():
    # c = 1 is a solution; x = 3e-7 misses the strict row's gap (y - 2x <= 2 - gap), and the
    # LP with c fixed moves x up to it, an objective as good within the margin of one optimum
    result = run_planted(compile_script(INTERIOR), {"x": 3e-7, "y": 2.0, "c": 1.0})
    assert result["status"] == "OPTIMAL" and result["solution"]["c"] == 1.0, result
    x = result["solution"]["x"]
    assert x > 3e-7 and result["objective_value"] == pytest.approx(1 - x, abs=1e-12), result
    window = logic_judge.window(logic_judge.read_model(INTERIOR), "scipy")
    assert logic_judge.verdict(result, window)[0] == "right", result


@pytest.mark.parametrize("model", [BRIDGED, INTERIOR])
def test_an_assignment_without_a_point_is_left_out_and_the_model_solved_again(model):
    # c = 2 has no point (x > 0 then breaks x + 3c <= 6); the search finds c = 1
    result = run_planted(compile_script(model), {"x": 5e-7, "y": 2.0, "c": 2.0})
    assert result["status"] == "OPTIMAL", result
    assert result["solution"]["c"] == 1.0 and result["objective_value"] < 1.0, result


def test_an_assignment_that_comes_back_is_not_proven():
    # every MIP solve answers c = 2 again, as if the row that leaves it out did not hold
    result = run_planted(compile_script(INTERIOR), {"x": 5e-7, "y": 2.0, "c": 2.0}, every=True)
    assert result["status"] == "ERROR" and result["message"].startswith(NOT_PROVEN), result


def test_the_proof_shares_the_limit_of_the_solves_the_script_adds():
    code = compile_script(INTERIOR)
    limit = "return max(TOL['budget_floor'], TOL['budget_factor'] * elapsed)"
    assert code.count(limit) == 1
    result = run_planted(code.replace(limit, "return 0.0"),
                         {"x": 5e-7, "y": 2.0, "c": 2.0})
    assert result["status"] == "ERROR" and result["message"].startswith(NOT_PROVEN), result


def test_a_point_that_meets_every_row_costs_no_second_solve():
    # the first solve's point holds: proven() returns it without a solve of its own
    code = compile_script("dvar int x in 0..10; dvar float y in 0..3; maximize x + y;"
                          " subject to { x + 2*y <= 7; }")
    calls = []
    from scipy.optimize import linprog

    def counted(*args, **kwargs):
        calls.append(kwargs.get("options"))
        return linprog(*args, **kwargs)

    namespace = {"results_container": {}, "linprog": counted}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code.replace("from scipy.optimize import linprog\n", ""),
                     "<generated script>", "exec"), namespace)
    result = namespace["results_container"]["scipy_output"]
    assert result["status"] == "OPTIMAL" and result["objective_value"] == 7.0, result
    # the first solve, and the presolve-free one of a small MIP
    assert [("presolve" in o) for o in calls] == [False, True], calls


def test_the_gurobipy_check_leaves_the_model_as_it_was_built():
    # c = 2 has no point: the assignment is left out through two indicator constraints of
    # their own, the model solved again, and those are removed before the answer, whose point
    # is solved again in the model as the script built it.
    code = compile_script(chain("int c in 0..5"), None, "gurobi")
    namespace = execute(code)
    result = namespace["results_container"]["gurobi_output"]
    assert result["status"] == "OPTIMAL" and result["solution"]["c"] == 1.0, result
    model = namespace["model"]
    built = [line for line in code.splitlines() if " = model.addVar(" in line and
             not line.startswith(" ")]
    assert len(built) > 25
    assert model.NumVars == len(built), [v.VarName for v in model.getVars()]
    assert model.NumGenConstrs == code.count(" >> "), model.NumGenConstrs
