"""Models where the two back ends once gave different kinds of answer, none of them wrong:
HiGHS "not proven" where gurobipy proved the optimum or "infeasible", one verdict worded two
ways, and a row whose weight dwarfs its side (`1e16*y >= 1`) that each back end's tolerances
judged differently. Each model runs through both back ends: the same status, the optimum
where it is proven (worked out by hand), and the same text where the answer is not proven.
"""

import pytest

from tests.end_to_end_support import solve_on

# Seed 991156 of the open family: v3 has no bound of its own, but the last constraint's
# consequent (-2*v2 - 3*v0 == 5) has no point with v0, v2 >= 0, so its antecedent fails:
# v0 + 0.5*v2 < 7 - v1 and 2*v0 - v3 + v1 >= 5. The best point is v0 = 5, v1 = 1, v2 = 0,
# v3 = 6: 5 - 2 + 0 - 12 = -9 (v3 <= 2*v0 + v1 - 5 and v0 + 0.5*v2 < 7 - v1 cap 2*v0 - 2*v3).
TWELVE_LITERALS = """
dvar int+ v0;
dvar boolean v1;
dvar float+ v2;
dvar int v3;
minimize v0 - 2*v1 + v2 - 2*v3;
subject to {
  3*v2 + v3 + 3*v0 >= -4.5;
  ((3*v1 + v2 != 2) => (-3*v3 - v0 == -2*v1 + 11)) => (0.5*v2 >= -v3 + 4);
  (-3*v0 + 2*v3 > 9) || (0.5*v0 - v3 + v1 <= 11);
  ((v0 + 0.5*v2 >= -v1 + 7) || (2*v0 - v3 + v1 < 5)) => !(-2*v2 - 3*v0 != 5);
}
"""

# Seed 992129 of the open family: the equalities give v1 = 1.75 - 1.5*v0 and then
# -6*v0 - 16*v2 == 57, whose left side is even for every whole v0 and v2: no point at all,
# whatever the logical row and the open sides say.
ODD_EQUALITIES = """
dvar int+ v0;
dvar float v1;
dvar int v2;
maximize 2*v0 - v1 + 3*v2;
subject to {
  -3*v0 - 2*v1 == -3.5;
  -2*v2 + 0.5*v1 == 8;
  (!(-v2 - 3*v1 + v0 <= 9.5) && (v0 - 2*v2 > 5)) || !(2*v1 <= 3);
  -v2 >= 9.5;
}
"""

# Seed 985746 of the doubles family: v1 and v2 are open and their weights fall along them, so
# the answer rests on stand-ins on both back ends, said in one text.
OPEN_DOUBLES = """
dvar float v0 in 0..1e14;
dvar float v1;
dvar float v2;
dvar float v3 in 0..1e12;
float K1 = 3115313244467;
float K2 = 78850750099908;
maximize 0.000000001*v0 - 0.0000000001*v1 - 0.000000000001*v2 - 0.000000001*v3;
subject to {
  (!(0.5*v1 + v3 + 3*v2 >= K1) => (3*v3 + 2*v1 + v0 == 2000000000000)) && ((v0 <= K2) && (0.5*v3 + 0.001*v2 == 1000000000));
  0.001*v2 != 791217869;
}
"""
STAND_IN_TEXT = ("The answer may rest on a stand-in for an open bound of a variable in a logical "
                 "constraint ('v1', 'v2'): bound these variables (a range in the declaration or a "
                 "constraint that holds unconditionally) to solve the model exactly")


# Seed 996497 of the open family: the last row's antecedent holds for v0 >= 1, where its
# consequent (3*v0 < -3) fails, so v0 <= 0; then 3*v0 < 11 gives v1 < -2, and the first row
# asks 2*v0 > 13. No point, past any stand-in either.
NO_POINT_PAST_THE_BOX = """
dvar int v0;
dvar float v1;
minimize 3*v0 + 0*v1;
subject to {
  2*v0 >= -3*v1 + 7;
  ((3*v0 < 11) || (-3*v0 > -4)) => !(v1 >= -2);
  ((v0 < 1) => (v0 > 7)) => ((-v0 < 12) && !(3*v0 >= -3));
}
"""


def weighted_disjunction(domain, weight=1e16, side=1, kind="int"):
    # A whole y: y = 0 leaves b = 1, y = 1 meets the comparison, 1 either way. A float y meets
    # it from side / weight on, which costs less than b: the optimum is side / weight, which
    # each solver's tolerance alone reads as 0.
    return f"""
dvar {kind} y {domain};
dvar boolean b;
minimize b + y;
subject to {{
  y >= 0;
  ({weight:g}*y >= {side}) || (b == 1);
}}
"""


# Three rows of that kind over one loop, each with its own weight and side: y[i] = 0 with
# b[i] = 1, or y[i] = 1 with b[i] = 0, costs 1 for each i.
WEIGHTED_LOOP = """
range I = 1..3;
dvar int y[I] in 0..5;
dvar boolean b[I];
minimize sum(i in I) (y[i] + b[i]);
subject to {
  forall(i in I) (1e15*i*y[i] >= i) || (b[i] == 1);
}
"""

CASES = [
    ("twelve literal columns over open integers", TWELVE_LITERALS, "OPTIMAL", -9.0),
    ("equalities without a whole point", ODD_EQUALITIES, "INFEASIBLE", None),
    ("open sides under tiny weights", OPEN_DOUBLES, "ERROR", STAND_IN_TEXT),
    ("no point inside the stand-ins or past them", NO_POINT_PAST_THE_BOX, "INFEASIBLE", None),
    ("a weight of 1e16 on an open integer", weighted_disjunction(""), "OPTIMAL", 1.0),
    ("a weight of 1e16 on a bounded integer", weighted_disjunction("in 0..1"), "OPTIMAL", 1.0),
    ("a weight of 1e15 over a side of 3", weighted_disjunction("", 1e15, 3), "OPTIMAL", 1.0),
    ("weights of 1e15 in a loop", WEIGHTED_LOOP, "OPTIMAL", 3.0),
    ("a weight of 1e16 on an open float", weighted_disjunction("", kind="float"), "OPTIMAL",
     1e-16),
    ("a weight of 1e16 on a bounded float", weighted_disjunction("in 0..1", kind="float"),
     "OPTIMAL", 1e-16),
    ("a weight of 1e15 over a side of 3 on a float", weighted_disjunction("", 1e15, 3, "float"),
     "OPTIMAL", 3e-15),
]


@pytest.mark.parametrize("name,model,status,want", CASES, ids=[c[0] for c in CASES])
def test_both_back_ends_give_the_same_kind_of_answer(name, model, status, want):
    results = {solver: solve_on(model, solver) for solver in ("scipy", "gurobi")}
    for solver, result in results.items():
        assert result["status"] == status, (solver, result)
        if status == "OPTIMAL":
            assert result["objective_value"] == pytest.approx(want, rel=1e-9), (solver, result)
        elif status == "ERROR":
            assert result["message"] == want, (solver, result["message"])
