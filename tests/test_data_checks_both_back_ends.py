"""Data faults fed to both back ends: each must stop both with the same SemanticError, at the
same line, with the same text; and data that fits its model must solve to the same optimum on
both. The checks run once, between the data reader and the back ends. The faults of a model
that both meet before they read it (an aggregate in a declaration, a misspelt name) stop them
alike too."""

import copy

import pytest

from pemrix.fault_notes import SemanticError
from tests.end_to_end_support import compile_script, run_script
from tests.script_support import execute, result_of


DATA_HINT = ("Hint: the data of this declaration must match it: values of its type, and one "
             "value per element of its index sets, in their order or keyed by them.")
USE_N = "\ndvar float+ x in 0..5;\nmaximize x * n;\n"
OVER_S = ("\ndvar float+ x[S];\nmaximize sum(s in S) x[s];\n"
          "subject to { forall(s in S) x[s] <= cap[s]; }\n")

OVER_R = "dvar float+ x[R] in 0..1;\nmaximize sum(i in R) i * x[i];"
OVER_SR = ("\ndvar float+ x in 0..1;\nmaximize x * sum(s in S, r in R) c[s][r];")
SR_DATA = 'S = {"a", "b"};\nc = '
KEYED_ROWS = ('{string} S = ...;\nfloat c[S][1..2] = ...;\ndvar float+ x in 0..1;\n'
              'maximize (c["a"][1] + c["b"][2]) * x;')
TUPLE_ROWS = "tuple t { int a; }\n{int} K = {1, 2};\nt c[K] = ...;\ndvar float+ x in 0..1;\n" \
    "maximize c[1].a * x;"

NAMED_PAIRS = ("tuple P { int a; int b; }\n{P} S = ...;\ndvar float x[S] in 0..1;\n"
               "maximize sum(s in S) s.b * x[s];")

RANGE_HINT = ("Hint: write a range by its first and last values (R = 1..5;), or declare it a "
              "set of integers ({int} R = ...;) to list its elements.")


class dat(int):
    """A line of the data file: the error names the file beside it ("the .dat file" when the
    compiler is given the data as text)."""


def prefix(line):
    where = f"{line} of the .dat file" if isinstance(line, dat) else f"{line}"
    return f"Semantic Error (Line {where}): "


def no_data(name):
    return (f"Parameter '{name}' has no data: the model declares it without a value and the data "
            f"does not give it. Hint: give '{name}' its value in the data file ({name} = ...;), "
            "or write the value in the model.")


FAULTS = [
    # (id, model, data, line, message)
    ("parameter_without_data", "int n = ...;" + USE_N, "", 1, no_data("n")),
    # no data file at all: the likelier mistake is named
    ("parameter_without_a_data_file", "float c[1..2] = ...;\ndvar float+ x in 0..1;\n"
     "maximize c[1] * x;", None, 1,
     "Parameter 'c' has no data: the model declares it without a value, and no data file was "
     "given. Hint: give a data file that assigns it (c = ...;), or write the value in the "
     "model."),
    # the script would define m from it whether or not anything reads m
    ("parameter_the_model_never_reads_without_data",
     "float unused = ...;\nfloat k = ...;\nfloat m = unused * 2;\ndvar float+ x in 0..5;\n"
     "maximize x;\nsubject to { x <= k; }", "k = 2;", 1, no_data("unused")),
    ("tuple_array_without_data",
     "tuple t { int a; }\n{int} K = {1, 2};\nt c[K] = ...;\ndvar float+ x in 0..1;\n"
     "maximize c[1].a * x;", "", 3, no_data("c")),
    # a value of the data: at its line in the data file, not at the declaration
    ("text_for_a_float_lines_below", "dvar float+ x in 0..5;\nfloat c = ...;\nmaximize c * x;",
     "// costs\n\n\nc = two;", dat(4),
     "Parameter 'c' is declared float but its data holds 'two'. " + DATA_HINT),
    # what the data reader refuses is at a line of the data too
    ("data_syntax_error", "int n = ...;" + USE_N, "// n\n\nn = [1;", dat(3),
     "Syntax error in .dat file at or near token ';'"),
    ("data_for_a_name_the_model_does_not_declare", "int n = ...;" + USE_N, "n = 1;\nnn = 2;",
     dat(2), "Undeclared symbol 'nn' in the .dat file: the model declares no such name"),
    ("data_tuple_outside_its_with_set",
     '{string} Nodes = ...;\ntuple arc { string o; string d; }\n'
     "{arc} Arcs with o in Nodes = ...;\ndvar float+ x in 0..1;\nmaximize x;",
     'Nodes = {"a", "b"};\nArcs = {<"a", "b">,\n<"q", "a">};', dat(3),
     "Element ('q', 'a') of 'Arcs': o = 'q' is not an element of 'Nodes'"),
    # a repeat the set drops takes its line along: the lines of the tuples after it stay theirs
    ("data_tuple_outside_its_with_set_after_a_repeat",
     '{string} Nodes = ...;\ntuple arc { string o; string d; }\n'
     "{arc} Arcs with o in Nodes = ...;\ndvar float+ x in 0..1;\nmaximize x;",
     'Nodes = {"a", "b"};\nArcs = {<"a", "b">,\n<"a", "b">,\n<"b", "a">,\n<"q", "a">};', dat(5),
     "Element ('q', 'a') of 'Arcs': o = 'q' is not an element of 'Nodes'"),
    # ... but the model's own tuples and assertions, checked once the data is read, are not
    ("model_tuple_outside_its_with_set",
     '{string} Nodes = ...;\ntuple arc { string o; string d; }\n'
     '{arc} Arcs with o in Nodes = {<"a", "b">, <"q", "a">};\ndvar float+ x in 0..1;\n'
     "maximize x;", 'Nodes = {"a", "b"};', 3,
     "Element ('q', 'a') of 'Arcs': o = 'q' is not an element of 'Nodes'"),
    ("assertion_the_data_breaks", "int n = ...;\ndvar float+ x in 0..5;\nassert n >= 2;\n"
     "maximize x * n;", "\n\nn = 1;", 3, "Assertion n >= 2 on line 3 does not hold"),
    ("fraction_for_int", "int n = ...;" + USE_N, "n = 10.5;", dat(1),
     "Parameter 'n' is declared int but its data holds 10.5. " + DATA_HINT),
    ("infinity_for_int", "int n = ...;" + USE_N, "n = infinity;", dat(1),
     "Parameter 'n' is declared int but its data holds inf. " + DATA_HINT),
    ("beyond_64_bits_for_int", "int n = ...;" + USE_N, "n = 1e300;", dat(1),
     "Parameter 'n' is declared int but its data holds 1e+300. " + DATA_HINT),
    ("numbers_for_a_set_of_texts",
     "{string} S = ...;\ndvar float+ x[S] in 0..1;\nmaximize sum(s in S) x[s];", "S = {1, 2};",
     dat(1),
     "Set 'S' is declared {string} but its data holds 1. " + DATA_HINT),
    ("keyed_data_without_a_key_the_model_reads",
     "{string} S = ...;\nfloat cap[S] = ...;" + OVER_S, 'S = {"a", "b"};\ncap = #["a": 3]#;',
     dat(2),
     "Parameter 'cap' has no value for the index 'b' in its data. " + DATA_HINT),
    # the array is read, though never at 'b': it is checked whole all the same
    ("keyed_data_without_a_key_the_model_never_reads",
     '{string} S = ...;\nfloat cap[S] = ...;\ndvar float+ x[S] in 0..9;\n'
     'maximize sum(s in S) x[s];\nsubject to { x["a"] <= cap["a"]; }',
     'S = {"a", "b"};\ncap = #["a": 3]#;', dat(2),
     "Parameter 'cap' has no value for the index 'b' in its data. " + DATA_HINT),
    ("keyed_matrix_without_a_key",
     "{string} S = ...;\nint T = ...;\nfloat cap[S][1..T] = ...;\ndvar float+ x[S];\n"
     "maximize sum(s in S) x[s];\nsubject to { forall(s in S) x[s] <= cap[s][2]; }",
     'S = {"a", "b"};\nT = 2;\ncap = #["a": [1, 2], "b": #[1: 3]#]#;', dat(3),
     "Parameter 'cap' has no value for the index ('b', 2) in its data. " + DATA_HINT),
    ("text_in_a_list_of_numbers",
     "{string} S = ...;\nfloat cap[S] = ...;" + OVER_S, 'S = {"a", "b"};\ncap = ["x", 4];',
     dat(2),
     "Parameter 'cap' is declared float but its data holds 'x'. " + DATA_HINT),
    # A set is written { }, an array [ ]: the other way round a repeated element would
    # vanish unseen, and an array's values be counted without their repeats.
    ("set_written_as_a_list", '{string} S = ...;\ndvar float+ x[S] in 0..1;\n'
     "maximize sum(s in S) x[s];", 'S = ["a", "a", "b"];', dat(1),
     "Data for 'S' does not fit its declaration (line 1): it is a set { ... } of elements, the "
     "data gives a list [ ... ]. Hint: give a single value for a scalar, { ... } for a set"),
    ("set_of_tuples_written_as_a_list", "tuple p { int a; int b; }\n{p} P = ...;\n"
     "dvar float+ x[P] in 0..1;\nmaximize sum(q in P) x[q];", "P = [<1, 2>, <3, 4>];", dat(1),
     "Data for 'P' does not fit its declaration (line 2): it is a set { ... } of elements, the "
     "data gives a list [ ... ]."),
    ("array_written_as_a_set", "float c[1..3] = ...;\ndvar float+ x in 0..1;\n"
     "maximize sum(i in 1..3) c[i] * x;", "\nc = {1, 1, 3};", dat(2),
     "Data for 'c' does not fit its declaration (line 1): it has 1 index position(s), and at "
     "position 1 the data gives a set { ... } where a list [ ... ] or keyed data #[ ... ]# "
     "belongs."),
    ("row_written_as_a_set", "float c[1..2][1..2] = ...;\ndvar float+ x in 0..1;\n"
     "maximize c[1][1] * x;", "c = [[1, 2], {3, 4}];", dat(1),
     "Data for 'c' does not fit its declaration (line 1): it has 2 index position(s), and at "
     "position 2 the data gives a set { ... } where a list [ ... ] or keyed data #[ ... ]# "
     "belongs."),
    ("tuple_array_written_as_a_set", TUPLE_ROWS, "c = {<1>, <2>};", dat(1),
     "Data for 'c' does not fit its declaration (line 3): it is an array [ ... ] of tuples, "
     "the data gives a set { ... }."),
    ("scalar_written_as_a_set", "int n = ...;" + USE_N, "n = {3};", dat(1),
     "Data for 'n' does not fit its declaration (line 1): it is a single value, the data gives "
     "a set { ... }."),
    ("repeated_set_element_leaves_a_value_over",
     "{string} S = ...;\nfloat c[S] = ...;\ndvar float+ x in 0..1;\n"
     "maximize sum(s in S) c[s] * x;", 'S = {"a", "a", "b"};\nc = [1, 10, 100];', dat(2),
     "Parameter 'c' has 3 items but declared set 'S' has 2 elements. " + DATA_HINT),
    ("list_longer_than_its_range",
     "int n = ...;\nrange R = 1..n;\nfloat c[R] = ...;\ndvar float+ x in 0..1;\n"
     "maximize sum(r in R) c[r] * x;", "n = 2;\nc = [1, 2, 3];", dat(2),
     "Parameter 'c' has 3 items but declared range 'R' expects 2. " + DATA_HINT),
    ("list_shorter_than_its_index_range",
     "float c[1..3] = ...;\ndvar float+ x in 0..1;\nmaximize sum(r in 1..3) c[r] * x;",
     "c = [1, 2];", dat(1),
     "Parameter 'c' has 2 entries at index position 1 but index range 1..3 has 3 elements. "
     + DATA_HINT),
    ("values_written_in_the_model_short_of_their_range",
     "int c[1..3] = [1, 2];\ndvar float+ x in 0..1;\nmaximize c[1] * x;", "", 1,
     "Parameter 'c' has 2 entries at index position 1 but index range 1..3 has 3 elements. "
     + DATA_HINT),
    ("values_written_in_the_model_short_of_their_set",
     '{string} S = {"a", "b"};\nfloat c[S] = [1];\ndvar float+ x in 0..1;\nmaximize c["a"] * x;',
     "", 2, "Parameter 'c' has 1 items but declared set 'S' has 2 elements. " + DATA_HINT),
    ("a_row_written_in_the_model_shorter_than_its_range",
     "range R = 1..2;\nfloat c[1..2][R] = [[1, 2], [3]];\ndvar float+ x in 0..1;\n"
     "maximize c[1][1] * x;", "", 2,
     "Parameter 'c' has 1 entries at index position 2 but declared range 'R' has 2 elements. "
     + DATA_HINT),
    ("a_row_written_in_the_model_longer_than_its_range",
     "float c[1..2][1..2] = [[1, 2], [3, 4, 5]];\ndvar float+ x in 0..1;\nmaximize c[1][1] * x;",
     "", 1, "Parameter 'c' has 3 entries at index position 2 but index range 1..2 has 2 elements. "
     + DATA_HINT),
    ("a_keyed_row_longer_than_its_range",
     KEYED_ROWS, SR_DATA + '#["a": [1, 2], "b": [3, 4, 5]]#;', dat(2),
     "Parameter 'c' row 'b' has 3 values but index range 1..2 has 2 elements. " + DATA_HINT),
    ("a_keyed_row_shorter_than_its_range",
     KEYED_ROWS, SR_DATA + '#["a": [1], "b": [3, 4]]#;', dat(2),
     "Parameter 'c' row 'a' has 1 values but index range 1..2 has 2 elements. " + DATA_HINT),
    ("tuple_array_with_a_row_too_few", TUPLE_ROWS, "c = [<1>];", dat(1),
     "Parameter 'c' has 1 rows but its index set 'K' has 2 elements. " + DATA_HINT),
    ("tuple_array_with_a_row_too_many", TUPLE_ROWS, "c = [<1>, <2>, <3>];", dat(1),
     "Parameter 'c' has 3 rows but its index set 'K' has 2 elements. " + DATA_HINT),
    ("computed_int_holds_a_fraction",
     "int nb = ...;\nint h = nb / 2;\ndvar float+ x in 0..1;\nmaximize h * x;", "nb = 3;", 2,
     "Integer parameter 'h' cannot hold 1.5. Hint: '/' divides exactly and gives a float; "
     "declare the parameter float, or give it an integer value."),
    ("computed_int_without_division",
     "float f = ...;\nint h = f * 1;\ndvar float+ x in 0..1;\nmaximize h * x;", "f = 2.5;", 2,
     "Integer parameter 'h' cannot hold 2.5. Hint: the value has a fractional part; "
     "declare the parameter float, or give it an integer value."),
    ("computed_int_plus_below_zero",
     "int nb = ...;\nint+ d = nb - 5;\ndvar float+ x in 0..1;\nmaximize d * x;", "nb = 3;", 2,
     "Type mismatch in arithmetic: parameter 'd' of type int+ cannot hold -2"),
    ("computed_through_another",
     "float w = ...;\nfloat v = w * 2;\nint+ k = v - 1;\ndvar float+ x in 0..1;\nmaximize k * x;",
     "w = 0.25;", 3, "Integer parameter 'k' cannot hold -0.5."),
    # a parameter computed from the data: at its declaration, whether the model reads it
    # once, many times or never
    ("computed_divides_by_zero",
     "int n = ...;\nfloat r = 10 / n;\ndvar float+ x;\nminimize r * x;\nsubject to {\n"
     "  x >= 1;\n  x <= r + 5;\n}", "n = 0;", 2, "Division by zero in '10 / n'"),
    ("computed_the_model_never_reads_divides_by_zero",
     "int n = ...;\nfloat r = 10 / n;\ndvar float+ x in 0..1;\nmaximize x;", "n = 0;", 2,
     "Division by zero in '10 / n'"),
    ("computed_divides_by_an_element_of_the_data",
     '{string} S = ...;\nfloat d[S] = ...;\nfloat r = 1 / d["b"];\ndvar float+ x in 0..5;\n'
     "maximize x * r;", 'S = {"a", "b"};\nd = #["b": 0, "a": 1]#;', 3,
     "Division by zero in '1 / d[\"b\"]'"),
    ("computed_reads_an_element_outside_its_domain",
     "float d[1..2] = ...;\nint k = 3;\nfloat r = 1 / d[k];\ndvar float+ x in 0..5;\n"
     "maximize x * r;", "d = [1, 2];", 3,
     "Index [3] of 'd' is out of declared domain (3 not in [1..2]) Hint: index data only"),
    ("range_bound_names_nothing",
     "range R = 1..N;\ndvar float+ x[R] in 0..1;\nmaximize sum(i in R) x[i];", "", 1,
     "Undeclared symbol 'N'"),
    ("two_dimensional_row_shorter_than_its_range",
     "{string} S = ...;\nrange R = 1..3;\nfloat c[S][R] = ...;" + OVER_SR, SR_DATA + "[[1, 2, 3], [4, 5]];",
     dat(2),
     "Parameter 'c' has 2 entries at index position 2 but declared range 'R' has 3 elements. "
     + DATA_HINT),
    ("two_dimensional_rows_more_than_the_set",
     "{string} S = ...;\nrange R = 1..3;\nfloat c[S][R] = ...;" + OVER_SR,
     SR_DATA + "[[1, 2, 3], [4, 5, 6], [7, 8, 9]];", dat(2),
     "Parameter 'c' has 3 entries at index position 1 but declared set 'S' has 2 elements. "
     + DATA_HINT),
    ("two_dimensional_row_longer_than_its_index_range",
     "float c[1..2][1..2] = ...;\ndvar float+ x in 0..1;\nmaximize x * c[1][1];",
     "c = [[1, 2], [3, 4, 5]];", dat(1),
     "Parameter 'c' has 3 entries at index position 2 but index range 1..2 has 2 elements. "
     + DATA_HINT),
    # a condition over the data as a bound is 1 or 0: !3 ends the range before it starts
    ("index_range_bound_is_a_condition_over_the_data",
     "float p[1..!3] = [1, 2, 3];\ndvar float+ x in 0..1;\nmaximize x;", "", 1,
     "Parameter 'p' has 3 entries at index position 1 but index range 1..0 has 0 elements. "
     + DATA_HINT),
    # a whole float past the 64-bit integers bounds no range: refused at the range itself
    ("range_under_values_starting_past_the_64_bit_integers",
     "range R = 4.2E+52..3;\nfloat c[R] = [2, 2, 3];\ndvar float+ x in 0..1;\nmaximize x;", "", 1,
     "Range bounds must be integer-valued: 4.2e+52 is 4.2e+52, which is beyond the 64-bit "
     "integers"),
    # the rule of the model's own constants, once the data is read
    ("range_bound_from_a_float",
     "float n = ...;\nrange R = 1..n;\ndvar float+ x[R] in 0..1;\nmaximize sum(i in R) x[i];",
     "n = 2.5;", 2, "Range bounds must be integer-valued: n is 2.5"),
    ("range_bound_dividing_data_inexactly",
     "int n = ...;\nrange R = 1..n / 2;\ndvar float+ x[R] in 0..1;\nmaximize sum(i in R) x[i];",
     "n = 5;", 2, "Range bounds must be integer-valued: n / 2 is 2.5"),
    ("index_range_bound_from_a_float",
     "float n = ...;\ndvar float+ x[1..n] in 0..1;\nmaximize sum(i in 1..2) x[i];",
     "n = 2.5;", 2, "Range bounds must be integer-valued: n is 2.5"),
    # a range written in the data: at its data line, never read as a syntax error
    ("range_in_the_data_ending_in_a_fraction", "range R = ...;\n" + OVER_R, "\nR = 1..2.5;",
     dat(2),
     "Range bounds must be integer-valued: got 2.5"),
    ("range_in_the_data_starting_at_a_fraction", "range R = ...;\n" + OVER_R, "R = -0.5..2;",
     dat(1),
     "Range bounds must be integer-valued: got -0.5"),
    # a range is its two ends: a set, a list or one value in their place is no range
    ("range_in_the_data_given_as_a_set", "range R = ...;\n" + OVER_R, "\nR = {1, 5};", dat(2),
     "Data for 'R' does not fit its declaration (line 1): it is a range a..b, the data gives "
     "a set { ... }. " + RANGE_HINT),
    ("range_in_the_data_given_as_a_list", "range R = ...;\n" + OVER_R, "R = [1, 2];", dat(1),
     "it is a range a..b, the data gives a list [ ... ]. " + RANGE_HINT),
    ("range_in_the_data_given_as_one_value", "range R = ...;\n" + OVER_R, "R = 3;", dat(1),
     "it is a range a..b, the data gives a single value. " + RANGE_HINT),
    # a named tuple of a set given a container for a field: no element to hash, refused by
    # the field's type as a positional tuple's row of a tuple array is
    ("set_of_named_tuples_with_a_list_for_a_field", NAMED_PAIRS,
     "S = {<2, 5>,\n#<a: [1, 2], b: 3>#};", dat(1),
     "Set 'S' field 'a' is declared int but its data holds [1, 2]. " + DATA_HINT),
    ("set_of_named_tuples_with_keyed_data_for_a_field", NAMED_PAIRS,
     "S = {#<a: #[1: 2]#, b: 3>#};", dat(1),
     "Set 'S' field 'a' is declared int but its data holds {1: 2}. " + DATA_HINT),
]

# Faults of the model that both back ends meet before they read it, each with the hint that
# says how to write it.
MARKETS = '{string} M = {"a", "b"};\nint d[M] = [3, 4];\n'
AGGREGATE = (" in a declaration: min(i in I) and max(i in I) are not computed. Hint: give the "
             "value in the data file (declare it with = ...;), or write it with maxl(a, b, ...) "
             "or minl(a, b, ...) of the values by name.")
EQUALS = ("Syntax error at or near token '=': '=' is no comparison. Hint: write '==' to state "
          "that two sides are equal (x == y;), and '<=' or '>=' for a bound.")
ARC = "tuple arc { string o; string d; float cap; }\n"
ARC_FIELDS = "has no such field. Hint: its fields are 'o', 'd', 'cap'."
REC = "tuple T { int k; float w; }\n{T} P = ...;\ndvar float+ y[P] in 0..1;\n"
MODEL_FAULTS = [
    # (id, model, data, line, message)
    # a factor that is no finite number at one element of the set a sum goes over
    ("an_infinite_factor_at_one_element_of_a_set", "{int} I = {1, 2, 3};\nfloat c[I] = ...;\n"
     "dvar float+ x[I] in 0..1;\nmaximize sum(i in I) c[i] * x[i];", "c = [1, infinity, 2];", 4,
     "Objective has an infinite coefficient (inf)"),
    ("an_infinite_field_at_one_record_of_a_row", REC + "maximize sum(p in P) y[p];\n"
     "subject to { sum(p in P) p.w * y[p] <= 5; }", "P = {<1, 2>, <2, infinity>};", 5,
     "Constraint has an infinite coefficient (inf)"),
    # the objective's factor read from the last record only, after records of one number
    ("an_infinite_field_at_the_last_record_of_the_objective",
     REC + "maximize sum(p in P) p.w * y[p];", "P = {<1, 2>, <2, 2>, <3, -infinity>};", 4,
     "Objective has an infinite coefficient"),
    # an aggregate in a declaration: at its line, whether the model reads it or not
    ("aggregate_in_a_parameter_nothing_reads",
     MARKETS + "float bigM = max(m in M) d[m];\ndvar float+ x in 0..1;\nmaximize x;", None, 3,
     "Unsupported aggregate max(m in M) d[m]" + AGGREGATE),
    ("aggregate_in_a_parameter_a_row_reads",
     MARKETS + "float bigM = max(m in M) d[m];\ndvar float+ x in 0..9;\nmaximize x;\n"
     "subject to {\n  x <= bigM;\n}", None, 3, "Unsupported aggregate max(m in M) d[m]" + AGGREGATE),
    ("aggregate_in_a_parameter_a_range_reads",
     MARKETS + "int h = min(m in M) d[m] + 1;\nrange R = 1..h;\ndvar float+ x[R] in 0..1;\n"
     "maximize sum(r in R) x[r];", None, 3, "Unsupported aggregate min(m in M) d[m]" + AGGREGATE),
    ("aggregate_as_a_range_bound",
     MARKETS + "range R = 1..max(m in M) d[m];\ndvar float+ x[R] in 0..1;\n"
     "maximize sum(r in R) x[r];", None, 3, "Unsupported aggregate max(m in M) d[m]" + AGGREGATE),
    ("aggregate_as_a_variable_bound",
     MARKETS + "dvar float+ x in 0..max(m in M) d[m];\nmaximize x;", None, 3,
     "Unsupported aggregate max(m in M) d[m]" + AGGREGATE),
    ("aggregate_of_variables_in_a_decision_expression",
     MARKETS + "dvar float+ y[M] in 0..1;\ndexpr float e = max(m in M) y[m];\n"
     "maximize sum(m in M) y[m];", None, 4,
     "Unsupported aggregate max(m in M) y[m] in a declaration: min(i in I) and max(i in I) are "
     "not computed. Hint: state it by constraints instead: a decision variable m with "
     "m >= x[i] for every i (forall(i in I) m >= x[i];) is at least max(i in I) x[i]."),
    # '=' where a constraint compares
    ("equals_for_a_comparison",
     "dvar float+ x in 0..5;\ndvar float+ y in 0..5;\nmaximize x;\nsubject to {\n  x = y;\n}",
     None, 5, EQUALS),
    ("equals_in_a_labelled_forall",
     "range I = 1..2;\ndvar float+ x[I] in 0..5;\nmaximize sum(i in I) x[i];\nsubject to {\n"
     "  forall(i in I) c: x[i] = 2;\n}", None, 5, EQUALS),
    ("equals_in_an_implication",
     "dvar int x in 0..5;\nmaximize x;\nsubject to {\n  x = 1 => x <= 2;\n}", None, 4, EQUALS),
    ("equals_in_a_filter",
     "range I = 1..2;\ndvar float+ x[I] in 0..5;\nmaximize sum(i in I) x[i];\nsubject to {\n"
     "  forall(i in I : i = 2) x[i] <= 1;\n}", None, 5, EQUALS),
    # a name nothing declares: the closest declared one, a loop variable too
    ("misspelt_parameter",
     "float capacity = 3;\ndvar float+ x in 0..5;\nmaximize x;\nsubject to {\n"
     "  x <= capacty;\n}", None, 5, "Undeclared symbol 'capacty' (did you mean 'capacity'?)"),
    ("misspelt_loop_variable",
     "range I = 1..2;\ndvar float+ x[I] in 0..5;\nmaximize sum(item in I) x[itm];", None, 3,
     "Undeclared symbol 'itm' (did you mean 'item'?)"),
    # a field its tuple type lacks: the type's fields, in the model and in the data
    ("misspelt_field", ARC + '{arc} A = {<"a", "b", 2>};\ndvar float+ f[A] in 0..5;\n'
     "maximize sum(a in A) f[a];\nsubject to {\n  forall(a in A) f[a] <= a.capa;\n}", None, 6,
     "Undeclared symbol 'capa': tuple type 'arc' " + ARC_FIELDS),
    ("misspelt_field_of_a_with_set",
     ARC + '{string} N = {"a", "b"};\n{arc} A with oo in N = {<"a", "b", 2>};\n'
     "dvar float+ f[A] in 0..5;\nmaximize sum(a in A) f[a];", None, 3,
     "Undeclared symbol 'oo': tuple type 'arc' " + ARC_FIELDS),
    ("misspelt_field_of_a_named_tuple_in_the_data",
     ARC + "{arc} A = ...;\ndvar float+ f[A] in 0..5;\nmaximize sum(a in A) f[a];",
     'A = {#<o: "a", d: "b", capa: 2>#};', dat(1),
     "Undeclared symbol 'capa': the tuple type " + ARC_FIELDS),
]


# n + c[1] past the 64-bit integers, wherever the model computes it.
BIG = "int n = ...;\nint c[1..2] = ...;\n"
BIG_DATA = "n = 9223372036854775807;\nc = [1, 2];"
OVERFLOW = ("Integer overflow: 9223372036854775807 + 1 is beyond the 64-bit integers that int "
            "parameters and data hold. Hint: use float values (for example 1e19) for numbers "
            "this large.")
OVERFLOWS = [
    # (id, model after BIG, line, message)
    ("in_a_constraint", "dvar float+ x in 0..5;\nmaximize x;\nsubject to { x <= n + c[1]; }", 5,
     OVERFLOW),
    ("in_the_objective", "dvar float+ x in 0..5;\nmaximize x + n + c[1];", 4, OVERFLOW),
    ("in_an_objective_sum", "dvar float+ x[1..2] in 0..5;\nmaximize sum(i in 1..2) (x[i] + n);",
     4, OVERFLOW.replace("+ 1", "+ 9223372036854775807")),
    ("between_two_objective_sums",
     "dvar float+ x[1..2] in 0..5;\n"
     "maximize sum(i in 1..1) (x[i] + n) + sum(i in 1..2 : i == c[1]) (x[i] + c[i]);", 4,
     OVERFLOW),
    ("in_a_row_beside_a_variable",
     "dvar float+ x in 0..5;\nmaximize x;\nsubject to { x + n + c[1] <= 10; }", 5, OVERFLOW),
    ("in_a_decision_expression",
     "dvar float+ x in 0..5;\ndexpr float e = x + n + c[1];\nmaximize e;", 5, OVERFLOW),
    ("in_a_computed_parameter", "int m = n + c[1];\ndvar float+ x in 0..5;\nmaximize x * m;", 3,
     OVERFLOW),
    ("in_a_range_the_model_never_reads",
     "range R = 1..n + 1;\ndvar float+ x in 0..5;\nmaximize x;", 3, OVERFLOW),
    ("in_a_range_of_a_declaration",
     "dvar float+ x[n - 1..n + 1] in 0..5;\nmaximize x[n];", 3, OVERFLOW),
    ("in_a_loop_range",
     "dvar float+ x in 0..5;\nmaximize x;\nsubject to { forall(i in n + 1..n + 1) x <= i; }",
     5, OVERFLOW),
    ("in_an_index", "float d[1..3] = [1, 2, 3];\ndvar float+ x in 0..5;\nmaximize x * d[n + 1];",
     5, OVERFLOW),
    ("in_a_right_hand_side",
     "dvar float x in -5..5;\nmaximize x;\nsubject to { x - n <= c[2]; }", 5,
     OVERFLOW.replace("9223372036854775807 + 1", "2 - -9223372036854775807")),
]


DATA_INDEX_HINT = ("Hint: index data only with elements of the sets and ranges it is declared "
                   "over (a filter such as i < n keeps an index inside).")
VARIABLE_INDEX_HINT = DATA_INDEX_HINT.replace("index data only", "index a variable only")
TEN = "{int} S = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};\n"
LIMITS = ('{string} Foods = {"x", "y"};\n{string} Nutrients = {"p", "q"};\n'
          "tuple pair { string food; string nutrient; }\n{pair} Limits = ...;\n")
COVER = "{int} C = {1, 2};\ntuple E { int j; int i; }\ndvar boolean x[C];\n"
COVER_ROWS = ("minimize sum(j in C) x[j];\n"
              "subject to { forall(i in 1..2) sum(e in A : e.i == i) x[e.j] >= 1; }")
OUTSIDE = [
    # (id, model, data, line, message): subscripts outside the declared domain
    ("data_index_past_its_range_in_a_loop",
     "float c[1..2] = [1, 2];\ndvar float+ y in 0..1;\nmaximize sum(i in 1..3) c[i] * y;", None, 3,
     "Index [3] of 'c' is out of declared domain (3 not in [1..2]) " + DATA_INDEX_HINT),
    ("data_index_below_a_named_range",
     "range R = 2..3;\nfloat c[R] = [1, 2];\ndvar float+ y in 0..1;\nmaximize y;\n"
     "subject to { y <= c[1]; }", None, 5,
     "Index [1] of 'c' is out of declared domain (1 not in [2..3]) " + DATA_INDEX_HINT),
    ("keyed_data_index_outside_its_set",
     '{string} S = ...;\nfloat c[S] = ...;\ndvar float+ y in 0..1;\nmaximize c["q"] * y;',
     'S = {"a"};\nc = #["a": 1]#;', 4,
     "Index ['q'] of 'c' is out of declared domain (q not in ['a']) " + DATA_INDEX_HINT),
    ("second_data_index_past_its_range",
     "float c[1..2][1..2] = [[1, 2], [3, 4]];\ndvar float+ y in 0..1;\nmaximize c[1][3] * y;",
     None, 3, "Index [1, 3] of 'c' is out of declared domain (3 not in [1..2]) " + DATA_INDEX_HINT),
    ("a_long_set_shows_its_first_elements",
     TEN + "float c[S] = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];\ndvar float+ y in 0..1;\n"
     "maximize c[11] * y;", None, 4,
     "Index [11] of 'c' is out of declared domain (11 not in [1, 2, 3, 4, 5, 6, 7, 8, ...]) "
     + DATA_INDEX_HINT),
    ("every_variable_index_outside_is_named",
     "dvar float+ y[1..2][1..2] in 0..1;\nmaximize y[3][4];", None, 2,
     "Index [3, 4] for 'y' is out of declared domain (3 not in [1..2]; 4 not in [1..2]) "
     + VARIABLE_INDEX_HINT),
    ("a_variable_over_a_long_set",
     TEN + "dvar float+ y[S] in 0..1;\nmaximize y[11];", None, 3,
     "Index [11] for 'y' is out of declared domain (11 not in [1, 2, 3, 4, 5, 6, 7, 8, ...]) "
     + VARIABLE_INDEX_HINT),
    # a record built from loop values that its set of tuples does not hold
    ("data_over_a_set_of_tuples", LIMITS + "float most[Limits] = ...;\n"
     "dvar float+ buy[Foods] in 0..10;\nmaximize sum(f in Foods) buy[f];\n"
     "subject to { forall(f in Foods, n in Nutrients) buy[f] <= most[<f, n>]; }",
     'Limits = {<"x", "p">, <"y", "q">};\nmost = [4, 5];', 8,
     "Index [('x', 'q')] of 'most' is out of declared domain (('x', 'q') not in [('x', 'p'), "
     "('y', 'q')]) " + DATA_INDEX_HINT),
    # a loop's element of another set, one element of which the variable's set lacks: found
    # at that term, beside subscripts that are the elements of its own sets
    ("a_loop_over_a_wider_set",
     "{int} S = {1, 2};\n{int} T = {1, 2, 3};\ndvar float+ y[S] in 0..1;\n"
     "maximize sum(t in T) y[t];", None, 4,
     "Index [3] for 'y' is out of declared domain (3 not in [1, 2]) " + VARIABLE_INDEX_HINT),
    ("a_loop_over_a_wider_set_beside_its_own",
     "{int} S = {1, 2};\n{int} T = {1, 2, 3};\ndvar float+ y[S][S] in 0..1;\n"
     "maximize sum(s in S, t in T) y[s][t];", None, 4,
     "Index [1, 3] for 'y' is out of declared domain (3 not in [1, 2]) " + VARIABLE_INDEX_HINT),
    ("a_loop_over_records_one_not_held", LIMITS + "dvar float+ v[Limits] in 0..10;\n"
     '{pair} More = {<"x", "p">, <"y", "p">};\nmaximize sum(l in More) v[l];',
     'Limits = {<"x", "p">, <"y", "q">};', 7,
     "Index [('y', 'p')] for 'v' is out of declared domain (('y', 'p') not in [('x', 'p'), "
     "('y', 'q')]) " + VARIABLE_INDEX_HINT),
    # a field of a loop's record as the subscript, in a sum keyed by the loop around it: the
    # one record whose field the variable's set lacks is found at its own row
    ("a_field_of_a_keyed_record_outside_the_set", COVER + "{E} A = {<1, 1>, <2, 2>, <3, 2>};\n"
     + COVER_ROWS, None, 6,
     "Index [3] for 'x' is out of declared domain (3 not in [1, 2]) " + VARIABLE_INDEX_HINT),
    ("a_field_of_a_pattern_outside_the_set", COVER + "{E} A = {<1, 1>, <3, 1>};\n"
     "minimize sum(j in C) x[j];\nsubject to { forall(i in 1..1) sum(<j, i> in A) x[j] >= 1; }",
     None, 6,
     "Index [3] for 'x' is out of declared domain (3 not in [1, 2]) " + VARIABLE_INDEX_HINT),
    # the same with the records read from the data: the script's list of them is the check's
    # domain, and the check still finds the one record at its own row
    ("a_field_of_a_keyed_record_from_the_data_outside_the_set",
     COVER + "{E} A = ...;\n" + COVER_ROWS, "A = {<1, 1>, <2, 2>, <3, 2>};", 6,
     "Index [3] for 'x' is out of declared domain (3 not in [1, 2]) " + VARIABLE_INDEX_HINT),
    ("a_field_of_a_pattern_from_the_data_outside_the_set", COVER + "{E} A = ...;\n"
     "minimize sum(j in C) x[j];\nsubject to { forall(i in 1..1) sum(<j, i> in A) x[j] >= 1; }",
     "A = {<1, 1>, <3, 1>};", 6,
     "Index [3] for 'x' is out of declared domain (3 not in [1, 2]) " + VARIABLE_INDEX_HINT),
    # a sum of variables alone inside a decision expression: its filter is computed there
    ("a_filter_dividing_by_zero_in_a_decision_expression",
     "{int} I = {1, 2, 3};\ndvar float+ x[I] in 0..1;\n"
     "dexpr float e = sum(i in I : 1 / (i - 2) > 0) x[i];\nmaximize sum(i in I) x[i];\n"
     "subject to { e <= 1; }", None, 5,
     "Division by zero in '1 / (i - 2)' Hint: guard the denominator or rewrite the expression "
     "so the divisor is guaranteed nonzero at compile time."),
    ("variable_over_a_set_of_tuples", LIMITS + "dvar float+ v[Limits] in 0..10;\n"
     'maximize sum(l in Limits) v[l];\nsubject to { v[<"y", "p">] <= 3; }',
     'Limits = {<"x", "p">, <"y", "q">};', 7,
     "Index [('y', 'p')] for 'v' is out of declared domain (('y', 'p') not in [('x', 'p'), "
     "('y', 'q')]) " + VARIABLE_INDEX_HINT),
]


def refusal(model, data, solver):
    with pytest.raises(SemanticError) as info:
        compile_script(model, data, solver)
    return info.value


@pytest.mark.parametrize("model, data, line, message", [c[1:] for c in FAULTS + MODEL_FAULTS],
                         ids=[c[0] for c in FAULTS + MODEL_FAULTS])
def test_a_data_fault_stops_both_back_ends_alike(model, data, line, message):
    sparse, script = refusal(model, data, "scipy"), refusal(model, data, "gurobi")
    assert sparse.lineno == script.lineno == line
    assert sparse.file == script.file == ("the .dat file" if isinstance(line, dat) else None)
    assert str(sparse) == str(script)
    assert str(sparse).startswith(prefix(line)) and message in str(sparse)


@pytest.mark.parametrize("model, data, line, message", [c[1:] for c in OUTSIDE],
                         ids=[c[0] for c in OUTSIDE])
def test_a_subscript_outside_its_domain_stops_both_back_ends_alike(model, data, line, message):
    sparse, script = refusal(model, data, "scipy"), refusal(model, data, "gurobi")
    assert sparse.lineno == script.lineno == line
    assert str(sparse) == str(script) == f"Semantic Error (Line {line}): {message}"


@pytest.mark.parametrize("model, line, message", [c[1:] for c in OVERFLOWS],
                         ids=[c[0] for c in OVERFLOWS])
def test_an_integer_past_64_bits_stops_both_back_ends_alike(model, line, message):
    sparse, script = (refusal(BIG + model, BIG_DATA, s) for s in ("scipy", "gurobi"))
    assert sparse.lineno == script.lineno == line
    assert str(sparse) == str(script) == f"Semantic Error (Line {line}): {message}"


def test_a_range_bound_naming_nothing_stops_both_generators_at_the_range():
    # A tree the parser did not check: the range's own line, on both back ends.
    from pemrix.matrix_lowering import SciPyCSCCodeGenerator
    from pemrix.solver_script import GurobiCodeGenerator

    ast = {"declarations": [
        {"type": "range_declaration_inline", "name": "R", "lineno": 1,
         "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "N"}},
        {"type": "dvar_indexed", "name": "x", "var_type": "float+", "lineno": 2,
         "dimensions": [{"type": "named_range_dimension", "name": "R"}]}],
        "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
        "constraints": []}
    errors = []
    for cls in (SciPyCSCCodeGenerator, GurobiCodeGenerator):
        with pytest.raises(SemanticError) as info:
            cls(ast, {}).generate_code()
        errors.append(info.value)
    assert errors[0].lineno == errors[1].lineno == 1
    assert str(errors[0]) == str(errors[1])
    assert "Undeclared symbol 'N'" in str(errors[0])


def gens_refusal(ast, data):
    """Both generators run on a tree and data built by hand: the errors they raise."""
    from pemrix.matrix_lowering import SciPyCSCCodeGenerator
    from pemrix.solver_script import GurobiCodeGenerator

    errors = []
    for cls in (SciPyCSCCodeGenerator, GurobiCodeGenerator):
        with pytest.raises(SemanticError) as info:
            cls(ast, copy.deepcopy(data)).generate_code()
        errors.append(info.value)
    return errors


def hand_tree(*declarations):
    return {"declarations": list(declarations),
            "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
            "constraints": []}


def hnum(v):
    return {"type": "number", "value": v}


def hparam(name, *dims):
    return {"type": "parameter_external_indexed", "name": name, "dimensions": list(dims)}


def hset(name):
    return {"type": "typed_set_external", "name": name}


def hrange(a, b):
    return {"type": "range_index", "start": hnum(a), "end": hnum(b)}


def hset_dim(name):
    return {"type": "named_set_dimension", "name": name}


H_R = {"type": "range_declaration_inline", "name": "R", "start": hnum(1), "end": hnum(3)}
H_NAMED_R = {"type": "named_range_dimension", "name": "R"}
H_TUPLE = {"type": "tuple_type", "name": "T", "fields": [{"name": "a"}, {"name": "b"}]}


def h_range_ending(end):
    return {"type": "range_declaration_inline", "name": "R", "start": hnum(1), "end": end}


BY_HAND = [
    # (id, declarations, data, message): shapes the data file's reader refuses before either
    # back end, handed to the generators directly; each once refused by one back end only,
    # or by the two in other words
    ("a_scalar_where_a_row_belongs", [hparam("c", hrange(1, 2), hrange(1, 2))],
     {"c": [[1, 2], 3]}, "Parameter 'c' expected a 1D array, got scalar at dimension 2."),
    ("a_single_value_for_an_indexed_parameter", [hset("S"), hparam("p", hset_dim("S"))],
     {"S": ["a", "b"], "p": 5}, "Parameter 'p' expected a 1D array, got scalar at dimension 1."),
    ("a_scalar_for_a_row_inside_keyed_data",
     [hset("S"), hparam("p", hset_dim("S"), hrange(1, 2))],
     {"S": ["a", "b"], "p": {"a": [10, 20], "b": 7}},
     "Parameter 'p' expected a 1D array, got scalar at dimension 2."),
    ("lists_nested_deeper_than_declared", [hparam("c", hrange(1, 2), hrange(1, 2))],
     {"c": [[[1], [2]], [[3], [4]]]},
     "Parameter 'c' dimensionality mismatch: data depth 3 vs declared 2."),
    ("a_list_below_full_index_keys", [hset("S"), hparam("p", hset_dim("S"), hrange(1, 1))],
     {"S": ["a"], "p": {("a", 1): [5]}},
     "Parameter 'p' dimensionality mismatch: data depth 3 vs declared 2."),
    ("a_list_below_nested_keys", [hset("S"), hparam("p", hset_dim("S"), hrange(1, 2))],
     {"S": ["a"], "p": {"a": {1: [5], 2: 3}}},
     "Parameter 'p' dimensionality mismatch: data depth 3 vs declared 2."),
    ("a_keyed_alternative_with_a_long_row", [hparam("p", hrange(1, 2), hrange(1, 2))],
     {"p__map": [[1, 2], [3, 4, 5]]},
     "Parameter 'p' has 3 entries at index position 2 but index range 1..2 has 2 elements."),
    ("a_row_given_with_its_key_is_short", [hset("S"), H_R, hparam("p", hset_dim("S"), H_NAMED_R)],
     {"S": ["a", "b"], "p": [["a", [1, 2, 3]], ["b", [4, 5]]]},
     "Parameter 'p' row 'b' has 2 values but declared range 'R' has 3 elements."),
    ("a_tuple_of_the_wrong_length", [hset("S"), hparam("w", hset_dim("S"))],
     {"S": ["a", "b"], "w": (1,)}, "Parameter 'w' has 1 items but declared set 'S' has 2 elements."),
    ("rows_of_unequal_length_over_sets_nothing_declares",
     [hparam("d", hset_dim("A"), hset_dim("B"))], {"d": [[1, 2], [3]]},
     "Parameter 'd' 2-D data must be rectangular (all rows same length)."),
    ("a_set_record_holding_a_text", [hset("S")], {"S": {"elements": "ab"}},
     "Set 'S' data must be a list of elements, not the text 'ab'."),
    ("a_tuple_array_row_longer_than_its_tuple_type",
     [H_TUPLE, {"type": "tuple_array", "name": "arr", "tuple_type": "T", "index_set": "S"}],
     {"S": ["k"], "arr": [["x", 1, 99]]},
     "Parameter 'arr' row 1 has 3 values but tuple type 'T' has 2 fields."),
    ("a_range_bound_under_list_data_divides_by_zero",
     [h_range_ending({"type": "binop", "op": "/", "left": hnum(1), "right": hnum(0)}),
      hparam("p", H_NAMED_R)], {"p": [1]}, "Division by zero in the range bound 1 / 0"),
]


@pytest.mark.parametrize("decls, data, message", [c[1:] for c in BY_HAND],
                         ids=[c[0] for c in BY_HAND])
def test_data_built_by_hand_that_does_not_fit_stops_both_generators_alike(decls, data, message):
    sparse, script = gens_refusal(hand_tree(*decls), data)
    assert str(sparse) == str(script)
    assert str(sparse).startswith(f"Semantic Error: {message}")


FITTING = [
    # (id, model, data, optimum)
    ("keyed_tuple_array_reads_like_the_positional_one",
     '{string} S = ...;\ntuple pt { int a; int b; }\npt t[S] = ...;\ndvar float+ x[S] in 0..10;\n'
     "maximize sum(s in S) (t[s].a + t[s].b) * x[s];",
     'S = {"v", "u"};\nt = #["u": <1, 2>, "v": <4, 5>]#;', 120.0),
    ("a_set_holds_each_element_once",
     '{string} S = ...;\ndvar float+ x[S] in 0..1;\nmaximize sum(s in S) x[s];',
     'S = {"a", "a", "b"};', 2.0),
    ("a_set_with_a_repeat_pairs_its_values_in_order",
     '{string} S = ...;\nfloat c[S] = ...;\ndvar float+ x in 0..1;\n'
     "maximize sum(s in S) c[s] * x;", 'S = {"b", "a", "b"};\nc = [1, 10];', 11.0),
    ("integral_floats_of_an_int_set_once", "{int} K = ...;\ndvar float+ x[K] in 0..1;\n"
     "maximize sum(k in K) k * x[k];", "K = {1, 2.0, 2};", 3.0),
    ("tuples_of_a_set_and_of_an_array", "tuple p { int a; int b; }\n{p} P = ...;\n"
     "{int} K = {1, 2};\np t[K] = ...;\ndvar float+ x[P] in 0..1;\n"
     "maximize sum(q in P) q.b * x[q] + t[2].a;", "P = {<1, 2>, <3, 4>, <1, 2>};\n"
     "t = [<5, 6>, <7, 8>];", 13.0),
    ("integral_float_for_an_int_range_end", "int n = ...;\nrange R = 1..n;\n"
     "dvar float+ x[R] in 0..1;\nmaximize sum(i in R) x[i];", "n = 3.0;", 3.0),
    ("whole_floats_as_the_ends_of_a_range_in_the_data", "range R = ...;\n" + OVER_R,
     "R = 1.0..3.0;", 6.0),
    ("range_bounds_of_minl_and_maxl", "int n = ...;\nrange R = minl(n, 2)..maxl(n, 2);\n"
     "dvar float+ x[R] in 0..1;\nmaximize sum(i in R) i * x[i];", "n = 4;", 9.0),
    ("integers_near_the_64_bit_edge_that_fold_inside_it",
     "int n = ...;\ndvar float+ x in 0..5;\nmaximize x + n - 7;\nsubject to { x + n - 7 <= n; }",
     "n = 9223372036854775807;", 9223372036854775807.0),
    ("objective_sums_that_cancel_near_the_64_bit_edge",
     "int n = ...;\ndvar float+ x[1..2] in 0..1;\n"
     "maximize sum(i in 1..1) (x[i] + n) - sum(i in 2..2) (n - x[i]);",
     "n = 9223372036854775807;", 2.0),
    ("keyed_rows_of_the_right_length", KEYED_ROWS, SR_DATA + '#["b": [3, 4], "a": [1, 2]]#;',
     5.0),
    ("rows_written_in_the_model", "float c[1..2][1..2] = [[1, 2], [3, 4]];\n"
     "dvar float+ x in 0..1;\nmaximize (c[2][1] + c[1][2]) * x;", "", 5.0),
    ("one_tuple_per_element", TUPLE_ROWS, "c = [<7>, <8>];", 7.0),
    ("computed_int_that_holds_an_integer", "int nb = ...;\nint h = nb / 2;\n"
     "dvar float+ x in 0..1;\nmaximize h * x;", "nb = 4;", 2.0),
    ("keyed_data_complete_over_a_range", "int n = ...;\nfloat c[1..n] = ...;\n"
     "dvar float+ x in 0..1;\nmaximize sum(i in 1..n) c[i] * x;", "n = 2;\nc = #[2: 5, 1: 4]#;",
     9.0),
    # a record whose field the variable's set lacks, in no row's matches: never a subscript
    ("a_field_outside_the_set_at_a_record_no_row_reads",
     COVER + "{E} A = {<1, 1>, <2, 2>, <3, 5>};\n" + COVER_ROWS, "", 2.0),
    # an infinite field at a record that no term reads
    ("an_infinite_field_at_a_record_the_filter_leaves_out",
     REC + "maximize sum(p in P : p.k == 1) p.w * y[p];", "P = {<1, 2>, <2, infinity>};", 2.0),
    ("a_key_the_model_never_reads_may_be_left_out",
     '{string} S = ...;\nfloat unread[S] = ...;\ndvar float+ x in 0..1;\nmaximize x;',
     'S = {"a", "b"};\nunread = #["a": 1]#;', 1.0),
]

TUPLE_P = "tuple p { int a; int b; }\n"
PLUS_Y = "dvar float+ y in 0..1;\nmaximize y + "
SET_ELEMENTS = [
    # (id, model, data, optimum): what a named set or range holds, and in which order
    ("an_empty_tuple_set_in_the_model",
     TUPLE_P + "{p} P = {};\ndvar float+ x[P] in 0..1;\n" + PLUS_Y + "sum(q in P) q.a * x[q];",
     "", 1.0),
    ("an_empty_tuple_set_in_the_data",
     TUPLE_P + "{p} P = ...;\ndvar float+ x[P] in 0..1;\n" + PLUS_Y + "sum(q in P) q.a * x[q];",
     "P = {};", 1.0),
    ("a_tuple_set_in_the_data_holds_each_tuple_once",
     TUPLE_P + "{p} P = ...;\nfloat c[P] = ...;\ndvar float+ x in 0..1;\n"
     "maximize sum(q in P) (c[q] + q.a) * x;", "P = {<1,2>, <1,2>, <3,4>};\nc = [5, 7];", 16.0),
    ("a_named_range_ending_below_its_start_holds_nothing",
     "range R = 3..1;\nfloat c[R] = [];\ndvar float+ x[R] in 0..1;\n" + PLUS_Y
     + "sum(r in R) c[r] * x[r];", "", 1.0),
    ("an_index_range_ending_below_its_start_holds_nothing",
     "float c[3..1] = [];\n" + PLUS_Y + "sum(r in 3..1) c[r];", "", 1.0),
    ("a_data_range_ending_below_its_start_holds_nothing",
     "range R = ...;\nfloat c[R] = ...;\n" + PLUS_Y + "sum(r in R) c[r];", "R = 3..1;\nc = [];",
     1.0),
    ("an_empty_set_of_the_data_under_a_range",
     "{string} S = ...;\nrange R = 1..2;\nfloat c[R][S] = ...;\n" + PLUS_Y
     + "sum(r in R, s in S) c[r][s];", "S = {};\nc = [[], []];", 1.0),
    ("a_set_given_as_a_range_in_the_data_pairs_from_its_start",
     "{int} S = ...;\nfloat c[S] = ...;\ndvar float+ x[S] in 0..1;\n"
     "maximize sum(s in S) c[s] * x[s] + c[2];", "S = 2..4;\nc = [1, 2, 4];", 8.0),
    ("a_set_in_the_model_keeps_its_order_and_each_element_once",
     '{string} S = {"b", "a", "b"};\nfloat c[S] = [1, 10];\ndvar float+ x[S] in 0..1;\n'
     'maximize sum(s in S) c[s] * x[s];\nsubject to { x["b"] <= 0.5; }', "", 10.5),
    ("an_int_set_in_the_model_keys_a_matrix_by_its_elements",
     "{int} S = {2, 1};\nrange R = 1..2;\nfloat c[S][R] = [[1, 2], [3, 4]];\n"
     "dvar float+ x in 0..1;\nmaximize sum(s in S, r in R) c[s][r] * s * x;", "", 13.0),
]


@pytest.mark.parametrize("model, data, optimum", [c[1:] for c in FITTING + SET_ELEMENTS],
                         ids=[c[0] for c in FITTING + SET_ELEMENTS])
def test_fitting_data_solves_alike_on_both_back_ends(model, data, optimum):
    sparse = run_script(compile_script(model, data, "scipy"))
    script = result_of(execute(compile_script(model, data, "gurobi")))
    for result in (sparse, script):
        assert result["status"] == "OPTIMAL", result
        assert result["objective_value"] == pytest.approx(optimum)


def test_a_set_handed_over_with_repeats_holds_each_element_once():
    # Data handed to the generators as Python values, not read from a file: a tuple written as
    # a list, as a tuple and with a float for an int is one element, at its first place.
    from pemrix.matrix_lowering import SciPyCSCCodeGenerator
    from pemrix.opl_parser import parse_model
    from pemrix.solver_script import GurobiCodeGenerator

    ast = parse_model("tuple p { int a; int b; }\n{p} P = ...;\nfloat c[P] = ...;\n"
                      "dvar float+ x[P] in 0..1;\nmaximize sum(q in P) (c[q] + q.a) * x[q];")
    data = {"P": [[1, 2], (1, 2), [3, 4], [1.0, 2], (3, 4.0), (5, 6)],
            "c": {(1, 2): 10, (3, 4): 20, (5, 6): 30}}
    # each element once: (10 + 1) + (20 + 3) + (30 + 5)
    sparse = run_script(SciPyCSCCodeGenerator(ast, copy.deepcopy(data)).generate_code())
    script = result_of(execute(GurobiCodeGenerator(ast, copy.deepcopy(data)).generate_code()))
    for result in (sparse, script):
        assert result["status"] == "OPTIMAL", result
        assert result["objective_value"] == pytest.approx(69.0)
