"""The grammar page that people and language models write models from tells the truth:
every model on it compiles and solves, its data blocks fit their models, and the words and
limits it states are the compiler's own."""

import re
from importlib.resources import files

import pytest

from tests.end_to_end_support import compile_script, run_script

from pemrix import opl_parser as opl

PAGE = (files("pemrix") / "grammars" / "Pemrix grammar.md").read_text(encoding="utf-8")
BLOCKS = re.findall(r"^```(\w*)\n(.*?)^```$", PAGE, flags=re.M | re.S)


def models_with_data():
    """Each opl block with the dat block that follows it (or None)."""
    out = []
    for k, (lang, text) in enumerate(BLOCKS):
        if lang == "opl":
            data = BLOCKS[k + 1][1] if k + 1 < len(BLOCKS) and BLOCKS[k + 1][0] == "dat" else None
            out.append((text, data))
    return out


def test_every_code_block_is_a_model_or_the_data_of_the_model_before_it():
    assert len(BLOCKS) >= 10
    for k, (lang, _text) in enumerate(BLOCKS):
        assert lang in ("opl", "dat"), f"block {k} has no opl/dat tag"
        if lang == "dat":
            assert k > 0 and BLOCKS[k - 1][0] == "opl", f"data block {k} follows no model"


@pytest.mark.parametrize("model, data", models_with_data(),
                         ids=[f"block-{k}" for k in range(len(models_with_data()))])
def test_every_model_on_the_page_compiles_and_solves(model, data):
    result = run_script(compile_script(model, data))
    assert result["status"] == "OPTIMAL", (model, result)


def test_the_reserved_words_on_the_page_are_the_parsers():
    listed = PAGE.split("Reserved words cannot be declared as names", 1)[1]
    words = re.search(r"`([^`]+)`", listed.replace("\n  ", " ")).group(1).split()
    assert words == list(opl.RESERVED_WORDS)


@pytest.mark.parametrize("stated", [
    "nest at most\n  500 levels deep", "at most 1000 operators deep",
    "`/` is always real division", "Strict comparisons `<` and `>` need integer sides",
    "both back ends refuse one wherever it must hold as\nwritten",
    "Positional data follows the order of the index set", "A key left out is an error",
    '`x_1` beside `x[1]`', "`flow[('a', 'b', 10)]`", "`Flow_k1_('A', 'C', 4, 20)`",
    "This list is a selection",
])
def test_the_page_states_what_holds(stated):
    assert stated in PAGE


# ---- the result dictionary as the page documents it for each back end ----------------------

def solve_on(model, solver):
    from tests.script_support import execute

    code = compile_script(model, None, solver)
    return run_script(code) if solver == "scipy" else \
        execute(code)["results_container"]["gurobi_output"]


NAMES_MODEL = """
{string} Sites = {"Rome"};
tuple Arc { string from; string to; int cost; }
{Arc} Arcs = {<"a", "b", 10>};
dvar int x[1..2][1..2] in 0..1; dvar boolean open[Sites]; dvar float flow[Arcs] in 0..1;
dvar float z in 0..5;
{string} K = {"k1"};
tuple Route { string a; string b; int c; int d; }
{Route} Routes = {<"A", "C", 4, 20>};
dvar float Flow[K][Routes] in 0..1;
maximize sum(i in 1..2, j in 1..2) x[i][j] + sum(s in Sites) open[s] + sum(a in Arcs) flow[a] - z
  + sum(k in K, r in Routes) Flow[k][r];
subject to { x[1][1] == 1 => z >= 1 || open["Rome"] == 0; }
"""

# (solver, stats keys, keys of a non-optimal result, column names the page gives as examples)
BACK_ENDS = [
    ("scipy", ["status", "message", "nit", "crossover_nit", "time", "mip_gap"],
     ["status", "message", "objective_value"],
     ["x_1_2", "open_Rome", "flow[('a', 'b', 10)]", "Flow_k1_('A', 'C', 4, 20)"]),
    ("gurobi", ["MIPGap", "Runtime", "NodeCount", "IterCount"], ["status"],
     ["x[1,2]", "open[Rome]", "flow[a,b,10]", "Flow[k1,('A', 'C', 4, 20)]"]),
]


@pytest.mark.parametrize("solver, stats, failed, names", BACK_ENDS, ids=[b[0] for b in BACK_ENDS])
def test_the_result_dictionary_is_the_one_the_page_documents(solver, stats, failed, names):
    pytest.importorskip("gurobipy")
    result = solve_on(NAMES_MODEL, solver)
    assert result["status"] == "OPTIMAL" and list(result["stats"]) == stats, result
    for name in names:
        assert name in result["solution"] and f"`{name}`" in PAGE, name
    # only the SciPy script lists the auxiliary columns of the logical constraints
    model_columns = 4 + 1 + 1 + 1 + 1
    assert (len(result["solution"]) > model_columns) == (solver == "scipy"), result["solution"]
    # a model without an objective reports 0.0, as the page says
    feasible = solve_on("dvar int x in 0..5; subject to { x >= 2; }", solver)
    assert feasible["status"] == "OPTIMAL" and feasible["objective_value"] == 0.0, feasible
    assert "with `objective_value` 0.0 on both\n  back ends" in PAGE
    # a result that is not optimal has the keys the page lists
    infeasible = solve_on("dvar int x in 0..3; maximize x; subject to { x >= 10; }", solver)
    assert infeasible["status"] == "INFEASIBLE" and list(infeasible) == failed, infeasible


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("condition, gap", [("x != 0", 1e-5), ("!(10*x <= 0)", 1e-5),
                                            ("!(0.1*x <= 0)", 1e-4)])
def test_the_gap_the_page_states_for_both_back_ends(condition, gap, solver):
    pytest.importorskip("gurobipy")
    result = solve_on(f"dvar float x in 0..10; minimize x; subject to {{ {condition}; }}",
                      solver)
    assert result["objective_value"] == pytest.approx(gap, rel=1e-3), result
    assert ("So `minimize x` reports 1e-05 under\n  `x != 0` and under `!(10*x <= 0)` on both "
            "back ends, and 1e-04 under `!(0.1*x <= 0)`.") in PAGE


# ---- what the page says of both back ends --------------------------------------------------

@pytest.mark.parametrize("model, construct", [
    ("range I = 1..3; float c[I] = [1, 2, 3]; dvar float x in 0..9; maximize x;"
     " subject to { x <= max(i in I) c[i]; }", "max(i in I) c[i]"),
    ("range I = 1..3; dvar float x[I] in 0..9; minimize min(i in I) x[i];", "min(i in I) x[i]"),
])
def test_both_back_ends_refuse_the_aggregates(model, construct):
    pytest.importorskip("gurobipy")
    from pemrix.fault_notes import NotSupportedError

    for solver, name in (("scipy", "SciPy"), ("gurobi", "Gurobi")):
        with pytest.raises(NotSupportedError) as info:
            compile_script(model, None, solver)
        assert f"{construct} is not supported by the {name} code generator." in str(info.value)
    assert "`max(i in I) expr`, which both back ends\n  refuse" in PAGE


def test_a_boolean_counts_as_1_or_0_in_arithmetic_on_both_back_ends():
    pytest.importorskip("gurobipy")
    from pemrix.fault_notes import SemanticError

    model = "boolean b = true;\nfloat f = b + 2;\ndvar float x in 0..1;\nmaximize f * x;"
    for solver in ("scipy", "gurobi"):
        assert solve_on(model, solver)["objective_value"] == pytest.approx(3.0)
        with pytest.raises(SemanticError, match="Type mismatch in arithmetic: parameter 'f' of "
                                                "type float cannot hold True"):
            compile_script(model.replace("b + 2", "b"), None, solver)
    assert "`float f = b + 2;` is 3" in PAGE


# ---- the limits the page states, at their edges ---------------------------------------------

# (id, the model of a chain of n terms, the most terms it takes)
WRITTEN_OUT = [
    ("objective", lambda n: "maximize " + " + ".join(["y"] * n) + ";", 1001),
    ("parameter", lambda n: "int p = " + " + ".join(["1"] * n) + ";\nmaximize y;", 1001),
    ("side of a constraint",
     lambda n: "maximize y;\nsubject to { " + " + ".join(["y"] * n) + " <= 5000; }", 1000),
    ("decision expression",
     lambda n: "dexpr float e = " + " + ".join(["y"] * n) + ";\nmaximize e;", 1000),
    ("decision expression a constraint reads",
     lambda n: "dexpr float e = " + " + ".join(["y"] * n) + ";\nmaximize y;\n"
               "subject to { e <= 5000; }", 999),
    # an operator inside one of the first two terms takes one off; further along it does not
    ("subscripts", lambda n: "maximize " + " + ".join(["x[1]"] * n) + ";", 1000),
    ("a product first", lambda n: "maximize " + " + ".join(["2 * y"] + ["y"] * (n - 1)) + ";",
     1000),
    ("a product second",
     lambda n: "maximize " + " + ".join(["y", "2 * y"] + ["y"] * (n - 2)) + ";", 1000),
    ("a product last", lambda n: "maximize " + " + ".join(["y"] * (n - 1) + ["2 * y"]) + ";",
     1001),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("chain, most", [c[1:] for c in WRITTEN_OUT],
                         ids=[c[0] for c in WRITTEN_OUT])
def test_the_longest_written_out_sum_is_the_one_the_page_states(solver, chain, most):
    from pemrix.fault_notes import SemanticError

    head = "dvar float+ x[1..2] in 0..1;\ndvar float+ y in 0..1;\n"
    compile_script(head + chain(most), None, solver)
    with pytest.raises(SemanticError, match="Expression deeper than 1000 operators"):
        compile_script(head + chain(most + 1), None, solver)
    assert ("So a written-out sum of names or numbers has at most 1001 terms in the objective "
            "or a parameter, and at most 1000 on a side of a constraint or in a decision "
            "expression (999 in one that a constraint reads). Its first two terms lie deepest: "
            "an operator inside either takes one term off") in PAGE.replace("\n  ", " ")


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_a_row_coefficient_from_1e15_on_is_scaled_not_refused(solver):
    head = "dvar float+ x in 0..1;\n"
    for model, optimum in ((head + "maximize x;\nsubject to { 1e15 * x <= 1e15; }", 1.0),
                           (head + "maximize x;\nsubject to { 4e15 * x <= 1e15; }", 0.25),
                           (head + "maximize 1e15 * x;", 1e15),
                           ("dvar float+ x in 0..1e15;\nmaximize x;", 1e15)):
        assert solve_on(model, solver)["objective_value"] == pytest.approx(optimum), model
    assert ("A constraint row with a coefficient from 1e15 on is scaled by a power of two in "
            "the SciPy script") in PAGE.replace("\n  ", " ")


# Where the back ends agree and where they still part over numbers from 1e15 and 1e20 on, as
# the page says: (id, model, the SciPy back end's answer, the gurobipy back end's): an
# optimum, or the start of the refusal's text
BIG_NUMBERS_APART = [
    ("a weight of 1e15 in an implication",
     "dvar float x in 0..1;\ndvar boolean b;\nmaximize x + b;\n"
     "subject to { b == 1 => 1e15 * x <= 5e14; }", 1.5, 1.5),
    ("a weight of 2e15 negated", "dvar float x in 0..1;\nmaximize x;\n"
     "subject to { !(2e15 * x >= 1e15); }", 0.49999, 0.49999),
    ("a weight of 1e15 in ||", "dvar float x in 0..1;\ndvar float y in 0..1;\n"
     "maximize x + y;\nsubject to { 1e15 * x <= 5e14 || y <= 0.5; }", 1.5, 1.5),
    ("a weight of 1e30 in ||", "dvar float x in 0..1;\ndvar float y in 0..1;\n"
     "maximize x + y;\nsubject to { 1e30 * x <= 5e14 || y <= 0.5; }",
     "A constraint has the coefficient 1e+30", "A constraint has the coefficient 1e+30"),
    # the big-M value reaches 1e15 as well: the exact program decides it
    ("a weight and a big-M of 1e15 on", "dvar float x in 0..2;\ndvar boolean b;\n"
     "maximize x + b;\nsubject to { b == 1 => 1e15 * x <= 0; }", 2.0, 2.0),
    ("an objective weight of 1e20", "dvar float+ x in 0..1;\nmaximize 1e20 * x;",
     "Objective has the coefficient 1e+20, which HiGHS reads as infinite", 1e20),
    ("a side of 1e20", "dvar float+ x;\nminimize x;\nsubject to { x >= 1e20; }",
     "A constraint has the bound 1e+20, which HiGHS reads as infinite", 1e20),
]


@pytest.mark.parametrize("model, scipy, gurobi", [c[1:] for c in BIG_NUMBERS_APART],
                         ids=[c[0] for c in BIG_NUMBERS_APART])
def test_where_the_back_ends_part_over_big_numbers_is_the_one_the_page_states(model, scipy,
                                                                              gurobi):
    pytest.importorskip("gurobipy")
    from pemrix.fault_notes import SemanticError

    for solver, want in (("scipy", scipy), ("gurobi", gurobi)):
        if isinstance(want, str):
            with pytest.raises(SemanticError) as caught:
                compile_script(model, None, solver)
            assert caught.value.message.startswith(want), (solver, caught.value.message)
        else:
            result = solve_on(model, solver)
            assert result["status"] == "OPTIMAL", (solver, result)
            assert result["objective_value"] == pytest.approx(want, rel=1e-9), (solver, result)
    text = PAGE.replace("\n  ", " ")
    assert ("the SciPy script scales such a row and its side the same way before it sizes the "
            "row's big-M value, so `!(2e15 * x >= 1e15)` holds for x up to 0.49999 on both back "
            "ends") in text
    assert ("from 1e20 on is refused by the SciPy back end (\"... which HiGHS reads as infinite "
            "(from 1e+20 in absolute value on)\") and solved by the gurobipy back end") in text


@pytest.mark.parametrize("implication", [
    # one comparison implying another, plain, over a row of weight 2, as <=, in a forall
    "x >= 3 => y >= 1",
    "2 * x >= 6 => y >= 1",
    "-x <= -3 => y >= 1",
    "forall(i in 1..2) x >= n => y >= 1",
    # a boolean pinned to 1 by x >= a number, and compound forms
    "x >= 3 => b == 1",
    "x >= 3 && w >= 0 => y >= 1",
    "x >= 3 => y >= 1 && w <= 1",
    "(x >= 3 => y >= 1) || y >= 2",
])
def test_where_an_antecedent_fails_is_the_one_the_page_states(implication):
    pytest.importorskip("gurobipy")
    model = ("int n = 3;\ndvar float x in 0..10;\ndvar float w in 0..1;\ndvar boolean b;\n"
             "dvar int y in 0..1;\nmaximize x - 100 * b - 100 * y;\n"
             f"subject to {{ {implication}; }}")
    for solver in ("scipy", "gurobi"):
        got = solve_on(model, solver)["objective_value"]
        assert got == pytest.approx(3 - 1e-5, abs=1e-9), (solver, got)
    text = PAGE.replace("\n  ", " ")
    assert ("(`x <= 3 - 1e-5` for `x >= 3`) on both back ends, whatever its consequent: "
            "`maximize x - 100 * y` under `x >= 3 => y >= 1` reports 2.99999") in text
