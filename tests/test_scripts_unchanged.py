"""Whole scripts of known models, through both back ends, against the scripts recorded before.

The examples, the golden models, the end-to-end models and the benchmark models at 1e4
nonzeros are compiled to a SciPy and to a gurobipy script; each script's SHA-256 must be the
one in tests/script_digests.json. A change of the data checks or of what a name, a set or a
range means that moves a single byte of a script shows here. After a deliberate change of
the layout, rewrite the record with `pytest --update-golden` and review what moved.
"""

import hashlib
import json
import sys
from pathlib import Path

import pytest

from pemrix.pemrix_core import OPLCompiler
from tests import test_end_to_end_models as models

ROOT = Path(__file__).resolve().parents[1]
RECORD = ROOT / "tests" / "script_digests.json"
SOLVERS = ("scipy", "gurobi")


def _files():
    for folder in ("examples", "tests/golden", "tests/golden_script", "tests/models"):
        for mod in sorted((ROOT / folder).glob("*.mod")):
            dat = mod.with_suffix(".dat")
            yield (f"{folder}/{mod.stem}", mod.read_text(encoding="utf-8"),
                   dat.read_text(encoding="utf-8") if dat.exists() else None)


def _end_to_end():
    for case in models.CASES:
        model, data, _oracle = case()
        yield f"end_to_end/{case.__name__}", model, data


def _benchmarks():
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        import instances
    finally:
        sys.path.pop(0)
    for name in sorted(instances.MODELS):
        model, data, *_ = instances.instance(name, 10_000)
        yield f"bench/{name}@1e4", model, data


CASES = [*_files(), *_end_to_end(), *_benchmarks()]


def _digest(model, data, solver):
    """The script's digest; a model the back end refuses is recorded by its message."""
    from pemrix.fault_notes import SemanticError

    try:
        _ast, script, _data = OPLCompiler().compile_model(model, data, solver=solver)
    except (SemanticError, NotImplementedError) as exc:
        return f"refused: {exc}"
    return hashlib.sha256(script.encode("utf-8")).hexdigest()


@pytest.fixture(scope="module")
def record(request):
    if request.config.getoption("--update-golden"):
        fresh = {f"{key} {solver}": _digest(model, data, solver)
                 for key, model, data in CASES for solver in SOLVERS}
        RECORD.write_text(json.dumps(fresh, indent=1, sort_keys=True) + "\n", encoding="utf-8")
    return json.loads(RECORD.read_text(encoding="utf-8"))


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("key, model, data", CASES, ids=[c[0] for c in CASES])
def test_script_is_byte_identical_to_the_record(record, key, model, data, solver):
    assert _digest(model, data, solver) == record[f"{key} {solver}"]
