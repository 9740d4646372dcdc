"""The front door as a new user meets it: every fault class of a model or data file ends in a
SemanticError with the line and a hint (never a traceback, a bare RecursionError or a node
type), and the constructs a user's OPL writes compile to the right optimum.

Each table holds the case that first showed the fault and more of the same class."""

import pytest

from tests.end_to_end_support import compile_script, run_script

from pemrix import opl_parser as opl  # noqa: E402
from pemrix.fault_notes import NestingError, SemanticError  # noqa: E402


def refused(model, data=None, line=None):
    """The SemanticError of a model the compiler must refuse, checked against the error
    contract: a line, a hint, and no internal node name."""
    with pytest.raises(SemanticError) as info:
        compile_script(model, data)
    err = info.value
    assert err.lineno, str(err)
    if line is not None:
        assert err.lineno == line, str(err)
    assert "Hint:" in err.message, str(err)
    for internal in ("funcall", "max_agg", "min_agg", "<class", "indexed_name", "binop"):
        assert internal not in err.message, str(err)
    return err


def optimum(model, data=None):
    result = run_script(compile_script(model, data))
    assert result["status"] == "OPTIMAL", result
    return result["objective_value"]


# ---- nesting: the documented 500 levels hold in every stage -------------------------------


def parens(n):
    return "dvar float+ x;\nminimize " + "(" * n + "x + 1" + ")" * n + ";"


def sums(n):
    loops = "".join(f"sum(i{k} in I) " for k in range(n))
    return "range I = 1..1; dvar float+ x;\nminimize " + loops + "x + 1;"


def foralls(n):
    loops = "".join(f"forall(i{k} in I) {{ " for k in range(n))
    return ("range I = 1..1; dvar float+ x;\nminimize x + 1;\nsubject to {\n" + loops +
            "x >= 0;" + " }" * n + "\n}")


def negations(n):
    return "dvar float x in 0..0;\nminimize 1 + " + "-" * (n - 1) + "(x);"


def calls(n):
    return "dvar float+ x;\nminimize x + " + "minl(" * n + "1" + ")" * n + ";"


def chain(n):
    return "dvar float+ x;\nminimize 1" + " + x" * (n - 1) + " + 0;"


NESTINGS = [
    # (name, builder, levels admitted, line of the refusal, words of the refusal)
    ("parentheses", parens, 500, 2, "Nesting deeper than 500 levels"),
    ("sums", sums, 500, 2, "Nesting deeper than 500 levels"),
    ("foralls", foralls, 500, 4, "Nesting deeper than 500 levels"),
    ("unary minus", negations, 500, 2, "Nesting deeper than 500 levels"),
    ("calls", calls, 500, 2, "Nesting deeper than 500 levels"),
    ("written-out sum", chain, 1000, 2, "deeper than 1000 operators"),
]


@pytest.mark.parametrize("build, limit, line, words", [c[1:] for c in NESTINGS],
                         ids=[c[0] for c in NESTINGS])
def test_nesting_up_to_the_documented_limit_compiles_and_beyond_is_refused(
        build, limit, line, words):
    assert optimum(build(limit)) == pytest.approx(1.0)
    err = refused(build(limit + 1), line=line)
    assert isinstance(err, NestingError) and isinstance(err, RecursionError)
    assert words in err.message


@pytest.mark.parametrize("build, limit", [c[1:3] for c in NESTINGS], ids=[c[0] for c in NESTINGS])
def test_gurobi_scripts_of_the_documented_nesting_run(build, limit):
    # Python reads 200 nested brackets, 20 nested loops and 100 indentation levels: the
    # script back end writes such models so that they fit.
    pytest.importorskip("gurobipy")
    from pemrix.pemrix_core import OPLCompiler
    from tests.script_support import execute

    _ast, code, _data = OPLCompiler().compile_model(build(limit), None, solver="gurobi")
    result = execute(code)["results_container"]["gurobi_output"]
    assert result["objective_value"] == pytest.approx(1.0)


def test_data_lists_nest_up_to_the_limit():
    def data(n):
        return "\n d = " + "[" * n + "1" + "]" * n + ";"

    expected = 1
    for _ in range(500):
        expected = [expected]
    assert opl.parse_data(data(500), None)["d"] == expected
    with pytest.raises(NestingError) as info:
        opl.parse_data(data(501), None)
    assert info.value.lineno == 2 and "Hint:" in info.value.message


# ---- data for a name the model sets, or does not declare, or gives twice --------------------

MODEL_SETS = [
    # (name, model declarations, data); the data sets a name the model sets itself
    ("set reordered under a positional array",
     '{string} S = {"a", "b"}; float w[S] = [1, 2];', 'S = {"b", "a"};'),
    ("scalar", "int n = 3;", "n = 4;"),
    ("string", 'string s = "a";', 's = "b";'),
    ("tuple set", 'tuple T { string a; int b; } {T} S = {<"a", 1>};', 'S = {<"b", 2>};'),
    ("range", "range S = 1..3;", "S = 1..5;"),
    ("array", "float S[1..2] = [1, 2];", "S = [3, 4];"),
    ("empty set", "{int} S;", "S = {1};"),
]


@pytest.mark.parametrize("decls, data", [c[1:] for c in MODEL_SETS], ids=[c[0] for c in MODEL_SETS])
def test_data_for_a_name_the_model_sets_is_refused(decls, data):
    model = decls + "\ndvar float+ x;\nminimize x;"
    err = refused(model, "// data\n" + data, line=2)
    assert "already sets it (line 1)" in err.message
    assert repr(data.split(" ")[0]) in err.message


DATA_FAULTS = [
    # (name, model, data, line, words of the message)
    ("typo in a name", "float Capacity = ...;", "Capacity = 3;\nCapacty = 4;", 2,
     "Undeclared symbol 'Capacty' in the .dat file: the model declares no such name "
     "(did you mean 'Capacity'?)"),
    ("name the model lacks", "float c = ...;", "c = 1;\n\nextra = [1, 2];", 3,
     "Undeclared symbol 'extra'"),
    ("name given twice", "float c = ...;", "c = 1;\nc = 2;", 2,
     "Data for 'c' is given twice in the .dat file (first on line 1)"),
    ("set given twice", "{string} S = ...;", 'S = {"a"};\n\nS = {"b"};', 3,
     "Data for 'S' is given twice"),
    ("key given twice", '{string} S = ...; float d[S] = ...;',
     'S = {"a", "b"};\nd = #["a": 1,\n "a": 2, "b": 3]#;', 3,
     "Key 'a' is given twice in the keyed data for 'd'"),
    ("key given twice in a second position", '{string} S = ...; float d[S][1..2] = ...;',
     'S = {"a"};\nd = #["a": #[1: 1, 1: 2]#]#;', 2, "Key 1 is given twice"),
    ("key outside its set", '{string} S = ...; float d[S] = ...;',
     'S = {"a", "b"};\nd = #["a": 1,\n"c": 3]#;', 3,
     "Key 'c' in the keyed data for 'd' is not an element of 'S'"),
    ("key outside an inline set", '{string} S = {"a"}; float d[S] = ...;',
     'd = #["b": 1]#;', 1, "Key 'b' in the keyed data for 'd' is not an element of 'S'"),
    ("key outside a range", "int n = ...; range R = 1..n; float d[R] = ...;",
     "n = 2;\nd = #[1: 1, 3: 2]#;", 2, "Key 3 in the keyed data for 'd' is not an element of 'R'"),
    ("key outside a second position", "{string} S = ...; float d[S][1..2] = ...;",
     'S = {"a"};\nd = #["a": #[1: 1, 0: 2]#]#;', 2,
     "Key 0 in the keyed data for 'd' is not an element of the range of index position 2"),
    ("tuple key outside a set of tuples",
     "tuple P { string a; int b; } {P} S = ...; float d[S] = ...;",
     'S = {<"a", 1>};\nd = #[<"a", 2>: 1]#;', 2, "Key ('a', 2) in the keyed data for 'd'"),
    ("list for a single value", "float c = ...;", "c = [1];", 1,
     "Data for 'c' does not fit its declaration (line 1): it is a single value, the data "
     "gives a list [ ... ]"),
    ("lists nested too deeply", "float d[1..2] = ...;", "d = [[1], [2]];", 1,
     "it has 1 index position(s), and after them the data gives a list [ ... ]"),
    ("too few levels", "float d[1..2][1..2] = ...;", "d = [1, 2, 3, 4];", 1,
     "at position 2 the data gives a single value"),
    ("tuple set of scalars", "tuple P { int a; } {P} S = ...;", "S = {1, 2};", 1,
     "each element is a tuple < ... >, the data gives a single value"),
    ("tuple with a field missing", "tuple P { int a; string b; } {P} S = ...;",
     'S = {<1, "u">,\n<2>};', 1, "each element is a tuple of 2 field(s), the data gives one of 1"),
    ("tuple with a value too many", "tuple P { int a; string b; } {P} S = ...;",
     'S = {<1, "u", 3>};', 1, "the data gives one of 3 value(s)"),
    ("tuple array entry of the wrong size",
     '{string} I = ...; tuple P { int a; string b; } P row[I] = ...;',
     'I = {"p", "q"};\nrow = #["p": <1, "u">, "q": <2>]#;', 2, "the data gives one of 1 value(s)"),
    ("range as a set element", "{int} S = ...;", "S = {1,\n 2..4};", 2,
     "A range a..b in the .dat file stands for a whole set or range entry; it cannot be an "
     "element of a set, a field of a tuple or a key of keyed data in the entry for 'S'"),
    ("range as a tuple field", "tuple P { int a; int b; } {P} S = ...;", "S = {<1..2, 3>};", 1,
     "cannot be an element of a set, a field of a tuple or a key"),
    ("range as a key", "float d[1..5] = ...;", "d = #[1..5: 5]#;", 1,
     "a key of keyed data in the entry for 'd'"),
    ("range over two lines as a set element", "{int} S = ...;", "S = {1, 3 ..\n -4};", 1,
     "cannot be an element of a set, a field of a tuple or a key"),
    ("range with a fractional bound as a set element", "{int} S = ...;", "S = {1.5..2};", 1,
     "Range bounds must be integer-valued: got 1.5"),
    ("range as a list item", "float d[1..2] = ...;", "d = [1..3, 4];", 1,
     "after them the data gives a range a..b where one value belongs"),
]


@pytest.mark.parametrize("model, data, line, words", [c[1:] for c in DATA_FAULTS],
                         ids=[c[0] for c in DATA_FAULTS])
def test_data_the_model_does_not_declare_or_gives_twice_is_refused(model, data, line, words):
    model += "\ndvar float+ x;\nminimize x;"
    err = refused(model, data, line=line)
    assert words in err.message


def test_data_for_each_declared_kind_still_reads():
    # every kind the data may give, keyed and positional, with the optimum it implies
    model = """
    tuple P { string a; int b; }
    int n = ...; float c = ...; string s = ...; {string} S = ...; {P} T = ...;
    range R = ...; float d[S] = ...; float e[S][1..n] = ...; P row[S] = ...; float f[T] = ...;
    dvar float+ x[S] in 0..1;
    maximize sum(i in S) (d[i] + e[i][n] + row[i].b) * x[i] + sum(t in T) f[t] + sum(r in R) r
             + (s == "go" ? c : 0);
    """
    data = """
    n = 2; c = 0.5; s = "go"; S = {"a", "b"}; T = {<"a", 1>, <"b", 2>}; R = 1..3;
    d = #["b": 2, "a": 1]#; e = [[0, 10], #[2: 20, 1: 0]#];
    row = [<"x", 100>, <"y", 200>]; f = #[<"b", 2>: 7, <"a", 1>: 3]#;
    """
    # (1 + 10 + 100) + (2 + 20 + 200) + 10 + 6 + 0.5
    assert optimum(model, data) == pytest.approx(349.5)


# ---- words of the language are no names -------------------------------------------------

RESERVED = [
    # (name, model with a word of the language as a declared name, line, the word)
    ("boolean literal as a parameter", "dvar float+ x;\nint true = 0;\nminimize x;", 2, "true"),
    ("forall as a variable", "dvar float+ forall[1..2];\nminimize forall[1];", 1, "forall"),
    ("sum as a set", "{string} sum = ...;\ndvar float+ x;\nminimize x;", 1, "sum"),
    ("in as a range", "dvar float+ x;\n\nrange in = 1..2;\nminimize x;", 3, "in"),
    ("max as a loop variable",
     "range I = 1..2; dvar float+ x[I];\nminimize sum(max in I) x[max];", 2, "max"),
    ("maximize as a decision expression",
     "dvar float+ x;\ndexpr float maximize = x;\nminimize x;", 2, "maximize"),
    ("dvar as a tuple type", "tuple dvar { int a; }\ndvar float+ x;\nminimize x;", 1, "dvar"),
    ("infinity as a tuple pattern name",
     "tuple T { int a; } {T} S = {<1>}; dvar float+ x[S];\n"
     "minimize sum(<infinity> in S) x[<infinity>];", 2, "infinity"),
]


@pytest.mark.parametrize("model, line, word", [c[1:] for c in RESERVED],
                         ids=[c[0] for c in RESERVED])
def test_words_of_the_language_are_refused_as_names_at_their_declaration(model, line, word):
    err = refused(model, line=line)
    assert f"Reserved word {word!r} cannot be declared as a name" in err.message


def test_reserved_words_are_published():
    assert {"true", "forall", "sum", "in", "infinity", "maxint"} <= set(opl.RESERVED_WORDS)


# ---- range bounds are integers, wherever they come from ---------------------------------

RANGE_BOUNDS = [
    # (name, model, data, line, words)
    ("inline float below the bound", "float a = 0.5;\nrange R = a..1;", None, 2,
     "Range bounds must be integer-valued: a is 0.5"),
    ("float parameter from the data", "float n = ...;\nrange R = 1..n;", "n = 2.5;", 2,
     "Range bounds must be integer-valued: n is 2.5"),
    ("real division", "int n = ...;\nrange R = 1..n/2;", "n = 5;", 2,
     "n / 2 is 2.5"),
    ("real division of constants", "range R = 1..5/2;", None, 1, "5 / 2 is 2.5"),
    ("square root of a constant", "range R = 1..sqrt(8);", None, 1,
     "sqrt(8) is 2.8284271247461903"),
    ("product with a fraction", "range R = 1..2 * 1.5;", None, 1, "1.5 is 1.5"),
    ("iterator over a fractional constant", "range R = 1..2;\n\nfloat s = sum(i in 1..2.5) i;",
     None, 3, "2.5 is 2.5"),
    ("index range of an array", "float h = 1.5;\ndvar float+ y[1..h];", None, 2, "h is 1.5"),
    ("range in the data", "range R = ...;", "\nR = 1.5..3;", 2,
     "Range bounds must be integer-valued"),
    ("int parameter given a fraction", "int n = ...;\nrange R = 1..n;", "n = 2.5;", None,
     "Parameter 'n'"),
]


@pytest.mark.parametrize("model, data, line, words", [c[1:] for c in RANGE_BOUNDS],
                         ids=[c[0] for c in RANGE_BOUNDS])
def test_fractional_range_bounds_are_refused(model, data, line, words):
    err = refused(model + "\ndvar float+ x;\nminimize x;", data, line=line)
    assert words in err.message


def test_integral_range_bounds_of_any_form_compile():
    model = """
    float m = 3; int n = ...;
    range R = 1..m; range S = -(-2)..n;
    dvar float+ x[R] in 0..1; dvar float+ y[S] in 0..1;
    maximize sum(i in R) x[i] + sum(j in S) y[j];
    """
    # R = 1..3 and S = 2..4
    assert optimum(model, "n = 4;") == 6.0


# ---- integers fold exactly --------------------------------------------------------------

BIG = "a = 9007199254740993; b = 9007199254740992;"  # 2**53 + 1 and 2**53: one float apart
EXACT = [
    # (name, constraint on x, the largest x)
    ("scaled difference", "x <= (a - b) * 7", 7.0),
    ("constants on both sides", "x + a <= b + 7", 6.0),
    ("parameter computed from data", "x <= d * 7", 7.0),
    ("difference of sums", "x <= sum(i in 1..3) a - sum(i in 1..3) b", 3.0),
    ("sum beside a variable", "x + sum(i in 1..3) a <= sum(i in 1..3) b + 3", 0.0),
    ("scaled sum", "x <= 2 * sum(i in 1..3) a - 6 * b", 6.0),
    ("equality of integers", "x <= (a == b ? 5 : 9)", 9.0),
    ("order in a filter", "x <= sum(i in 1..2 : a > b) 1", 2.0),
    ("negation", "x <= -b + a", 1.0),
    # decided from data inside logical constraints
    ("equation in an antecedent", "x <= 3; a == b => x <= 1", 3.0),
    ("order in an antecedent", "x <= 3; a <= b => x <= 1", 3.0),
    ("disjunct that fails", "x <= 3; x <= 1 || a == b", 1.0),
    ("disjunct that holds", "x <= 3; x <= 1 || a != b", 3.0),
    # x + b >= a + 2 is x >= 3 (2**53 + 3 alone would round to 2**53 + 4)
    ("disjunct with a variable", "x <= 3; x <= 1 || x + b >= a + 2", 3.0),
]


@pytest.mark.parametrize("constraint, best", [c[1:] for c in EXACT], ids=[c[0] for c in EXACT])
def test_integer_arithmetic_is_exact_until_a_number_is_written(constraint, best):
    model = ("int a = ...; int b = ...; int d = a - b;\ndvar float x;\nmaximize x;\n"
             f"subject to {{ {constraint}; }}")
    assert optimum(model, BIG) == best


INTEGER_FAULTS = [
    # (name, model, data, line, words)
    ("sum beyond 64 bits in the model", "int a = 9223372036854775807;\nint b = a + 1;", None, 2,
     "Integer overflow: 9223372036854775807 + 1"),
    ("product beyond 64 bits from data", "int a = ...;\ndvar float y;\nsubject to {\n"
     "  y <= a * a;\n}", "a = 9007199254740993;", 4,
     "Integer overflow: 9007199254740993 * 9007199254740993"),
    ("literal beyond 64 bits", "int a = 99999999999999999999;", None, 1,
     "Integer overflow: the literal 99999999999999999999"),
    ("literal beyond 64 bits in the data", "int a = ...;", "\na = -99999999999999999999;", 2,
     "Integer overflow: the literal"),
    ("division into an int", "int a = 7/2;", None, 1,
     "Integer parameter 'a' cannot hold 3.5. Hint: '/' divides exactly"),
    ("fraction into an int", "int h = 3 * 0.5;", None, 1,
     "Integer parameter 'h' cannot hold 1.5. Hint: the value has a fractional part"),
    ("float too large in the data", "float c = ...;", "c = 1e999;", 1,
     "Number too large: 1e999 is beyond the largest float"),
    ("float too large in the model", "float c = -1e400;", None, 1, "Number too large: 1e400"),
]


@pytest.mark.parametrize("model, data, line, words", [c[1:] for c in INTEGER_FAULTS],
                         ids=[c[0] for c in INTEGER_FAULTS])
def test_numbers_beyond_their_type_are_clear_errors(model, data, line, words):
    err = refused(model + "\ndvar float+ x;\nminimize x;", data, line=line)
    assert words in err.message
    # the fitting hint, not the one about mixing strings and booleans
    assert "Type mismatch" not in err.message and "strings" not in err.message


# ---- per-element bounds, infinity and maxint ----------------------------------------------

BOUNDED = [
    # (name, model, data, status, optimum)
    ("bounds from arrays",
     "{string} I = ...; float lo[I] = ...; float hi[I] = ...;\n"
     "dvar float x[i in I] in lo[i]..hi[i];\nmaximize sum(i in I) x[i];",
     'I = {"a", "b"}; lo = [1, 2]; hi = [3, 5];', "OPTIMAL", 8.0),
    ("bounds computed from the index",
     "range I = 1..3; dvar float x[i in I] in -i..i * 2;\nminimize sum(i in I) x[i];",
     None, "OPTIMAL", -6.0),
    ("two named indices", "range I = 1..3; dvar float x[i in I][j in I] in 0..i + j;\n"
     "maximize sum(i in I, j in I) x[i][j];", None, "OPTIMAL", 36.0),
    ("one named index of two", "range I = 1..3; dvar float x[i in I][I] in 0..i;\n"
     "maximize sum(i in I, j in I) x[i][j];", None, "OPTIMAL", 18.0),
    ("tightest bound wins over a constraint", "range I = 1..2; float hi[I] = [4, 9];\n"
     "dvar int x[i in I] in 0..hi[i];\nmaximize sum(i in I) x[i];\n"
     "subject to { x[2] <= 7; }", None, "OPTIMAL", 11.0),
    ("free variable and maxint", "dvar float x in -infinity..infinity;\n"
     "dvar float+ y in 0..maxint;\nmaximize y - x;\nsubject to { x >= 2; }",
     None, "OPTIMAL", 2147483645.0),
    ("infinity as a parameter and in the data",
     "float c = infinity; float d = ...;\ndvar float x in 0..c; dvar float y in -d..5;\n"
     "minimize x + y;", "d = infinity;", "UNBOUNDED", None),
    ("an upper bound of -infinity", "float cap = ...; dvar float x in 0..cap; maximize x;",
     "cap = -infinity;", "INFEASIBLE", None),
]


@pytest.mark.parametrize("model, data, status, best", [c[1:] for c in BOUNDED],
                         ids=[c[0] for c in BOUNDED])
def test_declared_bounds_per_element_and_the_named_constants(model, data, status, best):
    result = run_script(compile_script(model, data))
    assert result["status"] == status, result
    assert result["objective_value"] == best


def test_a_named_index_is_known_only_in_its_declaration():
    err = refused("range I = 1..2; dvar float x[i in I] in 0..i;\nminimize i;", line=2)
    assert "Undeclared symbol 'i'" in err.message


# ---- messages a user can act on ---------------------------------------------------------

MESSAGES = [
    # (name, model, data, line, words that must be in the message)
    ("missing ';' before a statement", "dvar float+ x;\nminimize x\nsubject to { x >= 1; }",
     None, 3, ["expected ';' at the end of line 2", "Hint: end every declaration"]),
    ("missing ';' before a closing brace", "dvar float+ x;\nminimize x;\nsubject to { x >= 1 }",
     None, 3, ["token '}': expected ';'", "Hint: end every declaration"]),
    ("missing ';' after a declaration", "int n = 3\nfloat c = 2;\ndvar float+ x;\nminimize x;",
     None, 2, ["expected ';' at the end of line 1"]),
    ("unclosed bracket", "dvar float+ x;\nminimize (x + 1;", None, 2,
     ["expected ')'", "Hint: close every '('"]),
    ("unclosed forall", "dvar float+ x;\nminimize x;\nsubject to { forall(i in 1..2 x >= i; }",
     None, 3, ["expected ')'"]),
    ("sqrt over a variable", "dvar float+ x;\nminimize x;\nsubject to {\n  x >= sqrt(x + 16);\n}",
     None, 4, ["Square root of 'x + 16' over decision variables is not supported by the SciPy "
               "code generator."]),
    ("max aggregate as the model writes it",
     "range I = 1..2; dvar float+ x[I];\n\nminimize max(i in I) x[i];", None, 3,
     ["max(i in I) x[i] is not supported"]),
    ("product of variables", "dvar float+ x; dvar float+ y;\nminimize x;\nsubject to {\n"
     "  x * y >= 1;\n}", None, 4, ["variable * variable in x * y"]),
    ("infinite coefficient in a row", "float big = ...; dvar float+ x in 0..1;\nminimize x;\n"
     "subject to { big * x <= 1; }", "big = infinity;", 3, ["infinite coefficient (inf)"]),
    ("infinite coefficient in the objective", "float big = infinity; dvar float+ x in 0..1;\n"
     "maximize big * x;", None, 2, ["Objective has an infinite coefficient (inf)"]),
    ("division by zero", "float z = ...; dvar float+ x in 0..1;\nminimize x;\n"
     "subject to {\n  x <= 1 / z;\n}", "z = 0;", 4, ["Division by zero"]),
    ("index outside a variable's domain", "range R = 1..2; dvar float+ x[R];\nminimize x[1];\n"
     "subject to { x[3] >= 1; }", None, 3, ["Index [3] for 'x' is out of declared domain"]),
    ("index outside a parameter's set", '{string} S = ...; float d[S] = ...; dvar float+ x;\n'
     'minimize x;\nsubject to {\n x >= d["c"]; }', 'S = {"a"}; d = [1];', 4,
     ["Index ['c'] of 'd' is out of declared domain (c not in ['a'])", "Hint: index data only"]),
    ("data of the wrong size", "float d[1..2] = ...;\ndvar float+ x;\nminimize x;\n"
     "subject to { x >= d[1]; }", "d = [1, 2, 3];", 1,
     ["Parameter 'd' has 3 entries at index position 1"]),
    ("parameter without data", "\nfloat d = ...; float e = ...;\ndvar float+ x;\nminimize x;\n"
     "subject to { x >= d; }", "e = 1;", 2, ["Parameter 'd' has no data"]),
    ("two variables spelling one column", "dvar float+ x_1 in 0..1;\n"
     "dvar float+ x[1..2] in 0..1;\nmaximize x_1 + x[1];", None, 2,
     ["Two decision variables declare the same column name: 'x_1'"]),
    ("two indices spelling one column", '{string} S = {"a", "a_b"}; {string} T = {"b_c", "c"};\n'
     "dvar float+ x[S][T] in 0..1;\nmaximize x[\"a\"][\"b_c\"];", None, 2,
     ["has two different indices ('a', 'b_c') and ('a_b', 'c')"]),
    ("int data given a fraction", "int n = ...;\nrange R = 1..n;\ndvar float+ x;\nminimize x;",
     "n = 2.5;", 1, ["Parameter 'n' is declared int but its data holds 2.5"]),
    ("index past the data", "float w[1..3] = [1, 2, 3]; dvar float+ x[1..3] in 0..1;\n"
     "maximize sum(i in 1..3) w[i+1] * x[i];", None, 2,
     ["Index [4] of 'w' is out of declared domain (4 not in [1..3])", "Hint: index data only"]),
    ("function of variables", "dvar float x in 0..1; dvar float y in 0..1;\nmaximize minl(x, y);",
     None, 2, ["Non-ground argument in minl()", "Hint: this function takes values known"]),
    ("implication side without a truth value", "dvar int x in 0..5;\nmaximize x;\n"
     "subject to { x * x => x <= 1; }", None, 3,
     ["Implication antecedent must be", "Hint: write each side of an implication"]),
    ("consequent without a truth value", "dvar int x in 0..5;\nmaximize x;\n"
     "subject to { x >= 1 => (x <= 3 ? 1 : 0); }", None, 3,
     ["Implication consequent must be", "Hint: write each side of an implication"]),
    ("product as a condition", "dvar int x in 0..5;\nmaximize x;\nsubject to { x >= 1 && x * x; }",
     None, 3, ["Unsupported boolean leaf type: x * x"]),
    ("conditional as a condition", "dvar int x in 0..5;\nmaximize x;\n"
     "subject to { (x >= 1) || (x >= 3 ? x >= 2 : x <= 1); }", None, 3,
     ["Unsupported boolean leaf type: x >= 3 ? x >= 2 : x <= 1"]),
    ("product inside a truth", "dvar int x in 0..5; dvar boolean b;\nmaximize x;\n"
     "subject to { b == (x >= 1 && x * x); }", None, 3, ["node type: x * x"]),
    ("loop variable hiding a name of a decision expression",
     "int i = 2; float c[1..2] = [5, 7]; dvar float+ x[1..2] in 0..1;\n"
     "dexpr float d[k in 1..2] = c[i] * x[k];\nmaximize sum(i in 1..2) d[i];", None, 3,
     ["Loop variable 'i' hides the name 'i'", "Hint: rename the loop variable"]),
]


@pytest.mark.parametrize("model, data, line, words", [c[1:] for c in MESSAGES],
                         ids=[c[0] for c in MESSAGES])
def test_every_model_fault_names_its_line_with_a_fitting_hint(model, data, line, words):
    err = refused(model, data, line=line)
    for w in words:
        assert w in err.message
    # a syntax slip does not get the advice about filtered declarations
    if "Syntax error" in err.message:
        assert "filtered declarations" not in err.message


def test_a_file_that_is_not_utf8_names_the_file_and_the_line(tmp_path):
    import pemrix

    model = tmp_path / "m.mod"
    # in a comment the byte goes with the comment; in a string it is refused
    model.write_bytes("dvar float+ x in 0..1;\n// prix en \u20ac\nmaximize x;\n".encode("cp1252"))
    assert pemrix.solve(str(model))["objective_value"] == pytest.approx(1.0)
    model.write_bytes('dvar float+ x;\nstring s = "\u20ac";\nminimize x;\n'.encode("cp1252"))
    with pytest.raises(SemanticError) as info:
        pemrix.solve(str(model))
    assert info.value.lineno == 2
    assert f"File {model} is not UTF-8 text: byte 0x80 on line 2" in info.value.message


def test_running_out_of_memory_says_during_which_phase(monkeypatch):
    from pemrix import opl_parser
    from pemrix.pemrix_core import OPLCompiler

    def exhausted(*_args):
        raise MemoryError()

    monkeypatch.setattr(opl_parser, "parse_data", exhausted)
    monkeypatch.setattr(opl_parser, "parse_data_with_lines", exhausted)
    monkeypatch.setattr(opl_parser, "parse_data_native", exhausted)
    with pytest.raises(MemoryError) as info:
        OPLCompiler().compile_model("dvar float+ x; minimize x;", "")
    assert str(info.value).startswith("Out of memory while the data was parsed. Hint:")


# ---- the command line ---------------------------------------------------------------------

@pytest.fixture
def pair(tmp_path):
    model = tmp_path / "m.mod"
    data = tmp_path / "m.dat"
    model.write_text("float c = ...;\ndvar float+ x;\nminimize x + 1;\nsubject to { x >= c; }\n")
    data.write_text("c = 2;\n")
    return model, data


def run_cli(argv, capsys, stdin=None, monkeypatch=None):
    import pemrix.console_entry as cli

    if stdin is not None:
        import io

        monkeypatch.setattr("sys.stdin", io.StringIO(stdin))
    status = cli.main(argv)
    out, err = capsys.readouterr()
    return status, out, err


# (model, data or None, line, the file the line is in, how the message starts): the
# compiler reads texts and names neither file; whoever read the files names them.
FILE_ERRORS = [
    ("dvar float+ x;\nminimize x\nsubject to { x >= 2; }\n", None, 3, "model",
     "Syntax error at or near token 'subject'"),
    # A set that the data does not give is reported at its declaration.
    ("{string} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n", None, 1, "model",
     "Set 'S' has no data"),
    ("{string} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n", "// none\n", 1,
     "model", "Set 'S' has no data"),
    # A value of the data that its declaration refuses, at line 3 of the data file.
    ("float c = ...;\nfloat d = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= c + d; }\n",
     "c = 2;\n// the second cost\nd = two;\n", 3, "data",
     "Parameter 'd' is declared float but its data holds 'two'."),
]


@pytest.mark.parametrize("model_text, data_text, line, kind, says", FILE_ERRORS,
                         ids=[f"{case[3]}-{case[4][:12]}" for case in FILE_ERRORS])
@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_an_error_names_the_file_its_line_is_in(model_text, data_text, line, kind, says,
                                                solver, tmp_path, capsys, monkeypatch):
    import asyncio

    import pemrix
    import pemrix._compiler_server as server
    from mcp.server.mcpserver.exceptions import ToolError
    from pemrix.pemrix_core import OPLCompiler

    model, data = tmp_path / "m.mod", tmp_path / "costs.dat"
    model.write_text(model_text)
    files = [str(model)]
    if data_text is not None:
        data.write_text(data_text)
        files.append(str(data))

    def text(file):
        return f"Semantic Error (Line {line}{' of ' + file if file else ''}): {says}"

    # The file's own name, without its folders; a text given as a string has none.
    name = {"model": "m.mod", "data": "costs.dat"}[kind]
    named = text(name)
    unnamed = {"model": text(None), "data": text("the .dat file")}[kind]
    with pytest.raises(SemanticError) as info:
        OPLCompiler().compile_model(model_text, data_text, solver=solver)
    assert str(info.value).startswith(unnamed)
    with pytest.raises(SemanticError) as info:
        pemrix.solve(*files, solver=solver)
    assert str(info.value).startswith(named) and info.value.file == name
    for out in ("json", "py"):
        status, stdout, err = run_cli(["solve", *files, "--solver", solver, "--out", out],
                                      capsys)
        assert (status, stdout) == (1, "") and err.startswith(named), err
        # From standard input the model has no file name; the data file keeps its own.
        status, stdout, err = run_cli(["solve", "-", *files[1:], "--solver", solver, "--out",
                                       out], capsys, model_text, monkeypatch)
        assert (status, stdout) == (1, "")
        assert err.startswith(text(None) if kind == "model" else named), err

    monkeypatch.setenv("PEMRIX_MCP_ROOTS", str(tmp_path))
    for tool, arguments, shown in [
        ("export_py_files_tool", {"model_path": files[0],
                                  "data_path": files[1] if data_text is not None else None},
         named),
        ("export_py_strings_tool", {"model_text": model_text, "data_text": data_text},
         text(None if kind == "model" else "data.dat")),
    ]:
        with pytest.raises(ToolError) as info:
            asyncio.run(server.mcp.call_tool(tool, {**arguments, "solver": solver}))
        assert str(info.value).startswith(f"Error executing tool {tool}: {shown}"), info.value


def test_out_file_that_names_an_input_is_refused_and_the_input_kept(pair, capsys, tmp_path):
    model, data = pair
    before = (model.read_text(), data.read_text())
    alias = tmp_path / "sub" / ".." / "m.mod"
    (tmp_path / "sub").mkdir()
    link = tmp_path / "link.dat"
    link.symlink_to(data)
    for argv, kind in [
        (["solve", str(model), str(data), "--out-file", str(model)], "model"),
        (["solve", str(model), str(data), "--out", "py", "--out-file", str(alias)], "model"),
        (["solve", str(model), str(data), "--out-file", str(data)], "data"),
        (["solve", str(model), str(data), "--out-file", str(link)], "data"),
    ]:
        status, out, err = run_cli(argv, capsys)
        assert status == 2 and out == ""
        assert err.startswith("Error: --out-file ") and f"would overwrite the {kind} file" in err
    assert (model.read_text(), data.read_text()) == before


@pytest.mark.parametrize("command", ["ask", "generate"])
def test_genai_out_file_never_overwrites_the_model_or_data(command, pair, capsys):
    model, data = pair
    argv = ["genai", command, "a prompt", "--model-file", str(model), "--data-file", str(data),
            "--out-file", str(data)]
    status, out, err = run_cli(argv, capsys)
    assert (status, out) == (2, "") and "would overwrite the data file" in err
    assert data.read_text() == "c = 2;\n"


@pytest.mark.parametrize("kind", ["directory", "fifo", "device"])
def test_a_path_that_is_no_readable_file_exits_2(kind, pair, capsys, tmp_path):
    import os

    model, data = pair
    odd = {"directory": tmp_path, "device": "/dev/null"}.get(kind)
    if kind == "fifo":
        odd = tmp_path / "pipe"
        os.mkfifo(odd)
    status, out, err = run_cli(["solve", str(odd)], capsys)
    assert (status, out, err) == (2, "", f"Error: model file {odd} is not a readable file\n")
    status, out, err = run_cli(["solve", str(model), str(odd)], capsys)
    assert (status, out, err) == (2, "", f"Error: data file {odd} is not a readable file\n")


def test_version_stdin_model_and_help(pair, capsys, monkeypatch):
    import pemrix

    with pytest.raises(SystemExit) as exit_info:
        run_cli(["--version"], capsys)
    assert exit_info.value.code == 0
    assert capsys.readouterr().out == f"pemrix {pemrix.__version__}\n"

    model, data = pair
    status, out, err = run_cli(["solve", "-", str(data)], capsys, model.read_text(), monkeypatch)
    assert status == 0 and err == ""
    assert '"objective_value": 3.0' in out

    with pytest.raises(SystemExit) as exit_info:
        run_cli(["solve", "--help"], capsys)
    assert exit_info.value.code == 0
    text = " ".join(capsys.readouterr().out.split())
    for words in ["model may be - to read the model from standard input",
                  "--out json (the default) compiles and solves",
                  "--out py writes the compiled script without solving it",
                  "exit status: 0 the output was written 1 the model or data has an error",
                  "2 the model or data file is missing or not a readable file"]:
        assert words in text


def test_each_error_is_printed_once(tmp_path):
    # The back end writes an error record before it raises; the user sees the error once.
    import os
    import subprocess
    import sys
    from pathlib import Path

    import pemrix

    model = tmp_path / "m.mod"
    data = tmp_path / "m.dat"
    model.write_text('{string} S = ...; float d[S] = ...; dvar float+ x[S];\n'
                     'minimize sum(s in S) d[s] * x[s];\nsubject to { x["b"] >= 1; }\n')
    data.write_text('S = {"a", "b"}; d = #["a": 1]#;\n')
    root = str(Path(pemrix.__file__).resolve().parents[1])
    # the child runs where no source tree could shadow the package under test
    proc = subprocess.run([sys.executable, "-m", "pemrix.console_entry", "solve", str(model),
                           str(data)], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "PYTHONPATH": root}, cwd=tmp_path)
    assert proc.returncode == 1 and proc.stdout == ""
    lines = proc.stderr.splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith("Semantic Error (Line 1 of m.dat): "
                               "Parameter 'd' has no value for the index 'b' in its data."), lines


def test_a_thread_with_a_small_stack_gets_the_error_not_a_crash(tmp_path):
    # The count of levels fits an ordinary stack; a worker thread with little stack must
    # still end in the error. In a child process, so a crash could not take the run down.
    import os
    import subprocess
    import sys
    from pathlib import Path

    import pemrix

    script = f"""
import threading
from pemrix.fault_notes import NestingError
from pemrix.pemrix_core import OPLCompiler
from pemrix.matrix_lowering import ExpressionEvaluator, SciPyCSCCodeGenerator
model = {parens(500)!r}
threading.stack_size(1024 * 1024)
seen = []

def run():
    deep = {{"type": "number", "value": 1}}
    for _ in range(2900):
        deep = {{"type": "parenthesized_expression", "expression": deep}}
    gen = SciPyCSCCodeGenerator({{"declarations": [], "constraints": [],
        "objective": {{"type": "minimize", "expression": {{"type": "number", "value": 0}}}}}}, {{}})
    for work in (lambda: OPLCompiler().compile_model(model),
                 lambda: ExpressionEvaluator(gen).eval(deep, {{}})):
        try:
            work()
            seen.append("compiled")
        except NestingError as exc:
            seen.append(exc.message.split(".")[0])

t = threading.Thread(target=run)
t.start()
t.join()
print(seen)
"""
    root = str(Path(pemrix.__file__).resolve().parents[1])
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=300, env={**os.environ, "PYTHONPATH": root}, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.split("\n")[0] == str(
        ["Nesting too deep for the stack of the thread that compiles it"] * 2), proc.stdout


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_solves_on_8_threads_leave_stdout_as_found(solver, tmp_path):
    # Each call routes the script's output away from stdout for its own thread only: calls
    # that overlap must not leave one another's stream in sys.stdout, or swallow the
    # caller's own print() meanwhile.
    import contextlib
    import io
    import sys
    import threading

    import pemrix

    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model = tmp_path / "m.mod"
    model.write_text("float c = ...;\ndvar float+ x;\nminimize x + 1;\nsubject to { x >= c; }\n")
    data = tmp_path / "m.dat"
    data.write_text("c = 2;\n")
    caller = io.StringIO()
    results, start = [], threading.Barrier(9)

    def work():
        start.wait()
        for _ in range(3):
            results.append(pemrix.solve(str(model), str(data), solver=solver)["objective_value"])

    with contextlib.redirect_stdout(caller):
        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        start.wait()
        for i in range(200):
            print("caller line", i)
        for t in threads:
            t.join()
        assert sys.stdout is caller
    assert results == [3.0] * 24
    assert caller.getvalue() == "".join(f"caller line {i}\n" for i in range(200))
