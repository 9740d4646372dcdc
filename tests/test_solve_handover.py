"""The package-level solve runs the script with its big literals handed over as values.

Both forms of one compilation are compared, through both back ends: the script text that
`--out py` writes, and the parts that `solve` runs (runs of the same lines, and (name,
value) for each literal line). Every part must stand for its line of the text, each value
equal to what Python makes of the literal (or, for arrays, what the solver makes of it),
and running either form must give the same result dictionary.
"""

import contextlib
import gc
import glob
import io
import math
import os

import numpy as np
import pytest

from pemrix._back_ends import GUROBI, SCIPY
from pemrix._script_runner import run_script, run_script_parts
from pemrix.pemrix_core import OPLCompiler

from tests import test_end_to_end_models as e2e
from tests import test_end_to_end_random as rnd

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def _files(pattern):
    cases = []
    for mod in sorted(glob.glob(os.path.join(ROOT, pattern))):
        dat = mod[:-4] + ".dat"
        cases.append(pytest.param(
            open(mod, encoding="utf-8").read(),
            open(dat, encoding="utf-8").read() if os.path.exists(dat) else None,
            id=os.path.relpath(mod, ROOT)))
    return cases


def _functions():
    cases = []
    for name in ("transportation", "diet", "production_planning", "tuple_network",
                 "filtered_independent_set", "dependent_ranges", "inline_values", "dexpr_plan"):
        model, data, _lp = getattr(e2e, name)()
        cases.append(pytest.param(model, data, id=name))
    for seed in range(4):
        model, data, _lp = rnd.random_case(seed)
        cases.append(pytest.param(model, data, id=f"random_case_{seed}"))
        network = rnd.random_network(seed)
        if network is not None:
            cases.append(pytest.param(network[0], network[1], id=f"random_network_{seed}"))
    return cases


# Every kind of literal the data section writes: sets of texts (quotes, escapes, characters
# beyond ASCII), of numbers and of tuples, tuple arrays as records, keyed, positional 2-D,
# row-keyed and one-dimensional arrays, scalars, infinity.
LITERALS_MODEL = """
tuple Route { string src; string dst; float cost; int cap; }
{Route} Routes = ...;
{string} Cities = ...;
{int} Sizes = ...;
{int} LegIds = ...;
Route Legs[LegIds] = ...;
int K = ...;
float Scale = ...;
string Hub = ...;
float Price[Cities] = ...;
float Dist[Cities][1..2] = ...;
float Load[Sizes][1..2] = ...;
float Limit[1..2] = ...;
float Rate[Sizes] = ...;
dvar float+ x[Cities] in 0..10;
dvar float+ y[1..2];
maximize sum(c in Cities) Price[c] * x[c] - sum(r in Routes) r.cost * y[1]
       - sum(i in LegIds) Legs[i].cost * y[1] + Scale * y[2] + sum(s in Sizes) Rate[s] * y[1];
subject to {
  forall(c in Cities: c != Hub) x[c] <= K;
  sum(c in Cities) x[c] <= K * 2 + sum(r in Routes) r.cap;
  forall(j in 1..2) sum(c in Cities) Dist[c][j] * x[c] <= 100;
  forall(j in 1..2) y[j] <= Limit[j];
  forall(j in 1..2) sum(s in Sizes) Load[s][j] * y[1] <= 20;
  y[2] <= 3;
}
"""
LITERALS_DATA = r"""
Cities = {"O'Hare", "say \"hi\"", "back\\slash", "Zürich", "東京", "tab\there"};
Routes = {<"O'Hare", "Zürich", 1.5, 2>, <"東京", "say \"hi\"", 2.25, 1>};
Sizes = {3, 1, 2};
LegIds = {1, 2};
Legs = [<"a", "b", 0.125, 1>, <"b", "c", 1e-3, 2>];
K = 3;
Scale = -0.5;
Hub = "Zürich";
Price = #["O'Hare": 4, "say \"hi\"": 3.5, "back\\slash": 1, "Zürich": 2, "東京": 6,
          "tab\there": 0.25]#;
Dist = [[1, 2], [3, 4], [5, 6], [7, 8], [9, 10], [11, 12]];
Load = #[3: [1, 2], 1: [0.5, 4], 2: [2, 2]]#;
Limit = [5, infinity];
Rate = [1.5, -2, 2.5];
"""

MODELS = (_files("examples/*.mod") + _files("tests/golden/*.mod") + _files("tests/models/*.mod")
          + _functions() + [pytest.param(LITERALS_MODEL, LITERALS_DATA, id="every_literal")])
SOLVERS = {"scipy": SCIPY, "gurobi": GUROBI}


def _same(a, b):
    """Equal values of the same types all the way down (nan equal to nan)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return repr(a) == repr(b)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return (list(a) == list(b) and all(_same(k, j) for k, j in zip(a, b))
                and all(_same(a[k], b[k]) for k in a))
    return a == b


def _containers(value, out):
    """The ids of the lists and dicts in `value`, into `out`."""
    if isinstance(value, (list, dict)):
        out.append(id(value))
    items = value.items() if isinstance(value, dict) else value
    if isinstance(value, (list, tuple, dict)):
        for item in items:
            _containers(item, out)
    return out


def _literal_value(text):
    # np: a long vector's text is read by numpy (kListLiteralUpTo)
    return eval(text, {"__builtins__": {"float": float}, "np": np})  # noqa: S307 - compiler output


def _stands_for(name, value, literal):
    """Whether the handed-over `value` is what the script line `name = literal` makes."""
    want = _literal_value(literal)
    if name == "var_names" and not isinstance(value, list):
        # The column names: a sequence that makes the same texts when they are read.
        return len(value) == len(want) and _same(list(value), want)
    if name in ("b_ub", "b_eq") and not isinstance(value, list):
        # The right-hand sides: a sequence of the same floats, and numpy's float64 buffer.
        array = np.asarray(value)
        return (_same(list(value), want) and array.dtype == np.float64
                and np.array_equal(array, np.array(want, dtype=float)))
    if isinstance(value, np.ndarray):
        if name == "bounds":
            # What linprog reads of the list: np.array(bounds, dtype=float), None as nan.
            want_array = np.array(want, dtype=float)
        elif name.endswith(("_rows", "_cols")) and len(want):
            # What csr_matrix keeps of the triplets' row and column numbers: int32, so it
            # copies nothing down.
            want_array = np.array(want, dtype=np.int32)
        else:
            want_array = np.array(want)
        return (value.dtype == want_array.dtype and value.shape == want_array.shape
                and np.array_equal(value, want_array, equal_nan=True))
    return _same(value, want)


def _without_time(result):
    result = dict(result)
    if isinstance(result.get("stats"), dict):
        result["stats"] = {k: v for k, v in result["stats"].items()
                           if k not in ("time", "Runtime")}
    return result


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("model, data", MODELS)
def test_parts_stand_for_the_script_and_solve_alike(model, data, solver):
    _parts_stand_for_the_script(model, data, solver)


# Vectors past the length from which the script writes them as one text numpy reads
# (kListLiteralUpTo, 20,000 items): 24,000 columns with open, integral and declared bounds,
# equality and inequality rows of 24,000 nonzeros each, right-hand sides of 12,000 rows.
LONG_VECTORS = """
int n = ...;
range R = 1..n;
dvar int z[R] in 0..3;
dvar float w[R];
minimize sum(r in R) (z[r] + w[r]);
subject to {
  forall(r in R) w[r] == z[r] - 1;
  forall(r in R) z[r] + w[r] >= 1;
}
"""


def test_long_vectors_read_as_text_stand_for_the_parts_and_solve_alike():
    _, code, _ = OPLCompiler().compile_model(LONG_VECTORS, "n = 12000;", solver="scipy")
    forms = {line.split(" = ", 1)[0]: line.split(" = ", 1)[1][:15]
             for line in code.split("\n") if line.startswith(("c = ", "A_", "b_", "var_names",
                                                               "bounds", "integrality"))}
    assert forms == {
        "c": "np.fromstring('",
        "A_eq_rows": "np.fromstring('", "A_eq_cols": "np.fromstring('",
        "A_eq_data": "np.fromstring('", "b_eq": "[-1.0, -1.0, -1",
        "A_ub_rows": "np.fromstring('", "A_ub_cols": "np.fromstring('",
        "A_ub_data": "np.fromstring('", "b_ub": "[-1.0, -1.0, -1",
        "A_eq": "csr_matrix((A_e", "A_ub": "csr_matrix((A_u",
        "var_names": "'z_1\\nz_2\\nz_3\\", "bounds": "np.fromstring('",
        "integrality": "np.fromstring('"}, forms
    result = _parts_stand_for_the_script(LONG_VECTORS, "n = 12000;", "scipy")
    assert result["status"] == "OPTIMAL" and result["objective_value"] == 12000


def _parts_stand_for_the_script(model, data, solver):
    compiler = OPLCompiler()
    _, code, _ = compiler.compile_model(model, data, solver=solver)
    _, parts, _ = compiler._compile_model_parts(model, data, solver=solver)

    lines = code.split("\n")
    at = 0
    handed = 0
    for part in parts:
        if isinstance(part, str):
            n = part.count("\n") + 1
            assert "\n".join(lines[at:at + n]) == part
            at += n
            continue
        name, value = part
        prefix = name + " = "
        assert lines[at].startswith(prefix), (lines[at][:80], name)
        assert _stands_for(name, value, lines[at][len(prefix):]), name
        at += 1
        handed += 1
    assert at == len(lines)
    # Each line's literal is a value of its own, as each evaluation of the text makes one:
    # a literal written twice shares no list or dict between its two values.
    ids = [i for part in parts if isinstance(part, tuple) for i in _containers(part[1], [])]
    assert len(ids) == len(set(ids))
    # The matrix triplets and right-hand sides come over as values whenever there are columns;
    # the script back end's data section hands over each set and array it writes.
    if "\nres = linprog(" in code or "    res = linprog(" in code:
        assert handed >= 12
    if solver == "gurobi" and data:
        assert handed >= 1

    with contextlib.redirect_stdout(io.StringIO()):
        from_text = run_script(code, SOLVERS[solver])
        from_parts = run_script_parts(parts, SOLVERS[solver])
    assert _without_time(from_parts) == _without_time(from_text)
    assert from_parts["status"] in ("OPTIMAL", "INFEASIBLE", "UNBOUNDED")
    return from_text


@pytest.mark.parametrize("solver", SOLVERS)
def test_generate_code_after_the_parts_writes_the_literals_out(solver):
    model, data, _lp = e2e.transportation()
    _, code, _ = OPLCompiler().compile_model(model, data, solver=solver)
    _, generator, _ = OPLCompiler()._lower(model, data, SOLVERS[solver])
    parts = generator._generate_code_parts()
    assert any(isinstance(p, tuple) for p in parts)
    assert generator.generate_code() == code
    # Once written as text, the script is the one part.
    assert generator._generate_code_parts() == [code]


def test_a_subclass_of_the_script_back_end_gets_its_text_as_the_one_part():
    from pemrix.solver_script import GurobiCodeGenerator

    class Seen(GurobiCodeGenerator):
        def _add_code_line_impl(self, line):
            seen.append(line)
            GurobiCodeGenerator._add_code_line_impl(self, line)

    from pemrix import opl_parser

    seen = []
    _, code, _ = OPLCompiler().compile_model(LITERALS_MODEL, LITERALS_DATA, "gurobi")
    ast = opl_parser.parse_model(LITERALS_MODEL)
    generator = Seen(ast, opl_parser.parse_data(LITERALS_DATA, ast))
    assert generator._generate_code_parts() == [code]
    # Each line as the text has it (the writer puts the indent in front), no marker among them.
    assert [line.strip() for line in seen] == [line.strip() for line in code.split("\n")]


def _deep_tuples(depth):
    model = ("tuple T0 { int a; }\n"
             + "".join(f"tuple T{i} {{ T{i - 1} a; }}\n" for i in range(1, depth))
             + f"{{T{depth - 1}}} S = ...;\n"
             + "dvar float x; minimize x; subject to { x >= sum(s in S) 1; }")
    return model, "S = {" + "<" * depth + "1" + ">" * depth + "};"


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model, data, fragment", [
    # Tuples nested 205 deep: their text crosses the bracket nesting Python's parser reads.
    pytest.param(*_deep_tuples(205), "The data of 'S' is nested more than 200 brackets deep",
                 id="literal_too_deep"),
    pytest.param(LITERALS_MODEL, LITERALS_DATA.replace("[11, 12]", "[11]"), "'Dist'",
                 id="short_row"),
])
def test_a_refused_model_is_refused_alike_through_the_parts(model, data, fragment, solver):
    from pemrix.fault_notes import SemanticError

    with pytest.raises(SemanticError) as from_text:
        OPLCompiler().compile_model(model, data, solver=solver)
    with pytest.raises(SemanticError) as from_parts:
        OPLCompiler()._compile_model_parts(model, data, solver=solver)
    assert fragment in str(from_text.value)
    assert str(from_parts.value) == str(from_text.value)


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_data_just_within_the_bracket_limit_makes_a_script_python_reads(solver):
    _, code, _ = OPLCompiler().compile_model(*_deep_tuples(199), solver=solver)
    compile(code, "<script>", "exec")


@pytest.mark.parametrize("tail, line", [
    ("z = y[5]", 4),
    # Code inside a function and a comprehension has line numbers of its own.
    ("def f():\n    return [v for v in y][5]\nf()", 5),
    ("z = [1 / (v - 1.0) for v in y]", 4),
], ids=["statement", "function", "comprehension"])
def test_a_failing_part_reports_the_line_of_the_text(tail, line):
    parts = ["x = 1\n# two", ("y", [1.0]), "\n".join(["# " + "-" * 70] * 3000), tail]
    line += 3000
    with pytest.raises((IndexError, ZeroDivisionError)) as exc:
        run_script_parts(parts, SCIPY, origin="m.mod")
    frame = exc.traceback[-1]
    assert frame.lineno + 1 == line
    assert "m.mod" in str(frame.path)


def test_a_part_python_cannot_read_reports_the_line_of_the_text():
    with pytest.raises(SyntaxError) as exc:
        run_script_parts(["x = 1", ("y", [1.0]), "z = (\n"], SCIPY)
    assert exc.value.lineno == 3


@pytest.mark.parametrize("part", [b"x = 1", ("x",), (1, 2), None])
def test_a_malformed_part_is_refused(part):
    with pytest.raises(TypeError, match="script part"):
        run_script_parts([part], SCIPY)


def test_open_bounds_reach_the_solver_as_written():
    model = """
    dvar float x;
    dvar float+ y;
    dvar int z in 1..3;
    maximize x + y - z;
    subject to { x + y <= 10; y <= 7; x <= 4; }
    """
    compiler = OPLCompiler()
    _, code, _ = compiler.compile_model(model, None)
    _, parts, _ = compiler._compile_model_parts(model, None)
    bounds = dict(p for p in parts if isinstance(p, tuple))["bounds"]
    assert "bounds = [[None, 4.0], [0, 7.0], [1.0, 3.0]]" in code
    assert bounds.dtype == np.float64 and bounds.shape[1] == 2
    with contextlib.redirect_stdout(io.StringIO()):
        result = run_script_parts(parts, SCIPY)
        assert _without_time(result) == _without_time(run_script(code, SCIPY))
    assert math.isclose(result["objective_value"], 9.0)


@pytest.mark.parametrize("how", ["text", "parts"])
def test_a_run_lets_go_of_the_script_and_its_values_when_it_returns(how):
    # The caller writes the result after the run: the script's arrays, matrices and solver
    # objects must not stay alive behind it, neither in the parts it handed in nor in the
    # script's namespace, which lies in a reference cycle that only a full collection frees.
    make = "class Held:\n    pass\nbig = Held()\n"
    keep = ("import weakref\n"
            "results_container['scipy_output'] = {'status': 'OPTIMAL', 'ref': weakref.ref(big)}")
    gc.disable()
    try:
        if how == "text":
            result = run_script(make + keep, SCIPY)
        else:
            parts = [make.replace("big = Held()\n", ""), ("big", None), keep]
            parts[1] = ("big", _held_by_the_parts_only())
            result = run_script_parts(parts, SCIPY)
        assert result["status"] == "OPTIMAL"
        assert result["ref"]() is None
    finally:
        gc.enable()


def _held_by_the_parts_only():
    class Held:
        pass

    return Held()


def test_the_column_names_read_as_the_list_of_the_text():
    model = ("{string} S = {\"a\", \"Zürich\", \"c d\", \"\"};"
             " dvar float+ x[S] in 0..1; dvar float y;"
             " maximize sum(s in S) x[s] - y; subject to { y >= 0; }")
    compiler = OPLCompiler()
    _, code, _ = compiler.compile_model(model, None)
    _, parts, _ = compiler._compile_model_parts(model, None)
    names = dict(p for p in parts if isinstance(p, tuple))["var_names"]
    line = next(line for line in code.split("\n") if line.startswith("var_names = "))
    want = _literal_value(line[len("var_names = "):])
    assert len(names) == len(want) == 5
    assert [names[i] for i in range(-len(want), len(want))] == want + want
    assert list(enumerate(names)) == list(enumerate(want))
    assert dict(zip(names, range(5))) == dict(zip(want, range(5)))
    for beyond in (len(want), -len(want) - 1):
        with pytest.raises(IndexError):
            names[beyond]


def test_the_right_hand_sides_read_as_the_list_of_the_text():
    model = ("dvar float+ x[1..3]; dvar float+ y; maximize sum(i in 1..3) x[i] - y;"
             " subject to { forall(i in 1..3) x[i] - y <= i + 0.5; x[1] + x[2] == 2.5; }")
    compiler = OPLCompiler()
    _, code, _ = compiler.compile_model(model, None)
    _, parts, _ = compiler._compile_model_parts(model, None)
    sides = dict(p for p in parts if isinstance(p, tuple))["b_ub"]
    line = next(line for line in code.split("\n") if line.startswith("b_ub = "))
    want = _literal_value(line[len("b_ub = "):])
    assert want == [1.5, 2.5, 3.5] and bool(sides) and len(sides) == 3
    assert [sides[i] for i in range(-3, 3)] == want + want and list(sides) == want
    assert [float(v) for v in sides] == want and all(type(v) is float for v in sides)
    array = np.asarray(sides, dtype=float)
    assert array.tolist() == want and not array.flags.writeable
    assert np.shares_memory(array, np.asarray(sides))  # numpy reads the numbers in place
    for beyond in (3, -4):
        with pytest.raises(IndexError):
            sides[beyond]
    with pytest.raises(TypeError):
        sides + [0.0]  # no list operations: a script that adds to it fails
    assert list(dict(p for p in parts if isinstance(p, tuple))["b_eq"]) == [2.5]
    # An empty side stays a list.
    _, parts, _ = compiler._compile_model_parts("dvar float+ x; maximize -x;", None)
    assert dict(p for p in parts if isinstance(p, tuple))["b_ub"] == []


# (id, parts before and after the value `big` is bound, whether the script still holds
# `big` when its last part runs)
LET_GO = [
    ("read-then-never", ["x = 1"], ["n = len([big])"], False),
    ("never-read", ["x = 1"], ["n = 2"], False),
    # The solution's loop in the runner reads the names the text's loop would.
    ("read-in-the-last-part", ["x = 1"], [], True),
    ("read-by-a-function-defined-before", ["def f():\n    return big"], ["n = 1", "f()"], True),
    ("read-in-a-comprehension", ["x = 1"], ["n = [big for _ in range(2)]"], True),
    ("names-read-by-their-text", ["g = globals()"], ["n = 1"], True),
]


@pytest.mark.parametrize("before, after, held", [c[1:] for c in LET_GO],
                         ids=[c[0] for c in LET_GO])
def test_a_handed_over_value_goes_after_the_last_part_that_names_it(before, after, held):
    parts = _parts_around_a_held_value(before, after)
    last = "results_container['scipy_output'] = {'status': 'OPTIMAL', 'held': alive()}"
    if held and not after:
        last = "big\n" + last
    parts.append(last)
    result = run_script_parts(parts, SCIPY)
    assert result["held"] is held


def _parts_around_a_held_value(before, after):
    import weakref

    class Held:
        pass

    big = Held()
    ref = weakref.ref(big)
    return [*before, ("big", big), *after, ("alive", lambda: ref() is not None)]


# Past the list literal's size the names are one text that the script splits at its line
# ends: its quotes are repr's choice over all the names at once, and a name that repr must
# escape (a backslash, a double quote beside a single one, a text outside ASCII) is escaped.
# (model, data, the literal's start, one column's name, the optimum)
LONG_NAMES = [
    ("dvar float+ x[1..20001] in 0..1;\nmaximize sum(i in 1..20001) x[i];\n", None,
     "var_names = 'x_1\\nx_2\\n", "x_20001", 20_001),
    ("tuple R { string a; int b; }\n{R} S = ...;\ndvar float+ f[S] in 0..1;\n"
     "maximize sum(r in S) f[r];\n",
     "S = {" + ", ".join(f'<"n{i}", {i}>' for i in range(20_001)) + "};",
     "var_names = \"f[('n0', 0)]\\nf[('n1', 1)]\\n", "f[('n7', 7)]", 20_001),
    ("tuple R { string a; int b; }\n{R} S = ...;\ndvar float+ f[S] in 0..1;\n"
     "maximize sum(r in S) f[r];\n",
     "S = {" + ", ".join(['<"q\\"1", -1>'] + [f'<"n{i}", {i}>' for i in range(20_001)]) + "};",
     "var_names = 'f[(\\'q\"1\\', -1)]\\nf[(\\'n0\\', 0)]", "f[('q\"1', -1)]", 20_002),
    ("{string} S = ...;\ndvar float+ x[S] in 0..1;\nmaximize sum(s in S) x[s];\n",
     "S = {" + ", ".join(['"Zürich"', '"back\\\\slash"'] + [f'"s{i}"' for i in range(20_001)])
     + "};", "var_names = 'x_Zürich\\nx_back\\\\slash\\n", "x_back\\slash", 20_003),
]


@pytest.mark.parametrize("model, data, start, name, optimum", LONG_NAMES,
                         ids=["plain", "records", "both quotes", "escapes"])
def test_long_names_read_back_as_the_columns(model, data, start, name, optimum):
    _, code, _ = OPLCompiler().compile_model(model, data, solver="scipy")
    line = next(l for l in code.split("\n") if l.startswith("var_names = "))
    assert line.startswith(start) and line.endswith(".split('\\n')"), line[:80]
    result = _parts_stand_for_the_script(model, data, "scipy")
    assert result["status"] == "OPTIMAL" and result["solution"][name] == 1.0
    assert result["objective_value"] == optimum


def test_long_names_that_hold_a_line_end_keep_their_list():
    model = "{string} S = ...;\ndvar float+ x[S] in 0..1;\nmaximize sum(s in S) x[s];\n"
    data = "S = {" + ", ".join(['"a\\nb"'] + [f'"s{i}"' for i in range(20_001)]) + "};"
    _, code, _ = OPLCompiler().compile_model(model, data, solver="scipy")
    lines = code.split("\n")
    assert next(l for l in lines if l.startswith("var_names = ")).startswith(
        "var_names = ['x_a\\nb', 'x_s0', ")
    assert next(l for l in lines if l.startswith("bounds = ")).startswith(
        "bounds = np.fromstring('")
    result = _parts_stand_for_the_script(model, data, "scipy")
    assert result["objective_value"] == 20_002 and result["solution"]["x_a\nb"] == 1.0
