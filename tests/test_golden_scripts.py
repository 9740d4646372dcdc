"""Whole scripts for small models, compared line by line with reference files.

Each tests/golden/NAME.mod (with NAME.dat when present) has its expected script in
NAME.scipy.py and its optimum, worked out by hand, in OPTIMA below. After a deliberate
change of the script layout, rewrite the references with `pytest --update-golden` and
review the diff.
"""

from pathlib import Path

import pytest

from pemrix.pemrix_core import OPLCompiler

GOLDEN = Path(__file__).resolve().parent / "golden"
MODELS = sorted(GOLDEN.glob("*.mod"))

OPTIMA = {
    # x = 4, y = 3: 3*4 + 2*3
    "small_lp": 18.0,
    # bins of 6 hold one item each: anvil (10) and one 7; the LP relaxation would give 22.25
    "indexed_mip": 17.0,
    # s -> m -> t costs 5, the direct arc 7
    "tuple_arcs": 5.0,
}


def compile_golden(mod_path):
    dat_path = mod_path.with_suffix(".dat")
    data = dat_path.read_text(encoding="utf-8") if dat_path.exists() else ""
    _, script, _ = OPLCompiler().compile_model(mod_path.read_text(encoding="utf-8"), data,
                                               solver="scipy")
    return script


@pytest.mark.parametrize("mod_path", MODELS, ids=lambda p: p.stem)
def test_script_matches_reference(mod_path, matches_reference):
    matches_reference(compile_golden(mod_path), mod_path.with_suffix(".scipy.py"))


@pytest.mark.parametrize("mod_path", MODELS, ids=lambda p: p.stem)
def test_reference_script_solves_to_known_optimum(mod_path):
    ns = {"results_container": {}}
    exec(mod_path.with_suffix(".scipy.py").read_text(encoding="utf-8"), ns)
    result = ns["results_container"]["scipy_output"]
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(OPTIMA[mod_path.stem])
