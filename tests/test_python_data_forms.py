"""Data handed to the generators as Python values, not read from a file, follows one rule on both
back ends: an array is a list or a tuple alike, or a mapping keyed by its index (a tuple of
labels for several positions, or [[key, row], ...] rows by their keys); lists nest exactly as
deep as the declaration has positions. An accepted form solves to the same optimum on both back
ends; a refused one stops both with the same text."""

import copy

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.matrix_lowering import SciPyCSCCodeGenerator
from pemrix.opl_parser import parse_model
from pemrix.solver_script import GurobiCodeGenerator
from tests.end_to_end_support import run_script
from tests.script_support import execute, result_of

# the best three units of x go to the largest weight
ONE_D = ("{int} I = {1, 2, 3};\nfloat w[I] = ...;\ndvar float x[I] in 0..10;\n"
         "maximize sum(i in I) w[i] * x[i];\nsubject to { sum(i in I) x[i] <= 5; }")
# two units go to the two largest weights
TWO_D = ("{int} I = {1, 2};\nrange J = 1..3;\nfloat w[I][J] = ...;\n"
         "dvar float x[I][J] in 0..1;\nmaximize sum(i in I, j in J) w[i][j] * x[i][j];\n"
         "subject to { sum(i in I, j in J) x[i][j] <= 2; }")
# each element's value plus its first field: (10 + 1) + (20 + 3)
OVER_TUPLES = ("tuple p { int a; int b; }\n{p} P = {<1, 2>, <3, 4>};\nfloat w[P] = ...;\n"
               "dvar float+ x[P] in 0..1;\nmaximize sum(q in P) (w[q] + q.a) * x[q];")

DEPTH_1 = "Parameter 'w' dimensionality mismatch: data depth 2 vs declared 1."
DATA_HINT = ("Hint: the data of this declaration must match it: values of its type, and one "
             "value per element of its index sets, in their order or keyed by them.")

ACCEPTED = [
    # (id, model, data of w, optimum)
    ("list", ONE_D, [1, 2, 3], 15.0),
    ("tuple", ONE_D, (1, 2, 3), 15.0),
    ("mapping", ONE_D, {3: 3, 1: 1, 2: 2}, 15.0),
    ("floats_and_ints_mixed_in_a_tuple", ONE_D, (1.5, 2, 3.0), 15.0),
    ("lists_of_lists", TWO_D, [[1, 2, 3], [4, 5, 6]], 11.0),
    ("tuples_of_tuples", TWO_D, ((1, 2, 3), (4, 5, 6)), 11.0),
    ("a_list_of_tuples_and_lists", TWO_D, [(1, 2, 3), [4, 5, 6]], 11.0),
    ("rows_keyed_in_a_mapping", TWO_D, {2: (4, 5, 6), 1: [1, 2, 3]}, 11.0),
    ("rows_keyed_in_pairs", TWO_D, [[2, [4, 5, 6]], [1, (1, 2, 3)]], 11.0),
    ("rows_keyed_in_tuple_pairs", TWO_D, ((1, (1, 2, 3)), (2, (4, 5, 6))), 11.0),
    ("cells_keyed_by_label_tuples", TWO_D,
     {(1, 1): 1, (1, 2): 2, (1, 3): 3, (2, 1): 4, (2, 2): 5, (2, 3): 6}, 11.0),
    ("a_mapping_of_mappings", TWO_D, {1: {1: 1, 2: 2, 3: 3}, 2: {1: 4, 2: 5, 3: 6}}, 11.0),
    # in the order of the set of tuples, as the data file's list over it is read
    ("a_list_over_a_set_of_tuples", OVER_TUPLES, [10, 20], 34.0),
    ("a_tuple_over_a_set_of_tuples", OVER_TUPLES, (10, 20), 34.0),
    ("a_mapping_keyed_by_the_tuples", OVER_TUPLES, {(3, 4): 20, (1, 2): 10}, 34.0),
]

REFUSED = [
    # (id, model, data of w, line, message)
    ("lists_nested_past_one_position", ONE_D, [[1], [2], [3]], 2, DEPTH_1 + " " + DATA_HINT),
    ("tuples_nested_past_one_position", ONE_D, ((1,), (2,), (3,)), 2, DEPTH_1 + " " + DATA_HINT),
    ("one_nested_value_among_numbers", ONE_D, (1, 2, [3]), 2, DEPTH_1 + " " + DATA_HINT),
    ("lists_nested_past_two_positions", TWO_D, [[[1], [2], [3]], [[4], [5], [6]]], 3,
     "Parameter 'w' dimensionality mismatch: data depth 3 vs declared 2. " + DATA_HINT),
    ("a_short_tuple", ONE_D, (1, 2), 2,
     "Parameter 'w' has 2 items but declared set 'I' has 3 elements. " + DATA_HINT),
    ("a_short_row_in_a_tuple", TWO_D, ((1, 2), (4, 5, 6)), 3,
     "Parameter 'w' has 2 entries at index position 2 but declared range 'J' has 3 "
     "elements. " + DATA_HINT),
    ("a_text_in_a_tuple", ONE_D, (1, "two", 3), 2,
     "Parameter 'w' is declared float but its data holds 'two'. " + DATA_HINT),
    ("a_row_key_given_twice", TWO_D, [[1, [1, 2, 3]], [1, [4, 5, 6]]], 3,
     "Key 1 is given twice in the keyed data for 'w'. Hint: give each key once; a second "
     "value would silently replace the first."),
    ("a_row_key_missing", TWO_D, [[1, [1, 2, 3]]], 3,
     "Parameter 'w' has no value for the index 2 in its data. " + DATA_HINT),
    ("a_short_list_over_a_set_of_tuples", OVER_TUPLES, [10], 3,
     "Parameter 'w' has 1 items but declared set 'P' has 2 elements. " + DATA_HINT),
]


def generated(cls, model, w):
    return cls(parse_model(model), {"w": copy.deepcopy(w)}).generate_code()


@pytest.mark.parametrize("model, w, optimum", [c[1:] for c in ACCEPTED],
                         ids=[c[0] for c in ACCEPTED])
def test_a_form_a_python_caller_writes_solves_alike_on_both_back_ends(model, w, optimum):
    sparse = run_script(generated(SciPyCSCCodeGenerator, model, w))
    script = result_of(execute(generated(GurobiCodeGenerator, model, w)))
    for result in (sparse, script):
        assert result["status"] == "OPTIMAL", result
        assert result["objective_value"] == pytest.approx(optimum)


@pytest.mark.parametrize("model, w, line, message", [c[1:] for c in REFUSED],
                         ids=[c[0] for c in REFUSED])
def test_a_form_that_does_not_fit_stops_both_back_ends_alike(model, w, line, message):
    for cls in (SciPyCSCCodeGenerator, GurobiCodeGenerator):
        with pytest.raises(SemanticError) as info:
            generated(cls, model, w)
        assert str(info.value) == f"Semantic Error (Line {line}): {message}", cls.__name__


def test_the_callers_data_is_left_as_it_was_handed_in():
    # the generators read a converted copy: a caller that compiles twice hands in the same data
    data = {"w": ((1, 2, 3), (4, 5, 6))}
    GurobiCodeGenerator(parse_model(TWO_D), data).generate_code()
    assert data == {"w": ((1, 2, 3), (4, 5, 6))}
