"""Finite numbers that a solver reads as infinite.

Gurobi stores every side of a row and every objective number from 1e100 in absolute value on
as infinite (GRB.INFINITY): `x >= 1e200` would be solved as `x >= inf`, an infeasible row, a
positive objective constant as 0. HiGHS does the same from 1e20 on. Where that reading changes
what a row admits (a lower side, a negative upper side, an equality, any comparison of a
logical constraint, the big-M rows that encode one) both back ends refuse the model, the
compiler with the line where it computes the number, the gurobipy script itself where only
it does. An upper side either solver drops only loosens its row, and a true infinity keeps
its meaning.

Both solvers also drop an upper side of a row, or a bound, from 1e20 on: they solve the model
without it. "Infeasible" then holds for the model, and so does an optimum whose point keeps the
dropped sides; "unbounded" proves nothing, and both back ends answer it as not proven.
"""

import re

import pytest

from pemrix import solve
from pemrix.fault_notes import NotSupportedError
from tests.end_to_end_support import compile_script
from tests.script_support import execute, result_of

GUROBI_TAIL = (", which Gurobi reads as infinite (from 1e+100 in absolute value on). Hint: "
               "rescale the units of the model (a variable in thousands instead of units, say) "
               "so that the numbers of its rows and objective stay below 1e+100.")
HIGHS_BOUND = "which HiGHS reads as infinite (from 1e+20 in absolute value on)"
DOUBLES_MARK = "beyond what doubles and the solvers' tolerances decide"
# a big-M value or a weight of a logical constraint from 1e15 on, the one line of both
HIGHS_ENTRY = DOUBLES_MARK + " (neither back end sizes one from 1e+15 on)"


def dropped(solver, unbounded=True):
    return ("The answer is not proven: " + solver + " reads a side of a row or a bound from "
            "1e+20 in absolute value on as infinite, so it solved the model without the sides "
            "that large, " + ("and found that model unbounded" if unbounded else
                              "and its point breaks one of them") +
            "; keep the numbers of the rows and bounds below 1e+20 (rescale the units of the "
            "model, a variable in thousands instead of units, say), or write infinity for a "
            "side that never binds")


def reliable(value):
    return ("A constraint has the bound " + value + ", beyond what Gurobi solves reliably "
            "(below 1e+30 in absolute value). Hint: rescale the units of the model (a variable "
            "in thousands instead of units, say) so that the numbers of its rows stay below "
            "1e+30.")


def side(value):
    return "A constraint has the bound " + value + GUROBI_TAIL


# (id, model, data, scipy answer, gurobi answer). An answer is ("OPTIMAL", optimum),
# ("INFEASIBLE",), ("refused", line, text it ends with or holds) or ("ERROR", message).
CASES = [
    ("lower_side_literal", "dvar float x;\nminimize x;\nsubject to {\n  x >= 1e200;\n}\n", None,
     ("refused", 4, HIGHS_BOUND), ("refused", 4, side("1e+200"))),
    ("lower_side_from_data", "float p = ...;\ndvar float x;\nminimize x;\n"
     "subject to {\n  x >= p;\n}\n", "p = 1e200;",
     ("refused", 5, HIGHS_BOUND), ("refused", 5, side("1e+200"))),
    ("constant_on_the_variable_side", "float p = ...;\ndvar float x;\nmaximize x;\n"
     "subject to {\n  -x - p >= 0;\n}\n", "p = 1e150;",
     ("refused", 5, HIGHS_BOUND), ("refused", 5, side("1e+150"))),
    ("negative_upper_side", "dvar float x;\nmaximize x;\nsubject to {\n  2 * x <= -3e120;\n}\n",
     None, ("refused", 4, HIGHS_BOUND), ("refused", 4, side("3e+120"))),
    ("equality_negative", "dvar float x;\nminimize x;\nsubject to {\n  x == -1e150;\n}\n", None,
     ("refused", 4, HIGHS_BOUND), ("refused", 4, side("1e+150"))),
    ("declared_lower_bound", "dvar float x in 1e120..infinity;\nminimize x;\n"
     "subject to {\n  x >= 0;\n}\n", None,
     ("refused", 1, HIGHS_BOUND), ("refused", 1, side("1e+120"))),
    ("side_computed_in_a_loop", "float p[1..3] = ...;\ndvar float x[1..3];\n"
     "minimize sum(i in 1..3) x[i];\nsubject to {\n  forall(i in 1..3)\n"
     "    x[i] - p[i] >= p[i];\n}\n", "p = [1, 1e150, 2];",
     # HiGHS names the forall's line, Gurobi the row's own
     ("refused", 5, HIGHS_BOUND), ("refused", 6, side("2e+150"))),
    ("implication_consequent", "dvar float z;\ndvar boolean b;\nminimize z;\n"
     "subject to {\n  (b == 1) => (z >= 1e150);\n  b == 1;\n}\n", None,
     ("refused", 5, HIGHS_ENTRY), ("refused", 5, side("1e+150"))),
    ("implication_antecedent", "dvar float z;\ndvar float y in 0..5;\nminimize y;\n"
     "subject to {\n  (z >= 1e200) => (y >= 1);\n  z >= 7;\n}\n", None,
     ("refused", 5, HIGHS_ENTRY), ("refused", 5, side("1e+200"))),
    ("big_m_of_a_reified_comparison", "dvar float x in 0..1e150;\ndvar boolean b;\nminimize x;\n"
     "subject to {\n  b == (x >= 5);\n  b == 1;\n}\n", None,
     ("refused", 5, HIGHS_ENTRY),
     ("refused", 5, "A logical constraint needs the big-M value 1e+150")),
    ("objective_constant", "dvar float x;\nminimize\n  x + 1e200;\nsubject to { x >= 3; }\n",
     None, ("OPTIMAL", 1e200),
     ("refused", 2, "Objective has the constant 1e+200" + GUROBI_TAIL)),
    ("objective_coefficient", "dvar int x;\nminimize 1e200 * x;\nsubject to { x >= 1; }\n",
     None, ("refused", 2, "Objective has the coefficient 1e+200, " + HIGHS_BOUND),
     ("ERROR", "Objective has a coefficient of 1e+100 or more in absolute value, which Gurobi "
               "reads as infinite.")),
    # an upper side dropped only loosens its row
    ("upper_side_holds", "dvar float x;\nminimize x;\nsubject to { x <= 1e200; x >= 3; }\n",
     None, ("OPTIMAL", 3.0), ("OPTIMAL", 3.0)),
    ("negative_lower_side_holds", "dvar float x;\nminimize x;\n"
     "subject to { x >= -1e200; x >= 3; }\n", None, ("OPTIMAL", 3.0), ("OPTIMAL", 3.0)),
    # Gurobi's tolerances decide a row whose numbers reach 1e30: below, it solves exactly
    ("just_below_the_limit", "dvar float x;\nminimize x;\nsubject to { x >= 1e99; }\n", None,
     ("refused", 3, HIGHS_BOUND), ("refused", 3, reliable("1e+99"))),
    ("indicator_beside_a_huge_side", "dvar float x;\ndvar boolean b;\nminimize x;\n"
     "subject to {\n  x >= 1e50;\n  (b == 1) => (x >= 1e50);\n  b == 1;\n}\n", None,
     ("refused", 5, HIGHS_BOUND), ("refused", 5, reliable("1e+50"))),
    ("indicator_below_the_limit", "dvar float x;\ndvar boolean b;\nminimize x;\n"
     "subject to {\n  x >= 1e29;\n  (b == 1) => (x >= 1e29);\n  b == 1;\n}\n", None,
     ("refused", 5, HIGHS_BOUND), ("OPTIMAL", 1e29)),
    # a forall's side that grows huge after instances of one side: each instance is judged
    ("a_huge_side_after_repeated_ones", "tuple T { int k; float w; }\n{T} P = ...;\n"
     "dvar float x[P];\nminimize sum(p in P) x[p];\nsubject to { forall(p in P) x[p] >= p.w; }\n",
     "P = {<1, 2>, <2, 2>, <3, 1e50>};",
     ("refused", 5, HIGHS_BOUND), ("refused", 5, reliable("1e+50"))),
    # the same after records whose numbers repeat: a forall inside a loop, and the two bounds
    # of a declaration whose lower one repeats where the upper one is new
    ("a_huge_side_after_repeated_ones_in_a_loop", "tuple T { int k; float w; }\n{T} P = ...;\n"
     "dvar float x[P];\nminimize sum(p in P) x[p];\n"
     "subject to { forall(i in 1..2, p in P) x[p] >= p.w; }\n",
     "P = {<1, 2>, <2, 2>, <3, 1e50>};",
     ("refused", 5, HIGHS_BOUND), ("refused", 5, reliable("1e+50"))),
    ("a_huge_declared_bound_after_repeated_ones",
     "tuple T { int k; float lo; float hi; }\n{T} P = ...;\n"
     "dvar float x[p in P] in p.lo..p.hi;\nminimize sum(p in P) x[p];\n",
     "P = {<1, -1e60, 5>, <2, -1e60, 5>, <3, -1e60, -1e50>};",
     ("refused", 3, HIGHS_BOUND), ("refused", 3, reliable("1e+50"))),
    ("two_rows_beside_a_huge_side", "dvar float x;\ndvar float y in 0..3;\nminimize x + y;\n"
     "subject to { x >= 3e30; x + y >= 3e30 + 2; }\n", None,
     ("refused", 4, HIGHS_BOUND), ("refused", 4, reliable("3e+30"))),
    ("infeasible_below_the_limit", "dvar float x;\ndvar float y in 0..3;\nminimize y;\n"
     "subject to { x + y == 5e29; x <= 1e29; }\n", None,
     ("refused", 4, HIGHS_BOUND), ("INFEASIBLE",)),
    ("huge_coefficient", "dvar float x;\nminimize x;\nsubject to { 1e30 * x >= 2; }\n", None,
     ("refused", 3, "A constraint has the coefficient 1e+30, " + DOUBLES_MARK +
      " (neither solver takes one from 1e+30 on reliably)"),
     ("refused", 3, "A constraint has the coefficient 1e+30, " + DOUBLES_MARK +
      " (neither solver takes one from 1e+30 on reliably)")),
    # a plain row scaled by a power of two below 1e15 for HiGHS
    ("coefficient_below_the_limit", "dvar float x;\nminimize x;\n"
     "subject to { 1e29 * x >= 2e29; }\n", None,
     ("OPTIMAL", 2.0), ("OPTIMAL", 2.0)),
    # an M from 1e15 on decides no gap: gurobipy takes the indicator form, the HiGHS script
    # its exact program alone
    ("big_m_beyond_the_limit", "dvar float x in 0..1e50;\ndvar boolean b;\nminimize x;\n"
     "subject to {\n  b == (x >= 5);\n  b == 1;\n}\n", None,
     ("OPTIMAL", 5.0), ("OPTIMAL", 5.0)),
    # an upper side or bound of 1e20 or more is dropped: "unbounded" is not proven, an
    # optimum that keeps the side and "infeasible" are exact
    ("dropped_upper_side", "dvar float x;\nmaximize x;\nsubject to { x <= 1e200; }\n", None,
     ("ERROR", dropped("HiGHS")), ("ERROR", dropped("Gurobi"))),
    ("dropped_just_at_the_limit", "dvar float x;\nmaximize x;\nsubject to { x <= 1e20; }\n",
     None, ("ERROR", dropped("HiGHS")), ("ERROR", dropped("Gurobi"))),
    ("kept_just_below_the_limit", "dvar float x;\nmaximize x;\nsubject to { x <= 5e19; }\n",
     None, ("OPTIMAL", 5e19), ("OPTIMAL", 5e19)),
    ("dropped_declared_bound", "dvar float x in 0..1e30;\nmaximize x;\nsubject to { x >= 0; }\n",
     None, ("ERROR", dropped("HiGHS")), ("ERROR", dropped("Gurobi"))),
    ("dropped_negative_lower_side", "dvar float x;\nminimize x;\nsubject to { x >= -1e30; }\n",
     None, ("ERROR", dropped("HiGHS")), ("ERROR", dropped("Gurobi"))),
    ("dropped_side_of_an_integer", "dvar int x;\nmaximize 2 * x;\nsubject to { x <= 1e30; }\n",
     None, ("ERROR", dropped("HiGHS")), ("ERROR", dropped("Gurobi"))),
    ("dropped_side_of_an_indicator", "dvar float x;\ndvar boolean b;\nmaximize x;\n"
     "subject to {\n  x <= 1e25;\n  (b == 1) => (x <= 1e25);\n  b == 1;\n}\n", None,
     # Gurobi keeps this side, and its point shows it
     ("ERROR", dropped("HiGHS")), ("OPTIMAL", 1e25)),
    ("dropped_side_not_binding", "dvar float x;\ndvar float y in 0..5;\nmaximize x;\n"
     "subject to { x <= 1e30; x <= y; }\n", None, ("OPTIMAL", 5.0), ("OPTIMAL", 5.0)),
    ("dropped_side_infeasible", "dvar float x;\nmaximize x;\n"
     "subject to { x <= 1e30; x >= 5; x <= 2; }\n", None, ("INFEASIBLE",), ("INFEASIBLE",)),
    # a true infinity keeps its meaning
    # HiGHS's presolve ends this unbounded LP in a solve error (its side and bound lie far
    # apart); the script solves it again without presolve, as Gurobi answers it
    ("unbounded_beside_a_far_side_and_bound", "dvar float x;\ndvar float y;\nmaximize x - y;\n"
     "subject to { x - y >= 1e14; y >= 5e15; }\n", None, ("UNBOUNDED",), ("UNBOUNDED",)),
    ("bounded_beside_a_far_side_and_bound", "dvar float x;\ndvar float y;\nmaximize y - x;\n"
     "subject to { x - y >= 1e14; y >= 5e15; y <= 6e15; }\n", None, ("OPTIMAL", -1e14),
     ("OPTIMAL", -1e14)),
    ("infinity_the_wrong_way", "dvar float x;\nminimize x;\nsubject to { x >= infinity; }\n",
     None, ("INFEASIBLE",), ("INFEASIBLE",)),
    ("infinity_from_data", "float p = ...;\ndvar float x;\nminimize x;\n"
     "subject to { x >= p; }\n", "p = infinity;", ("INFEASIBLE",), ("INFEASIBLE",)),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model,data,scipy_answer,gurobi_answer",
                         [pytest.param(*c[1:], id=c[0]) for c in CASES])
def test_a_huge_number_is_solved_exactly_or_refused(tmp_path, solver, model, data,
                                                   scipy_answer, gurobi_answer):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    answer = scipy_answer if solver == "scipy" else gurobi_answer
    path = tmp_path / "m.mod"
    path.write_text(model)
    args = [str(path)]
    if data is not None:
        (tmp_path / "m.dat").write_text(data)
        args.append(str(tmp_path / "m.dat"))
    if answer[0] == "refused":
        with pytest.raises(NotSupportedError) as info:
            solve(*args, solver=solver)
        assert info.value.lineno == answer[1]
        assert answer[2] in str(info.value)
        return
    result = solve(*args, solver=solver)
    assert result["status"] == answer[0], result
    if answer[0] == "ERROR":
        assert result["message"].startswith(answer[1]), result
    elif answer[0] == "OPTIMAL":
        assert result["objective_value"] == pytest.approx(answer[1], rel=1e-9), result
    else:
        assert result.get("objective_value") is None, result


# The script's own check, for a number the compiler did not compute: the data line of a
# compiled script is given another value, as a script edited by hand or a form of data the
# compiler leaves to the script would hold it.
SCRIPT_MODEL = ("float p = ...;\ndvar float x;\ndvar float y in 0..4;\ndvar boolean b;\n"
                "minimize x + y;\nsubject to {\n  x >= 1;\n  (b == 1) => (y + p >= 0);\n"
                "  b == 1;\n  ROW;\n}\n")

SCRIPT_CASES = [
    # (id, the row, p, status, optimum or message)
    ("lower_side", "x >= p", "1e200", "ERROR", side("1e+200")),
    ("equality", "x - p == 2", "-1e150", "ERROR", side("1e+150")),
    ("indicator_row", "x >= 1", "-1e150", "ERROR", side("1e+150")),
    ("upper_side_holds", "x <= p", "1e200", "OPTIMAL", 1.0),
    ("lower_side_beyond_tolerances", "x >= p", "1e50", "ERROR", reliable("1e+50")),
    ("coefficient_beyond_tolerances", "p * x >= 1", "1e35", "ERROR",
     "A constraint has a coefficient of 1e+30 or more in absolute value, beyond what Gurobi "
     "solves reliably. Hint: rescale the units of the model (a variable in thousands instead "
     "of units, say) so that the numbers of its rows stay below 1e+30."),
    ("dropped_side_binding", "x <= p - y", "1e25", "OPTIMAL", 1.0),
    ("true_infinity", "x >= p", "float('inf')", "INFEASIBLE", None),
]


@pytest.mark.parametrize("row,p,status,want", [pytest.param(*c[1:], id=c[0])
                                               for c in SCRIPT_CASES])
def test_the_gurobipy_script_notes_a_number_it_computes(row, p, status, want):
    code = compile_script(SCRIPT_MODEL.replace("ROW", row), "p = 5;", "gurobi")
    code, n = re.subn(r"(?m)^p = 5$", "p = " + p, code)
    assert n == 1
    result = result_of(execute(code))
    assert result["status"] == status, result
    if status == "ERROR":
        assert result["message"] == want
    elif status == "OPTIMAL":
        assert result["objective_value"] == pytest.approx(want, rel=1e-9)


def test_the_gurobipy_script_notes_an_objective_constant():
    code = compile_script("float p = ...;\ndvar float x;\nminimize x + p;\n"
                          "subject to { x >= 1; }\n", "p = 5;", "gurobi")
    code, n = re.subn(r"(?m)^p = 5$", "p = 1e200", code)
    assert n == 1
    result = result_of(execute(code))
    assert result == {"status": "ERROR",
                      "message": "Objective has the constant 1e+200" + GUROBI_TAIL}
