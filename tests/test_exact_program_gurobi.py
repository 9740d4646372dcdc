"""The exact program in the gurobipy script, where a strict gap lies beside a side at which
doubles lie further apart than it (x > 1e12 keeps its 1e-5 in no double).

Gurobi's rows have lost such a gap, so its answer decides nothing; the compiler hands the
gurobipy script the sparse back end's rows of the same model and data (pemrix._exact_program),
and the script runs the HiGHS script's exact program over them. Each model goes through both
back ends, which must give the same answer: the one worked out by hand, or "not proven" with
the same text where the exact optimum is a point no double reaches. The exact program brings
the gurobipy script no import of scipy or pemrix.
"""

import math
import re
import subprocess
import sys

import numpy as np
import pytest

from pemrix import solve
from pemrix._exact_program import _literal, _rows
from pemrix.pemrix_core import OPLCompiler

NOT_PROVEN = "The answer is not proven: a strict comparison keeps a gap of "

# (id, model, answer): ("OPTIMAL", optimum), ("INFEASIBLE",), ("UNBOUNDED",) or
# ("not proven", a text the message holds).
CASES = [
    # b = 1 needs x past 1e12, which x = 5e12 is: 5e12 + 1
    ("optimum_beside_1e12", "dvar float x in 0..1e13;\ndvar boolean b;\nmaximize x + b;\n"
     "subject to {\n  x <= 5e12;\n  (b == 1) => !(x <= 1e12);\n}\n",
     ("OPTIMAL", 5000000000001.0)),
    # b = 1 needs x past 1e12, which x <= 1e12 forbids
    ("implication_infeasible_beside_1e12", "dvar float x in 0..2e12;\ndvar boolean b;\n"
     "maximize x;\nsubject to {\n  x <= 1e12;\n  (b == 1) => !(x <= 1e12);\n  b == 1;\n}\n",
     ("INFEASIBLE",)),
    ("infeasible_beside_1e13", "dvar float x;\nminimize x;\nsubject to {\n  x <= 1e13;\n"
     "  !(x <= 1e13);\n}\n", ("INFEASIBLE",)),
    ("unbounded_beside_1e14", "dvar float x;\ndvar float y in 0..2e14;\nmaximize x;\n"
     "subject to {\n  x >= y;\n  !(y <= 1e14);\n}\n", ("UNBOUNDED",)),
    # the least x is 1e15 + 1e-5, a point no double reaches
    ("optimum_no_double_reaches_beside_1e15", "dvar float x in 0..2e15;\nminimize x;\n"
     "subject to {\n  !(x <= 1e15);\n}\n",
     ("not proven", NOT_PROVEN + "1e-05 beside the side 1000000000000000.0")),
]


def _answer(result):
    if result["status"] == "ERROR":
        return ("not proven", result["message"])
    if result["status"] == "OPTIMAL":
        return ("OPTIMAL", result["objective_value"])
    return (result["status"],)


@pytest.mark.parametrize("model,want", [pytest.param(m, a, id=i) for i, m, a in CASES])
def test_both_back_ends_answer_far_strict_gaps_alike(tmp_path, model, want):
    pytest.importorskip("gurobipy")
    path = tmp_path / "m.mod"
    path.write_text(model)
    got = {solver: _answer(solve(str(path), solver=solver)) for solver in ("scipy", "gurobi")}
    for solver, answer in got.items():
        assert answer[0] == want[0], (solver, answer)
        if want[0] == "OPTIMAL":
            assert answer[1] == want[1], (solver, answer)
        if want[0] == "not proven":
            assert want[1] in answer[1], (solver, answer)
    assert got["scipy"] == got["gurobi"]


# The point goes back to the gurobipy script's own variables by position, whatever their
# names: each case bounds every element by its own value (the first 5e12, past the far gap of
# b's implication; the others 3, 4, ...), so the optimum is one point and each name must carry
# its own value. (sets, the index texts of the elements, gurobipy's names of them)
INDEX_CASES = [
    ("texts_with_commas_and_brackets", '{string} S = {"a,b", "c]", "d[1]"};\n',
     "S", ['"a,b"', '"c]"', '"d[1]"'], ["x[a,b]", "x[c]]", "x[d[1]]"]),
    ("tuples", 'tuple P {string a; int b;}\n{P} S = {<"q", 2>, <"a", 1>};\n',
     "S", ['<"q", 2>', '<"a", 1>'], ["x[q,2]", "x[a,1]"]),
    ("two_positions_in_set_order", "{int} K = {5, 3};\n", "K][1..2",
     ["5][1", "5][2", "3][1", "3][2"], ["x[5,1]", "x[5,2]", "x[3,1]", "x[3,2]"]),
]


@pytest.mark.parametrize("sets,domain,elements,names",
                         [pytest.param(*c[1:], id=c[0]) for c in INDEX_CASES])
def test_the_exact_point_reaches_each_variable_by_its_own_name(tmp_path, sets, domain,
                                                                elements, names):
    pytest.importorskip("gurobipy")
    values = [5e12] + [float(k + 3) for k in range(len(elements) - 1)]
    rows = "".join(f"  x[{e}] <= {v!r};\n" for e, v in zip(elements, values))
    objective = " + ".join(f"x[{e}]" for e in elements)
    model = (sets + f"dvar float x[{domain}] in 0..1e13;\ndvar boolean b;\n"
             f"dvar float z in 0..7;\nmaximize {objective} + b + z;\nsubject to {{\n" + rows
             + f"  (b == 1) => !(x[{elements[0]}] <= 1e12);\n}}\n")
    code = OPLCompiler().compile_model(model, None, solver="gurobi")[1]
    assert "def _exact_checked" in code
    path = tmp_path / "m.mod"
    path.write_text(model)
    optimum = sum(values) + 1 + 7
    for solver in ("scipy", "gurobi"):
        result = solve(str(path), solver=solver)
        assert (result["status"], result["objective_value"]) == ("OPTIMAL", optimum), solver
    want = dict(zip(names, values), b=1.0, z=7.0)
    assert result["solution"] == want


# A flagged model whose own variables alone fill more than the exact program's tableau: the
# sparse back end's lowering could hand over nothing, so it is not made, and the answer is
# the rule's text as it was.
MANY_COLUMNS = ("range I = 1..150;\ndvar float x[I] in 0..1e13;\ndvar boolean b;\n"
                "maximize sum(i in I) x[i] + b;\nsubject to {\n"
                "  forall(i in I) x[i] <= 5e12;\n  (b == 1) => !(x[1] <= 1e12);\n}\n")


def test_a_model_past_the_tableau_is_not_lowered_again(tmp_path, monkeypatch):
    pytest.importorskip("gurobipy")
    import pemrix._exact_program
    from pemrix._back_ends import GUROBI, SCIPY

    # lowered anyway, the sparse back end's program would not fit: nothing is lost
    _, written, _, generator_of = OPLCompiler()._lowered(MANY_COLUMNS, None, GUROBI)
    written.generate_code()
    assert written._exact_reason.startswith("The answer is not proven: ")
    assert pemrix._exact_program.exact_program(
        generator_of(SCIPY.generator()), written._model_var_count, written._exact_reason,
        written._exact_cells) is None

    calls = []
    real = pemrix._exact_program.exact_program
    monkeypatch.setattr(pemrix._exact_program, "exact_program",
                        lambda *args: calls.append(args) or real(*args))
    path = tmp_path / "m.mod"
    path.write_text(MANY_COLUMNS)
    result = solve(str(path), solver="gurobi")
    assert calls == []
    assert (result["status"], result["message"]) == ("ERROR", written._exact_reason)
    # the same model at 30 columns fits, is lowered again, and is answered exactly
    path.write_text(MANY_COLUMNS.replace("1..150", "1..30"))
    result = solve(str(path), solver="gurobi")
    assert len(calls) == 1
    assert (result["status"], result["objective_value"]) == ("OPTIMAL", 1.5e14 + 1)


# A big-M value at which doubles lie further apart than the gap it keeps (2e13, 0.0039 apart
# against 1e-6): Gurobi's rows round past the gap, and it answered the first of these
# INFEASIBLE. Each answer comes from the exact program handed over, as in the HiGHS script.
BIG_M_PAST_THE_GAP = (
    "dvar float v0 in -1e13..1e13;\ndvar boolean v1;\nmaximize 0.000000000001*v0 + 0*v1;\n"
    "subject to {\n  ((v1 - v0 <= -10000000000000) || (v1 < 0)) ||\n"
    "  ((0.001*v0 <= 2*v1 + 752822541) && (-v0 <= -8474335802135));\n  v1 >= -1;\n")
BIG_M_CASES = [
    # v0 = 1e13 meets the first comparison with v1 = 0, at no slack to spare
    ("optimum_at_the_big_m", BIG_M_PAST_THE_GAP + "}\n", ("OPTIMAL", 10.0)),
    # below 1e13 neither side of the disjunction holds
    ("infeasible_twin", BIG_M_PAST_THE_GAP + "  v0 <= 8000000000000;\n}\n", ("INFEASIBLE",)),
    # b = 1 keeps x at 5e12 (5 + 10), b = 0 lets it reach 1e13 (10)
    ("optimum_inside_the_range", "dvar float x in -1e13..1e13;\ndvar boolean b;\n"
     "maximize 0.000000000001*x + 10*b;\nsubject to {\n"
     "  ((x <= 5000000000000) && (b == 1)) || ((x >= 9000000000000) && (b == 0));\n}\n",
     ("OPTIMAL", 15.0)),
    # the sparse back end reads this as the bound v >= 55521218757 and sizes no M at all; its
    # rows still serve as the exact program of the gurobipy script's big-M of 1e11
    ("a_big_m_only_the_gurobipy_script_sizes", "dvar int v in 0..100000000000;\nmaximize -v;\n"
     "subject to {\n  !(v < 55521218757);\n}\n", ("OPTIMAL", -55521218757.0)),
]


@pytest.mark.parametrize("model,want", [pytest.param(m, a, id=i) for i, m, a in BIG_M_CASES])
def test_both_back_ends_answer_beside_a_big_m_past_the_gap_alike(tmp_path, model, want):
    pytest.importorskip("gurobipy")
    code = OPLCompiler().compile_model(model, None, solver="gurobi")[1]
    assert "def _exact_checked" in code
    path = tmp_path / "m.mod"
    path.write_text(model)
    got = {solver: _answer(solve(str(path), solver=solver)) for solver in ("scipy", "gurobi")}
    assert got == {"scipy": want, "gurobi": want}


def test_without_the_exact_program_a_big_m_past_the_gap_is_not_proven(monkeypatch):
    # where nothing is handed over (the sparse back end refuses the model, say), Gurobi's
    # answer is not taken: the script says why, in the rule's words of the HiGHS script
    pytest.importorskip("gurobipy")
    import pemrix._exact_program
    model = BIG_M_CASES[0][1]
    sparse = OPLCompiler().compile_model(model, None, solver="scipy")[1]
    reason = re.search(r"'reason': \"([^\"]*)\"", sparse).group(1)
    monkeypatch.setattr(pemrix._exact_program, "exact_program", lambda *args: None)
    code = OPLCompiler().compile_model(model, None, solver="gurobi")[1]
    assert "def _exact_checked" not in code
    scope = {"results_container": {}}
    exec(compile(code, "script.py", "exec"), scope)
    result = scope["results_container"]["gurobi_output"]
    assert (result["status"], result["message"]) == ("ERROR", reason)
    assert reason.startswith("The answer is not proven: a big-M value of 20000000000001.0 ")


# v0 runs to infinity: unbounded, which the HiGHS script's exact program answers beside its
# stand-in for v3, and so does the gurobipy script with the same program and the same check
RAY_BESIDE_A_STAND_IN = (
    "dvar float+ v0;\ndvar float v1 in -1e13..1e13;\ndvar boolean v2;\ndvar float v3;\n"
    "minimize -v0 + 0.00000000001*v1 - v2 - 0.000000000001*v3;\nsubject to {\n"
    "  (0.001*v2 <= 0) => ((2*v2 != -2) || (-v3 >= 1000000000000));\n"
    "  0.001*v0 >= 1000000000;\n  0.001*v1 <= 10000000000;\n}\n")


def test_an_exact_ray_beside_a_stand_in_is_answered_alike(tmp_path):
    pytest.importorskip("gurobipy")
    path = tmp_path / "m.mod"
    path.write_text(RAY_BESIDE_A_STAND_IN)
    got = {solver: _answer(solve(str(path), solver=solver)) for solver in ("scipy", "gurobi")}
    assert got == {"scipy": ("UNBOUNDED",), "gurobi": ("UNBOUNDED",)}


def test_the_gurobipy_script_runs_its_exact_program_without_pemrix(tmp_path):
    pytest.importorskip("gurobipy")
    code = OPLCompiler().compile_model(CASES[0][1], None, solver="gurobi")[1]
    assert "def _exact_checked" in code
    # the exact program brings no import of either: the only one of scipy is the point
    # check's, which every gurobipy script with logical constraints carries (as gurobipy's
    # getA needs scipy itself)
    imports = re.findall(r"^\s*(?:import|from)\s+(?:scipy|pemrix)\b.*$", code, re.M)
    assert imports == ["        from scipy.sparse import csr_matrix"]
    script = tmp_path / "s.py"
    script.write_text(
        "import sys\n"
        "sys.modules['pemrix'] = None\n"
        "results_container = {}\n"
        + code
        + "\nr = results_container['gurobi_output']\n"
        "print('ANSWER', r['status'], repr(r['objective_value']), sorted(r['solution'].items()))\n")
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                         timeout=120, cwd=tmp_path)
    assert out.returncode == 0, out.stderr[-2000:]
    assert "ANSWER OPTIMAL 5000000000001.0 [('b', 1.0), ('x', 5000000000000.0)]" in out.stdout


def test_scripts_without_a_far_gap_carry_no_exact_program():
    # a big-M value of 2e9, where doubles lie 2.4e-7 apart
    model = ("dvar float x in 0..2e9;\ndvar boolean b;\nmaximize b;\nsubject to {\n"
             "  x <= 1e9;\n  (b == 1) => !(x <= 1e9);\n}\n")
    code = OPLCompiler().compile_model(model, None, solver="gurobi")[1]
    assert "'program': " not in code and "def _exact_checked" not in code


@pytest.mark.parametrize("value", [
    float("inf"), -float("inf"), np.float64(1.5), np.int64(3), 1e-310, (1,), (), [None, True],
    {"a": [0.1, (2, "x'y")]}, np.float64(-0.0),
])
def test_the_handed_literal_reads_back_as_the_value(value):
    back = eval(_literal(value), {"float": float})
    assert repr(back) == repr(value.item() if isinstance(value, np.generic) else value)
    if isinstance(value, float) and math.isfinite(value):
        assert math.copysign(1.0, back) == math.copysign(1.0, value)


def test_rows_in_coordinates_become_csr_lists_with_repeats_summed():
    # row 0 holds column 1 twice (1 + 2), row 1 column 0, row 2 nothing
    assert _rows([0, 1, 0], [1, 0, 1], [1.0, 5.0, 2.0], 3) == ([0, 1, 2, 2], [1, 0], [3.0, 5.0])
    assert _rows([], [], [], 0) is None


# Answers the exact program decides alike on both back ends: the same order of its tries and
# the same deadlines (contract.first_try, added_deadline), a whole optimum past 2^53 shown as
# the integer it is, and the rule's refusal of a big-M value from 1e15 on given by both.
# (id, model, data, answer, the values of named variables) with answer as _answer gives it,
# "not proven" holding its text.
WHOLE_PAST_THE_DOUBLES = ("dvar int n;\nmaximize n;\nsubject to {\n"
                          "  n + 3 <= 10000000000000000;\n}\n")
ALIKE_CASES = [
    # 1e16 - 3 is no double (they lie 2 apart there): its nearest, 1e16 - 4, is a point short
    ("whole_optimum_past_2_53", WHOLE_PAST_THE_DOUBLES, None,
     ("OPTIMAL", 9999999999999997), {"n": 9999999999999997}),
    # -n - y + 7 is -1e16, a double, shown as every double is; n stays the integer it is
    ("a_double_optimum_of_such_a_point",
     "dvar int n;\ndvar float y in 0..10;\nminimize -n - y + 7;\n"
     "subject to {\n  n + 3 <= 10000000000000000;\n}\n", None,
     ("OPTIMAL", -1e16), {"n": 9999999999999997, "y": 10.0}),
    # the exact program from no point does not end in its first try, and ends at once from
    # the solver's point (HiGHS's, and Gurobi's of the same rows); the exact judge's optimum
    ("decided_from_the_solvers_point",
     "dvar float v0 in 0..1e14;\ndvar int v1 in 0..100000000000;\n"
     "dvar int v2 in 0..100000000000;\ndvar int v3 in 0..1000000;\nfloat K1 = ...;\n"
     "minimize 0.000000000001*v0 + 0*v1 - v2 - v3;\nsubject to {\n"
     "  -v3 + v0 - v1 <= 100000000000;\n"
     "  ((2*v0 == 200000000000000) || (2*v1 - v2 >= -91496526218)) || (v1 > K1);\n}\n",
     "K1 = 30376092076;\n", ("OPTIMAL", -100001000000.0), {}),
    # a strict gap beside 1.2e15 (line 8) that the gurobipy script flags, and a big-M value of
    # 1e15 + 0.5 (line 9) that the sparse back end refuses: both give that refusal
    ("the_refusal_of_a_big_m_from_1e15_on",
     "dvar float v0 in 0..1e15;\ndvar boolean v1;\ndvar float v2 in 0..1e12;\n"
     "dvar float v3 in 0..1e15;\nfloat K1 = ...;\n"
     "maximize 0.001*v0 + 0.000000000001*v1 - 0.000000001*v2 - v3;\nsubject to {\n"
     "  0.001*v0 + 0.5*v1 >= -v3 + 872861549782408;\n"
     "  (v1 + v3 + v0 != 1223810758265330) || !(-2*v1 - 2*v2 >= -v3 + 2);\n"
     "  (-v3 - 2*v2 + 2*v1 >= 1000000000000000) || (!(-2*v3 + 0.001*v0 + 3*v1 >= 3) || "
     "(v1 - v0 != -386904571007225));\n"
     "  (v1 < 1) || ((v1 > 0) => (0.001*v0 - v2 <= -0.5*v3 + 500000000000000));\n"
     "  2*v0 + 2*v3 <= K1;\n}\n", "K1 = 2925298970338928;\n",
     ("refused", 9, "A logical constraint needs the big-M value 1000000000000000.5, "), {}),
]


@pytest.mark.parametrize("model,data,want,values",
                         [pytest.param(*c[1:], id=c[0]) for c in ALIKE_CASES])
def test_the_exact_program_answers_alike_on_both_back_ends(tmp_path, model, data, want, values):
    pytest.importorskip("gurobipy")
    from pemrix.fault_notes import SemanticError

    path = tmp_path / "m.mod"
    path.write_text(model)
    args = [str(path)]
    if data is not None:
        (tmp_path / "m.dat").write_text(data)
        args.append(str(tmp_path / "m.dat"))
    for solver in ("scipy", "gurobi"):
        if want[0] == "refused":
            with pytest.raises(SemanticError) as caught:
                solve(*args, solver=solver)
            assert (caught.value.lineno, caught.value.message[:len(want[2])]) == want[1:]
            continue
        result = solve(*args, solver=solver)
        assert _answer(result) == want, solver
        assert isinstance(result["objective_value"], type(want[1])), solver
        for name, value in values.items():
            got = result["solution"][name]
            assert got == value and isinstance(got, type(value)), (solver, name, got)


# Seed 1200159 of the doubles family: its exact program proves the optimum 100 in about 8 s,
# near the HiGHS script's time limit for its rows (10 s), which ends that script's exact
# program too. The gurobipy script ran its own past that limit and answered, where the HiGHS
# script under load gave the rule's "not proven". Both keep the one deadline: with the limit's
# floor a tenth of a second, both scripts give the rule's text, and the same text.
SLOW_EXACT_PROGRAM = (
    "dvar float+ v0;\ndvar float v1 in 0..1e14;\ndvar float v2;\n"
    "float K1 = ...;\nfloat K2 = ...;\nfloat K3 = ...;\nfloat K4 = ...;\n"
    "maximize -0.0000000001*v0 + 0.000000000001*v1 + 0*v2;\nsubject to {\n"
    "  ((-2*v1 == 152387749339910) => (-v0 - 2*v1 - 2*v2 != -27982012029336)) => "
    "((-v0 + 0.001*v2 - v1 != -71944615652432) || !(0.001*v1 + 2*v0 >= 40751818578));\n"
    "  ((v1 + v2 <= -68071968830347) || (v2 + 2*v1 != K1)) || (-v2 + 0.001*v1 != 100000000000);\n"
    "  (!(3*v2 + 0.001*v0 >= -1411840405931) && !(2*v0 + 2*v2 + v1 >= K2)) || "
    "((0.5*v2 - v1 - v0 >= K3) => !(v1 >= 2*v2 + K4));\n}\n")
SLOW_EXACT_DATA = ("K1 = -52678310528250;\nK2 = 101752373734248;\nK3 = 94688502735820;\n"
                   "K4 = 57182328171354;\n")


def test_both_back_ends_end_the_exact_program_by_one_deadline():
    pytest.importorskip("gurobipy")
    from tests.end_to_end_support import compile_script, run_script
    from tests.script_support import execute

    floor = "'limit_floor': 10.0,"
    codes = {solver: compile_script(SLOW_EXACT_PROGRAM, SLOW_EXACT_DATA, solver)
             for solver in ("scipy", "gurobi")}
    assert all(code.count(floor) == 1 for code in codes.values())
    codes = {solver: code.replace(floor, "'limit_floor': 0.1,") for solver, code in codes.items()}
    got = {"scipy": run_script(codes["scipy"]),
           "gurobi": execute(codes["gurobi"])["results_container"]["gurobi_output"]}
    for solver, result in got.items():
        assert result["status"] == "ERROR", (solver, result)
        assert result["message"].startswith(
            NOT_PROVEN + "2e-05 beside the side 152387749339910.0"), (solver, result)
    assert got["scipy"]["message"] == got["gurobi"]["message"]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_the_command_prints_a_whole_optimum_past_2_53_as_it_is(tmp_path, solver):
    # the result's JSON, as `pemrix solve` prints it: the integer, not its nearest double
    pytest.importorskip("gurobipy")
    from tests.test_command_forms import environment

    path = tmp_path / "m.mod"
    path.write_text(WHOLE_PAST_THE_DOUBLES)
    done = subprocess.run([sys.executable, "-m", "pemrix", "solve", str(path), "--solver", solver],
                          capture_output=True, text=True, env=environment(), cwd=tmp_path,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert '"objective_value": 9999999999999997,' in done.stdout
    assert '"n": 9999999999999997\n' in done.stdout


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_the_script_prints_the_values_its_result_carries(tmp_path, solver):
    # the printed lines showed the nearest double, 9999999999999996.0, in the SciPy script
    # while its result carried the integer
    pytest.importorskip("gurobipy")
    from tests.end_to_end_support import compile_script
    from tests.test_command_forms import environment

    path = tmp_path / "m.py"
    path.write_text(compile_script(WHOLE_PAST_THE_DOUBLES, None, solver))
    done = subprocess.run([sys.executable, str(path)], capture_output=True, text=True,
                          env=environment(), cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-2:] == ["n: 9999999999999997", "Objective value: 9999999999999997"], lines


def test_the_tool_server_keeps_a_whole_optimum_past_2_53_as_it_is():
    # the structured content is validated against the result's shape, which read the integer
    # as a float and gave back its nearest double
    import asyncio

    import pemrix.pemrix_mcp as srv

    got = asyncio.run(srv.mcp.call_tool("solve_strings_tool",
                                        {"model_text": WHOLE_PAST_THE_DOUBLES}))
    structured = got.structured_content
    assert (structured["objective_value"], structured["solution"]) == (
        9999999999999997, {"n": 9999999999999997})
    assert isinstance(structured["objective_value"], int)
