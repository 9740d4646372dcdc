"""gurobipy scripts solved: the data section and the declarations of real models, with the
objective and the rows written by hand, reach the optimum the sparse back end reaches on the
same files; the status branches; hostile names; the command line prints only the JSON."""

import json
from pathlib import Path

import pytest

import pemrix
from pemrix._back_ends import GUROBI
from pemrix._script_runner import run_script
from tests.end_to_end_support import run_program
from tests.script_support import (PlainRows, compile_with, execute, hand_written, name, num,
                                  result_of, set_dim, tree)


ROOT = Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"

TRANSPORT = hand_written(
    ["model.setObjective(gp.quicksum(Cost[p, m] * Ship[p, m] for p in Plants for m in Markets),"
     " GRB.MINIMIZE)"],
    ["for p in Plants:",
     "    model.addConstr(gp.quicksum(Ship[p, m] for m in Markets) <= Supply[p])",
     "for m in Markets:",
     "    model.addConstr(gp.quicksum(Ship[p, m] for p in Plants) >= Demand[m])",
     "for p in Plants:",
     "    for m in Markets:",
     "        if Allowed[p, m] == 0:",
     "            model.addConstr(Ship[p, m] == 0)"])

DIET = hand_written(
    ["model.setObjective(gp.quicksum(Cost[f] * Servings[f] for f in Foods), GRB.MINIMIZE)"],
    ["for n in Nutrients:",
     "    model.addConstr(gp.quicksum(Amount[f, n] * Servings[f] for f in Foods) >= MinIntake[n])",
     "for f in Foods:",
     "    model.addConstr(Servings[f] <= MaxServings[f])"])

PRODUCTION_MODEL = """
{string} Products = ...;
int T = ...;
range Periods = 1..T;
float Demand[Products][Periods] = ...;
float Capacity[Periods] = ...;
float UnitCost[Products] = ...;
float Holding = ...;
dvar float+ Make[Products][Periods];
dvar float+ Stock[Products][0..T];
minimize sum(p in Products, t in Periods) (UnitCost[p] * Make[p][t] + Holding * Stock[p][t]);
subject to {
  forall(p in Products) Stock[p][0] == 0;
  forall(p in Products, t in Periods) Stock[p][t-1] + Make[p][t] - Demand[p][t] == Stock[p][t];
  forall(t in Periods) sum(p in Products) Make[p][t] <= Capacity[t];
}
"""
PRODUCTION_DATA = """
Products = {"Bolt", "Nut"};
T = 3;
Demand = [[10, 20, 30], [15, 15, 15]];
Capacity = [40, 40, 30];
UnitCost = [2, 3];
Holding = 1;
"""
PRODUCTION = hand_written(
    ["model.setObjective(gp.quicksum(UnitCost[p] * Make[p, t] + Holding * Stock[p, t]"
     " for p in Products for t in range(1, Periods + 1)), GRB.MINIMIZE)"],
    ["for p in Products:",
     "    model.addConstr(Stock[p, 0] == 0)",
     "    for t in range(1, Periods + 1):",
     "        model.addConstr(Stock[p, t - 1] + Make[p, t] - Demand[p, t] == Stock[p, t])",
     "for t in range(1, Periods + 1):",
     "    model.addConstr(gp.quicksum(Make[p, t] for p in Products) <= Capacity[t])"])

ARCS = hand_written(
    ["model.setObjective(gp.quicksum(a[2] * flow[a] for a in Arcs), GRB.MINIMIZE)"],
    ["for n in Nodes:",
     "    model.addConstr(gp.quicksum(flow[a] for a in Arcs if a[0] == n)"
     " - gp.quicksum(flow[a] for a in Arcs if a[1] == n)"
     " == (1 if n == 's' else 0) - (1 if n == 't' else 0))"])

CASES = [
    ("transport", TRANSPORT, EXAMPLES / "transport.mod", EXAMPLES / "transport.dat", 1730.0),
    ("diet", DIET, EXAMPLES / "diet.mod", EXAMPLES / "diet.dat", 6.1),
    ("production over products x periods", PRODUCTION, PRODUCTION_MODEL, PRODUCTION_DATA, None),
    ("shortest path over a tuple set", ARCS, ROOT / "tests/golden/tuple_arcs.mod",
     ROOT / "tests/golden/tuple_arcs.dat", 5.0),
]


def text_of(source):
    return source.read_text(encoding="utf-8") if isinstance(source, Path) else source


def sparse_optimum(model, data, tmp_path):
    paths = []
    for name, source in (("m.mod", model), ("d.dat", data)):
        path = tmp_path / name
        path.write_text(text_of(source), encoding="utf-8")
        paths.append(str(path))
    result = pemrix.solve(*paths, solver="scipy")
    assert result["status"] == "OPTIMAL"
    return result["objective_value"]


@pytest.mark.parametrize("generator, model, data, known", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_models_reach_the_sparse_back_ends_optimum(generator, model, data, known, tmp_path,
                                                    gurobipy):
    code = compile_with(generator, text_of(model), text_of(data))
    result = run_script(code, GUROBI)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(sparse_optimum(model, data, tmp_path),
                                                      rel=1e-9, abs=1e-9)
    if known is not None:
        assert result["objective_value"] == pytest.approx(known, rel=1e-9)
    assert set(result["stats"]) == {"MIPGap", "Runtime", "NodeCount", "IterCount"}


STATUSES = [
    # (model, constraint lines, status)
    ("dvar float+ x; minimize x; subject to { x <= -1; }", None, "INFEASIBLE"),
    # Presolve cannot tell infeasible from unbounded: a solve without the objective decides.
    ("dvar float x; dvar float y; maximize x - y; subject to { x + y >= 1; x + y <= 0; }", None,
     "INFEASIBLE"),
    ("dvar float x; dvar float+ y; maximize x; subject to { x - y == 0; }", None, "UNBOUNDED"),
    ("dvar float+ x; dvar int y; maximize x + y; subject to { 3*x + 7*y <= 10.5; x <= 2.3; }",
     ["model.Params.NodeLimit = 0", "model.Params.Presolve = 0", "model.Params.Cuts = 0",
      "model.Params.Heuristics = 0"], "OPTIMIZATION_STATUS_8"),
]


@pytest.mark.parametrize("model, extra, status", STATUSES, ids=[s[2] for s in STATUSES])
def test_status_branches(model, extra, status):
    generator = PlainRows
    if extra:
        base = PlainRows

        class generator(base):  # noqa: N801
            def _generate_constraints(self, constraints):
                super()._generate_constraints(constraints)
                for line in extra:
                    self._add_code_line(line)

    ns = execute(compile_with(generator, model))
    assert result_of(ns) == {"status": status}


def test_hostile_names_and_texts():
    # Names the script itself uses, a name beside a set's position map, a keyword of the
    # script's language, texts with quotes and the word true.
    model = """
    {string} S = ...;
    float results = 2;
    float stats = ...;
    float S_index = 3;
    int gp = 1;
    string v = ...;
    dvar float+ model;
    dvar float+ math;
    dvar float+ lambda;
    dvar float+ GRB;
    maximize results * model + stats * lambda + S_index * math + gp * GRB;
    subject to {
      model + lambda <= 4;
      math + GRB <= 1;
      model <= 3;
    }
    """
    data = 'S = {"it\'s", "say \\"true\\""}; stats = 1.5; v = "true";'
    ns = execute(compile_with(PlainRows, model, data))
    result = result_of(ns)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(2 * 3 + 1.5 * 1 + 3 * 1)
    assert result["solution"] == {"model": 3.0, "math": 1.0, "lambda": 1.0, "GRB": 0.0}
    assert ns["S"] == ["it's", 'say "true"'] and ns["_p_v"] == "true"
    assert ns["S_index"] == {"it's": 0, 'say "true"': 1} and ns["_p_S_5findex"] == 3


def test_command_line_prints_only_the_json(tmp_path, gurobipy):
    # gurobipy writes its banner and log on stdout: the command prints the JSON alone, and a
    # model fault only its message (line and hint) on stderr.
    model = tmp_path / "m.mod"
    model.write_text("dvar float+ x; maximize 2 * x; subject to { x <= 3; }", encoding="utf-8")
    proc = run_program(["solve", str(model), "--solver", "gurobi"], cwd=tmp_path)
    assert (proc.returncode, proc.stderr) == (0, "")
    result = json.loads(proc.stdout)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(6.0)
    assert result["solution"] == {"x": 3.0}

    model.write_text("dvar float+ x[1..3] in 0..1;\nmaximize sum(i in 1..3) x[i];\n"
                     "subject to { forall(i in 1..3) x[i + 1] <= 0.5; }", encoding="utf-8")
    proc = run_program(["solve", str(model), "--solver", "gurobi"], cwd=tmp_path)
    assert proc.returncode != 0 and proc.stdout == ""
    assert proc.stderr.strip().endswith(
        "Semantic Error (Line 3 of m.mod): Index [4] for 'x' is out of declared domain "
        "(4 not in [1..3]) Hint: index a variable only with elements of the sets and ranges "
        "it is declared over (a filter such as i < n keeps an index inside)."), proc.stderr


def test_names_no_data_file_could_spell():
    # Names of a hand-built tree with quotes, blanks and a backslash: renamed in the code,
    # kept whole in the solver's names.
    ast = tree({"type": "typed_set", "name": "it's", "value": ["a'b", "c\\d"]},
               {"type": "dvar", "name": "x y", "var_type": "float+"},
               {"type": "dvar_indexed", "name": "f'", "var_type": "float+",
                "dimensions": [set_dim("it's")]},
               objective={"type": "maximize", "expression": name("x y")},
               constraints=[{"type": "constraint", "op": "<=", "left": name("x y"),
                             "right": num(2)}])
    extra = hand_written(["model.setObjective(" + "_p_x_20y + gp.quicksum(_p_f_27.values())"
                          ", GRB.MAXIMIZE)"],
                         ["model.addConstr(_p_x_20y <= 2)",
                          "model.addConstrs(_p_f_27[s] <= 1 for s in _p_it_27s)"])
    ns = execute(extra(ast).generate_code())
    assert result_of(ns)["solution"] == {"x y": 2.0, "f'[a'b]": 1.0, "f'[c\\d]": 1.0}
