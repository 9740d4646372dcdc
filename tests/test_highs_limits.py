"""Numbers the HiGHS script cannot hand to HiGHS as they stand.

HiGHS refuses a matrix entry from 1e15 on ("Model error", which the script's status map
would report as INFEASIBLE), drops one at or below 1e-9, and reads a cost or a row bound from
1e20 on as infinite (an objective of inf reported OPTIMAL, a row side dropped). A plain row
whose coefficients leave 1e-8..1e15 is scaled by a power of two, which keeps every point of
it, and both back ends answer it; the sparse back end refuses the other numbers with the
line, and the gurobipy script takes them and solves them. An upper side of 1e20 or more
stays: dropped, it only loosens a row that every point HiGHS reports keeps.
"""

import pytest

from pemrix import solve
from pemrix.fault_notes import NotSupportedError

HINT = (" Hint: rescale the units of the model (a variable in thousands instead of units, say) "
        "so that the numbers of its rows and objective stay below 1e15, or compile for gurobi.")

REFUSED = [
    ("cost", "dvar float x in 0..5;\nmaximize 1e20 * x;\nsubject to { x <= 1; }\n",
     2, "Objective has the coefficient 1e+20, which HiGHS reads as infinite (from 1e+20 in "
        "absolute value on).", 1e20),
    ("row_bound", "dvar float+ x;\nminimize x;\nsubject to {\n  forall(i in 1..2)\n"
                  "    x >= i * 1e25;\n}\n",
     4, "A constraint has the bound 1e+25, which HiGHS reads as infinite (from 1e+20 in "
        "absolute value on).", 2e25),
    ("equality", "dvar float x;\nminimize x;\nsubject to {\n  x == 3e20;\n}\n",
     4, "A constraint has the bound 3e+20, which HiGHS reads as infinite (from 1e+20 in "
        "absolute value on).", 3e20),
]


@pytest.mark.parametrize("model,line,text,optimum", [pytest.param(*c[1:], id=c[0])
                                                     for c in REFUSED])
def test_refused_for_highs_solved_by_gurobi(tmp_path, model, line, text, optimum):
    path = tmp_path / "m.mod"
    path.write_text(model)
    with pytest.raises(NotSupportedError) as info:
        solve(str(path), solver="scipy")
    assert info.value.lineno == line
    assert str(info.value).endswith(text + HINT)
    result = solve(str(path), solver="gurobi")
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum)


@pytest.mark.parametrize("row,optimum", [
    ("1e16 * x <= 1e16", 1.0),                  # an entry HiGHS refuses, halved four times
    ("1e15 * x + 0.5 * y <= 1e15", 1.0),        # one at the limit, beside a small one
    ("0.000000001 * x <= 0.000000004", 4.0),    # entries HiGHS drops, doubled four times
    ("0.0000000001 * x - 0.0000000001 * y <= 0.0000000001", 4.0),
])
def test_a_row_beyond_the_entries_highs_holds_is_scaled(tmp_path, row, optimum):
    path = tmp_path / "m.mod"
    path.write_text(f"dvar float x in 0..5;\ndvar float y in 0..3;\nmaximize x;\n"
                    f"subject to {{\n  {row};\n}}\n")
    for solver in ("scipy", "gurobi"):
        result = solve(str(path), solver=solver)
        assert result["status"] == "OPTIMAL", (solver, result)
        assert result["objective_value"] == pytest.approx(optimum, rel=1e-12), (solver, result)


def test_numbers_within_the_limits_solve_on_both(tmp_path):
    path = tmp_path / "m.mod"
    path.write_text("dvar float x in 0..1e25;\nmaximize 9e19 * x - 1e19;\n"
                    "subject to { 9e14 * x <= 9e14; x <= infinity; x >= -1e19; x <= 3e20; }\n")
    for solver in ("scipy", "gurobi"):
        result = solve(str(path), solver=solver)
        assert result["status"] == "OPTIMAL"
        assert result["objective_value"] == pytest.approx(8e19)
