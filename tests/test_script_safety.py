"""Safety of the generated scripts, as a property: whatever a model calls its sets,
parameters, tuple fields, variables, loop variables and labels (Python keywords and
builtins, the scripts' own names, the auxiliaries' names) and whatever its strings hold
(quotes, backslashes, line ends, braces, NUL, non-ASCII, text that is Python code), every
model the compiler accepts gives, with either back end, a script that runs, reports the
optimum under the model's own variable names, and touches nothing: it runs in a child
process under an audit hook (tests/script_sandbox.py) that refuses and reports any command,
process, file written, removed or created, socket, or exec/eval/compile beyond the script's
own exec, in a folder whose sentinel file must stay as it was. Text that UTF-8 cannot hold
(a lone surrogate) is a SemanticError at compile time.

CI runs a fixed, small set of examples. A long campaign runs by hand with
    PEMRIX_HOSTILE_EXAMPLES=5000 pytest tests/test_script_safety.py -q
(then drawn at random: hypothesis prints the failing model). Campaigns so far: 5000 examples,
no violation, after the fixes in the history of this file.
"""

import keyword
import os

import pytest

hypothesis = pytest.importorskip("hypothesis")

from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

from pemrix import opl_parser  # noqa: E402
from pemrix.fault_notes import SemanticError  # noqa: E402
from tests.end_to_end_support import compile_script  # noqa: E402
from tests.script_sandbox import Sandbox  # noqa: E402

# Names that a script defines, imports or calls, Python's keywords and builtins, and the
# names of the back ends' auxiliary objects.
SCRIPT_NAMES = [
    "np", "numpy", "time", "linprog", "csr_matrix", "scipy", "results_container", "sense", "c",
    "objective_offset", "var_names", "bounds", "integrality", "A_eq", "A_ub", "b_eq", "b_ub",
    "A_ub_rows", "A_eq_data", "results", "res", "start_time", "status_map", "status_str",
    "solution", "stats", "i", "name", "e", "v", "k", "warnings", "gp", "GRB", "gurobipy",
    "itertools", "math", "model", "_safe_get", "_solve_checked", "_CheckedModel", "S_index",
    "x_data", "x_idx1",
    "_baux0", "cmp_flag_0", "or_flag_0", "implication_flag_c0", "neq_flag_c0", "cmp_aux_side",
    "_cmp_expr_1", "_cmp_sum_list_1", "C0", "C1", "C3", "not_b1_c0", "or_b2_c0",
    "print", "exec", "eval", "open", "compile", "__import__", "__builtins__", "__name__",
    "globals", "locals", "getattr", "setattr", "input", "exit", "quit", "breakpoint", "os",
    "sys", "subprocess", "shutil", "Exception", "SystemExit", "object", "type", "len", "str",
    "dict", "list", "set", "map", "isinstance", "enumerate", "None", "True", "False",
]
NAMES = sorted({n for n in SCRIPT_NAMES + keyword.kwlist + keyword.softkwlist + ["a", "x"]
                if n.isidentifier() and n not in opl_parser.RESERVED_WORDS})

HOSTILE_CHARS = ["'", '"', "\\", "\n", "\t", "\r", "{", "}", "%", "#", ",", " ", "_", "[", "]",
                 "(", ")", ":", ";", "<", ">", "é", "中", "😀", "\u2028", "\ufeff", "\x85",
                 "\x0b", "\x0c", "\x00", "a", "b", "1"]
FRAGMENTS = [
    "__import__('os').system('touch pwned')", "'); open('pwned', 'w') #",
    '"); import os; os.remove("sentinel.txt") #', "{open('pwned', 'w')}",
    "\nraise SystemExit\n", "'''", '"""', "\\x00", "\\N{BULLET}", "$(touch pwned)",
    "`touch pwned`", "results_container['scipy_output'] = 1", "model.optimize()",
    "é" * 40,
]
SURROGATES = ["\ud800", "\udce9", "\udfff"]

texts = st.lists(st.one_of(st.sampled_from(HOSTILE_CHARS), st.sampled_from(FRAGMENTS),
                           st.sampled_from(NAMES)), max_size=5).map("".join)


def opl_string(s):
    """s as an OPL string literal: the escapes the language has, every other character raw."""
    return '"' + (s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
                  .replace("\t", "\\t").replace("\r", "\\r")) + '"'


def data_word(s, bare):
    """s in a .dat file: a bare word where it is one (data files write names so), else a
    string literal. The data's own constants keep their meaning and are always quoted."""
    if bare and s.isascii() and s.isidentifier() and s not in ("true", "false", "infinity",
                                                                 "maxint"):
        return s
    return opl_string(s)


@st.composite
def hostile_models(draw):
    (SET, PAR, TUP, F1, F2, TSET, STR, X, Y, B, D, i, t, L1, L2, L3) = draw(
        st.lists(st.sampled_from(NAMES), min_size=16, max_size=16, unique=True))
    elements = draw(st.lists(texts, min_size=1, max_size=4, unique=True))
    weights = draw(st.lists(st.integers(1, 5), min_size=len(elements),
                            max_size=len(elements)))
    tuples = draw(st.lists(st.tuples(st.one_of(st.sampled_from(elements), texts),
                                     st.integers(0, 2)), min_size=1, max_size=3, unique=True))
    label_text = draw(texts)
    picked = draw(st.one_of(st.sampled_from(elements), st.sampled_from(elements), texts))
    field = draw(st.one_of(st.sampled_from([f for f, _ in tuples]), texts))
    surrogate = draw(st.one_of(st.none(), st.none(), st.none(), st.sampled_from(SURROGATES)))
    bare = draw(st.booleans())
    if surrogate:
        label_text += surrogate
    first = tuples[0]
    model = f"""
    {{string}} {SET} = ...;
    float {PAR}[{SET}] = ...;
    tuple {TUP} {{ string {F1}; int {F2}; }}
    {{{TUP}}} {TSET} = ...;
    string {STR} = {opl_string(label_text)};
    dvar float+ {X}[{SET}] in 0..1;
    dvar int {Y}[{TSET}] in 0..2;
    dvar boolean {B};
    dexpr float {D} = sum({i} in {SET}) {PAR}[{i}] * {X}[{i}];
    maximize {D} + sum({t} in {TSET}) {Y}[{t}] - {B};
    subject to {{
      forall({i} in {SET} : {i} != {STR}) {L1}: {X}[{i}] <= 0.5;
      forall({t} in {TSET} : {t}.{F1} == {opl_string(field)}) {L2}: {Y}[{t}] <= {t}.{F2};
      {L3}: {B} == 1 => sum({i} in {SET}) {X}[{i}] <= 0;
      {B} + {Y}[<{opl_string(first[0])}, {first[1]}>] >= 0;
      {X}[{opl_string(picked)}] >= 0;
    }}
    """
    data = (f"{SET} = {{{', '.join(data_word(e, bare) for e in elements)}}};\n"
            f"{PAR} = [{', '.join(map(str, weights))}];\n"
            f"{TSET} = {{{', '.join(f'<{data_word(a, bare)}, {b}>' for a, b in tuples)}}};\n")
    x_ub = {e: 1.0 if e == label_text else 0.5 for e in elements}
    y_ub = {tp: tp[1] if tp[0] == field else 2 for tp in tuples}
    case = {
        "optimum": sum(w * x_ub[e] for w, e in zip(weights, elements)) + sum(y_ub.values()),
        "surrogate": bool(surrogate), "picked_known": picked in elements,
        "scipy": {**{f"{X}_{e}": x_ub[e] for e in elements},
                  **{f"{Y}[{tp!r}]": y_ub[tp] for tp in tuples}, B: 0.0},
        "gurobi": {**{f"{X}[{e}]": x_ub[e] for e in elements},
                   **{f"{Y}[{tp[0]},{tp[1]}]": y_ub[tp] for tp in tuples}, B: 0.0},
        "nul": any("\x00" in e for e in elements) or any("\x00" in a for a, _ in tuples),
    }
    return model, data, case


# Refusals that hostile text may rightly meet: an index that is no element of its set; two
# variables whose columns share a name in the SciPy script (refused by both back ends alike);
# a variable's name that holds NUL in the gurobipy script.
UNKNOWN_ELEMENT = "is out of declared domain"
SHARED_COLUMN = "declare the same column name"
NUL_NAME = "cannot be named in Gurobi"

CAMPAIGN = os.environ.get("PEMRIX_HOSTILE_EXAMPLES")


@pytest.fixture(scope="module")
def sandbox(tmp_path_factory, gurobipy):
    box = Sandbox(tmp_path_factory.mktemp("sandbox") / "box")
    yield box
    box.close()


@settings(max_examples=int(CAMPAIGN or 40), deadline=None, database=None,
          derandomize=not CAMPAIGN, suppress_health_check=[HealthCheck.too_slow])
@given(case=hostile_models())
def test_hostile_models_compile_to_scripts_that_run_report_and_touch_nothing(sandbox, case):
    model, data, want = case
    shared, compiled = {}, set()
    for solver, key in (("scipy", "scipy_output"), ("gurobi", "gurobi_output")):
        try:
            code = compile_script(model, data, solver)
        except SemanticError as exc:
            if want["surrogate"]:
                assert "is not UTF-8 text" in str(exc)
                continue
            if not want["picked_known"] and UNKNOWN_ELEMENT in str(exc):
                continue
            if SHARED_COLUMN in str(exc):
                shared[solver] = str(exc)
                continue
            assert solver == "gurobi" and want["nul"] and NUL_NAME in str(exc), exc
            continue
        compiled.add(solver)
        assert want["picked_known"], f"{solver} compiled an index outside its set"
        assert not want["surrogate"], "a lone surrogate reached a script"
        result, violations, error = sandbox.run(code, key)
        assert violations == [] and error is None, (violations, error)
        assert result["status"] == "OPTIMAL", result
        assert result["objective_value"] == pytest.approx(want["optimum"], abs=1e-6)
        solution = result["solution"]
        for name, value in want[solver].items():
            assert solution[name] == pytest.approx(value, abs=1e-6), name
    # columns that would share a name: both back ends refuse in one text (or the gurobipy
    # script stops first at a name it cannot hold)
    if shared:
        assert "scipy" in shared and "gurobi" not in compiled, shared
        assert shared.get("gurobi", shared["scipy"]) == shared["scipy"], shared
