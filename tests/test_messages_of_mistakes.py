"""Mistakes in a model, its data or the command line: each is named as the user's mistake,
with a hint that fixes it, never as a construct the compiler lacks ("Unsupported ...") nor
with a hint about something else. The model table runs through both back ends, which must
stop alike: the same file, line and full text. The command line runs as the real program."""

import pytest

from pemrix._shown_text import source_files_named
from pemrix.fault_notes import SemanticError
from tests.end_to_end_support import compile_script, run_program, run_script
from tests.script_support import execute, result_of

X = "dvar float+ x[1..3] in 0..1;\ndvar float+ y in 0..5;\n"  # lines 1 and 2
T = "tuple arc { string o; string d; }\n{arc} A = {<\"a\", \"b\">};\n"  # lines 1 and 2
MOD, DAT = "m.mod", "m.dat"
CATCH_ALL = "rewrite this construct using the supported Pemrix subset"
SYNTAX_HINT = "rewrite the construct using simpler supported Pemrix syntax"

MISTAKES = [
    # (id, model, data (None: no data file), file, line, message with its hint)
    ("too_few_indices",
     "float cost[1..2][1..2] = [[1, 2], [3, 4]];\n" + X + "maximize cost[1] * y;", None, MOD, 4,
     "Wrong number of indices: 'cost' is declared with 2 indices (line 1), and this reference "
     "gives 1. Hint: write one index for each index set of the declaration, as in "
     "cost[i][j]."),
    ("an_indexed_variable_without_indices", X + "maximize y;\nsubject to { y <= x; }", None,
     MOD, 4,
     "Wrong number of indices: 'x' is declared with 1 index (line 1), and this reference gives "
     "none. Hint: write one index for each index set of the declaration, as in x[i]; a sum "
     "adds up all of them: sum(i in I) x[i]."),
    ("indices_on_a_scalar", "int n = 3;\n" + X + "maximize y * n[1];", None, MOD, 4,
     "Wrong number of indices: 'n' is declared without indices (line 1), and this reference "
     "gives 1 index. Hint: write 'n' alone, or declare it over an index set (as in n[I])."),
    ("second_objective", X + "maximize y;\nminimize y;", None, MOD, 4,
     "Second objective: the model already has one, on line 3. Hint: a model optimises one "
     "objective; to weigh two goals, optimise their weighted sum (minimize cost + 10 * "
     "delay;), or bound one of them by a constraint."),
    ("field_of_a_number", "float c = 2;\n" + X + "maximize c.value * y;", None, MOD, 4,
     "Field access .value on c, which is a float, not a tuple. Hint: only tuples have fields, "
     "as p.value for p in a set of tuples or t[i].value of an array of tuples."),
    *[(f"power_written_{name}", X + f"minimize y{op}2;", None, MOD, 3,
       f"Syntax error at or near token '{token}': the language has no power operator. Hint: "
       "write a power of data as a product (c * c); a decision variable times itself is not "
       "linear, and no solver script states it.")
      for name, op, token in (("caret", "^", "^"), ("double_star", "**", "*"))],
    ("forall_without_a_body", X + "maximize y;\nsubject to {\n  forall(i in 1..3);\n}", None,
     MOD, 5,
     "Syntax error at or near token ';': a forall needs a constraint after its parenthesis. "
     "Hint: write the constraint that holds for each element, as in forall(i in I) x[i] <= 1;, "
     "or several between braces: forall(i in I) { ... }."),
    ("subject_to_without_a_brace", X + "maximize y;\nsubject to\n  y <= 4;", None, MOD, 5,
     "Syntax error at or near token 'y': expected '{' after 'subject to'. Hint: the "
     "constraints go between braces: subject to { x + y <= 10; x >= 1; }"),
    ("arrow_for_an_implication", X + "maximize y;\nsubject to { y >= 1 -> x[1] <= 0; }", None,
     MOD, 4,
     "Syntax error at or near token '->': an implication is written '=>'. Hint: write "
     "condition => constraint, as in y >= 1 => x <= 3;"),
    ("iterator_without_in", X + "maximize sum(i 1..3) x[i];", None, MOD, 3,
     "Syntax error at or near token '1': expected 'in'. Hint: an iterator names its loop "
     "variable and what it runs over, as in i in 1..n or s in S."),
    ("misspelt_objective", X + "maximise y;", None, MOD, 3,
     "Unknown word 'maximise' (did you mean 'maximize'?). Hint: a model is made of "
     "declarations (dvar, int, float, string, range, tuple, ...), one objective (minimize or "
     "maximize) and constraint blocks (subject to { ... })."),
    ("index_of_another_type", '{string} S = {"a"};\n' + X + 'maximize y;\n'
     "subject to { forall(s in S) x[s] <= 1; }", None, MOD, 5,
     "Wrong index type: index 1 of 'x' must be of type int, not string. Hint: index 'x' by "
     "values of its index set: a loop variable over that set, or a literal of type int."),
    ("pattern_shorter_than_its_tuples", T + X + "maximize sum(<o> in A) y;", None, MOD, 5,
     "The tuple pattern <o> has 1 name, but tuple type 'arc' has 2 fields. Hint: give one name "
     "per field, in the order of the fields: <o, d> in A."),
    ("pattern_over_a_range", X + "maximize sum(<i, j> in 1..3) x[i];", None, MOD, 3,
     "The tuple pattern <i, j> runs over 1..3, which is not a set of tuples. Hint: a pattern <...> "
     "names the fields of the tuples of a set of tuples ({t} S = ...;); over a range or a set "
     "of values, write i in 1..3."),
    ("tuple_longer_than_its_type", 'tuple arc { string o; string d; }\n'
     '{arc} A = {<"a", "b", "c">};\n' + X + "maximize y;", None, MOD, 2,
     "Tuple <\"a\", \"b\", \"c\"> in set 'A' has 3 values, but tuple type 'arc' has 2 fields. "
     "Hint: write one value per field, in the order of the fields: <o, d>."),
    ("redeclaration", "int n = 1;\n" + X + "int n = 2;\nmaximize y;", None, MOD, 4,
     "Redeclaration of 'n' (first declared on line 1). Hint: give each declaration a name of "
     "its own."),
    ("a_value_as_a_constraint", X + "maximize y;\nsubject to { y + 1; }", None, MOD, 4,
     "Not a constraint: y + 1 is neither a comparison nor a logical condition. Hint: compare "
     "it with a bound, as in y + 1 <= 10;"),
    ("unknown_variable_type", "dvar real z;\nmaximize z;", None, MOD, 1,
     "Unknown decision variable type 'real'. Hint: a decision variable is float, float+, int, "
     "int+ or boolean, as in dvar float+ x;"),
    ("a_set_as_a_value", "range R = 1..3;\n" + X + "maximize y;\n"
     "subject to { forall(r in R) x[r] <= R; }", None, MOD, 5,
     "'R' is a range and has no value of its own. Hint: iterate over it and use the loop "
     "variable, as in sum(s in R) ... s ..."),
    ("iteration_over_a_variable", X + "maximize sum(i in y) y;", None, MOD, 3,
     "Iteration over 'y', which is not a set or a range. Hint: iterate over a range, a set or "
     "a..b, as in sum(i in I) ... or forall(i in 1..n) ..."),
    ("bound_by_a_variable", X + "dvar float z in 0..y;\nmaximize z;", None, MOD, 3,
     "A bound of a decision variable uses a decision variable. Hint: the bounds of a "
     "declaration are data; state a bound by another variable as a constraint (y <= x;)."),
    ("parameter_computed_from_a_variable", X + "float k = 2 * y;\nmaximize y;", None, MOD, 3,
     "Parameter 'k' is computed from a decision variable. Hint: a parameter is data; declare a "
     "decision expression instead: dexpr float k = ...;"),
    ("indexed_label_outside_a_forall", X + "maximize y;\nsubject to { c[i]: y <= 1; }", None,
     MOD, 4,
     "Indexed label 'c' outside a forall: its indices name loop variables of a forall around "
     "it. Hint: label the constraint inside its forall, as in forall(i in I) cap[i]: x[i] <= "
     "1;"),
    ("variable_as_an_index", X + "maximize x[y];", None, MOD, 3,
     "Decision variable 'y' used as an index: an index is known when the model is compiled, a "
     "variable's value only after the solve. Hint: to pick an element by variables, use binary "
     "variables, as in sum(i in I) c[i] * pick[i] with sum(i in I) pick[i] == 1."),
    # an index the compiler cannot compute is named as written, never by a node type
    ("choice_as_an_index", X + "maximize x[(y >= 1) ? 1 : 2];", None, MOD, 3,
     "Unsupported index expression type: (y >= 1) ? 1 : 2 (an index takes loop variables, "
     "literals, scalar parameters, tuple fields and +, -, * of those). Hint: write the index "
     "with those; for a choice between indices, split the loop with filters (forall(i in I : "
     "i > 1) ...)."),
    ("array_element_as_an_index", "int c[1..3] = [1, 2, 3];\n" + X + "maximize x[c[1]];",
     None, MOD, 4,
     "Unsupported index expression type: c[1] (an index takes loop variables, literals, scalar "
     "parameters, tuple fields and +, -, * of those). Hint: precompute the needed lookup table "
     "in the model/data and index it directly with iterator variables instead of indexing one "
     "indexed expression with another."),
    # words misspelt as a new user types them: letters swapped, capitals
    *[(f"misspelt_{name}", model, None, MOD, 1,
       f"Unknown word '{word}' (did you mean 'dvar'?). Hint: a model is made of declarations "
       "(dvar, int, float, string, range, tuple, ...), one objective (minimize or maximize) "
       "and constraint blocks (subject to { ... }).")
      for name, word, model in (("letters_swapped", "dvra", "dvra float+ z;\nminimize z;"),
                                ("in_capitals", "DVAR", "DVAR float+ z;\nminimize z;"))],
    ("misspelt_forall", X + "maximize y;\nsubject to { foral(i in 1..3) x[i] <= 1; }", None,
     MOD, 4,
     "Unknown function 'foral' (did you mean 'forall'?). Hint: correct its spelling; the "
     "language's words are written in lower case, as in sum(i in I) and forall(i in I)."),
    ("misspelt_sum", X + "maximize sun(i in 1..3) x[i];", None, MOD, 3,
     "Unknown function 'sun' (did you mean 'sum'?). Hint: correct its spelling; the "
     "language's words are written in lower case, as in sum(i in I) and forall(i in I)."),
    ("subject_without_to", X + "maximize y;\nsubject { y <= 4; }", None, MOD, 4,
     "Syntax error at or near token '{': expected 'to' after 'subject'. Hint: the constraints "
     "go between braces: subject to { x + y <= 10; x >= 1; }"),
    # brackets and parentheses of other languages
    *[(f"array_indexed_with_{name}", X + f"maximize sum(i in 1..3) x{open_}i{close};", None,
       MOD, 3,
       f"Syntax error at or near token '{open_}': 'x' is indexed with square brackets. Hint: "
       f"write x[i] (x[i][j] for two indices), not x{open_}i{close}.")
      for name, open_, close in (("parentheses", "(", ")"), ("braces", "{", "}"))],
    *[(f"{word}_without_parentheses", X + body, None, MOD, line,
       f"Syntax error at or near token 'i': expected '(' after '{word}'. Hint: its iterators "
       "go between parentheses, as in sum(i in I) x[i] or forall(i in I) x[i] <= 1;")
      for word, body, line in (
          ("sum", "maximize sum i in 1..3 x[i];", 3),
          ("forall", "maximize y;\nsubject to { forall i in 1..3: x[i] <= 1; }", 4))],
    # statements where they do not belong
    *[(f"{name}_inside_the_constraints", X + "subject to {\n  y <= 4;\n  " + stmt + "\n}",
       None, MOD, 5,
       f"Syntax error at or near token '{word}': {what} inside a constraint block. Hint: close "
       "the block with '}' first; declarations and the objective stand outside the blocks, "
       "which hold constraints only: maximize y; subject to { y <= 4; }")
      for name, stmt, word, what in (
          ("objective", "maximize y;", "maximize", "the objective"),
          ("declaration", "dvar float z;", "dvar", "a declaration"),
          ("parameter", "int n = 3;", "int", "a declaration"))],
    ("constraint_outside_a_block", X + "maximize y;\ny + x[1] <= 3;", None, MOD, 4,
     "Syntax error at or near token 'y': a constraint outside a constraint block. Hint: state "
     "constraints between the braces of subject to { ... }, as in subject to { y <= 3; }"),
    # a data file given as the model
    *[(f"data_assignment_in_the_model{name}", decl + "n = 3;\n" + X + "maximize n * y;", None,
       MOD, line,
       "Syntax error at or near token 'n': an assignment as a data file writes it, which a "
       "model does not hold. Hint: a model gives a value in the declaration (int n = 3;); "
       "assignments such as this one belong in the data file, given after the model: pemrix "
       "solve model.mod data.dat")
      for name, decl, line in (("", "", 1), ("_of_a_declared_name", "int n = ...;\n", 2))],
    ("closing_brace_without_a_block", X + "maximize y;\nsubject to { y <= 4; }\n}", None, MOD,
     5,
     "Syntax error at or near token '}': no block is open here. Hint: remove it, or add the "
     "'{' that it was meant to close."),
    ("name_used_before_its_declaration", "dvar float+ z in 0..n;\nint n = 3;\nmaximize z;",
     None, MOD, 1,
     "Undeclared symbol 'n' here: it is declared on line 2, after this use. Hint: move the "
     "declaration of 'n' above its first use; a name is declared before it is used."),
    ("bounds_as_a_comparison", "dvar float z >= 0;\nminimize z;", None, MOD, 1,
     "Syntax error at or near token '>=': the bounds of a decision variable are written with "
     "'in'. Hint: dvar float z in 0..10; (dvar float+ z; for z >= 0), or state the bound as a "
     "constraint."),
    *[(f"range_written_with_{name}", f"range R = 1{sep}3;\n" + X + "maximize y;", None, MOD,
       1,
       f"Syntax error at or near token '{sep.strip()}': expected '..'. Hint: a range runs from "
       "its first to its last value with two dots between them: range R = 1..3;")
      for name, sep in (("a_comma", ", "), ("three_dots", "..."))],
    ("data_written_with_two_dots", "int n = ..;\n" + X + "maximize n * y;", None, MOD, 1,
     "Syntax error at or near token '..': a value from the data file is written '...' (three "
     "dots). Hint: int n = ...; in the model, and n = 3; in the .dat file."),
    ("two_equals_in_a_declaration", "int n == 3;\n" + X + "maximize n * y;", None, MOD, 1,
     "Syntax error at or near token '==': expected '='. Hint: a declaration gives its value "
     "after one '=': int n = 3;"),
    # text of other editors and languages
    *[(f"operator_{name}", X + f"maximize y;\nsubject to {{ y {op} 4; }}", None, MOD, 4,
       f"Syntax error at or near token '{op}': the language writes it '{want}'. Hint: type it "
       "in plain ASCII; a word processor or a PDF may have turned it into a sign of its own.")
      for name, op, want in (("less_or_equal_sign", "≤", "<="),
                             ("greater_or_equal_sign", "≥", ">="))],
    ("hash_comment", "# the model\n" + X + "maximize y;", None, MOD, 1,
     "Syntax error at or near token '#': a comment starts with // and runs to the end of the "
     "line, or stands between /* and */. Hint: write // before a comment, as in // capacity of "
     "each plant"),
    ("unclosed_comment", X + "/* the objective\nmaximize y;", None, MOD, 3,
     "Syntax error at end of file: the comment opened with '/*' on line 3 is not closed. Hint: "
     "close it with '*/'."),
    *[(f"unclosed_string{name}", X + text, None, MOD, line,
       f"Syntax error at or near token '{token}': this string is not closed on its line. Hint: "
       "close it with '\"'; a string never spans lines, and a quote inside one is written "
       "\\\".")
      for name, text, token, line in (
          ("", '{string} S = {"a, "b"};\nmaximize y;', '"};', 3),
          ("_at_the_end", 'maximize y;\n{string} S = {"a', '"a', 4))],
    ("bare_words_in_a_set_of_texts", '{string} S = {a, b};\n' + X + "maximize y;", None, MOD,
     1,
     "Undeclared symbol 'a': texts in the model are written in quotes. Hint: write \"a\"; the "
     "data file reads a bare word as a text, the model does not."),
    ("data_without_a_semicolon", "int n = ...;\nint m = ...;\n" + X + "maximize n * y + m * y;",
     "n = 3\nm = 4;", DAT, 2,
     "Syntax error in .dat file at or near token 'm': expected ';' at the end of line 1. "
     "Hint: end every assignment with ';', as in n = 3;"),
    ("unclosed_comment_in_the_data", "int n = ...;\n" + X + "maximize n * y;",
     "n = 3;\n/* the rest", DAT, 2,
     "Syntax error in .dat file at end of file: the comment opened with '/*' on line 2 is not "
     "closed. Hint: close it with '*/'."),
    # constructs of published models that the language leaves out, named
    ("one_with_set_for_two_fields", '{string} nodes = {"a", "b"};\n'
     "tuple arc { string origin; string destination; }\n"
     '{arc} arcs with origin, destination in nodes = {<"a", "b">};\n' + X + "maximize y;", None,
     MOD, 3,
     "Unsupported OPL construct 'with origin, destination in nodes': one set named for several "
     "fields. Hint: name the set after each field: with origin in nodes, destination in "
     "nodes."),
    ("value_in_a_tuple_pattern", T + X + 'maximize sum(<"a", d> in A) y;', None, MOD, 5,
     "Unsupported OPL construct '<\"a\", d>': a value in a tuple pattern. Hint: give every "
     "field a name and test it in a filter: <o, d> in A : o == \"a\"."),
    # the data the model needs: none given at all, or a data file without it
    ("parameter_without_a_data_file", "int n = ...;\n" + X + "maximize n * y;", None, MOD, 1,
     "Parameter 'n' has no data: the model declares it without a value, and no data file was "
     "given. Hint: give a data file that assigns it (n = ...;), or write the value in the "
     "model."),
    ("set_without_a_data_file", "{string} S = ...;\n" + X + "maximize y;", None, MOD, 1,
     "Set 'S' has no data: the model declares it without a value, and no data file was given. "
     "Hint: give a data file that lists its elements (S = {...};), or list them in the "
     "model."),
    ("set_the_data_file_leaves_out", "{string} S = ...;\n" + X + "maximize y;", "", MOD, 1,
     "Set 'S' has no data: the model declares it without a value and the data does not give "
     "it. Hint: give 'S' its elements in the data file (S = {...};), or list them in the "
     "model."),
    ("range_the_data_file_leaves_out", "range R = ...;\nint n = ...;\n" + X + "maximize n * y;",
     "n = 1;", MOD, 1,
     "Range 'R' has no data: the model declares it without a value and the data does not give "
     "it. Hint: give 'R' its ends in the data file (R = 1..5;), or write them in the model "
     "(range R = 1..5;)."),
    ("data_for_a_decision_variable", X + "maximize y;", "\ny = 3;", DAT, 2,
     "Data for 'y' in the .dat file: it is a decision variable, whose value the solver finds. "
     "Hint: remove it from the .dat file; to fix its value, state a constraint in the model "
     "(x == 3;)."),
]


def refusal(model, data, solver):
    with pytest.raises(SemanticError) as info:
        with source_files_named(MOD, None if data is None else DAT):
            compile_script(model, data, solver)
    return info.value


@pytest.mark.parametrize("model, data, file, line, text", [c[1:] for c in MISTAKES],
                         ids=[c[0] for c in MISTAKES])
def test_a_mistake_is_named_alike_by_both_back_ends(model, data, file, line, text):
    sparse, script = refusal(model, data, "scipy"), refusal(model, data, "gurobi")
    for error in (sparse, script):
        assert (error.file, error.lineno) == (file, line)
        assert str(error) == f"Semantic Error (Line {line} of {file}): {text}"
        assert CATCH_ALL not in str(error) and SYNTAX_HINT not in str(error)


# `{int} S = a..b;` with bounds from the data is the range a..b: the same optimum on both back
# ends as `range S = a..b;`, element for element (an empty one included).
SET_AS_RANGE = ("int n = ...;\n{int} S = {FROM}..n;\nfloat c[S] = ...;\n"
                "dvar float+ x[S] in 0..1;\nmaximize sum(s in S) (c[s] + s) * x[s];\n"
                "subject to { forall(s in S : s > 2) x[s] <= 0.5; }")


@pytest.mark.parametrize("start, data, optimum", [
    ("1", "n = 3;\nc = [10, 20, 30];", 11 + 22 + 33 / 2),
    ("n - 1", "n = 4;\nc = [5, 7];", (5 + 3) / 2 + (7 + 4) / 2),
    ("1", "n = 0;\nc = [];", 0.0),
])
def test_a_set_of_integers_from_a_range_of_the_data_is_that_range(start, data, optimum):
    for solve in (lambda m: run_script(compile_script(m, data, "scipy")),
                  lambda m: result_of(execute(compile_script(m, data, "gurobi")))):
        as_set, as_range = (solve(SET_AS_RANGE.replace("{int} S =", declared)
                                  .replace("{FROM}", start))
                            for declared in ("{int} S =", "range S ="))
        for result in (as_set, as_range):
            assert result["status"] == "OPTIMAL", result
            assert result["objective_value"] == pytest.approx(optimum)
        assert as_set["solution"] == pytest.approx(as_range["solution"])


# ---------------------------------------------------------------- the command line

NEEDS_DATA = "int n = ...;\ndvar float+ x in 0..n;\nmaximize x;\n"
GENAI_USAGE = "usage: pemrix genai [-h] {list-models,list-methods,generate,insight,ask} ...\n"


@pytest.mark.parametrize("args, status, err", [
    # the files in the wrong order: said so, with the command that works
    (["solve", "m.dat", "m.mod"], 2,
     "Error: m.dat and m.mod look swapped: the model file comes first, the data file second. "
     "Hint: pemrix solve m.mod m.dat\n"),
    (["solve", "m.dat", "m.mod", "--out", "py", "--solver", "gurobi"], 2,
     "Error: m.dat and m.mod look swapped: the model file comes first, the data file second. "
     "Hint: pemrix solve m.mod m.dat\n"),
    (["solve", "m.mod"], 1,
     "Semantic Error (Line 1 of m.mod): Parameter 'n' has no data: the model declares it "
     "without a value, and no data file was given. Hint: give a data file that assigns it "
     "(n = ...;), or write the value in the model.\n"),
    (["genai"], 2, "Unknown command\n" + GENAI_USAGE),
    # a shell variable that was not set: the name is empty, not the folder '.'
    (["solve", ""], 2, "Error: the model file's name is empty; name the model file, or - for "
     "standard input\n"),
])
def test_command_line_mistakes_are_named(args, status, err, tmp_path):
    (tmp_path / "m.mod").write_text(NEEDS_DATA, encoding="utf-8")
    (tmp_path / "m.dat").write_text("n = 3;\n", encoding="utf-8")
    proc = run_program(args, tmp_path, timeout=120)
    assert (proc.returncode, proc.stdout, proc.stderr) == (status, "", err)


def test_files_named_the_other_way_round_that_compile_are_solved(tmp_path):
    # Only a failure is blamed on the order: a model in a .dat file still solves.
    (tmp_path / "model.dat").write_text(NEEDS_DATA, encoding="utf-8")
    (tmp_path / "data.mod").write_text("n = 3;\n", encoding="utf-8")
    proc = run_program(["solve", "model.dat", "data.mod"], tmp_path, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert '"objective_value": 3.0' in proc.stdout


@pytest.mark.parametrize("args, usage", [
    # an option that its command does not know: that command's usage, not the program's
    (["solve", "m.mod", "--bogus"], "usage: pemrix solve [-h]"),
    (["solve", "--bogus", "m.mod", "m.dat"], "usage: pemrix solve [-h]"),
    (["genai", "list-methods", "--bogus"], "usage: pemrix genai list-methods [-h]"),
    (["genai", "--bogus", "list-methods"], "usage: pemrix genai [-h]"),
    # before any command it is the program's
    (["--bogus", "solve", "m.mod"], "usage: pemrix [-h]"),
])
def test_an_unknown_option_gets_the_usage_of_its_command(args, usage, tmp_path):
    (tmp_path / "m.mod").write_text(NEEDS_DATA, encoding="utf-8")
    proc = run_program(args, tmp_path, timeout=120)
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr.startswith(usage)
    prog = usage.removeprefix("usage: ").removesuffix(" [-h]")
    assert proc.stderr.endswith(f"{prog}: error: unrecognized arguments: --bogus\n")
