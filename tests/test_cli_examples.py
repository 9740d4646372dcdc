"""Solve the example models end to end and compare with their independently computed optima."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import pemrix
import pemrix.console_entry as cli

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"

# (model, data or None, optimum); each optimum was computed apart from pemrix, by
# enumeration or by solving the same LP/MIP written directly for scipy.optimize.milp.
CASES = [
    ("transport.mod", "transport.dat", 1730.0),
    ("diet.mod", "diet.dat", 6.1),
    ("knapsack.mod", "knapsack.dat", 43.0),
    ("facility.mod", "facility.dat", 1380.0),
    ("production.mod", None, 1400.0),
    ("blending.mod", "blending.dat", 29800.0),
]
IDS = [case[0] for case in CASES]


@pytest.fixture(autouse=True)
def sparse_back_end():
    pytest.importorskip("scipy.optimize")


def paths(model, data):
    return str(EXAMPLES / model), (str(EXAMPLES / data) if data else None)


def check_optimum(result, optimum):
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(optimum, rel=1e-7, abs=1e-7)


@pytest.mark.parametrize("model, data, optimum", CASES, ids=IDS)
def test_package_solve(model, data, optimum):
    check_optimum(pemrix.solve(*paths(model, data), solver="scipy"), optimum)


@pytest.mark.parametrize("model, data, optimum", CASES, ids=IDS)
def test_command_line_json(model, data, optimum, capsys):
    model_path, data_path = paths(model, data)
    argv = ["solve", model_path] + ([data_path] if data_path else [])
    assert cli.main(argv) == 0
    out, err = capsys.readouterr()
    assert err == ""
    # Standard output holds the JSON document and nothing else.
    check_optimum(json.loads(out), optimum)


@pytest.mark.parametrize("model, data, optimum", CASES, ids=IDS)
def test_exported_script_runs(model, data, optimum, tmp_path, capsys):
    model_path, data_path = paths(model, data)
    target = tmp_path / "script.py"
    argv = ["solve", model_path] + ([data_path] if data_path else [])
    assert cli.main(argv + ["--out", "py", "--out-file", str(target)]) == 0
    assert capsys.readouterr() == ("", "")
    namespace = {}
    exec(compile(target.read_text(encoding="utf-8"), str(target), "exec"), namespace)
    check_optimum(namespace["results_container"]["scipy_output"], optimum)


@pytest.mark.parametrize("model, data, optimum", CASES, ids=IDS)
def test_gurobi_back_end(model, data, optimum):
    pytest.importorskip("gurobipy")
    check_optimum(pemrix.solve(*paths(model, data), solver="gurobi"), optimum)


@pytest.mark.parametrize("model, data, optimum", CASES, ids=IDS)
def test_gurobi_script_export_compiles(model, data, optimum, capsys):
    # Exporting needs only the script back end, not gurobipy.
    model_path, data_path = paths(model, data)
    argv = ["solve", model_path] + ([data_path] if data_path else [])
    assert cli.main(argv + ["--out", "py", "--solver", "gurobi"]) == 0
    out, err = capsys.readouterr()
    assert err == ""
    compile(out, model, "exec")
    assert "gurobi_output" in out


def test_program_prints_only_json(tmp_path):
    env = dict(os.environ)
    # Load the same package as this process (checkout or installed copy).
    home = str(Path(pemrix.__file__).resolve().parents[1])
    env["PYTHONPATH"] = home + os.pathsep + env.get("PYTHONPATH", "")
    proc = subprocess.run(
        [sys.executable, "-m", "pemrix.console_entry", "solve",
         str(EXAMPLES / "knapsack.mod"), str(EXAMPLES / "knapsack.dat")],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert (proc.returncode, proc.stderr) == (0, "")
    check_optimum(json.loads(proc.stdout), 43.0)


# Both optima are unique (checked by enumerating every selection and assignment).
UNIQUE_SOLUTIONS = [
    ("knapsack.mod", "knapsack.dat",
     {f"Take_{i}": 1.0 if 2 <= i <= 6 else 0.0 for i in range(1, 9)}),
    ("facility.mod", "facility.dat",
     {**{f"Open_{s}": 1.0 if s in ("North", "South") else 0.0
         for s in ("North", "South", "East", "West")},
      **{f"Assign_{s}_{c}": 1.0 if (s, c) in {("North", "Alder"), ("North", "Elm"),
                                              ("North", "Fir"), ("South", "Birch"),
                                              ("South", "Cedar"), ("South", "Dogwood")}
         else 0.0
         for s in ("North", "South", "East", "West")
         for c in ("Alder", "Birch", "Cedar", "Dogwood", "Elm", "Fir")}}),
]


@pytest.mark.parametrize("model, data, want", UNIQUE_SOLUTIONS,
                         ids=[case[0] for case in UNIQUE_SOLUTIONS])
def test_unique_optimal_solution(model, data, want):
    solution = pemrix.solve(*paths(model, data))["solution"]
    assert solution.keys() == want.keys()
    assert {name: round(value, 6) for name, value in solution.items()} == want


def test_blending_optimum_is_that_of_the_lp_stated_directly():
    # The numbers of examples/blending.dat, stated once more for scipy.optimize.milp.
    from tests.end_to_end_support import Lp

    cost, octane, sulphur = [28, 20, 36, 45], [86, 80, 98, 100], [0.5, 2.5, 0.1, 0.0]
    available, volume = [300, 500, 450, 200], 1000
    lp = Lp()
    for s, cap in enumerate(available):
        lp.var(s, ub=cap)
    lp.row([(s, 1.0) for s in range(4)], lo=volume, hi=volume)
    lp.row([(s, octane[s]) for s in range(4)], lo=90 * volume)
    lp.row([(s, sulphur[s]) for s in range(4)], hi=0.8 * volume)
    lp.objective([(s, cost[s]) for s in range(4)])
    assert lp.solve() == ("OPTIMAL", pytest.approx(29800.0))
