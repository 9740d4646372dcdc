"""The package-level solve runs the script with its big literals handed over as values.

Both forms of one compilation are compared: the script text that `--out py` writes, and the
parts that `solve` runs (runs of the same lines, and (name, value) for each literal line).
Every part must stand for its line of the text, each value equal to what Python makes of
the literal (or, for arrays, what the solver makes of it), and running either form must
give the same result dictionary.
"""

import contextlib
import glob
import io
import math
import os

import numpy as np
import pytest

from pemrix._script_runner import run_script, run_script_parts
from pemrix.pemrix_core import OPLCompiler

from tests import test_end_to_end_models as e2e
from tests import test_end_to_end_random as rnd

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def _files(pattern):
    cases = []
    for mod in sorted(glob.glob(os.path.join(ROOT, pattern))):
        dat = mod[:-4] + ".dat"
        cases.append(pytest.param(
            open(mod, encoding="utf-8").read(),
            open(dat, encoding="utf-8").read() if os.path.exists(dat) else None,
            id=os.path.relpath(mod, ROOT)))
    return cases


def _functions():
    cases = []
    for name in ("transportation", "diet", "production_planning", "tuple_network",
                 "filtered_independent_set", "dependent_ranges", "inline_values", "dexpr_plan"):
        model, data, _lp = getattr(e2e, name)()
        cases.append(pytest.param(model, data, id=name))
    for seed in range(4):
        model, data, _lp = rnd.random_case(seed)
        cases.append(pytest.param(model, data, id=f"random_case_{seed}"))
        network = rnd.random_network(seed)
        if network is not None:
            cases.append(pytest.param(network[0], network[1], id=f"random_network_{seed}"))
    return cases


MODELS = (_files("examples/*.mod") + _files("tests/golden/*.mod") + _files("tests/models/*.mod")
          + _functions())


def _same(a, b):
    """Equal values of the same types all the way down (nan equal to nan)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return repr(a) == repr(b)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return (list(a) == list(b) and all(_same(k, j) for k, j in zip(a, b))
                and all(_same(a[k], b[k]) for k in a))
    return a == b


def _literal_value(text):
    return eval(text, {"__builtins__": {"float": float}})  # noqa: S307 - compiler output


def _stands_for(name, value, literal):
    """Whether the handed-over `value` is what the script line `name = literal` makes."""
    want = _literal_value(literal)
    if isinstance(value, np.ndarray):
        if name == "bounds":
            # What linprog reads of the list: np.array(bounds, dtype=float), None as nan.
            want_array = np.array(want, dtype=float)
        else:
            want_array = np.array(want)
        return (value.dtype == want_array.dtype and value.shape == want_array.shape
                and np.array_equal(value, want_array, equal_nan=True))
    return _same(value, want)


def _without_time(result):
    result = dict(result)
    if isinstance(result.get("stats"), dict):
        result["stats"] = {k: v for k, v in result["stats"].items() if k != "time"}
    return result


@pytest.mark.parametrize("model, data", MODELS)
def test_parts_stand_for_the_script_and_solve_alike(model, data):
    compiler = OPLCompiler()
    _, code, _ = compiler.compile_model(model, data, solver="scipy")
    _, parts, _ = compiler._compile_model_parts(model, data, solver="scipy")

    lines = code.split("\n")
    at = 0
    handed = 0
    for part in parts:
        if isinstance(part, str):
            n = part.count("\n") + 1
            assert "\n".join(lines[at:at + n]) == part
            at += n
            continue
        name, value = part
        prefix = name + " = "
        assert lines[at].startswith(prefix), (lines[at][:80], name)
        assert _stands_for(name, value, lines[at][len(prefix):]), name
        at += 1
        handed += 1
    assert at == len(lines)
    # The matrix triplets and right-hand sides come over as values whenever there are columns.
    if "\nres = linprog(" in code or "    res = linprog(" in code:
        assert handed >= 12

    with contextlib.redirect_stdout(io.StringIO()):
        from_text = run_script(code, "scipy_output")
        from_parts = run_script_parts(parts, "scipy_output")
    assert _without_time(from_parts) == _without_time(from_text)
    assert from_parts["status"] in ("OPTIMAL", "INFEASIBLE", "UNBOUNDED")


def test_generate_code_after_the_parts_writes_the_literals_out():
    model, data, _lp = e2e.transportation()
    _, code, _ = OPLCompiler().compile_model(model, data)
    _, generator, _ = OPLCompiler()._lower(model, data, "scipy")
    parts = generator._generate_code_parts()
    assert any(isinstance(p, tuple) for p in parts)
    assert generator.generate_code() == code
    # Once written as text, the script is the one part.
    assert generator._generate_code_parts() == [code]


def test_a_failing_part_reports_the_line_of_the_text():
    parts = ["x = 1\n# two", ("y", [1.0]), "z = y[5]"]
    with pytest.raises(IndexError) as exc:
        run_script_parts(parts, "scipy_output", origin="m.mod")
    frame = exc.traceback[-1]
    assert frame.lineno + 1 == 4
    assert "m.mod" in str(frame.path)


@pytest.mark.parametrize("part", [b"x = 1", ("x",), (1, 2), None])
def test_a_malformed_part_is_refused(part):
    with pytest.raises(TypeError, match="script part"):
        run_script_parts([part], "scipy_output")


def test_open_bounds_reach_the_solver_as_written():
    model = """
    dvar float x;
    dvar float+ y;
    dvar int z in 1..3;
    maximize x + y - z;
    subject to { x + y <= 10; y <= 7; x <= 4; }
    """
    compiler = OPLCompiler()
    _, code, _ = compiler.compile_model(model, None)
    _, parts, _ = compiler._compile_model_parts(model, None)
    bounds = dict(p for p in parts if isinstance(p, tuple))["bounds"]
    assert "bounds = [[None, 4.0], [0, 7.0], [1.0, 3.0]]" in code
    assert bounds.dtype == np.float64 and bounds.shape[1] == 2
    with contextlib.redirect_stdout(io.StringIO()):
        result = run_script_parts(parts, "scipy_output")
        assert _without_time(result) == _without_time(run_script(code, "scipy_output"))
    assert math.isclose(result["objective_value"], 9.0)
