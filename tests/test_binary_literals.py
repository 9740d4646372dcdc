"""Binaries compared with 0 or 1 inside logic, on both back ends.

A 0/1 variable (a `dvar boolean`, or an integer variable whose declared range or
unconditional rows keep it within 0..1) compared with a number is the variable itself, its
complement, or a constant where both values or neither satisfy the comparison (w == 2,
w != 2, w == 0.5): no column or row of its own. Connectives of such literals required to
hold are rows over the literals. Every model below is solved through both back ends against
its optimum worked out by hand; the size checks count the columns and rows that each
script's model holds (tests/model_size.py).

The same table holds the references to boolean elements by a text, a string parameter, a
record, two indices and arithmetic of loop values, which the disequality and negation shapes
of the sparse back end read as every row reads them.
"""

import math

import pytest

from tests.end_to_end_support import solve_on
from tests.test_end_to_end_logical_random import tree
from tests.model_size import compiled_size

SITES = '{string} Sites = {"A", "B", "C"};\n'
RECORDS = 'tuple P { string a; int b; }\n{P} Ps = {<"x", 1>, <"y", 2>};\n'
ONE = "dvar boolean w;\ndvar int x in 0..10;\n"
ROW = "range D = 1..5;\ndvar boolean w[D];\n"

# id: (model, status, optimum); each optimum worked out by hand.
CASES = {
    # --- elements of boolean arrays by any kind of index ---
    "text_index_ne": (SITES + "dvar boolean open[Sites];\nmaximize sum(s in Sites) open[s];\n"
                      'subject to { open["A"] != open["B"]; }\n', "OPTIMAL", 2),
    "parameter_index_ne": (SITES + 'string first = "A";\ndvar boolean open[Sites];\n'
                           "maximize sum(s in Sites) open[s];\n"
                           'subject to { open[first] != open["B"]; }\n', "OPTIMAL", 2),
    "negated_test_by_text": (SITES + "dvar boolean p[Sites];\nmaximize sum(s in Sites) p[s];\n"
                             'subject to { !(p["A"] == 1); }\n', "OPTIMAL", 2),
    "ne_under_and": (SITES + "dvar boolean open[Sites];\nmaximize sum(s in Sites) open[s];\n"
                     'subject to { open["A"] != open["B"] && open["B"] != open["C"]; }\n',
                     "OPTIMAL", 2),
    "ne_literal_by_text": (SITES + "dvar boolean open[Sites];\n"
                           "maximize sum(s in Sites) open[s];\n"
                           'subject to { open["A"] != 1; !(open["B"] == 0) && open["C"] != 0; }\n',
                           "OPTIMAL", 2),
    "record_literal_index": (RECORDS + "dvar boolean q[Ps];\nmaximize sum(t in Ps) q[t];\n"
                             'subject to { q[<"x", 1>] != q[<"y", 2>]; }\n', "OPTIMAL", 1),
    "record_loop_index": (SITES + RECORDS + "dvar boolean q[Ps];\ndvar boolean open[Sites];\n"
                          "maximize sum(t in Ps) q[t] + sum(s in Sites) open[s];\n"
                          'subject to { forall(t in Ps) q[t] != open["A"]; }\n', "OPTIMAL", 4),
    "two_indices": (SITES + "dvar boolean m[1..2][Sites];\n"
                    "maximize sum(i in 1..2, s in Sites) m[i][s];\n"
                    'subject to { m[1]["A"] != m[2]["A"]; !(m[2]["B"] == 1); }\n', "OPTIMAL", 4),
    "arithmetic_index": (SITES + "dvar boolean m[1..2][Sites];\n"
                         "maximize sum(i in 1..2, s in Sites) m[i][s];\n"
                         'subject to { forall(i in 1..1) m[i + 1]["A"] != m[i]["B"]; }\n',
                         "OPTIMAL", 5),
    # --- a literal antecedent carries its consequent ---
    "implied_row": (ONE + "maximize 5 * w - x;\nsubject to { w == 1 => x >= 3; }\n", "OPTIMAL", 2),
    "one_equals_w": (ONE + "maximize 5 * w - x;\nsubject to { 1 == w => x >= 3; }\n", "OPTIMAL", 2),
    "not_w_eq_0": (ONE + "maximize 5 * w - x;\nsubject to { !(w == 0) => x >= 3; }\n",
                   "OPTIMAL", 2),
    "w_ne_1": (ONE + "maximize -5 * w - x;\nsubject to { w != 1 => x >= 3; }\n", "OPTIMAL", -3),
    "w_lt_1": (ONE + "maximize -5 * w - x;\nsubject to { w < 1 => x >= 3; }\n", "OPTIMAL", -3),
    # w takes 0 and 1 only: w == 2 and w == 0.5 never hold, w != 2 always does.
    "never_two": (ONE + "maximize 5 * w - x;\nsubject to { w == 2 => x >= 3; }\n", "OPTIMAL", 5),
    "never_half": (ONE + "maximize 5 * w - x;\nsubject to { w == 0.5 => x >= 3; }\n",
                   "OPTIMAL", 5),
    "always_not_two": (ONE + "maximize 5 * w - x;\nsubject to { w != 2 => x >= 3; }\n",
                       "OPTIMAL", 2),
    "required_two": (ONE + "maximize w;\nsubject to { !(w != 2); }\n", "INFEASIBLE", None),
    "two_in_a_clause": (ONE + "maximize 5 * w - x;\nsubject to { w == 2 || x >= 3; }\n",
                        "OPTIMAL", 2),
    # --- connectives of literals ---
    # 1, 0, 1 is forbidden at every place: w1 = w5 = 1 and the rest 0 is the best left.
    "pattern": (ROW + "maximize w[1] + w[3] + w[5] - w[2] - w[4];\nsubject to {\n"
                "  forall(d in 2..4) !(w[d-1] == 1 && w[d] == 0 && w[d+1] == 1);\n}\n",
                "OPTIMAL", 2),
    # w2 = w4 = 1; w3 = 1 serves both remaining clauses.
    "disjunction": (ROW + "minimize sum(d in D) w[d];\nsubject to {\n  w[2] == 1;\n  w[4] == 1;\n"
                    "  forall(d in 1..3) w[d] == 1 || w[d+1] == 0 || w[d+2] == 1;\n}\n",
                    "OPTIMAL", 3),
    "negations": (ROW + "maximize sum(d in D) w[d];\nsubject to {\n"
                  "  forall(d in 1..4) w[d] != 1 || !(w[d+1] == 1);\n}\n", "OPTIMAL", 3),
    "equivalence": (ROW + "maximize w[1] + 2 * w[2];\nsubject to { (w[1] == 1) == (w[2] == 0); }\n",
                    "OPTIMAL", 2),
    "exclusive_or": (ROW + "maximize w[1] + w[2] + w[3];\nsubject to {\n"
                     "  (w[1] == 1) != (w[2] == 0);\n  !((w[2] == 1) == (w[3] == 1));\n}\n",
                     "OPTIMAL", 2),
    "count_at_most": (ROW + "maximize sum(d in D) d * w[d];\n"
                      "subject to { sum(d in D) (w[d] == 1) <= 2; }\n", "OPTIMAL", 9),
    "count_of_complements": (ROW + "maximize sum(d in D) w[d];\n"
                             "subject to { sum(d in D) (w[d] == 0) >= 2; }\n", "OPTIMAL", 3),
    "count_as_number": (ROW + "maximize sum(d in D) w[d] - 3 * (w[1] == 1);\n"
                        "subject to { (w[1] == 0) + (w[2] == 0) <= 1; }\n", "OPTIMAL", 4),
    "implication_of_connectives": (ROW + "maximize sum(d in D) w[d];\nsubject to {\n"
                                   "  (w[1] == 1 && w[2] == 1) => (w[3] == 0 || w[4] == 0);\n"
                                   "  (w[1] == 1 && w[2] == 1) => w[5] == 0;\n}\n", "OPTIMAL", 4),
    # x >= 3 in both disjuncts is one truth: x = 3 with either w.
    "repeated_comparison": ("dvar boolean w;\ndvar int x in 0..10;\nminimize x + 2 * w;\n"
                            "subject to { (x >= 3 && w == 1) || (x >= 3 && w == 0); }\n",
                            "OPTIMAL", 3),
    "literal_beside_comparison": ("dvar boolean w;\ndvar int x in 0..10;\nminimize x + 10 * w;\n"
                                  "subject to { w == 1 || x >= 3; }\n", "OPTIMAL", 3),
    # --- 0/1 by an integer range, or by a row that every solution keeps ---
    "int_in_zero_one": ("dvar int v[1..3] in 0..1;\nmaximize sum(i in 1..3) v[i];\nsubject to {\n"
                        "  !(v[1] == 1 && v[2] == 1);\n  v[3] != 1;\n}\n", "OPTIMAL", 1),
    "int_bound_by_a_row": ("dvar int z in 0..5;\ndvar int x in 0..10;\nmaximize 5 * z - x;\n"
                           "subject to { z <= 1; z == 1 => x >= 3; }\n", "OPTIMAL", 2),
    # z takes 0..5: z == 1 is a comparison of its own, and z == 5 satisfies the negation.
    "int_not_zero_one": ("dvar int z in 0..5;\nmaximize z;\nsubject to { !(z == 1); z != 4; }\n",
                         "OPTIMAL", 5),
    "int_bound_under_a_condition": ("dvar int z in 0..5;\ndvar boolean w;\nmaximize z + w;\n"
                                    "subject to { w == 1 => z <= 1; !(z == 1 && w == 1); }\n",
                                    "OPTIMAL", 5),
}


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("key", sorted(CASES))
def test_optimum_on_both_back_ends(key, solver):
    model, status, optimum = CASES[key]
    result = solve_on(model, solver)
    assert result["status"] == status, (key, result)
    if optimum is not None:
        assert math.isclose(result["objective_value"], optimum, abs_tol=1e-6), (key, result)


# id: (model, declared columns); every literal is its variable, so neither script adds one.
LEAN = {
    "implied_row": (CASES["implied_row"][0], 2),
    "w_ne_1": (CASES["w_ne_1"][0], 2),
    "pattern": (CASES["pattern"][0], 5),
    "disjunction": (CASES["disjunction"][0], 5),
    "negations": (CASES["negations"][0], 5),
    "equivalence": (CASES["equivalence"][0], 5),
    "exclusive_or": (CASES["exclusive_or"][0], 5),
    "count_at_most": (CASES["count_at_most"][0], 5),
    "count_of_complements": (CASES["count_of_complements"][0], 5),
    "text_index_ne": (CASES["text_index_ne"][0], 3),
    "negated_test_by_text": (CASES["negated_test_by_text"][0], 3),
    "int_in_zero_one": (CASES["int_in_zero_one"][0], 3),
    "int_bound_by_a_row": (CASES["int_bound_by_a_row"][0], 2),
}


@pytest.mark.parametrize("key", sorted(LEAN))
def test_literals_add_no_column_on_either_back_end(key):
    pytest.importorskip("gurobipy")
    model, declared = LEAN[key]
    highs = compiled_size(model, "scipy")
    gurobi = compiled_size(model, "gurobi")
    assert highs[0] == declared and gurobi[0] == declared, (highs, gurobi)


def test_a_forall_of_literal_clauses_is_one_row_each():
    # The measured model: a pattern over 100 binaries is 100 columns and 98 rows on both,
    # where the gurobipy script had 982 columns and 2,549 rows.
    pytest.importorskip("gurobipy")
    model = ("range D = 1..100;\ndvar boolean w[D];\nmaximize sum(d in D) w[d];\nsubject to {\n"
             "  forall(d in 2..99) !(w[d-1] == 1 && w[d] == 0 && w[d+1] == 1);\n}\n")
    assert compiled_size(model, "scipy") == (100, 98)
    assert compiled_size(model, "gurobi") == (100, 98)


@pytest.mark.parametrize("key", ["implication_of_connectives", "literal_beside_comparison",
                                 "count_as_number", "int_bound_under_a_condition",
                                 "repeated_comparison"])
def test_gurobipy_model_within_a_fifth_of_the_sparse_one(key):
    pytest.importorskip("gurobipy")
    model = CASES[key][0]
    (hc, hr), (gc, gr) = compiled_size(model, "scipy"), compiled_size(model, "gurobi")
    assert gc <= 1.2 * hc and gr <= 1.2 * hr, ((hc, hr), (gc, gr))


# ---- random logic over literals, judged by enumeration ----

LITERAL_DECLS = ("dvar boolean a; dvar boolean b; dvar int v[1..2] in 0..1; dvar int x in 0..3; "
                 "dvar int z in 0..3;")
# z is 0..1 only through its row: both back ends read that bound from the unconditional rows.
LITERAL_ROWS = "z <= 1;"
LITERAL_DOMAINS = {"a": range(2), "b": range(2), "v1": range(2), "v2": range(2), "x": range(4),
                   "z": range(2)}
# (OPL text, Python text) of the 0/1 variables
ZERO_ONE = [("a", "a"), ("b", "b"), ("v[1]", "v1"), ("v[2]", "v2"), ("z", "z")]
NUMBERS = ["-1", "0", "0.5", "1", "2"]
RELATIONS = ["==", "!=", "<=", ">=", "<", ">"]


def literal_atom(rng):
    kind = rng.random()
    if kind < 0.15:
        k = rng.randint(1, 3)
        return f"x >= {k}", f"(x >= {k})"
    opl, py = rng.choice(ZERO_ONE)
    if kind < 0.25 and py in ("a", "b"):
        return opl, f"({py} == 1)"
    k = rng.choice(NUMBERS)
    op = rng.choice(RELATIONS)
    if rng.random() < 0.3:
        return f"{k} {op} {opl}", f"({k} {op} {py})"
    return f"{opl} {op} {k}", f"({py} {op} {k})"


def literal_tree(rng, depth):
    return tree(rng, depth, literal_atom, stop=0.25)


def literal_constraint(rng):
    form = rng.choice(["tree", "tree", "implication", "false", "differ", "count"])
    if form == "count":
        k, op = rng.choice(NUMBERS[1:]), rng.choice(["<=", ">=", "=="])
        n = rng.randint(0, 2)
        return (f"sum(i in 1..2) (v[i] == {k}) {op} {n};",
                f"(((v1 == {k}) + (v2 == {k})) {op} {n})")
    if form == "implication":
        (ao, ap), (co, cp) = literal_tree(rng, 2), literal_tree(rng, 2)
        return f"({ao}) => ({co});", f"((not {ap}) or {cp})"
    if form == "false":
        opl, py = literal_tree(rng, 2)
        return f"({opl}) == false;", f"(not {py})"
    if form == "differ":
        (lo, lp), (ro, rp) = literal_atom(rng), literal_atom(rng)
        return f"({lo}) != ({ro});", f"(bool({lp}) != bool({rp}))"
    opl, py = literal_tree(rng, 3)
    return f"{opl};", py


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("seed", range(150))
def test_random_literal_logic_matches_enumeration(seed, solver):
    import random

    from tests.end_to_end_support import enumerate_optimum

    rng = random.Random(seed)
    cons = [literal_constraint(rng) for _ in range(rng.randint(1, 3))]
    weights = {v: rng.randint(-3, 3) for v in LITERAL_DOMAINS}
    opl_names = {"v1": "v[1]", "v2": "v[2]"}
    objective = " + ".join(f"{w} * {opl_names.get(v, v)}" for v, w in weights.items())
    sense = rng.choice(["maximize", "minimize"])
    model = (f"{LITERAL_DECLS} {sense} {objective}; subject to {{ {LITERAL_ROWS} "
             f"{' '.join(c[0] for c in cons)} }}")
    checks = [compile(c[1], "<constraint>", "eval") for c in cons]
    status, value = enumerate_optimum(
        LITERAL_DOMAINS, lambda p: sum(weights[n] * p[n] for n in weights), sense == "maximize",
        lambda p: all(eval(c, {}, dict(p)) for c in checks))
    result = solve_on(model, solver)
    assert result["status"] == status, (model, result)
    if value is not None:
        assert math.isclose(result["objective_value"], value, abs_tol=1e-6), (model, result)
