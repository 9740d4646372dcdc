"""Logical constraints (implications, disjunctions, negations, disequalities, counts,
boolean equalities) solved and checked against an enumeration of every integer point of
the model: a big-M that cuts a feasible point, or an encoding that admits an infeasible
one, shows as a different optimum.

A model the compiler refuses fails its test unless it is listed by name in
EXPECTED_REFUSALS with the text of the refusal; a listed model that compiles fails too,
so the list only ever shrinks."""

import itertools

import pytest

from tests import end_to_end_support as support
from tests.end_to_end_support import check_against, compile_script, enumerate_optimum, run_script


B = range(2)

# (id, model, {variable: domain}, objective(v), maximize, feasible(v))
CASES = [
    ("implication",
     "dvar boolean b; dvar int x in 0..10; maximize x - 3 * b;"
     " subject to { x >= 2 => b == 1; }",
     {"b": B, "x": range(11)}, lambda v: v["x"] - 3 * v["b"], True,
     lambda v: not (v["x"] >= 2) or v["b"] == 1),
    ("implication_strict_premise",
     "dvar int x in 0..6; dvar int y in 0..6; maximize x + y;"
     " subject to { x > 4 => y <= 1; }",
     {"x": range(7), "y": range(7)}, lambda v: v["x"] + v["y"], True,
     lambda v: not (v["x"] > 4) or v["y"] <= 1),
    ("implication_from_sum",
     "dvar boolean a; dvar boolean b; dvar boolean c; minimize 2 * c - a - b;"
     " subject to { a + b >= 1 => c == 1; }",
     {"a": B, "b": B, "c": B}, lambda v: 2 * v["c"] - v["a"] - v["b"],
     False, lambda v: not (v["a"] + v["b"] >= 1) or v["c"] == 1),
    # x is forced far beyond the default big-M: b = 1 must stay feasible
    ("implication_with_unbounded_variable",
     "dvar float+ x; dvar boolean b; minimize b; subject to { x >= 2 => b == 1; x >= 1e7; }",
     {"b": B, "x": [1e7]}, lambda v: v["b"], False,
     lambda v: not (v["x"] >= 2) or v["b"] == 1),
    ("disjunction_with_unbounded_variable",
     "dvar float x; minimize x; subject to { x <= -1e7 || x >= 3; x >= -2e7; }",
     {"x": [-2e7]}, lambda v: v["x"], False, lambda v: v["x"] <= -1e7 or v["x"] >= 3),
    ("disjunction",
     "dvar int x in 0..10; minimize x; subject to { x <= 2 || x >= 8; x >= 3; }",
     {"x": range(11)}, lambda v: v["x"], False,
     lambda v: (v["x"] <= 2 or v["x"] >= 8) and v["x"] >= 3),
    ("disjunction_with_conjunction",
     "dvar int x in 0..6; dvar int y in 0..6; maximize 2 * x + y;"
     " subject to { x <= 2 || (y >= 3 && y <= 4); x + y <= 9; }",
     {"x": range(7), "y": range(7)}, lambda v: 2 * v["x"] + v["y"], True,
     lambda v: (v["x"] <= 2 or 3 <= v["y"] <= 4) and v["x"] + v["y"] <= 9),
    ("disjunction_of_strict_comparisons",
     "dvar int x in 0..10; minimize x; subject to { x < 2 || x > 8; x >= 1; }",
     {"x": range(11)}, lambda v: v["x"], False,
     lambda v: (v["x"] < 2 or v["x"] > 8) and v["x"] >= 1),
    ("disequality",
     "dvar int x in 0..3; maximize x; subject to { x != 3; }",
     {"x": range(4)}, lambda v: v["x"], True, lambda v: v["x"] != 3),
    ("disequality_of_two_variables",
     "dvar int x in 0..3; dvar int y in 0..3; maximize x + y; subject to { x != y; }",
     {"x": range(4), "y": range(4)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["x"] != v["y"]),
    ("disequality_of_booleans",
     "dvar boolean a; dvar boolean b; maximize 2 * a + b; subject to { a != b; }",
     {"a": B, "b": B}, lambda v: 2 * v["a"] + v["b"], True, lambda v: v["a"] != v["b"]),
    ("disequality_of_a_boolean_with_itself",
     "dvar boolean b; maximize b; subject to { b != b; }",
     {"b": B}, lambda v: v["b"], True, lambda v: False),
    ("negated_conjunction",
     "dvar boolean a; dvar boolean b; maximize 2 * a + b; subject to { !(a == 1 && b == 1); }",
     {"a": B, "b": B}, lambda v: 2 * v["a"] + v["b"], True,
     lambda v: not (v["a"] == 1 and v["b"] == 1)),
    ("negated_comparison",
     "dvar int x in 0..3; maximize x; subject to { !(x >= 3); }",
     {"x": range(4)}, lambda v: v["x"], True, lambda v: not v["x"] >= 3),
    ("comparison_required_false",
     "dvar int x in 0..3; minimize x; subject to { (x <= 1) == false; (x < 3) == true; }",
     {"x": range(4)}, lambda v: v["x"], False, lambda v: v["x"] > 1 and v["x"] < 3),
    ("forall_implications",
     "int cap[1..3] = [2, 0, 5]; dvar int x[1..3] in 0..4; dvar boolean open[1..3];"
     " maximize sum(i in 1..3) (x[i] - 2 * open[i]);"
     " subject to { forall(i in 1..3) x[i] >= 1 => open[i] == 1;"
     " forall(i in 1..3) x[i] <= cap[i] + 1; }",
     {"x1": range(5), "x2": range(5), "x3": range(5), "o1": B, "o2": B, "o3": B},
     lambda v: sum(v[f"x{i}"] - 2 * v[f"o{i}"] for i in (1, 2, 3)), True,
     lambda v: all((v[f"x{i}"] < 1 or v[f"o{i}"] == 1) and v[f"x{i}"] <= c + 1
                   for i, c in zip((1, 2, 3), (2, 0, 5)))),
    # -- implications: each antecedent and consequent form -----------------------------
    ("equality_antecedent_holds",
     "dvar int x in 0..5; dvar int y in 0..5; dvar int z in 0..5; dvar int w in 0..5;"
     " maximize z + w; subject to { x + y == 4 => z + w <= 2; x + y == 4; }",
     {"x": range(6), "y": range(6), "z": range(6), "w": range(6)},
     lambda v: v["z"] + v["w"], True,
     lambda v: v["x"] + v["y"] == 4 and v["z"] + v["w"] <= 2),
    ("equality_antecedent_fails",
     "dvar int x in 0..5; dvar int y in 0..5; dvar int z in 0..5; dvar int w in 0..5;"
     " maximize z + w; subject to { x + y == 4 => z + w <= 2; x + y == 5; }",
     {"x": range(6), "y": range(6), "z": range(6), "w": range(6)},
     lambda v: v["z"] + v["w"], True, lambda v: v["x"] + v["y"] == 5),
    ("equality_antecedent_always_true",
     "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
     " subject to { x - x == 0 => y <= 3; }",
     {"x": range(11), "y": range(11)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["y"] <= 3),
    ("equality_consequent",
     "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
     " subject to { x + y == 4 => x == 0; x + y <= 4; }",
     {"x": range(11), "y": range(11)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["x"] + v["y"] <= 4 and (v["x"] + v["y"] != 4 or v["x"] == 0)),
    ("inequality_antecedent_boundary",
     "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
     " subject to { x >= 5 => y <= 2; }",
     {"x": range(11), "y": range(11)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["x"] < 5 or v["y"] <= 2),
    ("antecedent_reversed",
     "dvar int x in 0..10; dvar int y in 0..10; maximize 2 * x + y;"
     " subject to { 5 <= x => y <= 2; x <= 6; }",
     {"x": range(11), "y": range(11)}, lambda v: 2 * v["x"] + v["y"], True,
     lambda v: v["x"] <= 6 and (v["x"] < 5 or v["y"] <= 2)),
    ("strict_consequent_over_integers",
     "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
     " subject to { x >= 5 => y < 2; }",
     {"x": range(11), "y": range(11)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["x"] < 5 or v["y"] < 2),
    ("positive_antecedent_with_zero",
     "dvar int x in 0..5; dvar boolean y; dvar int z in 0..5; maximize z - y;"
     " subject to { x >= 0 => y == 1; z <= x; }",
     {"x": range(6), "y": B, "z": range(6)}, lambda v: v["z"] - v["y"], True,
     lambda v: v["y"] == 1 and v["z"] <= v["x"]),
    ("positive_antecedent",
     "dvar int x in 0..5; dvar boolean y; maximize x - 3 * y;"
     " subject to { x > 0 => y == 1; }",
     {"x": range(6), "y": B}, lambda v: v["x"] - 3 * v["y"], True,
     lambda v: v["x"] <= 0 or v["y"] == 1),
    ("boolean_antecedent_and_consequent",
     "dvar boolean a; dvar boolean b; dvar boolean c; maximize a - b + c;"
     " subject to { a == 1 => b == 1; a == 1 => c == 0; }",
     {"a": B, "b": B, "c": B}, lambda v: v["a"] - v["b"] + v["c"], True,
     lambda v: v["a"] == 0 or (v["b"] == 1 and v["c"] == 0)),
    ("antecedent_on_an_integer_tested_like_a_boolean",
     "dvar int b in 0..5; dvar int x in 0..3; maximize x - b;"
     " subject to { b == 0 => x <= 1; }",
     {"b": range(6), "x": range(4)}, lambda v: v["x"] - v["b"], True,
     lambda v: v["b"] != 0 or v["x"] <= 1),
    ("antecedent_on_an_integer_equal_to_one",
     "dvar int b in 0..5; dvar int x in 0..3; maximize x + b;"
     " subject to { b == 1 => x <= 1; }",
     {"b": range(6), "x": range(4)}, lambda v: v["x"] + v["b"], True,
     lambda v: v["b"] != 1 or v["x"] <= 1),
    ("negated_boolean_antecedent",
     "dvar boolean a; dvar int x in 0..4; maximize x + a; subject to { !a => x <= 1; a <= 0; }",
     {"a": B, "x": range(5)}, lambda v: v["x"] + v["a"], True,
     lambda v: v["a"] == 0 and v["x"] <= 1),
    ("conjunction_consequent_only_under_the_antecedent",
     "dvar int x in 0..10; dvar int y in 0..10; dvar int z in 0..10; maximize y + z;"
     " subject to { x == 0; x >= 8 => (y <= 1 && z <= 1); }",
     {"x": range(11), "y": range(11), "z": range(11)}, lambda v: v["y"] + v["z"], True,
     lambda v: v["x"] == 0),
    ("conjunction_consequent_under_a_true_antecedent",
     "dvar int x in 0..10; dvar int y in 0..10; dvar int z in 0..10; maximize x + y + z;"
     " subject to { x >= 8 => (y <= 1 && z <= 1); }",
     {"x": range(11), "y": range(11), "z": range(11)}, lambda v: v["x"] + v["y"] + v["z"],
     True, lambda v: v["x"] < 8 or (v["y"] <= 1 and v["z"] <= 1)),
    ("conjunction_antecedent",
     "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
     " subject to { (x <= 5 && y <= 5) => x + y <= 4; }",
     {"x": range(11), "y": range(11)}, lambda v: v["x"] + v["y"], True,
     lambda v: not (v["x"] <= 5 and v["y"] <= 5) or v["x"] + v["y"] <= 4),
    ("forall_positive_antecedents",
     "int cap[1..3] = [3, 7, 12]; dvar int+ x[1..3]; dvar boolean o[1..3];"
     " maximize sum(i in 1..3) (x[i] - 5 * o[i]);"
     " subject to { x[1] <= 3; forall(i in 1..3) x[i] > 0 => o[i] == 1;"
     " forall(i in 2..3) x[i] <= cap[i]; }",
     {"x1": range(4), "x2": range(8), "x3": range(13), "o1": B, "o2": B, "o3": B},
     lambda v: sum(v[f"x{i}"] - 5 * v[f"o{i}"] for i in (1, 2, 3)), True,
     lambda v: all(v[f"x{i}"] <= 0 or v[f"o{i}"] == 1 for i in (1, 2, 3))),
    # -- antecedents over data only ---------------------------------------------------
    ("data_antecedent_true",
     "int n = 4; dvar int x in 0..10; minimize x; subject to { n >= 3 => x >= 2; }",
     {"x": range(11)}, lambda v: v["x"], False, lambda v: v["x"] >= 2),
    ("data_antecedent_false",
     "int n = 2; dvar int x in 0..10; minimize x; subject to { n >= 3 => x >= 2; }",
     {"x": range(11)}, lambda v: v["x"], False, lambda v: True),
    ("data_antecedents_in_a_forall",
     "int cap[1..3] = [0, 4, 2]; dvar int y[1..3] in 0..10;"
     " maximize sum(i in 1..3) y[i];"
     " subject to { forall(i in 1..3) cap[i] > 0 => y[i] <= cap[i]; }",
     {"y1": range(11), "y2": range(11), "y3": range(11)},
     lambda v: v["y1"] + v["y2"] + v["y3"], True,
     lambda v: v["y2"] <= 4 and v["y3"] <= 2),
    ("data_antecedent_with_a_conjunction_consequent",
     "int n = 1; dvar int x in 0..5; dvar int y in 0..5; maximize x + y;"
     " subject to { n == 1 => (x <= 2 && y <= 3); }",
     {"x": range(6), "y": range(6)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["x"] <= 2 and v["y"] <= 3),
    # an integer as a consequent holds when it is not 0, whatever decides the antecedent
    ("integer_consequent_under_a_data_antecedent",
     "int n = 2; dvar int y in 0..3; maximize y; subject to { n >= 2 => y; }",
     {"y": range(4)}, lambda v: v["y"], True, lambda v: v["y"] != 0),
    ("integer_consequent_under_true_minimised",
     "dvar int y in 0..3; minimize y; subject to { true => y; }",
     {"y": range(4)}, lambda v: v["y"], False, lambda v: v["y"] != 0),
    ("integer_consequent_under_a_variable_antecedent",
     "dvar int x in 0..3; dvar int y in 0..3; maximize y - x;"
     " subject to { x >= 1 => y; }",
     {"x": range(4), "y": range(4)}, lambda v: v["y"] - v["x"], True,
     lambda v: v["x"] < 1 or v["y"] != 0),
    # -- comparisons of texts decided per element ----------------------------------------
    ("text_antecedent_in_a_forall",
     '{string} S = {"a", "b"}; dvar int x[S] in 0..5; maximize sum(s in S) x[s];'
     ' subject to { forall(s in S) (s == "a") => x[s] <= 2; }',
     {"a": range(6), "b": range(6)}, lambda v: v["a"] + v["b"], True, lambda v: v["a"] <= 2),
    ("text_test_inside_a_conjunctive_antecedent",
     '{string} S = {"a", "b"}; dvar int x[S] in 0..5; maximize sum(s in S) x[s];'
     ' subject to { forall(s in S) (s != "a" && x[s] >= 1) => x[s] <= 2; }',
     {"a": range(6), "b": range(6)}, lambda v: v["a"] + v["b"], True,
     lambda v: not v["b"] >= 1 or v["b"] <= 2),
    ("text_test_as_a_consequent",
     '{string} S = {"a", "b"}; dvar int x[S] in 0..5; maximize sum(s in S) x[s];'
     ' subject to { forall(s in S) x[s] >= 1 => s == "a"; }',
     {"a": range(6), "b": range(6)}, lambda v: v["a"] + v["b"], True, lambda v: v["b"] == 0),
    ("text_test_as_a_disjunct",
     '{string} S = {"a", "b"}; dvar int x[S] in 0..5; maximize sum(s in S) x[s];'
     ' subject to { forall(s in S) (x[s] <= 2 || s == "b"); }',
     {"a": range(6), "b": range(6)}, lambda v: v["a"] + v["b"], True, lambda v: v["a"] <= 2),
    ("text_test_equal_to_a_truth",
     '{string} S = {"a", "b"}; dvar int x[S] in 0..5; minimize sum(s in S) x[s];'
     ' subject to { forall(s in S) (x[s] <= 2) == (s == "b"); }',
     {"a": range(6), "b": range(6)}, lambda v: v["a"] + v["b"], False,
     lambda v: v["a"] > 2 and v["b"] <= 2),
    ("text_test_counted_in_arithmetic",
     '{string} S = {"a", "b"}; dvar int x[S] in 0..5; maximize sum(s in S) x[s];'
     ' subject to { forall(s in S) (x[s] >= 3) + (s == "a") <= 1; }',
     {"a": range(6), "b": range(6)}, lambda v: v["a"] + v["b"], True, lambda v: v["a"] < 3),
    ("text_field_of_a_tuple_in_an_antecedent",
     'tuple T { string n; int c; } {T} P = {<"a", 2>, <"b", 0>}; dvar int x[P] in 0..5;'
     ' maximize sum(p in P) x[p]; subject to { forall(p in P) p.n == "a" => x[p] <= p.c - 1; }',
     {"a": range(6), "b": range(6)}, lambda v: v["a"] + v["b"], True, lambda v: v["a"] <= 1),
    # a number of the data as a side holds when it is not 0
    ("data_numbers_as_antecedent_and_consequent",
     "tuple T { int a; int b; } {T} S = {<1, 2>, <0, 3>}; dvar int x[S] in 0..5;"
     " maximize sum(t in S) x[t];"
     " subject to { forall(t in S) t.a => x[t] <= 1; forall(t in S) x[t] >= 2 => t.a; }",
     {"x12": range(6), "x03": range(6)}, lambda v: v["x12"] + v["x03"], True,
     lambda v: v["x12"] <= 1 and v["x03"] < 2),
    ("data_values_as_conditions",
     "tuple T { int a; int b; } {T} S = {<1, 2>, <0, 3>}; dvar int x[S] in 0..5;"
     " dvar int y in 0..5; dvar boolean b; maximize sum(t in S) x[t] + y + 10 * b;"
     " subject to { y <= 4 && maxl(1, 2); b == (y <= 3 && sum(i in 1..2) (i - 1.5));"
     " forall(t in S) (x[t] <= 1 || t.a); }",
     {"x12": range(6), "x03": range(6), "y": range(6), "b": B},
     lambda v: v["x12"] + v["x03"] + v["y"] + 10 * v["b"], True,
     lambda v: v["y"] <= 4 and v["b"] == 0 and v["x03"] <= 1),
    # a comparison with infinity from the data is decided: no infinite big-M
    ("infinite_data_in_comparisons",
     "float cap[1..2] = [-infinity, infinity]; dvar int y[1..2] in 0..10; dvar boolean b[1..2];"
     " maximize sum(i in 1..2) (y[i] + 3 * b[i]);"
     " subject to { forall(i in 1..2) y[i] >= cap[i] => y[i] <= 4;"
     " forall(i in 1..2) b[i] == (y[i] <= cap[i]); y[1] <= cap[1] || y[2] <= 6; }",
     {"y1": range(11), "y2": range(11), "b1": B, "b2": B},
     lambda v: v["y1"] + v["y2"] + 3 * (v["b1"] + v["b2"]), True,
     lambda v: v["y1"] <= 4 and v["y2"] <= 6 and v["b1"] == 0 and v["b2"] == 1),
    ("literal_numbers_as_sides",
     "dvar int x in 0..5; dvar int y in 0..5; maximize x + y;"
     " subject to { 3 => x <= 4; 0 => y <= 1; y >= 3 => 0; x >= 1 => 2.5; }",
     {"x": range(6), "y": range(6)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["x"] <= 4 and v["y"] < 3),
    # -- counts of true comparisons ------------------------------------------------------
    ("count_with_a_filter",
     "dvar boolean x[1..3]; maximize x[2] + x[3];"
     " subject to { x[1] == 1; sum(i in 1..3 : i >= 2) (x[i] >= 1) == 1; }",
     {"x1": B, "x2": B, "x3": B}, lambda v: v["x2"] + v["x3"], True,
     lambda v: v["x1"] == 1 and (v["x2"] >= 1) + (v["x3"] >= 1) == 1),
    ("count_over_a_fractional_threshold",
     "dvar int x[1..3] in 0..5; minimize sum(i in 1..3) x[i];"
     " subject to { sum(i in 1..3) (x[i] >= 1) > 1.5; }",
     {"x1": range(6), "x2": range(6), "x3": range(6)},
     lambda v: v["x1"] + v["x2"] + v["x3"], False,
     lambda v: sum(v[f"x{i}"] >= 1 for i in (1, 2, 3)) > 1.5),
    ("count_of_equalities",
     "dvar int x[1..3] in 0..5; maximize sum(i in 1..3) x[i];"
     " subject to { sum(i in 1..3) (x[i] == 5) == 1; }",
     {"x1": range(6), "x2": range(6), "x3": range(6)},
     lambda v: v["x1"] + v["x2"] + v["x3"], True,
     lambda v: sum(v[f"x{i}"] == 5 for i in (1, 2, 3)) == 1),
    ("count_at_least",
     "dvar int x[1..3] in 0..5; minimize sum(i in 1..3) x[i];"
     " subject to { sum(i in 1..3) (x[i] >= 2) >= 2; }",
     {"x1": range(6), "x2": range(6), "x3": range(6)},
     lambda v: v["x1"] + v["x2"] + v["x3"], False,
     lambda v: sum(v[f"x{i}"] >= 2 for i in (1, 2, 3)) >= 2),
    ("count_at_most",
     "dvar int x[1..3] in 0..5; maximize sum(i in 1..3) x[i];"
     " subject to { sum(i in 1..3) (x[i] >= 3) <= 1; }",
     {"x1": range(6), "x2": range(6), "x3": range(6)},
     lambda v: v["x1"] + v["x2"] + v["x3"], True,
     lambda v: sum(v[f"x{i}"] >= 3 for i in (1, 2, 3)) <= 1),
    ("count_ranges_under_loop_bindings",
     "dvar int x[1..3] in 0..5; minimize sum(i in 1..3) x[i];"
     " subject to { forall(j in 1..2) sum(i in j..j+1) (x[i] >= 1) >= 1; x[2] == 0; }",
     {"x1": range(6), "x2": [0], "x3": range(6)}, lambda v: v["x1"] + v["x2"] + v["x3"],
     False, lambda v: (v["x1"] >= 1 or v["x2"] >= 1) and (v["x2"] >= 1 or v["x3"] >= 1)),
    ("variable_equal_to_a_count",
     "dvar int x[1..3] in 0..5; dvar boolean b; maximize sum(i in 1..3) x[i] - 20 * b;"
     " subject to { b == (sum(i in 1..3) (x[i] >= 4) >= 2); x[1] <= 3; }",
     {"x1": range(4), "x2": range(6), "x3": range(6), "b": B},
     lambda v: v["x1"] + v["x2"] + v["x3"] - 20 * v["b"], True,
     lambda v: v["b"] == (sum(v[f"x{i}"] >= 4 for i in (1, 2, 3)) >= 2)),
    ("variable_equal_to_a_strict_count",
     "dvar int x[1..3] in 0..5; dvar boolean b; minimize sum(i in 1..3) x[i] - 10 * b;"
     " subject to { (sum(i in 1..3) (x[i] >= 4) > 1) == b; }",
     {"x1": range(6), "x2": range(6), "x3": range(6), "b": B},
     lambda v: v["x1"] + v["x2"] + v["x3"] - 10 * v["b"], False,
     lambda v: v["b"] == (sum(v[f"x{i}"] >= 4 for i in (1, 2, 3)) > 1)),
    ("count_against_an_expression",
     "dvar int x[1..3] in 0..5; minimize sum(i in 1..3) x[i];"
     " subject to { forall(j in 2..3) sum(i in 1..3) (x[i] >= 1) >= j - 1; }",
     {"x1": range(6), "x2": range(6), "x3": range(6)},
     lambda v: v["x1"] + v["x2"] + v["x3"], False,
     lambda v: sum(v[f"x{i}"] >= 1 for i in (1, 2, 3)) >= 2),
    ("truth_inside_arithmetic",
     "dvar int x in 0..10; dvar int y in 0..20; maximize y - x;"
     " subject to { y <= 10 * (x >= 3) + 2 * (x >= 7); }",
     {"x": range(11), "y": range(21)}, lambda v: v["y"] - v["x"], True,
     lambda v: v["y"] <= 10 * (v["x"] >= 3) + 2 * (v["x"] >= 7)),
    ("integer_equal_to_a_truth",
     "dvar int z in 0..5; dvar int y in 0..9; maximize z + y;"
     " subject to { z == (y >= 4); y <= 6; }",
     {"z": range(6), "y": range(10)}, lambda v: v["z"] + v["y"], True,
     lambda v: v["z"] == (v["y"] >= 4) and v["y"] <= 6),
    ("tree_equal_to_an_integer_variable",
     "dvar boolean a; dvar boolean b; dvar int z[1..2] in 0..3; maximize z[1] + z[2] + a;"
     " subject to { (a == 1 && b == 1) == z[1]; (a == 1 || b == 1) == z[2]; }",
     {"a": B, "b": B, "z1": range(4), "z2": range(4)},
     lambda v: v["z1"] + v["z2"] + v["a"], True,
     lambda v: v["z1"] == (v["a"] and v["b"]) and v["z2"] == (v["a"] or v["b"])),
    ("negation_against_a_number",
     "dvar int x in 0..5; maximize x; subject to { !(x >= 3) == 1; }",
     {"x": range(6)}, lambda v: v["x"], True, lambda v: not v["x"] >= 3),
    ("weighted_boolean_sum",
     "dvar int y[1..3] in 0..10; minimize sum(i in 1..3) y[i];"
     " subject to { sum(i in 1..3) i * (y[i] >= 2) >= 4; }",
     {"y1": range(11), "y2": range(11), "y3": range(11)},
     lambda v: v["y1"] + v["y2"] + v["y3"], False,
     lambda v: sum(i * (v[f"y{i}"] >= 2) for i in (1, 2, 3)) >= 4),
    ("weighted_boolean_sum_strict",
     "dvar int y[1..3] in 0..10; minimize sum(i in 1..3) y[i];"
     " subject to { sum(i in 1..3) i * (y[i] >= 2) > 3; }",
     {"y1": range(11), "y2": range(11), "y3": range(11)},
     lambda v: v["y1"] + v["y2"] + v["y3"], False,
     lambda v: sum(i * (v[f"y{i}"] >= 2) for i in (1, 2, 3)) > 3),
    ("boolean_equal_to_a_count_of_booleans",
     "dvar boolean b; dvar boolean x; dvar boolean y; dvar boolean z;"
     " maximize x + y + z - 3 * b; subject to { b == (x + y + z >= 2); }",
     {"b": B, "x": B, "y": B, "z": B}, lambda v: v["x"] + v["y"] + v["z"] - 3 * v["b"], True,
     lambda v: v["b"] == (v["x"] + v["y"] + v["z"] >= 2)),
    ("count_of_booleans_written_twice",
     "dvar boolean b; dvar boolean x; dvar boolean y; maximize 2 * b - x - y;"
     " subject to { b == (x + x + y >= 2); }",
     {"b": B, "x": B, "y": B}, lambda v: 2 * v["b"] - v["x"] - v["y"], True,
     lambda v: v["b"] == (2 * v["x"] + v["y"] >= 2)),
    # -- boolean trees and truth columns ------------------------------------------------
    ("conjunction_required_true",
     "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
     " subject to { (x <= 3 && (y >= 1 || x >= 2) && !(y >= 8)) == true; }",
     {"x": range(11), "y": range(11)}, lambda v: v["x"] + v["y"], True,
     lambda v: v["x"] <= 3 and (v["y"] >= 1 or v["x"] >= 2) and not v["y"] >= 8),
    ("disjunction_against_a_number_and_a_truth",
     "dvar int x in 0..10; dvar boolean b; maximize x - 3 * b;"
     " subject to { (x <= 2 || x >= 8) == 1; (x >= 5 && x <= 9) == (b == 1); }",
     {"x": range(11), "b": B}, lambda v: v["x"] - 3 * v["b"], True,
     lambda v: (v["x"] <= 2 or v["x"] >= 8) and (5 <= v["x"] <= 9) == (v["b"] == 1)),
    ("boolean_variable_at_most_a_truth",
     "dvar int x in 0..5; dvar boolean b; dvar boolean c; maximize 4 * b + 4 * c - x;"
     " subject to { b <= (x >= 3); (x <= 1 || x == 4) >= c; }",
     {"x": range(6), "b": B, "c": B}, lambda v: 4 * v["b"] + 4 * v["c"] - v["x"], True,
     lambda v: v["b"] <= (v["x"] >= 3) and (v["x"] <= 1 or v["x"] == 4) >= v["c"]),
    ("boolean_variable_at_least_a_truth",
     "dvar int x in 0..5; dvar boolean b; minimize b + x; subject to { b >= !(x <= 2); x >= 1; }",
     {"x": range(6), "b": B}, lambda v: v["b"] + v["x"], False,
     lambda v: v["b"] >= (not v["x"] <= 2) and v["x"] >= 1),
    ("and_or_of_literals",
     "dvar boolean a; dvar boolean b; dvar boolean c; maximize a + b + c;"
     " subject to { (a == 1 || b == 0) == false; (b == 1 && c == 1) == true; }",
     {"a": B, "b": B, "c": B}, lambda v: v["a"] + v["b"] + v["c"], True,
     lambda v: not (v["a"] == 1 or v["b"] == 0) and v["b"] == 1 and v["c"] == 1),
    ("and_of_literals_required_false",
     "dvar boolean a; dvar boolean b; maximize 2 * a + b; subject to { (a == 1 && b == 1) == false; }",
     {"a": B, "b": B}, lambda v: 2 * v["a"] + v["b"], True,
     lambda v: not (v["a"] == 1 and v["b"] == 1)),
    ("truth_column_of_a_comparison",
     "dvar int x in 0..10; dvar boolean b; maximize x + 20 * b; subject to { b == (x <= 5); }",
     {"x": range(11), "b": B}, lambda v: v["x"] + 20 * v["b"], True,
     lambda v: v["b"] == (v["x"] <= 5)),
    ("truth_column_forced_by_a_bound",
     "dvar int x in 0..10; dvar boolean b; minimize b;"
     " subject to { b == (x <= 5); x <= 3; }",
     {"x": range(11), "b": B}, lambda v: v["b"], False,
     lambda v: v["b"] == (v["x"] <= 5) and v["x"] <= 3),
    ("truth_column_of_an_equation",
     "dvar int x in 0..10; dvar boolean b; maximize x; subject to { b == (x == 10); b == 0; }",
     {"x": range(11), "b": B}, lambda v: v["x"], True,
     lambda v: v["b"] == (v["x"] == 10) and v["b"] == 0),
    ("disjunction_with_a_disequality",
     "dvar int x in 0..10; dvar int y in 0..10; maximize y;"
     " subject to { x == 3; x != 3 || y >= 20; }",
     {"x": range(11), "y": range(11)}, lambda v: v["y"], True,
     lambda v: v["x"] == 3 and (v["x"] != 3 or v["y"] >= 20)),
    ("truth_of_a_disjunction_of_equations",
     "dvar int x in 0..5; dvar boolean z; maximize x; subject to { z == (x == 1 || x == 0); z == 0; }",
     {"x": range(6), "z": B}, lambda v: v["x"], True,
     lambda v: v["z"] == (v["x"] == 1 or v["x"] == 0) and v["z"] == 0),
    ("equivalence_inside_a_conjunction",
     "dvar int x in 0..10; dvar boolean b; dvar boolean c; maximize x;"
     " subject to { c == ((b == (x <= 3)) && x >= 0); c == 1; }",
     {"x": range(11), "b": B, "c": B}, lambda v: v["x"], True,
     lambda v: v["c"] == ((v["b"] == (v["x"] <= 3)) and v["x"] >= 0) and v["c"] == 1),
    ("truth_columns_per_loop_binding",
     "dvar int x[1..3] in 0..10; dvar boolean b[1..2]; maximize b[1] + b[2];"
     " subject to { forall(i in 1..2) b[i] == (x[i+1] <= 5); x[2] == 0; x[3] == 10; }",
     {"x2": [0], "x3": [10], "b1": B, "b2": B}, lambda v: v["b1"] + v["b2"], True,
     lambda v: v["b1"] == (v["x2"] <= 5) and v["b2"] == (v["x3"] <= 5)),
    ("truth_columns_against_a_loop_value",
     "dvar int x in 1..3; dvar boolean b[1..3]; maximize x;"
     " subject to { forall(i in 1..3) b[i] == (x == i); b[3] == 1; }",
     {"x": range(1, 4), "b1": B, "b2": B, "b3": B}, lambda v: v["x"], True,
     lambda v: all(v[f"b{i}"] == (v["x"] == i) for i in (1, 2, 3)) and v["b3"] == 1),
    ("conjunction_columns_per_loop_binding",
     "dvar boolean b[1..2]; dvar boolean c[1..2]; dvar boolean z[1..2]; maximize z[1] + z[2];"
     " subject to { forall(i in 1..2) z[i] == (b[i] && c[i]); b[1] == 1; c[1] == 1; b[2] == 0; }",
     {"b1": [1], "c1": [1], "b2": [0], "c2": B, "z1": B, "z2": B},
     lambda v: v["z1"] + v["z2"], True,
     lambda v: v["z1"] == (v["b1"] and v["c1"]) and v["z2"] == (v["b2"] and v["c2"])),
    ("negated_boolean_antecedent_column",
     "dvar boolean a; dvar boolean w; minimize w; subject to { !a => w; a == 0; }",
     {"a": B, "w": B}, lambda v: v["w"], False,
     lambda v: v["a"] == 0 and (v["a"] == 1 or v["w"] == 1)),
]

# Table over fixed booleans a and b: each implication with a boolean-expression side, and
# the least and greatest w it leaves.
BOOLEAN_TABLE = [
    ("conjunction_implies", "(a && b) => w", lambda a, b, w: not (a and b) or w),
    ("implies_disjunction", "w => (a || b)", lambda a, b, w: not w or (a or b)),
    ("disequality_implies", "(a != b) => w", lambda a, b, w: not (a != b) or w),
    ("negation_implies", "!a => w", lambda a, b, w: a or w),
    ("implication_implies", "(a => b) => w", lambda a, b, w: not ((not a) or b) or w),
]
for _name, _constraint, _holds in BOOLEAN_TABLE:
    for _a, _b in itertools.product((0, 1), repeat=2):
        for _sense in ("minimize", "maximize"):
            CASES.append((
                f"{_name}_a{_a}_b{_b}_{_sense[:3]}",
                f"dvar boolean a; dvar boolean b; dvar boolean w; {_sense} w;"
                f" subject to {{ a == {_a}; b == {_b}; {_constraint}; }}",
                {"a": [_a], "b": [_b], "w": B}, lambda v: v["w"], _sense == "maximize",
                lambda v, h=_holds: bool(h(v["a"], v["b"], v["w"]))))

# Models the compiler refuses on purpose, by name, with the text of the refusal.
EXPECTED_REFUSALS = {}


def compile_unless_refused(case_id, model):
    return support.compile_unless_refused(EXPECTED_REFUSALS, case_id, model)


@pytest.mark.parametrize("case_id, model, domains, objective, maximize, feasible", CASES,
                         ids=[c[0] for c in CASES])
def test_logical_constraint_matches_enumeration(case_id, model, domains, objective, maximize,
                                                feasible):
    code = compile_unless_refused(case_id, model)
    if code is not None:
        check_against(run_script(code), *enumerate_optimum(domains, objective, maximize, feasible))


# Continuous models, with the optimum worked out by hand.
KNOWN = [
    ("bound_from_a_false_antecedent",
     "dvar float x in -10..20; dvar boolean b; maximize x; subject to { b == 1; b == 0 => x <= -3; }",
     "OPTIMAL", 20.0),
    ("consequent_equation_bounds_both_sides",
     "dvar float x in -10..20; dvar boolean b; minimize x; subject to { b == 0; b == 0 => x == 0; }",
     "OPTIMAL", 0.0),
    ("disjunction_with_a_large_bound",
     "dvar float+ x; dvar float+ y; maximize x; subject to { x <= 2 || y >= 8; y <= 10; 2*x <= 10000; }",
     "OPTIMAL", 5000.0),
    ("disequality_of_a_continuous_variable",
     "dvar float+ x; maximize x; subject to { x <= 3.5; x != 3; }", "OPTIMAL", 3.5),
    # not(x >= 3) over a continuous x is x <= 3 - BOOL_EPS (1e-5)
    ("negated_continuous_comparison",
     "dvar float x in 0..3; maximize x; subject to { !(x >= 3); }", "OPTIMAL", 3 - 1e-5),
    ("continuous_antecedent_boundary",
     "dvar float x in 0..10; dvar float y in 0..10; maximize x + y; subject to { x >= 5 => y <= 2; }",
     "OPTIMAL", 15 - 1e-5),
    # the gap is BOOL_EPS times the row's largest coefficient: x stops 1e-5 short of 0.3
    ("negated_comparison_with_a_coefficient",
     "dvar float x in 0..3; maximize x; subject to { !(10*x >= 3); }", "OPTIMAL", 0.3 - 1e-5),
    # ... and never less than BOOL_EPS on the written row: 0.1*x stops 1e-5 short of 0.3
    ("negated_comparison_with_a_small_coefficient",
     "dvar float x in 0..10; maximize x; subject to { !(0.1*x >= 0.3); }", "OPTIMAL", 3 - 1e-4),
]


@pytest.mark.parametrize("case_id, model, status, value", KNOWN, ids=[c[0] for c in KNOWN])
def test_continuous_logical_model(case_id, model, status, value):
    code = compile_unless_refused(case_id, model)
    if code is not None:
        check_against(run_script(code), status, value)


def test_strict_consequent_over_continuous_columns_is_refused():
    with pytest.raises(NotImplementedError, match="Strict comparison 'y < 2'"):
        compile_script("dvar float x in 0..10; dvar float y in 0..10; maximize x + y;"
                       " subject to { x >= 5 => y < 2; }")
