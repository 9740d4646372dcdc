"""The gurobipy script reports each variable of the model under the name gurobipy gives it,
x[i,j] from the index values, whatever the values hold; names that Gurobi cannot keep are
refused when the model is compiled, never met when the script runs."""

import pytest

from pemrix.fault_notes import SemanticError
from tests.end_to_end_support import compile_script
from tests.script_support import execute


def solution(model, data=None):
    result = execute(compile_script(model, data, "gurobi"))["results_container"]["gurobi_output"]
    assert result["status"] == "OPTIMAL", result
    return result["solution"]


def test_auxiliaries_with_default_names_never_shadow_a_model_variable():
    # The implication flags made inside the loop have no name: gurobipy calls the first C4,
    # the position it takes after x[1], x[2], C3 and C4, and it is 1 where C4 is 0.
    model = """
    dvar int x[1..2] in 0..3; dvar int C3 in 0..5; dvar int C4 in 0..5;
    maximize x[1] + x[2] + C3 - C4;
    subject to { forall(i in 1..2) (x[i] >= 1) => C3 <= 2; }
    """
    assert solution(model) == {"x[1]": 3.0, "x[2]": 3.0, "C3": 2.0, "C4": 0.0}


ELEMENTS = [
    ("non_ascii", '{"é中", "b"}', {"x[é中,1]", "x[é中,2]", "x[b,1]", "x[b,2]"}),
    ("quotes_backslashes_newlines", r'{"a\"q", "c\\d", "e\nf", "it' + "'" + 's"}',
     {'x[a"q,1]', 'x[a"q,2]', "x[c\\d,1]", "x[c\\d,2]", "x[e\nf,1]", "x[e\nf,2]",
      "x[it's,1]", "x[it's,2]"}),
    ("line_separator_and_bom", '{"l\u2028l", "\ufeffb"}',
     {"x[l\u2028l,1]", "x[l\u2028l,2]", "x[\ufeffb,1]", "x[\ufeffb,2]"}),
    ("commas_that_keep_names_apart", '{"a,b", "c"}', {"x[a,b,1]", "x[a,b,2]", "x[c,1]", "x[c,2]"}),
    ("longest_name_kept", '{"' + "é" * 125 + '"}', {"x[" + "é" * 125 + ",1]",
                                                     "x[" + "é" * 125 + ",2]"}),
]


@pytest.mark.parametrize("elements, names", [c[1:] for c in ELEMENTS],
                         ids=[c[0] for c in ELEMENTS])
def test_set_elements_reach_the_solution_as_written(elements, names):
    model = (f"{{string}} S = {elements}; dvar float x[S][1..2] in 0..1;"
             " maximize sum(s in S, i in 1..2) x[s][i];")
    assert set(solution(model)) == names


def test_tuple_keys_with_non_ascii_fields_are_named_field_by_field():
    model = ('tuple T { string a; int b; } {T} TS = {<"é", 1>, <"x", 2>};'
             " dvar float z[TS] in 0..1; dvar float y[TS][1..1] in 0..2;"
             " maximize sum(t in TS) (z[t] + y[t][1]);")
    assert solution(model) == {"z[é,1]": 1.0, "z[x,2]": 1.0,
                               "y[('é', 1),1]": 2.0, "y[('x', 2),1]": 2.0}


REFUSED = [
    ("too_long", '{"' + "é" * 126 + '"}', "longer than the 255 bytes Gurobi keeps (257 bytes)"),
    ("nul", '{"a\x00b"}', "NUL character"),
    # the element shown in the message is cut between characters
    ("nul_in_a_long_element", '{"\x00' + "é" * 60 + '"}', "NUL character"),
    ("two_elements_one_name", '{"a,1", "a"}', "the name of another of its elements, 'x[a,1,2]'"),
]


@pytest.mark.parametrize("elements, why", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_names_gurobi_cannot_keep_are_refused_at_compile_time(elements, why):
    # ("a,1", 2) and ("a", "1,2") would meet as x[a,1,2]: the second set makes the clash
    model = (f"{{string}} S = {elements}; {{string}} T = {{\"2\", \"1,2\"}};"
             " dvar float x[S][T] in 0..1; maximize sum(s in S, t in T) x[s][t];")
    with pytest.raises(SemanticError) as info:
        compile_script(model, None, "gurobi")
    assert "Decision variable 'x' cannot be named in Gurobi" in str(info.value)
    assert why in str(info.value)
    assert "(Line 1)" in str(info.value)


def test_tuple_keys_with_empty_fields_keep_their_commas():
    # gurobipy joins every field, an empty one too: x[,,a,b] and x[,a,b] are two names
    model = ('tuple T { string a; string b; string c; } {T} S = {<"", "", "a,b">, <"", "a", "b">};'
             " dvar float x[S] in 0..1; maximize sum(s in S) x[s];")
    assert solution(model) == {"x[,,a,b]": 1.0, "x[,a,b]": 1.0}


ONE_SET = [
    ("records_that_meet", 'tuple T { string a; string b; } {T} S = {<"a,b", "c">, <"a", "b,c">};',
     "element ('a', 'b,c') gets the name of another of its elements, 'x[a,b,c]'"),
    ("records_that_meet_after_an_empty_field",
     'tuple T { string a; string b; } {T} S = {<"", "a,b">, <",a", "b">};',
     "element (',a', 'b') gets the name of another of its elements, 'x[,a,b]'"),
    ("too_long", '{string} S = {"b", "' + "é" * 127 + '"};',
     "longer than the 255 bytes Gurobi keeps (257 bytes)"),
    ("nul", '{string} S = {"b", "a\x00b"};', "NUL character"),
]


@pytest.mark.parametrize("sets, why", [c[1:] for c in ONE_SET], ids=[c[0] for c in ONE_SET])
def test_names_over_one_set_gurobi_cannot_keep_are_refused(sets, why):
    # over one set the names differ as the elements' texts do
    model = sets + " dvar float x[S] in 0..1; maximize sum(s in S) x[s];"
    with pytest.raises(SemanticError) as info:
        compile_script(model, None, "gurobi")
    assert "Decision variable 'x' cannot be named in Gurobi" in str(info.value)
    assert why in str(info.value)


def test_labels_over_long_loop_values_are_cut_to_what_gurobi_keeps():
    # a label's loop values are spelled when the script runs; Gurobi keeps 255 bytes of a name
    long = "é" * 200
    model = (f'{{string}} S = {{"{long}", "b"}}; dvar float x[1..2] in 0..1;'
             " maximize x[1] + x[2];"
             " subject to { forall(s in S) cap: x[1] <= 0.5;"
             " forall(s in S) link: (x[2] >= 0.5) => x[1] <= 0.25; }")
    ns = execute(compile_script(model, None, "gurobi"))
    assert ns["results_container"]["gurobi_output"]["objective_value"] == pytest.approx(1.25)
    names = [c.ConstrName for c in ns["model"].getConstrs()]
    assert "cap[b]" in names and ("cap[" + long)[:129] in names
    assert max(len(n.encode()) for n in names) <= 255


def _big_set(faults):
    """70,000 records, whose names are told apart by their hashes bucket by bucket, with
    `faults` (place -> record text) in place of some of them."""
    records = [faults.get(i, f'<"k{i}", "v{i}">') for i in range(70000)]
    return ("tuple T { string a; string b; } {T} S = {" + ", ".join(records) + "};"
            " dvar float x[S] in 0..1; maximize sum(s in S) x[s];")


BIG_SET = [
    ("records_that_meet", {100: '<"a,b", "c">', 69990: '<"a", "b,c">'},
     "element ('a', 'b,c') gets the name of another of its elements, 'x[a,b,c]'"),
    ("too_long", {50000: '<"b", "' + "é" * 127 + '">'},
     "longer than the 255 bytes Gurobi keeps (259 bytes)"),
    ("nul", {65000: '<"a\x00b", "c">'}, "NUL character"),
    # the first fault in the order of the elements is the one told
    ("the_first_of_two", {30000: '<"b", "' + "é" * 127 + '">', 10: '<"a,b", "c">',
                          60000: '<"a", "b,c">'}, "(259 bytes)"),
    ("apart_beyond_ascii", {7: '<"é", "中">'}, None),
]


@pytest.mark.parametrize("faults, why", [c[1:] for c in BIG_SET], ids=[c[0] for c in BIG_SET])
def test_names_over_a_big_set_are_told_apart_alike_on_any_number_of_threads(faults, why):
    from pemrix import opl_parser
    from pemrix.solver_script import GurobiCodeGenerator

    model = _big_set(faults)
    outcomes = []
    for workers in (0, 4):
        g = GurobiCodeGenerator(opl_parser.parse_model(model), None)
        g._set_text_workers(workers)
        try:
            outcomes.append(g.generate_code())
        except SemanticError as e:
            outcomes.append(str(e))
    assert outcomes[0] == outcomes[1]
    if why is None:
        assert "model.setAttr('VarName'" in outcomes[0]
    else:
        assert "Decision variable 'x' cannot be named in Gurobi" in outcomes[0]
        assert why in outcomes[0]
