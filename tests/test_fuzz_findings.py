"""Every input the fuzzers found a fault with (tests/fuzz_findings/, named TARGET-what.txt)
now gives a result or a clean SemanticError, checked as the fuzz target checks it
(fuzz/checks.py): the compilers' targets compile it, the script target also runs every
script it compiles to, with the solver call stubbed."""

import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
FINDINGS = sorted((ROOT / "tests" / "fuzz_findings").glob("*.txt"))
sys.path.insert(0, str(ROOT / "fuzz"))

import checks  # noqa: E402  (fuzz/checks.py, beside the fuzz targets)
from pemrix import opl_parser  # noqa: E402

# Findings in the script back end, posted to its developers: scripts the compiler accepts
# that fail when they run, and one compile error that is no SemanticError. Each fails until
# it is fixed; then its mark goes.
OPEN_IN_SCRIPT_BACK_END = {
}


@pytest.mark.parametrize("path", FINDINGS, ids=[p.stem for p in FINDINGS])
def test_a_fuzz_finding_gives_a_result_or_a_clean_error(monkeypatch, request, path):
    target = path.stem.split("-", 1)[0]
    # The fuzzers' own limit: a finding that ran long runs into it now.
    monkeypatch.setenv("PEMRIX_MAX_STEPS", str(checks.step_limit(target)))
    if path.stem in OPEN_IN_SCRIPT_BACK_END:
        pytest.importorskip("gurobipy")
        request.applymarker(pytest.mark.xfail(
            strict=True, reason=OPEN_IN_SCRIPT_BACK_END[path.stem]))
    text = checks.text_of(path.read_bytes())  # as the fuzz target reads its bytes
    if target == "model_parser":
        checks.model_parser(text)
    elif target == "data_parser":
        # Without a model and against the fuzz target's own model of every declared kind.
        model = (ROOT / "fuzz" / "data_model.mod").read_text(encoding="utf-8")
        checks.data_parser(text, opl_parser.parse_model(model))
    elif target in ("compile_scipy", "compile_gurobi"):
        checks.compile_input(text, target.removeprefix("compile_"))
    elif target == "script":
        with checks.solver_stubs() as solvers:
            checks.run_scripts(text, solvers)
    else:
        raise AssertionError(f"no check for target {target!r} of {path.name}")

