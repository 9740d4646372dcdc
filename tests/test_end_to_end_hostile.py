"""Models whose names, strings and numbers try to break the generated script, and bad input.

A script the compiler accepts must run in a fresh namespace and report the model's own
optimum, whatever the model calls its parameters, sets and variables and whatever its
strings hold. Bad models and data must stop at compile time with a SemanticError that
names the culprit, never crash or leave a script that fails (or silently succeeds) later.
"""

import json
import keyword
import os
import subprocess
import sys
from pathlib import Path

import pytest

from tests.end_to_end_support import Lp, check_against, compile_script, run_script, solve_text

from pemrix import opl_parser
from pemrix.fault_notes import SemanticError

# Names the script itself uses (modules, its own variables, builtins it calls) and
# Python keywords and builtins that are plain identifiers in a model.
SCRIPT_NAMES = [
    "time", "sense", "c", "bounds", "results_container", "lambda", "np", "linprog", "print",
    "res", "results", "csr_matrix", "var_names", "integrality", "objective_offset",
    "A_ub", "b_ub", "A_eq", "b_eq", "A_ub_rows", "A_eq_data", "status_map", "status_str",
    "solution", "stats", "start_time", "end_time", "i", "name", "e", "None", "True",
    "False", "class", "def", "import", "len", "range", "float", "enumerate", "getattr",
    "str", "dict", "exec", "Exception", "__name__", "__builtins__", "_",
    "__import__", "os", "sys", "math", "scipy", "numpy",
]
# every Python keyword and soft keyword the model language lets a model use as a name
SCRIPT_NAMES += [k for k in keyword.kwlist + keyword.softkwlist if k not in SCRIPT_NAMES]
# (the words of the model language itself are no names: "range", "float", "in", "and" ...)
SCRIPT_NAMES = [n for n in SCRIPT_NAMES if n not in opl_parser.RESERVED_WORDS]


@pytest.mark.parametrize("nm", SCRIPT_NAMES)
def test_script_name_as_set_and_indexed_parameter(nm):
    # weights 3 and 2, x in 0..2, x["a"] <= 1: 3 * 1 + 2 * 2
    model = f"""
    {{string}} {nm} = ...;
    float w[{nm}] = ...;
    int k = ...;
    dvar float+ x[{nm}] in 0..k;
    maximize sum(s in {nm}) w[s] * x[s];
    subject to {{ x["a"] <= 1; }}
    """
    data = f'{nm} = {{"a", "b"}}; w = [3, 2]; k = 2;'
    check_against(solve_text(model, data), "OPTIMAL", 7.0)


@pytest.mark.parametrize("nm", SCRIPT_NAMES)
def test_script_name_as_scalar_field_and_variable_prefix(nm):
    # nm = 3: 3 * (y1 + y2) + (1 * z1 + 4 * z2) + nm_v with nm_v <= 3 -> 6 + 5 + 3
    model = f"""
    float {nm} = ...;
    range R = 1..2;
    tuple T {{ int {nm}; float v; }}
    {{T}} TS = ...;
    dvar float+ {nm}_v;
    dvar float+ y[R] in 0..1;
    dvar float+ z[TS] in 0..1;
    dexpr float tot = sum(r in R) y[r];
    maximize {nm} * tot + sum(t in TS) t.{nm} * z[t] + {nm}_v;
    subject to {{ {nm}_v <= {nm}; }}
    """
    data = f"{nm} = 3; TS = {{<1, 2.5>, <4, 1>}};"
    check_against(solve_text(model, data), "OPTIMAL", 14.0)


@pytest.mark.parametrize("nm", SCRIPT_NAMES)
def test_script_name_as_variable_and_range(nm):
    model = f"dvar float+ {nm} in 0..4; range {nm}R = 1..2; maximize {nm} + sum(r in {nm}R) r;"
    check_against(solve_text(model), "OPTIMAL", 7.0)


def test_script_names_inline_all_at_once():
    # Every colliding name in one model, inline: each must keep its own value.
    model = """
    float time = 2; float sense = -1; float c = 4; float np = 0.5;
    {int} bounds = {1, 2, 3};
    {string} linprog = {"p", "q"};
    float lambda[bounds] = [1, 2, 3];
    dvar float+ print[bounds] in 0..1;
    dvar float+ results_container[linprog] in 0..c;
    maximize sum(b in bounds) time * lambda[b] * print[b]
           + sum(l in linprog) np * results_container[l] + sense;
    subject to { results_container["p"] <= 1; }
    """
    # 2 * (1 + 2 + 3) + 0.5 * (1 + 4) - 1
    check_against(solve_text(model), "OPTIMAL", 12.0 + 2.5 - 1)


# --- strings ---------------------------------------------------------------------------------

HOSTILE_STRINGS = [
    ('"a\\"b"', 'a"b'),
    ('"c\\\\d"', "c\\d"),
    ('"e\\nf"', "e\nf"),
    ('"é中"', "é中"),
    ('"x\\ty"', "x\ty"),
    ('"{z}"', "{z}"),
    ('"q\'r"', "q'r"),
    ('"#h"', "#h"),
    ('"\\\\"', "\\"),
    ('"\'\'\'"', "'''"),
    ('""', ""),
    ('" sp "', " sp "),
    ('"a b"', "a b"),
    # line ends and separators that Python's tokenizer or str.splitlines honour, and NUL,
    # written raw into the data text
    ('"r\\rs"', "r\rs"),
    ('"n\x00ul"', "n\x00ul"),
    ('"f\x0cf"', "f\x0cf"),
    ('"v\x0bv"', "v\x0bv"),
    ('"l\u2028l"', "l\u2028l"),
    ('"n\x85l"', "n\x85l"),
    ('"x_1\\rraise SystemExit"', "x_1\rraise SystemExit"),
]


def test_hostile_strings_as_set_elements():
    # weights 1..n; x["a\"b"] <= 0.5; x["e\nf"] + x["é中"] <= 1 keeps the heavier one
    elements = ", ".join(text for text, _ in HOSTILE_STRINGS)
    weights = list(range(1, len(HOSTILE_STRINGS) + 1))
    model = r"""
    {string} S = ...;
    float w[S] = ...;
    dvar float+ x[S] in 0..1;
    maximize sum(s in S) w[s] * x[s];
    subject to { x["a\"b"] <= 0.5; x["e\nf"] + x["é中"] <= 1; }
    """
    data = f"S = {{{elements}}}; w = {weights};"
    values = [s for _, s in HOSTILE_STRINGS]
    lp = Lp()
    for s in values:
        lp.var(s, 0.0, 1.0)
    lp.row([('a"b', 1.0)], hi=0.5)
    lp.row([("e\nf", 1.0), ("é中", 1.0)], hi=1.0)
    lp.objective([(s, float(w)) for s, w in zip(values, weights)], maximize=True)
    result = solve_text(model, data)
    check_against(result, *lp.solve())
    assert len(result["solution"]) == len(HOSTILE_STRINGS)
    # every element reaches the solution's names unchanged
    for s in values:
        assert any(name.endswith(s) for name in result["solution"]), s


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_unquoted_data_words_stay_strings(solver):
    # Bare words in the data are strings, however Python or OPL would read them: each
    # element's weight is its position, x in 0..1, so the optimum is 1 + 2 + ... + n.
    words = [w for w in SCRIPT_NAMES + ["forall", "dvar", "subject", "sum", "minimize"]
             if w.isidentifier() and w not in ("true", "false", "infinity", "maxint")]
    model = """
    {string} S = ...;
    tuple T { string name; int w; }
    {T} Rows = ...;
    dvar float+ x[Rows] in 0..1;
    maximize sum(r in Rows) r.w * x[r];
    subject to { forall(r in Rows) sum(s in S : s == r.name) 1 == 1; }
    """
    data = (f"S = {{{' '.join(words)}}};\n"
            f"Rows = {{{' '.join(f'<{w} {k}>' for k, w in enumerate(words, 1))}}};")
    code = compile_script(model, data, solver)
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
        from tests.script_support import execute

        result = execute(code)["results_container"]["gurobi_output"]
    else:
        result = run_script(code)
    check_against(result, "OPTIMAL", len(words) * (len(words) + 1) / 2)


def test_hostile_strings_in_tuples_and_string_parameters():
    model = r"""
    string title = "it's \"quoted\"\n\\ ''' {x}";
    tuple T { string n; float v; }
    {T} TS = {<"a\"b", 1>, <"c\\d", 2>, <"e\nf", 3>, <"é", 4>};
    dvar float+ z[TS] in 0..1;
    maximize sum(t in TS) t.v * z[t];
    subject to { z[<"e\nf", 3>] <= 0.25; forall(t in TS : t.n == "c\\d") z[t] <= 0.5; }
    """
    check_against(solve_text(model), "OPTIMAL", 1 + 1 + 0.75 + 4)


INJECTION = r'"x\nresults_container = 5\nraise SystemExit\n"'

INJECTION_CASES = [
    # (id, model, optimum): a string that is also script text, wherever a string can go
    ("objective_filter", '{string} S = {"a", "b"}; dvar float+ x[S] in 0..1;'
     " maximize sum(s in S : s != " + INJECTION + ") x[s];", 2.0),
    ("forall_filter", '{string} S = {"a", "b"}; dvar float+ x[S] in 0..1;'
     " maximize sum(s in S) x[s]; subject to { forall(s in S : s == " + INJECTION + ")"
     " x[s] <= 0; }", 2.0),
    ("string_parameter", '{string} S = {"a", "b"}; string t = ' + INJECTION + ";"
     " dvar float+ x[S] in 0..1; maximize sum(s in S : s != t) x[s];", 2.0),
    ("tuple_field", "tuple T { string n; } {T} TS = {<" + INJECTION + ">};"
     " dvar float+ x[TS] in 0..1; maximize sum(t in TS) x[t];", 1.0),
    ("set_element_and_index", "{string} S = {" + INJECTION + ', "b"}; dvar float+ x[S] in 0..1;'
     " dexpr float tot = sum(s in S) x[s]; maximize tot;"
     " subject to { x[" + INJECTION + "] <= 0.5; }", 1.5),
    ("labels_named_like_script", "dvar float+ x in 0..1; maximize x;"
     " subject to { time: x <= 0.5; print: x <= 0.7; }", 0.5),
    ("dexpr_named_like_script", "dvar float+ x in 0..1; dexpr float linprog = 2 * x;"
     " maximize linprog;", 2.0),
    ("tuple_type_named_like_script", "tuple np { int a; } {np} S = {<1>, <2>};"
     " dvar float+ x[S] in 0..1; maximize sum(s in S) s.a * x[s];", 3.0),
    ("loop_variables_named_like_script", '{string} S = {"a", "b"}; dvar float+ x[S] in 0..1;'
     " maximize sum(np in S) x[np] + sum(time in 1..2) time;"
     " subject to { forall(c in S) x[c] <= 0.5; forall(bounds in S) x[bounds] <= 0.25; }",
     3.5),
]


@pytest.mark.parametrize("model, optimum", [c[1:] for c in INJECTION_CASES],
                         ids=[c[0] for c in INJECTION_CASES])
def test_strings_and_names_cannot_inject_script_text(model, optimum):
    check_against(solve_text(model), "OPTIMAL", optimum)


def test_set_elements_spelled_like_model_names():
    # elements "n", "S", "x", "w" must not be read as the parameter, set or variable of
    # that name: 15 - 0.5 (x["n"]) - 3 (x["x"]) + 30 - 2 (y["S"][2])
    model = """
    int n = 2; int S = 7;
    {string} Names = ...;
    float w[Names] = ...;
    float c[Names][1..2] = ...;
    dvar float+ x[Names] in 0..1;
    dvar float+ y[Names][1..2] in 0..1;
    maximize sum(s in Names) w[s] * x[s] + sum(s in Names, j in 1..2) c[s][j] * y[s][j];
    subject to { x["n"] <= 0.5; forall(s in Names : s == "x") x[s] <= 0; y["S"][n] <= 0; }
    """
    data = ('Names = {"n", "S", "x", "w", "Names"}; w = [1, 2, 3, 4, 5];'
            " c = [[1, 1], [2, 2], [3, 3], [4, 4], [5, 5]];")
    check_against(solve_text(model, data), "OPTIMAL", 39.5)


@pytest.mark.parametrize("model, data, optimum", [
    # keys that the data's own records use ("elements" of a set, a range's "type", "start",
    # "end") as ordinary set elements and tuple fields
    ('{string} S = ...; float w[S] = ...; float v[S] = ...; dvar float+ x[S] in 0..1;'
     " maximize sum(s in S) (w[s] + v[s]) * x[s];",
     'S = {"elements", "type", "start", "end"};'
     ' w = #["elements": 1, "type": 2, "start": 3, "end": 4]#; v = [1, 2, 3, 4];', 20.0),
    ('{string} S = ...; string t[S] = ...; dvar float+ x[S] in 0..1;'
     ' maximize sum(s in S : t[s] == "range_data") x[s];',
     'S = {"type", "start", "end"}; t = #["type": "range_data", "start": "1", "end": "3"]#;',
     1.0),
    ("tuple T { int type; int start; float elements; } {T} TS = ...;"
     " dvar float+ x[TS] in 0..1;"
     " maximize sum(t in TS : t.type > 1) t.elements * x[t] + sum(t in TS) t.start * x[t];",
     "TS = {<1, 5, 2.5>, <3, 1, 4>};", 10.0),
], ids=["keyed_parameter", "string_parameter", "tuple_fields"])
def test_record_keys_as_model_names(model, data, optimum):
    check_against(solve_text(model, data), "OPTIMAL", optimum)


# --- infinite numbers ------------------------------------------------------------------------

def test_infinite_inline_parameter_is_written_as_float_inf():
    code = compile_script("float big = infinity; dvar float x in 0..1; minimize x;")
    assert "float('inf')" in code
    check_against(run_script(code), "OPTIMAL", 0.0)


INF_CASES = [
    # (id, model, status, optimum)
    pytest.param("float big = infinity; dvar float x; minimize x;"
                 " subject to { x <= big; x >= 1; }", "OPTIMAL", 1.0,
                 id="bound_at_inf"),
    pytest.param("float big = infinity; dvar float x in 0..big; minimize x;"
                 " subject to { x >= 1; }", "OPTIMAL", 1.0,
                 id="declared_range_to_inf"),
    pytest.param("float big = infinity; dvar float x; dvar float y; minimize x + y;"
                 " subject to { x + y <= big; x - y >= -big; x >= 1; y >= 2; }", "OPTIMAL", 3.0,
                 id="row_at_inf"),
    pytest.param("float big = infinity; dvar float x in 0..10; dvar float y in 0..10;"
                 " minimize x; subject to { x + y <= -big; }", "INFEASIBLE", None,
                 id="row_at_minus_inf"),
    pytest.param("float big = infinity; dvar float x; minimize x; subject to { x >= big; }",
                 "INFEASIBLE", None, id="bound_at_plus_inf_from_below"),
    pytest.param("float big = infinity; dvar float x in 0..10; dvar float y in 0..10;"
                 " maximize x + y; subject to { x + y >= -big; x - y <= big; }", "OPTIMAL",
                 20.0, id="rows_that_always_hold"),
    pytest.param("float big = infinity; dvar float x in 0..10; maximize x;"
                 " subject to { -big <= x <= big; }", "OPTIMAL", 10.0, id="infinite_chain"),
    pytest.param("float big = infinity; dvar float x in 0..10; maximize x;"
                 " subject to { x + 0 == -big; }", "INFEASIBLE", None, id="equality_at_inf"),
    pytest.param("float big = infinity; dvar int x in 0..10; maximize x;"
                 " subject to { x < big; }", "OPTIMAL", 10.0, id="strict_below_inf"),
    pytest.param("float big = infinity; dvar int x in 0..10; maximize x;"
                 " subject to { x > big; }", "INFEASIBLE", None, id="strict_above_inf"),
    pytest.param("float big = infinity; dvar float x in 0..10; maximize x;"
                 " subject to { forall(i in 1..2) x <= big * i; }", "OPTIMAL", 10.0,
                 id="forall_rows_at_inf"),
    pytest.param("float big = infinity; dvar float x in 0..10; maximize x;"
                 " subject to { big <= 2; }", "INFEASIBLE", None, id="constant_inf_row"),
]


def test_not_a_number_in_a_row_is_refused():
    with pytest.raises(SemanticError) as info:
        compile_script("float big = infinity; dvar float x in 0..10; maximize x;"
                       " subject to { x <= big - big; }")
    assert "nan" in str(info.value)


@pytest.mark.parametrize("model, status, optimum", INF_CASES)
def test_infinite_right_hand_sides(model, status, optimum):
    check_against(solve_text(model), status, optimum)


@pytest.mark.parametrize("model", [
    "float big = infinity; dvar float+ x in 0..1; maximize big * x;",
    "float big = infinity; dvar float+ x in 0..1; minimize x; subject to { big * x <= 1; }",
])
def test_infinite_coefficient_has_no_optimum(model):
    # No optimum exists; refusing the model at compile time or the script reporting
    # the solver's refusal are both honest, an invented optimum is not.
    try:
        code = compile_script(model)
    except SemanticError:
        return
    namespace = {}
    exec(code, namespace)
    result = namespace["results_container"]["scipy_output"]
    assert result["status"] != "OPTIMAL", result
    assert result["objective_value"] is None


@pytest.mark.parametrize("data", ["big = 1e309;", "big = -1e999;"])
def test_overflowing_literal_in_data_is_refused_clearly(data):
    model = "float big = ...; dvar float x in 0..1; minimize x; subject to { x <= big; }"
    try:
        result = solve_text(model, data)
    except SemanticError as exc:
        assert "1e" in str(exc)
        return
    check_against(result, "OPTIMAL", 0.0)


# --- column names that two index combinations share --------------------------------------

def test_index_values_with_underscores_keep_their_variables_apart():
    model = """
    {string} S = ...; {string} T = ...;
    dvar float+ x[S][T] in 0..1;
    maximize sum(s in S, t in T) x[s][t];
    subject to { x["a"]["b_c"] <= 0; }
    """
    data = 'S = {"a", "a_b"}; T = {"b_c", "c"};'
    try:
        result = solve_text(model, data)
    except SemanticError:
        return  # refusing the model is sound; merging the two variables is not
    check_against(result, "OPTIMAL", 3.0)


@pytest.mark.parametrize("model, data, optimum", [
    pytest.param("float x_1 = 3; dvar float x[1..2] in 0..5; minimize x[1] + x[2];"
                 " subject to { x[1] + x[2] >= x_1; }", None, 3.0,
                 id="inline_parameter"),
    pytest.param("float x_1 = ...; dvar float x[1..2] in 0..5; maximize x[2] - x[1];"
                 " subject to { x[2] <= x_1; }", "x_1 = 3;", 3.0,
                 id="data_parameter"),
    pytest.param('{string} S = ...; float y_a = ...; dvar float y[S] in 0..5;'
                 ' maximize y["b"] - y["a"]; subject to { y["b"] + 0 <= y_a; }',
                 'S = {"a", "b"}; y_a = 3;', 3.0,
                 id="set_element_parameter"),
])
def test_parameter_named_like_a_column_keeps_its_value(model, data, optimum):
    try:
        result = solve_text(model, data)
    except SemanticError:
        return  # refusing the clash is sound; reading the parameter as a column is not
    check_against(result, "OPTIMAL", optimum)


# --- bad input: a clear SemanticError at compile time ------------------------------------

MODEL_WK = """
float w[1..3] = ...;
float k = ...;
dvar float+ x[1..3] in 0..1;
maximize sum(i in 1..3) w[i] * x[i];
subject to { x[1] <= k; }
"""
MODEL_2D = """
{string} S = ...;
float c[S][1..2] = ...;
dvar float+ x[S][1..2] in 0..1;
maximize sum(s in S, j in 1..2) c[s][j] * x[s][j];
"""

BAD_INPUTS = [
    # (id, model, data, a word the message must hold)
    ("dat_missing_scalar", MODEL_WK, "w = [1, 2, 3];", "data"),
    ("dat_missing_array", MODEL_WK, "k = 1;", "w"),
    ("array_too_short", MODEL_WK, "w = [1, 2]; k = 1;", "w"),
    ("array_too_long", MODEL_WK, "w = [1, 2, 3, 4]; k = 1;", "w"),
    ("array_wrong_depth", MODEL_WK, "w = [[1, 2, 3]]; k = 1;", "w"),
    ("set_for_scalar", MODEL_WK, "w = [1, 2, 3]; k = {1, 2};", "k"),
    ("ragged_rows", MODEL_2D, 'S = {"a", "b"}; c = [[1, 2], [3]];', "c"),
    ("too_many_rows", MODEL_2D, 'S = {"a", "b"}; c = [[1, 2], [3, 4], [5, 6]];', "c"),
    ("keyed_rows_wrong_key", MODEL_2D, 'S = {"a", "b"}; c = #["a": [1, 2], "z": [3, 4]]#;', "c"),
    ("keyed_rows_missing_key", MODEL_2D, 'S = {"a", "b"}; c = #["a": [1, 2]]#;', "c"),
    ("dat_syntax", MODEL_WK, "w = [1, 2, 3] k = 1;", ".dat"),
    ("undeclared_in_objective", "dvar float+ x; maximize x + y;", None, "'y'"),
    ("undeclared_in_constraint", "dvar float+ x; maximize x; subject to { x <= lim; }", None,
     "'lim'"),
    ("undeclared_set", "dvar float x in 0..1; maximize x; subject to { forall(i in S) x <= 1; }",
     None, "'S'"),
    ("index_above_range", "dvar float+ x[1..3] in 0..1; maximize x[5];", None, "x"),
    ("index_below_range", "dvar float+ x[1..3] in 0..1; maximize sum(i in 1..3) x[i];"
     " subject to { x[0] <= 0.5; }", None, "x"),
    ("sum_past_range", "dvar float+ x[1..3] in 0..1; maximize sum(i in 1..4) x[i];", None, "x"),
    ("parameter_index_past_data", "float w[1..3] = [1, 2, 3]; dvar float+ x[1..3] in 0..1;"
     " maximize sum(i in 1..3) w[i+1] * x[i];", None, "w"),
    ("element_not_in_set", '{string} S = {"a"}; dvar float+ x[S] in 0..1; maximize x["b"];',
     None, "x"),
    ("string_index_on_range", 'dvar float+ x[1..3] in 0..1; maximize x["a"];', None, "x"),
    ("index_on_scalar_variable", "dvar float+ x; maximize x[1];", None, "x"),
    ("index_on_scalar_parameter", "float k = 2; dvar float+ x; maximize x;"
     " subject to { x <= k[1]; }", None, "k"),
    ("too_few_indices", "dvar float+ x[1..2][1..2] in 0..1; maximize x[1];", None, "x"),
    ("unknown_tuple_field", "tuple T { int a; } {T} TS = {<1>}; dvar float+ x[TS] in 0..1;"
     " maximize sum(t in TS) t.b * x[t];", None, "b"),
    ("redeclared_parameter", "int n = 3; int n = 4; dvar float+ x in 0..1; maximize x;", None,
     "n"),
    ("same_column_twice", "dvar float+ x_1 in 0..1; dvar float+ x[1..2] in 0..1;"
     " maximize x_1 + x[1];", None, "x_1"),
    ("inline_array_wrong_length", "float w[1..3] = [1, 2]; dvar float+ x in 0..1; maximize x;",
     None, "w"),
    ("division_by_zero", "int n = 3 / 0; dvar float+ x in 0..1; maximize x;", None, "zero"),
    ("tuple_field_wrong_type", "tuple T { int a; string b; } {T} TS = ...;"
     " dvar float+ x[TS] in 0..1; maximize sum(t in TS) t.a * x[t];", 'TS = {<"z", 1>};',
     "TS"),
    ("int_set_given_strings", "{int} K = ...; dvar float+ x[K] in 0..1;"
     " maximize sum(k in K) x[k];", 'K = {"a", "b"};', "K"),
    ("negative_for_nonnegative", "float+ k = ...; dvar float x in 0..10; maximize x;"
     " subject to { x <= k + 5; }", "k = -1;", "k"),
    ("string_inside_array", "float w[1..2] = ...; dvar float x in 0..10; maximize x;"
     " subject to { x <= w[1]; }", 'w = [1.5, "a"];', "w"),
    ("integer_beyond_64_bits_in_data", "int n = ...; dvar float x in 0..1; maximize x;"
     " subject to { x <= n; }", "n = 9223372036854775808;", "9223372036854775808"),
    ("integer_beyond_64_bits_inline", "int n = 9223372036854775808; dvar float x in 0..1;"
     " maximize x;", None, "9223372036854775808"),
    ("product_of_variables", "dvar float x in 0..1; dvar float y in 0..1; maximize x;"
     " subject to { (x + 1) * (y - 1) <= 1; }", None, "variable * variable"),
    ("division_by_variable", "dvar float x in 0..1; dvar float y in 0..1; maximize 2 / x;",
     None, "division by variable"),
    ("division_by_zero_in_row", "dvar float x in 0..1; maximize x;"
     " subject to { x / 0 <= 1; }", None, "zero"),
    ("minl_of_variables", "dvar float x in 0..1; dvar float y in 0..1; maximize minl(x, y);",
     None, "minl"),
    ("string_compared_with_number", 'string k = "a"; dvar float+ x in 0..3; maximize x;'
     " subject to { x <= k; }", None, "string"),
]


@pytest.mark.parametrize("model, data, word", [c[1:] for c in BAD_INPUTS],
                         ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_is_a_clear_semantic_error(model, data, word):
    with pytest.raises(SemanticError) as info:
        compile_script(model, data)
    assert word in str(info.value)


# A name or a text of millions of characters is quoted by its first 120 characters and its
# length, on both back ends alike; one of up to 120 characters is quoted whole.
HUGE = "a" * 10_000_000
LONG = "b" * 200_000
CUT = "a" * 120 + " ... (10000000 characters)"
LONG_QUOTES = [
    ("undeclared_name", f"dvar float+ x;\nminimize x + {HUGE};", None,
     f"(Line 2): Undeclared symbol '{CUT}'"),
    ("data_for_an_undeclared_name", "int n = ...;\ndvar float+ x;\nminimize x * n;",
     f"n = 1;\n{HUGE} = 2;", f"(Line 2 of the .dat file): Undeclared symbol '{CUT}' in the .dat"),
    ("a_parameter_without_data", f"int {HUGE} = ...;\ndvar float+ x;\nminimize x * {HUGE};",
     "", f"(Line 1): Parameter '{CUT}' has no data"),
    ("long_text_for_an_int", "int n = ...;\ndvar float+ x;\nminimize x * n;", f'n = "{LONG}";',
     "its data holds '" + "b" * 120 + " ... (200000 characters)'."),
    ("characters_not_bytes", "int n = ...;\ndvar float+ x;\nminimize x * n;",
     'n = "' + "é" * 200 + '";', "its data holds '" + "é" * 120 + " ... (200 characters)'."),
    ("element_outside_a_set", '{string} S = {"a"};\ndvar float+ x[S];\n'
     f'minimize x["{LONG}"];', None, "(Line 3): Index ['" + "b" * 120
     + " ... (200000 characters)'] for 'x' is out of declared domain"),
    ("a_long_word_in_the_data", "int n = ...;\ndvar float+ x;\nminimize x * n;",
     f"n = 1 {HUGE};", f"Syntax error in .dat file at or near token '{CUT}'"),
    ("exactly_120_characters", "dvar float+ x;\nminimize x + " + "c" * 120 + ";", None,
     "Undeclared symbol '" + "c" * 120 + "' Hint"),
    ("121_characters", "dvar float+ x;\nminimize x + " + "c" * 121 + ";", None,
     "Undeclared symbol '" + "c" * 120 + " ... (121 characters)' Hint"),
]


@pytest.mark.parametrize("model, data, text", [c[1:] for c in LONG_QUOTES],
                         ids=[c[0] for c in LONG_QUOTES])
def test_an_error_quotes_a_long_text_by_its_start(model, data, text):
    sparse, script = (pytest.raises(SemanticError, compile_script, model, data, solver).value
                      for solver in ("scipy", "gurobi"))
    assert str(sparse) == str(script)
    assert text in str(sparse) and len(str(sparse)) < 1000, str(sparse)[:400]


def test_a_warning_names_a_long_variable_by_its_start(caplog):
    import logging

    # (a short long name: a failure prints the captured log)
    name = "v" * 2000
    model = (f"dvar float+ {name}; dvar boolean b; maximize b;"
             f" subject to {{ b == 1 => {name} <= 5; }}")
    with caplog.at_level(logging.WARNING):
        compile_script(model, None, "scipy")
    [warning] = [r.getMessage() for r in caplog.records if "No finite bound" in r.getMessage()]
    assert "variable '" + "v" * 120 + " ... (2000 characters)' where" in warning
    assert len(warning) < 1000


SILENT_DATA = [
    pytest.param(
        "{string} S = ...; dvar float y in 0..1; maximize y;"
        " subject to { forall(s in S) y <= 0.5; }", "",
        id="set_missing_from_dat"),
    pytest.param(
        "{string} S = ...; dvar float+ x[S] in 0..1; maximize sum(s in S) x[s];", "",
        id="variable_over_set_missing_from_dat"),
    pytest.param(
        "float k = ...; dvar float+ x in 0..3; maximize x; subject to { x <= k; }", 'k = "a";',
        id="string_data_for_float"),
    pytest.param(
        "int k = ...; dvar float+ x in 0..3; maximize x; subject to { x <= k; }", "k = 2.5;",
        id="fraction_for_int"),
]


@pytest.mark.parametrize("model, data", SILENT_DATA)
def test_bad_data_is_not_silently_accepted(model, data):
    with pytest.raises(SemanticError):
        compile_script(model, data)


def child_env():
    # the same pemrix as this process imports: the installed package or the source tree
    import pemrix

    env = dict(os.environ)
    root = str(Path(pemrix.__file__).resolve().parents[1])
    env["PYTHONPATH"] = root + os.pathsep + env.get("PYTHONPATH", "")
    env["PYTHONIOENCODING"] = "utf-8"
    return env


def test_command_line_solves_hostile_model(tmp_path):
    (tmp_path / "m.mod").write_text(
        "float time = ...;\n{string} print = ...;\ndvar float+ x[print] in 0..2;\n"
        "maximize sum(p in print) time * x[p];\n"
        'subject to { x["a\\"q"] <= 1; }\n', encoding="utf-8")
    (tmp_path / "m.dat").write_text('time = 3;\nprint = {"a\\"q", "é"};\n', encoding="utf-8")
    env = child_env()
    proc = subprocess.run(
        [sys.executable, "-m", "pemrix.console_entry", "solve", "m.mod", "m.dat"],
        cwd=tmp_path, env=env, capture_output=True, text=True, encoding="utf-8", timeout=300)
    assert proc.returncode == 0, proc.stderr
    result = json.loads(proc.stdout)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(3 * 1 + 3 * 2)


def test_exported_script_runs_standalone(tmp_path):
    # The script written by the command line runs as a program of its own.
    (tmp_path / "m.mod").write_text(
        "float time = ...;\n{string} linprog = ...;\ndvar float+ np[linprog] in 0..2;\n"
        "maximize sum(p in linprog) time * np[p];\n"
        'subject to { np["é\\nprint(1)"] <= 0.5; }\n', encoding="utf-8")
    (tmp_path / "m.dat").write_text('time = 3;\nlinprog = {"é\\nprint(1)", "b"};\n',
                                    encoding="utf-8")
    env = child_env()
    proc = subprocess.run(
        [sys.executable, "-m", "pemrix.console_entry", "solve", "m.mod", "m.dat",
         "--out", "py", "--out-file", "script.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, encoding="utf-8", timeout=300)
    assert proc.returncode == 0, proc.stderr
    run = subprocess.run([sys.executable, "script.py"], cwd=tmp_path, env=env,
                         capture_output=True, text=True, encoding="utf-8", timeout=300)
    assert run.returncode == 0, run.stderr
    # 3 * 0.5 + 3 * 2
    assert "Objective value: 7.5" in run.stdout, run.stdout
