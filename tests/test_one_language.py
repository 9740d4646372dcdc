"""One language on both back ends: every model that ships with pemrix, stands on the grammar
page or is solved by the end-to-end tests, and every construct that once compiled on one back end only, is compiled to a
SciPy script and to a gurobipy script, both are run, and both must reach the same status and
optimum. A refusal is allowed only where one back end leaves the construct out by design;
each is listed below by the model's name, with the reason and the start of its message, and
a listed model that compiles on both fails the test, so the list only ever shrinks.
"""

import inspect
import math
import re
from pathlib import Path

import pytest

from pemrix.fault_notes import NotSupportedError, SemanticError
from tests import test_end_to_end_models as e2e
from tests.end_to_end_support import compile_script, run_script
from tests.script_support import execute


ROOT = Path(__file__).resolve().parents[1]

# Models one back end refuses by design: {name: (back end, pattern of its message)}.
REFUSALS = {
    # The gurobipy script states a product of variables as Gurobi's quadratic constraint; the
    # sparse script holds linear rows only.
    "variable_products": ("scipy", r"Unsupported nonlinear term type: variable \* variable"),
}


def solve(model, data, solver):
    code = compile_script(model, data, solver)
    if solver == "scipy":
        return run_script(code)
    return execute(code)["results_container"]["gurobi_output"]


# The statuses that say the same thing: HiGHS and Gurobi both may answer only that a MIP is
# infeasible or unbounded.
EITHER = {"INF_OR_UNBD"}


def same_status(scipy_result, gurobi_result):
    a, b = scipy_result["status"], gurobi_result["status"]
    if a == b:
        return True
    undecided_a = a == "ERROR" and "unbounded or infeasible" in str(scipy_result.get("message"))
    if undecided_a or b in EITHER:
        return {a, b} <= {"INFEASIBLE", "UNBOUNDED", "ERROR", "INF_OR_UNBD"}
    return False


def check_both(name, model, data=None, want=None):
    """Compile and solve on both back ends; the same status and optimum (and `want`, a
    (status, optimum) pair, where the test knows the true one), or the same refusal."""
    results, refusals = {}, {}
    for solver in ("scipy", "gurobi"):
        try:
            results[solver] = solve(model, data, solver)
        except (NotImplementedError, SemanticError) as exc:
            # a refusal names the construct, never a node of the tree
            assert "'type'" not in str(exc) and "{" not in str(exc), str(exc)
            refusals[solver] = str(exc).replace("Gurobi", "SciPy")
    if len(refusals) == 2:
        # outside the language for both: one reason
        assert refusals["scipy"] == refusals["gurobi"], (name, refusals)
        assert name not in REFUSALS, f"{name} is refused by both back ends alike"
        return
    if refusals:
        [(solver, text)] = refusals.items()
        refusal = REFUSALS.get(name)
        assert refusal and refusal[0] == solver and re.search(refusal[1], text), (
            f"{name}: refused by the {solver} back end only: {text}")
        return
    assert name not in REFUSALS, f"{name} compiles now on both back ends"
    scipy_result, gurobi_result = results["scipy"], results["gurobi"]
    assert same_status(scipy_result, gurobi_result), (name, scipy_result, gurobi_result)
    if scipy_result["status"] == "OPTIMAL":
        assert math.isclose(scipy_result["objective_value"], gurobi_result["objective_value"],
                            rel_tol=1e-6, abs_tol=1e-6), (name, scipy_result, gurobi_result)
        # a zero optimum prints as 0.0 on both (Gurobi's maximisations gave -0.0)
        for result in (scipy_result, gurobi_result):
            assert math.copysign(1.0, result["objective_value"]) == 1.0 or \
                result["objective_value"] != 0, (name, result)
    if want is not None:
        status, optimum = want
        assert scipy_result["status"] == status, (name, scipy_result)
        if optimum is not None:
            assert math.isclose(scipy_result["objective_value"], optimum,
                                rel_tol=1e-7, abs_tol=1e-6), (name, scipy_result, optimum)


# ---- the examples that ship with pemrix, and the models of the test folder ----------------

def model_files():
    out = []
    for folder in ("examples", "tests/models"):
        for mod in sorted((ROOT / folder).glob("*.mod")):
            dat = mod.with_suffix(".dat")
            out.append(pytest.param(mod, dat if dat.exists() else None,
                                    id=f"{folder}/{mod.stem}"))
    return out


@pytest.mark.parametrize("mod, dat", model_files())
def test_model_files_solve_alike(mod, dat):
    data = dat.read_text(encoding="utf-8") if dat else None
    check_both(mod.stem, mod.read_text(encoding="utf-8"), data)


def test_models_on_the_grammar_page_solve_alike():
    from tests.test_grammar_page import models_with_data

    for k, (model, data) in enumerate(models_with_data()):
        check_both(f"grammar page block {k}", model, data)


# ---- every model of the end-to-end tests ----------------------------------------------------

def end_to_end_models():
    """(id, model, data) of each case of test_end_to_end_models.py: the oracle cases and the
    rows of every table that hands a test a `model` (with its `data` where it has one)."""
    out = [pytest.param(*case()[:2], id=case.__name__) for case in e2e.CASES]
    for name, fn in inspect.getmembers(e2e, inspect.isfunction):
        for mark in getattr(fn, "pytestmark", []):
            if mark.name != "parametrize":
                continue
            names = [n.strip() for n in mark.args[0].split(",")] if isinstance(
                mark.args[0], str) else list(mark.args[0])
            if "model" not in names:
                continue
            for k, row in enumerate(mark.args[1]):
                values = row.values if hasattr(row, "values") else row
                row = dict(zip(names, values))
                out.append(pytest.param(row["model"], row.get("data"), id=f"{name}[{k}]"))
    return out


@pytest.mark.parametrize("model, data", end_to_end_models())
def test_end_to_end_models_solve_alike(request, model, data):
    check_both(request.node.callspec.id, model, data)


# ---- constructs that once compiled on one back end only -----------------------------------

PAIRS = """tuple Pair { int a; int b; }
{Pair} P = {<1, 1>, <1, 2>, <2, 2>};
dvar int x[P] in 0..4;
maximize sum(q in P) x[q];
subject to { %s }"""

WORDS = """{string} S = {"b", "a", "c", "B"};
dvar int x[S] in 0..5;
maximize sum(s in S) x[s];
subject to { %s }"""

BOOLS = """dvar boolean a; dvar boolean b; dvar boolean c;
%s;
subject to { %s }"""

CONSTRUCTS = [
    # (name, model, optimum worked out by hand)
    # strings are ordered by their characters ("B" < "a" < "b" < "c")
    ("string order in a forall filter",
     WORDS % 'forall(i in S, j in S : i < j) x[i] + x[j] <= 3;', 5),
    ("string order against a literal", WORDS % 'forall(i in S : i > "a") x[i] <= 1;'
     ' sum(s in S : s <= "b") x[s] <= 4; forall(s in S : s >= "b" && s != "b") x[s] <= 0;', 4),
    # <1,2> and <2,2> at most 1, x[<1,1>] + x[<2,2>] <= 3
    ("tuple != in a forall filter and a sum filter",
     PAIRS % 'forall(q in P : q != <1, 1>) x[q] <= 1; sum(q in P : q != <1, 2>) x[q] <= 3;', 4),
    ("tuple == and != between loop variables",
     PAIRS % 'forall(p in P, q in P : p != q) x[p] + x[q] <= 5;'
     ' forall(p in P, q in P : p == q) x[p] + x[q] <= 6;', 7),
    ("tuple == as an implication's antecedent",
     PAIRS % 'forall(q in P) (q == <1, 2>) => x[q] == 0;', 8),
    ("tuple == and != as numbers", PAIRS % 'forall(q in P) x[q] <= 1 + 2 * (q == <1, 2>)'
     ' + (q != <2, 2>);', 7),
    ("tuple != times a variable in a sum",
     PAIRS % 'sum(q in P) (q != <1, 1>) * x[q] <= 2; forall(q in P : q.a == 1) x[q] <= 1;', 3),
    ("tuple == in a condition", PAIRS % 'forall(q in P) x[q] <= (q == <1, 2> ? 3 : 1);', 5),
    ("tuple == in a disjunction", PAIRS % 'forall(q in P) q == <1, 2> || x[q] <= 1;', 6),
    ("tuple order in a filter", PAIRS % 'forall(q in P : q < <1, 2>) x[q] <= 1;', 9),
    ("float record against an integer literal",
     """tuple F { float a; float b; }
     {F} P = {<1, 1>, <1, 2.5>, <2, 2>};
     dvar int x[P] in 0..4;
     maximize sum(q in P) x[q];
     subject to { forall(q in P : q != <1, 1>) x[q] <= 1; forall(q in P : q == <2, 2>) x[q] <= 0; }
     """, 5),
    # a => (b => c): a = 1, b = 0 gives -2
    ("chained implication", BOOLS % ("minimize b + c - 2 * a", "a == 1 => b == 1 => c == 1;"),
     -2),
    ("implication inside ||",
     BOOLS % ("maximize a + b - 2 * c", "(a == 1 => b == 0) || c == 1;"), 1),
    ("implication under !", BOOLS % ("minimize a - b + c", "!(a == 1 => b == 1);"), 1),
    ("implication as an antecedent",
     BOOLS % ("minimize a + b + c", "(a == 1 => b == 1) => c == 1;"), 1),
    ("implication inside && in a consequent",
     BOOLS % ("maximize a + b + c", "a == 1 => (b == 1 => c == 0) && (c == 1 => b == 0);"), 2),
    # y[i] <= x[max(i - 1, 1)], x[i] <= i: x[1] = 1 pays for y[1] and y[2]
    ("maxl in a subscript", """range I = 1..4;
     dvar int x[I] in 0..10; dvar int y[I] in 0..10;
     maximize sum(i in I) y[i] - sum(i in I) x[i];
     subject to { forall(i in I) y[i] <= x[maxl(i - 1, 1)]; forall(i in I) x[i] <= i; }""", 1),
    ("minl and arithmetic in a subscript", """range I = 1..4;
     dvar int x[I] in 0..10; dvar int y[I] in 0..10;
     maximize sum(i in I) y[i] - sum(i in I) x[i];
     subject to { forall(i in I) y[i] <= x[minl(i, 3) + 1 - 1]; forall(i in I) x[i] <= 5 - i; }
     """, 2),
    ("chained comparison counted", """range I = 1..5;
     dvar int x[I] in 0..5;
     minimize sum(i in I) x[i];
     subject to { sum(i in I) (1 <= x[i] <= 2) >= 3; }""", 3),
    ("logical expressions counted inside a forall", """range I = 1..4; range J = 1..3;
     dvar int x[I][J] in 0..5;
     maximize sum(i in I, j in J) x[i][j];
     subject to {
       forall(i in I) sum(j in J) (x[i][j] >= 2 && x[i][j] <= 3 || x[i][j] == 0) >= 1 + (i >= 3);
       forall(i in I) sum(j in J) !(x[i][j] <= 4) <= i - 1;
     }""", 45),
    # three of four implications hold: (3, 1) three times and (3, 0) once
    ("implications counted", """range I = 1..4;
     dvar int x[I] in 0..3; dvar int y[I] in 0..3;
     maximize sum(i in I) (x[i] - y[i]);
     subject to { sum(i in I) (x[i] >= 1 => y[i] >= 1) >= 3; }""", 9),
    # x[2] and x[3] are the ones that maxl and minl pick
    ("tuple fields inside maxl and minl in a subscript", """tuple T { int a; int b; }
     {T} P = {<1, 2>, <3, 4>};
     dvar int x[1..4] in 0..3;
     maximize sum(i in 1..4) x[i];
     subject to { forall(q in P) x[maxl(q.a, 2)] + x[minl(q.b, 3)] <= 4; }""", 10),
    ("string order in an implication and a condition", """{string} S = {"a", "b", "c"};
     dvar int x[S] in 0..5;
     maximize sum(s in S) x[s];
     subject to { forall(i in S) (i < "b") => x[i] <= 1; forall(i in S) x[i] <= (i >= "c" ? 2 : 5); }
     """, 8),
    # true and false stand for 1 and 0 in a range bound: x[1] <= 1, x[2] and x[3] <= 2
    ("truth values as range bounds", """dvar int x[1..3] in 0..5;
     maximize sum(i in 1..3) x[i];
     subject to { forall(i in 1..true) x[i] <= 1; forall(i in false..true + 1) x[i + 1] <= 2; }
     """, 5),
    ("variable_products", """dvar int x in 0..5; dvar int y in 0..5;
     maximize x; subject to { x * y <= 2; }""", 5),
    # Comparisons of variables in the objective count as 1 or 0. a and c are worth producing
    # once (5 - 1, 4 - 1); b would need a third unit.
    ("comparison in a decision expression of the objective", """{string} P = {"a", "b", "c"};
     float price[P] = [5, 3, 4];
     dvar int produced[P] in 0..10;
     dexpr int activated[p in P] = produced[p] >= 1;
     maximize sum(p in P) price[p] * activated[p] - sum(p in P) produced[p];
     subject to { sum(p in P) produced[p] <= 2; }""", 7),
    # x = 3 pays 5 + 1 and forces y >= 1
    ("== and != in the objective", """dvar int x in 0..5; dvar int y in 0..5;
     maximize 5 * (x == 3) + (x != 4) - y; subject to { y >= x - 2; }""", 5),
    # x[i] >= i pays 2 and costs i: worth it for i = 1 only, and x[4] cannot reach 4
    ("counted comparisons in the objective", """dvar int x[1..4] in 0..3;
     maximize 2 * sum(i in 1..4) (x[i] >= i) - sum(i in 1..4) x[i];""", 1),
    ("negated comparison in the objective", """dvar int x in 0..5; dvar int y in 0..5;
     maximize - (x >= 2) + x; subject to { x + y <= 6; }""", 4),
    # z = 3 pays 2 - 3; z just below 1 would pay 0 - 1 + 1e-6
    ("comparison of a continuous variable in the objective", """dvar float z in 0..3;
     minimize (z >= 1) * 2 - z;""", -1),
    # an equality stated under a condition holds exactly: w = 0.5, not 0.5 less a tolerance
    ("equality as a consequent", """dvar int x in 0..2; dvar float w in 0..3;
     minimize 1000 * w - 499; subject to { x >= 2; x >= 1 => x - 2 * w == 1; }""", 1),
    ("equality as a disjunct", """dvar int x in 0..2; dvar float w in 0..3;
     minimize 1000 * w - 499; subject to { x >= 2; x <= 0 || x - 2 * w == 1; }""", 1),
    ("equality in a conjunction as a consequent", """dvar int x in 0..2; dvar float w in 0..3;
     minimize 1000 * w - 499; subject to { x >= 2; x >= 1 => (x - 2 * w == 1 && x >= 1); }""", 1),
    ("equality in an implication of a disjunct", """dvar int x in 0..2; dvar float w in 0..3;
     minimize 1000 * w - 499;
     subject to { x >= 2; x <= 0 || ((x >= 1 => x - 2 * w == 1) && x >= 1); }""", 1),
    ("disequality required false", """dvar int x in 0..2; dvar float w in 0..3;
     minimize 1000 * w - 499; subject to { x >= 2; !(x - 2 * w != 1); }""", 1),
    # a disequality required false under a binary is its equation, held exactly: x = 2 holds
    # only at w = 0.5, so 1000 * w - 499 is 1, not 1 less a tolerance's 0.0005
    *[(f"disequality required false: {c}", f"""dvar int x in 0..2; dvar float w in 0..3;
     minimize 1000 * w - 499; subject to {{ x >= 2; {c}; }}""", 1) for c in (
        "x <= 0 || !(x - 2 * w != 1)",
        "x <= 0 || (x >= 1 => !(x - 2 * w != 1))",
        "x <= 0 || (x - 2 * w != 1) == false",
        "x <= 0 || (x >= 1 => true != (x - 2 * w != 1))",
        "x <= 0 || !(x - 2 * w != 1) == true",
        "x <= 0 || !!!(x - 2 * w != 1)",
        "x <= 0 || !(!(x - 2 * w == 1))",
        "(x - 2 * w != 1) == false",
        "(x - 2 * w != 1) != true")],
    # long chains of negations and of comparisons with false, each operand read once: the
    # reading of !!E as E once went over a chain's tail again at every link, exponentially
    *[(f"{n} negations{where}", f"""dvar int x in 0..5; dvar boolean b;
     maximize x + 4 * b; subject to {{ {c}; }}""", 6) for n in (101, 100)
      for where, c in (("", "!" * n + "(x >= 3)" if n % 2 else "!" * n + "(x <= 2)"),
                       (" under a disjunction", "b == 0 || " + "!" * n +
                        ("(x >= 3)" if n % 2 else "(x <= 2)")))],
    *[(f"{n} comparisons with false{where}", f"""dvar int x in 0..5; dvar boolean b;
     maximize x + 4 * b; subject to {{ {c}; }}""", 6) for n in (41, 40)
      for where, c in (("", "(" * n + ("x >= 3" if n % 2 else "x <= 2") + ") == false" * n),
                       (" under a disjunction", "b == 0 || " + "(" * n +
                        ("x >= 3" if n % 2 else "x <= 2") + ") == false" * n))],
    # a number of the data holds where it is not 0: a field, a literal, a function of data
    ("fields of the data as conditions", """tuple T { int a; int b; } {T} S = {<1, 2>, <0, 3>};
     dvar int x[S] in 0..5; maximize sum(t in S) x[t];
     subject to { forall(t in S) t.a => x[t] <= 1; forall(t in S) x[t] >= 2 => t.a; }""", 2),
    ("numbers as conditions", """dvar int x in 0..5; dvar int y in 0..5; maximize x + y;
     subject to { 3 => x <= 4; 0 => y <= 1; y >= 3 => 0; x >= 1 => 2.5; }""", 6),
    ("functions of data as conditions", """dvar int y in 0..5; dvar boolean b;
     maximize y + 10 * b;
     subject to { y <= 4 && maxl(1, 2); b == (y <= 3 && sum(i in 1..2) (i - 1.5)); }""", 4),
    ("antecedent of data whose consequent always holds", """int n = 2; dvar boolean a;
     maximize a; subject to { n >= 0 => (true || a == 0); }""", 1),
    # whole arithmetic of variables as a condition holds where it is not 0: a + b is 1, so
    # x <= 3; k = 3 keeps k - 1 apart from 0, so x <= 2: 2 + 3
    ("sums of variables as conditions", """dvar boolean a; dvar boolean b;
     dvar int k in 0..3; dvar int x in 0..9; maximize x + k;
     subject to { a == 1; a + b => x <= 3; k - 1 => x <= 2; }""", 5),
    # x[2] = x[3] = 0; x[1] + 1 is never 0; x[1] = 3 takes y <= 2
    ("sums of variables under || and !", """dvar int x[1..3] in 0..3; dvar int y in 0..3;
     maximize y + x[1];
     subject to { sum(i in 1..3) x[i] => y <= 2; x[1] + 1 || y <= 2; !(x[2] + x[3]); }""", 5),
    # the largest element of S, 4, bounds the loop; elsewhere an aggregate is refused
    ("an aggregate of the data as a loop bound", """{int} S = {1, 4, 2};
     dvar float x[1..9] in 0..1; maximize sum(i in 1..max(s in S) s) x[i];
     subject to { forall(i in 1..min(s in S) s) x[i] == 0; }""", 3),
    # b holds where x >= 1 and x - 3 is not 0: x = 1
    ("a sum of variables inside a truth", """dvar int x in 0..5; dvar boolean b;
     maximize 10 * b - x; subject to { b == (x >= 1 && x - 3); }""", 9),
    # x >= 4 needs 2 * k - 2 apart from 0: k = 2 beside x = 9
    ("a sum of variables as what => implies", """dvar int k in 1..3; dvar int x in 0..9;
     maximize x - k; subject to { x >= 4 => 2 * k - 2; }""", 7),
]


@pytest.mark.parametrize("name, model, optimum", CONSTRUCTS, ids=[c[0] for c in CONSTRUCTS])
def test_constructs_solve_alike(name, model, optimum):
    check_both(name, model, want=("OPTIMAL", optimum))


# The filter reads the loop's y, not the variable: x[2], x[3] <= 1 and y <= 2.
LOOP_NAMED_LIKE_A_VARIABLE = """dvar int x[1..3] in 0..5;
dvar int y in 0..5;
maximize sum(i in 1..3) x[i] + y;
subject to { forall(y in 1..3 : y >= 2) x[y] <= 1; y <= 2; }"""


def test_a_loop_variable_named_like_a_variable_is_the_loop_in_a_filter():
    result = solve(LOOP_NAMED_LIKE_A_VARIABLE, None, "scipy")
    assert result["status"] == "OPTIMAL" and math.isclose(result["objective_value"], 9), result


def test_a_loop_variable_named_like_a_variable_solves_alike():
    check_both("loop named like a variable", LOOP_NAMED_LIKE_A_VARIABLE, want=("OPTIMAL", 9))


# Inside a forall its variable is the name; after the loop, the declaration is again. The
# gurobipy script's loops run at module level, where a loop variable written under the
# declaration's name would leave the loop's last value behind.
LOOPS_NAMED_LIKE_MODEL_NAMES = [
    # n = 2 after the loop: x[1] <= 2, x[2], x[3] <= 1
    ("parameter read after the loop", """int n = 2;
     dvar int x[1..3] in 0..5;
     maximize sum(i in 1..3) x[i];
     subject to { forall(n in 1..3 : n >= 2) x[n] <= 1; x[1] <= n; }""", 4),
    # the later loop runs over the set {1, 3} again
    ("set looped over after the loop", """{int} S = {1, 3};
     dvar int x[1..3] in 0..5;
     maximize sum(i in 1..3) x[i];
     subject to { forall(S in 1..2) x[S] <= 1; forall(i in S) x[i] <= 2; }""", 4),
    # the inner range of the first forall reads the loop's n, the later one the parameter 3:
    # zeros at (1,1), (2,1), (2,2), then (2,3) and (3,2)
    ("inner ranges read the loop variable, then the parameter", """int n = 3;
     dvar int x[1..3][1..3] in 0..1;
     maximize sum(i in 1..3, j in 1..3) x[i][j];
     subject to {
       forall(n in 1..2) forall(j in 1..n) x[n][j] == 0;
       forall(i in 2..3) forall(j in i - 1..n - i + 2) x[i][j] == 0;
     }""", 4),
    # x[1] + x[2] + x[3] <= 5 from t = 1; the decision expression after it
    ("sum inside a loop named like a decision expression", """dvar int x[1..3] in 0..5;
     dexpr int t = x[1] + x[2];
     maximize sum(i in 1..3) x[i];
     subject to { forall(t in 1..2) sum(i in t..3) x[i] <= 4 + t; t <= 3; }""", 5),
    # sums named like a parameter (in the filter) and a variable (in the row): rows for
    # k = 2, 3 give x[1] + x[2] <= 4; x[3] <= n = 1; y <= 1
    ("sum variables named like a parameter and a variable", """int n = 1;
     dvar int x[1..3] in 0..5;
     dvar int y in 0..5;
     maximize sum(i in 1..3) x[i] + y;
     subject to {
       forall(k in 1..3 : sum(n in 1..k) n >= 3) sum(y in 1..k) x[y] <= 2 * k;
       forall(k in 1..3 : k >= 3) x[k] <= n;
       y <= 1;
     }""", 6),
    # the loop's own script name is not the variable y_loop
    ("a variable named like the loop's script name", """dvar int x[1..3] in 0..5;
     dvar int y in 0..5;
     dvar int y_loop in 0..5;
     maximize sum(i in 1..3) x[i] + y + y_loop;
     subject to { forall(y in 1..3) x[y] <= y_loop; y_loop <= 2; y <= 1; }""", 9),
    # a label over the loop variable is spelled from the loop's values
    ("labelled rows", """dvar int x[1..3] in 0..5;
     dvar int y in 0..5;
     maximize sum(i in 1..3) x[i] + y;
     subject to { forall(y in 1..3 : y >= 2) lim: x[y] <= 1; y <= 2; }""", 9),
]


@pytest.mark.parametrize("name, model, optimum", LOOPS_NAMED_LIKE_MODEL_NAMES,
                         ids=[c[0] for c in LOOPS_NAMED_LIKE_MODEL_NAMES])
def test_a_loop_variable_named_like_a_model_name_solves_alike(name, model, optimum):
    check_both(name, model, want=("OPTIMAL", optimum))


def test_records_of_a_tuple_array_compare_by_their_fields():
    # route[n] is a record of a tuple array: equal to a literal and to an element of a set of
    # tuples with the same fields (0 and 0.0 alike). y[a] <= 1, y[b] <= 3, y[c] <= 2; the two
    # arcs that some route[n] equals are held at 0.
    model = """tuple Arc { string from; string to; float cost; }
    {string} Nodes = {"a", "b", "c"};
    Arc route[Nodes] = ...;
    {Arc} Arcs = ...;
    dvar int y[Nodes] in 0..3;
    dvar int z[Arcs] in 0..3;
    maximize sum(n in Nodes) y[n] + sum(a in Arcs) z[a];
    subject to {
      forall(n in Nodes : route[n] == <"x", "b", 0>) y[n] <= 1;
      forall(n in Nodes : route[n] != <"x", "c", 1.5>) y[n] <= 2;
      forall(n in Nodes) y[n] <= 2 + (route[n] == <"x", "c", 1.5>);
      forall(a in Arcs, n in Nodes : a == route[n]) z[a] <= 0;
    }"""
    data = ('route = [<"x", "b", 0>, <"x", "c", 1.5>, <"x", "a", 0>];'
            ' Arcs = {<"x", "b", 0>, <"x", "a", 0.0>, <"y", "a", 0>};')
    check_both("records of a tuple array", model, data, want=("OPTIMAL", 9))


@pytest.mark.parametrize("model", [
    PAIRS % 'forall(q in P : q < <1, "a">) x[q] <= 1;',
    PAIRS % 'sum(q in P : q < <1, "a">) x[q] <= 1;',
], ids=["forall filter", "sum filter"])
def test_records_ordered_across_field_types_are_refused_alike(model):
    # Python orders no int against a str: both back ends refuse the filter in its words.
    error = refused_alike(model)
    assert error.lineno == 5, error.lineno
    assert str(error).startswith(
        "Semantic Error (Line 5): Type mismatch in comparison: '<' not supported between "
        "instances of 'int' and 'str' in 'q < <1, \"a\">'"), str(error)


@pytest.mark.parametrize("model, error, message", [
    ("dvar int x in 0..5; dvar int y in 1..5; maximize x; subject to { x / y <= 2; }",
     NotSupportedError, "Unsupported nonlinear term type: division by variable in x / y"),
    ("dvar int x in 0..5; dvar int y in 0..5; maximize x; subject to { x * y <= 2 || x <= 1; }",
     NotSupportedError, "Unsupported nonlinear term type: variable * variable in x * y"),
])
def test_sparse_refusals_name_the_construct(model, error, message):
    # A refusal of the back end is NotSupportedError, at its line, naming what the model wrote.
    with pytest.raises(error) as exc:
        compile_script(model)
    assert re.match(r"Semantic Error \(Line \d+\): " + re.escape(message), str(exc.value)), \
        str(exc.value)


@pytest.mark.parametrize("objective, construct", [
    ("(x >= 1 && y >= 1) * 4 - x", "Logical expression 'x >= 1 && y >= 1' over decision variables"),
    ("!(x <= 2) * 5 - x", "Logical expression '!(x <= 2)' over decision variables"),
    ("(x >= 2 => y >= 2) * 3 + x", "x >= 2 => y >= 2"),
    # a sum of variables as a condition is named with the comparison it stands for
    ("!(x + y) * 2 - x", "Logical expression '!(x + y != 0)' over decision variables"),
])
def test_logic_over_variables_in_the_objective_is_refused_alike(objective, construct):
    # The objective takes a comparison of variables as a value, and no connective of them.
    model = f"dvar int x in 0..5; dvar int y in 0..5;\nmaximize {objective};"
    for solver, name in (("scipy", "SciPy"), ("gurobi", "Gurobi")):
        with pytest.raises(NotSupportedError) as info:
            compile_script(model, None, solver)
        assert str(info.value).startswith(f"Semantic Error (Line 2): {construct} is not supported "
                                          f"by the {name} code generator. Hint: "), str(info.value)


VARIABLES = "dvar int x[1..2] in 0..5;\ndvar int y in 0..5;\n"


@pytest.mark.parametrize("model, construct", [
    ("maximize y;\nsubject to {\n  y <= min(i in 1..2) x[i];\n}", "min(i in 1..2) x[i]"),
    ("maximize max(i in 1..2) x[i];", "max(i in 1..2) x[i]"),
    ("maximize y;\nsubject to {\n  y <= min(i in 1..2) i;\n}", "min(i in 1..2) i"),
    ("maximize y - !(y >= 1);", "Logical expression '!(y >= 1)' over decision variables"),
])
def test_constructs_neither_back_end_compiles_are_refused_in_one_text(model, construct):
    # Each back end names itself; the rest of the text is one.
    texts = []
    for solver, name in (("scipy", "SciPy"), ("gurobi", "Gurobi")):
        with pytest.raises(NotSupportedError) as info:
            compile_script(VARIABLES + model, None, solver)
        texts.append(str(info.value).replace(name, "NAME"))
    assert texts[0] == texts[1], texts
    assert texts[0].endswith(
        f": {construct} is not supported by the NAME code generator. Hint: rewrite it with what "
        "this back end compiles, or compute the value in the data or in a parameter "
        "beforehand."), texts[0]
CONDITION_HINT = (". Hint: the condition of c ? a : b picks its value at compile time, so it "
                  "may test loop variables and data only; over decision variables, state each "
                  "case as a constraint under an implication (x >= 1 => y <= 1).")
FILTER_HINT = (" Hint: a filter reads loop variables and data only; state a condition on "
               "decision variables as a constraint (an implication, for example).")
EXTREME_HINT = (" Hint: this function takes values known at compile time only; over decision "
                "variables, state each bound as a constraint of its own (x <= a; x <= b for "
                "x <= minl(a, b)).")
SUM_FILTER_HINT = (" Hint: a sum's filter reads loop variables and data only; count the "
                   "elements that meet a condition on decision variables with a sum of "
                   "comparisons instead.")
CONDITION = "Condition 'x[1] > 0' over decision variables cannot be decided at compile time"
SUM_FILTER = "Index constraint may not reference decision variables." + SUM_FILTER_HINT
# (id, model after VARIABLES, line, whole message): what must be decided at compile time,
# written over decision variables.
DECIDED_AT_COMPILE_TIME = [
    ("condition in a row", "maximize y;\nsubject to {\n  y <= (x[1] > 0 ? 1 : 2);\n}", 5,
     "Condition 'x[1] > 0' over decision variables cannot be decided at compile time"
     + CONDITION_HINT),
    ("condition in a forall's row", "maximize y;\nsubject to {\n  forall(i in 1..2)\n"
     "    y + (x[i] >= 2 && y <= 1 ? 1 : 0) <= 3;\n}", 6,
     "Condition 'x[i] >= 2 && y <= 1' over decision variables cannot be decided at compile "
     "time" + CONDITION_HINT),
    ("condition in the objective", "maximize (y >= 2 ? 3 : 1) - y;", 3,
     "Condition 'y >= 2' over decision variables cannot be decided at compile time"
     + CONDITION_HINT),
    ("forall filter", "maximize y;\nsubject to {\n  forall(i in 1..2 : x[i] > 0)\n"
     "    x[i] <= 3;\n}", 5, "Index constraint may not reference decision variables." + FILTER_HINT),
    ("forall filter on a scalar", "maximize y;\nsubject to {\n  forall(i in 1..2 : i <= y)"
     " x[i] <= 3;\n}", 5, "Index constraint may not reference decision variables." + FILTER_HINT),
    ("minl in a row", "maximize y;\nsubject to {\n  y <= minl(x[1], 2);\n}", 5,
     "Non-ground argument in minl()" + EXTREME_HINT),
    ("maxl in a row", "maximize y;\nsubject to {\n  y <= maxl(3, x[2]) - 1;\n}", 5,
     "Non-ground argument in maxl()" + EXTREME_HINT),
    ("minl in the objective", "maximize minl(y, 2);", 3,
     "Non-ground argument in minl()" + EXTREME_HINT),
    # the same condition wherever a constraint may hold it
    ("condition in an implication's antecedent", "maximize y;\nsubject to {\n"
     "  (x[1] > 0 ? 1 : 2) >= 1 => y >= 1;\n}", 5, CONDITION + CONDITION_HINT),
    ("condition in an implication's consequent", "maximize y;\nsubject to {\n  y >= 1 =>\n"
     "    y + (x[1] > 0 ? 1 : 0) <= 3;\n}", 5, CONDITION + CONDITION_HINT),
    ("condition in a disjunction", "maximize y;\nsubject to {\n"
     "  (x[1] > 0 ? 1 : 2) <= y || y <= 2;\n}", 5, CONDITION + CONDITION_HINT),
    ("condition under !", "maximize y;\nsubject to {\n  !((x[1] > 0 ? 1 : 2) >= 2);\n}", 5,
     CONDITION + CONDITION_HINT),
    ("condition in a counted comparison", "maximize y;\nsubject to {\n"
     "  sum(i in 1..2) ((x[i] > 0 ? 1 : 2) >= 2) <= 1;\n}", 5,
     "Condition 'x[i] > 0' over decision variables cannot be decided at compile time"
     + CONDITION_HINT),
    ("condition of a decision expression under an implication",
     "dexpr int e = (x[1] > 0 ? 1 : 2);\nmaximize y;\nsubject to {\n  y >= 1 => e >= 1;\n}", 6,
     CONDITION + CONDITION_HINT),
    ("sum filter in a row", "maximize y;\nsubject to {\n"
     "  sum(i in 1..2 : x[i] >= 1) x[i] <= 3;\n}", 5, SUM_FILTER),
    ("sum filter on a scalar in a row", "maximize y;\nsubject to {\n"
     "  sum(i in 1..2 : y >= i) x[i] == y;\n}", 5, SUM_FILTER),
    ("sum filter in a forall's row", "maximize y;\nsubject to {\n  forall(j in 1..2)\n"
     "    sum(i in 1..2 : x[i] >= j) x[i] <= 3;\n}", 6, SUM_FILTER),
    ("sum filter in the objective", "maximize\n  2 * sum(i in 1..2 : x[i] > 0) x[i];", 3,
     SUM_FILTER),
    # at the first place that reads the decision expression
    ("sum filter in a decision expression",
     "dexpr int s = sum(i in 1..2 : x[i] > 0) x[i];\nmaximize s;\nsubject to {\n  s <= 3;\n}", 4,
     SUM_FILTER),
    ("sum filter in an implication", "maximize y;\nsubject to {\n"
     "  y >= 1 => sum(i in 1..2 : x[i] >= 1) x[i] <= 3;\n}", 5, SUM_FILTER),
    ("sum filter in a disjunction", "maximize y;\nsubject to {\n"
     "  sum(i in 1..2 : x[i] >= 1) x[i] <= 3 || y <= 1;\n}", 5, SUM_FILTER),
    ("sum filter of a count", "maximize y;\nsubject to {\n"
     "  sum(i in 1..2 : x[i] >= 1) (x[i] >= 2) <= 1;\n}", 5, SUM_FILTER),
    ("minl in an implication", "maximize y;\nsubject to {\n  y >= 1 => minl(x[1], 2) >= 1;\n}",
     5, "Non-ground argument in minl()" + EXTREME_HINT),
    ("maxl in a decision expression", "dexpr int e = maxl(x[1], 2);\nmaximize e;", 4,
     "Non-ground argument in maxl()" + EXTREME_HINT),
]


@pytest.mark.parametrize("model, line, message", [c[1:] for c in DECIDED_AT_COMPILE_TIME],
                         ids=[c[0] for c in DECIDED_AT_COMPILE_TIME])
def test_choices_over_variables_are_refused_alike(model, line, message):
    error = refused_alike(VARIABLES + model)
    assert error.lineno == line, error.lineno
    assert str(error) == f"Semantic Error (Line {line}): {message}", str(error)


def refused_alike(model, data=None):
    """The sparse back end's error for a model that neither back end compiles, after checking
    that the script back end's has the same class, line and text."""
    errors = []
    for solver in ("scipy", "gurobi"):
        with pytest.raises(SemanticError) as info:
            compile_script(model, data, solver)
        errors.append(info.value)
    sparse, script = errors
    assert type(sparse) is type(script), (type(sparse), type(script), str(sparse), str(script))
    assert sparse.lineno == script.lineno, (sparse.lineno, script.lineno)
    assert str(sparse) == str(script), (str(sparse), str(script))
    return sparse


# (id, model after VARIABLES, line, start of the message): each construct that cannot be
# compiled, in the places a model may write it; both back ends refuse it alike.
REFUSED_WHEREVER_WRITTEN = [
    ("variable in a forall's range", "maximize y;\nsubject to {\n  forall(i in 1..y)"
     " x[i] <= 1;\n}", 5, "A range bound uses a decision variable. Hint:"),
    ("variable in a sum's range in an implication", "maximize y;\nsubject to {\n"
     "  y >= 1 => sum(i in 1..y) x[i] <= 1;\n}", 5,
     "A range bound uses a decision variable. Hint:"),
    ("variable in a sum's range in the objective", "maximize sum(i in y..2) x[i];", 3,
     "A range bound uses a decision variable. Hint:"),
    ("variable in a variable's bounds", "dvar int z in 0..y;\nmaximize z;", 3,
     "A bound of a decision variable uses a decision variable. Hint:"),
    ("variable as a loop's domain", "maximize y;\nsubject to {\n  forall(i in x) y <= 1;\n}",
     5, "Iteration over 'x', which is not a set or a range. Hint:"),
    ("variable in a parameter", "int k = y;\nmaximize y;", 3,
     "Parameter 'k' is computed from a decision variable. Hint: a parameter is data; declare "
     "a decision expression instead: dexpr int k = ...;"),
    ("variable as a variable's index", "maximize y;\nsubject to {\n  x[y] <= 1;\n}", 5,
     "Decision variable 'y' used as an index: an index is known when the model is compiled"),
    ("variable as an index in a disjunction", "maximize y;\nsubject to {\n"
     "  x[y] <= 1 || y <= 2;\n}", 5,
     "Decision variable 'y' used as an index: an index is known when the model is compiled"),
    ("variable as a parameter's index", "float p[1..2] = [1, 2];\nmaximize p[y];", 4,
     "Decision variable 'y' used as an index: an index is known when the model is compiled"),
    ("exponent", "maximize y;\nsubject to {\n  y ^ 2 <= 4;\n}", 5,
     "Syntax error at or near token '^'"),
    # no integer quotient or remainder: the hint says how to write the value
    *[(f"{op} of data", f"int n = 7 {op} 2;\nmaximize y + n;", 3,
       f"Unsupported operator '{op}' (this language has no integer quotient or remainder). "
       "Hint: give the value in the data, or count it with a sum: for positive a and b, a div b "
       "is sum(k in 1..a : k * b <= a) 1, and a mod b is a - b * (a div b).")
      for op in ("div", "mod", "%")],
    ("division by a variable in an implication", "maximize y;\nsubject to {\n"
     "  y >= 1 => x[1] / y <= 4;\n}", 5,
     "Unsupported nonlinear term type: division by variable in x[1] / y. Hint:"),
    ("division by a variable in a counted comparison", "maximize y;\nsubject to {\n"
     "  sum(i in 1..2) (x[i] / y >= 1) <= 1;\n}", 5,
     "Unsupported nonlinear term type: division by variable in x[i] / y. Hint:"),
    ("division by a variable in a decision expression",
     "dexpr float e = x[1] / y;\nmaximize y;\nsubject to {\n  e <= 3;\n}", 6,
     "Unsupported nonlinear term type: division by variable in x[1] / y. Hint:"),
    ("text compared with a variable", "maximize y;\nsubject to {\n  y <= \"a\" || y >= 1;\n}",
     5, "Type mismatch in comparison: a int <= a string"),
    ("text added to a variable", "dexpr int e = y + \"a\";\nmaximize e;", 3,
     "Type mismatch in arithmetic: operator + cannot be applied to a string"),
    ("text parameter as a factor", "string s = \"a\";\nmaximize y;\nsubject to {\n"
     "  s * y <= 3;\n}", 6, "Type mismatch in arithmetic: operator * cannot be applied to a "
     "string"),
    ("record added to a variable", "maximize y;\nsubject to {\n  y + <1> <= 3;\n}", 5,
     "Type mismatch in arithmetic: operator + cannot be applied to a tuple"),
    ("record as a factor in the objective", "maximize y * (<1, 2>);", 3,
     "Type mismatch in arithmetic: operator * cannot be applied to a tuple"),
    ("record negated", "maximize y;\nsubject to {\n  y <= -<1>;\n}", 5,
     "Type mismatch in arithmetic: unary - cannot be applied to a tuple"),
    ("record compared with a variable", "maximize y;\nsubject to {\n  <1> >= y;\n}", 5,
     "Type mismatch in comparison: a tuple >= a int"),
]


@pytest.mark.parametrize("model, line, message", [c[1:] for c in REFUSED_WHEREVER_WRITTEN],
                         ids=[c[0] for c in REFUSED_WHEREVER_WRITTEN])
def test_constructs_that_cannot_be_compiled_are_refused_alike(model, line, message):
    error = refused_alike(VARIABLES + model)
    assert error.lineno == line, error.lineno
    assert str(error).startswith(f"Semantic Error (Line {line}): {message}"), str(error)


INFINITE = "float big = ...;\ndvar float+ x in 0..1;\ndvar float+ y in 1..2;\n"
# (id, model after INFINITE, line, start of the message): numbers that no solver takes (big is
# infinity) and a quotient of variables.
REFUSED_ALIKE = [
    ("infinite factor in a row", "maximize x;\nsubject to { big * x <= 1; }", 5,
     "Constraint has an infinite coefficient (inf); check the data"),
    ("factor whose inverse is infinite", "maximize x;\nsubject to { x / 1e-320 <= 1; }", 5,
     "Constraint has an infinite coefficient (inf); check the data"),
    ("nan right-hand side", "maximize x;\nsubject to { x <= big - big; }", 5,
     "Constraint has a coefficient or right-hand side that is not a number (nan)"),
    ("nan factor in a row", "maximize x;\nsubject to { (big - big) * x <= 1; }", 5,
     "Constraint has a coefficient or right-hand side that is not a number (nan)"),
    ("infinite factor in the objective", "maximize big * x;", 4,
     "Objective has an infinite coefficient (inf); check the data"),
    ("nan in the objective", "maximize x + (big - big);", 4,
     "Objective has a coefficient or constant that is not a number (nan)"),
    # every point's value would be infinite: no optimum to report
    ("infinite objective constant", "minimize x - big;", 4,
     "Objective has an infinite constant (inf); check the data"),
    ("infinite objective without variables", "maximize big;", 4,
     "Objective has an infinite constant (inf); check the data"),
    ("quotient of variables in a row", "maximize x;\nsubject to { x / y <= 2; }", 5,
     "Unsupported nonlinear term type: division by variable in x / y. Hint: divide"),
    ("quotient of variables in the objective", "maximize x / (y + 1);", 4,
     "Unsupported nonlinear term type: division by variable in x / (y + 1). Hint: divide"),
]


@pytest.mark.parametrize("model, line, message", [c[1:] for c in REFUSED_ALIKE],
                         ids=[c[0] for c in REFUSED_ALIKE])
def test_numbers_no_solver_takes_and_quotients_are_refused_alike(model, line, message):
    error = refused_alike(INFINITE + model, "big = infinity;")
    assert error.lineno == line, error.lineno
    assert str(error).startswith(f"Semantic Error (Line {line}): {message}"), str(error)


HINT_COLUMN = (". Hint: a column is named by the variable and its index values joined with '_'; "
               "rename one of the variables, or use index values whose joined spellings differ.")
# (id, model, line, message): columns that the sparse back end would name alike, whose
# variables the gurobipy back end names apart: refused by both, at the declaration that meets
# a column already named.
SHARED_COLUMNS = [
    ("a scalar meets an element", "dvar float+ x[1..2][1..2] in 0..1;\n"
     "dvar float+ x_2_1 in 0..1;\nmaximize x[2][1] + x_2_1;", 2,
     "Two decision variables declare the same column name: 'x_2_1'"),
    ("an element meets an element", "dvar float+ x_1[1..2] in 0..1;\n"
     "dvar float+ x[1..1][1..2] in 0..1;\nmaximize x_1[1] + x[1][1];", 2,
     "Two decision variables declare the same column name: 'x_1_1'"),
    ("a set element spells a record in brackets",
     '{string} S = {"a[(\'p\',)]"};\ntuple T { string f; }\n{T} P = {<"p">};\n'
     "dvar float+ x[S] in 0..1;\ndvar float+ x_a[P] in 0..1;\n"
     "maximize sum(s in S) x[s] + sum(p in P) x_a[p];", 5,
     "Two decision variables declare the same column name: 'x_a[('p',)]'"),
    ("two indices of one variable", '{string} S = {"a_b", "a"};\n{string} T = {"c", "b_c"};\n'
     "dvar float+ x[S][T] in 0..1;\nmaximize sum(s in S, t in T) x[s][t];", 3,
     "Decision variable 'x' has two different indices ('a_b', 'c') and ('a', 'b_c') that both "
     "give the column name 'x_a_b_c'"),
]


@pytest.mark.parametrize("model, line, message", [c[1:] for c in SHARED_COLUMNS],
                         ids=[c[0] for c in SHARED_COLUMNS])
def test_columns_of_one_name_are_refused_by_both_back_ends(model, line, message):
    errors = []
    for solver in ("scipy", "gurobi"):
        with pytest.raises(SemanticError) as info:
            compile_script(model, None, solver)
        errors.append(info.value)
    assert errors[0].lineno == errors[1].lineno == line
    assert str(errors[0]) == str(errors[1]) == f"Semantic Error (Line {line}): {message}{HINT_COLUMN}"


@pytest.mark.parametrize("model, optimum", [
    # names alike whose columns differ: x_1 beside x_2 and x_3
    ("dvar float+ x_1 in 0..1;\ndvar float+ x[2..3] in 0..1;\nmaximize x_1 + 2 * x[2] + x[3];", 4),
    # a '_' in one index position's texts alone spells each column once
    ('{string} S = {"a_b", "c"};\n{string} T = {"d"};\ndvar float+ x[S][T] in 0..1;\n'
     "maximize sum(s in S, t in T) x[s][t];", 2),
])
def test_names_that_only_look_alike_solve_alike(model, optimum):
    check_both("names alike", model, want=("OPTIMAL", optimum))


def test_the_oracle_cases_are_all_here():
    # A case added to the end-to-end tests is compared here without being listed again.
    ids = {p.id for p in end_to_end_models()}
    assert {c.__name__ for c in e2e.CASES} <= ids
    assert any(i.startswith("test_expression_shapes[") for i in ids)


# ---- strict comparisons over values that are not all integers ----

STRICT = ("dvar float+ v0 in 0..20;\ndvar int v1 in 0..5;\ndvar boolean b;\n{objective};\n"
          "subject to {{\n {constraint}\n}}")
# (id, constraint, the comparison the message names): a strict comparison over a continuous
# value or a fractional coefficient that must hold as written, wherever it stands.
STRICT_REFUSED = [
    ("alone", "v0 < 12;", "v0 < 12"),
    ("fractional coefficient", "0.5 * v1 < 2;", "0.5 * v1 < 2"),
    ("an operand of ||", "v0 <= 3 || v0 < 12;", "v0 < 12"),
    ("beside a boolean variable", "v0 < 12 || b;", "v0 < 12"),
    ("an operand of &&", "(v0 < 12) && (v1 >= 1);", "v0 < 12"),
    ("what => implies", "v1 >= 2 => v0 > 1;", "v0 > 1"),
    ("what a binary implies", "b == 1 => v0 > 1;", "v0 > 1"),
    ("one of the alternatives => implies", "v1 >= 2 => (v0 > 1 || v1 == 5);", "v0 > 1"),
    ("implied twice", "v1 >= 2 => (v1 >= 3 => v0 > 1);", "v0 > 1"),
    ("negated twice", "!(!(v0 < 12));", "v0 < 12"),
    ("equated with true", "(v0 > 1) == true;", "v0 > 1"),
    ("in a forall", "forall(i in 1..2) v0 <= i || v0 > i + 10;", "v0 > i + 10"),
]


@pytest.mark.parametrize("constraint, construct", [c[1:] for c in STRICT_REFUSED],
                         ids=[c[0] for c in STRICT_REFUSED])
def test_strict_comparisons_over_continuous_values_are_refused_alike(constraint, construct):
    errors = []
    for solver in ("scipy", "gurobi"):
        with pytest.raises(NotSupportedError) as info:
            compile_script(STRICT.format(objective="maximize v0", constraint=constraint), None,
                           solver)
        errors.append(info.value)
    assert errors[0].lineno == errors[1].lineno == 6
    assert str(errors[0]) == str(errors[1])
    assert str(errors[0]).startswith(
        f"Semantic Error (Line 6): Strict comparison '{construct}' over values that are not all "
        "integers cannot be stated exactly: solvers have no strict inequalities. Hint: write <= "
        "or >="), str(errors[0])


# Negated, or as the condition of =>, the comparison that must hold is the closed one; over
# integer values a strict comparison is the next integer's. Both back ends solve these alike.
@pytest.mark.parametrize("constraint, objective, optimum", [
    ("!(v0 < 12);", "minimize v0", 12),
    ("v0 < 12 => v1 >= 4;", "minimize v0 + v1", 4),
    ("!(v0 > 2 || v1 < 1);", "maximize v0 + v1", 7),
    ("v0 <= 3 || v1 > 3;", "maximize v0 - v1", 16),
    ("v0 <= 3 || v1 > 2.5;", "maximize v0 - v1", 17),
    # an integer against a fraction, as what a binary implies
    ("b == 1 => v1 > 1.5;", "minimize v1 - 10 * b", -8),
    ("b => v1 < 3.5;", "maximize v1 + 10 * b", 13),
])
def test_strict_comparisons_that_need_no_gap_solve_alike(constraint, objective, optimum):
    check_both(constraint, STRICT.format(objective=objective, constraint=constraint),
               want=("OPTIMAL", optimum))


# ---- valid models that one back end refused, or both accepted wrongly ---------------------

WINDOWS = """tuple Win { int a; int b; }
int n = 2;
range N = 0..n;
Win tw[N] = ...;
dvar int x[N] in 0..10;
maximize sum(i in N) x[i];
subject to {
  forall(i in N) x[i] <= tw[i].b - tw[i].a + i;
  forall(i in N : tw[i] == <3, 4>) x[i] <= 1;
}"""
PAIRS_OVER_1_2 = """tuple D { int a; int b; }
D u[1..2] = ...;
dvar int x in 0..100;
maximize x;
subject to { x <= u[2].a + u[1].b; }"""
DATA_LOGIC = "int p = 0;\nint q = 5;\ndvar int x[1..3] in 0..5;\n"
# (id, model, data, optimum worked out by hand)
ACCEPTED_ALIKE = [
    # x[0] <= 1, x[1] <= 1 + 1 and == <3, 4> holds: 1, x[2] <= 2 + 2
    ("tuple array over a declared range", WINDOWS, "tw = [<1, 2>, <3, 4>, <5, 7>];", 6),
    ("tuple array over a declared range, keyed data", WINDOWS,
     "tw = #[2: <5, 7>, 0: <1, 2>, 1: <3, 4>]#;", 6),
    # u[2].a + u[1].b = 3 + 2
    ("tuple array over a literal range", PAIRS_OVER_1_2, "u = [<1, 2>, <3, 4>];", 5),
    # => over data wherever a value of the data stands: i >= 2 => i >= 3 holds for 1 and 3
    ("=> in a forall filter", DATA_LOGIC + "maximize sum(i in 1..3) x[i];\n"
     "subject to { forall(i in 1..3 : (i >= 2 => i >= 3)) x[i] <= 1; }", None, 7),
    ("=> in a sum filter", DATA_LOGIC + "maximize sum(i in 1..3 : i >= 2 => i >= 3) x[i];",
     None, 10),
    ("=> in a parameter", "int r = (1 >= 1 => 1 >= 2);\n" + DATA_LOGIC
     + "maximize sum(i in 1..3) x[i] + 7 * r;", None, 15),
    ("=> as a factor", DATA_LOGIC + "maximize sum(i in 1..3) (i >= 2 => i >= 3) * x[i];",
     None, 10),
    ("=> as a factor in a row", DATA_LOGIC + "maximize sum(i in 1..3) x[i];\n"
     "subject to { forall(i in 1..3) x[i] <= 1 + 3 * (i >= 2 => i >= 3); }", None, 9),
    ("=> over data as an antecedent", DATA_LOGIC + "maximize sum(i in 1..3) x[i];\n"
     "subject to { forall(i in 1..3) (i >= 2 => i >= 3) => x[i] <= 1; }", None, 7),
    # the connectives over data are truth values, 1 or 0, whatever their operands hold:
    # p || q is 1, not q's 5
    ("|| of numbers as a factor", DATA_LOGIC + "maximize sum(i in 1..3) x[i];\n"
     "subject to { x[1] <= 2 * (p || q); x[2] <= 2 * (q && q); x[3] <= 3 * (p => q); }",
     None, 7),
    ("&& of numbers in the objective", DATA_LOGIC + "maximize 2 * (q && q) + x[1];", None, 7),
    ("|| of numbers compared in a filter", DATA_LOGIC + "maximize sum(i in 1..3) x[i];\n"
     "subject to { forall(i in 1..3 : (p || q) == 1 && (p => q) == 1) x[i] <= 1; }", None, 3),
    ("! || && of data counted", DATA_LOGIC + "maximize sum(i in 1..3) x[i];\n"
     "subject to { x[1] <= sum(i in 1..3) (!(i >= 2) + (i <= 1 || i >= 3) + (i >= 2 && q));\n"
     "  x[2] <= sum(i in 1..3 : i >= 2 => q) (q && i); }", None, 5 + 3 + 5),
    # a bound is held to one rule for whole values: every value it reads or computes is one,
    # 3.0 and sqrt(9) as much as 3, and / divides exactly
    ("sqrt as a range and a loop bound", "range R = 1..sqrt(9);\ndvar int x[R] in 0..5;\n"
     "maximize sum(i in R) x[i];\nsubject to { forall(i in 1..sqrt(4)) x[i] <= 1; }", None, 7),
    ("whole float data and an exact quotient as bounds",
     "float n = ...;\nint m = ...;\nrange R = 1..n;\ndvar int x[R] in 0..5;\n"
     "maximize sum(i in 1..m / 2) x[i] + sum(i in R) x[i];", "n = 3.0; m = 4;", 25),
    ("sqrt and a quotient of data as loop bounds", "int m = ...;\ndvar int x[1..4] in 0..5;\n"
     "maximize sum(i in 1..m / 2) x[i];\nsubject to { forall(i in 1..sqrt(m)) x[i] <= 1; }",
     "m = 4;", 2),
    ("constant quotient and whole float as loop bounds", "dvar int x[1..4] in 0..5;\n"
     "maximize sum(i in 1..4 / 2) x[i] + sum(i in 1..3.0) x[i];", None, 25),
    # a parameter is read as its value, whatever its computation passes through: t = 3.0
    # and r = 2.0 (either was refused for the 1.5 or the sqrt(8) it computes with)
    ("parameters computed from the data with fractions as bounds",
     "int m = ...;\nfloat t = m * 1.5;\nfloat r = sqrt(8) / sqrt(2);\nrange R = 1..t;\n"
     "dvar int x[R] in 0..5;\nmaximize sum(i in R) x[i] + sum(i in 1..r) x[i];\n"
     "subject to { forall(i in 1..r) x[i] <= 1; }", "m = 2;", 9),
    # x = 0 beside a free y: the weight of 1e-9 on a range of 1e13 is scaled, never read as 0
    ("zero optimum of a maximisation over a wide range",
     "dvar float x in 0..1e13;\ndvar float y;\nmaximize -1e-09 * x;\n"
     "subject to { x - y >= 1000000; }", None, 0),
    # a subscript is computed as the data is: 1.5 + 1 is the element 2.5 (the sparse back end
    # looked for the text '(1.5 + 1)')
    ("arithmetic on an element of a set of floats as a subscript",
     "{float} S = {1.5, 2.5};\ndvar int x[S] in 0..5;\nmaximize sum(s in S) x[s];\n"
     "subject to { forall(s in S : s <= 2) x[s + 1] <= 2; }", None, 7),
]


@pytest.mark.parametrize("name, model, data, optimum", ACCEPTED_ALIKE,
                         ids=[c[0] for c in ACCEPTED_ALIKE])
def test_valid_models_once_refused_or_misread_solve_alike(name, model, data, optimum):
    check_both(name, model, data, want=("OPTIMAL", optimum))


CONTINUOUS = ("dvar float y in -5..5;\ndvar int x in 0..10;\ndvar float z[1..2] in 0..1;\n"
              "dexpr float e = 2 * y;\nminimize x - y;\nsubject to {\n  {constraint}\n}")
CONTINUOUS_CONDITION = (" is a continuous value over decision variables, true wherever it is not "
                        "0: no solver can keep it apart from 0 exactly. Hint: write the condition "
                        "as a comparison ({shown} >= 1, {shown} <= 0) or use a boolean variable.")


@pytest.mark.parametrize("constraint, shown", [
    ("y => x >= 3;", "y"),
    ("x >= 3 => y;", "y"),
    ("!y;", "y"),
    ("y || x >= 3;", "y"),
    ("x >= 1 && y;", "y"),
    ("(y + 1) => x >= 3;", "(y + 1)"),
    ("e => x >= 3;", "(2 * y)"),
    ("sum(i in 1..2) (z[i] => x >= i) >= 1;", "z[i]"),
])
def test_a_continuous_value_as_a_condition_is_refused_alike(constraint, shown):
    # True wherever it is not 0: HiGHS and Gurobi held it apart from 0 by tolerances of their
    # own (3.00001 and 1e-6 for minimize x - y under y => x >= 3 over a free y).
    error = refused_alike(CONTINUOUS.replace("{constraint}", constraint))
    assert error.lineno == 7, error.lineno
    # the hint's comparisons are of the condition itself, not of a variable the model may lack
    assert str(error) == (f"Semantic Error (Line 7): Condition '{shown}'"
                          + CONTINUOUS_CONDITION.format(shown=shown))


def test_an_integer_variable_as_a_condition_still_solves_alike():
    # k != 0 has a gap of 1: k = 0 leaves x free, so x = 0 and y = 5.
    model = CONTINUOUS.replace("{constraint}", "k => x >= 3;").replace(
        "dvar int x", "dvar int k in 0..3;\ndvar int x")
    check_both("integer condition", model, want=("OPTIMAL", -5))


@pytest.mark.parametrize("data, message", [
    ("u = [<1, 2>];", "Parameter 'u' has 1 rows but its index range 1..2 has 2 elements."),
    ("u = [<1, 2>, <3, 4>, <5, 6>];",
     "Parameter 'u' has 3 rows but its index range 1..2 has 2 elements."),
    ("u = #[1: <1, 2>]#;", "Parameter 'u' has no value for the index 2 in its data."),
])
def test_rows_of_a_tuple_array_over_a_range_are_checked_alike(data, message):
    error = refused_alike(PAIRS_OVER_1_2, data)
    assert str(error).startswith(f"Semantic Error (Line 1 of the .dat file): {message}"), str(error)


def test_a_subscript_outside_the_range_of_a_tuple_array_is_refused_alike():
    model = WINDOWS.replace("x[i] <= 1;", "x[i] <= 1;\n  x[0] <= tw[3].a;")
    error = refused_alike(model, "tw = [<1, 2>, <3, 4>, <5, 7>];")
    assert error.lineno == 10 and "Index [3] of 'tw' is out of declared domain (3 not in [0..2])" \
        in str(error), str(error)


# (id, model, data, line, message): a bound that is no whole number, wherever it is met
NOT_WHOLE = [
    ("sqrt of a constant as a range bound", "range R = 1..sqrt(8);\ndvar int x[R] in 0..1;\n"
     "maximize sum(i in R) x[i];", None, 1,
     "Range bounds must be integer-valued: sqrt(8) is 2.8284271247461903"),
    ("sqrt of data as a range bound", "int m = ...;\nrange R = 1..sqrt(m);\n"
     "dvar int x[R] in 0..1;\nmaximize sum(i in R) x[i];", "m = 5;", 2,
     "Range bounds must be integer-valued: sqrt(m) is 2.23606797749979"),
    ("inexact quotient of data as a loop bound", "int m = ...;\ndvar int x[1..4] in 0..5;\n"
     "maximize sum(i in 1..m / 2) x[i];", "m = 5;", 3,
     "Range bounds must be integer-valued: got 2.5"),
    ("sqrt of data as a loop bound", "int m = ...;\ndvar int x[1..4] in 0..5;\n"
     "maximize x[1];\nsubject to {\n  forall(i in 1..sqrt(m)) x[i] <= 1;\n}", "m = 5;", 5,
     "Range bounds must be integer-valued: got 2.23606797749979"),
    # bounds that read the loops around them, computed once per value of those loops
    ("inexact quotient over a loop as a loop bound", "dvar float x[1..4][1..4] in 0..1;\n"
     "int k = 2;\nmaximize sum(i in 1..2, j in 1..i / k) x[i][j];", None, 3,
     "Range bounds must be integer-valued: got 0.5"),
    ("sqrt over a loop as a loop bound", "dvar float x[1..4][1..4] in 0..1;\nint k = 2;\n"
     "maximize sum(i in 2..2, j in 1..sqrt(i)) x[i][j];", None, 3,
     "Range bounds must be integer-valued: got 1.4142135623730951"),
    ("float field over a loop as a loop bound", "tuple J { float d; }\n{J} Js = {<1.5>};\n"
     "dvar float x[1..4] in 0..1;\nmaximize x[1];\n"
     "subject to { forall(j in Js, t in 1..j.d) x[t] <= 1; }", None, 5,
     "Range bounds must be integer-valued: got 1.5"),
    ("tuple literal as a loop bound", "int n = 4;\ndvar float x[1..4] in 0..1;\n"
     "maximize sum(i in 1..<n>) x[i];", None, 3,
     "Range bounds must be integer-valued: tuple <n>"),
    # a parameter computed from the data is named by its own value, not by a number it reads
    ("fractional parameter computed from the data as a range bound",
     "int m = ...;\nfloat t = m * 1.5;\nrange R = 1..t;\ndvar int x[R] in 0..1;\n"
     "maximize sum(i in R) x[i];", "m = 3;", 3, "Range bounds must be integer-valued: t is 4.5"),
    ("fractional parameter computed from the data as a loop bound",
     "int m = ...;\nfloat t = m * 1.5;\ndvar int x[1..9] in 0..1;\n"
     "maximize sum(i in 1..t) x[i];", "m = 3;", 4, "Range bounds must be integer-valued: got 4.5"),
]


@pytest.mark.parametrize("model, data, line, message", [c[1:] for c in NOT_WHOLE],
                         ids=[c[0] for c in NOT_WHOLE])
def test_bounds_that_are_no_whole_number_are_refused_alike(model, data, line, message):
    error = refused_alike(model, data)
    assert error.lineno == line, (error.lineno, str(error))
    assert str(error).startswith(f"Semantic Error (Line {line}): {message} Hint: "), str(error)


# A side at infinity in the data settles its comparison (the variables are finite at every
# point); no row of either solver may hold the infinity itself.
INFINITE_SIDES = ("float cap[1..2] = [-infinity, infinity];\ndvar int y in 0..10;\n"
                  "dvar int x in 0..3;\ndvar boolean b;\nmaximize y + x + 3 * b;\n"
                  "subject to {\n  {constraint}\n}\n")


@pytest.mark.parametrize("constraint, optimum", [
    # a consequent that never holds keeps x at 0; one that always holds costs nothing
    ("x >= 1 => y <= cap[1];", 13),
    ("x >= 1 => y == cap[2];", 13),
    ("x >= 1 => y >= cap[1];", 16),
    ("b == 1 => y <= cap[1];", 13),
    # an antecedent that always or never holds
    ("y >= cap[1] => x <= 0;", 13),
    ("y >= cap[2] => x <= 0;", 16),
    # a comparison's truth, a disjunct, a disequality, a count over the data's elements
    ("b == (y <= cap[2]);", 16),
    ("b == (y <= cap[1]);", 13),
    ("y <= cap[1] || x <= 0;", 13),
    ("y != cap[2];", 16),
    ("forall(i in 1..2) (y <= cap[i] || x <= 1);", 14),
    ("sum(i in 1..2) (y <= cap[i]) >= 1;", 16),
    ("forall(i in 1..2) b == (y <= cap[i]);", None),
])
def test_a_side_at_infinity_settles_its_comparison_alike(constraint, optimum):
    want = ("INFEASIBLE", None) if optimum is None else ("OPTIMAL", optimum)
    check_both(constraint, INFINITE_SIDES.replace("{constraint}", constraint), want=want)


# Implications and truths of their own inside a conjunction or a disjunction, and a
# conjunction as a consequent. The judge is an enumeration of the integer points: each case
# carries its formula in Python, and two objectives pull it each way, so the optimum is
# reached once where the implication (or the negation) holds and once where it is false.
def _implies(a, b):
    return (not a) or b


NESTED_LOGIC = [
    ("x <= 1 || (y >= 2 => z <= 0)", lambda x, y, z, b: x <= 1 or _implies(y >= 2, z <= 0)),
    ("x <= 1 || !(y >= 2 => z <= 0)",
     lambda x, y, z, b: x <= 1 or not _implies(y >= 2, z <= 0)),
    ("(x >= 1) || b", lambda x, y, z, b: x >= 1 or b),
    ("(x >= 1) || !b", lambda x, y, z, b: x >= 1 or not b),
    ("b || (x <= 1 && y <= 1)", lambda x, y, z, b: b or (x <= 1 and y <= 1)),
    ("(b => x >= 2) || y >= 3", lambda x, y, z, b: _implies(b, x >= 2) or y >= 3),
    ("x <= 0 || ((y >= 1 => z >= 2) && x <= 2)",
     lambda x, y, z, b: x <= 0 or (_implies(y >= 1, z >= 2) and x <= 2)),
    ("x <= 0 || (y >= 1 && (z >= 2 || b))",
     lambda x, y, z, b: x <= 0 or (y >= 1 and (z >= 2 or b))),
    ("x <= 0 || !(y != 2)", lambda x, y, z, b: x <= 0 or y == 2),
    ("x <= 1 || (z >= 1 => !(y != 2))", lambda x, y, z, b: x <= 1 or _implies(z >= 1, y == 2)),
    ("x <= 0 || ((y >= 1 => (z >= 2 || b)) && x <= 2)",
     lambda x, y, z, b: x <= 0 or (_implies(y >= 1, z >= 2 or b) and x <= 2)),
    ("(x >= 1 => y <= 1) && (y >= 1 => x <= 2)",
     lambda x, y, z, b: _implies(x >= 1, y <= 1) and _implies(y >= 1, x <= 2)),
    ("z >= 1 && (b => x <= 1) && (x >= 3 || y <= 0)",
     lambda x, y, z, b: z >= 1 and _implies(b, x <= 1) and (x >= 3 or y <= 0)),
    ("x >= 1 => (y <= 1 && z <= 1)", lambda x, y, z, b: _implies(x >= 1, y <= 1 and z <= 1)),
    ("b => (x <= 1 && y >= 2)", lambda x, y, z, b: _implies(b, x <= 1 and y >= 2)),
    ("!b => (x <= 1 && y == 2)", lambda x, y, z, b: _implies(not b, x <= 1 and y == 2)),
    ("!(x >= 2) => (y <= 1 && z >= 1)", lambda x, y, z, b: _implies(x < 2, y <= 1 and z >= 1)),
    ("(x >= 3 || y >= 3) => (z <= 0 && x + y <= 4)",
     lambda x, y, z, b: _implies(x >= 3 or y >= 3, z <= 0 and x + y <= 4)),
    ("x >= 1 => (y <= 1 && (z >= 2 || y >= 1))",
     lambda x, y, z, b: _implies(x >= 1, y <= 1 and (z >= 2 or y >= 1))),
    ("x >= 1 => (y <= 1 && (b => z <= 0))",
     lambda x, y, z, b: _implies(x >= 1, y <= 1 and _implies(b, z <= 0))),
]
NESTED_OBJECTIVES = ["4 * x + 2 * y + z + 3 * b", "x + 3 * y + 2 * z - 3 * b",
                     "-x - y - z - b", "z - 2 * x + y + b"]


@pytest.mark.parametrize("objective", NESTED_OBJECTIVES)
@pytest.mark.parametrize("constraint, holds", NESTED_LOGIC, ids=[c[0] for c in NESTED_LOGIC])
def test_nested_implications_and_truths_solve_alike(constraint, holds, objective):
    weights = eval(f"lambda x, y, z, b: {objective}")
    grid = [(x, y, z, b) for x in range(4) for y in range(4) for z in range(4) for b in (0, 1)]
    best = max(weights(*p) for p in grid if holds(*p))
    model = ("dvar int x in 0..3; dvar int y in 0..3; dvar int z in 0..3; dvar boolean b;\n"
             f"maximize {objective};\nsubject to {{ {constraint}; }}\n")
    check_both(constraint, model, want=("OPTIMAL", best))


# The same forms over a continuous variable and over the data: an antecedent compared by >=
# fails one gap (1e-5) beyond its bound inside a disjunction as it does on its own, and an
# antecedent of the data settles its implication.
@pytest.mark.parametrize("constraint, optimum", [
    ("x <= 0 || (w >= 1 => x <= 1)", 31 - 1e-5),
    ("x <= 0 || !(w >= 1 => x <= 1)", 33),
    ("x >= 1 => (w <= 0.5 && x <= 2)", 20.5),
    ("w >= 1 => (x <= 1 && w <= 2)", 31 - 1e-5),
    ("x <= 0 || (n >= 1 => x <= 1)", 13),
    ("x <= 0 || (n >= 5 => x <= 1)", 33),
    ("(x >= 1 => w <= n) && (n >= 5 || x <= 2)", 22),
])
def test_nested_implications_over_gaps_and_data_solve_alike(constraint, optimum):
    model = ("int n = 2; dvar float w in 0..3; dvar int x in 0..3;\n"
             f"maximize w + 10 * x;\nsubject to {{ {constraint}; }}\n")
    check_both(constraint, model, want=("OPTIMAL", optimum))
