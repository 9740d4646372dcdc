"""The parser's data kept native on its way to a back end (`parse_data_native`).

The compiler hands a back end's constructor the Values the parser made, not a dictionary of
Python objects that the constructor would read back. Three things must hold for that: the
native data is the dictionary `parse_data_with_lines` gives for the same text, a constructor
given it writes the script that the dictionary gives, and no back end writes into it (the
data dictionary `compile_model` returns, and the second generator that the gurobipy script's
exact program is lowered by, are made from the same Values after the first has run).
"""

import gc

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.lowering_factory import SciPyCodeGenerator
from pemrix.opl_parser import parse_data_native, parse_data_with_lines, parse_model
from pemrix.pemrix_core import OPLCompiler
from pemrix.solver_script import GurobiCodeGenerator
from tests.test_scripts_unchanged import CASES

GENERATORS = {"scipy": SciPyCodeGenerator, "gurobi": GurobiCodeGenerator}

MODEL = """tuple Arc { string o; string d; float cap; }
{Arc} Arcs = ...;
{string} Nodes = ...;
int n = ...;
float cost[1..n] = ...;
dvar float+ f[a in Arcs] in 0..a.cap;
minimize sum(a in Arcs) f[a];
subject to { forall(v in Nodes) sum(a in Arcs : a.o == v) f[a] >= 0; }
"""

DATA = [
    "",
    "n = 0;",
    'Arcs = {<"s", "t", 2.5>, <"s", "m", 1>};\nNodes = {"s", "m", "t"};\n'
    "n = 3;\ncost = [1, 2.5, -3];\n",
    # a repeated element is kept once; an unicode text keeps its bytes
    'Nodes = {"a", "b", "a", "\u00e9"};\nn = 1;\ncost = [1e300];\n',
]


@pytest.mark.parametrize("data", DATA)
def test_native_data_is_the_dictionary_of_the_same_text(data):
    ast = parse_model(MODEL)
    native, lines = parse_data_native(data, ast)
    want, want_lines = parse_data_with_lines(data, ast)
    got = native.to_dict()
    assert got == want and list(got) == list(want) and type(got) is dict
    assert lines == want_lines
    assert bool(native) == bool(want) and len(native) == len(want)
    # each dictionary is new: a caller's change of one reaches neither the data nor the next
    got["n"] = "changed"
    assert native.to_dict() == want


@pytest.mark.parametrize("name", ["long_node_name_", "n\u00e9ud_", "\U0001f600_"])
def test_native_data_outlives_its_text(name):
    # The parser reads the str's own bytes; the data it makes must own every text of it,
    # whose bytes are gone (and their memory reused) once the str is.
    ast = parse_model(MODEL)
    text = "".join(["Nodes = {", ", ".join(f'"{name}{i}"' for i in range(50)), "};\nn = 0;\n"])
    native, _ = parse_data_native(text, ast)
    del text
    gc.collect()
    filler = ["x" * 200 + str(i) for i in range(2000)]
    assert native.to_dict() == {"Nodes": [f"{name}{i}" for i in range(50)], "n": 0}
    assert filler


@pytest.mark.parametrize("solver", sorted(GENERATORS))
def test_constructor_writes_the_same_script_from_native_data_as_from_its_dictionary(solver):
    ast = parse_model(MODEL)
    native, lines = parse_data_native(DATA[2], ast)
    scripts = []
    for data in (native, native.to_dict()):
        gen = GENERATORS[solver](ast, data)
        gen._set_data_lines(lines)
        scripts.append(gen.generate_code())
    assert scripts[0] == scripts[1]


# The check of the argument's type is the one a dictionary meets: a view of another
# generator's data or a dict subclass is still refused, with the same text on both sides.
@pytest.mark.parametrize("solver", sorted(GENERATORS))
def test_constructor_refuses_what_is_neither_dict_nor_native_data(solver):
    cls = GENERATORS[solver]
    view = SciPyCodeGenerator({}, {"n": [1]}).data_dict
    for data in (view, type("DictSub", (dict,), {})(), [1]):
        with pytest.raises(TypeError) as info:
            cls({}, data)
        assert str(info.value) == f"data_dict must be dict or None, not {type(data).__name__}"


@pytest.mark.parametrize("solver", sorted(GENERATORS))
@pytest.mark.parametrize("key, model, data", [c for c in CASES if c[2]],
                         ids=[c[0] for c in CASES if c[2]])
def test_back_ends_leave_the_data_as_parsed(key, model, data, solver):
    want, _ = parse_data_with_lines(data, parse_model(model))
    try:
        _, _, native = OPLCompiler()._written(model, data, solver, lambda g: g.generate_code())
    except (SemanticError, NotImplementedError):
        return
    assert native.to_dict() == want


# A gurobipy script whose strict gap doubles cannot keep has a second generator made from
# the same native data after the first wrote its script; both read the data as parsed.
def test_exact_program_reads_the_data_as_parsed(monkeypatch):
    pytest.importorskip("gurobipy")
    model = ("float cap = ...;\nfloat side = ...;\n{int} S = ...;\n"
             "dvar float x[S] in 0..1e13;\ndvar boolean b[S];\n"
             "maximize sum(s in S) (x[s] + b[s]);\nsubject to {\n"
             "  forall(s in S) x[s] <= cap;\n  forall(s in S) (b[s] == 1) => !(x[s] <= side);\n}\n")
    data = "cap = 5e12;\nside = 1e12;\nS = {1, 2};\n"
    handed_over = []
    with_exact_program = OPLCompiler._with_exact_program

    def spy(written, generator_of, back):
        generator = with_exact_program(written, generator_of, back)
        handed_over.append(generator is not None)
        return generator

    monkeypatch.setattr(OPLCompiler, "_with_exact_program", staticmethod(spy))
    want, _ = parse_data_with_lines(data, parse_model(model))
    _, _, native = OPLCompiler()._written(model, data, "gurobi", lambda g: g.generate_code())
    assert handed_over == [True] and native.to_dict() == want


# A set the data file writes { ... } reaches the data check with its repeats dropped, and the
# check does not look for them again; an element added through the generator's view of the
# data after that may repeat one, and the set must still hold it once. Each element of S
# costs at least 1 and each of T at least 2, so the optimum counts the elements.
SET_MODEL = """{int} S = ...;
{string} T = ...;
dvar float x[S] in 1..5;
dvar float y[T] in 2..5;
minimize sum(s in S) x[s] + sum(t in T) y[t];
"""


@pytest.mark.parametrize("solver", sorted(GENERATORS))
@pytest.mark.parametrize("data, added, want", [
    ('S = {1, 2, 2.0, 3, 1};\nT = {"a", "b", "a"};\n', {}, 7),
    ('S = {1, 2, 3};\nT = {"a", "b"};\n', {"S": [2, 3.0], "T": ["a"]}, 7),
    ('S = {1, 2};\nT = {"a"};\n', {"S": [4, 4], "T": ["c"]}, 7),
    # an int set's 2.0 becomes 2, and the set is then as distinct as it was
    ('S = {1.0, 2.0};\nT = {};\n', {"S": [1]}, 2),
])
def test_a_set_holds_each_element_once_after_the_parse_and_after_a_write(solver, data,
                                                                        added, want):
    assert optimum_after_appends(solver, SET_MODEL, data, added) == pytest.approx(want)


def optimum_after_appends(solver, model, data, added):
    """The optimum of the script a generator writes from the native data of `data`, after
    the items of `added` ({set name: items}) were appended through its view of the data."""
    from tests.end_to_end_support import run_script
    from tests.script_support import execute, result_of

    ast = parse_model(model)
    native, lines = parse_data_native(data, ast)
    gen = GENERATORS[solver](ast, native)
    gen._set_data_lines(lines)
    for name, items in added.items():
        for x in items:
            gen.data_dict[name].append(x)
    code = gen.generate_code()
    result = run_script(code) if solver == "scipy" else result_of(execute(code))
    assert result["status"] == "OPTIMAL", result
    return result["objective_value"]


# The same for the other fact the reader keeps, that a set's records hold no list: a record
# added as a list through the view is a tuple of the set like the others (b of each in the
# objective), and a list that repeats a record counts once.
PAIR_MODEL = """tuple P { int a; int b; }
{P} S = ...;
dvar float x[S] in 0..1;
maximize sum(s in S) s.b * x[s];
"""


@pytest.mark.parametrize("solver", sorted(GENERATORS))
@pytest.mark.parametrize("added, want", [([], 5), ([[3, 4]], 9), ([[1, 2], [3, 4], (3, 4)], 9)])
def test_a_record_added_as_a_list_is_a_tuple_of_the_set(solver, added, want):
    data = "S = {<1, 2>, <2, 3>};"
    got = optimum_after_appends(solver, PAIR_MODEL, data, {"S": added})
    assert got == pytest.approx(want)
