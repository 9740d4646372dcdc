"""The scripts' runtime (pemrix/_proof) as Python: its functions called directly on small
matrices, one table per case of the contract, the point check's exact path and the time
budget; then what ties it to the scripts: every function a script defines has its text in
the package's source, no script imports pemrix, and a script runs where pemrix cannot be
imported; and ruff passes on the runtime.
"""

import ast
import contextlib
import io
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest
from scipy.sparse import csr_matrix

import pemrix
from pemrix._proof import contract, highs
from pemrix._proof.point_check import bounds_miss, rows_miss
from pemrix.pemrix_core import OPLCompiler

ROOT = Path(__file__).resolve().parents[1]
PROOF = Path(pemrix.__file__).parent / "_proof"


def run(c, A_ub, b_ub, bounds, integrality, facts, A_eq=None, b_eq=()):
    """The runtime's `run` on a model in linprog's terms, its prints swallowed."""
    A_ub = None if A_ub is None else csr_matrix(np.array(A_ub, dtype=float))
    A_eq = None if A_eq is None else csr_matrix(np.array(A_eq, dtype=float))
    with contextlib.redirect_stdout(io.StringIO()):
        return highs.run(list(map(float, c)), A_ub, list(b_ub), A_eq, list(b_eq), bounds,
                         integrality, [f"x{j}" for j in range(len(c))], "minimize", 0.0, facts)


# ---- the contract: optimal, infeasible, unbounded, not proven with its reason -------------

MIP = {"mip": True}
RAY = {"mip": True, "ray": True}

# (id, c, A_ub, b_ub, bounds, integrality, facts, status, objective, message start)
CASES = [
    ("LP optimum", [-1, -1], [[1, 2], [3, 1]], [4, 6], [[0, None], [0, None]], [0, 0], {},
     "OPTIMAL", -2.8, None),
    ("LP infeasible", [1, 0], [[1, 0], [-1, 0]], [1, -2], [[0, None], [0, None]], [0, 0], {},
     "INFEASIBLE", None, None),
    ("LP unbounded", [-1, 0], [[0, 1]], [3], [[0, None], [0, None]], [0, 0], {},
     "UNBOUNDED", None, None),
    # 2x + 2y <= 3 over integers: the LP's 1.5 is cut off
    ("MIP optimum", [-1, -1], [[2, 2]], [3], [[0, 5], [0, 5]], [1, 1], MIP,
     "OPTIMAL", -1.0, None),
    ("MIP infeasible", [1], [[2], [-2]], [1, -1], [[0, 5]], [1], MIP,
     "INFEASIBLE", None, None),
    # x - y <= 0.5 with x integer and y open above: x runs away along (1, 1)
    ("MIP unbounded by its ray", [-1, 0], [[1, -1]], [0.5], [[0, None], [0, None]], [1, 0], RAY,
     "UNBOUNDED", None, highs.HIGHS_MESSAGES["unbounded_ray"]),
    # the optimum x = 2e20 breaks the bound HiGHS dropped as infinite
    ("not proven: a side HiGHS dropped", [-1], [[1]], [2e20], [[0, 1e20]], [0],
     {"dropped": ([], [(0, None, 1e20)])}, "ERROR", None, "The answer is not proven: HiGHS"),
    # the optimum x = 1e6 of the rows sits at the upper stand-in of x, and the row resting on
    # it asks nothing where b = 0: that piece of the model has the ray
    ("unbounded past a stand-in", [-1, 0], [[1, -1e6]], [0.0], [[0, None], [0, 1]],
     [0, 1], {"mip": True, "stand_ins": {"sides": [(0, None, 1e6)], "held": [(0, [(1, 1)])],
                                         "kept": [], "names": "'x'", "open": True}},
     "UNBOUNDED", None, highs.HIGHS_MESSAGES["unbounded_ray"]),
    # the optimum x = 1e6 sits at the upper stand-in of x, beside a row the stand-ins keep
    # where b = 1 whose side the compiler does not know: its piece cannot be solved
    ("not proven: an optimum at a stand-in", [-1, 0], [[1, -1e6]], [0.0], [[0, None], [0, 1]],
     [0, 1], {"mip": True, "stand_ins": {"sides": [(0, None, 1e6)], "held": [],
                                         "kept": [([(0, 1.0)], [(1, 1)], None, False)],
                                         "names": "'x'", "open": True}},
     "ERROR", None, contract.MESSAGES["stand_in_open"].format("'x'")),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_each_case_of_the_contract(case):
    _id, c, A_ub, b_ub, bounds, integrality, facts, status, objective, message = case
    got = run(c, A_ub, b_ub, bounds, integrality, facts)
    assert got["status"] == status, got
    if objective is not None:
        assert got["objective_value"] == pytest.approx(objective, abs=1e-9)
    if message is not None:
        assert got["message"].startswith(message), got["message"]


@pytest.mark.parametrize("columns, status", [(1, "OPTIMAL"), (150, "ERROR")])
def test_rows_in_doubt_that_no_case_decides_stand_only_in_exact_arithmetic(columns, status):
    # HiGHS answers an optimum, but the facts say its rows cannot be decided at all: the exact
    # branch and bound proves that no point beats it where the model is small enough for the
    # exact program (150 columns are past its tableau), and beyond that it is not proven
    doubt = {"flags": [], "undecided": True, "names": "'x'", "box": 1e6}
    got = run([-1] * columns, [[1] * columns], [3], [[0, 10]] * columns, [1] * columns,
              {"mip": True, "doubt": doubt})
    assert got["status"] == status, got
    if status == "OPTIMAL":
        assert got["objective_value"] == -3.0
    else:
        assert got["message"] == highs.HIGHS_MESSAGES["doubt_not_proven"].format("'x'")


# ---- the point check ---------------------------------------------------------------------

def test_the_point_check_sums_a_row_near_its_tolerance_in_exact_fractions():
    # x0 + x1 - x2 <= 0 at x0 = x2 = 1e7: the tolerance is 2e-8, and both points' sums round
    # to the same double miss (2.05e-8); only the exact sums tell 1.99e-8 from 2.01e-8
    A = csr_matrix(np.array([[1.0, 1.0, -1.0]]))
    whole = np.zeros(3, dtype=bool)
    below, above = np.array([1e7, 1.99e-8, 1e7]), np.array([1e7, 2.01e-8, 1e7])
    assert (A @ below)[0] == (A @ above)[0] > 2e-8
    assert not rows_miss(A, [0.0], 1, below, whole)
    assert rows_miss(A, [0.0], 1, above, whole)


@pytest.mark.parametrize("sense, x, misses", [
    (1, [1.0 + 1e-10], False),   # <= 1, within the tolerance
    (1, [1.0 + 1e-8], True),     # <= 1, beyond it
    (-1, [1.0 - 1e-8], True),    # >= 1
    (0, [1.0 - 1e-10], False),   # == 1
    (0, [1.0 + 1e-8], True),
])
def test_the_point_check_reads_each_sense(sense, x, misses):
    A = csr_matrix(np.array([[1.0]]))
    assert rows_miss(A, [1.0], sense, np.array(x), np.zeros(1, dtype=bool)) is misses


@pytest.mark.parametrize("hi, x, misses", [
    (1.0, 1.0 + 5e-10, False),
    (1.0, 1.0 + 5e-8, True),
    (1e8, 1e8 + 5e-8, False),   # the tolerance grows to 1e-9 * 1e8 / 1e6 = 1e-7
    (1e8, 1e8 + 1e-6, True),
    (np.nan, 1e300, False),      # nan: no side
])
def test_the_bounds_check_grows_with_the_bound(hi, x, misses):
    assert bounds_miss(np.array([x]), np.array([0.0]), np.array([hi])) is misses


# ---- the time budget ---------------------------------------------------------------------

@pytest.mark.parametrize("elapsed, seconds", [(0.0, 10.0), (0.5, 10.0), (3.0, 30.0)])
def test_the_one_time_budget(elapsed, seconds):
    assert contract.budget(elapsed) == seconds


def test_a_proof_out_of_time_answers_its_message_not_the_point():
    # the point (1, 1) breaks x + y <= 1.5 once rounded, and no time is left to mend it
    p = highs.Problem([-1.0, -1.0], csr_matrix(np.array([[1.0, 1.0]])), [1.5], None, [],
                      [[0, 1], [0, 1]], [1, 1], {"mip": True}, end=0.0)

    class Answer:
        status, success, fun, x, message = 0, True, -2.0, np.array([1.0, 1.0]), ""

    got = highs.proven(p, Answer(), np.array(p.c), [], {}, "out of time")
    assert (got.status, got.message) == (4, "out of time")


# ---- the runtime in the scripts ----------------------------------------------------------

def _models():
    for folder in ("examples", "tests/golden", "tests/golden_script", "tests/models"):
        for mod in sorted((ROOT / folder).glob("*.mod")):
            dat = mod.with_suffix(".dat")
            yield (f"{folder}/{mod.stem}", mod.read_text(encoding="utf-8"),
                   dat.read_text(encoding="utf-8") if dat.exists() else None)
    from tests import test_end_to_end_models as models
    from tests.random_edge_models import FAMILIES, edge_model
    for case in models.CASES:
        model, data, _oracle = case()
        yield f"end_to_end/{case.__name__}", model, data
    # stand-ins, rays within a piece, rows in doubt and dropped sides
    for family in FAMILIES:
        for seed in range(12):
            m = edge_model(family, seed)
            yield f"{family}/{seed}", m.text, m.dat


def _scripts():
    from pemrix.fault_notes import SemanticError
    for key, model, data in _models():
        for solver in ("scipy", "gurobi"):
            try:
                _ast, script, _data = OPLCompiler().compile_model(model, data, solver=solver)
            except (SemanticError, NotImplementedError):
                continue
            yield f"{key} {solver}", script


@pytest.fixture(scope="module")
def scripts():
    return dict(_scripts())


def _outer_definitions(tree):
    """The function and class definitions of a module that no other definition holds."""
    found = []

    def visit(node):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.ClassDef)):
                found.append(child)
            else:
                visit(child)
    visit(tree)
    return found


def test_every_function_a_script_defines_is_the_runtimes_text(scripts):
    source = "\n".join(p.read_text(encoding="utf-8") for p in sorted(PROOF.glob("*.py")))
    seen = set()
    for key, script in scripts.items():
        for node in _outer_definitions(ast.parse(script)):
            text = textwrap.dedent(" " * node.col_offset + ast.get_source_segment(script, node))
            if text not in seen:
                assert text in source, f"{key}: {node.name} is not the runtime's text"
                seen.add(text)
    assert {"rows_miss", "proven", "run", "_solve_checked"} <= {
        n.name for s in scripts.values() for n in _outer_definitions(ast.parse(s))}


# Calls of the runtime that only facts of the model lead to: a script without one of those
# facts need not define what they call. HiGHS's, then gurobipy's.
_GUARDED = {("solve", "solve_mip"): ("mip",), ("solve", "stand_in_check"): ("stand_ins",),
            ("solve", "infeasible_check"): ("doubt",),
            ("solve", "dropped_side_check"): ("dropped",),
            ("solve", "doubles_solve"): ("doubles",),
            ("doubles_solve", "solve_mip"): ("mip",),
            ("run", "exact_shown"): ("doubles",),
            ("doubles_solve", "stand_in_check"): ("stand_ins",),
            ("doubles_solve", "exact_stand_in_check"): ("stand_ins",),
            ("doubles_solve", "infeasible_check"): ("doubt",),
            ("doubles_solve", "dropped_side_check"): ("dropped",),
            ("solve_mip", "piece_ray"): ("ray", "stand_ins"),
            ("solve_mip", "ray_threshold"): ("ray",),
            ("_solve_checked", "_logic_answer"): ("logic",),
            ("_solve_checked", "_sharp"): ("mip",), ("_solve_checked", "_hold"): ("mip",),
            ("_solve_checked", "_presolve_free"): ("mip",),
            ("_solve_checked", "_unpresolved"): ("mip",),
            ("_feasible", "_hold"): ("mip",), ("_again", "_Open"): ("logic",),
            ("_unpresolved", "_Open"): ("logic",), ("model_rows", "exact_rows"): ("doubles",)}


def _globals_read(table):
    """The global names that a function's code (nested functions and classes included) reads."""
    names = {s.get_name() for s in table.get_symbols()
             if s.is_referenced() and s.is_global()}
    for child in table.get_children():
        names |= _globals_read(child)
    return names


def test_every_name_a_script_calls_is_defined_along_its_facts(scripts):
    import builtins
    import symtable

    runtime = {node.name for p in PROOF.glob("*.py")
               for node in ast.parse(p.read_text(encoding="utf-8")).body
               if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    for key, script in scripts.items():
        tree = ast.parse(script)
        defined = {n.id for node in tree.body if isinstance(node, (ast.Assign, ast.AugAssign))
                   for n in ast.walk(node) if isinstance(n, ast.Name)}
        defined |= {node.name for node in ast.walk(tree)
                    if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
        defined |= {(a.asname or a.name).split(".")[0] for node in ast.walk(tree)
                    if isinstance(node, (ast.Import, ast.ImportFrom)) for a in node.names}
        facts = next((ast.literal_eval(l.removeprefix("facts = "))
                      for l in script.splitlines() if l.startswith("facts = ")), {})
        top = symtable.symtable(script, "script", "exec")
        for table in top.get_children():
            if table.get_name() not in runtime:
                continue  # the model's own code
            for name in _globals_read(table) - defined - set(dir(builtins)) - {"__class__"}:
                guard = _GUARDED.get((table.get_name(), name), ())
                assert any(fact not in facts for fact in guard), (
                    f"{key}: {table.get_name()} reads {name}, which the script never defines")


# What a definition of the runtime reads, and under which facts, as the build records it: a
# script carries a definition only where its facts lead to one that reads it, so a read
# recorded under a fact it does not need is a NameError in a script. (id, the body of `f`
# beside `def g(): pass`, the reads recorded)
READS = [
    ("a read", "    return g()", ["g"]),
    ("under a fact", "    if 'a' in p.facts:\n        g()", ["g:a"]),
    ("in the else of a fact", "    if 'a' in p.facts:\n        pass\n    else:\n        g()",
     ["g"]),
    ("in the test of an if", "    if g() and 'a' in p.facts:\n        pass", ["g"]),
    ("under a fact's get", "    return g() if p.facts.get('a') else 0", ["g:a"]),
    ("after a fact in an and", "    return 'a' in facts and g()", ["g:a"]),
    ("before a fact in an and", "    return g() and 'a' in facts", ["g"]),
    ("under two facts", "    if 'a' in p.facts:\n        if p.facts.get('b'):\n            g()",
     ["g:a,b"]),
    ("under a fact and without", "    if 'a' in p.facts:\n        g()\n    g()", ["g"]),
    ("under no fact: not in", "    if 'a' not in p.facts:\n        g()", ["g"]),
    ("under no fact: another mapping", "    if 'a' in p.other:\n        g()", ["g"]),
    ("a local of that name", "    g = 1\n    return g", []),
    ("in a nested function", "    def h():\n        return g()\n    return h", ["g"]),
]


@pytest.mark.parametrize("case", READS, ids=[c[0] for c in READS])
def test_the_build_records_each_read_with_the_facts_it_needs(tmp_path, case):
    import importlib.util

    tool = ROOT / "tools" / "embed_runtime.py"
    if not tool.exists():
        pytest.skip("no source tree beside the tests")
    spec = importlib.util.spec_from_file_location("embed_runtime", tool)
    embed = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(embed)
    _id, body, want = case
    path = tmp_path / "m.py"
    path.write_text(f"def g():\n    pass\n\n\ndef f(p, facts=None):\n{body}\n", encoding="utf-8")
    nodes = {name: node for name, _lines, node in embed.definitions(path)}
    assert embed.reads(path, nodes["f"], set(nodes)) == want


def test_no_script_imports_pemrix(scripts):
    for key, script in scripts.items():
        for node in ast.walk(ast.parse(script)):
            names = ([a.name for a in node.names] if isinstance(node, ast.Import)
                     else [node.module or ""] if isinstance(node, ast.ImportFrom) else [])
            assert not [n for n in names if n.split(".")[0] == "pemrix"], key


# Runs a script in a fresh interpreter (-I: no user site, no script folder on the path) in
# which an import of pemrix fails, and prints what it answers.
_ISOLATED = """
import sys
sys.modules['pemrix'] = None
namespace = {}
exec(compile(open(sys.argv[1]).read(), 'script', 'exec'), namespace)
out = namespace['results_container']
print('RESULT', list(out.values())[0]['status'])
"""


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_a_script_runs_where_pemrix_cannot_be_imported(tmp_path, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model = (ROOT / "examples" / "knapsack.mod").read_text(encoding="utf-8")
    data = (ROOT / "examples" / "knapsack.dat").read_text(encoding="utf-8")
    _ast, script, _data = OPLCompiler().compile_model(model, data, solver=solver)
    path = tmp_path / "script.py"
    path.write_text(script, encoding="utf-8")
    done = subprocess.run([sys.executable, "-I", "-c", _ISOLATED, str(path)], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "RESULT OPTIMAL", done.stdout


def test_ruff_passes_on_the_runtime():
    ruff = shutil.which("ruff") or str(Path(sys.executable).parent / "ruff")
    if not Path(ruff).exists():
        pytest.skip("ruff is not installed (the test extra pins it)")
    config = ROOT / "pyproject.toml"
    if not config.exists():
        pytest.skip("no source tree beside the tests")
    files = [str(p) for p in sorted(PROOF.glob("*.py"))]
    done = subprocess.run([ruff, "check", "--config", str(config), *files],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
