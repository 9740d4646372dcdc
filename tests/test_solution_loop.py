"""The runner's quiet form of the sparse script's loop that prints HiGHS's solution.

The loop the script's text spells out prints each nonzero column; the runner executes an
equivalent that skips it when no print of the loop would be seen. Both must leave the same
solution (keys, order, values and their numpy type) and, with the script logger on, the same
printed lines.
"""

import logging

import numpy as np
import pytest

from pemrix import solve
from pemrix._back_ends import SCIPY
from pemrix._script_runner import _SOLUTION_LOOP, run_script, run_script_parts
from pemrix.pemrix_core import OPLCompiler

MODEL = """
range I = 1..4;
dvar float+ x[I] in 0..3;
dvar int y in 0..5;
maximize sum(i in I) i * x[i] + y;
subject to {
  sum(i in I) x[i] <= 4.5;
  x[1] + y <= 2.5;
}
"""


def _text_and_parts(model):
    compiler = OPLCompiler()
    _, code, _ = compiler.compile_model(model, None, solver="scipy")
    _, generator, _ = compiler._lower(model, None, SCIPY)
    return code, generator._generate_code_parts()


def test_the_script_spells_the_loop_the_runner_replaces():
    code, _ = _text_and_parts(MODEL)
    # If the emitter's loop drifts, the runner would quietly run the slow form: fail here.
    assert _SOLUTION_LOOP in code
    assert "_pemrix_solution" not in code


@pytest.mark.parametrize("level", [logging.WARNING, logging.INFO])
def test_quiet_and_printing_runs_leave_the_same_solution(level, caplog):
    code, parts = _text_and_parts(MODEL)
    with caplog.at_level(level, logger="pemrix.script"):
        results = [run_script(code, SCIPY), run_script_parts(parts, SCIPY)]
    for result in results:
        assert result["status"] == "OPTIMAL"
        assert result["objective_value"] == pytest.approx(18.5)
        solution = result["solution"]
        assert list(solution) == ["x_1", "x_2", "x_3", "x_4", "y"]
        assert all(type(v) is np.float64 for v in solution.values())
        assert solution["x_4"] == pytest.approx(3.0) and solution["y"] == pytest.approx(2.0)
    assert results[0]["solution"] == results[1]["solution"]
    printed = [r.getMessage() for r in caplog.records if r.name == "pemrix.script"]
    nonzero = [line for line in printed if line.startswith(("x_", "y:"))]
    if level == logging.INFO:
        assert nonzero == ["x_3: 1.5", "x_4: 3.0", "y: 2.0"] * 2  # text, then parts
    else:
        assert nonzero == []


def test_a_model_name_like_the_runners_helper_is_renamed(tmp_path):
    path = tmp_path / "m.mod"
    path.write_text("dvar float _pemrix_solution in 0..2;\n"
                    "maximize _pemrix_solution;\n"
                    "subject to { _pemrix_solution <= 1.5; }\n")
    for solver in ("scipy", "gurobi"):
        result = solve(str(path), solver=solver)
        assert result["status"] == "OPTIMAL"
        assert result["objective_value"] == pytest.approx(1.5)
