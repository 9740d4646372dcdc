"""Whether a row is whole (every column integral, every coefficient an integer), read alike on
both back ends: the sparse back end reads it from the row's merged coefficients as its doubles
compute them ((x + 1) / 3 * 3 weighs x by (1 / 3) * 3, which is 1.0; (x * 49) / 49 by
0.9999999999999999), each instance of a loop at its own values. The gurobipy back end reads the
same doubles from the tree. A strict comparison holds exactly only over a whole row, and a side
of whole values past 2^53 that is no double is read by the exact program, so a row read
otherwise on one back end was refused there, or solved at the double its side rounds to.

Each case is one answer for both back ends, worked out by hand.
"""

import pytest

from pemrix import solve
from pemrix.fault_notes import NotSupportedError

MARK = "beyond what doubles and the solvers' tolerances decide"
WHOLE_SIDE = ("The answer is not proven: a constraint of whole values has a side that is no "
              "double: it lies 1e-10 from the double 1e+16, where doubles lie 2.0 apart, " + MARK)
INT_X = "dvar int x in 0..1000;\nmaximize x;\nsubject to {\n"
BIG_N = ("range I = 1..2;\nrange J = 1..1;\ndvar int n[I] in 0..100000000000000000;\n"
         "dvar boolean b;\nminimize sum(i in I) n[i];\nsubject to {\n")
SMALL_N = ("range I = 1..2;\nrange J = 1..1;\ndvar int n[I] in 0..1000;\n"
           "maximize sum(i in I) n[i];\nsubject to {\n")


def _strict_refused(text):
    return ("refused", f"Strict comparison '{text}' over values that are not all integers")


# (id, model, answer): ("OPTIMAL", optimum), ("not proven", start of the message) or
# ("refused", text the message holds)
CASES = [
    # (x + 1) / 3 * 3 < 100 is x <= 98; gurobipy refused it as no whole row
    ("divided_and_multiplied", INT_X + "  (x + 1) / 3 * 3 < 100;\n}\n", ("OPTIMAL", 98.0)),
    ("halves_that_merge", INT_X + "  x / 2 + x / 2 < 100;\n}\n", ("OPTIMAL", 99.0)),
    ("halves_on_both_sides", INT_X + "  x / 2 < 100 - x / 2;\n}\n", ("OPTIMAL", 99.0)),
    # the unit rounds away beside 1e16: the same "not proven" on both
    ("divided_beside_a_far_side", "dvar int x in 0..100000000000000000;\nmaximize x;\n"
     "subject to {\n  (x + 1) / 3 * 3 < 10000000000000000;\n}\n",
     ("not proven", "The answer is not proven: a strict comparison keeps a gap of 1.0 beside "
                    "the side 1e+16, where doubles lie 2.0 apart, " + MARK)),
    # no whole row in doubles: refused alike, the comparison named on both
    ("a_third", INT_X + "  x / 3 < 100;\n}\n", _strict_refused("x / 3 < 100")),
    ("a_weight_short_of_one", INT_X + "  (x * 49) / 49 < 100;\n}\n",
     _strict_refused("(x * 49) / 49 < 100")),
    ("a_weight_short_of_one_in_a_loop", "range I = 1..3;\ndvar int x[I] in 0..1000;\n"
     "maximize sum(i in I) x[i];\nsubject to {\n  forall(i in I) (x[i] * 49) / 49 < 100;\n}\n",
     _strict_refused("(x[i] * 49) / 49 < 100")),
    # the same weight under a condition: read as whole, the sparse back end cut n = 5 off
    # (0.9999999999999999 * 5 < 5 holds) and answered 4
    ("a_weight_short_of_one_in_a_disjunction", "dvar int n in 0..10;\ndvar boolean b;\n"
     "maximize n - 10 * b;\nsubject to {\n  (0.9999999999999999 * n < 5) || (b == 1);\n}\n",
     _strict_refused("0.9999999999999999 * n < 5")),
    ("a_weight_short_of_one_in_a_list", "dvar int n in 0..10;\ndvar int m in 0..10;\n"
     "maximize n + m;\nsubject to {\n  (0.9999999999999999 * n < 5) && (m <= 3);\n}\n",
     _strict_refused("0.9999999999999999 * n < 5")),
    # whole or not at each instance by its own data: gurobipy refused the first for a row it
    # could not read before the data of its loop
    ("whole_at_each_instance", "range I = 1..3;\nfloat D[I] = [3, 2, 4];\n"
     "dvar int x[I] in 0..1000;\nmaximize sum(i in I) x[i];\nsubject to {\n"
     "  forall(i in I) (x[i] + 1) / D[i] * D[i] < 100;\n}\n", ("OPTIMAL", 294.0)),
    ("short_of_one_at_one_instance", "range I = 1..3;\nfloat D[I] = [3, 49, 4];\n"
     "dvar int x[I] in 0..1000;\nmaximize sum(i in I) x[i];\nsubject to {\n"
     "  forall(i in I) (x[i] * D[i]) / D[i] > -1;\n}\n",
     _strict_refused("(x[i] * D[i]) / D[i] > -1")),
    # a sum divided: each n[i] weighs 3 * (1 / 3), as it does written without the division
    ("sum_divided", SMALL_N + "  (sum(i in I) 3 * n[i]) / 3 < 100;\n}\n", ("OPTIMAL", 99.0)),
    ("sum_divided_beside_a_whole_side", BIG_N +
     "  (sum(i in I) 3 * n[i]) / 3 - 0.0000000001 >= 10000000000000000;\n}\n",
     ("not proven", WHOLE_SIDE)),
    ("sum_undivided_beside_a_whole_side", BIG_N +
     "  sum(i in I) n[i] - 0.0000000001 >= 10000000000000000;\n}\n", ("not proven", WHOLE_SIDE)),
    ("sum_divided_beside_a_reified_whole_side", BIG_N +
     "  b == ((sum(i in I) 3 * n[i]) / 3 - 0.0000000001 >= 10000000000000000);\n  b == 1;\n}\n",
     ("not proven", WHOLE_SIDE)),
    # n[j] at j = 1 is n[1]: a third and two thirds of one column make a whole one
    ("loop_column_beside_its_name", BIG_N +
     "  forall(j in J) n[j] / 3 + 2 * n[1] / 3 - 0.0000000001 >= 10000000000000000;\n}\n",
     ("not proven", WHOLE_SIDE)),
    ("written_column_beside_its_name", BIG_N +
     "  n[1] / 3 + 2 * n[1] / 3 - 0.0000000001 >= 10000000000000000;\n}\n",
     ("not proven", WHOLE_SIDE)),
    ("written_column_beside_its_name_strict", SMALL_N + "  n[1] / 3 + 2 * n[1] / 3 < 100;\n}\n",
     ("OPTIMAL", 1099.0)),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model,answer", [pytest.param(m, a, id=name) for name, m, a in CASES])
def test_whole_rows_read_alike(tmp_path, model, answer, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    path = tmp_path / "m.mod"
    path.write_text(model)
    if answer[0] == "refused":
        with pytest.raises(NotSupportedError, match="Line") as refused:
            solve(str(path), solver=solver)
        assert answer[1] in str(refused.value)
        return
    result = solve(str(path), solver=solver)
    if answer[0] == "not proven":
        assert result["status"] == "ERROR" and result["message"].startswith(answer[1]), result
    else:
        assert result["status"] == answer[0] and result["objective_value"] == answer[1], result
