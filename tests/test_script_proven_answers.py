"""The gurobipy script reports OPTIMAL, INFEASIBLE or UNBOUNDED only where the answer is
proven, and answers small models in seconds.

Each model below gave a wrong answer with exit 0, or searched for a minute, before the script
checked its answers: an integer variable at 0.9999958 decided a negated comparison (optimum
2.0000032 for 3), a point at v0 = 4.99999 broke the plain row 2*v0 >= 10 of an infeasible
model, Gurobi's search met nodes without a bound and reported an optimum of an unbounded
model or never ended, a second solve without dual reductions after "infeasible or unbounded"
answered INFEASIBLE for an unbounded model or took 20 to 60 s. The true answers come from
solving each truth assignment of the comparisons as its own MILP (bench/bench_gurobi_check.py
does that for random models); they are written here by hand.

Every case runs through both back ends: the gurobipy script gives the true answer; the HiGHS
script gives the true answer or its honest "not proven" error.
"""

import ast
import time

import pytest

from tests.end_to_end_support import compile_script, run_script
from tests.script_support import execute

# Seconds a small model may take on either back end: checks and second solves included.
WALL = 30.0

NEGATED_NEAR_INTEGER = """
dvar float v0; dvar float+ v1; dvar int+ v2;
minimize -2*v0;
subject to {
  !(-v0 - 2*v2 - 3*v1 <= -1);
  (v2 - v1 - v0 == 3) || (3*v1 + 2*v0 - v2 == -3);
}
"""
# The same with the weight 2 on v2: Gurobi's first point takes v2 = 0.9999914 and misses the
# strict row, 2e-5 wide, by 1.7e-5. The truth is a supremum of 2 (v2 = 1, v1 above 0, v0 =
# -1 - 1.5*v1), which the gap moves by 3 * 4e-5.
NEGATED_NEAR_INTEGER_2 = """
dvar float v0; dvar float+ v1; dvar int+ v2;
minimize -2*v0;
subject to {
  !(-v0 - 2*v2 - v1 <= -1);
  (v2 - v1 - v0 == 3) || (3*v1 + 2*v0 - v2 == -3);
}
"""
PLAIN_ROW_BROKEN = """
dvar float v0; dvar boolean v1;
maximize 4*v0 - 4*v1;
subject to {
  2*v0 >= 10;
  (-2*v0 <= 2) => (!(v0 >= 5));
  (2*v1 <= 4 && v1 == 1) => v1 + 2*v0 >= 5;
}
"""
# The ray v0 = t, v1 = 2 - 3t, v2 = 4 - 3t improves the objective by 2t; for t large every
# comparison keeps its truth value and the implications hold.
RAY = """
dvar float v0; dvar int v1; dvar int v2;
maximize 2*v0;
subject to {
  3*v0 + v1 == 2;
  3*v0 + v2 == 4;
  (((v1 + 2*v0 <= 8) && !(v0 + v2 <= -12)) => ((-3*v2 < 4) || !(3*v1 - 2*v0 - v2 >= -6)));
  (((-3*v2 + 3*v0 - v1 != -1) || !(3*v1 - 2*v2 - 2*v0 != 11)) =>
     ((2*v1 - v2 < -7) => !(-2*v2 - 3*v0 <= -11)));
}
"""
# Unbounded: v1 = 3 - v3 going down, v3 up; "infeasible or unbounded" after the first solve.
INF_OR_UNBD = """
dvar boolean v0; dvar float v1; dvar boolean v2; dvar float+ v3;
minimize 3*v0 - 2*v1 - v3;
subject to {
  -2*v1 <= 11;
  -3*v1 <= 6;
  -3*v1 + 3*v2 + 3*v0 <= -10;
  ((-v3 - v2 - 3*v1 == -11) || (-3*v1 + 3*v2 + v3 != 3)) => !!(3*v0 + 3*v3 >= 9);
  !(-3*v0 - 3*v1 + 3*v3 != 10);
}
"""
# Unbounded as v0 goes down; every node of Gurobi's search lacked a bound.
ENDLESS_SEARCH = """
dvar int v0; dvar boolean v1; dvar boolean v2; dvar int+ v3 in 0..5;
maximize -3*v0 + 4*v1 - 2*v2;
subject to {
  !(-2*v3 + 2*v2 + 2*v0 < 10) => ((2*v3 > 6) || (-3*v1 <= -7));
  ((v1 - 3*v2 + 3*v3 < -5) => (-2*v1 + 2*v3 == -1)) || (!(v1 < -8) => (-v3 - 3*v0 - 3*v1 > 7));
}
"""
TWO_COUNTS = """
dvar int+ x[1..3]; dvar float y;
maximize y;
subject to {
  sum(i in 1..3) (-x[i] == -1) == 1;
  sum(i in 1..3) (x[i] == 0) == 1;
}
"""
BOUNDED_BY_IMPLICATIONS = """
dvar float x; dvar boolean b;
maximize x;
subject to { (b == 1) => (x <= 10); (b == 0) => (x <= 20); }
"""
# The optimum 3e7 lies beyond every stand-in: only a bound on x proves it.
BEYOND_STAND_INS = """
dvar float x;
maximize x;
subject to { (x >= 1) => (x <= 30000000); }
"""
# No logical constraint: v0 grows along v1 = 6 + 3*v3 - 0.5*v0. Gurobi's presolve, with its
# dual reductions, answered OPTIMAL 30.
PLAIN_MIP_RAY = """
dvar float+ v0; dvar float v1; dvar boolean v2; dvar int v3;
maximize v0 - 4*v1 + 3*v2 + 0*v3;
subject to {
  -2*v3 < 7;
  v1 + 2*v0 - v2 >= 6;
  0.5*v0 + v1 - 3*v3 == 6;
}
"""
# Optimum -33; with dual reductions Gurobi answered -54 as proven.
REDUCED_AWAY = """
dvar float v0; dvar int v1; dvar int v2;
maximize -2*v0 - 2*v1 - 4*v2;
subject to {
  ((v0 - v1 >= 8) && (-3*v1 + 2*v2 < 11)) || !(0.5*v2 + 0.5*v0 >= -1);
  0.5*v2 + 2*v1 + v0 >= 9;
  -v0 - 2*v2 + 0.5*v1 == 0;
  -v1 + 3*v2 >= -1.5;
  -2*v1 < 4;
  ((2*v1 < 11) || (v2 >= 12)) || ((0.5*v0 == -3) && (0.5*v0 != 5));
}
"""
# A big-M of 8.8e11 beside the gap 1e-5: the optimum's point (v0 = 1e9) misses a row by the
# gap, and a solve under Gurobi's tightest tolerances answered 220858.08 as proven.
BEYOND_TOLERANCES = """
dvar float v0 in 0..1e9; dvar int v1 in -1000000..1000000; dvar boolean v2;
int K1 = 594809407; int K2 = 118065738010;
maximize 0.001*v0 + 0.002*v1 + 1000*v2;
subject to {
  0.001*v2 + v1 <= -475319;
  !(-v2 + 3*v0 != 664095783) => (2*v0 != 846746747);
  ((-v1 - v2 < 753589) && (0.001*v1 + v2 + v0 != K1)) => !(1000*v0 >= -v2 + K2);
}
"""
# Gurobi's search meets a node without a bound, and both boxes answer -923228860.436 (v1 =
# 923228, v0 just under 860436); yet v1 = 530232 keeps both rows for every v0, whose weight of
# 0.001 makes the ray beat that point only from v0 = 3.9e11 on, far beyond either box.
SMALL_WEIGHT_RAY = """
dvar float+ v0; dvar int v1 in -1000000..1000000;
int K1 = 530233; int K2 = 2706892;
minimize -0.001*v0 - 1000*v1;
subject to {
  ((2*v1 < -232948) => !(2*v0 - v1 <= 623793)) => !(v1 > 923228);
  (v1 < K1) || !(v0 >= -2*v1 + K2);
}
"""

# -1000*v2 falls without end: v2 large keeps every row, the disequalities among them.
STAND_IN_RAY = """dvar float v0 in 0..1e9; dvar float v1 in 0..1000000; dvar float+ v2;
dvar int v3 in 0..1000000;
minimize -1000*v0 + v1 - 1000*v2 + 0.002*v3;
subject to {
  ((2*v3 >= 969261) || (1000*v3 < -172137689)) => ((0.001*v1 != 34) || (-v1 + 2*v3 != 2289493));
  -v3 >= -814763;
  2*v3 + 0.001*v0 >= 445379;
  v3 >= 666517;
  !((1000*v2 + 3*v1 + 0.5*v0 != 450761409) => (v1 + 3*v2 == v0 + -843022499));
  (-v2 + v3 + v0 <= -514580643) && (v1 >= 739255);
}"""

# v0 >= 0 never meets -v0 == 8.5, so v3 + 0.5*v0 + v1 == 11 (the objective 22 - 2*v3) or
# v0 + 0.5*v1 == 8 (8 + 1.5*v1 <= 13.5): the optimum of 22 lies on a face that runs to
# v1 = -inf, past the stand-ins of Gurobi's search, which met a node without a bound there.
FACE_PAST_THE_STAND_INS = """dvar float+ v0; dvar float v1; dvar int+ v2; dvar float+ v3;
maximize v0 + 2*v1 + 0*v2 + 0*v3;
subject to {
  3*v1 <= 11;
  ((v3 + 0.5*v0 + v1 != 11) => (-v0 == 8.5)) || (v0 + 0.5*v1 == 8);
}"""

CASES = [
    # (id, model, status, optimum, whether the gurobipy script may answer "not proven")
    ("an integer near 1 decides a negated comparison", NEGATED_NEAR_INTEGER, "OPTIMAL", 3.0,
     False),
    ("a point that breaks a plain row of an infeasible model", PLAIN_ROW_BROKEN, "INFEASIBLE",
     None, False),
    ("unbounded along a ray through implications", RAY, "UNBOUNDED", None, False),
    ("infeasible or unbounded is unbounded", INF_OR_UNBD, "UNBOUNDED", None, False),
    ("a search without a bound at any node", ENDLESS_SEARCH, "UNBOUNDED", None, False),
    ("two counting rows and a free variable", TWO_COUNTS, "UNBOUNDED", None, False),
    ("bounded only by implications", BOUNDED_BY_IMPLICATIONS, "OPTIMAL", 20.0, False),
    ("an optimum beyond the stand-ins", BEYOND_STAND_INS, "OPTIMAL", 3e7, True),
    ("a plain MIP unbounded along a ray", PLAIN_MIP_RAY, "UNBOUNDED", None, False),
    ("an optimum dual reductions cut off", REDUCED_AWAY, "OPTIMAL", -33.0, False),
    ("a big-M beyond every tolerance", BEYOND_TOLERANCES, "OPTIMAL", 999492.82, True),
    ("a ray of small weight beyond the boxes", SMALL_WEIGHT_RAY, "UNBOUNDED", None, False),
    ("an optimum on a face past the stand-ins", FACE_PAST_THE_STAND_INS, "OPTIMAL", 22.0, False),
]


def answer(model, solver):
    code = compile_script(model, None, solver)
    start = time.monotonic()
    if solver == "gurobi":
        result = execute(code)["results_container"]["gurobi_output"]
    else:
        result = run_script(code)
    return result, time.monotonic() - start


def assert_true_or_not_proven(result, status, optimum, allow_error):
    if result["status"] == "ERROR" and allow_error:
        # the honest answer: what is not proven, and how to mend the model
        assert "bound" in result["message"], result
        return
    assert result["status"] == status, result
    if optimum is not None:
        assert result["objective_value"] == pytest.approx(optimum, rel=1e-6, abs=1e-5), result


@pytest.mark.parametrize("solver", ["gurobi", "scipy"])
@pytest.mark.parametrize("model, status, optimum, unproven", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_the_answer_is_true_or_not_proven_and_comes_in_seconds(model, status, optimum, unproven,
                                                              solver):
    result, took = answer(model, solver)
    assert_true_or_not_proven(result, status, optimum, unproven or solver == "scipy")
    assert took < WALL, (took, result)


# The HiGHS script's stand-ins: its facts name the variables that have no bound, as its error
# names them where an answer rests on one (that error is a case of the runtime's contract in
# test_proof_runtime.py; the gurobipy script's error names the variables of its logical
# constraints, a case of the contract in test_proof_runtime_gurobi.py).
ON_STAND_INS = [
    # v2 runs to +inf beside every row
    (STAND_IN_RAY, "'v2'"),
]


@pytest.mark.parametrize("model, named", ON_STAND_INS)
def test_the_stand_ins_name_the_open_variables(model, named):
    line = next(line for line in compile_script(model, None, "scipy").splitlines()
                if line.startswith("facts = "))
    assert ast.literal_eval(line.removeprefix("facts = "))["stand_ins"]["names"] == named, line


# The gurobipy script finds the ray within one piece of the model; the HiGHS script, whose
# stand-in of v2 cuts the rows of that piece short, finds it through the pieces past it.
@pytest.mark.parametrize("solver", ["gurobi", "scipy"])
def test_a_ray_within_one_piece_proves_what_the_stand_ins_leave_open(solver):
    result, _ = answer(STAND_IN_RAY, solver)
    assert result["status"] == "UNBOUNDED", result


class CountedSolves:
    """Counts the solves of every gurobipy model while it is installed."""

    def __init__(self, gurobipy, monkeypatch):
        self.count = 0
        original = gurobipy.Model.optimize

        def optimize(model, *args, **kwargs):
            self.count += 1
            return original(model, *args, **kwargs)

        monkeypatch.setattr(gurobipy.Model, "optimize", optimize)


# Models whose first answer holds: one solve, and for a MIP the check of its point; a MIP with
# indicator constraints, one more, on a copy, for a better point that Gurobi's search without
# dual reductions may have pruned (bench/README.md, "The scripts' runtime as Python source");
# a MIP of at most 30 columns two more, on copies without presolve at the model's tolerances
# and at the wide ones, for a better point that presolve may have cut off (as the HiGHS script
# solves such a MIP again without presolve) and that the tight tolerances may have hidden.
SOLVES = [
    ("an LP", "dvar float+ x; dvar float+ y; maximize 3*x + 2*y;"
              " subject to { x + 2*y <= 10; x <= 4; }", 1),
    ("a knapsack", "int w[1..4] = [3, 4, 5, 6]; int v[1..4] = [4, 5, 7, 8];"
                   " dvar boolean t[1..4]; maximize sum(i in 1..4) v[i] * t[i];"
                   " subject to { sum(i in 1..4) w[i] * t[i] <= 10; }", 3),
    ("logical rows over bounded variables", "dvar int x in 0..10; dvar int y in 0..10;"
     " maximize x + y; subject to { (x >= 3) => (y <= 4); x != y; x + y <= 13; }", 4),
    ("an infeasible LP", "dvar float+ x; minimize x; subject to { x <= -1; }", 1),
]


@pytest.mark.parametrize("model, count", [c[1:] for c in SOLVES], ids=[c[0] for c in SOLVES])
def test_an_answer_that_holds_costs_one_solve_and_a_logical_one_its_search(model, count,
                                                                           gurobipy, monkeypatch):
    solves = CountedSolves(gurobipy, monkeypatch)
    result, _ = answer(model, "gurobi")
    assert result["status"] in ("OPTIMAL", "INFEASIBLE"), result
    assert solves.count == count


def test_a_point_that_misses_is_solved_again_and_the_solver_settings_are_restored(gurobipy,
                                                                                 monkeypatch):
    solves = CountedSolves(gurobipy, monkeypatch)
    code = compile_script(NEGATED_NEAR_INTEGER_2, None, "gurobi")
    namespace = execute(code)
    assert 2.0 < namespace["results_container"]["gurobi_output"]["objective_value"] < 2.001
    assert solves.count > 1
    params = namespace["model"].Params
    assert (params.TimeLimit, params.FeasibilityTol, params.IntegralityFocus) == \
        (float("inf"), 1e-6, 0)


# Strict, negated and disequal comparisons whose sides take whole values only (integer and
# boolean variables, whole weights and constants, loop values over ranges): the rows keep a
# gap of 1 and compare exactly, so no tolerance of the solver can decide them. One
# comparison in each place where the back ends encode one; the objective presses against it.
INTEGRAL_HEAD = ("dvar int x in -3..3; dvar int y in -3..3; dvar int z in -3..3; dvar boolean b;"
                 " int k = 2; float c = 1.0;\nmaximize 7*x - 3*y + 2*z + b;\nsubject to {\n")
INTEGRAL_CASES = [
    # (id, constraints, the same as a Python predicate over x, y, z, b)
    ("plain strict row", "x < y; 2*y > z + k;", lambda x, y, z, b: x < y and 2 * y > z + 2),
    ("plain disequality", "x != y + 1; z != c;", lambda x, y, z, b: x != y + 1 and z != 1),
    ("negated comparisons", "!(x >= y); !(z == 2);", lambda x, y, z, b: x < y and z != 2),
    ("reified in a row", "b == (x > y + 1); b == 0;",
     lambda x, y, z, b: b == int(x > y + 1) and b == 0),
    ("strict antecedent", "(x > y) => (z <= -2);", lambda x, y, z, b: not x > y or z <= -2),
    ("strict consequent", "(b == 1) => (x < z); b == 1;", lambda x, y, z, b: b == 1 and x < z),
    ("disequal consequent", "(z >= 0) => (x != z); x >= z;",
     lambda x, y, z, b: (z < 0 or x != z) and x >= z),
    ("disjunction", "(x < -1) || (z > y + 2);", lambda x, y, z, b: x < -1 or z > y + 2),
    ("negated conjunction", "!((x >= 1) && (y < 3));", lambda x, y, z, b: not (x >= 1 and y < 3)),
    ("counting sum", "sum(i in 1..3) (x - i > y) >= 2;",
     lambda x, y, z, b: sum(x - i > y for i in (1, 2, 3)) >= 2),
    ("comparison of truth values", "(x > 0) == (y < 0); x >= 1;",
     lambda x, y, z, b: (x > 0) == (y < 0) and x >= 1),
]


def integral_optimum(predicate):
    values = range(-3, 4)
    best = None
    for x in values:
        for y in values:
            for z in values:
                for b in (0, 1):
                    if predicate(x, y, z, b):
                        v = 7 * x - 3 * y + 2 * z + b
                        best = v if best is None else max(best, v)
    return best


@pytest.mark.parametrize("solver", ["gurobi", "scipy"])
@pytest.mark.parametrize("rows, predicate", [c[1:] for c in INTEGRAL_CASES],
                         ids=[c[0] for c in INTEGRAL_CASES])
def test_integral_comparisons_keep_the_whole_gap(rows, predicate, solver):
    model = INTEGRAL_HEAD + rows + "\n}\n"
    result, _ = answer(model, solver)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(integral_optimum(predicate)), result
    if solver == "gurobi":
        code = compile_script(model, None, "gurobi")
        section = code[code.index("# Constraints"):code.index("# The runtime that solves the model")]
        assert "1e-05" not in section and "1e-06" not in section, section


# Which checks the gurobipy script runs follows what the compiler wrote (an integer column, a
# logical constraint), never a word of the data: these texts once made a plain LP carry the
# point check of a MIP and the proofs of logical constraints.
WORDS_HEAD = "{string} S = ...;\n"
WORDS_DATA = 'S = {"GRB.INTEGER >> addGenConstr", "addSOS(GRB.BINARY)"};\n'
FACT_CASES = [
    ("lp", "dvar float+ x[S] in 0..5;\nmaximize sum(s in S) x[s];\n"
     "subject to {\n  forall(s in S) x[s] <= 3;\n}\n", set(), 6.0),
    ("mip", "dvar int+ x[S] in 0..5;\nmaximize sum(s in S) x[s];\n"
     "subject to {\n  forall(s in S) 2 * x[s] <= 7;\n}\n", {"mip"}, 6.0),
    # b = 1 frees x up to its bound 5: 10 - 1
    ("logic", "dvar float+ x[S] in 0..5;\ndvar boolean b;\nmaximize sum(s in S) x[s] - b;\n"
     "subject to {\n  forall(s in S) (b == 0) => x[s] <= 3;\n}\n", {"mip", "logic"}, 9.0),
]


@pytest.mark.parametrize("model, kinds, optimum", [c[1:] for c in FACT_CASES],
                         ids=[c[0] for c in FACT_CASES])
def test_the_solve_facts_come_from_what_was_written_not_from_the_data(model, kinds, optimum):
    code = compile_script(WORDS_HEAD + model, WORDS_DATA, "gurobi")
    line = next(line for line in code.splitlines() if line.startswith("facts = "))
    facts = ast.literal_eval(line.removeprefix("facts = "))
    assert {"mip", "logic"} & facts.keys() == kinds, line
    result = execute(code)["results_container"]["gurobi_output"]
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(optimum), result
