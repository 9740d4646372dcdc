"""Variables over declared sets, read by element: a reference x[s] finds its column by the
element's position in the set, wherever the set's elements come from (the model, the data,
a list with a repeat) and in whatever order they are written.

Each model is solved on both back ends, the sparse one with its access plans on and off, and
the optimum and the value of every named column must be the same: a column found at another
element's position keeps the optimum of a symmetric model, so the values are checked by name.
"""

import math

import pytest

from tests.end_to_end_support import compile_script, run_script
from tests.script_support import execute, result_of


SWITCH = "PEMRIX_ACCESS_PLANS"

CASES = [
    # (id, model, data, optimum, {column: value}, names as (family, index...) -> value)
    (
        "texts_from_the_data_out_of_order_with_a_repeat",
        "{string} S = ...;\nfloat cap[S] = ...;\nfloat w[S] = ...;\ndvar float+ x[S];\n"
        "maximize sum(s in S) w[s] * x[s];\n"
        'subject to { forall(s in S) x[s] <= cap[s]; x["b"] + x["c"] <= 5; }\n',
        'S = {"c", "a", "b", "a"};\ncap = [4, 2, 3];\nw = [1, 10, 2];\n',
        28.0,
        {("x", "c"): 2.0, ("x", "a"): 2.0, ("x", "b"): 3.0},
    ),
    (
        "integers_neither_sorted_nor_consecutive",
        "{int} S = {9, 2, 5};\ndvar float+ x[S];\nmaximize sum(s in S) s * x[s];\n"
        "subject to { forall(s in S) x[s + 0] <= 10; x[2] + 2 * x[5] <= 6; }\n",
        None,
        105.0,
        {("x", 9): 10.0, ("x", 2): 0.0, ("x", 5): 3.0},
    ),
    (
        "texts_of_the_model_by_a_range",
        '{string} P = {"q", "p"};\nrange T = 1..2;\nfloat c[P][T] = [[1, 2], [3, 4]];\n'
        "float d[P][T] = [[5, 6], [7, 8]];\ndvar float+ x[P][T];\n"
        "minimize sum(p in P, t in T) c[p][t] * x[p][t];\n"
        "subject to { forall(p in P, t in T) x[p][t] >= d[p][t]; }\n",
        None,
        70.0,
        {("x", "q", 1): 5.0, ("x", "q", 2): 6.0, ("x", "p", 1): 7.0, ("x", "p", 2): 8.0},
    ),
    (
        "two_sets_one_of_them_twice",
        "{string} A = ...;\n{int} B = ...;\ndvar float+ x[A][B] in 0..1;\n"
        "dvar float+ y[B] in 0..4;\n"
        "maximize sum(a in A, b in B) b * x[a][b] + sum(b in B) y[b];\n"
        'subject to { forall(b in B) sum(a in A) x[a][b] + y[b] <= b; x["u"][7] == 0; }\n',
        'A = {"v", "u"};\nB = {7, 3};\n',
        # b = 7: x[v][7] = 1, y[7] = 4 (x[u][7] fixed at 0) -> 7 + 4;
        # b = 3: both x at 1, y[3] = 1 -> 6 + 1
        18.0,
        {("x", "v", 7): 1.0, ("x", "u", 7): 0.0, ("x", "v", 3): 1.0, ("x", "u", 3): 1.0,
         ("y", 7): 4.0, ("y", 3): 1.0},
    ),
]


def scipy_name(family, *key):
    return "_".join([family, *(str(k) for k in key)])


def gurobi_name(family, *key):
    return f"{family}[{','.join(str(k) for k in key)}]"


def _solve(solver, model, data):
    code = compile_script(model, data, solver)
    if solver == "scipy":
        return code, run_script(code)
    return code, result_of(execute(code))


@pytest.mark.parametrize("model,data,optimum,values",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_columns_found_by_element_on_both_back_ends(monkeypatch, model, data, optimum, values):
    monkeypatch.delenv(SWITCH, raising=False)
    planned, result = _solve("scipy", model, data)
    monkeypatch.setenv(SWITCH, "off")
    general, _ = _solve("scipy", model, data)
    assert planned == general
    monkeypatch.delenv(SWITCH)
    _, gurobi = _solve("gurobi", model, data)
    for r, name_of in ((result, scipy_name), (gurobi, gurobi_name)):
        assert r["status"] == "OPTIMAL", r
        assert math.isclose(r["objective_value"], optimum, abs_tol=1e-6)
        for (family, *key), want in values.items():
            assert math.isclose(r["solution"][name_of(family, *key)], want, abs_tol=1e-6), (
                family, key, r["solution"])


@pytest.mark.parametrize("index,element", [
    # an integer is no text of a set of texts, even one that spells it
    ("i", "index 1 of 'x' must be of type string, not int"),
    # a text that is no element of the set
    ('"3"', "Index ['3'] for 'x' is out of declared domain (3 not in ['1', '2'])"),
])
def test_key_outside_a_set_refused_alike(monkeypatch, index, element):
    from pemrix.fault_notes import SemanticError

    model = ('{string} S = {"1", "2"};\ndvar float+ x[S] in 0..3;\nmaximize sum(s in S) x[s];\n'
             f"subject to {{ forall(i in 1..2) x[{index}] <= 1; }}\n")
    texts = set()
    for solver, switch in (("scipy", "on"), ("scipy", "off"), ("gurobi", "on")):
        monkeypatch.setenv(SWITCH, switch)
        with pytest.raises(SemanticError) as err:
            compile_script(model, None, solver)
        texts.add(str(err.value))
    assert len(texts) == 1, texts
    text = texts.pop()
    assert text.startswith("Semantic Error (Line 4): ") and element in text, text
