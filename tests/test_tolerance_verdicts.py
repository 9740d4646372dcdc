"""Verdicts that a solver tolerance may decide, beside numbers whose doubles lie further apart
than it: each is confirmed at a tolerance the model's numbers hold, then in exact arithmetic,
or the answer is not proven.

A big-M value of about 1e9 that the compiler sizes in doubles (999999994.7 for a side of 1e9
over `z <= 5.3`) moves the side of its row by 4.8e-8 once its flag is 1: the rule of doubles
passes it (doubles there lie 1.2e-7 apart, below HiGHS's tolerance of 1e-6), and so does every
solve at HiGHS's defaults. The proof of a MIP's answer solves its LPs at 1e-10, where that row
and `z >= 5.3` have no point in doubles: its "infeasible" pruned the case of the optimum.

Each model's optimum was worked out by hand (the comment above it).
"""

import numpy as np
import pytest
from scipy.optimize import linprog
from scipy.sparse import csr_matrix

from pemrix import solve
from pemrix._proof import contract, highs

# b is 1 (b = 0 asks z >= 2e9 of z <= 1e9), so z = 5.3. c = 1 leaves y <= 7: y = 7, v = 93,
# objective 7; c = 0 asks w >= 1000: y = 100, w = 1000, objective 100 - 10 = 90. HiGHS's first
# point takes c = 0.99999991 (within its integrality tolerance: y = 100, w = 0), which the
# point check rounds to c = 1; the case c = 0 was then pruned by the LP at 1e-10 with b's row.
TWO_FLAGS = """dvar float z in 0..1000000000;
dvar boolean b;
dvar float y in 0..1000000000;
dvar float u in 0..1000000000;
dvar float v in 0..1000000000;
dvar float w in 0..1000000000;
dvar boolean c;
maximize y - 2 * u - 0.01 * w;
subject to {
  (b == 1) => (z <= 5.3);
  (b == 0) => (z >= 2000000000);
  z >= 5.3;
  (c == 1) => (y <= 7);
  (c == 0) => (w >= 1000);
%s  y == 100 + u - v;
}
"""

# (id, model, optimum, what the HiGHS script answered before)
MODELS = [
    ("the case of the optimum pruned", TWO_FLAGS % "", 90.0, "OPTIMAL 7"),
    # c = 1 also asks u >= 1: y = 7 with u = 1 gives 5 there; c = 0 still gives 90
    ("a worse case left", TWO_FLAGS % "  (c == 1) => (u >= 1);\n", 90.0, "OPTIMAL 5"),
    # y >= 7.0000001 leaves c = 1 no point (y <= 7), which HiGHS's tolerance of 1e-6 hides
    ("no case left", TWO_FLAGS % "  y >= 7.0000001;\n", 90.0, "INFEASIBLE"),
    # the two rows of b alone: no point at 1e-10 for any b in 0..1, yet b = 1, z = 5.3 and
    # c = 1 (y in 7..7.1) give 1000 + 0.0053 + 1
    ("both sides of b folded", """dvar float z in 0..1000000000;
dvar float y in 0..1000000000;
dvar boolean b;
dvar boolean c;
maximize 1000 * b + 0.001 * z + c;
subject to {
  (b == 1) => (z <= 5.3);
  (b == 0) => (z >= 2000000000);
  (c == 1) => (y <= 7.1);
  (c == 0) => (y <= 7);
  z >= 5.3;
  y >= 7;
}
""", 1001.0053, "OPTIMAL 1001.0053"),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model,optimum,before", [m[1:] for m in MODELS],
                         ids=[m[0] for m in MODELS])
def test_a_case_the_tight_tolerance_emptied_keeps_its_optimum(tmp_path, model, optimum, before,
                                                             solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    path = tmp_path / "m.mod"
    path.write_text(model)
    result = solve(str(path), solver=solver)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(optimum, rel=1e-12), result


# z + 999999994.7 b <= 1e9 and -z - 1999999994.7 b <= -2e9 (b = 1 leaves z = 5.3 exactly),
# z in 5.3..1e9, b in 0..1 (a case's LP: no integrality), minimising -z.
ROWS = csr_matrix(np.array([[1.0, 999999994.7], [-1.0, -1999999994.7]]))


def problem(sides):
    return highs.Problem([-1.0, 0.0], ROWS, sides, None, [], [[5.3, 1e9], [0, 1]], [0, 1],
                         {"mip": True})


def tight(p, box):
    c, A_ub, b_ub, *_ = p.lp
    return linprog(c, A_ub=A_ub, b_ub=b_ub, bounds=box, method="highs",
                   options={"primal_feasibility_tolerance": contract.TOL["tight_lp"]})


@pytest.mark.parametrize("sides,box,status,z", [
    # the fault: no point at 1e-10, the point z = 5.3, b = 1 exactly
    ([1e9, -2e9], [[5.3, 1e9], [0, 1]], 0, 5.3),
    # infeasible indeed (z >= 5.3 and z <= 5.3 - 1e-3 at b = 1): the verdict stands
    ([1e9 - 1e-3, -2e9], [[5.3, 1e9], [0, 1]], 2, None),
    # no point at any tolerance: the wide solve alone confirms it
    ([1e9, -2e9], [[5.3, 1e9], [0, 0.5]], 2, None),
])
def test_an_infeasible_lp_at_the_tight_tolerance_is_confirmed(sides, box, status, z):
    p = problem(sides)
    first = tight(p, box)
    assert first.status == 2, "HiGHS no longer answers the fixture infeasible at 1e-10"
    got = highs.confirmed_lp(p, np.asarray(p.c), box, first, lambda: 10.0)
    assert got.status == status
    if z is not None:
        assert got.x[0] == z and got.x[1] == 1.0 and got.fun == -z
        assert highs.point_holds(p, got.x)[1]


def test_an_lp_too_large_for_the_exact_program_is_not_proven(monkeypatch):
    monkeypatch.setitem(contract.TOL, "exact_cells", 1)
    p = problem([1e9, -2e9])
    box = [[5.3, 1e9], [0, 1]]
    assert highs.confirmed_lp(p, np.asarray(p.c), box, tight(p, box), lambda: 10.0).status == 4


def test_the_runtime_holds_the_rules_line_for_the_exact_tableau():
    pytest.importorskip("gurobipy")
    from pemrix._back_ends import GUROBI
    from pemrix.pemrix_core import OPLCompiler

    _, written, _, _ = OPLCompiler()._lowered("dvar float x in 0..1;\nminimize x;\n", None, GUROBI)
    assert contract.TOL["exact_cells"] == written._exact_cells
