"""An expression over the data (numbers, parameters, loop variables, elements of the data,
sums, conditions and the built-in functions) means one value wherever the model writes it: a loop or
range bound, an index, a factor of a variable, a parameter. Each model below is valid by the
grammar page, and once compiled on one back end only, or on neither; both must now solve it
to the optimum worked out by hand beside it."""

import pytest

from pemrix.fault_notes import NotSupportedError, SemanticError
from tests.end_to_end_support import compile_script, solve_on

WINDOWS = """int dur = ...;
range T = 0..5;
dvar boolean x[T];
maximize sum(t in T) t * x[t];
subject to { forall(t in T) sum(u in %s) x[u] <= 1; }
"""

JOBS = """{string} Jobs = {"a", "b"};
int dur[Jobs] = [2, 3];
int H = sum(j in Jobs) dur[j];
range Time = 0..H;
dvar float x[Time] in 0..1;
maximize sum(t in Time) x[t];
"""

# A condition over the data as a bound, wherever a bound stands: 1 where it holds, 0 where
# not. With n = 3 each of these is 2.
CONDITIONS = [("implication", "(n >= 2 => n >= 3) + 1"), ("conjunction", "(n >= 2 && n >= 3) + 1"),
              ("disjunction", "(n >= 5 || n >= 3) + 1"), ("negation", "!(n >= 5) + 1"),
              ("comparison", "(n >= 3) + 1"), ("condition_of_a_number", "2 * (0 || n)")]
BOUND_PLACES = [
    # x[1], x[2] fixed at 0: 2 of 4 left
    ("forall", "dvar float x[1..4] in 0..1;\nmaximize sum(i in 1..4) x[i];\n"
     "subject to { forall(i in 1..%s) x[i] == 0; }", 2),
    ("sum", "dvar float x[1..4] in 0..1;\nmaximize sum(i in 1..%s) x[i];", 2),
    ("range", "range R = 1..%s;\ndvar float x[R] in 0..1;\nmaximize sum(i in R) x[i];", 2),
    ("index_range", "dvar float x[1..%s] in 0..1;\nmaximize sum(i in 1..2) x[i];", 2),
]

# Bounds that read the loops around them: an element, and whole numbers computed as floats
# (a quotient, sqrt, float data), in one sum or forall with the loop they read.
DEPENDENT = "dvar float x[1..4][1..4] in 0..1;\nmaximize sum(i in 1..4, j in 1..4) x[i][j];\n"

# (id, model, data, optimum)
SOLVED = [
    *[(f"{name}_as_a_{place}_bound", "int n = ...;\n" + model % bound, "n = 3;", optimum)
      for name, bound in CONDITIONS for place, model, optimum in BOUND_PLACES],
    # a job's slots 0..dur[j], each at most the one before: 3 + 4 slots
    ("loop_bound_reads_an_element_of_an_earlier_loop",
     "{string} J = ...;\nint dur[J] = ...;\ndvar float x[J][0..5] in 0..1;\n"
     "maximize sum(j in J, t in 0..dur[j]) x[j][t];\n"
     "subject to { forall(j in J, t in 1..dur[j]) x[j][t] <= x[j][t - 1]; }",
     "J = {a b};\ndur = [2, 3];", 7),
    # H = 5: the last dur[j] slots stay empty for each job, x[3..5] for b
    ("loop_bound_starting_with_a_computed_parameter", JOBS +
     "subject to { forall(j in Jobs) sum(t in H - dur[j] + 1..H) x[t] == 0; }", None, 3),
    # j up to i for i = 1..4: 1 + 2 + 3 + 4
    ("whole_square_root_over_a_loop", "dvar float x[1..4][1..4] in 0..1;\n"
     "maximize sum(i in 1..4, j in 1..sqrt(i * i)) x[i][j];", None, 10),
    # x[1][1], x[2][1..2] fixed at 0: 16 - 3
    ("whole_quotient_over_a_loop",
     DEPENDENT + "subject to { forall(i in 1..2, j in 1..(2 * i) / 2) x[i][j] == 0; }", None, 13),
    ("float_element_over_a_loop", "float e[1..2] = [1, 2];\n" + DEPENDENT +
     "subject to { forall(i in 1..2, j in 1..e[i]) x[i][j] == 0; }", None, 13),
    ("element_of_a_float_set_over_a_loop", "{float} L = {1.0, 2.0};\n"
     "dvar float x[1..4] in 0..1;\nmaximize sum(l in L, i in 1..l) x[i];", None, 3),
    ("float_field_over_a_loop", "tuple J { float d; }\n{J} Js = ...;\n"
     "dvar float x[1..4] in 0..1;\nmaximize sum(j in Js, t in 1..j.d) x[t];", "Js = {<2.0>};", 2),

    # no two chosen t within dur of each other: t = 2 and t = 5
    ("maxl_as_a_loop_bound", WINDOWS % "maxl(0, t - dur)..t", "dur = 2;", 7),
    ("minl_as_a_loop_bound", WINDOWS % "t..minl(t + dur, 5)", "dur = 2;", 7),
    # H = 2 + 3: six elements 0..5, each at most 1
    ("range_over_a_computed_integer", JOBS, None, 6),
    ("range_bound_reads_an_element",
     "int c[1..2] = ...;\nrange R = 1..c[2];\ndvar float+ x[R] in 0..1;\n"
     "maximize sum(i in R) x[i];", "c = [1, 2];", 2),
    ("range_never_used_reads_an_element",
     "int c[1..2] = ...;\nrange R = 1..c[1];\ndvar float+ x in 0..1;\nmaximize x;",
     "c = [1, 2];", 1),
    # the filter keeps 3 and 4: R = 1..7
    ("range_bound_sums_with_a_filter",
     "int c[1..3] = [1, 3, 4];\nrange R = 1..sum(i in 1..3 : c[i] > 1) c[i];\n"
     "dvar float+ x[R] in 0..1;\nmaximize sum(r in R) x[r];", None, 7),
    # x[u] for u up to c[i]: x[1] + x[2] <= 1 (i = 1), x[1..3] <= 2 (i = 2), 2 + 1
    ("loop_bound_reads_an_element",
     "int c[1..2] = [2, 3];\ndvar float+ x[1..3] in 0..1;\nmaximize sum(u in 1..3) x[u];\n"
     "subject to { forall(i in 1..2) sum(u in 1..c[i]) x[u] <= i; }", None, 2),
    # the pairs i <= j of 1..3 are 6: x = 1 gives 6
    ("constant_sum_over_a_dependent_range_as_a_factor",
     "range I = 1..3;\ndvar float x in 0..1;\nmaximize x * sum(i in I, j in i..3) 1;", None, 6),
    # 6 x <= 6 holds up to x = 1
    ("constant_sum_over_a_dependent_range_in_a_row",
     "range I = 1..3;\ndvar float x in 0..2;\nmaximize x;\n"
     "subject to { x * sum(i in I, j in i..3) 1 <= 6; }", None, 1),
    ("constant_sum_over_a_dependent_range_in_a_parameter",
     "range I = 1..3;\nfloat s = sum(i in I, j in i..3) 1;\ndvar float x in 0..1;\n"
     "maximize x * s;", None, 6),
    # x[4] + x[2]
    ("maxl_and_minl_of_parameters_in_an_index",
     "int a = 2; int b = 4;\ndvar float x[1..5] in 0..1;\nmaximize x[maxl(a, b)] + x[minl(a,b)];",
     None, 2),
    # the sum is x1 + 2 x2 + 3 x3 (j counted once per i <= j): 4 (x1 + 2 x2 + 3 x3) under
    # 3 x1 + 4 x2 + 6 x3 <= 9, best 18 (x3 = 1, x2 = 3/4, or x2 = 1, x3 = 5/6)
    ("sum_over_a_dependent_range_of_variables_in_a_product",
     "range I = 1..3;\ndvar float x[I] in 0..1;\n"
     "maximize 2 * sum(i in I, j in i..3) x[j] + sum(i in I, j in i..3) x[j] * 2;\n"
     "subject to { x[1] + 2 * sum(i in I, j in i..3) x[j] <= 9; }", None, 18),
    # the built-in functions of data in a factor and in a row: 4 * 1; x <= 3 + 2
    ("square_root_of_data_as_a_factor",
     "float p = 16;\ndvar float x in 0..1;\nmaximize x * sqrt(p);", None, 4),
    ("functions_of_data_in_a_row",
     "int n = 9;\ndvar float x in 0..10;\nmaximize x;\nsubject to { x <= sqrt(n) + minl(n, 2); }",
     None, 5),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model, data, optimum", [pytest.param(*c[1:], id=c[0]) for c in SOLVED])
def test_solved_alike(model, data, optimum, solver):
    result = solve_on(model, solver, data)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-6), result


LOGIC = "dvar boolean a;\ndvar boolean b;\nmaximize %s;\n"


# The objective counts a comparison of variables as 1 or 0 and takes no connective of them:
# standing whole, as in arithmetic, both back ends refuse it in one text at its line.
@pytest.mark.parametrize("objective, construct", [
    ("(a == 1 && b == 1)", "a == 1 && b == 1"),
    ("a == 1 || b == 1", "a == 1 || b == 1"),
    ("!(a == 1)", "!(a == 1)"),
])
def test_logic_over_variables_as_the_whole_objective_is_refused_alike(objective, construct):
    for solver, name in (("scipy", "SciPy"), ("gurobi", "Gurobi")):
        with pytest.raises(NotSupportedError) as info:
            compile_script(LOGIC % objective, None, solver)
        assert str(info.value).startswith(
            f"Semantic Error (Line 3): Logical expression '{construct}' over decision variables "
            f"is not supported by the {name} code generator. Hint: "), str(info.value)


# A built-in function takes values of the data only: over a variable, or outside what it
# takes, both back ends refuse the call at its line in one text.
@pytest.mark.parametrize("model, error, message", [
    ("dvar float x in 0..4;\nmaximize x;\nsubject to { sqrt(x + 1) <= 2; }", NotSupportedError,
     "Square root of 'x + 1' over decision variables is not supported by the {} code "
     "generator. Hint: "),
    ("dvar float x in 0..4;\nfloat p = -4;\nmaximize x * sqrt(p);", SemanticError,
     "Square root of a negative number in 'sqrt(p)' (p is -4.0). Hint: the argument of sqrt "
     "must not be negative"),
    ("dvar float x in 0..4;\ndvar float y in 0..4;\nmaximize x + maxl(x, 2);", SemanticError,
     "Non-ground argument in maxl()"),
], ids=["over a variable", "negative argument", "maxl over a variable"])
def test_functions_outside_the_data_are_refused_alike(model, error, message):
    for solver, name in (("scipy", "SciPy"), ("gurobi", "Gurobi")):
        with pytest.raises(error) as info:
            compile_script(model, None, solver)
        assert str(info.value).startswith(f"Semantic Error (Line 3): {message.format(name)}"), \
            str(info.value)
