"""Models whose open bounds need stand-ins, answered alike by both back ends.

A variable without a bound in a logical constraint gets a stand-in (HiGHS: where its big-M
value needs one; gurobipy: where Gurobi's search meets a relaxation without a bound). An
answer that a stand-in may have decided is "not proven"; the cases below are ones where the
model itself decides, and each back end must prove that answer rather than stop at its
stand-in: a ray whose piece lies past the stand-ins, an optimum far past them, and integer
rows without an integer point, which a solve without presolve answered with a point at 1e30.
Where proving it needs a search that may not end in the time of the proof, "not proven" is
the one other answer.
"""

import pytest

from tests.end_to_end_support import check_against, solve_on

# How both back ends begin the answer that a stand-in may have decided.
NOT_PROVEN = "The answer may rest on a stand-in for an open bound"

CASES = [
    # unbounded: -2*v0 < -v1 + 2133279 holds at every point, so v2 runs free; the piece of the
    # ray's direction (the comparison inside the implication true) lies at v2 >= 2032744, past
    # the stand-in of 1e6
    ("ray_past_the_stand_in",
     "dvar int v0 in 0..1000000;\n"
     "dvar int v1 in 0..2000000;\n"
     "dvar float+ v2;\n"
     "maximize 0.002*v0 + 1000*v2;\n"
     "subject to {\n"
     "  ((-2*v0 < -v1 + 2133279) || (v1 != v2 + 2793647))"
     " || ((-2*v0 + v1 + 0.5*v2 >= 3016372) => (2*v0 < 1812449));\n"
     "}\n",
     None, "UNBOUNDED", None),
    # infeasible: 2*v1 - 3*v0 is whole at every integer point, never 6.5
    ("no_integer_point",
     "dvar int v0;\n"
     "dvar int v1;\n"
     "minimize -v0 + 0*v1;\n"
     "subject to {\n"
     "  ((v1 != 9) => (3*v0 >= 5)) => ((v0 == -2*v1 + 2) => (v1 - 3*v0 < 10));\n"
     "  (v0 + v1 >= -5) => ((3*v1 != 3) || (v1 + 0.5*v0 >= -5));\n"
     "  2*v1 - 3*v0 == 6.5;\n"
     "  v0 >= 11;\n"
     "}\n",
     None, "INFEASIBLE", None),
    # infeasible: 3*v0 + 8*v2 == -28.5 has no integer point, and v2 runs free below -10. A
    # case of HiGHS's check of the stand-ins dived for minutes past its time limit there
    ("no_integer_point_of_two_free_integers",
     "dvar int+ v0;\n"
     "dvar float v1;\n"
     "dvar int v2;\n"
     "maximize 2*v0 - v1 + 3*v2;\n"
     "subject to {\n"
     "  -3*v0 - 2*v1 == -3.5;\n"
     "  -2*v2 + 0.5*v1 == 8;\n"
     "  (!(-v2 - 3*v1 + v0 <= 9.5) && (v0 - 2*v2 > 5)) || !(2*v1 <= 3);\n"
     "  -v2 >= 9.5;\n"
     "}\n",
     None, ("INFEASIBLE", "not proven"), None),
    # the optimum lies far past the stand-ins: with v0 - v1 > K1 and v0 > 349450 the first
    # implication asks 1000*v1 + 2*v0 <= 812232435256, so v1 = 0 and v0 = 406116217628 give
    # 40611621.7628; within v0 - v1 <= K1 each unit of v0 costs a unit of v1, 1000 times
    # dearer, so no point there passes 95479.4862
    ("optimum_far_past_the_stand_ins",
     "dvar float+ v0;\n"
     "dvar float v1 in 0..1e9;\n"
     "int K1 = ...;\n"
     "int K2 = ...;\n"
     "maximize 0.0001*v0 - 1000*v1;\n"
     "subject to {\n"
     "  !(-v1 + v0 <= K1) => (!(-2*v0 >= -698900) => (1000*v1 + 2*v0 <= 812232435256));\n"
     "  !(-v0 >= K2) => ((-v0 != -498141) || !(-v1 <= v0 + 210276120));\n"
     "}\n",
     "K1 = 954794862;\nK2 = -819375;\n", "OPTIMAL", 40611621.7628),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("name, model, data, status, value", CASES, ids=[c[0] for c in CASES])
def test_stand_in_answer_is_proven_on_both(name, model, data, status, value, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    result = solve_on(model, solver, data)
    if isinstance(status, tuple) and result["status"] == "ERROR":
        assert "not proven" in status and result["message"].startswith(NOT_PROVEN), result
        return
    check_against(result, status[0] if isinstance(status, tuple) else status, value)
