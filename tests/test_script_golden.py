"""Whole gurobipy scripts for small models, compared line by line with reference files.

Each tests/golden_script/NAME.mod (with NAME.dat when present) has its expected script in
NAME.gurobi.py and its optimum, worked out by hand, in OPTIMA below. The objective and the
rows are the back end's own. After a deliberate change
of the layout, rewrite the references with `pytest --update-golden` and review the diff.
"""

from pathlib import Path

import pytest

from pemrix.solver_script import GurobiCodeGenerator
from tests.script_support import compile_with, execute, result_of

GOLDEN = Path(__file__).resolve().parent / "golden_script"
MODELS = sorted(GOLDEN.glob("*.mod"))

OPTIMA = {
    "empty": 0.0,
    # x = 4, y = 3: 3*4 + 2*3
    "small_lp": 18.0,
    # x[1][NY] + x[2][LA] <= 6 (the pair 1, 2 of the dependent loop), x[3][NY] <= cap = 4
    "foralls": 10.0,
    # x = 2, 0, 3, 1 + 1 (the conditional at i = 3); done = 1, 3
    "conditions": 11.0,
    # x, y = 10, 9 (x != y); all z at 3; b = 1 since x >= 3; v = 1: 19 + 12 - 20 + 1
    "shapes": 12.0,
    # x = 2, 2, 2: b = 1, 0, 1 (x[i] >= cap[i]), each x[i] >= 2 counts 2: 6 + 6 - 2
    "logic": 10.0,
}


def compile_golden(mod_path):
    dat_path = mod_path.with_suffix(".dat")
    data = dat_path.read_text(encoding="utf-8") if dat_path.exists() else None
    return compile_with(GurobiCodeGenerator, mod_path.read_text(encoding="utf-8"), data)


@pytest.mark.parametrize("mod_path", MODELS, ids=lambda p: p.stem)
def test_script_matches_reference(mod_path, matches_reference):
    matches_reference(compile_golden(mod_path), mod_path.with_suffix(".gurobi.py"))


@pytest.mark.parametrize("mod_path", MODELS, ids=lambda p: p.stem)
def test_reference_script_solves_to_known_optimum(mod_path):
    pytest.importorskip("gurobipy")
    result = result_of(execute(mod_path.with_suffix(".gurobi.py").read_text(encoding="utf-8")))
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(OPTIMA[mod_path.stem])
